/*
 * Checks how ParseReply cuts a raw reply into sections, each with a kind, a step number kept as
 * text, and a body. Text before the first marker becomes a Text section, and a marker owns what
 * follows up to the next one. Bodies are trimmed and their LaTeX converted, sections left empty
 * are dropped, and order and repeats are kept.
 */
#include "answer/reply.h"

#include <gtest/gtest.h>

#include "answer/latex.h"

namespace tavrin::answer {
namespace {

using Sections = std::vector<Section>;

TEST(ParseReply, SplitsAtMarkers) {
  // Cleaning comes before the search for markers, so a marker with an escape byte inside it still
  // counts, and "a\r\nb\tc" becomes "a\nb c". Markers are found before math, so in "$x [step 1]
  // y$" each half keeps its dollar sign. A step marker without digits, or a near miss such as
  // "[answers]", stays as text.
  struct Case {
    std::string name, in;
    Sections want;
  } cases[] = {
      {"no marker",
       "  Just words, \\frac{1}{2} of them.\n",
       {{SectionKind::Text, "", "Just words, ½ of them."}}},
      {"full reply",
       "Here is how.\n[topic] Algebra\n[step 1] Move terms\n[STEP 2] Divide\n[ANSWER] x = 2",
       {{SectionKind::Text, "", "Here is how."},
        {SectionKind::Topic, "", "Algebra"},
        {SectionKind::Step, "1", "Move terms"},
        {SectionKind::Step, "2", "Divide"},
        {SectionKind::Ans, "", "x = 2"}}},
      {"empty topic", "[topic]  \n [step 1] a", {{SectionKind::Step, "1", "a"}}},
      {"leading zeros",
       "[step 01] a [step 12] b",
       {{SectionKind::Step, "01", "a"}, {SectionKind::Step, "12", "b"}}},
      {"spaced marker", "[ step\n 3 ] a", {{SectionKind::Step, "3", "a"}}},
      {"step without digits",
       "[step] stays [step3] x",
       {{SectionKind::Text, "", "[step] stays"}, {SectionKind::Step, "3", "x"}}},
      {"answer before step",
       "[ans] 4 [step 2] why",
       {{SectionKind::Ans, "", "4"}, {SectionKind::Step, "2", "why"}}},
      {"other tags",
       "[Verdict] correct [mistake] sign [answers] no [Ans]yes [Topic ] t",
       {{SectionKind::Verdict, "", "correct"},
        {SectionKind::Mistake, "", "sign [answers] no"},
        {SectionKind::Ans, "", "yes"},
        {SectionKind::Topic, "", "t"}}},
      {"repeats kept",
       "[step 2] b [step 2] c [ans] 1 [answer] 2",
       {{SectionKind::Step, "2", "b"},
        {SectionKind::Step, "2", "c"},
        {SectionKind::Ans, "", "1"},
        {SectionKind::Ans, "", "2"}}},
      {"blank", " \n\t \u3000", {}},
      {"only empty markers", "[topic] [step 1]\n[answer]  ", {}},
      {"cleaned first",
       "[st\x1b"
       "ep 1] a\r\nb\tc\x07",
       {{SectionKind::Step, "1", "a\nb c"}}},
      {"math stops at markers",
       "$x [step 1] y$",
       {{SectionKind::Text, "", "$x"}, {SectionKind::Step, "1", "y$"}}},
      {"unclosed", "[topic no close", {{SectionKind::Text, "", "[topic no close"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseReply(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace tavrin::answer
