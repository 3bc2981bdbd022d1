// The maths tutor topic by topic: each table gives questions in the words
// students use with the exact answers they must get, and working with a
// planted mistake that must be found on the right line. The answers are
// also checked by a second, independent route in this file: an evaluator
// of its own substitutes solutions back into equations, compares
// expansions and factorisations numerically at several points, checks a
// derivative against a difference quotient, and works out averages,
// percentages and ratios directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "tutor/tutor.h"

namespace tavrin::server {
namespace {

std::string answerOf(const std::string& reply) {
  auto at = reply.find("[answer] ");
  if (at == std::string::npos) return "";
  auto end = reply.find('\n', at);
  return reply.substr(at + 9, end - at - 9);
}

// --- An evaluator of its own ---------------------------------------------------
// Reads both what students type and the reply notation (\frac, \sqrt,
// \times, x^{2}, implicit products) into doubles, letters from a table.

class Eval {
 public:
  Eval(std::string s, std::map<char, double> vars) : s_(std::move(s)), vars_(std::move(vars)) {
    replace("\\times", "*");
    replace("\\div", "/");
    replace("\\cdot", "*");
    replace("\xc3\x97", "*");
    replace("\xc3\xb7", "/");
    replace("\xe2\x88\x92", "-");
    replace("\\left", "");
    replace("\\right", "");
  }
  double value() {
    double v = sum();
    skip();
    if (p_ != s_.size()) bad = true;
    return v;
  }
  bool bad = false;

 private:
  void replace(const std::string& a, const std::string& b) {
    for (size_t at = s_.find(a); at != std::string::npos; at = s_.find(a, at + b.size()))
      s_.replace(at, a.size(), b);
  }
  void skip() {
    while (p_ < s_.size() && s_[p_] == ' ') ++p_;
  }
  bool eat(char c) {
    skip();
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool word(const char* w) {
    skip();
    size_t n = std::string(w).size();
    if (s_.compare(p_, n, w) == 0) {
      p_ += n;
      return true;
    }
    return false;
  }
  double sum() {
    double v = product();
    for (;;) {
      if (eat('+'))
        v += product();
      else if (eat('-'))
        v -= product();
      else
        return v;
    }
  }
  double product() {
    double v = unary();
    for (;;) {
      skip();
      if (eat('*')) {
        v *= unary();
      } else if (eat('/')) {
        v /= unary();
      } else if (p_ < s_.size() &&
                 (std::isalpha(static_cast<unsigned char>(s_[p_])) || s_[p_] == '(' ||
                  s_[p_] == '\\' || std::isdigit(static_cast<unsigned char>(s_[p_])))) {
        v *= power();
      } else {
        return v;
      }
    }
  }
  double unary() {
    if (eat('-')) return -unary();
    return power();
  }
  double power() {
    double b = atom();
    if (eat('^')) {
      double e = eat('{') ? braced() : atom();
      return std::pow(b, e);
    }
    return b;
  }
  double braced() {
    double v = sum();
    if (!eat('}')) bad = true;
    return v;
  }
  double atom() {
    skip();
    if (word("\\frac")) {
      if (!eat('{')) bad = true;
      double a = braced();
      if (!eat('{')) bad = true;
      return a / braced();
    }
    if (word("\\sqrt")) {
      if (!eat('{')) bad = true;
      return std::sqrt(braced());
    }
    if (eat('(')) {
      double v = sum();
      if (!eat(')')) bad = true;
      return v;
    }
    if (eat('{')) return braced();
    if (p_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[p_])) || s_[p_] == '.')) {
      size_t end = p_;
      while (end < s_.size() &&
             (std::isdigit(static_cast<unsigned char>(s_[end])) || s_[end] == '.'))
        ++end;
      double v = std::stod(s_.substr(p_, end - p_));
      p_ = end;
      return v;
    }
    if (p_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p_]))) {
      char c = s_[p_++];
      auto it = vars_.find(c);
      if (it == vars_.end()) {
        bad = true;
        return 0;
      }
      return it->second;
    }
    bad = true;
    return 0;
  }
  std::string s_;
  std::map<char, double> vars_;
  size_t p_ = 0;
};

double eval(const std::string& s, std::map<char, double> vars = {}) {
  Eval e(s, std::move(vars));
  double v = e.value();
  EXPECT_FALSE(e.bad) << "the test's evaluator can't read: " << s;
  return v;
}

