// The JSON codec of the protocol. A small pull reader decodes straight into
// the records (no document tree), which keeps decoding fast enough for the
// event stream of a long answer, and a small writer encodes them with the
// member order fixed by each record's field list below.
#include "api/wire.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace tavrin::api {
namespace {

// ---------------------------------------------------------------------------
// Reading

bool eqFold(std::string_view a, std::string_view b) {
  // Compares without regard to ASCII letter case, so the key "SolveID" finds the field "solveId".
  // Other bytes must match exactly.
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x == y) continue;
    // Capital and small letters lie 32 apart: 'A' is 65, 'a' is 97. The range test is needed
    // because '[' and '{' lie 32 apart as well and must stay different.
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// Renders one input byte for an error message. A byte outside printable ASCII is shown in hex, so
// a line feed becomes '\x0a' and the message stays readable.
std::string showChar(char c) {
  unsigned char u = c;
  if (c == '\'') return "'\\''";
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  static const char* hex = "0123456789abcdef";
  return std::string("'\\x") + hex[u >> 4] + hex[u & 15] + "'";
}

// Appends a code point as one to four bytes, those after the first carrying six bits each: U+00E9
// becomes C3 A9, U+1F600 becomes F0 9F 98 80. Surrogates are not tested for here; Reader::string
// turns unpaired ones into U+FFFD before it calls.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// U+FFFD in UTF-8, which stands in for a byte that starts no valid sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at p (p < end, *p >= 0x80), or 0.
size_t utf8Len(const unsigned char* p, const unsigned char* end) {
  // The lead byte fixes the length n, the payload bits and min, the smallest code point that needs
  // that length. C0 and C1 could only begin overlong forms and F5 upward would exceed U+10FFFF, so
  // they end in the last branch, as does a stray continuation byte.
  unsigned char c = p[0];
  size_t n;
  uint32_t min;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // Must precede the loop, or a sequence cut off by the end of the input would be read past end.
  if (size_t(end - p) < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The bit pattern alone is not enough: E0 80 AF yields 0x2F, below min 0x800 and so overlong,
  // and ED A0 80 yields 0xD800, a surrogate. Both count as invalid.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Limit for nested objects and arrays, counted together. Reading recurses once per level, so this
// bounds the stack in use: 1000 levels pass, the next one fails.
constexpr int kMaxDepth = 1000;

// Bytes that stand for themselves inside a JSON string: printable ASCII
// other than the quote and the backslash.
constexpr auto kPlain = [] {
  // Built at compile time and indexed by byte value, so the string scan needs one lookup per plain
  // byte. Entries from 0x80 up stay false because those bytes need the UTF-8 check.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// A cursor over text it does not own, so the input must outlive the reader and the views taken
// from it. Errors are sticky: the first message is kept, and success simply means that there is no
// message.
class Reader {
 public:
  explicit Reader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  bool ok() const { return err_.empty(); }
  const std::string& err() const { return err_; }

  // Moves p_ to the end so that later reads find no input and loops stop; an eof() that results
  // from this cannot replace the first message. msg must not be empty, since an empty err_ means
  // success.
  bool fail(std::string msg) {
    if (err_.empty()) err_ = std::move(msg);
    p_ = end_;
    return false;
  }
  bool eof() { return fail("unexpected end of JSON input"); }
  // Needs p_ < end_, as it shows the byte at p_. The message is built before fail moves the
  // cursor.
  bool bad(std::string_view context) {
    return fail("invalid character " + showChar(*p_) + " " + std::string(context));
  }

  void ws() {
    // Quick exit for compact JSON: no white space byte is above ' '. The cast keeps bytes from
    // 0x80 up from counting as negative where char is signed.
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // After the top-level value: nothing but white space may follow.
  bool finish(Trailing trailing) {
    if (!ok()) return false;
    // Ignore waives the check of what follows the value, not an error met inside it.
    if (trailing == Trailing::Ignore) return true;
    ws();
    if (p_ < end_) return bad("after top-level value");
    return true;
  }

  // The kind of the next value, for type errors; also validates its start.
  const char* kind() {
    // Judges by the first byte and consumes white space only. nullptr means either the end of the
    // input or a byte that starts no value; mismatch tells them apart by p_.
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
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return "a number";
        return nullptr;
    }
  }

  // Fails with a type error for the next value, or with the syntax error
  // that stands in its way.
  bool mismatch(std::string_view name, const char* want) {
    // With name "credits", want "a number" and the input [1], the message is: "credits" should be
    // a number, not an array. An empty name stands for the top-level value.
    const char* got = kind();
    if (!ok()) return false;
    if (got == nullptr) return p_ >= end_ ? eof() : bad("looking for beginning of value");
    std::string where = name.empty() ? std::string("the reply") : "\"" + std::string(name) + "\"";
    return fail(where + " should be " + want + ", not " + got);
  }

  // Goes byte by byte so that the error can show the first wrong one. What follows the word is
  // left unread: in nullx, the x is for the next read to judge.
  bool literal(std::string_view word) {
    for (char c : word) {
      if (p_ >= end_) return eof();
      if (*p_ != c)
        return bad("in literal " + std::string(word) + " (expecting " + showChar(c) + ")");
      ++p_;
    }
    return true;
  }

  // Consumes a null if one comes next.
  bool null() {
    // True means that an n was found, not that the word was right: nul also returns true, with the
    // error set. Callers therefore return ok() after it.
    ws();
    if (p_ < end_ && *p_ == 'n') {
      literal("null");
      return true;
    }
    return false;
  }

  // String at p_ (which is '"'). Fast path: returns a view into the input
  // when the string has no escapes and only valid UTF-8; else decodes into
  // buf and returns a view of it.
  bool string(std::string_view& out, std::string& buf) {
    // The view in out lasts as long as its source: the input on the fast path, buf on the slow
    // one, where the next call with the same buf overwrites it.
    ++p_;  // opening quote
    const char* start = p_;
    while (p_ < end_) {
      unsigned char c = *p_;
      if (kPlain[c]) {
        ++p_;
        continue;
      }
      if (c == '"') {
        out = std::string_view(start, p_ - start);
        ++p_;
        return true;
      }
      // Leaves the fast path with p_ still on the byte that stopped it; the loop below decodes it
      // or, for a control byte, reports it.
      if (c == '\\' || c < 0x20) break;
      if (c >= 0x80) {
        size_t n = utf8Len(reinterpret_cast<const unsigned char*>(p_),
                           reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) break;
        p_ += n;
        continue;
      }
      ++p_;
    }
    // Carries over the part already checked, so the second loop starts where the first one
    // stopped.
    buf.assign(start, p_ - start);
    while (p_ < end_) {
      unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        out = buf;
        return true;
      }
      if (c < 0x20) return bad("in string literal");
      if (c >= 0x80) {
        size_t n = utf8Len(reinterpret_cast<const unsigned char*>(p_),
                           reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) {
          // Steps one byte at a time, so that a valid character right after a bad byte is kept. A
          // cut-off E2 82 before the closing quote gives two replacements.
          buf += kReplacement;
          ++p_;
        } else {
          buf.append(p_, n);
          p_ += n;
        }
        continue;
      }
      if (c != '\\') {
        const char* run = p_;
        while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
               static_cast<unsigned char>(*p_) < 0x80)
          ++p_;
        buf.append(run, p_ - run);
        continue;
      }
      ++p_;
      if (p_ >= end_) return eof();
      // Moves past the escape letter, so hex4 starts at the first digit.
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
            // A high surrogate: pair it with a following low one if present.
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
              const char* save = p_;
              p_ += 2;
              uint32_t lo;
              if (!hex4(lo)) return false;
              if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                p_ = save;
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            // A low surrogate with no high one before it.
            cp = 0xFFFD;
          }
          appendUtf8(buf, cp);
          break;
        }
        default:
          // Steps back so that the message shows the bad letter, not the byte after it.
          --p_;
          return bad("in string escape code");
      }
    }
    return eof();
  }

  // Takes exactly four digits, so cp is at most 0xFFFF: 00e9 gives 0xE9. Code points above that
  // need the surrogate pairs joined in string.
  bool hex4(uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ >= end_) return eof();
      char c = *p_;
      int d;
      if (c >= '0' && c <= '9') {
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

  // A number literal at p_; sets whether it is a plain integer.
  bool numberText(std::string_view& text, bool& integral) {
    // Checks the literal against the JSON grammar and converts nothing; the typed get methods
    // convert the text. Needs a byte at p_, which callers establish with isNumberStart.
    const char* s = p_;
    integral = true;
    if (*p_ == '-') ++p_;
    if (p_ >= end_) return eof();
    // A leading zero stands alone: of 012 only the 0 is taken, and the 1 is left where a comma or
    // closing bracket is expected.
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return bad("in numeric literal");
    }
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ >= end_) return eof();
      if (!(*p_ >= '0' && *p_ <= '9')) return bad("after decimal point in numeric literal");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_) return eof();
      if (!(*p_ >= '0' && *p_ <= '9')) return bad("in exponent of numeric literal");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    text = std::string_view(s, p_ - s);
    return true;
  }

  bool isNumberStart() { return p_ < end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')); }

  // --- typed values: null leaves the target as it was ---

  bool get(std::string& v, std::string_view name) {
    ws();
    if (p_ < end_ && *p_ == '"') {
      std::string_view s;
      if (!string(s, scratch_)) return false;
      // Copies out of the input or scratch_, so v stays valid after the next read.
      v.assign(s);
      return true;
    }
    if (null()) return ok();
    return mismatch(name, "a string");
  }

  bool get(double& v, std::string_view name) {
    ws();
    if (isNumberStart()) {
      std::string_view t;
      bool integral;
      if (!numberText(t, integral)) return false;
      double d = 0;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      // A number too large for a double, such as 1e999, shows in ec. The pointer test requires the
      // whole literal to have been used.
      if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(d)) {
        return fail("\"" + std::string(name) + "\": number " + std::string(t) + " is out of range");
      }
      v = d;
      return true;
    }
    if (null()) return ok();
    return mismatch(name, "a number");
  }

  bool get(int64_t& v, std::string_view name) {
    ws();
    if (isNumberStart()) {
      std::string_view t;
      bool integral;
      if (!numberText(t, integral)) return false;
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // A fraction or exponent is refused even where the value is whole: 2.0 and 1e3 fail, as does
      // 9223372036854775808, one above the largest int64_t.
      if (!integral || ec != std::errc() || ptr != t.data() + t.size()) {
        return fail("\"" + std::string(name) + "\" should be a whole number, not " +
                    std::string(t));
      }
      v = n;
      return true;
    }
    if (null()) return ok();
    return mismatch(name, "a whole number");
  }

  bool get(bool& v, std::string_view name) {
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

  // An object: calls member(key) for each member; member returns false when
  // it did not take the value, which is then skipped. Null is nothing.
  template <class F>
  bool object(std::string_view name, F&& member) {
    ws();
    if (p_ >= end_) return eof();
    if (*p_ != '{') {
      if (null()) return ok();
      return mismatch(name, "an object");
    }
    // Lowered again on the successful exits only; after a failure nothing more is read, so the
    // count no longer matters.
    if (++depth_ > kMaxDepth) return fail("exceeded max depth");
    ++p_;
    ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    // Separate from scratch_ because key must outlast the reading of its value: a string value
    // overwrites scratch_ while the map decoder still uses key as the name in errors.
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
      // A true result says that member took the value, not that decoding went well; the ok() test
      // below finds a failure.
      if (!member(key)) {
        if (!skip()) return false;
      }
      if (!ok()) return false;
      ws();
      if (p_ >= end_) return eof();
      if (*p_ == ',') {
        // The top of the loop demands a quote, so a comma before the closing brace is refused.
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

  // An array: calls element() for each element. Null is nothing.
  template <class F>
  bool array(std::string_view name, F&& element) {
    ws();
    if (p_ >= end_) return eof();
    if (*p_ != '[') {
      if (null()) return ok();
      return mismatch(name, "an array");
    }
    if (++depth_ > kMaxDepth) return fail("exceeded max depth");
    ++p_;
    ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      // Unlike member, element must consume its value and report failure itself. A comma always
      // leads to another element, so [1,] fails at the bracket.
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

  // Skips one value of any kind, checking its syntax.
  bool skip() {
    ws();
    if (p_ >= end_) return eof();
    switch (*p_) {
      case '{':
        // Declining each key makes object call skip for its value, so nested data is checked level
        // by level with kMaxDepth in force.
        return object("", [](std::string_view) { return false; });
      case '[':
        return array("", [this] { return skip(); });
      case '"': {
        std::string_view s;
        // Decoded although the text is dropped, because decoding is what checks the escapes.
        return string(s, scratch_);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        if (!isNumberStart()) return bad("looking for beginning of value");
        std::string_view t;
        bool integral;
        return numberText(t, integral);
      }
    }
  }

 private:
  // The unread input is the range from p_ up to end_, and p_ does not pass end_.
  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string err_;
  // Shared by string values and skipped strings to save allocations; its content lasts until the
  // next of them.
  std::string scratch_;
};

// ---------------------------------------------------------------------------
// Writing

class Writer {
 public:
  // Appended to directly. Brackets are not checked for balance, so callers must pair open with
  // close and call member or element before a value.
  std::string out;

  bool ok() const { return err_.empty(); }
  const std::string& err() const { return err_; }

  // comma_ says whether the next member or element needs a comma before it. Opening clears it,
  // since the first entry has none; closing sets it, since the closed value may have a sibling, as
  // in [[],[]].
  void open() {
    out += '{';
    comma_ = false;
  }
  void close() {
    out += '}';
    comma_ = true;
  }
  void openArray() {
    out += '[';
    comma_ = false;
  }
  void closeArray() {
    out += ']';
    comma_ = true;
  }
  // Writes the key unescaped, so it suits the fixed keys of the field lists; map keys go through
  // put instead.
  void member(std::string_view key) {
    if (comma_) out += ',';
    out += '"';
    out += key;  // keys are plain ASCII
    out += "\":";
    comma_ = false;
  }
  void element() {
    if (comma_) out += ',';
    comma_ = false;
  }

  void put(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
      // Plain bytes are gathered into a run and appended at once; the code below handles the byte
      // that ended the run.
      const auto* run = p;
      while (p < end && *p >= 0x20 && *p != '"' && *p != '\\' && *p < 0x80) ++p;
      out.append(reinterpret_cast<const char*>(run), p - run);
      if (p >= end) break;
      unsigned char c = *p;
      if (c >= 0x80) {
        size_t n = utf8Len(p, end);
        if (n == 0) {
          out += "\\ufffd";
          ++p;
        } else {
          out.append(reinterpret_cast<const char*>(p), n);
          p += n;
        }
        continue;
      }
      ++p;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
      }
    }
    out += '"';
    comma_ = true;
  }
  void put(const std::string& s) { put(std::string_view(s)); }
  void put(double d) {
    // JSON has no NaN or infinity. As put returns nothing, the first such value is noted in err_
    // and a 0 fills its place; encodeValue then returns the error instead of the text.
    if (!std::isfinite(d)) {
      if (err_.empty())
        err_ = std::string("json: unsupported value: ") + (std::isnan(d) ? "NaN"
                                                           : d > 0       ? "+Inf"
                                                                         : "-Inf");
      out += '0';
    } else {
      // Without a precision, to_chars gives the shortest text that reads back as the same double,
      // so 0.1 stays 0.1. That takes at most 24 characters.
      char buf[32];
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, ptr - buf);
    }
    comma_ = true;
  }
  void put(int64_t n) {
    // The longest value, -9223372036854775808, takes 20 characters.
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, ptr - buf);
    comma_ = true;
  }
  // A bare string literal would land here, since C++ prefers turning a pointer into a bool to
  // building a string_view. Pass text as a std::string or string_view.
  void put(bool b) {
    out += b ? "true" : "false";
    comma_ = true;
  }

 private:
  bool comma_ = false;
  std::string err_;
};

