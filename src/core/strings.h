// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The argument in double quotes with Go's %q escaping: backslash before '"'
// and '\\', \n \t \r \a \b \f \v, \xNN for other bytes that are not printable
// or not valid UTF-8, \uNNNN / \UNNNNNNNN for non-printable code points.
std::string Quote(std::string_view s);

// Unicode white space: the ASCII spaces \t \n \v \f \r and ' ', U+0085,
// U+00A0 and the space, line and paragraph separators (U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsUnicodeSpace(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// Removes every trailing '/'.
std::string_view TrimTrailingSlashes(std::string_view s);

// Standard Base64 with padding.
std::string EncodeBase64(std::string_view bytes);

}  // namespace tavrin
