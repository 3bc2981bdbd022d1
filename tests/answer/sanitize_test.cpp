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
      // Bidirectional embeddings, overrides, isolates and direction marks
      // (U+200E, U+200F, U+061C) go; the characters beside them (U+200D,
      // U+2029 and U+206A) stay.
      {"pay \xe2\x80\xae"
       "01$\xe2\x80\xac ok",
       "pay 01$ ok"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9x",
       "x"},
      {"a\xe2\x80\x8e"
       "b\xe2\x80\x8f"
       "c\xd8\x9c"
       "d",
       "abcd"},
      {"\xe2\x80\x8d\xe2\x80\xa9\xe2\x81\xaa", "\xe2\x80\x8d\xe2\x80\xa9\xe2\x81\xaa"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tavrin::answer
