// Turning LaTeX-style math, slash fractions and stray Markdown in replies into
// readable Unicode for the terminal.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin::answer {

// How much plainMath converts: "latex" (LaTeX only), "simple" (slash
// fractions only) or "both" (the default).
void SetRendering(std::string_view mode);
std::string renderMode();

// The whole prettifier as the render mode allows: backticks, bold marks and
// heading marks go; then LaTeX and/or slash fractions are converted.
std::string plainMath(std::string_view text);

// The LaTeX conversion alone.
std::string latexMath(std::string_view text);

// The slash-fraction conversion alone ("3/4 cup" -> "¾ cup").
std::string prettyFractions(std::string_view text);

// The display form of digits "/" digits: a vulgar fraction character when
// there is one (on a legacy console only ½ ¼ ¾), otherwise superscript
// numerator, fraction slash and subscript denominator. A zero denominator
// stays as written.
std::string fractionText(std::string_view fraction);

// Whether a slash fraction between `before` and `after` reads as a fraction
// of its own rather than part of a date, a decimal, a word or a root.
bool fractionStandsAlone(std::string_view before, std::string_view after);

// A character map over ASCII keys: each entry is the UTF-8 text of the mapped
// character, empty for keys outside the map.
using runeMap = std::array<std::string_view, 128>;
const runeMap& superscripts();
const runeMap& subscripts();

// Every character of `text` through `map`; ok only when the text is not empty
// and every character is in the map (otherwise an empty text and false).
std::pair<std::string, bool> mapScript(std::string_view text, const runeMap& map);

// The text unchanged when it is a simple term (no space and none of
// + - * / × ÷), otherwise wrapped in parentheses.
std::string paren(std::string_view text);

// The LaTeX commands that become symbols, in table order (the key includes
// the backslash).
std::span<const std::pair<std::string_view, std::string_view>> latexSymbols();

}  // namespace tavrin::answer
