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

// The character at s[i]; i must be below s.size().
Char Next(std::string_view s, size_t i);

// Length of the well-formed sequence at s[i] (its code point goes to cp), or
// 0 when the bytes there are ill-formed. ASCII is answered inline.
size_t ValidLength(std::string_view s, size_t i, char32_t* cp);
size_t ValidLengthSlow(std::string_view s, size_t i, char32_t* cp);
inline size_t ValidLength(std::string_view s, size_t i, char32_t* cp) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  return ValidLengthSlow(s, i, cp);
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
