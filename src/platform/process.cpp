/*
 * Starts a child process through posix_spawn. File actions set up its three standard streams,
 * attributes set its signals and its session or group, and both are destroyed once the call
 * returns, whether or not it succeeded.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>

extern char** environ;

namespace tavrin::platform {

Result<pid_t> Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the call. argv needs at least one element,
  // as args[0] names the program.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.in >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.in, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.out >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.out, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (options.err >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.err, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so these are explicitly set back to their
  // default.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  // A session leader already leads a new group and cannot be moved to another, so newSession makes
  // this step needless.
  if (options.newGroup && !options.newSession) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  // Both calls return the error number itself and do not report through errno.
  const int rc = options.searchPath
                     ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                     : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(Error::with(std::strerror(rc), SpawnFailure{rc}));
  return pid;
}

}  // namespace tavrin::platform
