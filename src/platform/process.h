// Starting another program on POSIX systems (the Windows callers use
// CreateProcess themselves).
#pragma once

#ifndef _WIN32

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace tavrin::platform {

// Where a started program's standard streams go and how it stands apart
// from this one.
struct SpawnOptions {
  int in = -1;              // a descriptor of this process for standard input; -1: /dev/null
  int out = -1;             // a descriptor of this process for standard output; -1: /dev/null
  int err = -1;             // the same for standard error
  bool searchPath = false;  // argv[0] is looked up in $PATH
  bool newSession = false;  // a session of its own: closing the terminal leaves it running
  // A process group of its own, whose id is the program's: kill(-pid, …)
  // then ends it with every program it started.
  bool newGroup = false;
};

// The errno value of a failed Spawn, found on its Error.
struct SpawnFailure {
  int code = 0;
};

// Starts argv[0] with the arguments argv (no shell), with default signal
// handling and nothing blocked whatever this program has set for itself.
// The pid, for the caller to wait for; or an Error with the system's text
// (std::strerror) carrying a SpawnFailure.
Result<pid_t> Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

}  // namespace tavrin::platform

#endif  // !_WIN32
