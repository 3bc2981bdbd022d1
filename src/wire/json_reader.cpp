/*
 * Walks JSON text with one cursor, p_, that moves from the start of text_ towards end_ as values
 * are decoded or skipped. Callers read through get, object, array and skip, which check the syntax
 * as they go, and call finish last. Failures go through fail, which records the error and moves
 * the cursor to the end, so that nothing more is read. A type or range error therefore leaves
 * later text unchecked, and finish reads the text again with a second reader to look for a syntax
 * error there.
 */
#include "wire/json_reader.h"

#include <charconv>
#include <cmath>

namespace tavrin::wire {

namespace {

// Bounds the recursion as well as the text: skip calls itself through object and array, one round
// of stack frames per level.
constexpr int kMaxDepth = 1000;

// 'x', '\'' or '\x01', as the messages show a character.
std::string showChar(char c) {
  // Unsigned, because a plain char may be negative from 0x80 up and would then index hex out of
  // bounds. Byte 0xe9 shows as '\xe9'.
  const auto u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  static const char* hex = "0123456789abcdef";
  return std::string("'\\x") + hex[u >> 4] + hex[u & 15] + "'";
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string JsonError::message() const {
  switch (kind) {
    case Kind::None:
      return {};
    case Kind::End:
      return "unexpected end of JSON input";
    case Kind::Syntax:
      return "invalid character " + showChar(ch) + " " + context;
    case Kind::Type:
      return (name.empty() ? std::string("the reply") : "\"" + name + "\"") + " should be " + want +
             ", not " + got;
    case Kind::Range:
      return "\"" + name + "\": number " + got + " is out of range";
    case Kind::Depth:
      return "exceeded max depth";
  }
  return {};
}

// ---------------------------------------------------------------------------
// Failures: the first one is kept and the rest of the text is given up.

const JsonError& JsonReader::error() const {
  static const JsonError none;
  return err_ ? *err_ : none;
}

bool JsonReader::fail(JsonError e) {
  // A later failure is often only a result of the first, so it never replaces it. The constant
  // false lets callers fail and return in one statement.
  if (ok()) err_ = std::move(e);
  p_ = end_;
  return false;
}

bool JsonReader::eof() {
  return fail({.kind = JsonError::Kind::End, .offset = text_.size()});
}

// Needs p_ < end_, since it reads the character there; callers rule out the end of the text first.
// The error is built before fail moves p_.
bool JsonReader::bad(std::string context) {
  return fail({.kind = JsonError::Kind::Syntax,
               .offset = static_cast<size_t>(p_ - text_.data()),
               .ch = *p_,
               .context = std::move(context)});
}

// The kind of the next value, for type errors; null when none can start
// there.
const char* JsonReader::kind() {
  ws();
  if (p_ >= end_) return nullptr;
  switch (*p_) {
    case '{':
      return "an object";
    case '[':
      return "an array";
    case '"':
      return "a string";
    case 't':
    case 'f':
      return "a boolean";
    case 'n':
      return "null";
    default:
      // Only the first character is judged, so the value may still turn out malformed; finish
      // finds that out.
      if (*p_ == '-' || isDigit(*p_)) return "a number";
      return nullptr;
  }
}

// Fails with a type error for the next value, or with the syntax error that
// stands in its way.
bool JsonReader::mismatch(std::string_view name, const char* want) {
  const char* got = kind();
  if (!ok()) return false;
  if (got == nullptr) return p_ >= end_ ? eof() : bad("looking for beginning of value");
  return fail({.kind = JsonError::Kind::Type, .name = std::string(name), .want = want, .got = got});
}

bool JsonReader::enter() {
  // Counts before comparing, so level 1000 passes and level 1001 fails. object and array lower
  // depth_ again at the closing bracket; after a failure it stays raised, as nothing more is read.
  if (++depth_ > kMaxDepth) return fail({.kind = JsonError::Kind::Depth});
  return true;
}

bool JsonReader::finish(Trailing trailing) {
  if (!ok()) {
    // Text that is not JSON at all is reported as such, even where a value
    // of the wrong kind came first: the reader stopped there, so the rest
    // is checked now.
    if (err_->kind == JsonError::Kind::Type || err_->kind == JsonError::Kind::Range) {
      // Example: {"a":"x",} with a number wanted for a first gives a type error, then this pass
      // reports the '}' after the comma instead. The nested finish cannot start a third reader,
      // because skip raises no type or range errors.
      JsonReader syntax(text_);
      if (!syntax.skip() || !syntax.finish(trailing)) err_ = std::move(syntax.err_);
    }
    return false;
  }
  if (trailing == Trailing::Ignore) return true;
  ws();
  if (p_ < end_) return bad("after top-level value");
  return true;
}

// Advances one character at a time so that an error names the first wrong one: nul} fails at '}',
// expecting 'l'. What follows the word is left to the caller, which rejects the x of truex.
bool JsonReader::literal(std::string_view word) {
  for (char c : word) {
    if (p_ >= end_) return eof();
    if (*p_ != c)
      return bad("in literal " + std::string(word) + " (expecting " + showChar(c) + ")");
    ++p_;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Strings

// The rest of a string whose first part, from start to p_, is plain: escapes
// and ill-formed UTF-8 are decoded into buf.
bool JsonReader::stringSlow(const char* start, std::string_view& out, std::string& buf) {
  // On success out views buf, so it holds only until buf is next changed.
  buf.assign(start, p_ - start);
  while (p_ < end_) {
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      out = buf;
      return true;
    }
    if (c < 0x20) return bad("in string literal");
    if (c >= 0x80) {
      const utf8::Char ch = utf8::Next(text_, p_ - text_.data());
      if (ch.valid) {
        buf.append(p_, ch.len);
      } else {
        utf8::Append(buf, utf8::kReplacement);
      }
      p_ += ch.len;
      continue;
    }
    if (c != '\\') {
      // The tests above leave only a plain byte at p_, so the run takes at least one byte and the
      // outer loop always advances.
      const char* run = p_;
      while (p_ < end_ && detail::kPlainByte[static_cast<unsigned char>(*p_)]) ++p_;
      buf.append(run, p_ - run);
      continue;
    }
    ++p_;
    if (p_ >= end_) return eof();
    switch (*p_++) {
      case '"':
        buf += '"';
        break;
      case '\\':
        buf += '\\';
        break;
      case '/':
        buf += '/';
        break;
      case 'b':
        buf += '\b';
        break;
      case 'f':
        buf += '\f';
        break;
      case 'n':
        buf += '\n';
        break;
      case 'r':
        buf += '\r';
        break;
      case 't':
        buf += '\t';
        break;
      case 'u': {
        uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp < 0xDC00) {
          // A high surrogate: paired with a low one when one follows, else
          // alone and so U+FFFD.
          if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const char* save = p_;
            p_ += 2;
            uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              p_ = save;
            }
          }
        }
        // Append writes a surrogate left unpaired as U+FFFD.
        utf8::Append(buf, cp);
        break;
      }
      default:
        // The switch has already stepped past the character; going back makes the error name it
        // and give its offset.
        --p_;
        return bad("in string escape code");
    }
  }
  return eof();
}

bool JsonReader::hex4(uint32_t& cp) {
  // Takes exactly four digits, so cp is at most 0xFFFF: 00e9 runs through 0, 0, 14 and 14 * 16 + 9
  // = 233.
  cp = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ >= end_) return eof();
    const char c = *p_;
    int d;
    if (isDigit(c)) {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return bad("in \\u hexadecimal character escape");
    }
    cp = cp * 16 + d;
    ++p_;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Numbers and literals

// A number at p_; integral tells whether it has neither fraction nor
// exponent.
bool JsonReader::numberText(std::string_view& text, bool& integral) {
  // Callers have seen '-' or a digit at p_, so the first read is within the text.
  const char* s = p_;
  integral = true;
  if (*p_ == '-') ++p_;
  if (p_ >= end_) return eof();
  if (*p_ == '0') {
    // Nothing but a fraction or exponent may follow a leading zero. For 01 the text is 0, and the
    // 1 is left for the caller to reject.
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && isDigit(*p_)) ++p_;
  } else {
    return bad("in numeric literal");
  }
  if (p_ < end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (p_ >= end_) return eof();
    if (!isDigit(*p_)) return bad("after decimal point in numeric literal");
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_) return eof();
    if (!isDigit(*p_)) return bad("in exponent of numeric literal");
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  text = std::string_view(s, p_ - s);
  return true;
}

