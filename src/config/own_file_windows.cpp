// The settings file on Windows. The folder lies in the user's profile, whose
// access list already keeps other users out, so there are no owner and mode
// bits to check; the rest is as elsewhere: a size limit, no following a
// device in the file's place, and a replacement in one step through a
// temporary file beside it.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <random>
#include <utility>

#include "config/own_file.h"
#include "platform/windows.h"

namespace tavrin::config::detail {

namespace {

using platform::Narrow;
using platform::Widen;
using platform::WinError;

constexpr std::wstring_view kTempPrefix = L"config-";
constexpr std::wstring_view kTempSuffix = L".json";
// A younger file may belong to a save still running in another process.
constexpr ULONGLONG kStaleMs = 60 * 1000;

std::string join(const std::string& dir, const std::string& name) {
  return dir + "\\" + name;
}

std::string randomPart() {
  std::random_device rd;
  char buf[17];
  // Zero padding fixes the length: two groups of 8 digits and the terminator fill the 17 bytes.
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

// Temporary files left by a save that was killed, older than a minute.
void removeStale(const std::string& dir) {
  std::wstring wdir = Widen(dir);
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((wdir + L"\\config-*.json").c_str(), &fd);
  // Cleaning up is best effort: if nothing matches or the search fails, the save simply goes on.
  if (f == INVALID_HANDLE_VALUE) return;
  FILETIME nowFt;
  GetSystemTimeAsFileTime(&nowFt);
  auto ms = [](FILETIME t) {
    // A FILETIME counts 100-nanosecond ticks in two 32-bit halves; 600,000,000 ticks become 60,000
    // ms.
    return ((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000;
  };
  do {
    std::wstring_view name = fd.cFileName;
    // Prefix and suffix take 12 characters, so "config-.json", with no random part, is left alone.
    if (name.size() <= kTempPrefix.size() + kTempSuffix.size()) continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (ms(nowFt) - ms(fd.ftLastWriteTime) > kStaleMs)
      DeleteFileW((wdir + L"\\" + fd.cFileName).c_str());
  } while (FindNextFileW(f, &fd));
  FindClose(f);
}

}  // namespace

Result<std::optional<std::string>> readOwnFile(const std::string& dir, const std::string& name) {
  const std::string path = join(dir, name);
  // Full sharing, so this handle doesn't stop other processes from opening the file to read, write
  // or delete it meanwhile.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A missing file and a missing folder both count as nothing saved yet, not as errors.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return fail(WinError("open", path, err));
  }
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{h};
  // Tested before any read, since a pipe or console could keep ReadFile waiting.
  if (GetFileType(h) != FILE_TYPE_DISK) return fail(path + " is not a regular file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return fail(WinError("stat", path, GetLastError()));
  if (static_cast<unsigned long long>(size.QuadPart) > kMaxFileBytes) {
    return fail(path + " is too large for a settings file");
  }
  std::string text;
  char buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr))
      return fail(WinError("read", path, GetLastError()));
    if (got == 0) break;
    text.append(buf, got);
    // The file may grow after the size check. Testing after each block keeps the text within the
    // limit plus one 8,192-byte buffer.
    if (text.size() > kMaxFileBytes) return fail(path + " is too large for a settings file");
  }
  return std::optional<std::string>(std::move(text));
}

// Everything up to the final move touches only the temporary file, so a failure before then leaves
// the old settings in place.
Result<void> replaceOwnFile(const std::string& dir, const std::string& name,
                            std::string_view text) {
  removeStale(dir);
  const std::string path = join(dir, name);
  std::string tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = join(dir, "config-" + randomPart() + ".json");
    // CREATE_NEW refuses a name already taken, and only that failure earns another try. Share mode
    // 0 keeps other processes from opening or deleting the file while it is being written.
    h = CreateFileW(Widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return fail(WinError("open", tmp, GetLastError()));
  std::wstring wtmp = Widen(tmp);
  // The handle is closed before the delete, which would fail while it is open without delete
  // sharing. Callers build the error first, so this cleanup can't overwrite the code from
  // GetLastError.
  auto failWith = [&](Error e) -> Result<void> {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(wtmp.c_str());
    return fail(std::move(e));
  };
  for (size_t done = 0; done < text.size();) {
    DWORD put = 0;
    if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &put, nullptr))
      return failWith(WinError("write", tmp, GetLastError()));
    // A write may take fewer bytes than asked; the next round carries on from there. Empty text
    // skips the loop and gives an empty file.
    done += put;
  }
  // Contents are flushed before the move, so the real name never points to data not yet written
  // out.
  if (!FlushFileBuffers(h)) return failWith(WinError("sync", tmp, GetLastError()));
  // Clearing h first keeps failWith from closing the same handle twice if CloseHandle fails.
  HANDLE closing = std::exchange(h, INVALID_HANDLE_VALUE);
  if (!CloseHandle(closing)) return failWith(WinError("close", tmp, GetLastError()));
  if (!MoveFileExW(wtmp.c_str(), Widen(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failWith(WinError("rename", tmp + " " + path, GetLastError()));
  return {};
}

}  // namespace tavrin::config::detail
#endif  // _WIN32
