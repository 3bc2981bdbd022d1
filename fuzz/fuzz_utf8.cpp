// Feeds arbitrary bytes to the UTF-8 reader and writer and compares them with
// two references of their own: utf8proc's decoder, which says at each position
// whether a well-formed sequence starts there and which code point it holds,
// and a maximal-subpart reader written here from the table of well-formed
// byte sequences in the Unicode standard (chapter 3, table 3-7). Aborts when:
//  - Next or ValidLength disagree with either reference at any position;
//  - Decode, Count, Valid or IsValid disagree with the subpart reader walked
//    over the whole input;
//  - Incomplete does not hold exactly for an ill-formed subpart that is a
//    proper prefix of a sequence and runs to the end of the input;
//  - well-formed input does not survive Decode then Encode byte for byte, or
//    Write encodes a code point other than utf8proc does (U+FFFD for
//    surrogates and values above U+10FFFF).
#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view in, size_t at) {
  std::fprintf(stderr, "fuzz_utf8: %s at byte %zu of ", what, at);
  for (unsigned char c : in) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n");
  __builtin_trap();
}

// One row of table 3-7: a range of first bytes and the ranges the following
// bytes must fall in.
struct Row {
  unsigned char first[2];
  int more;  // following bytes
  unsigned char next[3][2];
};

constexpr Row kTable[] = {
    {{0x00, 0x7F}, 0, {}},
    {{0xC2, 0xDF}, 1, {{0x80, 0xBF}}},
    {{0xE0, 0xE0}, 2, {{0xA0, 0xBF}, {0x80, 0xBF}}},
    {{0xE1, 0xEC}, 2, {{0x80, 0xBF}, {0x80, 0xBF}}},
    {{0xED, 0xED}, 2, {{0x80, 0x9F}, {0x80, 0xBF}}},
    {{0xEE, 0xEF}, 2, {{0x80, 0xBF}, {0x80, 0xBF}}},
    {{0xF0, 0xF0}, 3, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {{0xF1, 0xF3}, 3, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {{0xF4, 0xF4}, 3, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

struct Subpart {
  size_t len;  // bytes taken: the whole sequence, or the maximal subpart
  bool valid;
  char32_t cp;    // the code point when valid
  bool cutShort;  // ill-formed only because the input ended
};

// The well-formed sequence at s[i], or else its maximal subpart: the longest
// prefix of some well-formed sequence that starts there, at least one byte.
Subpart reference(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  for (const Row& row : kTable) {
    if (b(i) < row.first[0] || b(i) > row.first[1]) continue;
    static constexpr unsigned char kPayload[] = {0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = b(i) & kPayload[row.more];
    size_t k = 0;
    for (; k < static_cast<size_t>(row.more); ++k) {
      if (i + 1 + k >= s.size()) return {1 + k, false, 0, true};
      const unsigned char c = b(i + 1 + k);
      if (c < row.next[k][0] || c > row.next[k][1]) return {1 + k, false, 0, false};
      cp = (cp << 6) | (c & 0x3F);
    }
    return {1 + k, true, cp, false};
  }
  return {1, false, 0, false};  // no well-formed sequence starts with this byte
}

void checkPositions(std::string_view s) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  for (size_t i = 0; i < s.size(); ++i) {
    const Subpart want = reference(s, i);
    const utf8::Char got = utf8::Next(s, i);
    if (got.valid != want.valid || got.len != want.len) fail("Next's subpart", s, i);
    if (want.valid && got.cp != want.cp) fail("Next's code point", s, i);
    if (!want.valid && got.cp != utf8::kReplacement) fail("Next's replacement", s, i);

    char32_t cp = 0;
    const size_t n = utf8::ValidLength(s, i, &cp);
    if (n != (want.valid ? want.len : 0) || (n > 0 && cp != want.cp)) {
      fail("ValidLength", s, i);
    }
    if (utf8::Incomplete(s, i) != (want.cutShort && i + want.len == s.size())) {
      fail("Incomplete", s, i);
    }

    utf8proc_int32_t pcp = -1;
    const utf8proc_ssize_t pn =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &pcp);
    if ((pn > 0) != want.valid) fail("verdict differs from utf8proc", s, i);
    if (pn > 0 && (static_cast<size_t>(pn) != want.len || static_cast<char32_t>(pcp) != want.cp)) {
      fail("sequence differs from utf8proc", s, i);
    }
  }
}

void checkWhole(std::string_view s) {
  std::u32string chars;
  std::string valid;
  bool allValid = true;
  for (size_t i = 0; i < s.size();) {
    const Subpart p = reference(s, i);
    if (p.valid) {
      chars.push_back(p.cp);
      valid.append(s.substr(i, p.len));
    } else {
      chars.push_back(0xFFFD);
      valid.append("\xEF\xBF\xBD");
      allValid = false;
    }
    i += p.len;
  }
  if (utf8::Decode(s) != chars) fail("Decode", s, 0);
  std::u32string appended = U"x";
  utf8::DecodeInto(s, appended);
  if (appended != U"x" + chars) fail("DecodeInto", s, 0);
  if (utf8::Count(s) != chars.size()) fail("Count", s, 0);
  if (utf8::Valid(s) != valid) fail("Valid", s, 0);
  if (utf8::IsValid(s) != allValid) fail("IsValid", s, 0);
  if (utf8::Encode(chars) != valid) fail("Encode of the decoded text", s, 0);
  std::string one;
  for (char32_t c : chars) utf8::Append(one, c);
  if (one != valid) fail("Append one by one", s, 0);
}

// Every four bytes as a code point, whatever its value.
void checkWriter(std::string_view s) {
  for (size_t i = 0; i + 4 <= s.size(); i += 4) {
    uint32_t v;
    std::memcpy(&v, s.data() + i, 4);
    const auto cp = static_cast<char32_t>(v % 0x110800);  // mostly scalars, some above
    char got[4];
    const size_t n = utf8::Write(got, cp);
    const bool scalar = cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    utf8proc_uint8_t want[4];
    const auto wn = utf8proc_encode_char(static_cast<utf8proc_int32_t>(scalar ? cp : 0xFFFD), want);
    if (n != static_cast<size_t>(wn) || std::memcmp(got, want, n) != 0) fail("Write", s, i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  checkPositions(s);
  checkWhole(s);
  checkWriter(s);
  return 0;
}
