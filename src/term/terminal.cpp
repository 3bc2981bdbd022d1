/*
 * Switches a POSIX terminal to raw mode and back, and writes escape sequences to it. enter()
 * stores the undo bytes and the old settings in State before it changes the terminal, then raises
 * the entered flag. restore() clears that flag and works from what enter() stored, and the
 * destructor calls it before freeing State. Osc52() stands outside the platform check, so the
 * Windows build gets it from here too.
 */
#include "term/terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>

#include "core/strings.h"

namespace term {

// The text "hi" becomes ESC ]52;c;aGk= ESC \.
std::string Osc52(std::string_view text) {
  std::string out = "\x1b]52;c;";
  out += tavrin::EncodeBase64(text);
  out += "\x1b\\";
  return out;
}

#ifndef _WIN32
Size WindowSize(int fd) {
  struct winsize ws {};
  // The call can succeed with zero columns or rows, which counts as an unknown size.
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
    return {ws.ws_col, ws.ws_row};
  return {};
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking descriptor that is full: wait briefly and retry.
        usleep(1000);
        continue;
      }
      return false;
    }
    // A short write leaves the rest for the next round: 4 of 10 bytes written leaves 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

struct TerminalSession::State {
  struct termios saved {};
  bool haveSaved = false;
  // What restore() writes; fixed before the terminal is touched.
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
  isTty_ = isatty(inFd_) == 1;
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
  // The longest undo text is 8 + 8 + 6 + 8 = 30 bytes; whatever is added must keep it within the
  // 64 bytes of State::undo.
  std::memcpy(st_->undo, undo.data(), undo.size());
  st_->undoLen = undo.size();

  if (isTty_) {
    if (tcgetattr(inFd_, &st_->saved) != 0) {
      err = std::string("can't read the terminal settings: ") + std::strerror(errno);
      return false;
    }
    st_->haveSaved = true;
    struct termios raw = st_->saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // With ISIG off, ctrl+c arrives as a byte instead of raising a signal.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // A read waits for at least one byte, with no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(inFd_, TCSAFLUSH, &raw) != 0) {
      err = std::string("can't put the terminal in raw mode: ") + std::strerror(errno);
      return false;
    }
  }
  // Set before the first sequence goes out, so that restore() also undoes a write that failed
  // halfway.
  st_->entered.store(true);
  std::string on;
  if (altScreen_) on += seq::kAltScreenOn;
  if (wheelArrows_) on += seq::kWheelArrowsOn;
  on += seq::kHideCursor;
  on += seq::kPasteOn;
  if (!WriteAll(outFd_, on)) {
    err = std::string("can't write to the terminal: ") + std::strerror(errno);
    restore();
    return false;
  }
  return true;
}

void TerminalSession::restore() noexcept {
  // The exchange lets one caller through, even when a signal handler and the destructor both get
  // here.
  if (!st_->entered.exchange(false)) return;
  // A signal handler must leave errno as the interrupted code had it.
  int saved = errno;
  size_t off = 0;
  while (off < st_->undoLen) {
    ssize_t n = ::write(outFd_, st_->undo + off, st_->undoLen - off);
    if (n < 0 && errno == EINTR) continue;
    // Gives up on the sequences rather than waiting, but still goes on to the saved settings.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  if (st_->haveSaved) tcsetattr(inFd_, TCSANOW, &st_->saved);
  errno = saved;
}

#endif  // !_WIN32

}  // namespace term
