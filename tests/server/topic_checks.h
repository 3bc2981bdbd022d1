// What the tutor's topic tests share: an evaluator of their own, which
// checks the tutor's answers by a second, independent route (substituting
// solutions back, comparing expansions numerically at several points), and
// the tables' case records with the checks that run them.
#pragma once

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

namespace tavrin::server::topic_test {

// Pulls the answer out of a tutor reply, computes its value without the tutor's own code, and runs
// table rows against the tutor. Replies are tagged text, so the checks look for marks such as
// "[answer] " and compare what follows. Expressions go through eval, which builds one Eval, parses
// by recursive descent from sums down to atoms, and reads the bad flag once parsing ends. Failures
// inside the helpers are reported through gtest, so they have to run inside a test.
inline std::string answerOf(const std::string& reply) {
  auto at = reply.find("[answer] ");
  if (at == std::string::npos) return "";
  auto end = reply.find('\n', at);
  // The mark is 9 characters long. With no newline after it, end is npos and the huge count makes
  // substr run to the end of the reply.
  return reply.substr(at + 9, end - at - 9);
}

// --- An evaluator of its own ---------------------------------------------------
// Reads both what students type and the reply notation (\frac, \sqrt,
// \times, x^{2}, implicit products) into doubles, letters from a table.

class Eval {
 public:
  // Rewrites the operators first, as the parser compares one char at a time; the only backslash
  // words it knows afterwards are \frac and \sqrt.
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
  // Meant to be called once, since p_ is never rewound. Leftover text counts as unreadable, so
  // "2)" sets bad instead of passing as 2.
  double value() {
    double v = sum();
    skip();
    if (p_ != s_.size()) bad = true;
    return v;
  }
  bool bad = false;

 private:
  void replace(const std::string& a, const std::string& b) {
    // The search resumes after the inserted text, so a replacement is never scanned again.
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
        // An implicit product ranks with * and /, left to right: "1/2x" at x = 4 is 0.5 * 4 = 2,
        // not 1/8. A minus is not accepted here, so "2 -3" goes back to sum() as a subtraction.
        v *= power();
      } else {
        return v;
      }
    }
  }
  double unary() {
    // The sign is applied after the power, so "-3^2" is -9.
    if (eat('-')) return -unary();
    return power();
  }
  double power() {
    double b = atom();
    if (eat('^')) {
      // An exponent without braces is a single atom: "2^3x" is 8 times x, and a negative exponent
      // needs braces, as in "2^{-1}".
      double e = eat('{') ? braced() : atom();
      return std::pow(b, e);
    }
    return b;
  }
  // The caller has already eaten the opening brace.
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
      // Each letter is a variable of its own, so "xy" reads as x times y; one missing from the
      // table sets bad.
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

inline double eval(const std::string& s, std::map<char, double> vars = {}) {
  Eval e(s, std::move(vars));
  double v = e.value();
  EXPECT_FALSE(e.bad) << "the test's evaluator can't read: " << s;
  return v;
}

inline std::vector<std::string> splitOn(const std::string& s, const std::string& sep) {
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
inline std::vector<double> rootsIn(const std::string& answer, char x) {
  std::vector<double> out;
  for (const std::string& alt : splitOn(answer, " or ")) {
    std::string prefix = std::string(1, x) + " = ";
    // rfind from position 0 matches only at the very start, so this is a prefix test.
    EXPECT_EQ(alt.rfind(prefix, 0), 0u) << answer;
    out.push_back(eval(alt.substr(prefix.size())));
  }
  return out;
}

inline constexpr double kTol = 1e-7;
// Agreement at one point proves little: x^2 and 1.3x match at 1.3, but give 0.49 and -0.91 at
// -0.7.
inline const double kPoints[] = {1.3, -0.7, 2.9, 0.45};

// --- Tables ---------------------------------------------------------------

struct Case {
  const char* prompt;
  const char* answer;
  const char* topic;
};

inline void expectSolves(const Case& c) {
  // One tutor is built on the first call and shared by all later rows.
  static auto t = NewMathsTutor();
  for (const char* level : {"long", "short", "answer"}) {
    TutorReply r = t->solve(c.prompt, level);
    // A failed ASSERT returns from this helper only: the row's other levels are skipped, while the
    // calling test carries on.
    ASSERT_TRUE(r.solved) << c.prompt << "\n" << r.text;
    // Compared as text, not by value, so "0.5" would not match "1/2".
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

inline void expectVerdict(const Mistake& c) {
  static auto t = NewMathsTutor();
  TutorReply r = t->check(c.question, c.working);
  ASSERT_TRUE(r.solved) << c.question << "\n" << r.text;
  // The newline in the pattern makes the verdict match to the end of its line, not just as a
  // prefix.
  EXPECT_NE(r.text.find(std::string("[verdict] ") + c.verdict + "\n"), std::string::npos)
      << c.question << " / " << c.working << "\n"
      << r.text;
  auto m = r.text.find("[mistake] ");
  // Reads the first character, so a row without a mistake needs "" and not a null pointer; then
  // the reply must have no "[mistake] " mark at all.
  if (*c.mistakeStarts) {
    ASSERT_NE(m, std::string::npos) << r.text;
    // Skips the 10 characters of the mark and compares only as much text as the row gives.
    EXPECT_EQ(r.text.substr(m + 10, std::string(c.mistakeStarts).size()), c.mistakeStarts)
        << r.text;
  } else {
    EXPECT_EQ(m, std::string::npos) << r.text;
  }
}

}  // namespace tavrin::server::topic_test
