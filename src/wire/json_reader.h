// A small pull reader for JSON text: the caller walks the values it expects
// and the reader decodes them in place, without building a document tree.
// The protocol codec (wire/codec.h) and the settings file read through it.
//
// Its rules, the lenient ones of this program:
//   - member names are matched by the caller; KeyMatches is the rule, ASCII
//     letters without regard to case;
//   - null is accepted for every value and leaves the target as it was;
//   - ill-formed UTF-8 in a string, and a \u escape of a lone surrogate,
//     read as U+FFFD (one per maximal ill-formed subpart, see core/utf8.h);
//   - an integer target takes only a number written as an integer (no
//     fraction or exponent) that fits in 64 bits;
//   - nesting deeper than 1000 arrays and objects is refused.
// The first failure stops the reader; what it was is kept as a JsonError,
// which each user words its own way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf8.h"

// The reader's few small steps that run for every value: inlined wherever
// they are used, which the compiler does not always choose on its own.
#define TAVRIN_WIRE_HOT [[gnu::always_inline]] inline

namespace tavrin::wire {

// What decoding does with text after the first JSON value: an error (the
// normal rule) or nothing (a value read from the front of a longer text).
enum class Trailing { Reject, Ignore };

// Member names match without regard to the case of ASCII letters.
inline bool KeyMatches(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  if (key == name) return true;
  for (size_t i = 0; i < key.size(); ++i) {
    auto x = static_cast<unsigned char>(key[i]), y = static_cast<unsigned char>(name[i]);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

struct JsonError {
  enum class Kind {
    None,
    End,     // the text ended inside a value
    Syntax,  // a character that cannot stand there
    Type,    // a value of the wrong kind (or an integer target given 1.5)
    Range,   // a number too large for a double
    Depth,   // nesting too deep
  };
  Kind kind = Kind::None;
  size_t offset = 0;    // Syntax: byte offset of the character
  char ch = 0;          // Syntax: the character
  std::string context;  // Syntax: what was being read ("after object key")
  std::string name;     // Type, Range: the member's name, empty for the whole text
  std::string want;     // Type: what the target takes ("a string", "true or false")
  std::string got;      // Type: what came ("a number", or the number itself); Range: the number

  // The protocol's wording: "unexpected end of JSON input", "invalid
  // character '}' after array element", "\"solveId\" should be a whole
  // number, not 1.5" ("the reply" for the whole text), "\"credits\": number
  // 1e999 is out of range", "exceeded max depth".
  std::string message() const;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text)
      : text_(text), p_(text.data()), end_(text.data() + text.size()) {}

  bool ok() const { return !err_; }
  // Why it failed; a JsonError of kind None while nothing has.
  const JsonError& error() const;

  // After the top-level value: nothing but white space may follow, unless
  // trailing text is to be ignored. False when anything failed; a syntax
  // error anywhere in the text then wins over a value of the wrong kind.
  bool finish(Trailing trailing);

  // Typed values; name is the member's name for error messages. Null is
  // accepted and leaves the target as it was. False on failure.
  TAVRIN_WIRE_HOT bool get(std::string& v, std::string_view name);
  bool get(double& v, std::string_view name);
  bool get(int64_t& v, std::string_view name);
  bool get(bool& v, std::string_view name);

  // Consumes a null if one comes next.
  TAVRIN_WIRE_HOT bool null() {
    ws();
    if (p_ < end_ && *p_ == 'n') {
      literal("null");
      return true;
    }
    return false;
  }

  // An object: calls member(key) for each member, positioned at its value;
  // member reads the value and returns true, or returns false to have it
  // skipped. Null is an absent object. False on failure.
  template <class F>
  bool object(std::string_view name, F&& member);

  // An array: calls element() for each element, which reads it and returns
  // false on failure. Null is an absent array.
  template <class F>
  bool array(std::string_view name, F&& element);

  // Skips one value of any kind, checking its syntax.
  bool skip();

 private:
  bool fail(JsonError e);
  bool eof();
  bool bad(std::string context);
  bool mismatch(std::string_view name, const char* want);
  const char* kind();
  bool literal(std::string_view word);
  bool enter();
  TAVRIN_WIRE_HOT bool string(std::string_view& out, std::string& buf);
  bool stringSlow(const char* start, std::string_view& out, std::string& buf);
  bool hex4(uint32_t& cp);
  bool numberText(std::string_view& text, bool& integral);

  TAVRIN_WIRE_HOT void ws() {
    if (p_ == end_ || static_cast<unsigned char>(*p_) > ' ') return;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  std::string_view text_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::optional<JsonError> err_;  // kept apart: most readers never fail
  std::string scratch_;
};

// ---------------------------------------------------------------------------

namespace detail {
// Bytes that stand for themselves inside a JSON string: printable ASCII
// other than the quote and the backslash.
inline constexpr auto kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();
}  // namespace detail

// A string at p_ (which is '"'). Returns a view into the text when the string
// has no escapes and only well-formed UTF-8, else one of buf.
TAVRIN_WIRE_HOT bool JsonReader::string(std::string_view& out, std::string& buf) {
  const char* start = ++p_;
  while (p_ < end_) {
    const auto c = static_cast<unsigned char>(*p_);
    if (detail::kPlainByte[c]) {
      ++p_;
      continue;
    }
    if (c == '"') {
      out = std::string_view(start, p_ - start);
      ++p_;
      return true;
    }
    if (c < 0x80) break;
    char32_t cp;
    const size_t n = utf8::ValidLength(text_, p_ - text_.data(), &cp);
    if (n == 0) break;
    p_ += n;
  }
  return stringSlow(start, out, buf);
}

TAVRIN_WIRE_HOT bool JsonReader::get(std::string& v, std::string_view name) {
  ws();
  if (p_ < end_ && *p_ == '"') {
    std::string_view s;
    if (!string(s, scratch_)) return false;
    v.assign(s);
    return true;
  }
  if (null()) return ok();
  return mismatch(name, "a string");
}

template <class F>
bool JsonReader::object(std::string_view name, F&& member) {
  ws();
  if (p_ >= end_) return eof();
  if (*p_ != '{') {
    if (null()) return ok();
    return mismatch(name, "an object");
  }
  if (!enter()) return false;
  ++p_;
  ws();
  if (p_ < end_ && *p_ == '}') {
    ++p_;
    --depth_;
    return true;
  }
  std::string keyBuf;
  for (;;) {
    ws();
    if (p_ >= end_) return eof();
    if (*p_ != '"') return bad("looking for beginning of object key string");
    std::string_view key;
    if (!string(key, keyBuf)) return false;
    ws();
    if (p_ >= end_) return eof();
    if (*p_ != ':') return bad("after object key");
    ++p_;
    if (!member(key) && !skip()) return false;
    if (!ok()) return false;
    ws();
    if (p_ >= end_) return eof();
    if (*p_ == ',') {
      ++p_;
      continue;
    }
    if (*p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    return bad("after object key:value pair");
  }
}

template <class F>
bool JsonReader::array(std::string_view name, F&& element) {
  ws();
  if (p_ >= end_) return eof();
  if (*p_ != '[') {
    if (null()) return ok();
    return mismatch(name, "an array");
  }
  if (!enter()) return false;
  ++p_;
  ws();
  if (p_ < end_ && *p_ == ']') {
    ++p_;
    --depth_;
    return true;
  }
  for (;;) {
    if (!element()) return false;
    ws();
    if (p_ >= end_) return eof();
    if (*p_ == ',') {
      ++p_;
      continue;
    }
    if (*p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    return bad("after array element");
  }
}

}  // namespace tavrin::wire

#undef TAVRIN_WIRE_HOT
