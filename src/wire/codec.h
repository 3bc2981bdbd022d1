// The JSON codec of the service protocol, shared by the client and the
// reference service so that the wire format is written down once.
//
// Encoding: every record is written with its protocol keys, in its field
// order, as compact UTF-8 JSON (see JsonWriter). Members that records.h
// marks as sent only when set are left out otherwise, and an event carries
// only the members of its type. A value that JSON cannot hold (NaN,
// infinity) is an error.
//
// Decoding follows JsonReader's lenient rules: keys match fields regardless
// of letter case, unknown keys are ignored, missing keys and null values
// leave the field as it was (a null list or map is emptied, a null optional
// record is reset). Invalid JSON or a value of the wrong type (text for a
// number, a fraction for an integer) is an error whose message says what was
// wrong, such as "unexpected end of JSON input".
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "wire/json_reader.h"
#include "wire/records.h"

namespace tavrin::wire {

#define TAVRIN_WIRE_DECLARE(T)                \
  Result<std::string> Encode(const T& value); \
  Result<void> Decode(std::string_view json, T& into, Trailing trailing = Trailing::Reject);
TAVRIN_WIRE_RECORDS(TAVRIN_WIRE_DECLARE)
#undef TAVRIN_WIRE_DECLARE

// Decodes into a fresh record: DecodeAs<Me>(text).
template <class T>
Result<T> DecodeAs(std::string_view json, Trailing trailing = Trailing::Reject) {
  T value{};
  if (auto r = Decode(json, value, trailing); !r) return std::unexpected(r.error());
  return value;
}

// The empty JSON object, sent by operations whose body has no members.
inline constexpr std::string_view kEmptyObject = "{}";

}  // namespace tavrin::wire
