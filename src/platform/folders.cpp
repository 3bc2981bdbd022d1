/*
 * Turns errno values into message fragments and creates folder chains, reporting failures through
 * OsError.
 */
#include "platform/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tavrin::platform {

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // Looks at two letters to spot an acronym: "No such file" becomes "no such file", while a text
  // starting "RPC" stays.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error OsError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + ErrnoText(err));
}

#ifndef _WIN32
Result<void> MakeFolders(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(OsError("mkdir", dir, ENOTDIR));
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    // Parents come first; the recursion stops at an existing folder or a name without a slash.
    if (auto ok = MakeFolders(dir.substr(0, slash), mode); !ok) return ok;
  }
  // EEXIST covers a folder that appeared since the stat above.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected(OsError("mkdir", dir, errno));
  }
  return {};
}

#endif  // !_WIN32

}  // namespace tavrin::platform
