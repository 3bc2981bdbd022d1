// The maths tutor's further school topics, table by table: exact answers at
// every level, each checked here by a second route (the test's own
// evaluator, powers and roots worked in doubles, substitution), working
// with a planted mistake found on its line, and every text a topic writes
// (steps, explanations, follow-ups, practice) read through the client's
// own plainMath, which must leave no command or brace behind.
#include "answer/latex.h"
#include "topic_checks.h"

namespace tavrin::server {
namespace {

using namespace topic_test;

// What the student's screen shows of a reply: no LaTeX command, no brace.
void expectPlain(const std::string& text) {
  // The three characters are looked for separately, so a failure tells which one was left behind.
  std::string shown = answer::plainMath(text);
  EXPECT_EQ(shown.find('\\'), std::string::npos) << text << "\n-> " << shown;
  EXPECT_EQ(shown.find('{'), std::string::npos) << text << "\n-> " << shown;
  EXPECT_EQ(shown.find('}'), std::string::npos) << text << "\n-> " << shown;
}

// Every level, every step explained, a follow-up and practice questions
// of the same kind that read back and solve to what practice wrote.
void expectStudyActions(const char* prompt) {
  // Built on the first call and shared by the later ones. Each request passes the prompt again, so
  // no step below leans on the one before it.
  static auto t = NewMathsTutor();
  TutorReply full = t->solve(prompt, "long");
  // The topic and answer of this reply are what the later checks compare with. ASSERT returns from
  // this helper alone, so the caller's loop still goes on to its next prompt.
  ASSERT_TRUE(full.solved) << prompt << "\n" << full.text;
  for (const char* level : {"long", "short", "answer"}) expectPlain(t->solve(prompt, level).text);
  // The number of steps is not known here. The loop counts up until explainStep returns an
  // unsolved reply, so the tutor must refuse the step after the last one or the test would not
  // end.
  for (int64_t step = 1;; ++step) {
    TutorReply r = t->explainStep(prompt, step);
    if (!r.solved) break;
    // The fixed words mark a real explanation, so a step that is merely repeated without a reason
    // fails.
    EXPECT_NE(r.text.find("Why this works: "), std::string::npos) << r.text;
    expectPlain(r.text);
  }
  TutorReply again = t->followup(prompt, "why?");
  // Only the answers are compared, since a follow-up may word its working differently from the
  // full solution.
  EXPECT_EQ(answerOf(again.text), answerOf(full.text)) << prompt;
  expectPlain(again.text);
  for (uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
    TutorReply practice = t->practice(prompt, seed);
    // A refused practice question ends this prompt's checks, as an unsolved reply has no answer to
    // compare below.
    ASSERT_TRUE(practice.solved) << prompt << "\n" << practice.text;
    EXPECT_EQ(practice.topic, full.topic) << prompt << " -> " << practice.question;
    // The practice question goes back in as if a student had typed it. The two texts must match
    // exactly, so practice has to word its question in a form solve reads, and write the working
    // just as solve does at the "long" level.
    EXPECT_EQ(practice.text, t->solve(practice.question, "long").text) << practice.question;
    // Practice must not hand back a question with the same answer as the one just studied. With
    // five seeds this also binds kinds with few possible answers, such as whether a number is a
    // term of a sequence.
    EXPECT_NE(answerOf(practice.text), answerOf(full.text)) << practice.question;
    expectPlain(practice.question);
    expectPlain(practice.text);
  }
}

// Each row is checked twice: first for the verdict and the line it blames, then for the text of
// the reply, which quotes LaTeX or typed symbols back to the student.
void expectVerdicts(std::initializer_list<Mistake> checks) {
  static auto t = NewMathsTutor();
  for (const auto& c : checks) {
    expectVerdict(c);
    expectPlain(t->check(c.question, c.working).text);
  }
}

TEST(TutorTopics, FractionalAndNegativeIndices) {
  struct Index {
    Case c;
    // The question typed again as doubles, so std::pow gives a value that owes nothing to the
    // tutor. For (8/27)^(-2/3) that is (3/2)^2 = 2.25, which must equal the answer 9/4.
    double base, power;
  };
  // The prompts differ in notation as well as in value: a typographic minus sign, an index written
  // as a LaTeX fraction, a fraction as base and a decimal as base.
  const Index cases[] = {
      {{"27^(2/3)", "9", "Fractional and negative indices"}, 27, 2.0 / 3},
      {{"Evaluate 16^(−1/2)", "\\frac{1}{4}", "Fractional and negative indices"}, 16, -0.5},
      {{"work out 8^{\\frac{1}{3}}", "2", "Fractional and negative indices"}, 8, 1.0 / 3},
      {{"find the value of (8/27)^(-2/3)", "\\frac{9}{4}", "Fractional and negative indices"},
       8.0 / 27,
       -2.0 / 3},
      {{"32^(3/5)", "8", "Fractional and negative indices"}, 32, 0.6},
      {{"0.25^(1/2)", "\\frac{1}{2}", "Fractional and negative indices"}, 0.25, 0.5},
  };
  for (const auto& i : cases) {
    expectSolves(i.c);
    EXPECT_NEAR(eval(i.c.answer), std::pow(i.base, i.power), kTol) << i.c.prompt;
  }
  // Squaring first and then taking the cube root is as good as the other order. That is why 27^2 =
  // 729 alone is incomplete and not wrong, and becomes correct once ∛729 = 9 follows.
  expectVerdicts({
      {"27^(2/3)", "∛27 = 3\n3^2 = 9", "correct", ""},
      {"16^(-1/2)", "1/16^(1/2)\n= 1/√16\n= 1/4", "correct", ""},
      {"16^(-1/2)", "1/16^(1/2)\n= 1/8", "incorrect", "Line 2 (= 1/8)"},
      {"27^(2/3)", "27^2 = 729", "incomplete", ""},
      {"27^(2/3)", "27^2 = 729\n∛729 = 9", "correct", ""},
  });
  for (const char* p : {"27^(2/3)", "16^(-1/2)", "(8/27)^(-2/3)"}) expectStudyActions(p);
  // A power with no exact value, or of a negative number, is refused.
  auto t = NewMathsTutor();
  // -8 does have the real cube root -2, yet a negative base is still expected to be refused. The
  // other two values are irrational.
  for (const char* other : {"2^(1/2)", "10^(2/3)", "(-8)^(1/3)"})
    EXPECT_FALSE(t->solve(other, "long").solved) << other;
}

TEST(TutorTopics, Surds) {
  // Answers are compared in simplest surd form, with no root left in a denominator. For 1/(3 -
  // √2), multiplying above and below by 3 + √2 gives 9 - 2 = 7 underneath.
  const Case cases[] = {
      {"Simplify √72", "6\\sqrt{2}", "Surds"},
      {"simplify sqrt(72) + sqrt(8)", "8\\sqrt{2}", "Surds"},
      {"Simplify \\sqrt{12} \\times \\sqrt{3}", "6", "Surds"},
      {"Write √50 − √18 in its simplest surd form", "2\\sqrt{2}", "Surds"},
      {"rationalise 1/√2", "\\frac{\\sqrt{2}}{2}", "Surds"},
      {"Rationalise the denominator of 6/√3", "2\\sqrt{3}", "Surds"},
      {"Rationalise the denominator of 3/(2 + √3)", "6 - 3\\sqrt{3}", "Surds"},
      {"rationalise 1/(3 - √2), giving your answer in surd form", "\\frac{3 + \\sqrt{2}}{7}",
       "Surds"},
      {"Expand and simplify (2 + √3)(1 − √3)", "-1 - \\sqrt{3}", "Surds"},
      {"expand (√2 + √3)^2", "5 + 2\\sqrt{6}", "Surds"},
      {"multiply out (3 + √5)(3 − √5)", "4", "Surds"},
  };
  // The same values worked in doubles.
  const double values[] = {std::sqrt(72.0),
                           std::sqrt(72.0) + std::sqrt(8.0),
                           std::sqrt(36.0),
                           std::sqrt(50.0) - std::sqrt(18.0),
                           1 / std::sqrt(2.0),
                           6 / std::sqrt(3.0),
                           3 / (2 + std::sqrt(3.0)),
                           1 / (3 - std::sqrt(2.0)),
                           (2 + std::sqrt(3.0)) * (1 - std::sqrt(3.0)),
                           std::pow(std::sqrt(2.0) + std::sqrt(3.0), 2),
                           (3 + std::sqrt(5.0)) * (3 - std::sqrt(5.0))};
  // The two arrays are matched by position and the length of cases drives the loop, so a new case
  // needs its value at the same place in values.
  for (size_t i = 0; i < std::size(cases); ++i) {
    expectSolves(cases[i]);
    EXPECT_NEAR(eval(cases[i].answer), values[i], kTol) << cases[i].prompt;
  }
  // A line can have the right value and still be unfinished: 3√8 equals 6√2, but 8 still holds the
  // square factor 4. A wrong end to a chain of equals signs puts the blame on the whole line, as
  // with 6√3, although the steps before it are right. Other forms of a finished answer count, so
  // 0.5√2 passes for √2/2.
  expectVerdicts({
      {"simplify √72", "√72 = √(36 × 2) = 6√2", "correct", ""},
      {"simplify √72", "√72 = √36 × √2", "incomplete", ""},
      {"simplify √72", "√72 = √(9 × 8) = 3√8", "incomplete", ""},
      {"simplify √72", "√72 = √(36 × 2) = 6√3", "incorrect", "Line 1 (√72 = √(36 × 2) = 6√3)"},
      {"Rationalise the denominator of 3/(2 + √3)",
       "3(2 - √3)/((2 + √3)(2 - √3))\n= (6 - 3√3)/(4 - 3)\n= 6 - 3√3", "correct", ""},
      {"Rationalise the denominator of 3/(2 + √3)",
       "3(2 - √3)/((2 + √3)(2 - √3))\n= (6 - 3√3)/(4 + 3)", "incorrect",
       "Line 2 (= (6 - 3√3)/(4 + 3))"},
      {"rationalise 1/√2", "√2/2", "correct", ""},
      {"rationalise 1/√2", "1/√2 = 0.5√2", "correct", ""},
      {"Expand (2 + √3)(1 - √3)", "2 - 2√3 + √3 - 3\n= -1 - √3", "correct", ""},
      {"Expand (2 + √3)(1 - √3)", "2 - 2√3 + √3 + 3\n= 5 - √3", "incorrect",
       "Line 1 (2 - 2√3 + √3 + 3)"},
  });
  for (const char* p : {"Simplify √72", "simplify √72 + √8", "rationalise 1/√2",
                        "Rationalise the denominator of 3/(2 + √3)", "Expand (2 + √3)(1 − √3)"})
    expectStudyActions(p);
  auto t = NewMathsTutor();
  // A root of a negative number, a root of an unknown, and a denominator with two different roots,
  // which one multiplication by a conjugate does not clear.
  for (const char* other : {"simplify √(-4)", "simplify √x", "rationalise 1/(1 + √2 + √3)"})
    EXPECT_FALSE(t->solve(other, "long").solved) << other;
}

// True when x satisfies an answer such as "x < 4" or "-2 < x \leq 3".
bool satisfies(const std::string& answer, double x) {
  // Works on a copy in which \leq and \geq become the single letters L and G, so that the scan
  // below can go one character at a time.
  std::string a = answer;
  // Each replacement removes the text being searched for and puts in a letter that does not
  // contain it, so the inner loop comes to an end.
  for (auto [from, to] : {std::pair{"\\leq", "L"}, std::pair{"\\geq", "G"}})
    for (size_t at = a.find(from); at != std::string::npos; at = a.find(from))
      a.replace(at, std::string(from).size(), to);
  // The sides and the signs between them, in order. "-2 < x \leq 3" gives the parts -2, x and 3
  // and the signs < and L, so there is one more part than there are signs.
  std::vector<std::string> parts;
  std::vector<char> signs;
  std::string cur;
  for (char c : a) {
    if (c == '<' || c == '>' || c == 'L' || c == 'G') {
      parts.push_back(cur);
      signs.push_back(c);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last side has no sign after it to push it inside the loop.
  parts.push_back(cur);
  // Sign i stands between parts i and i + 1. A chain is true when each link is, so x = -2 fails
  // "-2 < x \leq 3" at the first link and x = 3 passes both.
  for (size_t i = 0; i < signs.size(); ++i) {
    // x and n are given the same value because the questions here use either letter.
    double l = eval(parts[i], {{'x', x}, {'n', x}}), r = eval(parts[i + 1], {{'x', x}, {'n', x}});
    bool holds = signs[i] == '<'   ? l < r
                 : signs[i] == '>' ? l > r
                 : signs[i] == 'L' ? l <= r
                                   : l >= r;
    if (!holds) return false;
  }
  // Reached when no link failed, which is also the case for text without a sign.
  return true;
}

TEST(TutorTopics, Inequalities) {
  struct Ineq {
    Case c;
    const char* form;  // the question's inequality, in the answer's notation
  };
  // Several rows divide by a negative number, which turns the signs round. 7 ≥ 1 - 2x > -5 becomes
  // 6 ≥ -2x > -6 and then -3 ≤ x < 3. The form is written with \leq and \geq because satisfies
  // knows no other spelling of them.
  const Ineq cases[] = {
      {{"Solve 2x + 3 < 11", "x < 4", "Inequalities"}, "2x + 3 < 11"},
      {{"solve 3 − 2x ≥ 7", "x \\leq -2", "Inequalities"}, "3 - 2x \\geq 7"},
      {{"5x - 2 > 3x + 4", "x > 3", "Inequalities"}, "5x - 2 > 3x + 4"},
      {{"Solve 4x + 1 <= 2x + 8", "x \\leq \\frac{7}{2}", "Inequalities"}, "4x + 1 \\leq 2x + 8"},
      {{"Solve -3 < 2x + 1 ≤ 7", "-2 < x \\leq 3", "Inequalities"}, "-3 < 2x + 1 \\leq 7"},
      {{"solve 7 ≥ 1 - 2x > -5", "-3 \\leq x < 3", "Inequalities"}, "7 \\geq 1 - 2x > -5"},
      {{"Solve 0.5x + 1 > 2", "x > 2", "Inequalities"}, "0.5x + 1 > 2"},
  };
  // The boundaries, 7/2 included, are multiples of 0.25, and steps of 0.25 are exact in a double.
  // The grid therefore lands on each boundary itself, which is where x < 4 and x ≤ 4 differ.
  for (const auto& i : cases) {
    expectSolves(i.c);
    // Sampled on a fine grid, the answer holds exactly where the question does.
    for (double x = -10; x <= 10; x += 0.25)
      EXPECT_EQ(satisfies(i.c.answer, x), satisfies(i.form, x)) << i.c.prompt << " at " << x;
  }
  struct Listed {
    Case c;
    // The condition the integers must meet, in a notation satisfies can read. It may fold in words
    // from the prompt: "positive" with 3x - 1 < 10 becomes 0 < x < 11/3, which leaves 1, 2 and 3.
    const char* form;
  };
  const Listed lists[] = {
      {{"List the integers that satisfy -3 < 2x + 1 ≤ 7", "-1, 0, 1, 2, 3", "Inequalities"},
       "-3 < 2x + 1 \\leq 7"},
      {{"write down the integer values of n such that -2 ≤ n < 3", "-2, -1, 0, 1, 2",
        "Inequalities"},
       "-2 \\leq n < 3"},
      {{"List the positive integers that satisfy 3x - 1 < 10", "1, 2, 3", "Inequalities"},
       "0 < x < 11/3"},
  };
  for (const auto& l : lists) {
    expectSolves(l.c);
    // Built as text in rising order with ", " between the numbers, so the comparison covers order
    // and separators as well as which integers are listed.
    std::string want;
    // The search covers -50 to 50, so a new case must have its integers within that range.
    for (int k = -50; k <= 50; ++k)
      if (satisfies(l.form, k)) want += (want.empty() ? "" : ", ") + std::to_string(k);
    EXPECT_EQ(want, l.c.answer) << l.c.prompt;
  }
  // 4 > x is accepted for x < 4, and a side sum such as 11 - 3 = 8 does no harm. x ≥ -2 is wrong
  // because dividing by -2 must turn the sign. Where integers are asked for, the solved range is
  // still incomplete, and listing -2 is a mistake because -2 < x leaves it out.
  expectVerdicts({
      {"Solve 2x + 3 < 11", "2x < 8\nx < 4", "correct", ""},
      {"Solve 2x + 3 < 11", "11 - 3 = 8\n2x < 8\n4 > x", "correct", ""},
      {"Solve 2x + 3 < 11", "2x < 8", "incomplete", ""},
      {"Solve 2x + 3 < 11", "2x < 14\nx < 7", "incorrect", "Line 1 (2x < 14)"},
      {"Solve 3 - 2x ≥ 7", "-2x ≥ 4\nx ≥ -2", "incorrect", "Line 2 (x ≥ -2)"},
      {"Solve 3 - 2x ≥ 7", "-2x ≥ 4\nx ≤ -2", "correct", ""},
      {"List the integers that satisfy -3 < 2x + 1 ≤ 7",
       "-4 < 2x ≤ 6\n-2 < x ≤ 3\nx = -1, 0, 1, 2, 3", "correct", ""},
      {"List the integers that satisfy -3 < 2x + 1 ≤ 7",
       "-4 < 2x ≤ 6\n-2 < x ≤ 3\n-2, -1, 0, 1, 2, 3", "incorrect", "Line 3 (-2, -1, 0, 1, 2, 3)"},
      {"List the integers that satisfy -3 < 2x + 1 ≤ 7", "-4 < 2x ≤ 6\n-2 < x ≤ 3", "incomplete",
       ""},
  });
  for (const char* p : {"Solve 2x + 3 < 11", "solve 3 - 2x ≥ 7", "Solve -3 < 2x + 1 ≤ 7",
                        "List the integers that satisfy -3 < 2x + 1 ≤ 7"})
    expectStudyActions(p);
  auto t = NewMathsTutor();
  // In turn: a squared unknown, a list with no upper end, two unknowns, a chain whose signs point
  // opposite ways, and a chain with the unknown in an outer part as well as the middle.
  for (const char* other : {"solve x^2 < 4", "List the integers that satisfy x > 2", "solve x < y",
                            "solve 1 < x > 3", "solve x < 2x < 3"})
    EXPECT_FALSE(t->solve(other, "long").solved) << other;
}

TEST(TutorTopics, ArithmeticSequences) {
  struct Seq {
    Case c;
    // The sequence typed again as numbers. The entry at index i belongs to n = i + 1, because
    // terms are counted from 1.
    std::vector<double> terms;
  };
  // The constant is the first term less the difference, so 20, 17, 14, 11 gives 20 + 3 = 23 and
  // the nth term -3n + 23.
  const Seq cases[] = {
      {{"Find the nth term of 3, 7, 11, 15", "4n - 1", "Sequences"}, {3, 7, 11, 15}},
      {{"nth term of 20, 17, 14, 11", "-3n + 23", "Sequences"}, {20, 17, 14, 11}},
      {{"find the nth term: 2.5, 3, 3.5, 4", "0.5n + 2", "Sequences"}, {2.5, 3, 3.5, 4}},
  };
  for (const auto& q : cases) {
    expectSolves(q.c);
    // The nth term gives back every term given.
    for (size_t i = 0; i < q.terms.size(); ++i)
      EXPECT_NEAR(eval(q.c.answer, {{'n', double(i + 1)}}), q.terms[i], kTol) << q.c.prompt;
  }
  // Counted on from the first term here.
  auto termAt = [](double a, double d, int n) { return a + (n - 1) * d; };
  // A number is a term only when its n is a positive whole number. 4n - 1 = 101 gives n = 25.5 and
  // fails, while 103 gives 26. For 26 in 20, 17, 14, 11 the equation -3n + 23 = 26 gives n = -1,
  // which is whole but comes before the first term.
  const Case terms[] = {
      {"Find the 20th term of the sequence 3, 7, 11, 15, ...", "79", "Sequences"},
      {"what is the 100th term of 20, 17, 14, 11", "-277", "Sequences"},
      {"Is 101 a term of the sequence 3, 7, 11, 15?", "No, 101 is not a term of the sequence",
       "Sequences"},
      {"Is 103 in the sequence 3, 7, 11, 15", "Yes, 103 is the 26th term", "Sequences"},
      {"is 26 a term in the sequence 20, 17, 14, 11", "No, 26 is not a term of the sequence",
       "Sequences"},
  };
  for (const auto& c : terms) expectSolves(c);
  // The count starts at the first term, so the 20th is 19 steps on: 3 + 19 × 4 = 79.
  EXPECT_EQ(termAt(3, 4, 20), 79);
  EXPECT_EQ(termAt(20, -3, 100), -277);
  EXPECT_EQ(termAt(3, 4, 26), 103);
  // A plain search in place of solving for n. The sequence rises and reaches 395 at n = 99, well
  // past 101, so finding no match settles the question.
  bool found101 = false;
  for (int n = 1; n < 100; ++n) found101 = found101 || termAt(3, 4, n) == 101;
  EXPECT_FALSE(found101);
  expectVerdicts({
      {"Find the nth term of 3, 7, 11, 15", "d = 4\n3 - 4 = -1\nT_n = 4n - 1", "correct", ""},
      {"Find the nth term of 3, 7, 11, 15", "d = 4\nnth term = 4n + 3", "incorrect",
       "Line 2 (nth term = 4n + 3)"},
      {"Find the nth term of 3, 7, 11, 15", "d = 3", "incorrect", "Line 1 (d = 3)"},
      {"Find the nth term of 3, 7, 11, 15", "d = 4", "incomplete", ""},
      {"Find the 20th term of 3, 7, 11, 15", "4n - 1\nn = 20\n4 × 20 - 1 = 79", "correct", ""},
      {"Find the 20th term of 3, 7, 11, 15", "3 + 19 × 4 = 80", "incorrect",
       "Line 1 (3 + 19 × 4 = 80)"},
      {"Is 101 a term of the sequence 3, 7, 11, 15?",
       "4n - 1 = 101\n4n = 102\nn = 102/4 = 25.5\nso 101 is not a term", "correct", ""},
      {"Is 101 a term of the sequence 3, 7, 11, 15?", "4n - 1 = 101\nn = 25.5\nit is the 26th term",
       "incorrect", "Line 3 (it is the 26th term)"},
      {"Is 101 a term of the sequence 3, 7, 11, 15?", "4n - 1 = 101\n4n = 100", "incorrect",
       "Line 2 (4n = 100)"},
  });
  for (const char* p : {"Find the nth term of 3, 7, 11, 15", "Find the 20th term of 3, 7, 11, 15",
                        "Is 101 a term of the sequence 3, 7, 11, 15?"})
    expectStudyActions(p);
  auto t = NewMathsTutor();
  // Squares have no common difference, a constant sequence has a difference of zero, and terms are
  // counted from 1, so there is no 0th term.
  for (const char* other :
       {"find the nth term of 1, 4, 9, 16", "nth term of 5, 5, 5", "find the 0th term of 3, 7, 11"})
    EXPECT_FALSE(t->solve(other, "long").solved) << other;
}

TEST(TutorTopics, PrimesHcfLcmAndRecurringDecimals) {
  // A prime that occurs once is written without an index, as the 5 in 360, and a prime number such
  // as 97 is its own product.
  const Case cases[] = {
      {"Write 360 as a product of prime factors in index form", "2^{3} \\times 3^{2} \\times 5",
       "Prime factors"},
      {"express 1001 as a product of primes", "7 \\times 11 \\times 13", "Prime factors"},
      {"prime factors of 97", "97", "Prime factors"},
  };
  // In the same order as cases. Multiplying the answer out must give the number back: 8 × 9 × 5 =
  // 360.
  const double products[] = {360, 1001, 97};
  for (size_t i = 0; i < std::size(cases); ++i) {
    expectSolves(cases[i]);
    EXPECT_NEAR(eval(cases[i].answer), products[i], kTol) << cases[i].prompt;
  }
  const Case common[] = {
      {"Find the HCF of 12 and 18", "6", "HCF and LCM"},
      {"find the HCF and LCM of 36 and 60", "HCF = 12, LCM = 180", "HCF and LCM"},
      {"What is the lowest common multiple of 4, 6 and 10?", "60", "HCF and LCM"},
      {"greatest common divisor of 35 and 64", "1", "HCF and LCM"},
  };
  for (const auto& c : common) expectSolves(c);
  // By Euclid's algorithm and a search through the multiples, here.
  EXPECT_EQ(std::gcd(12, 18), 6);
  EXPECT_EQ(std::gcd(36, 60), 12);
  // Agrees with the product divided by the HCF: 36 × 60 / 12 = 180.
  EXPECT_EQ(std::lcm(36, 60), 180);
  // std::lcm takes two numbers, so the third is folded in afterwards: 4 and 6 give 12, then 12 and
  // 10 give 60.
  EXPECT_EQ(std::lcm(std::lcm(4, 6), 10), 60);
  EXPECT_EQ(std::gcd(35, 64), 1);
  struct Rec {
    Case c;
    double approx;  // the decimal to many places
  };
  // The repeating part is marked in a different way in most rows: brackets, trailing dots, the
  // word "recurring" or \dot. In 1.2(3) one digit comes before the repeat, so 100x - 10x = 123 -
  // 12 = 111 and x = 111/90 = 37/30.
  const Rec recurring[] = {
      {{"Convert 0.(27) to a fraction", "\\frac{3}{11}", "Recurring decimals"}, 0.272727272727},
      {{"Write 0.1666... as a fraction", "\\frac{1}{6}", "Recurring decimals"}, 0.166666666667},
      {{"write 0.3 recurring as a fraction", "\\frac{1}{3}", "Recurring decimals"}, 0.333333333333},
      {{"Express 0.\\dot{1}\\dot{2} as a fraction in its simplest form", "\\frac{4}{33}",
        "Recurring decimals"},
       0.121212121212},
      {{"write 1.2(3) as a fraction", "\\frac{37}{30}", "Recurring decimals"}, 1.233333333333},
  };
  for (const auto& r : recurring) {
    expectSolves(r.c);
    // The typed decimals stop after twelve places, which leaves an error of up to about 5e-13, so
    // the tolerance is set here to suit them.
    EXPECT_NEAR(eval(r.c.answer), r.approx, 1e-11) << r.c.prompt;
  }
  // True but unfinished working is incomplete: 180 is not a prime, and 27/99 still cancels to
  // 3/11. For the HCF of 12 and 18 the lower power of 2 counts, so 2^2 × 3 = 12 is wrong.
  // Subtracting x = 0.2727... from 100x must remove the whole repeating tail, which makes 99x
  // exactly 27 and not 27.27.
  expectVerdicts({
      {"Write 360 as a product of prime factors", "360 = 2 × 180 = 2 × 2 × 90\n= 2^3 × 3^2 × 5",
       "correct", ""},
      {"Write 360 as a product of prime factors", "360 = 2^3 × 3 × 5", "incorrect",
       "Line 1 (360 = 2^3 × 3 × 5)"},
      {"Write 360 as a product of prime factors", "360 = 2 × 180", "incomplete", ""},
      {"HCF of 12 and 18", "12 = 2^2 × 3\n18 = 2 × 3^2\nHCF = 2 × 3 = 6", "correct", ""},
      {"HCF of 12 and 18", "12 = 2^2 × 3\n18 = 2 × 3^2\nHCF = 2^2 × 3 = 12", "incorrect",
       "Line 3 (HCF = 2^2 × 3 = 12)"},
      {"HCF and LCM of 36 and 60", "HCF = 12\nLCM = 2^2 × 3^2 × 5 = 180", "correct", ""},
      {"Convert 0.(27) to a fraction",
       "x = 0.272727...\n100x = 27.2727...\n99x = 27\nx = 27/99 = 3/11", "correct", ""},
      {"Convert 0.(27) to a fraction", "x = 0.272727...\n100x = 27.2727...\n99x = 27\nx = 27/99",
       "incomplete", ""},
      {"Convert 0.(27) to a fraction", "x = 0.2727...\n100x = 27.2727...\n99x = 27.27", "incorrect",
       "Line 3 (99x = 27.27)"},
      {"Convert 0.(27) to a fraction", "x = 0.2727...\n10x = 27.2727...", "incorrect",
       "Line 2 (10x = 27.2727...)"},
      {"Write 0.1666... as a fraction", "10x = 1.666...\n100x = 16.666...\n90x = 15\nx = 1/6",
       "correct", ""},
  });
  for (const char* p : {"Write 360 as a product of prime factors in index form",
                        "Find the HCF of 12 and 18", "find the HCF and LCM of 36 and 60",
                        "Convert 0.(27) to a fraction", "Write 0.1666... as a fraction"})
    expectStudyActions(p);
  auto t = NewMathsTutor();
  // A single number has nothing in common with another, 1 has no prime factors, "0.16 recurring"
  // does not say which digits repeat, 0.(9) equals 1, and 2.5 is not a whole number.
  for (const char* other : {"HCF of 12", "prime factors of 1", "write 0.16 recurring as a fraction",
                            "Write 0.(9) as a fraction", "LCM of 2.5 and 4"})
    EXPECT_FALSE(t->solve(other, "long").solved) << other;
}

TEST(TutorTopics, Probability) {
  struct Prob {
    Case c;
    double expected;  // worked out here
  };
  // The wording picks the rule, as the same two numbers show. For independent events P(A or B) is
  // 1 - 0.7 × 0.5 = 0.65, while for mutually exclusive ones it is 0.3 + 0.5 = 0.8. In the bag
  // questions the total is added up from the colours, here 10.
  const Prob cases[] = {
      {{"P(A) = 0.3. Find P(not A)", "0.7", "Probability"}, 1 - 0.3},
      {{"The probability that it rains tomorrow is 0.3. What is the probability that it does not "
        "rain?",
        "0.7", "Probability"},
       1 - 0.3},
      {{"A and B are independent, P(A) = 0.3 and P(B) = 0.5. Find P(A and B)", "0.15",
        "Probability"},
       0.3 * 0.5},
      {{"A and B are independent events with P(A) = 0.3, P(B) = 0.5. Find P(A or B)", "0.65",
        "Probability"},
       1 - (1 - 0.3) * (1 - 0.5)},
      {{"A and B are mutually exclusive, P(A) = 0.3 and P(B) = 0.5. Find P(A or B)", "0.8",
        "Probability"},
       0.3 + 0.5},
      {{"A bag contains 3 red, 5 blue and 2 green balls. A ball is taken at random. What is the "
        "probability that it is red?",
        "\\frac{3}{10}", "Probability"},
       3.0 / 10},
      {{"A bag contains 3 red, 5 blue and 2 green balls. A ball is picked at random. Find the "
        "probability that it is not blue",
        "\\frac{1}{2}", "Probability"},
       1 - 5.0 / 10},
      {{"A bag has 3 red, 5 blue and 2 green counters. One is taken at random. What is the "
        "probability that it is red or green?",
        "\\frac{1}{2}", "Probability"},
       5.0 / 10},
  };
  for (const auto& p : cases) {
    expectSolves(p.c);
    EXPECT_NEAR(eval(p.c.answer), p.expected, kTol) << p.c.prompt;
  }
  // P(A or B) for independent events, by counting the outcomes of a
  // simulated pair of spinners with ten equal sectors each.
  int either = 0;
  // The first spinner succeeds on 3 of its 10 sectors and the second on 5. Of the 100 pairs, 30 +
  // 50 - 15 = 65 have at least one success, which is the 0.65 expected above.
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 10; ++b) either += (a < 3 || b < 5) ? 1 : 0;
  EXPECT_EQ(either, 65);
  // Named once because the verdicts and the study actions below must ask the very same question.
  const char* bag =
      "A bag contains 3 red, 5 blue and 2 green balls. A ball is taken at random. What is the "
      "probability that it is red?";
  // A line can be true as a sum and still be wrong for the question: 0.3 + 0.5 = 0.8 is good
  // arithmetic, but P(A and B) needs the product. 3/8 leaves the 2 green balls out of the total.
  expectVerdicts({
      {"P(A) = 0.3. Find P(not A)", "P(not A) = 1 - 0.3 = 0.7", "correct", ""},
      {"P(A) = 0.3. Find P(not A)", "1 - 0.3 = 0.6", "incorrect", "Line 1 (1 - 0.3 = 0.6)"},
      {bag, "3 + 5 + 2 = 10\nP(red) = 3/10", "correct", ""},
      {bag, "3 + 5 + 2 = 10\n3/8", "incorrect", "Line 2 (3/8)"},
      {"A and B are independent, P(A) = 0.3 and P(B) = 0.5. Find P(A and B)", "0.3 × 0.5 = 0.15",
       "correct", ""},
      {"A and B are independent, P(A) = 0.3 and P(B) = 0.5. Find P(A and B)", "0.3 + 0.5 = 0.8",
       "incorrect", "Line 1 (0.3 + 0.5 = 0.8)"},
  });
  for (const char* p :
       {"P(A) = 0.3. Find P(not A)", bag,
        "A and B are independent, P(A) = 0.3 and P(B) = 0.5. Find P(A or B)",
        "A bag has 3 red, 5 blue and 2 green counters. One is taken at random. What is the "
        "probability that it is red or green?"})
    expectStudyActions(p);
  auto t = NewMathsTutor();
  // The first gives no word on independence, the second has a probability above 1, the next two
  // take more than one ball, and the last states a second probability beside the one asked about.
  for (const char* other :
       {"P(A) = 0.3, P(B) = 0.5, find P(A and B)", "P(A) = 1.3. Find P(not A)",
        "A bag has 4 red and 6 blue balls. Two are taken without replacement. What is the "
        "probability that both are red?",
        "A bag has 4 red and 6 blue balls. 2 balls are taken out. What is the probability that "
        "it is red?",
        "The probability of rain is 0.3 and of snow 0.1. What is the probability of no rain?"})
    EXPECT_FALSE(t->solve(other, "long").solved) << other;
}

TEST(TutorTopics, PercentageChangeAndInterest) {
  // One spelling for the topic, shared by the rows below, since expectStudyActions also compares
  // topics between a prompt and its practice.
  const char* kTopic = "Percentage change and interest";
  struct Money {
    Case c;
    double expected;  // worked out here, year by year where it compounds
  };
  // Compounds in a loop instead of using a power, so it is a second route to the answer. The rate
  // is a percentage, negative for a loss: 12000 at -15 goes to 10200, 8670 and then 7369.5.
  auto yearByYear = [](double amount, double rate, int years) {
    for (int y = 0; y < years; ++y) amount += amount * rate / 100;
    return amount;
  };
  // The two £500 rows differ only in the request for the nearest penny: without it the exact
  // 562.754405 is expected, with it 562.75. Finding an original price divides by the multiplier,
  // so 68 after 15% off is 68 / 0.85 = 80.
  const Money cases[] = {
      {{"Find the percentage change from 40 to 50", "25% increase", kTopic}, 25},
      {{"A price falls from £80 to £68. Find the percentage decrease.", "15% decrease", kTopic},
       15},
      {{"After a 20% increase the price is £60. What was the original price?", "50", kTopic}, 50},
      {{"A coat costs £68 in a sale with 15% off. What was the original price?", "80", kTopic}, 80},
      {{"£500 is invested at 3% compound interest per year for 4 years. Find its value",
        "562.754405", kTopic},
       yearByYear(500, 3, 4)},
      {{"£500 is invested at 3% compound interest per year for 4 years. Find the value of the "
        "investment, to the nearest penny",
        "562.75", kTopic},
       std::round(yearByYear(500, 3, 4) * 100) / 100},
      {{"A car worth £12,000 depreciates by 15% per year. Find its value after 3 years", "7369.5",
        kTopic},
       yearByYear(12000, -15, 3)},
  };
  for (const auto& m : cases) {
    expectSolves(m.c);
    std::string answer = m.c.answer;
    // std::stod reads the leading number and stops, so "25% increase" gives 25. The direction of
    // the change is therefore not covered by this line but by the answer text in the case.
    EXPECT_NEAR(std::stod(answer), m.expected, 1e-6) << m.c.prompt;
  }
  // Undoing the change gives the price back.
  EXPECT_NEAR(50 * 1.2, 60, kTol);
  EXPECT_NEAR(80 * 0.85, 68, kTol);
  const char* invest =
      "£500 is invested at 3% compound interest per year for 4 years. Find the value of the "
      "investment, to the nearest penny";
  // The exact value is incomplete when a rounded one was asked for. 500 × 1.03 × 4 = 2060 is a
  // true sum, but it multiplies by the years where a power is needed. 10/50 divides by the new
  // amount and not the old one, and 60 × 0.8 takes the 20% from the raised price.
  expectVerdicts({
      {invest, "500 × 1.03^4 = 562.754405\n= 562.75", "correct", ""},
      {invest, "500 × 1.03^4 ≈ 562.75", "correct", ""},
      {invest, "500 × 1.03^4 = 562.754405", "incomplete", ""},
      {invest, "500 × 1.03 × 4 = 2060", "incorrect", "Line 1 (500 × 1.03 × 4 = 2060)"},
      {invest, "500 × 1.03^4 = 562.76", "incorrect", "Line 1 (500 × 1.03^4 = 562.76)"},
      {"Find the percentage change from 40 to 50", "50 - 40 = 10\n10/40 × 100 = 25%", "correct",
       ""},
      {"Find the percentage change from 40 to 50", "50 - 40 = 10\n10/50 × 100 = 20%", "incorrect",
       "Line 2 (10/50 × 100 = 20%)"},
      {"After a 20% increase the price is £60. What was the original price?", "60 ÷ 1.2 = 50",
       "correct", ""},
      {"After a 20% increase the price is £60. What was the original price?", "60 × 0.8 = 48",
       "incorrect", "Line 1 (60 × 0.8 = 48)"},
  });
  for (const char* p :
       {"Find the percentage change from 40 to 50",
        "After a 20% increase the price is £60. What was the original price?", invest,
        "A car worth £12,000 depreciates by 15% per year. Find its value after 3 "
        "years"})
    expectStudyActions(p);
  auto t = NewMathsTutor();
  // The first gives no number of years, the second has one amount where two are needed, a loss of
  // 120% a year would take the value below zero, and the last asks for significant figures.
  for (const char* other :
       {"£500 is invested at 3% compound interest. Find its value",
        "Find the percentage change of 40",
        "A car depreciates by 120% per year for 2 years from 500",
        "£500 is invested at 3% compound interest for 4 years, to 3 significant figures"})
    EXPECT_FALSE(t->solve(other, "long").solved) << other;
}

TEST(TutorTopics, Circles) {
  struct Circle {
    Case c;
    double expected;  // from the formula, here
    // The number in front of π when the answer is left in terms of π, or nullptr when the answer
    // is a rounded decimal.
    const char* exact;
  };
  const double pi = std::acos(-1.0);
  // The prompts give either a radius or a diameter, and the formulas on the right allow for it: a
  // diameter of 7 means a radius of 3.5 and an area of about 38.48, rounded to 38.5. Without a
  // request for decimal places the answer stays a multiple of π.
  const Circle cases[] = {
      {{"Find the area of a circle with radius 5 cm", "25\\pi", "Circles"}, pi * 25, "25"},
      {{"circumference of a circle with radius 3", "6\\pi", "Circles"}, 2 * pi * 3, "6"},
      {{"Find the circumference of a circle with diameter 8 cm, to 2 decimal places", "25.13",
        "Circles"},
       std::round(pi * 8 * 100) / 100,
       nullptr},
      {{"Find the area of a circle of diameter 7 cm, to 1 decimal place", "38.5", "Circles"},
       std::round(pi * 3.5 * 3.5 * 10) / 10,
       nullptr},
  };
  for (const auto& c : cases) {
    expectSolves(c.c);
    // Selects how the answer is turned into a number: the coefficient times π for an exact answer,
    // the decimal as it stands for a rounded one.
    if (c.exact)
      EXPECT_NEAR(std::stod(c.exact) * pi, c.expected, kTol) << c.c.prompt;
    else
      EXPECT_NEAR(std::stod(c.c.answer), c.expected, kTol) << c.c.prompt;
  }
  const char* rounded =
      "Find the circumference of a circle with diameter 8 cm, to 2 decimal places";
  // 10π comes from doubling the radius where it should be squared. 8π is right but incomplete when
  // decimal places are asked for, and 25.12 is what 3.14 × 8 gives, too coarse for two places.
  expectVerdicts({
      {"Find the area of a circle with radius 5 cm", "A = πr^2 = π × 5^2 = 25π", "correct", ""},
      {"Find the area of a circle with radius 5 cm", "A = π × 5^2 = 10π", "incorrect",
       "Line 1 (A = π × 5^2 = 10π)"},
      {rounded, "π × 8 = 8π\n= 25.13", "correct", ""},
      {rounded, "π × 8 = 8π", "incomplete", ""},
      {rounded, "π × 8 = 8π\n= 25.12", "incorrect", "Line 2 (= 25.12)"},
  });
  for (const char* p : {"Find the area of a circle with radius 5 cm", rounded})
    expectStudyActions(p);
  auto t = NewMathsTutor();
  // Rounding to significant figures, a circle with no measurement given, and a radius of zero are
  // each refused.
  for (const char* other : {"Find the area of a circle with radius 5 cm, to 3 significant figures",
                            "area of a circle", "find the area of a circle with radius 0"})
    EXPECT_FALSE(t->solve(other, "long").solved) << other;
}

}  // namespace
}  // namespace tavrin::server
