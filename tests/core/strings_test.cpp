/*
 * Pins the exact results of the string and ASCII helpers: quoting, trimming, case folding and hex
 * digits. Raw byte escapes are used where ill-formed or non-ASCII UTF-8 matters.
 */
#include "core/strings.h"

#include <gtest/gtest.h>

#include "core/ascii.h"

namespace tavrin {
namespace {

TEST(Quote, EscapesLikeGoQ) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"Help", R"("Help")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"tab\there\n", R"("tab\there\n")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", R"("\xff")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\xae", R"("\u202e")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(TrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace("\u00a0\u2003 x y\u3000\n"), "x y");
  EXPECT_EQ(TrimSpace("\u2003"), "");
  EXPECT_EQ(TrimSpace("\u0085\u1680\u2028\u2029\u202f\u205f\v\f\r\tx"), "x");
  EXPECT_EQ(TrimSpace("é"), "é");
  EXPECT_EQ(TrimSpace("\u200bx\u180e"), "\u200bx\u180e");  // format characters stay
  EXPECT_EQ(TrimSpace(" x\xe2\x80"), "x\xe2\x80");         // an ill-formed end stays
}

TEST(Ascii, CaseAndHexDigits) {
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFold("kitty", "kitt"));
  EXPECT_FALSE(EqualFold("\xc3\x89", "\xc3\xa9"));  // only ASCII letters fold
  EXPECT_TRUE(HasPrefixFold("HTTP/1.1 200", "http/"));
  // A prefix longer than the text is simply no match.
  EXPECT_FALSE(HasPrefixFold("HT", "http/"));
  EXPECT_EQ(Lower("MiXeD 9 \xc3\x89"), "mixed 9 \xc3\x89");
  EXPECT_EQ(HexDigit('0'), 0);
  EXPECT_EQ(HexDigit('f'), 15);
  EXPECT_EQ(HexDigit('F'), 15);
  // In ASCII 'g' follows 'f' and '/' comes just before '0', so these two catch a range check that
  // is off by one.
  EXPECT_EQ(HexDigit('g'), -1);
  EXPECT_EQ(HexDigit('/'), -1);
}

TEST(Ascii, TrimAsciiSpaceLeavesOtherBytes) {
  EXPECT_EQ(TrimAsciiSpace(" \t\v\f x y\r\n"), "x y");
  EXPECT_EQ(TrimAsciiSpace(" \r\n"), "");
  EXPECT_EQ(TrimAsciiSpace("\u00a0x\u3000"), "\u00a0x\u3000");  // only ASCII is space here
}

TEST(TrimTrailingSlashes, RemovesAll) {
  EXPECT_EQ(TrimTrailingSlashes("https://x//"), "https://x");
  EXPECT_EQ(TrimTrailingSlashes("https://x"), "https://x");
}

}  // namespace
}  // namespace tavrin
