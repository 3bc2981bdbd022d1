#include "answer/sanitize.h"

#include <gtest/gtest.h>

namespace tavrin::answer {
namespace {

TEST(Sanitize, CleansControlsAndInvalidBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\r\nb", "a\nb"},
      {"a\rb", "ab"},
      {"tab\there", "tab here"},
      {"\x1b[2J\x1b]0;title\x07x", "[2J]0;titlex"},
      {std::string("\x7f\x0c\x00z", 4), "z"},
      {"c1:\xc2\x9b""31m\xc2\x85!", "c1:31m!"},
      {"keep \xc2\xa0\xc3\xa9 \xe2\x88\x9a \xf0\x9f\x98\x80", "keep \xc2\xa0\xc3\xa9 \xe2\x88\x9a \xf0\x9f\x98\x80"},
      {"bad\xff\xc0\xaf\xed\xa0\x80", "bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut\xe2\x88", "cut\xEF\xBF\xBD"},  // a cut sequence is one subpart
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tavrin::answer
