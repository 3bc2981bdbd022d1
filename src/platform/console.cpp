#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tavrin::platform {

bool IsConsole(int fd) {
  return ::isatty(fd) == 1;
}

int ConsoleWidth(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

}  // namespace tavrin::platform
