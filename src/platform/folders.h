// Creating folders, and the system's reasons in the words of our messages.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace tavrin::platform {

// The system's text for an errno value as a lower-case fragment ("no such
// file or directory"); a text that starts with an acronym keeps its case.
std::string ErrnoText(int err);

// "<op> <path>: <reason>", as in "mkdir /home/x/.config: permission denied".
Error OsError(std::string_view op, const std::string& path, int err);

// Creates the folder and any missing parents (mkdir -p), each new one with
// the given mode. An existing folder is fine; an existing file in the way
// fails with "mkdir <path>: not a directory".
Result<void> MakeFolders(const std::string& dir, mode_t mode);

}  // namespace tavrin::platform
