// Opening a web address in the user's browser.
#pragma once

#include <string_view>

#include "core/error.h"

namespace tavrin::platform {

// Asks the system to open an https address: xdg-open (open on macOS) is
// started with the address as its only argument, never through a shell, in
// a session of its own, and reaped in the background. Anything not
// beginning with "https://" is refused with "refusing to open a non-https
// link" -- except in a build whose built-in website is itself an http://
// address on this computer (a local build for demos and tests), which also
// opens http:// addresses on this computer.
Result<void> OpenURL(std::string_view url);

// An http:// address whose host is this computer (127.0.0.0/8, localhost
// or [::1]), with no user part.
bool IsLoopbackHTTP(std::string_view url);

}  // namespace tavrin::platform