// ---------------------------------------------------------------------------
// Field lists. visit(record, f) calls f(key, field[, omit]) for each field
// in wire order; the same list drives encoding and decoding.

enum Omit { Always, WhenEmpty, UnlessPositive };

// Heads the field list of one record. v is a mutable reference so that one list serves both
// directions. Keys in a list must differ by more than letter case, as decoding takes the first
// match, and must need no escaping.
#define VISIT(T)     \
  template <class F> \
  void visit(T& v, F&& f)

VISIT(TermsStatus) {
  f("current", v.Current);
  f("accepted", v.Accepted);
  f("summary", v.Summary);
  f("needsAcceptance", v.NeedsAcceptance);
}
VISIT(Checkout) {
  f("url", v.URL);
  f("sessionId", v.SessionID);
}
VISIT(SessionStatus) {
  f("paid", v.Paid);
  f("credits", v.Credits);
}
VISIT(Subject) {
  f("id", v.ID);
  f("label", v.Label);
}
VISIT(Difficulty) {
  f("id", v.ID);
  f("label", v.Label);
  f("description", v.Description);
}
VISIT(AppRelease) {
  f("version", v.Version);
  f("notes", v.Notes);
  f("downloads", v.Downloads);
}
VISIT(TopicCount) {
  f("topic", v.Topic);
  f("subject", v.Subject);
  f("solves", v.Solves);
}
VISIT(Insights) {
  f("topics", v.Topics);
  f("streak", v.Streak);
  f("activeToday", v.ActiveToday);
  f("thisWeek", v.ThisWeek);
  f("weeklyGoal", v.WeeklyGoal);
}
VISIT(UsageDay) {
  f("date", v.Date);
  f("tokens", v.Tokens);
  f("solves", v.Solves);
  f("images", v.Images);
}
// Key spelling varies between lists, created_at here and createdAt in others. Decoding forgives
// letter case but not an underscore, so the two do not match each other.
VISIT(Payment) {
  f("credits_granted", v.CreditsGranted);
  f("amount_cents", v.AmountCents);
  f("currency", v.Currency);
  f("created_at", v.CreatedAt);
}
VISIT(Prices) {
  f("levels", v.Levels);
  f("followup", v.Followup);
  f("practice", v.Practice);
  f("worksheet", v.Worksheet);
  f("starterTokens", v.StarterTokens);
}
VISIT(Package) {
  f("id", v.ID);
  f("name", v.Name);
  f("credits", v.Credits);
  f("price", v.Price);
  f("currency", v.Currency);
}
VISIT(Solve) {
  f("id", v.ID);
  f("kind", v.Kind);
  f("level", v.Level);
  f("tokens_used", v.TokensUsed);
  f("flagged", v.Flagged);
  f("has_image", v.HasImage);
  f("prompt_excerpt", v.PromptExcerpt);
  f("created_at", v.CreatedAt);
}
VISIT(MeStats) {
  f("totalTokens", v.TotalTokens);
  f("totalSolves", v.TotalSolves);
  f("totalImages", v.TotalImages);
  f("totalFlagged", v.TotalFlagged);
}
VISIT(Me) {
  f("username", v.Username);
  f("credits", v.Credits);
  f("createdAt", v.CreatedAt);
  f("stats", v.Stats);
  f("recentSolves", v.RecentSolves);
  // Key and field names need not agree: tos fills Terms here, as in TermsReply and ErrorBody.
  f("tos", v.Terms);
}
VISIT(SolveSummary) {
  f("id", v.ID);
  f("kind", v.Kind);
  f("level", v.Level);
  f("tokens_used", v.TokensUsed);
  f("flagged", v.Flagged);
  f("has_image", v.HasImage);
  f("prompt_excerpt", v.PromptExcerpt);
  f("topic", v.Topic);
  f("subject", v.Subject);
  f("saved", v.Saved);
  f("has_answer", v.HasAnswer);
  f("created_at", v.CreatedAt);
}
VISIT(Followup) {
  f("full_prompt", v.FullPrompt);
  f("response", v.Response);
  f("flagged", v.Flagged);
  f("flag_reason", v.FlagReason);
  f("tokens_used", v.TokensUsed);
}
VISIT(SolveDetail) {
  // The cast selects the list of the base; without it this call would pick the SolveDetail
  // overload again and recurse without end. The base's members come first, at the same level as
  // those below.
  visit(static_cast<SolveSummary&>(v), f);
  f("full_prompt", v.FullPrompt);
  f("flag_reason", v.FlagReason);
  f("response", v.Response);
  f("question", v.Question);
  f("followups", v.Followups);
}
VISIT(Session) {
  f("id", v.ID);
  f("kind", v.Kind);
  f("label", v.Label);
  f("createdAt", v.CreatedAt);
  f("lastUsedAt", v.LastUsedAt);
  f("expiresAt", v.ExpiresAt);
  f("current", v.Current);
}
// Fields marked WhenEmpty are left out of the request when they hold nothing, or false for a bool.
// level and questionIndex have no mark and are written every time.
VISIT(SolveRequest) {
  f("prompt", v.Prompt, WhenEmpty);
  f("level", v.Level);
  f("difficulty", v.Difficulty, WhenEmpty);
  f("subject", v.Subject, WhenEmpty);
  f("image", v.Image, WhenEmpty);
  f("working", v.Working, WhenEmpty);
  f("stream", v.Stream, WhenEmpty);
  f("worksheetId", v.WorksheetID, WhenEmpty);
  f("questionIndex", v.QuestionIndex);
}
VISIT(SolveResponse) {
  f("response", v.Response);
  f("flagged", v.Flagged);
  f("flagType", v.FlagType);
  f("reason", v.Reason);
  f("creditsUsed", v.CreditsUsed);
  f("creditsRemaining", v.CreditsRemaining);
  f("solveId", v.SolveID);
  f("topic", v.Topic);
  f("subject", v.Subject);
  f("truncated", v.Truncated);
}
VISIT(PracticeResponse) {
  visit(static_cast<SolveResponse&>(v), f);
  f("question", v.Question);
}
VISIT(Worksheet) {
  // As in SolveDetail, the cast lays the members of the base flat in this object, ahead of its
  // own.
  visit(static_cast<SolveResponse&>(v), f);
  f("worksheetId", v.WorksheetID);
  f("questions", v.Questions);
}
VISIT(LoginBody) {
  f("password", v.Password);
  f("rememberMe", v.RememberMe);
  f("username", v.Username);
}
VISIT(LoginReply) {
  f("username", v.Username);
}
VISIT(SessionsReply) {
  f("sessions", v.Sessions);
}
VISIT(RevokeReply) {
  f("current", v.Current);
}
VISIT(AcceptTermsBody) {
  f("version", v.Version);
}
VISIT(TermsReply) {
  f("tos", v.Terms);
}
VISIT(UsageReply) {
  f("days", v.Days);
}
VISIT(PackagesReply) {
  f("packages", v.Packages);
}
VISIT(DifficultiesReply) {
  f("difficulties", v.Difficulties);
}
VISIT(CheckoutBody) {
  f("packageId", v.PackageID);
}
VISIT(HistoryReply) {
  f("solves", v.Solves);
  f("total", v.Total);
}
VISIT(SaveBody) {
  f("saved", v.Saved);
}
VISIT(FollowupBody) {
  f("question", v.Question, WhenEmpty);
  f("step", v.Step, UnlessPositive);
}
VISIT(RevealReply) {
  f("response", v.Response);
}
VISIT(WorksheetBody) {
  f("image", v.Image);
}
VISIT(GoalBody) {
  f("goal", v.Goal);
}
VISIT(SubjectsReply) {
  f("subjects", v.Subjects);
}
VISIT(PaymentsReply) {
  f("payments", v.Payments);
}
VISIT(PasswordBody) {
  f("currentPassword", v.CurrentPassword);
  f("newPassword", v.NewPassword);
}
VISIT(DeleteAccountBody) {
  f("password", v.Password);
}
VISIT(ErrorBody) {
  f("error", v.Error);
  f("requiresVerification", v.RequiresVerification, WhenEmpty);
  f("tos", v.Terms, WhenEmpty);
}
// Drives decoding; encoding uses the put overload for StreamEvent instead. The members of Response
// are read from the event's own level, not from a nested object, and are stored whatever the type
// says.
VISIT(StreamEvent) {
  f("type", v.Type);
  f("text", v.Text);
  f("error", v.Error);
  visit(v.Response, f);
}

