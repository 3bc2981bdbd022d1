// Display width, wrapping and truncation of styled terminal text.
// ANSI escape sequences (CSI, OSC incl. OSC 8 hyperlinks) take no columns and
// are never split; widths count grapheme clusters (wide and emoji = 2,
// combining marks and joiners = 0). Each ill-formed subpart of invalid UTF-8
// counts as one U+FFFD (see core/utf8.h).
// Line feeds ("\r\n" too) end lines; a tab shows as one space; any other
// control and an ESC that starts no well-formed CSI or OSC sequence show as
// U+FFFD (one column), so Truncate, WordWrap and HardWrap return valid UTF-8
// whose only escapes are well-formed sequences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace term {

// Columns the text takes on one line (the widest line when it holds '\n').
int StringWidth(std::string_view s);

// Cuts the text to at most `width` columns; when something was cut, `tail`
// (counted in the width) ends it. Escape sequences are kept whole, and a
// reset is added when styling was open at the cut.
std::string Truncate(std::string_view s, int width, std::string_view tail = "…");

// Word wrap at `width` columns: keeps the text's own line feeds, breaks at
// white space or after a hyphen inside a word, cuts words longer than the
// width, never splits an escape sequence and carries styling across each
// break. A minus sign that begins a number or a term ("-7", "-x") stays
// with it, and so does a minus sign standing alone ("x² - 5x"): no line
// ends with it.
std::string WordWrap(std::string_view s, int width);

// Hard wrap: breaks every line at exactly `width` columns.
std::string HardWrap(std::string_view s, int width);

// The lines of a text, split at each "\n" or "\r\n" (a text without one is
// a single line). The views point into s.
std::vector<std::string_view> SplitLines(std::string_view s);

}  // namespace term
