// Small helpers shared by the service's operations.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tavrin::server {

// The error of a failed result, passed on as this function's failure.
template <class T>
std::unexpected<Error> failWith(const Result<T>& r) {
  return std::unexpected(r.error());
}

// ASCII letters in lower case; every other byte unchanged.
inline std::string lower(std::string_view s) {
  std::string o(s);
  std::transform(o.begin(), o.end(), o.begin(), [](unsigned char c) { return std::tolower(c); });
  return o;
}

// Characters (not bytes) in UTF-8 text.
inline size_t utf8Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first `chars` characters, cut at a character boundary.
inline std::string utf8Prefix(std::string_view s, size_t chars) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == chars) return std::string(s.substr(0, i));
      ++n;
    }
  }
  return std::string(s);
}

}  // namespace tavrin::server
