// Installing on Windows: the program is copied into the user's program
// folder and that folder goes on the user's PATH in the registry.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <random>

#include "platform/folders.h"
#include "platform/install.h"
#include "platform/pathlist.h"
#include "platform/windows.h"

namespace tavrin::platform {

namespace {

constexpr std::string_view kProgram = "tavrin.exe";

// GetModuleFileNameW cuts a long path short and then returns the full buffer size, so only a
// result below the size is known to be complete. Otherwise the buffer doubles, 260 to 520 to 1040,
// and the call is repeated.
Result<std::string> runningProgram() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(WinError("find", "the running program", GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

// Paths compared as Windows compares names: without regard to letter case.
bool samePath(const std::string& a, const std::string& b) {
  std::wstring wa = Widen(a), wb = Widen(b);
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

// Two 32-bit values at eight hex digits each make 16 characters, and the 17th byte of buf holds
// the terminator.
std::string randomPart() {
  std::random_device rd;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

// Copies src to dst through "tavrin-<random>.tmp" in the folder and one
// rename over dst, so an existing copy is replaced whole or not at all.
Result<void> copyProgram(const std::string& src, const std::string& dir, const std::string& dst) {
  HANDLE in = CreateFileW(Widen(src).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return std::unexpected(WinError("open", src, GetLastError()));
  // The temporary file sits in the target's own folder, so the final rename stays on one volume.
  // CREATE_NEW below fails on a name already taken instead of overwriting that file.
  const std::string tmp = dir + "\\tavrin-" + randomPart() + ".tmp";
  const std::wstring wtmp = Widen(tmp);
  HANDLE out = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    // The code is saved first because CloseHandle may change the last error.
    DWORD err = GetLastError();
    CloseHandle(in);
    return std::unexpected(WinError("open", tmp, err));
  }
  // Shared exit for failures once both files are open. Callers build the Error in the argument, so
  // GetLastError is read before this cleanup can disturb it. outOpen is false once
  // CloseHandle(out) has been tried, which prevents a second close.
  auto failWith = [&](Error e, bool outOpen) -> Result<void> {
    if (outOpen) CloseHandle(out);
    DeleteFileW(wtmp.c_str());
    CloseHandle(in);
    return std::unexpected(std::move(e));
  };
  char buf[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buf, sizeof buf, &got, nullptr))
      return failWith(WinError("read", src, GetLastError()), true);
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!WriteFile(out, buf + done, got - done, &put, nullptr))
        return failWith(WinError("write", tmp, GetLastError()), true);
      done += put;
    }
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (!FlushFileBuffers(out)) return failWith(WinError("sync", tmp, GetLastError()), true);
  // out was opened without sharing, so it has to be closed before the file can be renamed.
  if (!CloseHandle(out)) return failWith(WinError("close", tmp, GetLastError()), false);
  if (!MoveFileExW(wtmp.c_str(), Widen(dst).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failWith(WinError("rename", tmp + " " + dst, GetLastError()), false);
  }
  CloseHandle(in);
  return {};
}

// Registry functions return their error code directly, so rc is passed in and GetLastError is not
// consulted.
Error regError(std::string_view op, LSTATUS rc) {
  return Error(std::string(op) +
               " HKEY_CURRENT_USER\\Environment Path: " + WinErrorText(static_cast<DWORD>(rc)));
}

}  // namespace

// Reads the user's Path value, lets edit (PathAdd or PathRemove) compute the new text, and writes
// it back with the same registry type. Yields true when the value was written and false when edit
// had nothing to change.
Result<bool> UserPathEdit(PathEdit (*edit)(std::string_view path, std::string_view folder),
                          std::string_view folder, std::string_view key) {
  HKEY h = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, Widen(key).c_str(), 0, nullptr, 0,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return std::unexpected(regError("open", rc));
  struct Closer {
    HKEY h;
    ~Closer() { RegCloseKey(h); }
  } closer{h};

  DWORD type = REG_EXPAND_SZ;
  std::wstring text;
  DWORD size = 0;
  // Without a buffer this call reports just the type and the size in bytes.
  rc = RegQueryValueExW(h, L"Path", nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) {
    // With no Path value yet, text stays empty, so PathAdd makes the folder the whole list.
    type = REG_EXPAND_SZ;
  } else if (rc != ERROR_SUCCESS) {
    return std::unexpected(regError("read", rc));
  } else {
    // Other types are refused, because writing a string back would destroy whatever the value
    // held.
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      return fail("read HKEY_CURRENT_USER\\Environment Path: not a string value");
    }
    // The value may grow between the two calls: ask again until it fits.
    for (;;) {
      // Sizes are in bytes and the string counts wchar_t: 20 bytes give 10 units plus one spare.
      text.assign(size / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      DWORD again = type;
      rc =
          RegQueryValueExW(h, L"Path", nullptr, &again, reinterpret_cast<BYTE*>(text.data()), &got);
      if (rc == ERROR_MORE_DATA) {
        // On ERROR_MORE_DATA got holds the size now needed, which sizes the next attempt.
        size = got;
        continue;
      }
      if (rc != ERROR_SUCCESS) return std::unexpected(regError("read", rc));
      if (again != REG_SZ && again != REG_EXPAND_SZ) {
        return fail("read HKEY_CURRENT_USER\\Environment Path: not a string value");
      }
      // The value may have been replaced since the first query, so the type is taken from the call
      // that delivered the text.
      type = again;
      // The stored data may or may not include a terminator, so the length is cut to what was read
      // and trailing nulls go.
      text.resize(got / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      break;
    }
  }

  PathEdit next = edit(Narrow(text), folder);
  if (!next.changed) return false;
  std::wstring wnext = Widen(next.text);
  // Keeping the type matters: entries such as %USERPROFILE%\bin are expanded only in a
  // REG_EXPAND_SZ value. The byte count includes the terminator, so 10 characters are written as
  // 22 bytes.
  rc = RegSetValueExW(h, L"Path", 0, type, reinterpret_cast<const BYTE*>(wnext.c_str()),
                      static_cast<DWORD>((wnext.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return std::unexpected(regError("write", rc));

  DWORD_PTR ignored = 0;
  // Tells running windows that the environment changed, so that programs started later can see the
  // new Path. The timeout keeps a hung window from blocking the installer, and the outcome is
  // ignored because the value is already stored.
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                      SMTO_ABORTIFHUNG, 3000, &ignored);
  return true;
}

Result<std::string> InstallDir() {
  std::string base = Getenv("LOCALAPPDATA");
  if (base.empty()) return fail("can't find your AppData folder");
  while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  return base + "\\Programs\\Tavrin";
}

Result<std::string> Install() {
  auto dir = InstallDir();
  if (!dir) return std::unexpected(dir.error());
  const std::string target = *dir + "\\" + std::string(kProgram);
  auto self = runningProgram();
  if (!self) return std::unexpected(self.error());

  // When the installed copy itself is running there is nothing to copy, and Windows would not let
  // its file be replaced. Installing again from there just restores the PATH entry.
  if (!samePath(*self, target)) {
    auto copied = MakeFolders(*dir, 0755);
    if (copied) copied = copyProgram(*self, *dir, target);
    if (!copied) {
      return std::unexpected(Error::wrap(
          "can't copy to " + target + " (close any running Tavrin first)", copied.error()));
    }
  }
  if (auto added = UserPathEdit(PathAdd, *dir); !added) {
    return std::unexpected(
        Error::wrap("copied to " + target + ", but couldn't update your PATH", added.error()));
  }
  return "Installed to " + target + "\nOpen a new terminal and type: tavrin";
}

Result<std::string> Uninstall() {
  auto dir = InstallDir();
  if (!dir) return std::unexpected(dir.error());
  const std::string target = *dir + "\\" + std::string(kProgram);
  // The PATH entry goes first; if that fails, the program is still in place and Uninstall can be
  // run again.
  if (auto removed = UserPathEdit(PathRemove, *dir); !removed) {
    return std::unexpected(removed.error());
  }
  auto self = runningProgram();
  // Windows does not delete the file of a running program, so the user is asked to remove the
  // folder.
  if (self && samePath(*self, target)) {
    return "Removed from your PATH. To finish, delete this folder: " + *dir;
  }
  if (!DeleteFileW(Widen(target).c_str())) {
    DWORD err = GetLastError();
    // A program file that is already gone counts as removed, so a repeated uninstall succeeds.
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
      return std::unexpected(WinError("remove", target, err));
    }
  }
  RemoveDirectoryW(Widen(*dir).c_str());  // only when empty; a failure is fine
  return std::string("Uninstalled");
}

void PauseIfDoubleClicked() {
  DWORD list[2];
  // A count of 1 means no shell shares this console, so its window would close on exit. Two slots
  // suffice, since a larger count is still returned and is not 1.
  if (GetConsoleProcessList(list, 2) != 1) return;
  std::fputs("\nPress Enter to close.", stdout);
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

}  // namespace tavrin::platform
#endif  // _WIN32
