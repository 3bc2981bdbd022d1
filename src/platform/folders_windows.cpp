// Creating folders on Windows: either slash separates, and a drive ("C:")
// or share root is taken as there.
#ifdef _WIN32
#include <windows.h>

#include "platform/folders.h"
#include "platform/windows.h"

namespace tavrin::platform {

Result<void> MakeFolders(const std::string& dir, mode_t) {
  if (dir.empty()) return {};
  std::wstring w = Widen(dir);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return std::unexpected(WinError("mkdir", dir, ERROR_DIRECTORY));
  }
  auto slash = dir.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0) {
    std::string parent = dir.substr(0, slash);
    bool root = parent.size() == 2 && parent[1] == ':';
    if (!root) {
      if (auto ok = MakeFolders(parent, 0); !ok) return ok;
    }
  }
  if (!CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return std::unexpected(WinError("mkdir", dir, err));
  }
  return {};
}

}  // namespace tavrin::platform
#endif  // _WIN32
