#include "platform/password.h"

#ifndef _WIN32

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/folders.h"

namespace tavrin::platform {

namespace {

// The mode to put back if a signal ends the program mid-read. Only one
// password is read at a time.
struct termios gSaved;
std::atomic<int> gFd{-1};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gOld[sizeof kSignals / sizeof kSignals[0]];

void onSignal(int sig) {
  int fd = gFd.load();
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gSaved);
  // Put the previous handling back and deliver the signal again.
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] == sig) ::sigaction(sig, &gOld[i], nullptr);
  }
  ::raise(sig);
}

// Removes the last UTF-8 character.
void dropLast(std::string& s) {
  while (!s.empty()) {
    unsigned char c = s.back();
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

}  // namespace

Result<std::string> ReadPassword(int fd, const std::function<void()>& echoOff) {
  struct termios old;
  if (::tcgetattr(fd, &old) != 0) return fail(ErrnoText(errno));

  gSaved = old;
  gFd.store(fd);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &sa, &gOld[i]);
  }

  struct termios raw = old;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  raw.c_lflag |= ISIG;
  raw.c_iflag |= ICRNL;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  Result<std::string> result;
  std::string pw;
  bool set = ::tcsetattr(fd, TCSANOW, &raw) == 0;
  int setErrno = errno;
  if (echoOff) echoOff();
  if (!set) {
    result = fail(ErrnoText(setErrno));
  } else {
    for (;;) {
      char c;
      ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = fail(ErrnoText(errno));
        break;
      }
      if (n == 0) {
        result = fail("unexpected end of input");
        break;
      }
      if (c == '\n' || c == '\r') {
        result = std::move(pw);
        break;
      }
      if (c == 0x7f || c == '\b') {
        dropLast(pw);
        continue;
      }
      pw.push_back(c);
    }
  }

  ::tcsetattr(fd, TCSANOW, &old);
  gFd.store(-1);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &gOld[i], nullptr);
  }
  // Leave nothing of the password behind in this copy.
  std::fill(pw.begin(), pw.end(), '\0');
  return result;
}

}  // namespace tavrin::platform
#endif  // !_WIN32