#undef VISIT

// Holds for a type with a field list, which keeps records apart from strings, numbers and
// containers when an overload of get or put is chosen. The lambda is not run; the call only has to
// compile.
template <class T>
concept Record = requires(T& v) {
  visit(v, [](std::string_view, auto&, Omit = Always) {});
};

// --- decoding ---

bool get(Reader& r, std::string& v, std::string_view name) {
  // These forwarders give vectors, maps, optionals and records one name to call for a field of any
  // type. v binds by reference, so a number field must be exactly double or int64_t; an int would
  // not compile.
  return r.get(v, name);
}
bool get(Reader& r, double& v, std::string_view name) {
  return r.get(v, name);
}
bool get(Reader& r, int64_t& v, std::string_view name) {
  return r.get(v, name);
}
bool get(Reader& r, bool& v, std::string_view name) {
  return r.get(v, name);
}

// Declared ahead of its body because containers and records call each other: a record may hold a
// vector of records.
template <Record T>
bool get(Reader& r, T& v, std::string_view name);

template <class T>
bool get(Reader& r, std::vector<T>& v, std::string_view name) {
  // Null empties the list, whereas a plain value is left as it was. An array replaces the old
  // content, so a repeated key does not pile up elements.
  if (r.null()) {
    v.clear();
    return r.ok();
  }
  v.clear();
  return r.array(name, [&] {
    // The element is created first and filled in place, so [null] gives a list of one default
    // value. Errors in an element carry the name of the list.
    v.emplace_back();
    return get(r, v.back(), name);
  });
}

