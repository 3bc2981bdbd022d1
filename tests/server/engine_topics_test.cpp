// The maths tutor topic by topic: each table gives questions in the words
// students use with the exact answers they must get, and working with a
// planted mistake that must be found on the right line. The answers are
// also checked by a second, independent route (topic_checks.h): an
// evaluator of its own substitutes solutions back into equations, compares
// expansions and factorisations numerically at several points, checks a
// derivative against a difference quotient, and works out averages,
// percentages and ratios directly.
#include "topic_checks.h"

namespace tavrin::server {
namespace {

using namespace topic_test;

// Results are kept exact and not rounded to suit money or whole percents: 19.99 less 10% is
// 17.991, and 1 out of 3 is 100/3 percent. A pound sign, "percent" for % and closing punctuation
// must not change how a question is read.
TEST(TutorTopics, PercentagesInWords) {
  const Case cases[] = {
      {"increase 50 by 20%", "60", "Percentages"},
      {"Increase £50 by 20 percent.", "60", "Percentages"},
      {"decrease 80 by 25%", "60", "Percentages"},
      {"Decrease 19.99 by 10%?", "17.991", "Percentages"},
      {"what is 15% of 80", "12", "Percentages"},
      {"What is 15% of 80?", "12", "Percentages"},
      {"express 18 as a percentage of 72", "25%", "Percentages"},
      {"Express 1 as a percentage of 3.", "\\frac{100}{3}%", "Percentages"},
      {"what percentage of 72 is 18?", "25%", "Percentages"},
  };
  for (const auto& c : cases) expectSolves(c);
  // Worked out directly.
  EXPECT_NEAR(50 * 1.2, eval(answerOf(NewMathsTutor()->solve("increase 50 by 20%", "answer").text)),
              kTol);
  // 19.99 * 0.9 is binary floating point and the engine's answer is a decimal text, so the two are
  // compared within a tolerance and not for equality.
  EXPECT_NEAR(19.99 * 0.9,
              eval(answerOf(NewMathsTutor()->solve("Decrease 19.99 by 10%", "answer").text)), kTol);
  const Mistake checks[] = {
      {"Increase 50 by 20%", "20% of 50 = 10\n50 + 10 = 60", "correct", ""},
      {"Increase 50 by 20%", "50 × 1.2 = 60", "correct", ""},
      {"Increase 50 by 20%", "20% of 50 = 10\n50 - 10 = 40", "incorrect", "Line 2 (50 - 10 = 40)"},
      {"Increase 50 by 20%", "20% of 50 = 12\n50 + 12 = 62", "incorrect",
       "Line 1 (20% of 50 = 12)"},
      {"decrease 80 by 25%", "25/100 × 80 = 20\n= 60", "incorrect", "Line 2 (= 60)"},
      {"decrease 80 by 25%", "25/100 × 80 = 20\n80 - 20 = 60", "correct", ""},
      {"express 18 as a percentage of 72", "18/72 = 1/4\n1/4 × 100 = 25%", "correct", ""},
      {"express 18 as a percentage of 72", "18/72 = 1/3\n1/3 × 100 = 33%", "incorrect",
       "Line 1 (18/72 = 1/3)"},
  };
  for (const auto& c : checks) expectVerdict(c);
}

// Each row is checked twice: the answer's text against the table, then its roots against
// coefficients typed in by hand. A wrong answer copied into the table would therefore still fail.
TEST(TutorTopics, QuadraticEquations) {
  struct Quad {
    Case c;
    double a, b, k;  // ax^2 + bx + k = 0, for the independent check
  };
  // The coefficients are those after everything is moved to the left: x² = 5x becomes 1, -5, 0,
  // and x(x + 1) = 12 becomes 1, 1, -12. A changed question needs its three numbers changed with
  // it.
  const Quad cases[] = {
      {{"Solve x^2 + 5x + 6 = 0", "x = -2 or x = -3", "Quadratic equations"}, 1, 5, 6},
      {{"x^2 = 4", "x = 2 or x = -2", "Quadratic equations"}, 1, 0, -4},
      {{"solve 2x^2 + 7x + 3 = 0.", "x = -\\frac{1}{2} or x = -3", "Quadratic equations"}, 2, 7, 3},
      {{"solve x² = 5x", "x = 0 or x = 5", "Quadratic equations"}, 1, -5, 0},
      {{"find x: x^2 - 6x + 9 = 0", "x = 3", "Quadratic equations"}, 1, -6, 9},
      {{"3x^2 − 12 = 0", "x = 2 or x = -2", "Quadratic equations"}, 3, 0, -12},
      {{"Solve x^2 + 3x + 1 = 0", "x = \\frac{-3 + \\sqrt{5}}{2} or x = \\frac{-3 - \\sqrt{5}}{2}",
        "Quadratic equations"},
       1,
       3,
       1},
      {{"x^2 + 4x - 1 = 0", "x = -2 + \\sqrt{5} or x = -2 - \\sqrt{5}", "Quadratic equations"},
       1,
       4,
       -1},
      {{"solve for y: 2y^2 - 2y - 1 = 0",
        "y = \\frac{1 + \\sqrt{3}}{2} or y = \\frac{1 - \\sqrt{3}}{2}", "Quadratic equations"},
       2,
       -2,
       -1},
      {{"x^2 + x + 1 = 0", "There are no real solutions", "Quadratic equations"}, 1, 1, 1},
      {{"x(x + 1) = 12", "x = 3 or x = -4", "Quadratic equations"}, 1, 1, -12},
  };
  for (const auto& q : cases) {
    expectSolves(q.c);
    // Substitute every root back, and compare with the formula worked here.
    std::string answer = q.c.answer;
    double disc = q.b * q.b - 4 * q.a * q.k;
    // There are no roots to put back here, and the square root of a negative number below would be
    // NaN. What is left to confirm is the sign: for x^2 + x + 1 it is 1 - 4 = -3.
    if (answer.rfind("There are no", 0) == 0) {
      EXPECT_LT(disc, 0) << q.c.prompt;
      continue;
    }
    // The answer starts with the unknown's letter, which is y in one row, so the letter is taken
    // from there and not assumed to be x.
    char x = answer[0];
    std::vector<double> roots = rootsIn(answer, x);
    // This shows that the roots given are right but not that none is missing; the comparison with
    // the formula below covers that.
    for (double r : roots) EXPECT_NEAR(q.a * r * r + q.b * r + q.k, 0, kTol) << q.c.prompt;
    // When the discriminant is 0 both entries are the same: x^2 - 6x + 9 gives 3 twice, and the
    // single root in the answer matches both.
    std::vector<double> formula = {(-q.b + std::sqrt(disc)) / (2 * q.a),
                                   (-q.b - std::sqrt(disc)) / (2 * q.a)};
    // Each formula root may match any root of the answer, since the order differs between rows: x²
    // = 5x lists 0 before 5.
    for (double f : formula)
      EXPECT_TRUE(std::any_of(roots.begin(), roots.end(),
                              [&](double r) { return std::fabs(r - f) < kTol; }))
          << q.c.prompt << ": the formula gives " << f;
  }
  const Mistake checks[] = {
      {"x^2 + 5x + 6 = 0", "(x + 2)(x + 3) = 0\nx + 2 = 0 or x + 3 = 0\nx = -2 or x = -3",
       "correct", ""},
      {"x^2 + 5x + 6 = 0", "(x + 2)(x - 3) = 0\nx = -2 or x = 3", "incorrect",
       "Line 1 ((x + 2)(x - 3) = 0) does not follow"},
      {"x^2 + 5x + 6 = 0", "(x + 2)(x + 3) = 0\nx = 2 or x = 3", "incorrect",
       "Line 2 (x = 2 or x = 3) does not follow"},
      {"x^2 + 5x + 6 = 0", "(x + 2)(x + 3) = 0", "incomplete", ""},
      {"x^2 + 3x + 1 = 0", "a = 1, b = 3, c = 1\nb^2 - 4ac = 9 - 4 = 5\nx = (-3 ± √5)/2", "correct",
       ""},
      {"x^2 + 3x + 1 = 0", "a = 1, b = 3, c = 1\nb^2 - 4ac = 9 + 4 = 13\nx = (-3 ± √13)/2",
       "incorrect", "Line 2 (b^2 - 4ac = 9 + 4 = 13)"},
      {"x^2 + 3x + 1 = 0", "x = \\frac{-3 \\pm \\sqrt{5}}{2}", "correct", ""},
      {"x^2 + 3x + 1 = 0", "a = 1, b = -3, c = 1", "incorrect", "Line 1 (a = 1, b = -3, c = 1)"},
  };
  for (const auto& c : checks) expectVerdict(c);
}

TEST(TutorTopics, SimultaneousEquations) {
  struct Sim {
    Case c;
    // The two equations as a1 x + b1 y = c1 and a2 x + b2 y = c2, with the first letter of the
    // answer in the x place. For 5a - 2b = 1 the letter a takes that place.
    double a1, b1, c1, a2, b2, c2;
  };
  const Sim cases[] = {
      {{"Solve the simultaneous equations 2x + y = 7 and x - y = 2", "x = 3, y = 1",
        "Simultaneous equations"},
       2,
       1,
       7,
       1,
       -1,
       2},
      {{"3x + 2y = 16, 2x + 3y = 14", "x = 4, y = 2", "Simultaneous equations"},
       3,
       2,
       16,
       2,
       3,
       14},
      {{"solve 5a - 2b = 1; 3a + 4b = 11", "a = 1, b = 2", "Simultaneous equations"},
       5,
       -2,
       1,
       3,
       4,
       11},
      {{"x + y = 1/2 and x - y = 3/2", "x = 1, y = -\\frac{1}{2}", "Simultaneous equations"},
       1,
       1,
       0.5,
       1,
       -1,
       1.5},
      {{"x + y = 3 and 2x + 2y = 6", "There are infinitely many solutions",
        "Simultaneous equations"},
       1,
       1,
       3,
       2,
       2,
       6},
      {{"x + y = 3 and x + y = 5", "There is no solution", "Simultaneous equations"},
       1,
       1,
       3,
       1,
       1,
       5},
  };
  for (const auto& s : cases) {
    expectSolves(s.c);
    std::string answer = s.c.answer;
    if (answer.rfind("There", 0) == 0) {
      // A zero determinant means that the left sides are multiples of each other, so there can't
      // be exactly one solution: for x + y and 2x + 2y it is 1 × 2 - 2 × 1 = 0. It holds both for
      // no solution and for infinitely many; the answer's text tells which.
      EXPECT_NEAR(s.a1 * s.b2 - s.a2 * s.b1, 0, kTol);
      continue;
    }
    auto pair = splitOn(answer, ", ");
    // Stops before the indexing below if the answer doesn't have exactly two parts.
    ASSERT_EQ(pair.size(), 2u);
    // Skips the four characters of "x = ", which relies on one-letter unknowns and on the answer
    // giving them in the order of the coefficient columns.
    double x = eval(pair[0].substr(4)), y = eval(pair[1].substr(4));
    // Both equations are needed, as a wrong pair can satisfy one: x = 5, y = -3 fits 2x + y = 7,
    // but x - y is 8 and not 2.
    EXPECT_NEAR(s.a1 * x + s.b1 * y, s.c1, kTol) << s.c.prompt;
    EXPECT_NEAR(s.a2 * x + s.b2 * y, s.c2, kTol) << s.c.prompt;
  }
  // A line may combine the equations, as 3x = 9 does by adding them, or scale them, as 9x + 6y =
  // 48 does. In the last row the x terms are subtracted but the right sides added, 48 + 28 = 76
  // where 48 - 28 = 20 is due, so the third line is blamed and the two before it stand.
  const Mistake checks[] = {
      {"2x + y = 7 and x - y = 2", "3x = 9\nx = 3\n6 + y = 7\ny = 1", "correct", ""},
      {"2x + y = 7 and x - y = 2", "3x = 9\nx = 3\ny = 2", "incorrect", "Line 3 (y = 2)"},
      {"2x + y = 7 and x - y = 2", "x = 5\ny = -3", "incorrect", "Line 1 (x = 5)"},
      {"2x + y = 7 and x - y = 2", "3x = 9\nx = 3", "incomplete", ""},
      {"3x + 2y = 16, 2x + 3y = 14", "9x + 6y = 48\n4x + 6y = 28\n5x = 20\nx = 4, y = 2", "correct",
       ""},
      {"3x + 2y = 16, 2x + 3y = 14", "9x + 6y = 48\n4x + 6y = 28\n5x = 76", "incorrect",
       "Line 3 (5x = 76)"},
  };
  for (const auto& c : checks) expectVerdict(c);
}

// Expanding, simplifying and factorising: the answer must equal the
// question at several points (so the expansion or factorisation is the
// same expression), checked by the evaluator here.
void expectSameExpression(const std::string& question, const std::string& answer,
                          const std::string& letters) {
  for (double p : kPoints) {
    std::map<char, double> vars;
    double shift = 0;
    // The shift grows before it is used, so the first letter gets p + 0.37 and the second p +
    // 0.74. With equal values, 5ab - a and 5ab - b would look the same. Letters that an expression
    // doesn't contain may be listed too, as the factorising test does with y.
    for (char c : letters) vars[c] = p + (shift += 0.37);
    // The tolerance grows with the value, since rounding errors do, and the added 1 keeps it from
    // shrinking to nothing when the value is close to 0.
    EXPECT_NEAR(eval(question, vars), eval(answer, vars),
                1e-6 * (1 + std::fabs(eval(question, vars))))
        << question << " vs " << answer;
  }
}

TEST(TutorTopics, ExpandingSimplifyingAndIndices) {
  struct Alg {
    Case c;
    // Given apart from the question because that has words in it, and so that the intended reading
    // is spelled out: 6x^5 / 2x^2 means division by all of 2x^2, giving 3x^3, hence the brackets
    // in that row. Read strictly from left to right it would be 3x^7.
    const char* expression;  // the question's expression, for the check
    const char* letters;
  };
  const Alg cases[] = {
      {{"Expand (x + 2)(x + 3)", "x^{2} + 5x + 6", "Expanding brackets"}, "(x + 2)(x + 3)", "x"},
      {{"expand 3(x - 4)", "3x - 12", "Expanding brackets"}, "3(x - 4)", "x"},
      {{"Expand and simplify 2(x + 1) + 3(x - 2)", "5x - 4", "Expanding brackets"},
       "2(x + 1) + 3(x - 2)",
       "x"},
      {{"expand (x + 3)^2", "x^{2} + 6x + 9", "Expanding brackets"}, "(x + 3)^2", "x"},
      {{"multiply out (2a - b)(a + 3b)", "2a^{2} + 5ab - 3b^{2}", "Expanding brackets"},
       "(2a - b)(a + 3b)",
       "ab"},
      {{"simplify 2x + 3x - 4 + 1", "5x - 3", "Simplifying expressions"}, "2x + 3x - 4 + 1", "x"},
      {{"Simplify 3ab + 2ab - a", "5ab - a", "Simplifying expressions"}, "3ab + 2ab - a", "ab"},
      {{"Simplify x^3 × x^4", "x^{7}", "Indices"}, "x^3 * x^4", "x"},
      {{"simplify x^5 ÷ x^2", "x^{3}", "Indices"}, "x^5 / x^2", "x"},
      {{"simplify (2x^3)^2", "4x^{6}", "Indices"}, "(2x^3)^2", "x"},
      {{"simplify 6x^5 / 2x^2", "3x^{3}", "Indices"}, "6x^5 / (2x^2)", "x"},
      {{"Simplify (x^2)^3 * x^0", "x^{6}", "Indices"}, "(x^2)^3 * x^0", "x"},
      {{"simplify x^2 / x^5", "x^{-3}", "Indices"}, "x^2 / x^5", "x"},
  };
  for (const auto& a : cases) {
    expectSolves(a.c);
    expectSameExpression(a.expression, a.c.answer, a.letters);
  }
  // Equal in value isn't enough: x^2 + 3x + 2x + 6 is right but incomplete until the like terms
  // are collected. The planted mistakes are a bracket multiplied only in its first term, 3x - 4
  // for 3x - 12, and indices multiplied instead of added, x^12 for x^7.
  const Mistake checks[] = {
      {"Expand (x + 2)(x + 3)", "x^2 + 3x + 2x + 6\n= x^2 + 5x + 6", "correct", ""},
      {"Expand (x + 2)(x + 3)", "x^2 + 3x + 2x + 6\n= x^2 + 6x + 6", "incorrect",
       "Line 2 (= x^2 + 6x + 6)"},
      {"Expand (x + 2)(x + 3)", "x^2 + 3x + 2x + 6", "incomplete", ""},
      {"expand 3(x - 4)", "3x - 4", "incorrect", "Line 1 (3x - 4)"},
      {"simplify x^3 * x^4", "x^(3+4) = x^7", "correct", ""},
      {"simplify x^3 * x^4", "x^12", "incorrect", "Line 1 (x^12)"},
      {"simplify 2x + 3x - 4 + 1", "5x - 3", "correct", ""},
  };
  for (const auto& c : checks) expectVerdict(c);
}

TEST(TutorTopics, Factorising) {
  struct Fac {
    Case c;
    const char* expression;
  };
  // Expressions that don't factorise are still solved: the answer repeats the expression with a
  // note. Common factors come out first, so 3x^2 - 12 becomes 3(x^2 - 4) and then 3(x - 2)(x + 2).
  const Fac cases[] = {
      {{"Factorise 6x + 9", "3(2x + 3)", "Factorising"}, "6x + 9"},
      {{"factorise x^2 + 5x", "x(x + 5)", "Factorising"}, "x^2 + 5x"},
      {{"factorise x^2 + 5x + 6", "(x + 2)(x + 3)", "Factorising"}, "x^2 + 5x + 6"},
      {{"Factorise x^2 - 9", "(x - 3)(x + 3)", "Factorising"}, "x^2 - 9"},
      {{"factorise 2x^2 + 7x + 3", "(2x + 1)(x + 3)", "Factorising"}, "2x^2 + 7x + 3"},
      {{"factorise 4x^2 - 25", "(2x - 5)(2x + 5)", "Factorising"}, "4x^2 - 25"},
      {{"Factorise fully 3x^2 - 12", "3(x - 2)(x + 2)", "Factorising"}, "3x^2 - 12"},
      {{"factorize 6x^2 - x - 2", "(3x - 2)(2x + 1)", "Factorising"}, "6x^2 - x - 2"},
      {{"factorise x^2 + y", "x^{2} + y (it does not factorise)", "Factorising"}, "x^2 + y"},
      {{"factorise x^2 + x + 1", "x^{2} + x + 1 (it does not factorise)", "Factorising"},
       "x^2 + x + 1"},
  };
  for (const auto& f : cases) {
    expectSolves(f.c);
    std::string answer = f.c.answer;
    // Cuts off the note so that only maths reaches the evaluator. In the other rows find gives
    // npos, and substr then keeps the whole answer.
    answer = answer.substr(0, answer.find(" (it does"));
    expectSameExpression(f.expression, answer, "xy");  // expanding it gives the question back
  }
  const Mistake checks[] = {
      {"factorise x^2 + 5x + 6", "(x + 2)(x + 3)", "correct", ""},
      {"factorise x^2 + 5x + 6", "(x + 1)(x + 6)", "incorrect", "Line 1 ((x + 1)(x + 6))"},
      {"factorise 2x^2 + 7x + 3", "2x^2 + x + 6x + 3\nx(2x + 1) + 3(2x + 1)\n(2x + 1)(x + 3)",
       "correct", ""},
      {"factorise 2x^2 + 7x + 3", "2x^2 + x + 6x + 3\nx(2x + 1) + 3(2x + 3)", "incorrect",
       "Line 2 (x(2x + 1) + 3(2x + 3))"},
      {"factorise 2x^2 + 7x + 3", "2x^2 + x + 6x + 3", "incomplete", ""},
  };
  for (const auto& c : checks) expectVerdict(c);
}

}  // namespace
}  // namespace tavrin::server
