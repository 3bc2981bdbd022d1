#include "core/utf8.h"

namespace utf8 {

namespace {

// The range the second byte of a sequence with this lead may take; the later
// bytes are always 80..BF.
struct Lead {
  uint8_t len;
  unsigned char lo, hi;
};

Lead lead(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

Char Next(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true};
  const Lead l = lead(c);
  if (l.len == 0) return {kReplacement, 1, false};
  char32_t cp = c & (0x7F >> l.len);
  size_t k = 1;
  for (; k < l.len; ++k) {
    if (i + k >= s.size()) break;
    const unsigned char d = b(i + k);
    const unsigned char lo = k == 1 ? l.lo : 0x80, hi = k == 1 ? l.hi : 0xBF;
    if (d < lo || d > hi) break;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (k < l.len) return {kReplacement, static_cast<uint8_t>(k), false};
  return {cp, l.len, true};
}

size_t ValidLengthSlow(std::string_view s, size_t i, char32_t* cp) {
  const Char ch = Next(s, i);
  if (!ch.valid) return 0;
  *cp = ch.cp;
  return ch.len;
}

bool Incomplete(std::string_view s, size_t i) {
  const Lead l = lead(static_cast<unsigned char>(s[i]));
  if (l.len == 0) return false;
  const Char ch = Next(s, i);
  return !ch.valid && i + ch.len == s.size() && ch.len < l.len;
}

void Append(std::string& out, char32_t cp) {
  char buf[4];
  out.append(buf, Write(buf, cp));
}

void Append(std::string& out, std::u32string_view s) {
  const size_t at = out.size();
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
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    const Char ch = Next(s, i);
    out.push_back(ch.cp);
    i += ch.len;
  }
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