template <class V>
bool get(Reader& r, std::map<std::string, V>& v, std::string_view name) {
  if (r.null()) {
    v.clear();
    return r.ok();
  }
  // Merges into the map without clearing it: new keys are added, and a key already present is
  // decoded over. The key serves as the name in type errors.
  return r.object(name, [&](std::string_view key) {
    get(r, v[std::string(key)], key);
    // A map has a place for any key, so none is skipped; object itself checks ok() for a failed
    // value.
    return true;
  });
}

template <class T>
bool get(Reader& r, std::optional<T>& v, std::string_view name) {
  if (r.null()) {
    v.reset();
    return r.ok();
  }
  // An existing value is decoded over, not replaced, so a record in it keeps the members that the
  // JSON leaves out.
  if (!v) v.emplace();
  return get(r, *v, name);
}

template <Record T>
bool get(Reader& r, T& v, std::string_view name) {
  // Searches the field list for each key. A key without a field returns false and is skipped, so
  // extra members in a reply do no harm. Fields without a key keep their value, and a repeated key
  // is decoded again over the earlier result.
  return r.object(name, [&](std::string_view key) {
    bool taken = false;
    visit(v, [&](std::string_view field, auto& member, Omit = Always) {
      // Passes on the spelling of the list, not of the input, so an error names the field the same
      // way whatever case the sender used.
      if (!taken && eqFold(key, field)) {
        taken = true;
        get(r, member, field);
      }
    });
    return taken;
  });
}

