// Cleaning of text that came from the service, before it is shown.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::answer {

// CR LF becomes LF; tab becomes a space; other C0 controls, DEL, C1
// controls and the bidirectional overrides (U+202A-U+202E, U+2066-U+2069)
// are removed; each ill-formed subpart of invalid UTF-8 becomes one U+FFFD.
// The result is valid UTF-8 that cannot move the cursor or start an escape
// sequence.
std::string sanitize(std::string_view text);

}  // namespace tavrin::answer
