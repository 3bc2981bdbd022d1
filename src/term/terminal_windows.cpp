// Terminal control on the Windows console: virtual-terminal processing on
// the output and virtual-terminal input on the input, line input, echo and
// ctrl+c processing off (ctrl+c arrives as a key), the modes read on entry
// and put back by restore.
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "term/terminal.h"

namespace term {

namespace {

// The descriptor keeps ownership of the handle, so it must not be closed here. A bad descriptor
// gives INVALID_HANDLE_VALUE.
HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Call this straight after the failed call, since another Windows call may replace the thread's
// error code. Without a system message the result is the bare number, such as "error 5".
std::string lastError() {
  wchar_t* buf = nullptr;
  DWORD code = GetLastError();
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast and the LocalFree below.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (n > 0 && buf != nullptr) {
    // The first conversion only measures the UTF-8 length; the second fills the string.
    int len =
        WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.assign(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
      out.pop_back();
  }
  if (buf != nullptr) LocalFree(buf);
  return out;
}

}  // namespace

Size WindowSize(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handleOf(fd), &info)) return {};
  // The window's edges are inclusive, so Left 0 and Right 79 make 80 columns. srWindow is the
  // visible part, not the whole scroll-back buffer.
  int w = info.srWindow.Right - info.srWindow.Left + 1;
  int h = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (w <= 0 || h <= 0) return {};
  return {w, h};
}

bool WriteAll(int fd, std::string_view data) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  while (!data.empty()) {
    DWORD put = 0;
    // WriteFile takes a 32-bit count, so each call is offered at most 1 MiB; 2.5 MiB needs at
    // least three calls.
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 20));
    if (!WriteFile(h, data.data(), want, &put, nullptr)) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(put);
  }
  return true;
}

// What restore() needs, gathered by enter(). haveIn and haveOut tell which modes were really read,
// and a code page of 0 means there is none to put back.
struct TerminalSession::State {
  HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
  DWORD inMode = 0, outMode = 0;
  bool haveIn = false, haveOut = false;
  UINT inputCP = 0, outputCP = 0;
  char undo[64] = {};
  size_t undoLen = 0;
  std::atomic<bool> entered{false};
};

TerminalSession::TerminalSession(int inFd, int outFd, bool altScreen, bool wheelArrows)
    : st_(new State),
      inFd_(inFd),
      outFd_(outFd),
      altScreen_(altScreen),
      wheelArrows_(altScreen && wheelArrows) {
  // The mode itself is thrown away: the query succeeds only on a console handle, which makes it
  // the test for a terminal. enter() reads the mode again to save it.
  DWORD mode = 0;
  isTty_ = GetConsoleMode(handleOf(inFd_), &mode) != 0;
}

TerminalSession::~TerminalSession() {
  restore();
  delete st_;
}

bool TerminalSession::enter(std::string& err) {
  std::string undo;
  undo += seq::kPasteOff;
  if (wheelArrows_) undo += seq::kWheelArrowsOff;
  undo += seq::kShowCursor;
  if (altScreen_) undo += seq::kAltScreenOff;
  // At most 30 bytes with every option on; State::undo holds 64.
  std::memcpy(st_->undo, undo.data(), undo.size());
  st_->undoLen = undo.size();

  st_->in = handleOf(inFd_);
  st_->out = handleOf(outFd_);
  if (isTty_) {
    if (!GetConsoleMode(st_->in, &st_->inMode)) {
      err = "can't read the console mode: " + lastError();
      return false;
    }
    st_->haveIn = true;
    // Quick-edit mode can only be changed when ENABLE_EXTENDED_FLAGS is set as well. Window input
    // makes size changes arrive as input records.
    DWORD raw = (st_->inMode | ENABLE_VIRTUAL_TERMINAL_INPUT | ENABLE_WINDOW_INPUT |
                 ENABLE_EXTENDED_FLAGS) &
                ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                    ENABLE_QUICK_EDIT_MODE | ENABLE_MOUSE_INPUT);
    if (!SetConsoleMode(st_->in, raw)) {
      // Older consoles know no virtual-terminal input: keys then come as
      // key codes, which the program loop translates.
      raw &= ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT);
      if (!SetConsoleMode(st_->in, raw)) {
        err = "can't put the console in raw mode: " + lastError();
        return false;
      }
    }
  }
  // Output is checked apart from input, since either may be redirected. If it is no console, its
  // mode is left alone and haveOut stays false.
  if (GetConsoleMode(st_->out, &st_->outMode)) {
    st_->haveOut = true;
    DWORD vt = st_->outMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
               DISABLE_NEWLINE_AUTO_RETURN;
    // The second try drops only DISABLE_NEWLINE_AUTO_RETURN, so a console that rejects that flag
    // can still get virtual-terminal processing.
    if (!SetConsoleMode(st_->out, vt))
      SetConsoleMode(st_->out,
                     st_->outMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  // Code pages belong to the console, which other processes share, so the old ones are read before
  // UTF-8 replaces them.
  st_->inputCP = GetConsoleCP();
  st_->outputCP = GetConsoleOutputCP();
  SetConsoleCP(CP_UTF8);
  SetConsoleOutputCP(CP_UTF8);
  // Raised before the sequences are written, so that the restore() on a failed write does its
  // work.
  st_->entered.store(true);
  std::string on;
  if (altScreen_) on += seq::kAltScreenOn;
  if (wheelArrows_) on += seq::kWheelArrowsOn;
  on += seq::kHideCursor;
  on += seq::kPasteOn;
  if (!WriteAll(outFd_, on)) {
    err = "can't write to the terminal: " + lastError();
    restore();
    return false;
  }
  return true;
}

void TerminalSession::restore() noexcept {
  // Only the first call after enter() passes; the destructor's call then does nothing if the
  // session was already restored.
  if (!st_->entered.exchange(false)) return;
  DWORD put = 0;
  // The sequences must go out before the old output mode returns, because without virtual-terminal
  // processing the console would print them as text.
  WriteFile(st_->out, st_->undo, static_cast<DWORD>(st_->undoLen), &put, nullptr);
  if (st_->haveOut) SetConsoleMode(st_->out, st_->outMode);
  if (st_->haveIn) SetConsoleMode(st_->in, st_->inMode);
  if (st_->inputCP != 0) SetConsoleCP(st_->inputCP);
  if (st_->outputCP != 0) SetConsoleOutputCP(st_->outputCP);
}

}  // namespace term
#endif  // _WIN32
