#include "answer/reply.h"

#include <gtest/gtest.h>

#include "answer/latex.h"

namespace tavrin::answer {
namespace {

using Sections = std::vector<Section>;

TEST(ParseReply, SplitsAtMarkers) {
  struct Case {
    std::string name, in;
    Sections want;
  } cases[] = {
      {"no marker",
       "  Just words, \\frac{1}{2} of them.\n",
       {{"text", "", "Just words, ½ of them."}}},
      {"full reply",
       "Here is how.\n[topic] Algebra\n[step 1] Move terms\n[STEP 2] Divide\n[ANSWER] x = 2",
       {{"text", "", "Here is how."},
        {"topic", "", "Algebra"},
        {"step", "1", "Move terms"},
        {"step", "2", "Divide"},
        {"ans", "", "x = 2"}}},
      {"empty topic", "[topic]  \n [step 1] a", {{"step", "1", "a"}}},
      {"leading zeros", "[step 01] a [step 12] b", {{"step", "01", "a"}, {"step", "12", "b"}}},
      {"spaced marker", "[ step\n 3 ] a", {{"step", "3", "a"}}},
      {"step without digits",
       "[step] stays [step3] x",
       {{"text", "", "[step] stays"}, {"step", "3", "x"}}},
      {"answer before step", "[ans] 4 [step 2] why", {{"ans", "", "4"}, {"step", "2", "why"}}},
      {"other tags",
       "[Verdict] correct [mistake] sign [answers] no [Ans]yes [Topic ] t",
       {{"verdict", "", "correct"},
        {"mistake", "", "sign [answers] no"},
        {"ans", "", "yes"},
        {"topic", "", "t"}}},
      {"repeats kept",
       "[step 2] b [step 2] c [ans] 1 [answer] 2",
       {{"step", "2", "b"}, {"step", "2", "c"}, {"ans", "", "1"}, {"ans", "", "2"}}},
      {"blank", " \n\t \u3000", {}},
      {"only empty markers", "[topic] [step 1]\n[answer]  ", {}},
      {"cleaned first",
       "[st\x1b"
       "ep 1] a\r\nb\tc\x07",
       {{"step", "1", "a\nb c"}}},
      {"math stops at markers", "$x [step 1] y$", {{"text", "", "$x"}, {"step", "1", "y$"}}},
      {"unclosed", "[topic no close", {{"text", "", "[topic no close"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseReply(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace tavrin::answer