// --- encoding ---

template <class T>
bool isEmpty(const T& v) {
  // has_value is tested before empty, so a present optional counts as filled even if it holds
  // false, 0 or an empty string. A type that fits no test, such as a plain record, is never empty
  // and so is written even under WhenEmpty.
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

void put(Writer& w, const std::string& v) {
  w.put(v);
}
void put(Writer& w, double v) {
  w.put(v);
}
void put(Writer& w, int64_t v) {
  w.put(v);
}
void put(Writer& w, bool v) {
  w.put(v);
}

template <Record T>
void put(Writer& w, const T& v);

template <class T>
void put(Writer& w, const std::vector<T>& v) {
  w.openArray();
  for (const auto& e : v) {
    // The comma, if one is due, comes from element; the put of a value does not write one before
    // itself.
    w.element();
    put(w, e);
  }
  w.closeArray();
}

template <class V>
void put(Writer& w, const std::map<std::string, V>& v) {
  w.open();
  for (const auto& [k, e] : v) {
    // Map keys are data, so they go through put to be escaped, and the colon is added by hand.
    // std::map iterates in key order, so equal maps give equal text.
    w.element();
    w.put(k);
    w.out += ':';
    put(w, e);
  }
  w.close();
}

template <class T>
void put(Writer& w, const std::optional<T>& v) {
  if (v) {
    put(w, *v);
  } else {
    w.out += "null";
  }
}

// Writes members without braces, so that the event encoder can place them after its own type
// member.
template <Record T>
void putMembers(Writer& w, const T& v) {
  // visit wants a mutable reference, but the lambda sees the members as const, so the record is
  // not changed.
  visit(const_cast<T&>(v), [&](std::string_view field, const auto& member, Omit omit = Always) {
    if (omit == WhenEmpty && isEmpty(member)) return;
    // Tested at compile time because member <= 0 would not compile for a string or list.
    // UnlessPositive therefore acts on int64_t fields alone: 0 and -1 are left out, 1 is written.
    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, int64_t>) {
      if (omit == UnlessPositive && member <= 0) return;
    }
    w.member(field);
    put(w, member);
  });
}

