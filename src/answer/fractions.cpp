// Slash fractions in replies: "3/4 cup" -> "¾ cup".
#include <utf8proc.h>

#include "answer/latex.h"
#include "answer/passes.h"
#include "core/utf8.h"
#include "platform/console.h"

namespace tavrin::answer {

using detail::isDigit;
using detail::isLetter;
using detail::isWord;

namespace {

// One code point decoded forwards from s[i] (U+FFFD for an ill-formed
// subpart).
char32_t decodeAt(std::string_view s, size_t i, size_t* len) {
  const utf8::Char ch = utf8::Next(s, i);
  *len = ch.len;
  return ch.cp;
}

// The last code point of s.
char32_t lastRune(std::string_view s) {
  // s must not be empty, or size() - 1 wraps round. The walk back covers at most the last four
  // bytes, the longest UTF-8 sequence.
  size_t i = s.size() - 1;
  size_t stop = s.size() >= 4 ? s.size() - 4 : 0;
  while (i > stop && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  size_t len = 0;
  char32_t r = decodeAt(s, i, &len);
  // The decoded character must end exactly where s ends; a stray continuation byte at the end
  // fails this and yields U+FFFD.
  return i + len == s.size() ? r : 0xFFFD;
}

bool letterOrNumber(char32_t r) {
  if (r < 0x80)
    return isDigit(static_cast<unsigned char>(r)) || isLetter(static_cast<unsigned char>(r));
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Beyond ASCII this also accepts digits of other scripts and number characters such as "½".
bool isNumber(char32_t r) {
  if (r < 0x80) return isDigit(static_cast<unsigned char>(r));
  auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

struct VulgarEntry {
  std::string_view text, glyph;
};
constexpr VulgarEntry kVulgar[] = {
    {"1/2", "½"}, {"1/3", "⅓"}, {"2/3", "⅔"}, {"1/4", "¼"}, {"3/4", "¾"},
    {"1/5", "⅕"}, {"2/5", "⅖"}, {"3/5", "⅗"}, {"4/5", "⅘"}, {"1/6", "⅙"},
    {"5/6", "⅚"}, {"1/8", "⅛"}, {"3/8", "⅜"}, {"5/8", "⅝"}, {"7/8", "⅞"},
};

}  // namespace

std::string fractionText(std::string_view fraction) {
  size_t slash = fraction.find('/');
  if (slash == std::string_view::npos) return std::string(fraction);
  std::string_view num = fraction.substr(0, slash), den = fraction.substr(slash + 1);
  // An empty or all-zero denominator stays as written, so \frac{1}{0} comes out of fracPass as
  // 1/0.
  if (den.find_first_not_of('0') == std::string_view::npos) return std::string(fraction);
  std::string_view glyph;
  for (const auto& v : kVulgar) {
    if (v.text == fraction) glyph = v.glyph;
  }
  // Tested before the general glyph return, because only these three glyphs are allowed here: 1/3
  // and 7/16 come back with a plain slash.
  if (platform::legacyConsole) {
    if (glyph == "½" || glyph == "¼" || glyph == "¾") return std::string(glyph);
    return std::string(fraction);
  }
  if (!glyph.empty()) return std::string(glyph);
  // Fractions without a glyph of their own are composed, never reduced: 7/16 becomes ⁷⁄₁₆ and 2/4
  // becomes ²⁄₄.
  auto [sup, okNum] = mapScript(num, superscripts());
  auto [sub, okDen] = mapScript(den, subscripts());
  if (!okNum || !okDen) return std::string(fraction);
  return sup + "⁄" + sub;
}

bool fractionStandsAlone(std::string_view before, std::string_view after) {
  if (!before.empty()) {
    char32_t r = lastRune(before);
    // These neighbours mean the digits belong to something longer, such as the decimal 1.3/4 or a
    // path. A space passes, so "1 3/4" becomes "1 ¾".
    if (letterOrNumber(r) || r == '/' || r == '.' || r == ',' || r == ':' || r == '_' ||
        r == '\\' || r == U'√') {
      return false;
    }
  }
  if (!after.empty()) {
    size_t len = 0;
    char32_t r = decodeAt(after, 0, &len);
    if (letterOrNumber(r) || r == '/' || r == '_' || r == '\\') return false;
    // A point or comma blocks only when a number follows: 1/2.5 is kept, while "1/2." at the end
    // of a sentence is converted.
    if ((r == '.' || r == ',') && len < after.size()) {
      size_t len2 = 0;
      if (isNumber(decodeAt(after, len, &len2))) return false;
    }
  }
  return true;
}

std::string prettyFractions(std::string_view text) {
  std::string out;
  size_t last = 0;     // end of the text copied so far
  size_t matched = 0;  // end of the previous match: matches never overlap
  const size_t n = text.size();
  for (size_t p = text.find('/'); p != std::string_view::npos; p = text.find('/', p + 1)) {
    // Numerator: 1-4 digits that start at a word boundary.
    size_t s0 = p;
    while (s0 > matched && p - s0 < 5 && isDigit(static_cast<unsigned char>(text[s0 - 1]))) --s0;
    // The scan takes up to five digits so that a fifth is noticed: 12345/6 is skipped instead of
    // being read as 2345/6.
    if (s0 == p || p - s0 > 4) continue;
    if (s0 > 0 && isWord(static_cast<unsigned char>(text[s0 - 1]))) continue;
    // Denominator: 1-4 digits that end at a word boundary.
    size_t e = p + 1;
    while (e < n && e - p <= 5 && isDigit(static_cast<unsigned char>(text[e]))) ++e;
    if (e == p + 1 || e - p - 1 > 4) continue;
    if (e < n && isWord(static_cast<unsigned char>(text[e]))) continue;
    // Set before the neighbour check, so a rejected match still uses up its digits: in 1/2/3 the 2
    // cannot become the numerator of a second match.
    matched = e;
    if (!fractionStandsAlone(text.substr(0, s0), text.substr(e))) continue;
    if (out.empty()) out.reserve(n);
    out.append(text.substr(last, s0 - last));
    out += fractionText(text.substr(s0, e - s0));
    last = e;
  }
  // A replacement ends at least three bytes in, so last is still 0 only when nothing was replaced.
  if (last == 0) return std::string(text);
  out.append(text.substr(last));
  return out;
}

}  // namespace tavrin::answer
