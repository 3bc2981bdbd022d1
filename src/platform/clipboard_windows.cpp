// The Windows half of CopyText: the clipboard API, the text as UTF-16.
#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/clipboard.h"
#include "platform/windows.h"

namespace tavrin::platform {

Result<void> CopyText(std::string_view text) {
  // Line feeds become CR LF, as Windows programs expect on the clipboard.
  std::string crlf;
  crlf.reserve(text.size());
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::wstring wide = Widen(crlf);
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (mem == nullptr) return fail("can't copy: " + WinErrorText(GetLastError()));
  void* at = GlobalLock(mem);
  if (at == nullptr) {
    GlobalFree(mem);
    return fail("can't copy: " + WinErrorText(GetLastError()));
  }
  std::memcpy(at, wide.c_str(), bytes);
  GlobalUnlock(mem);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(mem);
    return fail("can't open the clipboard: " + WinErrorText(GetLastError()));
  }
  EmptyClipboard();
  // Once set, the clipboard owns the memory.
  if (SetClipboardData(CF_UNICODETEXT, mem) == nullptr) {
    const DWORD err = GetLastError();
    CloseClipboard();
    GlobalFree(mem);
    return fail("can't copy: " + WinErrorText(err));
  }
  CloseClipboard();
  return {};
}

}  // namespace tavrin::platform
#endif  // _WIN32
