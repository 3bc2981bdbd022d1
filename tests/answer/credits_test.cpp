/*
 * Checks that an amount prints with at most three decimals and no trailing zeros, and that its
 * counted form adds the right word.
 */
#include "answer/credits.h"

#include <gtest/gtest.h>

namespace tavrin::answer {
namespace {

TEST(Credits, FormatsAndCounts) {
  // The word follows the rounded text: 0.9996 prints as "1" and counts as "1 token". -0.0004
  // rounds to "0" and loses its minus sign.
  struct Case {
    double amount;
    const char* formatted;
    const char* counted;
  } cases[] = {
      {2.5, "2.5", "2.5 tokens"},     {3.0, "3", "3 tokens"},
      {0.1254, "0.125", "0.125 tokens"}, {12.3456, "12.346", "12.346 tokens"},
      {1, "1", "1 token"},            {0.9996, "1", "1 token"},
      {2, "2", "2 tokens"},           {0.3333, "0.333", "0.333 tokens"},
      {0, "0", "0 tokens"},           {-2, "-2", "-2 tokens"},
      {-1.5, "-1.5", "-1.5 tokens"},  {-0.0004, "0", "0 tokens"},
      {1234567.0005, "1234567.001", "1234567.001 tokens"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatCredits(c.amount), c.formatted) << c.amount;
    EXPECT_EQ(CreditCount(c.amount), c.counted) << c.amount;
  }
}

}  // namespace
}  // namespace tavrin::answer