bool JsonReader::get(double& v, std::string_view name) {
  ws();
  if (p_ < end_ && (*p_ == '-' || isDigit(*p_))) {
    std::string_view t;
    bool integral;
    if (!numberText(t, integral)) return false;
    double d = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // The grammar is already checked, so what fails here is the size, as with 1e999. v is assigned
    // only afterwards and keeps its value on failure.
    if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(d)) {
      return fail(
          {.kind = JsonError::Kind::Range, .name = std::string(name), .got = std::string(t)});
    }
    v = d;
    return true;
  }
  // null returns true as soon as it sees an 'n', even if the word is then misspelt, so ok decides
  // the result.
  if (null()) return ok();
  return mismatch(name, "a number");
}

bool JsonReader::get(int64_t& v, std::string_view name) {
  ws();
  if (p_ < end_ && (*p_ == '-' || isDigit(*p_))) {
    std::string_view t;
    bool integral;
    if (!numberText(t, integral)) return false;
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // Refuses 1.0 and 1e3 although their values are whole. 9223372036854775808, one above the
    // maximum, also ends here, as a type error rather than a range error.
    if (!integral || ec != std::errc() || ptr != t.data() + t.size()) {
      return fail({.kind = JsonError::Kind::Type,
                   .name = std::string(name),
                   .want = "a whole number",
                   .got = std::string(t)});
    }
    v = n;
    return true;
  }
  if (null()) return ok();
  return mismatch(name, "a whole number");
}

bool JsonReader::get(bool& v, std::string_view name) {
  ws();
  if (p_ < end_ && *p_ == 't') {
    if (!literal("true")) return false;
    v = true;
    return true;
  }
  if (p_ < end_ && *p_ == 'f') {
    if (!literal("false")) return false;
    v = false;
    return true;
  }
  if (null()) return ok();
  return mismatch(name, "true or false");
}

bool JsonReader::skip() {
  ws();
  if (p_ >= end_) return eof();
  switch (*p_) {
    case '{':
      // Returning false makes object skip the member's value itself, which is how the recursion
      // goes down.
      return object("", [](std::string_view) { return false; });
    case '[':
      return array("", [this] { return skip(); });
    case '"': {
      std::string_view s;
      // The decoded text is dropped. Sharing scratch_ is harmless to a key in use, since object
      // keeps keys in a buffer of its own.
      return string(s, scratch_);
    }
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default: {
      if (*p_ != '-' && !isDigit(*p_)) return bad("looking for beginning of value");
      std::string_view t;
      bool integral;
      // Checks the form only, so 1e999 passes here.
      return numberText(t, integral);
    }
  }
}

}  // namespace tavrin::wire