std::vector<std::string> splitOn(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, start)) {
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

// "x = -2 or x = -3" → {-2, -3}.
std::vector<double> rootsIn(const std::string& answer, char x) {
  std::vector<double> out;
  for (const std::string& alt : splitOn(answer, " or ")) {
    std::string prefix = std::string(1, x) + " = ";
    EXPECT_EQ(alt.rfind(prefix, 0), 0u) << answer;
    out.push_back(eval(alt.substr(prefix.size())));
  }
  return out;
}

constexpr double kTol = 1e-7;
const double kPoints[] = {1.3, -0.7, 2.9, 0.45};

// --- Tables ---------------------------------------------------------------

struct Case {
  const char* prompt;
  const char* answer;
  const char* topic;
};

void expectSolves(const Case& c) {
  static auto t = NewMathsTutor();
  for (const char* level : {"long", "short", "answer"}) {
    TutorReply r = t->solve(c.prompt, level);
    ASSERT_TRUE(r.solved) << c.prompt << "\n" << r.text;
    EXPECT_EQ(answerOf(r.text), c.answer) << c.prompt << " (" << level << ")\n" << r.text;
    EXPECT_EQ(r.topic, c.topic) << c.prompt;
    EXPECT_EQ(r.text.rfind("[topic] " + std::string(c.topic) + "\n", 0), 0u) << r.text;
    if (std::string(level) == "answer")
      EXPECT_EQ(r.text.find("[step"), std::string::npos) << r.text;
    else
      EXPECT_NE(r.text.find("[step 1] "), std::string::npos) << r.text;
  }
}

struct Mistake {
  const char* question;
  const char* working;
  const char* verdict;
  const char* mistakeStarts;  // "" when there is no mistake
};

void expectVerdict(const Mistake& c) {
  static auto t = NewMathsTutor();
  TutorReply r = t->check(c.question, c.working);
  ASSERT_TRUE(r.solved) << c.question << "\n" << r.text;
  EXPECT_NE(r.text.find(std::string("[verdict] ") + c.verdict + "\n"), std::string::npos)
      << c.question << " / " << c.working << "\n"
      << r.text;
  auto m = r.text.find("[mistake] ");
  if (*c.mistakeStarts) {
    ASSERT_NE(m, std::string::npos) << r.text;
    EXPECT_EQ(r.text.substr(m + 10, std::string(c.mistakeStarts).size()), c.mistakeStarts)
        << r.text;
  } else {
    EXPECT_EQ(m, std::string::npos) << r.text;
  }
}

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

TEST(TutorTopics, QuadraticEquations) {
  struct Quad {
    Case c;
    double a, b, k;  // ax^2 + bx + k = 0, for the independent check
  };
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
    if (answer.rfind("There are no", 0) == 0) {
      EXPECT_LT(disc, 0) << q.c.prompt;
      continue;
    }
    char x = answer[0];
    std::vector<double> roots = rootsIn(answer, x);
    for (double r : roots) EXPECT_NEAR(q.a * r * r + q.b * r + q.k, 0, kTol) << q.c.prompt;
    std::vector<double> formula = {(-q.b + std::sqrt(disc)) / (2 * q.a),
                                   (-q.b - std::sqrt(disc)) / (2 * q.a)};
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
      EXPECT_NEAR(s.a1 * s.b2 - s.a2 * s.b1, 0, kTol);
      continue;
    }
    auto pair = splitOn(answer, ", ");
    ASSERT_EQ(pair.size(), 2u);
    double x = eval(pair[0].substr(4)), y = eval(pair[1].substr(4));
    EXPECT_NEAR(s.a1 * x + s.b1 * y, s.c1, kTol) << s.c.prompt;
    EXPECT_NEAR(s.a2 * x + s.b2 * y, s.c2, kTol) << s.c.prompt;
  }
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
    for (char c : letters) vars[c] = p + (shift += 0.37);
    EXPECT_NEAR(eval(question, vars), eval(answer, vars),
                1e-6 * (1 + std::fabs(eval(question, vars))))
        << question << " vs " << answer;
  }
}

TEST(TutorTopics, ExpandingSimplifyingAndIndices) {
  struct Alg {
    Case c;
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

TEST(TutorTopics, RearrangingFormulae) {
  struct Formula {
    Case c;
    const char* left;
    const char* right;
    char subject;
    const char* others;
  };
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
      double shift = 0;
      for (char c : std::string(f.others)) vars[c] = p + (shift += 1.1);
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
  EXPECT_DOUBLE_EQ(std::accumulate(v.begin(), v.end(), 0.0) / v.size(), 6.2);
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v[2], 8);
  EXPECT_EQ(v.back() - v.front(), 7);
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
  EXPECT_NEAR(eval(answerOf(t->solve("express 0.00056 in standard form", "answer").text)), 0.00056,
              1e-12);
  const Mistake checks[] = {
      {"Write 45000 in standard form", "4.5 × 10^4", "correct", ""},
      {"Write 45000 in standard form", "45 × 10^3", "incomplete", ""},
      {"Write 45000 in standard form", "45 × 10^3\n= 4.5 × 10^3", "incorrect",
       "Line 2 (= 4.5 × 10^3)"},
  };
  for (const auto& c : checks) expectVerdict(c);
}

TEST(TutorTopics, Differentiation) {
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
    if (size_t eq = answer.find(" = "); eq != std::string::npos) answer = answer.substr(eq + 3);
    char x = std::string(d.function).find('t') != std::string::npos ? 't' : 'x';
    for (double p : kPoints) {
      double h = 1e-5;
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
  auto t = NewMathsTutor();
  for (const char* p : prompts) {
    TutorReply full = t->solve(p, "long");
    ASSERT_TRUE(full.solved) << p;
    TutorReply step = t->explainStep(p, 1);
    EXPECT_TRUE(step.solved) << p;
    EXPECT_NE(step.text.find("Why this works: "), std::string::npos) << step.text;
    TutorReply again = t->followup(p, "why?");
    EXPECT_TRUE(again.solved) << p;
    EXPECT_EQ(answerOf(again.text), answerOf(full.text)) << p;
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
  EXPECT_EQ(
      answerOf(t->solve("Solve 100000000000000000000x = 300000000000000000000000", "answer").text),
      "x = 3000");
  EXPECT_EQ(answerOf(t->solve("Expand (x + 10000000000000000000)^2", "answer").text),
            "x^{2} + 20000000000000000000x + 100000000000000000000000000000000000000");
  // Work beyond the bounds is refused at once, charged nothing.
  for (const char* huge : {"2^1000000000", "7^5000", "(x + 1)^1000", "differentiate x^100000",
                           "Expand (x + y + z + 1)^12", "9^9^9"}) {
    auto start = std::chrono::steady_clock::now();
    TutorReply r = t->solve(huge, "long");
    EXPECT_FALSE(r.solved) << huge << "\n" << r.text;
    EXPECT_NE(r.text.find("Nothing was charged"), std::string::npos) << r.text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << huge;
  }
}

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
