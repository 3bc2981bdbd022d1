/*
 * Checks that wrapping joins messages outermost first while a typed detail can still be found
 * through the layers.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

struct Refusal {
  int status;
};

TEST(Error, WrapKeepsCauseAndFindsDetailThroughLayers) {
  Error inner = Error::with("Not enough tokens", Refusal{402});
  Error outer = Error::wrap("solving", Error::wrap("request", inner));
  EXPECT_EQ(outer.message(), "solving: request: Not enough tokens");
  ASSERT_NE(outer.find<Refusal>(), nullptr);
  EXPECT_EQ(outer.find<Refusal>()->status, 402);
  EXPECT_FALSE(Error("plain").is<Refusal>());
  // caused replaces the message instead of prefixing it, yet inner stays on as the cause.
  Error advice = Error::caused("new text", inner);
  EXPECT_EQ(advice.message(), "new text");
  EXPECT_TRUE(advice.is<Refusal>());
}

}  // namespace
}  // namespace tavrin
