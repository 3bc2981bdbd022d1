// ASCII letter case and hexadecimal digits, for protocol words, settings
// keys and colours: bytes outside ASCII are never changed or matched.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

constexpr char ToLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with its ASCII letters in lower case.
std::string Lower(std::string_view s);

// Equal when ASCII letter case is ignored.
bool EqualFold(std::string_view a, std::string_view b);
// s begins with prefix when ASCII letter case is ignored.
bool HasPrefixFold(std::string_view s, std::string_view prefix);

// The text without leading and trailing ASCII white space (\t \n \v \f \r
// and ' '): for protocol lines, tool output, the input line (whose commands
// take file names) and file names, where a byte outside ASCII is always
// content. Other typed text uses TrimSpace (core/strings.h).
std::string_view TrimAsciiSpace(std::string_view s);

// The value of a hexadecimal digit (either case), or -1.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tavrin
