// Opening a web address in the user's browser.
#pragma once

#include <string_view>

#include "core/error.h"

namespace tavrin::platform {

// Asks the system to open an https address: xdg-open (open on macOS) is
// started with the address as its only argument, never through a shell, in
// a session of its own, and reaped in the background. Anything not
// beginning with "https://" is refused with "refusing to open a non-https
// link".
Result<void> OpenURL(std::string_view url);

}  // namespace tavrin::platform
