#include "platform/openurl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace tavrin::platform {

namespace {

#if defined(__APPLE__)
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

}  // namespace

Result<void> OpenURL(std::string_view url) {
  if (!url.starts_with("https://")) return fail("refusing to open a non-https link");

  std::string address(url);
  std::string program(kOpener);
  char* argv[] = {program.data(), address.data(), nullptr};

  // The opener gets no terminal input and its chatter goes nowhere.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // A session of its own: closing the terminal does not take the opener
  // (and the browser it starts) down with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, kOpener, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return fail("can't start " + program + ": " +
                (rc == ENOENT ? std::string("not found in $PATH") : std::strerror(rc)));
  }
  // Do not wait for the browser: reap the opener whenever it ends.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tavrin::platform
