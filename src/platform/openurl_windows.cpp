// Opening a link on Windows: the system's URL handler, rundll32 with
// url.dll,FileProtocolHandler and the address, started directly (no shell
// reads the address) and waited for in the background.
#ifdef _WIN32
#include <windows.h>

#include <string>
#include <thread>

#include "core/constants.h"
#include "platform/openurl.h"
#include "platform/windows.h"

namespace tavrin::platform {

Result<void> OpenURL(std::string_view url) {
  static const bool localSite = IsLoopbackHTTP(WebsiteAddress());
  if (!url.starts_with("https://") && !(localSite && IsLoopbackHTTP(url)))
    return fail("refusing to open a non-https link");
  // The address goes in quotes; a quote inside it would end them, and no
  // valid address holds one.
  if (url.find('"') != std::string_view::npos) return fail("refusing to open a malformed link");

  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  std::wstring program =
      (n > 0 && n < MAX_PATH ? std::wstring(system, n) + L"\\" : std::wstring()) + L"rundll32.exe";
  std::wstring line = L"rundll32.exe url.dll,FileProtocolHandler \"" + Widen(url) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    return fail("can't start rundll32: " + WinErrorText(GetLastError()));
  }
  CloseHandle(pi.hThread);
  HANDLE process = pi.hProcess;
  std::thread([process] {
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }).detach();
  return {};
}

}  // namespace tavrin::platform
#endif  // _WIN32
