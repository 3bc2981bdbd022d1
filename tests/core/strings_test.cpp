#include "core/strings.h"

#include <gtest/gtest.h>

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
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(TrimTrailingSlashes, RemovesAll) {
  EXPECT_EQ(trimTrailingSlashes("https://x//"), "https://x");
  EXPECT_EQ(trimTrailingSlashes("https://x"), "https://x");
}

}  // namespace
}  // namespace tavrin
