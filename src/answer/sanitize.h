// Cleaning of text that came from the service, before it is shown.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::answer {

// CR LF becomes LF; tab becomes a space; other C0 controls, DEL and C1
// controls are removed; each ill-formed subpart of invalid UTF-8 becomes one
// U+FFFD. The result is valid UTF-8 that cannot move the cursor or start an
// escape sequence.
std::string sanitize(std::string_view text);

}  // namespace tavrin::answer
