// The maths tutor topic by topic, continued: formulae, ratio, averages,
// standard form, differentiation, working as students write it, the study
// actions of every kind, huge numbers and honest refusals. The answers are
// checked by the evaluator in topic_checks.h, as in engine_topics_test.cpp.
#include "topic_checks.h"

namespace tavrin::server {
namespace {

using namespace topic_test;

// Besides the expected text, each answer is tested by value: the subject is worked out from it and
// put back into the formula, so a wrong expected string in the table would be caught too.
TEST(TutorTopics, RearrangingFormulae) {
  // left and right restate the formula of the prompt in a form the evaluator reads, such as
  // "(1/2)bh" for "1/2bh". others must name every letter but the subject, or eval has no value for
  // it.
  struct Formula {
    Case c;
    const char* left;
    const char* right;
    char subject;
    const char* others;
  };
  // The row with 3x + 2y = 4x - z has its subject on both sides, so the x terms must be collected
  // before x stands alone.
  const Formula cases[] = {
      {{"Make t the subject of v = u + at", "t = \\frac{v - u}{a}", "Rearranging formulae"},
       "v",
       "u + at",
       't',
       "uva"},
      {{"rearrange y = mx + c for x", "x = \\frac{y - c}{m}", "Rearranging formulae"},
       "y",
       "mx + c",
       'x',
       "cmy"},
      {{"rearrange v = u + at to make a the subject", "a = \\frac{v - u}{t}",
        "Rearranging formulae"},
       "v",
       "u + at",
       'a',
       "tuv"},
      {{"make h the subject of A = 1/2bh", "h = \\frac{2A}{b}", "Rearranging formulae"},
       "A",
       "(1/2)bh",
       'h',
       "Ab"},
      {{"make x the subject of 3x + 2y = 4x - z", "x = 2y + z", "Rearranging formulae"},
       "3x + 2y",
       "4x - z",
       'x',
       "yz"},
      {{"Make w the subject of P = 2l + 2w", "w = \\frac{1}{2}P - l", "Rearranging formulae"},
       "P",
       "2l + 2w",
       'w',
       "Pl"},
  };
  for (const auto& f : cases) {
    expectSolves(f.c);
    // Put values in for the other letters, work the subject out from the
    // answer, and substitute everything into the original formula.
    std::string answer = f.c.answer;
    for (double p : kPoints) {
      std::map<char, double> vars;
      // Each letter gets its own value, 1.1 apart, because with equal values v - u would be 0 and
      // a swapped u - v would pass. For v = u + at, u = p + 1.1, v = p + 2.2 and a = p + 3.3, so t
      // = 1.1/(p + 3.3), at = 1.1 and u + at comes back to v.
      double shift = 0;
      for (char c : std::string(f.others)) vars[c] = p + (shift += 1.1);
      // substr(4) cuts off the subject and " = ", so every answer in the table must begin with a
      // single letter followed by " = ".
      vars[f.subject] = eval(answer.substr(4), vars);
      EXPECT_NEAR(eval(f.left, vars), eval(f.right, vars), 1e-6) << f.c.prompt;
    }
  }
  const Mistake checks[] = {
      {"make t the subject of v = u + at", "v - u = at\nt = (v - u)/a", "correct", ""},
      {"make t the subject of v = u + at", "v + u = at\nt = (v + u)/a", "incorrect",
       "Line 1 (v + u = at)"},
      {"make t the subject of v = u + at", "v - u = at\nt = a/(v - u)", "incorrect",
       "Line 2 (t = a/(v - u))"},
      {"make t the subject of v = u + at", "v - u = at", "incomplete", ""},
  };
  for (const auto& c : checks) expectVerdict(c);
}

TEST(TutorTopics, Ratio) {
  // Shares come from the total divided by the sum of the parts: 90 in 1 : 2 : 3 is 90/6 = 15 a
  // part, so 15, 30 and 45. They need not be whole, as 10 in 1 : 3 shows with 2.5 a part. A ratio
  // already in lowest terms is still solved and comes back unchanged.
  const Case cases[] = {
      {"simplify 12:18", "2 : 3", "Ratio"},
      {"Simplify the ratio 12 : 18 : 24", "2 : 3 : 4", "Ratio"},
      {"write 0.5 : 2 in its simplest form", "1 : 4", "Ratio"},
      {"simplify 5 : 7", "5 : 7", "Ratio"},
      {"Share 60 in the ratio 2:3", "24 and 36", "Ratio"},
      {"divide £90 in the ratio 1 : 2 : 3", "15, 30 and 45", "Ratio"},
      {"share 10 in the ratio 1 : 3", "2.5 and 7.5", "Ratio"},
  };
  for (const auto& c : cases) expectSolves(c);
  // Shares worked out here: total ÷ parts × each part.
  EXPECT_EQ(60.0 / 5 * 2, 24);
  // True arithmetic is not enough: 60 ÷ 2 = 30 holds, but it divides by one part of the ratio
  // instead of all 5, so it is expected to be incorrect. 6:9 equals the given ratio but still has
  // the factor 3, so it is only incomplete.
  const Mistake checks[] = {
      {"simplify 12:18", "12:18 = 6:9 = 2:3", "correct", ""},
      {"simplify 12:18", "6:9", "incomplete", ""},
      {"simplify 12:18", "6 : 9\n3 : 4", "incorrect", "Line 2 (3 : 4)"},
      {"Share 60 in the ratio 2:3", "2 + 3 = 5\n60 ÷ 5 = 12\n2 × 12 = 24\n3 × 12 = 36", "correct",
       ""},
      {"Share 60 in the ratio 2:3", "2 + 3 = 5\n60 ÷ 5 = 12\n2 × 12 = 24\n3 × 12 = 38", "incorrect",
       "Line 4 (3 × 12 = 38)"},
      {"Share 60 in the ratio 2:3", "60 ÷ 2 = 30\n30 × 3 = 90", "incorrect",
       "Line 1 (60 ÷ 2 = 30)"},
  };
  for (const auto& c : checks) expectVerdict(c);
}

TEST(TutorTopics, AveragesAndRange) {
  // These rows fix the edge cases. An even count takes the middle of two values, so 3, 7, 9, 12
  // has median (7 + 9)/2 = 8; a tie gives both modes, and a list without repeats has none. A mean
  // such as 5/3, whose decimal never ends, is given as a fraction only.
  const Case cases[] = {
      {"Find the mean of 3, 5, 7, 9", "6", "Averages and range"},
      {"mean, median, mode and range of 4, 8, 8, 2, 9",
       "mean = \\frac{31}{5} = 6.2, median = 8, mode = 8, range = 7", "Averages and range"},
      {"what is the median of 12 7 3 9", "8", "Averages and range"},
      {"find the range: 3, 9, 4", "6", "Averages and range"},
      {"Find the mode of 1, 2, 2, 3, 3", "2 and 3", "Averages and range"},
      {"find the mode of 1, 2, 3", "no mode", "Averages and range"},
      {"What is the mean of 2.5, 3.5, -1?", "\\frac{5}{3}", "Averages and range"},
  };
  for (const auto& c : cases) expectSolves(c);
  // Worked out here.
  std::vector<double> v = {4, 8, 8, 2, 9};
  // The start value 0.0 makes the running sum a double; it adds up to 31, and 31/5 = 6.2.
  EXPECT_DOUBLE_EQ(std::accumulate(v.begin(), v.end(), 0.0) / v.size(), 6.2);
  // The median and range below read by position, so they hold only after sorting: 2, 4, 8, 8, 9
  // has 8 in the middle and 9 - 2 = 7 between its ends.
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v[2], 8);
  EXPECT_EQ(v.back() - v.front(), 7);
  // 25 ÷ 4 = 6.25 is right for the wrong total, so the line with the total is the one named. 24 ÷
  // 3 = 8 is also true as a sum but divides by the wrong count. An ordered list is checked against
  // the data as well: the last row has a 9 where the second 8 belongs.
  const Mistake checks[] = {
      {"Find the mean of 3, 5, 7, 9", "3 + 5 + 7 + 9 = 24\n24 ÷ 4 = 6", "correct", ""},
      {"Find the mean of 3, 5, 7, 9", "3 + 5 + 7 + 9 = 25\n25 ÷ 4 = 6.25", "incorrect",
       "Line 1 (3 + 5 + 7 + 9 = 25)"},
      {"Find the mean of 3, 5, 7, 9", "3 + 5 + 7 + 9 = 24\n24 ÷ 3 = 8", "incorrect",
       "Line 2 (24 ÷ 3 = 8)"},
      {"mean, median, mode and range of 4, 8, 8, 2, 9",
       "mean = 31/5 = 6.2\n2, 4, 8, 8, 9\nmedian = 8\nmode = 8\nrange = 9 - 2 = 7", "correct", ""},
      {"mean, median, mode and range of 4, 8, 8, 2, 9", "mean = 31/5 = 6.2\nmedian = 4",
       "incorrect", "Line 2 (median = 4)"},
      {"mean, median, mode and range of 4, 8, 8, 2, 9", "2, 4, 8, 9, 9", "incorrect",
       "Line 1 (2, 4, 8, 9, 9)"},
  };
  for (const auto& c : checks) expectVerdict(c);
}

TEST(TutorTopics, StandardForm) {
  // The product row needs a carry: 3 × 5 = 15 and 10^4 × 10^5 = 10^9, and 15 × 10^9 must be
  // rewritten as 1.5 × 10^10.
  const Case cases[] = {
      {"Write 45000 in standard form", "4.5 \\times 10^{4}", "Standard form"},
      {"express 0.00056 in standard form.", "5.6 \\times 10^{-4}", "Standard form"},
      {"write 3.2 × 10^4 as an ordinary number", "32000", "Standard form"},
      {"(3 × 10^4) × (5 × 10^5), give your answer in standard form", "1.5 \\times 10^{10}",
       "Standard form"},
      {"calculate (8 × 10^6) ÷ (2 × 10^2) in standard form", "4 \\times 10^{4}", "Standard form"},
  };
  for (const auto& c : cases) expectSolves(c);
  auto t = NewMathsTutor();
  EXPECT_NEAR(eval(answerOf(t->solve("Write 45000 in standard form", "answer").text)), 45000, kTol);
  // The tolerance is tiny beside 0.00056, so an answer with the exponent out by one could not
  // pass.
  EXPECT_NEAR(eval(answerOf(t->solve("express 0.00056 in standard form", "answer").text)), 0.00056,
              1e-12);
  // 45 × 10^3 has the right value, but 45 is not below 10, so it is incomplete. Going on to 4.5 ×
  // 10^3 loses a factor of ten, and the line that does so is named.
  const Mistake checks[] = {
      {"Write 45000 in standard form", "4.5 × 10^4", "correct", ""},
      {"Write 45000 in standard form", "45 × 10^3", "incomplete", ""},
      {"Write 45000 in standard form", "45 × 10^3\n= 4.5 × 10^3", "incorrect",
       "Line 2 (= 4.5 × 10^3)"},
  };
  for (const auto& c : checks) expectVerdict(c);
}

TEST(TutorTopics, Differentiation) {
  // function repeats the prompt's function without words or "y =", with brackets where the
  // evaluator needs them, since it is evaluated directly.
  struct Diff {
    Case c;
    const char* function;
  };
  const Diff cases[] = {
      {{"differentiate 3x^2 + 2x - 5", "6x + 2", "Differentiation"}, "3x^2 + 2x - 5"},
      {{"Find dy/dx when y = x^3 - 4x", "\\frac{dy}{dx} = 3x^{2} - 4", "Differentiation"},
       "x^3 - 4x"},
      {{"differentiate f(x) = x(x + 1)", "f'(x) = 2x + 1", "Differentiation"}, "x(x + 1)"},
      {{"d/dx (2x^-1)", "-2x^{-2}", "Differentiation"}, "2x^(-1)"},
      {{"Differentiate 1/2t^4 with respect to t", "2t^{3}", "Differentiation"}, "(1/2)t^4"},
  };
  for (const auto& d : cases) {
    expectSolves(d.c);
    // Against a difference quotient of the function.
    std::string answer = d.c.answer;
    // Drops a left side such as "\frac{dy}{dx}" or "f'(x)", which the evaluator should not be
    // given; an answer without " = " is used whole.
    if (size_t eq = answer.find(" = "); eq != std::string::npos) answer = answer.substr(eq + 3);
    // The letter is taken from the function itself, so a function of x must not contain a t
    // anywhere.
    char x = std::string(d.function).find('t') != std::string::npos ? 't' : 'x';
    for (double p : kPoints) {
      double h = 1e-5;
      // Stepping h to both sides cancels the error of order h, leaving one of order h^2: for x^3 -
      // 4x the quotient is 3x^2 - 4 + h^2, about 1e-10 off. That, with rounding, has to stay
      // within the 1e-4 allowed below.
      double slope = (eval(d.function, {{x, p + h}}) - eval(d.function, {{x, p - h}})) / (2 * h);
      EXPECT_NEAR(eval(answer, {{x, p}}), slope, 1e-4) << d.c.prompt << " at " << p;
    }
  }
  const Mistake checks[] = {
      {"differentiate 3x^2 + 2x - 5", "dy/dx = 6x + 2", "correct", ""},
      {"differentiate 3x^2 + 2x - 5", "y = 3x^2 + 2x - 5\ndy/dx = 6x + 2 - 5", "incorrect",
       "Line 2 (dy/dx = 6x + 2 - 5)"},
      {"differentiate 3x^2 + 2x - 5", "3 × 2x + 2\n= 6x + 2", "correct", ""},
      {"differentiate 3x^2 + 2x - 5", "3x + 2", "incorrect", "Line 1 (3x + 2)"},
  };
  for (const auto& c : checks) expectVerdict(c);
}

TEST(TutorTopics, WorkingAsStudentsWriteIt) {
  // The place quotes the whole line as typed, even when only its last "=" is false. In the mixed
  // number rows a space joins whole and fraction by addition, not multiplication: 2 3/4 is 11/4,
  // while 2 2/4 is only 5/2.
  const Mistake checks[] = {
      // A line that starts with "=" continues the one before.
      {"2 × 3 + 4", "= 6 + 4\n= 10", "correct", ""},
      {"2 × 3 + 4", "6 + 4\n= 11", "incorrect", "Line 2 (= 11)"},
      // Several "=" on one line; the first false one is named.
      {"2 × 3 + 4", "6 + 4 = 10 = 5 × 2", "correct", ""},
      {"2 × 3 + 4", "6 + 4 = 10 = 5 × 3", "incorrect", "Line 1 (6 + 4 = 10 = 5 × 3)"},
      // × ÷ · and the Unicode minus, and spaces anywhere.
      {"12 ÷ 4 − 1", "3−1\n=2", "correct", ""},
      {"2·5 − 3", "10 - 3 = 7", "correct", ""},
      {"5x − 3 = 2x + 9", "3x=12\nx  =  4", "correct", ""},
      // Mixed numbers.
      {"2 1/2 + 1/4", "5/2 + 1/4 = 10/4 + 1/4 = 11/4", "correct", ""},
      {"2 1/2 + 1/4", "2 3/4", "correct", ""},
      {"2 1/2 + 1/4", "2 2/4", "incorrect", "Line 1 (2 2/4)"},
      {"1 1/2 × 2", "3/2 × 2 = 3", "correct", ""},
  };
  for (const auto& c : checks) expectVerdict(c);
}

// Every kind of question can be explained step by step, followed up and
// practised, and its practice question reads back as the same kind.
TEST(TutorTopics, EveryKindExplainsFollowsUpAndPractises) {
  const char* prompts[] = {
      "Increase 50 by 20%",
      "express 18 as a percentage of 72",
      "Solve x^2 + 5x + 6 = 0",
      "Solve x^2 + 3x + 1 = 0",
      "2x + y = 7 and x - y = 2",
      "Expand (x + 2)(x + 3)",
      "factorise 2x^2 + 7x + 3",
      "Factorise x^2 - 9",
      "simplify (2x^3)^2",
      "Make t the subject of v = u + at",
      "simplify 12:18",
      "Share 60 in the ratio 2:3",
      "mean, median, mode and range of 4, 8, 8, 2, 9",
      "Write 45000 in standard form",
      "differentiate 3x^2 + 2x - 5",
  };
  // One tutor serves all the prompts, so an answer must not depend on the questions asked before
  // it.
  auto t = NewMathsTutor();
  for (const char* p : prompts) {
    // The full answer is the reference for the rest of the loop: the follow-up must keep its
    // answer and the practice question its topic, so an unsolved prompt stops the test here.
    TutorReply full = t->solve(p, "long");
    ASSERT_TRUE(full.solved) << p;
    TutorReply step = t->explainStep(p, 1);
    EXPECT_TRUE(step.solved) << p;
    EXPECT_NE(step.text.find("Why this works: "), std::string::npos) << step.text;
    TutorReply again = t->followup(p, "why?");
    EXPECT_TRUE(again.solved) << p;
    EXPECT_EQ(answerOf(again.text), answerOf(full.text)) << p;
    // A practice question must depend only on the prompt and the seed. Its text must equal what
    // solve gives for that question, so practice cannot drift from the ordinary solution.
    for (uint64_t seed : {1u, 2u, 3u}) {
      TutorReply practice = t->practice(p, seed);
      ASSERT_TRUE(practice.solved) << p << "\n" << practice.text;
      EXPECT_EQ(practice.topic, full.topic) << p << " -> " << practice.question;
      EXPECT_EQ(practice.text, t->solve(practice.question, "long").text) << practice.question;
      EXPECT_EQ(t->practice(p, seed).question, practice.question)
          << "the same seed, the same question";
    }
  }
}

TEST(TutorTopics, HugeNumbersAreExactAndBoundedWorkIsRefused) {
  auto t = NewMathsTutor();
  // Exact beyond 64 and 128 bits.
  EXPECT_EQ(answerOf(t->solve("2^200 - 2^199", "answer").text),
            "803469022129495137770981046170581301261101496891396417650688");
  // Both numbers are beyond 64 bits although the quotient is small, so the division itself has to
  // be exact.
  EXPECT_EQ(
      answerOf(t->solve("Solve 100000000000000000000x = 300000000000000000000000", "answer").text),
      "x = 3000");
  EXPECT_EQ(answerOf(t->solve("Expand (x + 10000000000000000000)^2", "answer").text),
            "x^{2} + 20000000000000000000x + 100000000000000000000000000000000000000");
  // Work beyond the bounds is refused at once, charged nothing.
  for (const char* huge : {"2^1000000000", "7^5000", "(x + 1)^1000", "differentiate x^100000",
                           "Expand (x + y + z + 1)^12", "9^9^9"}) {
    // A steady clock is not moved by changes to the system time. The limit covers the whole call,
    // so a refusal that comes only after long work fails as well.
    auto start = std::chrono::steady_clock::now();
    TutorReply r = t->solve(huge, "long");
    EXPECT_FALSE(r.solved) << huge << "\n" << r.text;
    EXPECT_NE(r.text.find("Nothing was charged"), std::string::npos) << r.text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << huge;
  }
}

// The prompts fail in different ways: a topic outside maths, a cubic, too few equations, a letter
// not in the formula, a zero in a ratio, an empty list. The three simultaneous equations do agree,
// at x = 2 and y = 1, so they are not refused for contradicting each other; and 1/3 has no finite
// decimal to write in standard form.
TEST(TutorTopics, OtherQuestionsAreRefusedHonestly) {
  auto t = NewMathsTutor();
  for (const char* other :
       {"What is photosynthesis?", "x^3 = 8", "solve x + y = 3", "why?",
        "make q the subject of v = u + at", "simplify 12 : 0", "mean of", "differentiate sin x",
        "Solve the simultaneous equations x + y = 3, x - y = 1, x + 2y = 4", "increase 50 by",
        "Write 1/3 in standard form"}) {
    TutorReply r = t->solve(other, "long");
    EXPECT_FALSE(r.solved) << other << "\n" << r.text;
    EXPECT_NE(r.text.find("Nothing was charged"), std::string::npos) << r.text;
  }
}

}  // namespace
}  // namespace tavrin::server
