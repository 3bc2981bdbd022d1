/*
 * Answers questions about the terminal through isatty, the window-size ioctl and environment
 * variables; outside Windows there is nothing to prepare.
 */
#include "platform/console.h"

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string_view>

namespace tavrin::platform {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

#ifndef _WIN32
bool IsConsole(int fd) {
  return ::isatty(fd) == 1;
}

int ConsoleWidth(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

void PrepareConsole() {}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
#endif  // !_WIN32

// Runs during static initialization, through legacyConsole in the header, so it must not depend on
// anything main sets up.
bool usesLegacyConsole() {
#ifdef _WIN32
  return env("WT_SESSION").empty() && env("TERM_PROGRAM").empty();
#else
  return env("TERM") == "linux";
#endif
}

}  // namespace tavrin::platform