template <Record T>
void put(Writer& w, const T& v) {
  w.open();
  putMembers(w, v);
  w.close();
}

// Events carry only the members of their type.
void put(Writer& w, const StreamEvent& v) {
  // Being no template, this overload wins over the one for records. An event of another type is
  // written with its type member alone.
  w.open();
  w.member("type");
  w.put(v.Type);
  if (v.Type == "delta") {
    w.member("text");
    w.put(v.Text);
  } else if (v.Type == "error") {
    w.member("error");
    w.put(v.Error);
  } else if (v.Type == "done") {
    // Laid flat beside type, the way the field list of StreamEvent reads it back.
    putMembers(w, v.Response);
  }
  w.close();
}

template <class T>
Result<std::string> encodeValue(const T& v) {
  Writer w;
  put(w, v);
  if (!w.ok()) return fail(w.err());
  // The move is spelled out because out is a member of w, which a plain return would copy.
  return std::move(w.out);
}

template <class T>
Result<void> decodeValue(std::string_view json, T& into, Trailing trailing) {
  // The result of get is not needed, since the reader keeps its first error for finish. Fields are
  // filled as reading goes on, so after a failure into may hold part of the new data. A top-level
  // null succeeds and changes nothing, while [] fails with: the reply should be an object, not an
  // array.
  Reader r(json);
  get(r, into, "");
  if (!r.finish(trailing)) return fail(r.err());
  return {};
}

}  // namespace

