// Every text the tutor writes reaches the student through the client's math
// conversion: run through the client's own plainMath, in the rendering mode
// "both", none may keep a backslash command or a brace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer/latex.h"
#include "tutor/tutor.h"

namespace tavrin::server {
namespace {

// One question of every kind the tutor reads, with working for it.
struct Asked {
  // The prompt as a student would type it, handed unchanged to solve, check, explainStep, followup
  // and practice.
  const char* question;
  // Read only by check, with \n between the lines of working. The refused prompts leave it empty,
  // so check also runs with no working at all.
  const char* working;
};

// Only the wording of replies is tested with this table, so a new row claims nothing about whether
// the tutor solves it. Rows holding raw LaTeX matter because a reply that quotes the prompt has
// that LaTeX to convert as well.
const Asked kAsked[] = {
    {"2 + 3 * (4 - 1)", "2 + 9\n= 11"},
    {"3/4 + 1/2", "= 3/4 + 2/4\n= 5/4"},
    {"What is 15% of 80?", "0.15 * 80 = 12"},
    {"2^10 - 24", "1024 - 24 = 1000"},
    {"(2/3)^2 + 1", "4/9 + 1 = 13/9"},
    {"Solve 2x + 3 = 11", "2x = 8\nx = 4"},
    {"x/2 + x/3 = 5", "3x + 2x = 30\nx = 6"},
    {"0.5x + 1.5 = 4", "0.5x = 2.5\nx = 5"},
    {"Increase 50 by 20%", "50 * 1.2 = 60"},
    {"Express 18 as a percentage of 72", "18/72 * 100 = 25%"},
    {"Solve x^2 - 6x + 4 = 0", "x = (6 ± √20)/2\n= 3 ± √5"},
    {"Solve x^2 - 5x + 6 = 0", "(x - 2)(x - 3) = 0\nx = 2 or x = 3"},
    {"Solve x^2 - 6x + 4 = 0, giving your answers to 2 decimal places", "x = 3 ± √5"},
    {"Work out 4000 × 5000, give your answer in standard form", "2 × 10^7"},
    {"2x^2 + 3x - 2 = 0", "x = \\frac{-3 \\pm \\sqrt{3^{2} + 16}}{4}"},
    {"Solve 3x^2 - 2x - 7 = 0", "x = \\frac{2 \\pm \\sqrt{88}}{6}"},
    {"Solve the simultaneous equations 2x + y = 7 and x - y = 2", "3x = 9\nx = 3\ny = 1"},
    {"Expand (x + 2)(x + 3)", "x^2 + 5x + 6"},
    {"Expand (2x - 1)^2", "4x^2 - 4x + 1"},
    {"Factorise x^2 + 5x + 6", "(x + 2)(x + 3)"},
    {"factorise x^2 - 9", "(x - 3)(x + 3)"},
    {"Factorise 6x^2 - 9x", "3x(2x - 3)"},
    {"Simplify x^3 × x^4", "x^7"},
    {"simplify (x^2)^3 / x^4", "x^2"},
    {"simplify 2x + 3x - 4 + 1", "5x - 3"},
    {"Make t the subject of v = u + at", "v - u = at\nt = (v - u)/a"},
    {"Make m the subject of E = 1/2 m v^2", "2E = mv^2\nm = 2E/v^2"},
    {"Write 3200000 in standard form", "3.2 × 10^6"},
    {"(3 × 10^4) × (5 × 10^6)", "15 × 10^10\n= 1.5 × 10^11"},
    {"(3 × 10^4) × (5 × 6^1¹ × w)", "x"},
    {"Write 4.5 × 10^-3 as an ordinary number", "0.0045"},
    {"Simplify 12:18", "2:3"},
    {"Share 60 in the ratio 2:3", "24 and 36"},
    {"find the mean, median, mode and range of 3, 5, 5, 8, 10", "mean = 31/5"},
    {"differentiate 3x^4 - 2x^2 + 7", "12x^3 - 4x"},
    {"Find dy/dx when y = x^3 + 1/2 x^2", "3x^2 + x"},
    // Refused, some quoting what was typed.
    {"What is photosynthesis?", ""},
    {"\\foo{x} + 1", ""},
    {"{{1 + 2", ""},
    {"x^3 = 8", ""},
    {"\\frac{1}{\\frac{2}{x^{2}}} = 3", ""},
};

// Each of these is sent after each question, fitting or not: "Solve 3x = 9" is a new question
// rather than a follow-up, and the last one brings nested braces of its own.
const char* const kFollowups[] = {"why?",
                                  "Why did you do step 1?",
                                  "what if the number were 5",
                                  "step 2",
                                  "check my answer: x = 4",
                                  "Solve 3x = 9",
                                  "can you explain \\frac{a^{2}}{b} again"};

// What the student would read: nothing of LaTeX left.
void expectPlain(const std::string& text, const std::string& where) {
  // Kept in a variable so that a failure prints the tutor's text beside what the student would
  // see.
  std::string shown = answer::plainMath(text);
  EXPECT_EQ(shown.find('\\'), std::string::npos) << where << "\n" << text << "\n" << shown;
  EXPECT_EQ(shown.find_first_of("{}"), std::string::npos) << where << "\n" << text << "\n" << shown;
}

TEST(TutorText, EveryReplyReadsAsPlainMathOnTheClient) {
  // The mode is set by a free function and not passed to plainMath, so this has to come before the
  // first expectPlain.
  answer::SetRendering("both");
  auto t = NewMathsTutor();
  for (const Asked& a : kAsked) {
    std::string q = a.question;
    for (const char* level : {"long", "short", "answer"})
      expectPlain(t->solve(q, level).text, q + " / " + level);
    expectPlain(t->check(q, a.working).text, q + " / check");
    // No row has 12345 as its answer, and the second line carries a command and braces that a
    // reply quoting it must lose.
    expectPlain(t->check(q, "x = 12345\n= \\frac{1}{2}").text, q + " / wrong working");
    // Step 0 lies before the first step and 6 can lie past the last, so replies to a bad step
    // number are read too.
    for (int64_t step = 0; step <= 6; ++step)
      expectPlain(t->explainStep(q, step).text, q + " / step " + std::to_string(step));
    for (const char* f : kFollowups) expectPlain(t->followup(q, f).text, q + " / " + f);
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      // Nothing here requires practice to succeed, so for a refused kind it is the refusal that
      // gets read.
      TutorReply p = t->practice(q, seed);
      expectPlain(p.text, q + " / practice");
      expectPlain(p.question, q + " / practice question");
    }
  }
  // Takes a reason instead of a question, so it stands outside the loop.
  expectPlain(t->cannotSolve("the picture can't be read").text, "cannotSolve");
}

}  // namespace
}  // namespace tavrin::server
