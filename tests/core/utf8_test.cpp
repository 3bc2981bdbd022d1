/*
 * Runs decoding, counting, repair and validation over one table, so that they must agree on how
 * ill-formed bytes are grouped, then takes sampled code points through the encoder and back.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, InvalidInputIsOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::u32string want;
  };
  // A sequence cut off early counts once, however many bytes it has: F1 80 80, E1 80 and C2 in one
  // input give three replacements for six bytes.
  const Case cases[] = {
      {"a\xC3\xA9z", U"aéz"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\x80", U"\uFFFD"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},             // overlong lead: each byte alone
      {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},    // E0 needs A0..BF next
      {"\xE2\x82", U"\uFFFD"},                    // truncated: one subpart
      {"\xE2\x82z", U"\uFFFDz"},
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},    // surrogate
      {"\xF0\x9F\x98", U"\uFFFD"},
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", U"\uFFFD\uFFFD"},
      {"\xF1\x80\x80\xE1\x80\xC2", U"\uFFFD\uFFFD\uFFFD"},
      {std::string("\0x", 2), std::u32string(U"\0x", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::Decode(c.in), c.want) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8::Count(c.in), c.want.size());
    EXPECT_EQ(utf8::Valid(c.in), utf8::Encode(c.want));
    // This works because no row holds a properly encoded U+FFFD, which would be valid input and
    // still fail the check.
    EXPECT_EQ(utf8::IsValid(c.in), c.want.find(U'\uFFFD') == std::u32string::npos);
  }
}

TEST(Utf8, EncodesEveryScalarAndRefusesTheRest) {
  EXPECT_EQ(utf8::Encode(U'A'), "A");
  EXPECT_EQ(utf8::Encode(char32_t(0x7FF)), "\xDF\xBF");
  EXPECT_EQ(utf8::Encode(char32_t(0xFFFF)), "\xEF\xBF\xBF");
  EXPECT_EQ(utf8::Encode(char32_t(0x10FFFF)), "\xF4\x8F\xBF\xBF");
  EXPECT_EQ(utf8::Encode(char32_t(0xD800)), kFffd);
  EXPECT_EQ(utf8::Encode(char32_t(0x110000)), kFffd);
  // Steps of one below 0x3000 cross the length changes at 0x80 and 0x800; steps of 97 keep the
  // rest short.
  for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x3000 ? 1 : 97)) {
    // Surrogates encode as U+FFFD and so can't come back as themselves.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s = utf8::Encode(cp);
    char32_t back = 0;
    ASSERT_EQ(utf8::ValidLength(s, 0, &back), s.size());
    ASSERT_EQ(back, cp);
  }
}

}  // namespace
