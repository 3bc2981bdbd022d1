/*
 * Builds the whole-string operations on Next and Write from the header, which hold the rules for
 * well-formed text. Each decoding loop moves on by the length Next reports, at least one byte, so
 * it ends on ill-formed input too. The appending functions keep what out already holds.
 */
#include "core/utf8.h"

namespace utf8 {

bool Incomplete(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t want = c >= 0xC2 && c <= 0xDF   ? 2
                      : c >= 0xE0 && c <= 0xEF ? 3
                      : c >= 0xF0 && c <= 0xF4 ? 4
                                               : 0;
  const Char ch = Next(s, i);
  // The bytes must be a proper prefix that runs to the end: E2 82 at the end has length 2 of 3 and
  // is incomplete, while a lone FF has want 0 and is just ill-formed.
  return !ch.valid && i + ch.len == s.size() && ch.len < want;
}

void Append(std::string& out, char32_t cp) {
  char buf[4];
  out.append(buf, Write(buf, cp));
}

void Append(std::string& out, std::u32string_view s) {
  const size_t at = out.size();
  // Write needs at most four bytes a code point, so p can't run past the end; the surplus is cut
  // below.
  out.resize(at + s.size() * 4);
  char* p = out.data() + at;
  for (char32_t cp : s) p += Write(p, cp);
  out.resize(static_cast<size_t>(p - out.data()));
}

std::string Encode(char32_t cp) {
  std::string out;
  Append(out, cp);
  return out;
}

std::string Encode(std::u32string_view s) {
  std::string out;
  Append(out, s);
  return out;
}

void DecodeInto(std::string_view s, std::u32string& out) {
  // At most one character a byte: written in place, then cut to size.
  const size_t at = out.size();
  out.resize(at + s.size());
  char32_t* p = out.data() + at;
  for (size_t i = 0; i < s.size();) {
    const Char ch = Next(s, i);
    *p++ = ch.cp;
    i += ch.len;
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

std::u32string Decode(std::string_view s) {
  std::u32string out;
  DecodeInto(s, out);
  return out;
}

bool IsValid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Char ch = Next(s, i);
    if (!ch.valid) return false;
    i += ch.len;
  }
  return true;
}

std::string Valid(std::string_view s) {
  if (IsValid(s)) return std::string(s);
  std::string out;
  // A replaced byte can grow to three, so the text may outgrow this reserve and reallocate.
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const Char ch = Next(s, i);
    if (ch.valid)
      out.append(s.substr(i, ch.len));
    else
      Append(out, kReplacement);
    i += ch.len;
  }
  return out;
}

size_t Count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80)
      ++i;
    else
      i += Next(s, i).len;
  }
  return n;
}

}  // namespace utf8
