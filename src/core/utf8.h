// UTF-8 decoding and encoding: the one reader and writer every layer uses.
//
// Invalid input follows one rule everywhere: each maximal subpart of an
// ill-formed sequence (the longest prefix of a well-formed sequence, or a
// single byte when none starts there) reads as one U+FFFD. Surrogates,
// overlong forms and code points above U+10FFFF are ill-formed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
// U+FFFD written in UTF-8.
inline constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

// One decoded character: its code point (U+FFFD when the bytes were
// ill-formed), how many bytes it took (at least 1 when any were left) and
// whether those bytes were well-formed.
struct Char {
  char32_t cp = 0;
  uint8_t len = 0;
  bool valid = false;
};

// The character at s[i]; i must be below s.size(). Inline: every reader of
// text calls it once per character.
inline Char Next(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t left = s.size() - i;
  const unsigned char c = p[0];
  if (c < 0x80) return {c, 1, true};
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !cont(p[1])) return {kReplacement, 1, false};
    return {char32_t(c & 0x1F) << 6 | (p[1] & 0x3F), 2, true};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // E0 needs A0..BF next (no overlong forms), ED 80..9F (no surrogates).
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (left < 2 || p[1] < lo || p[1] > hi) return {kReplacement, 1, false};
    if (left < 3 || !cont(p[2])) return {kReplacement, 2, false};
    return {char32_t(c & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3, true};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 needs 90..BF next (no overlong forms), F4 80..8F (nothing above
    // U+10FFFF).
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (left < 2 || p[1] < lo || p[1] > hi) return {kReplacement, 1, false};
    if (left < 3 || !cont(p[2])) return {kReplacement, 2, false};
    if (left < 4 || !cont(p[3])) return {kReplacement, 3, false};
    return {char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
                (p[3] & 0x3F),
            4, true};
  }
  return {kReplacement, 1, false};  // a continuation byte, C0, C1 or F5..FF
}

// Length of the well-formed sequence at s[i] (its code point goes to cp), or
// 0 when the bytes there are ill-formed. Lighter than Next (no subpart to
// measure) and always inlined: the text scanner calls it for every character.
[[gnu::always_inline]] inline size_t ValidLength(std::string_view s, size_t i, char32_t* cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t left = s.size() - i;
  const unsigned char c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !cont(p[1])) return 0;
    *cp = char32_t(c & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(p[1]) || !cont(p[2])) return 0;
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F)) return 0;
    *cp = char32_t(c & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F)) return 0;
    *cp = char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
          (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

// The bytes from s[i] to the end begin a well-formed sequence but stop
// short of its end: a reader of a stream waits for more rather than taking
// them as ill-formed. i must be below s.size().
bool Incomplete(std::string_view s, size_t i);

// Writes the UTF-8 form of cp at p, which has room for 4 bytes; returns the
// bytes written. Surrogates and values above U+10FFFF are written as U+FFFD.
inline size_t Write(char* p, char32_t cp) {
  if (cp < 0x80) {
    p[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    p[0] = static_cast<char>(0xC0 | (cp >> 6));
    p[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x10000) {
    p[0] = static_cast<char>(0xE0 | (cp >> 12));
    p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  p[0] = static_cast<char>(0xF0 | (cp >> 18));
  p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  p[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends the UTF-8 form of cp (or of every code point of s), written as
// Write writes it.
void Append(std::string& out, char32_t cp);
void Append(std::string& out, std::u32string_view s);
std::string Encode(char32_t cp);
std::string Encode(std::u32string_view s);

// Every character of s, ill-formed subparts as U+FFFD.
std::u32string Decode(std::string_view s);
// The same, appended to out.
void DecodeInto(std::string_view s, std::u32string& out);

// s with each ill-formed subpart replaced by U+FFFD (s itself when valid).
std::string Valid(std::string_view s);
bool IsValid(std::string_view s);

// Characters in s, each ill-formed subpart counting as one.
size_t Count(std::string_view s);

}  // namespace utf8
