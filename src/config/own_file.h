// Reading and replacing a file that holds a secret (the session token), as
// OpenSSH treats its own files: the file and its folder must belong to this
// user (or root) and be writable by no one else, and only a small regular
// file is read. Used by the settings store only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tavrin::config::detail {

// The settings file is a few hundred bytes; anything past this is refused.
inline constexpr size_t kMaxFileBytes = size_t{1} << 20;

// The whole file, or nullopt when it (or its folder) does not exist. It is
// opened without blocking (a FIFO or a device in its place never hangs the
// program) and checked once open, so what is checked is what is read.
// Errors name the file, and for owner or permission problems say how to
// fix them.
Result<std::optional<std::string>> readOwnFile(const std::string& dir, const std::string& name);

// Replaces dir/name with text in one step: a new file "config-<random>.json"
// created 0600 beside it (never through a symbolic link), written, synced
// and renamed over the old one. Such files older than a minute, left by a
// save that was killed, are removed first. The folder must exist and pass
// the owner and permission rule.
Result<void> replaceOwnFile(const std::string& dir, const std::string& name, std::string_view text);

}  // namespace tavrin::config::detail
