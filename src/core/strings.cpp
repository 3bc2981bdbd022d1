/*
 * Escapes text for display, trims it and encodes bytes as Base64. Quote and TrimSpace read UTF-8
 * through core/utf8.h, and utf8proc's categories decide which code points Quote shows as they are.
 * The trimming functions return views into the caller's text, which must outlive them, while Quote
 * and EncodeBase64 build new strings.
 */
#include "core/strings.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdio>

#include "core/utf8.h"

namespace tavrin {

namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool printable(utf8proc_int32_t r) {
  // The one separator that counts as printable; others, such as U+00A0, fall to the default case
  // and get escaped.
  if (r == ' ') return true;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  // The longest escape, \U with eight digits, needs 10 characters and a terminator.
  char buf[16];
  size_t i = 0;
  while (i < s.size()) {
    // Bytes outside a well-formed sequence are written one by one.
    char32_t cp = 0;
    const size_t n = utf8::ValidLength(s, i, &cp);
    const auto r = static_cast<utf8proc_int32_t>(cp);
    // Advancing a single byte gives each ill-formed byte its own escape and lets decoding resume
    // at the very next one: a lone 0xFF becomes \xff.
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      case '\v':
        out += "\\v";
        break;
      default:
        if (printable(r)) {
          out.append(s.substr(i, n));
        } else if (r < ' ' || r == 0x7f) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
          out += buf;
        } else if (r < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          out += buf;
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
          out += buf;
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  // ASCII is answered without decoding.
  auto asciiSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!asciiSpace(c)) break;
      ++i;
      continue;
    }
    const utf8::Char ch = utf8::Next(s, i);
    // Ill-formed bytes decode to U+FFFD, which is not white space, so trimming stops there and
    // keeps them.
    if (!IsUnicodeSpace(ch.cp)) break;
    i += ch.len;
  }
  size_t e = s.size();
  // The first pass's end is the lower bound, so text made only of white space gives an empty view.
  while (e > i) {
    const auto c = static_cast<unsigned char>(s[e - 1]);
    if (c < 0x80) {
      if (!asciiSpace(c)) break;
      --e;
      continue;
    }
    // The last character starts at most three continuation bytes back.
    size_t k = e - 1;
    while (k > i && e - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    const utf8::Char ch = utf8::Next(s, k);
    // The character found must end exactly at e. For 'A' followed by a stray 0x80, k steps back to
    // 'A', whose length 1 falls short of e, so the stray byte is kept as content.
    if (k + ch.len != e || !IsUnicodeSpace(ch.cp)) break;
    e = k;
  }
  return s.substr(i, e - i);
}

std::string_view TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto at = [&](std::size_t i) {
    // Going through unsigned char stops bytes from 0x80 up from sign-extending into the higher
    // bits of v.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read as four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46 and so "TWFu".
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    // One or two bytes are left, and the missing ones count as zero bits: "M" gives indexes 19 and
    // 16, then two pads, "TQ==".
    std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tavrin