// Stamps out the public pair for one record. The templates behind it sit in an unnamed namespace
// and cannot be called from other files, so a new top-level record needs both a field list and a
// line below.
#define TAVRIN_API_WIRE_RECORD(T)                                          \
  Result<std::string> encode(const T& value) {                             \
    return encodeValue(value);                                             \
  }                                                                        \
  Result<void> decode(std::string_view json, T& into, Trailing trailing) { \
    return decodeValue(json, into, trailing);                              \
  }

// A record that only appears inside others is encoded and decoded through its field list; its line
// here is what lets it stand at the top level.
TAVRIN_API_WIRE_RECORD(TermsStatus)
TAVRIN_API_WIRE_RECORD(Checkout)
TAVRIN_API_WIRE_RECORD(SessionStatus)
TAVRIN_API_WIRE_RECORD(Subject)
TAVRIN_API_WIRE_RECORD(Difficulty)
TAVRIN_API_WIRE_RECORD(AppRelease)
TAVRIN_API_WIRE_RECORD(TopicCount)
TAVRIN_API_WIRE_RECORD(Insights)
TAVRIN_API_WIRE_RECORD(UsageDay)
TAVRIN_API_WIRE_RECORD(Payment)
TAVRIN_API_WIRE_RECORD(Prices)
TAVRIN_API_WIRE_RECORD(Package)
TAVRIN_API_WIRE_RECORD(Solve)
TAVRIN_API_WIRE_RECORD(MeStats)
TAVRIN_API_WIRE_RECORD(Me)
TAVRIN_API_WIRE_RECORD(SolveSummary)
TAVRIN_API_WIRE_RECORD(Followup)
TAVRIN_API_WIRE_RECORD(SolveDetail)
TAVRIN_API_WIRE_RECORD(Session)
TAVRIN_API_WIRE_RECORD(SolveRequest)
TAVRIN_API_WIRE_RECORD(SolveResponse)
TAVRIN_API_WIRE_RECORD(PracticeResponse)
TAVRIN_API_WIRE_RECORD(Worksheet)
TAVRIN_API_WIRE_RECORD(LoginBody)
TAVRIN_API_WIRE_RECORD(LoginReply)
TAVRIN_API_WIRE_RECORD(SessionsReply)
TAVRIN_API_WIRE_RECORD(RevokeReply)
TAVRIN_API_WIRE_RECORD(AcceptTermsBody)
TAVRIN_API_WIRE_RECORD(TermsReply)
TAVRIN_API_WIRE_RECORD(UsageReply)
TAVRIN_API_WIRE_RECORD(PackagesReply)
TAVRIN_API_WIRE_RECORD(DifficultiesReply)
TAVRIN_API_WIRE_RECORD(CheckoutBody)
TAVRIN_API_WIRE_RECORD(HistoryReply)
TAVRIN_API_WIRE_RECORD(SaveBody)
TAVRIN_API_WIRE_RECORD(FollowupBody)
TAVRIN_API_WIRE_RECORD(RevealReply)
TAVRIN_API_WIRE_RECORD(WorksheetBody)
TAVRIN_API_WIRE_RECORD(GoalBody)
TAVRIN_API_WIRE_RECORD(SubjectsReply)
TAVRIN_API_WIRE_RECORD(PaymentsReply)
TAVRIN_API_WIRE_RECORD(PasswordBody)
TAVRIN_API_WIRE_RECORD(DeleteAccountBody)
TAVRIN_API_WIRE_RECORD(ErrorBody)
TAVRIN_API_WIRE_RECORD(StreamEvent)

#undef TAVRIN_API_WIRE_RECORD

}  // namespace tavrin::api
