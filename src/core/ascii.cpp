#include "core/ascii.h"

namespace tavrin {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && HasPrefixFold(a, b);
}

bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (ToLower(s[i]) != ToLower(prefix[i])) return false;
  }
  return true;
}

}  // namespace tavrin
