/*
 * Converts text between UTF-8 and UTF-16 and builds error messages and environment lookups on top
 * of that. The conversions call the system twice, first to learn the length and then to fill a
 * string of that size.
 */
#ifdef _WIN32
#include "platform/windows.h"

#include <windows.h>

#include <vector>

namespace tavrin::platform {

std::wstring Widen(std::string_view s) {
  // The system call treats a length of zero as an error, so empty text is answered here.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string WinErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&buf),
      0, nullptr);
  std::string s;
  if (n > 0 && buf != nullptr) s = Narrow(std::wstring_view(buf, n));
  if (buf != nullptr) LocalFree(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  if (s.empty()) return "error " + std::to_string(code);
  // Lowers the first letter unless a second capital follows: "Access is denied" becomes "access is
  // denied", while a word like "DNS" stays.
  if (s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error WinError(std::string_view op, const std::string& path, unsigned long code) {
  return Error(std::string(op) + " " + path + ": " + WinErrorText(code));
}

std::string Getenv(std::string_view name) {
  std::wstring wname = Widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  // The first call counts the terminator and the second does not: for "C:\Temp" n is 8, then 7,
  // and resize drops the extra null.
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(n);
  return Narrow(buf);
}

}  // namespace tavrin::platform
#endif  // _WIN32
