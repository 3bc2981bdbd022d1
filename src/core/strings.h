// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The argument in double quotes with Go's %q escaping: backslash before '"'
// and '\\', \n \t \r \a \b \f \v, \xNN for other bytes that are not printable
// or not valid UTF-8, \uNNNN / \UNNNNNNNN for non-printable code points.
std::string quote(std::string_view s);

// Removes every trailing '/'.
std::string_view trimTrailingSlashes(std::string_view s);

}  // namespace tavrin
