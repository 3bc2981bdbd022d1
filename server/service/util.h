// Small helpers shared by the service's operations.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/utf8.h"

namespace tavrin::server {

// The error of a failed result, passed on as this function's failure.
template <class T>
std::unexpected<Error> failWith(const Result<T>& r) {
  return std::unexpected(r.error());
}

// The first `chars` characters (each ill-formed subpart of the UTF-8
// counting as one), cut at a character boundary.
inline std::string utf8Prefix(std::string_view s, size_t chars) {
  size_t i = 0;
  for (size_t n = 0; n < chars && i < s.size(); ++n) i += utf8::Next(s, i).len;
  return std::string(s.substr(0, i));
}

// The stored questions that were answered: not refused as harmful or off
// topic, and not turned down by the tutor (an answer always has a topic,
// a refusal never has). Progress counts only these.
#define ANSWERED_SOLVES "flagged = 0 AND topic != ''"

}  // namespace tavrin::server
