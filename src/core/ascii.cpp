/*
 * Compares and trims text byte by byte, folding only A to Z, so the result never depends on the
 * locale.
 */
#include "core/ascii.h"

namespace tavrin {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // With equal sizes, a matching prefix is the whole text, so "GET" equals "get" but not "gets".
  return a.size() == b.size() && HasPrefixFold(a, b);
}

bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (ToLower(s[i]) != ToLower(prefix[i])) return false;
  }
  return true;
}

std::string_view TrimAsciiSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace tavrin
