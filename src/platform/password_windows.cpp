// Reading a password from the Windows console: echo and line input off,
// characters read as UTF-16 and kept as UTF-8, the mode put back on every way
// out (ctrl+c included: the handler restores it before the default handling
// ends the process).
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/password.h"
#include "platform/windows.h"

namespace tavrin::platform {

namespace {

std::atomic<HANDLE> gIn{nullptr};
DWORD gSavedMode = 0;

BOOL WINAPI onCtrl(DWORD) {
  if (HANDLE h = gIn.load()) SetConsoleMode(h, gSavedMode);
  return FALSE;  // go on to the default handling
}

}  // namespace

Result<std::string> ReadPassword(int fd, const std::function<void()>& echoOff) {
  HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD old = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &old)) {
    return fail(WinErrorText(in == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError()));
  }
  gSavedMode = old;
  gIn.store(in);
  SetConsoleCtrlHandler(onCtrl, TRUE);

  DWORD raw =
      (old | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT);
  bool set = SetConsoleMode(in, raw) != 0;
  DWORD setErr = GetLastError();
  if (echoOff) echoOff();

  Result<std::string> result;
  std::wstring pw;
  if (!set) {
    result = fail(WinErrorText(setErr));
  } else {
    for (;;) {
      wchar_t c = 0;
      DWORD n = 0;
      if (!ReadConsoleW(in, &c, 1, &n, nullptr)) {
        result = fail(WinErrorText(GetLastError()));
        break;
      }
      if (n == 0 || c == 0x1a) {  // end of input, or ctrl+z
        result = fail("unexpected end of input");
        break;
      }
      if (c == L'\r' || c == L'\n') {
        result = Narrow(pw);
        break;
      }
      if (c == 0x7f || c == L'\b') {
        if (!pw.empty()) {
          bool low = pw.back() >= 0xDC00 && pw.back() <= 0xDFFF;
          pw.pop_back();
          if (low && !pw.empty() && pw.back() >= 0xD800 && pw.back() <= 0xDBFF) pw.pop_back();
        }
        continue;
      }
      pw.push_back(c);
    }
  }

  SetConsoleMode(in, old);
  gIn.store(nullptr);
  SetConsoleCtrlHandler(onCtrl, FALSE);
  std::fill(pw.begin(), pw.end(), L'\0');
  return result;
}

}  // namespace tavrin::platform
#endif  // _WIN32
