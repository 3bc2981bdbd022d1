// The maths tutor engine: tables of questions with the answers, steps and
// verdicts they must produce, including malformed maths and numbers too
// large to handle.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "tutor/tutor.h"

namespace tavrin::server {
namespace {

// Returns the rest of the line after the first "[answer] " marker, or "" when a reply has none, as
// a refusal does. The 9 is the marker's length: in "[topic] X\n[answer] 11\n" the marker starts at
// 10 and the newline is at 21, so 21 - 10 - 9 = 2 characters, "11", are returned.
std::string answerOf(const std::string& reply) {
  auto at = reply.find("[answer] ");
  if (at == std::string::npos) return "";
  auto end = reply.find('\n', at);
  // Without a closing newline `end` is npos; the length is then still far larger than the text,
  // and substr stops at the end of the reply.
  return reply.substr(at + 9, end - at - 9);
}

// A row of the two solving tables. The answer is compared character by character, so it must be
// spelled as the engine writes it, LaTeX commands and spacing included.
struct SolveCase {
  const char* prompt;
  const char* answer;
  const char* topic;
};

TEST(MathsTutor, SolvesWithExactAnswers) {
  const SolveCase cases[] = {
      {"2 + 3 * (4 - 1)", "11", "Order of operations"},
      {"What is 7 × 8?", "56", "Arithmetic"},
      {"3/4 + 1/2", "\\frac{5}{4} = 1.25", "Fractions"},
      {"\\frac{2}{3} \\div \\frac{4}{9}", "\\frac{3}{2} = 1.5", "Fractions"},
      {"1/3 + 1/6", "\\frac{1}{2} = 0.5", "Fractions"},
      {"0.1 + 0.2", "0.3", "Decimals"},
      {"15% of 80", "12", "Percentages"},
      {"2^10 - 24", "1000", "Powers"},
      {"(-3)^2 - -3^2", "18", "Powers"},
      // 0, 1 and -1 under exponents far too big to multiply out.
      {"331001 + 1^2^49", "331002", "Powers"},
      {"(-1)^1000000001 + 0^123456789012", "-1", "Powers"},
      {"[2 + 3] * {4}", "20", "Order of operations"},
      {"Solve 2x + 3 = 11", "x = 4", "Linear equations"},
      {"3(x + 2) = 2x - 4", "x = -10", "Linear equations"},
      {"x/2 + x/3 = 5", "x = 6", "Linear equations"},
      {"5 - y = 2(y + 1)", "y = 1", "Linear equations"},
      {"0.5x + 1.5 = 4", "x = 5", "Linear equations"},
      {"2x + 1 = 2x + 1", "Every value of x is a solution", "Linear equations"},
      {"2x + 1 = 2x + 3", "There is no solution", "Linear equations"},
      {"simplify 2x + 3x - 4 + 1", "5x - 3", "Simplifying expressions"},
      {"1,000 + 24", "1024", "Arithmetic"},
      // A question number in front is not part of the question.
      {"1. 2x + 3 = 11", "x = 4", "Linear equations"},
      {"12) Solve 5x = 20", "x = 4", "Linear equations"},
      {"1.5 + 2.5", "4", "Decimals"},
      // Exact at any size the bound allows.
      {"10000000000000000000 * 10000000000000000000 * 10000000000000000000",
       "1000000000000000000000000000000000000000000000000000000000", "Order of operations"},
      {"2^100 + 1", "1267650600228229401496703205377", "Powers"},
  };
  // One engine answers the whole table, so a row also shows that the questions before it left
  // nothing behind that changes its answer.
  auto t = NewMathsTutor();
  for (const auto& c : cases) {
    TutorReply r = t->solve(c.prompt, "long");
    // An equation with no solution, or with every value as one, still counts as solved: the
    // finding is the answer. EXPECT rather than ASSERT lets the remaining rows run after a
    // failure, and the prompt in the message tells which row it was.
    EXPECT_TRUE(r.solved) << c.prompt << "\n" << r.text;
    EXPECT_EQ(answerOf(r.text), c.answer) << c.prompt << "\n" << r.text;
    EXPECT_EQ(r.topic, c.topic) << c.prompt;
    EXPECT_EQ(r.subject, "maths");
  }
}

// Puts the same question through the three levels: "long" explains each step in a sentence,
// "short" keeps only the working, and "answer" drops the steps. The topic line comes first and the
// answer line last in each. Whole replies are compared, so a changed space, line order or final
// newline fails here.
TEST(MathsTutor, StepsFollowTheOrderOfOperationsAndLevelsDiffer) {
  auto t = NewMathsTutor();
  std::string full = t->solve("2 + 3 * (4 - 1)", "long").text;
  // The bracket gives 4 - 1 = 3, then the product 3 × 3 = 9 goes before the sum 2 + 9 = 11. Each
  // step but the last restates what is left to work out.
  EXPECT_EQ(
      full,
      "[topic] Order of operations\n"
      "[step 1] Work out the brackets first. Subtract: 4 - 1 = 3. Now we have 2 + 3 \\times 3.\n"
      "[step 2] Multiply: 3 \\times 3 = 9. Now we have 2 + 9.\n"
      "[step 3] Add: 2 + 9 = 11.\n"
      "[answer] 11\n");
  EXPECT_EQ(t->solve("2 + 3 * (4 - 1)", "short").text,
            "[topic] Order of operations\n"
            "[step 1] 4 - 1 = 3, giving 2 + 3 \\times 3\n"
            "[step 2] 3 \\times 3 = 9, giving 2 + 9\n"
            "[step 3] 2 + 9 = 11\n"
            "[answer] 11\n");
  EXPECT_EQ(t->solve("2 + 3 * (4 - 1)", "answer").text,
            "[topic] Order of operations\n[answer] 11\n");
  // An equation is worked on both sides at once: the bracket opens to 3x + 6, taking 2x from both
  // sides leaves x + 6 = -4, and taking 6 leaves x = -10. The explainStep test below asks for step
  // 2 of this same solution by its number, so the two must change together.
  EXPECT_EQ(t->solve("3(x + 2) = 2x - 4", "short").text,
            "[topic] Linear equations\n"
            "[step 1] 3x + 6 = 2x - 4\n"
            "[step 2] x + 6 = -4\n"
            "[step 3] x = -10\n"
            "[answer] x = -10\n");
}

// Each of these must come back unsolved, with the promise about charging in its text, and quickly.
// The size limit has to act before the multiplying: 2^1000000000 would run to about 301 million
// digits and 7^5000 to 4226.
TEST(MathsTutor, CannotSolveRepliesHonestly) {
  const char* cases[] = {
      "What is photosynthesis?",  // another subject
      "x^3 = 8",                  // beyond quadratics
      "5 / 0",                    // division by zero
      "2 + * 3",                  // malformed
      "(((2 + 3)",                // unbalanced
      "x + y = 3",                // two unknowns
      "99999999999999^99",        // huge
      "2^1000000000",             // huge exponent, must not hang
      "7^5000",                   // over a thousand digits
      "",
      "= 4",
      "x/(x-1) = 2",
  };
  auto t = NewMathsTutor();
  for (const char* c : cases) {
    // The steady clock is used because it never jumps when the system time is set, which could
    // otherwise fail a quick row or pass a slow one.
    auto start = std::chrono::steady_clock::now();
    TutorReply r = t->solve(c, "long");
    EXPECT_FALSE(r.solved) << c << "\n" << r.text;
    EXPECT_NE(r.text.find("Nothing was charged"), std::string::npos) << r.text;
    // Time is read only once solve has returned, so this catches a slow refusal but can't
    // interrupt an endless one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c;
  }
  // The loop accepts any refusal; these two also need the reason named, so that a division by zero
  // isn't reported as something unreadable or too big.
  EXPECT_NE(t->solve("5 / 0", "long").text.find("division by zero"), std::string::npos);
  EXPECT_NE(t->solve("2^1000000000", "long").text.find("too large"), std::string::npos);
}

// A refusal that quotes the character it stopped at must quote all of its UTF-8 bytes. The arrow
// is e2 86 92: quoting just e2 would make the reply itself invalid text. The last row ends after
// two of those three bytes, so there is no whole character to quote and the reply must say so
// instead.
TEST(MathsTutor, RefusalsQuoteWholeCharacters) {
  struct Case {
    const char* question;
    const char* quoted;  // what the refusal shows
  };
  const Case cases[] = {
      {"2 \xe2\x86\x92 3", "\"\xe2\x86\x92\""},          // →, three bytes
      {"5 \xe2\x99\xa5 2", "\"\xe2\x99\xa5\""},          // ♥
      {"1 + \xf0\x9d\x91\xa5", "\"\xf0\x9d\x91\xa5\""},  // 𝑥, four bytes
      {"3 \xc2\xa7 4", "\"\xc2\xa7\""},                  // §, two bytes
      {"3 + \xe2\x86", "isn't valid text"},              // cut off inside a character
  };
  auto t = NewMathsTutor();
  for (const auto& c : cases) {
    TutorReply r = t->solve(c.question, "long");
    EXPECT_FALSE(r.solved) << c.question;
    // Checked on the whole reply, so it also covers the last row, where copying the question's
    // bytes into the message would break it.
    EXPECT_TRUE(utf8::IsValid(r.text)) << r.text;
    EXPECT_NE(r.text.find(c.quoted), std::string::npos) << r.text;
  }
}

// A row for checking a student's working. Lines of working are separated by newlines and counted
// from 1, and that count is the "Line n" expected in the mistake.
struct CheckCase {
  const char* question;
  const char* working;
  const char* verdict;
  const char* mistakeStarts;  // "" when no mistake
};

TEST(MathsTutor, ChecksWorkingLineByLine) {
  const CheckCase cases[] = {
      {"2x + 4 = 10", "2x = 6\nx = 3", "correct", ""},
      {"2x + 4 = 10", "2x = 14\nx = 7", "incorrect", "Line 1 (2x = 14)"},
      {"2x + 4 = 10", "2x = 6\nx = 4", "incorrect", "Line 2 (x = 4)"},
      {"2x + 4 = 10", "2x = 6", "incomplete", ""},
      {"3(x + 2) = 2x - 4", "3x + 6 = 2x - 4\nx + 6 = -4\nx = -10", "correct", ""},
      {"3(x + 2) = 2x - 4", "3x + 2 = 2x - 4\nx = -6", "incorrect", "Line 1 (3x + 2 = 2x - 4)"},
      {"2 + 3 * 4", "2 + 12 = 14", "correct", ""},
      {"2 + 3 * 4", "5 * 4\n= 20", "incorrect", "Line 1 (5 * 4)"},
      {"1/2 + 1/3", "3/6 + 2/6\n5/6", "correct", ""},
      {"1/2 + 1/3", "2/5", "incorrect", "Line 1 (2/5)"},
      {"2x + 4 = 10", "", "incomplete", ""},
      {"2x + 4 = 10", "2x = 6\nso x is three", "incorrect", "Line 2 (so x is three) can't be read"},
      {"10 / 2", "10 / 0", "incorrect", "Line 1 (10 / 0): division by zero"},
  };
  auto t = NewMathsTutor();
  for (const auto& c : cases) {
    TutorReply r = t->check(c.question, c.working);
    // Here `solved` means that the working could be judged, not that it was right: it is true for
    // incorrect and incomplete work too. Only the verdict line tells those apart.
    ASSERT_TRUE(r.solved) << c.question;
    // The marker in front keeps "correct" from matching inside "incorrect", and the newline behind
    // makes the verdict the whole rest of its line.
    EXPECT_NE(r.text.find(std::string("[verdict] ") + c.verdict + "\n"), std::string::npos)
        << c.question << " / " << c.working << "\n"
        << r.text;
    auto m = r.text.find("[mistake] ");
    // An empty string begins with its terminating zero, so this is false for the rows that expect
    // no mistake.
    if (*c.mistakeStarts) {
      ASSERT_NE(m, std::string::npos) << r.text;
      EXPECT_EQ(r.text.substr(m + 10, std::string(c.mistakeStarts).size()), c.mistakeStarts)
          << r.text;
    } else {
      // Incomplete work takes this branch as well as correct work: stopping at 2x = 6 leaves the
      // question unfinished, but no line of it is wrong.
      EXPECT_EQ(m, std::string::npos) << r.text;
    }
  }
}

TEST(MathsTutor, PracticeUsesNewNumbersDeterministically) {
  auto t = NewMathsTutor();
  // The second argument is the seed. The same question with the same seed must give the same
  // practice question, which is asked for again below.
  TutorReply a = t->practice("Solve 2x + 3 = 11", 7);
  ASSERT_TRUE(a.solved) << a.text;
  // With 0 as the start position rfind can match only at the front, so this is a prefix test; a
  // "Solve " further on gives npos.
  EXPECT_EQ(a.question.rfind("Solve ", 0), 0u) << a.question;
  EXPECT_NE(a.question, "Solve 2x + 3 = 11");
  EXPECT_EQ(t->practice("Solve 2x + 3 = 11", 7).question, a.question);
  // The practice solution solves the practice question, with a whole answer.
  EXPECT_EQ(a.text, t->solve(a.question, "long").text);
  // Fractions and roots are written with LaTeX commands, so an answer without a backslash has
  // neither.
  EXPECT_EQ(answerOf(a.text).find('\\'), std::string::npos) << a.text;
  // A bare sum has no instruction to carry over, so its practice question is given "Work out " in
  // front.
  TutorReply b = t->practice("3/4 + 1/2", 3);
  ASSERT_TRUE(b.solved);
  EXPECT_EQ(b.question.rfind("Work out ", 0), 0u);
  EXPECT_FALSE(t->practice("photosynthesis", 1).solved);
}

// Questions as teachers write them and students paste them: instructions
// after a comma are obeyed, lead-ins and joining words are read, spaced
// thousands and pasted characters are read; what can't be done is refused.
TEST(MathsTutor, ReadsQuestionsAsTeachersWriteThem) {
  // Non-ASCII characters are written as UTF-8 bytes, so the rows don't depend on how this source
  // is read. "\approx" appears only where rounding changed the value: 2.5 * 0.1 is 0.25 exactly
  // and goes without it, while 123456 * 10 = 1234560 becomes 1200000 at 2 significant figures. A
  // mixed number is read as one value: 2 1/2 + 100 is 5/2 + 200/2 = 205/2.
  const SolveCase cases[] = {
      {"Solve x^2 - 6x + 4 = 0, giving your answers to 2 decimal places",
       "x \\approx 5.24 or x \\approx 0.76", "Quadratic equations"},
      {"Solve x\xc2\xb2 \xe2\x88\x92 6x + 4 = 0, giving your answers in surd form",
       "x = 3 + \\sqrt{5} or x = 3 - \\sqrt{5}", "Quadratic equations"},
      {"Solve x^2 = 2 to 3 significant figures", "x \\approx 1.41 or x \\approx -1.41",
       "Quadratic equations"},
      {"Solve 3x + 1 = 2, correct to 2 d.p.", "x \\approx 0.33", "Linear equations"},
      {"Work out 22/7 to 3 significant figures", "\\approx 3.14", "Fractions"},
      {"Work out 2.5 * 0.1, giving your answer to 2 decimal places", "0.25", "Decimals"},
      {"Work out 123456 * 10 to 2 significant figures", "\\approx 1200000", "Arithmetic"},
      {"Work out 4000 \xc3\x97 5000, give your answer in standard form", "2 \\times 10^{7}",
       "Standard form"},
      {"Simplify x^5 \xc3\x97 x^3, leaving your answer in index form", "x^{8}", "Indices"},
      {"Solve simultaneously: 2x + y = 7, x - y = 2", "x = 3, y = 1", "Simultaneous equations"},
      {"Solve the pair of equations 2x + y = 7 and x - y = 2", "x = 3, y = 1",
       "Simultaneous equations"},
      {"Find x and y if 2x + y = 7 and x - y = 2", "x = 3, y = 1", "Simultaneous equations"},
      {"Evaluate 2^5 - 2", "30", "Powers"},
      {"Work out the value of 3 + 4 * 2", "11", "Order of operations"},
      {"Factorise fully 6x^2 - 9x", "3x(2x - 3)", "Factorising"},
      {"factorise completely 2x^2 - 8", "2(x - 2)(x + 2)", "Factorising"},
      {"3 200 000 + 1", "3200001", "Arithmetic"},
      {"2 1/2 + 100", "\\frac{205}{2} = 102.5", "Fractions"},
      {"\xe2\x85\x93 + \xe2\x85\x94", "1", "Fractions"},
      {"2\xe2\x81\xb5 + 10\xc2\xb2", "132", "Powers"},
      {"10\xc2\xb9\xc2\xb2 / 10\xc2\xb9\xc2\xb9", "10", "Fractions"},
      {"4\xe2\x81\xbb\xc2\xb9 + 1", "\\frac{5}{4} = 1.25", "Powers"},
  };
  auto t = NewMathsTutor();
  for (const auto& c : cases) {
    TutorReply r = t->solve(c.prompt, "long");
    EXPECT_TRUE(r.solved) << c.prompt << "\n" << r.text;
    EXPECT_EQ(answerOf(r.text), c.answer) << c.prompt << "\n" << r.text;
    EXPECT_EQ(r.topic, c.topic) << c.prompt;
  }
  // Rounding is a step of its own; the practice question asks the same.
  TutorReply dp = t->solve("Solve 3x + 1 = 2, to 2 decimal places", "long");
  // The step has to show the exact root 1/3 before rounding it. The expected text stops at
  // "gives", as the table above already pins 0.33 for this equation.
  EXPECT_NE(dp.text.find("Round to 2 decimal places, as asked: x = \\frac{1}{3} gives"),
            std::string::npos)
      << dp.text;
  EXPECT_NE(t->practice("Solve 3x + 1 = 2, to 2 decimal places", 3)
                .question.find(", to 2 decimal places"),
            std::string::npos);
  // Refused rather than guessed.
  for (const char* q : {"Work out 3\xcf\x80", "Work out 1/3, give your answer in standard form",
                        "Solve x^2 = 2 to decimal places", "Work out 30\xc2\xb0"}) {
    TutorReply r = t->solve(q, "long");
    EXPECT_FALSE(r.solved) << q << "\n" << r.text;
  }
}

// Numbers beyond a machine integer are varied exactly: same sign, about
// the same size; and a linear practice equation has one solution, 0 only
// when the question's is.
TEST(MathsTutor, PracticeFollowsTheQuestionsExactNumbers) {
  // Describes what the practice questions made from a row must keep: the length of its first
  // number, counted without the sign, and whether the root is 0. The sign itself is read from the
  // question.
  struct Case {
    const char* question;
    size_t digits;  // of the first number
    bool zeroRoot;
  };
  const Case cases[] = {
      {"Solve 6666666666666666666x + 1 = 2", 19, false},
      {"Solve -9999999999999999999999x + 1 = 2", 22, false},
      {"Simplify 6666666666666666666x + 1 + 2x", 19, false},
      {"Expand 6666666666666666666(x + 1)", 19, false},
      {"Solve 2x + 1 = 3", 1, false},
      {"Solve 3x + 1 = 1", 1, true},
  };
  auto t = NewMathsTutor();
  for (const auto& c : cases) {
    std::string q = c.question;
    // The minus is in the set, so for a negative first number this lands on its sign and not on
    // its first digit.
    size_t at = q.find_first_of("-0123456789");
    bool negative = q[at] == '-';
    // Numbers are varied by seed, so one seed could pass by luck; forty are tried, and the seed is
    // printed if solving fails.
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      TutorReply r = t->practice(q, seed);
      ASSERT_TRUE(r.solved) << q << " " << seed << "\n" << r.text;
      size_t from = r.question.find_first_of("-0123456789");
      ASSERT_NE(from, std::string::npos) << r.question;
      EXPECT_EQ(r.question[from] == '-', negative) << r.question;
      // `negative` counts as 0 or 1 here and steps over the sign. In "Solve
      // -9999999999999999999999x" the sign is at 6 and the x at 29, so 29 - 6 - 1 = 22 digits.
      size_t digits = r.question.find_first_not_of("0123456789", from + negative) - from - negative;
      // One digit more or fewer is allowed: a 19-digit number may become one of 18 to 20 digits,
      // but not a small one, as it might if it were squeezed into a machine integer.
      EXPECT_LE(digits, c.digits + 1) << r.question;
      EXPECT_GE(digits + 1, c.digits) << r.question;
      // The Simplify and Expand rows have no root to look at, so just the sign and length checks
      // apply to them.
      if (q.starts_with("Solve")) {
        bool zero = answerOf(r.text) == "x = 0";
        EXPECT_EQ(zero, c.zeroRoot) << r.question << "\n" << r.text;
        // These two outcomes count as solved, as the first table shows, so the check on `solved`
        // above would let them through. They arise when the x terms cancel.
        EXPECT_EQ(r.text.find("Every value"), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find("no solution"), std::string::npos) << r.text;
      }
    }
  }
}

TEST(MathsTutor, ExplainsOneStepAndAnswersFollowups) {
  auto t = NewMathsTutor();
  // Steps are numbered from 1 as in the solution, so 2 is the one after the bracket has been
  // opened.
  TutorReply r = t->explainStep("3(x + 2) = 2x - 4", 2);
  ASSERT_TRUE(r.solved);
  EXPECT_NE(r.text.find("[step 2] Subtract 2x from both sides"), std::string::npos) << r.text;
  // The solution has fewer than nine steps; a number past the end is refused and not moved to the
  // last step.
  EXPECT_FALSE(t->explainStep("3(x + 2) = 2x - 4", 9).solved);
  // The equation in the follow-up replaces the earlier one: 3x = 9 gives 3, where the original 2x
  // = 8 would give 4.
  EXPECT_EQ(answerOf(t->followup("2x = 8", "what about 3x = 9?").text), "x = 3");
  // "why" about an operation: the step that does it, with its reason.
  TutorReply why = t->followup("3(x + 2) = 2x - 4", "Why do we subtract?");
  EXPECT_TRUE(why.solved);
  EXPECT_NE(why.text.find("[step 2] Subtract 2x from both sides"), std::string::npos) << why.text;
  EXPECT_NE(why.text.find("Why this works: "), std::string::npos) << why.text;
  // "check my answer": a verdict on it.
  TutorReply right = t->followup("2x + 4 = 10", "Check my answer: x = 3");
  EXPECT_NE(right.text.find("[verdict] correct\n"), std::string::npos) << right.text;
  TutorReply wrong = t->followup("2x + 4 = 10", "check my answer is x = 4");
  EXPECT_NE(wrong.text.find("[verdict] incorrect\n"), std::string::npos) << wrong.text;
  // Anything else: said plainly, with the steps again.
  TutorReply vague = t->followup("2x = 8", "hmm?");
  EXPECT_NE(vague.text.find("I can only explain the steps again"), std::string::npos);
  EXPECT_EQ(answerOf(vague.text), "x = 4");
}

TEST(MathsTutor, WritesEachStepAsItIsWorkedOut) {
  auto t = NewMathsTutor();
  std::vector<std::string> pieces;
  // Each piece is copied into a string, because a string_view doesn't own its characters and the
  // pieces are read after solve has returned.
  auto sink = [&](std::string_view p) { pieces.emplace_back(p); };
  TutorReply r = t->solve("2 + 3 * (4 - 1)", "short", sink);
  ASSERT_TRUE(r.solved);
  // The topic, three steps and the answer each arrive as one piece. ASSERT stops the test here, as
  // indexing up to 4 below would run past a shorter vector.
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[0], "[topic] Order of operations\n");
  EXPECT_EQ(pieces[1], "[step 1] 4 - 1 = 3, giving 2 + 3 \\times 3\n");
  EXPECT_EQ(pieces[4], "[answer] 11\n");
  std::string joined;
  for (const auto& p : pieces) joined += p;
  // Whoever reads the pieces as they come and whoever reads the finished reply must see the same
  // text, with nothing repeated or left out.
  EXPECT_EQ(joined, r.text);
  EXPECT_EQ(r.text, t->solve("2 + 3 * (4 - 1)", "short").text);

  // A question that fails part way keeps the steps already written and
  // ends with the honest refusal; it is charged nothing.
  pieces.clear();
  TutorReply late = t->solve("2 + 3 + 7^5000", "long", sink);
  EXPECT_FALSE(late.solved);
  // At least the topic, the step for 2 + 3 and the refusal: the sum on the left is done and
  // written before 7^5000 turns out to be too large.
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_EQ(pieces[1].rfind("[step 1] Add: 2 + 3 = 5", 0), 0u) << pieces[1];
  joined.clear();
  for (const auto& p : pieces) joined += p;
  // The refusal goes through the sink too, so a reader of the pieces isn't left with steps that
  // simply stop.
  EXPECT_EQ(joined, late.text);
  EXPECT_NE(late.text.find("too large"), std::string::npos);
  EXPECT_NE(late.text.find("Nothing was charged"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::server
