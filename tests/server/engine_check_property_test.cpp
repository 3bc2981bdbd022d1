// Checking working, as a property: working built from the question by
// rewrites that keep its solutions (both sides multiplied, terms moved,
// factors, ± pairs, surds simplified or not, lines that start with "=",
// fractions and decimals of the same value) is never judged incorrect, and
// the same working with one number changed on one line is judged incorrect
// on exactly that line.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tutor/tutor.h"

namespace tavrin::server {
namespace {

// A line of working, as written correctly and with one number wrong.
struct Line {
  // joined puts bad in the place of good for one line and leaves the rest good, so bad has to be
  // wrong given the question alone, not merely different from its neighbours.
  std::string good, bad;
};

// The lines stand in the order a student would write them, because a line that begins with "="
// continues the line above it.
struct Working {
  std::string question;
  std::vector<Line> lines;
};

std::string n(long v) {
  return std::to_string(v);
}

// " + 3", " - 3", or "" for 0: a term after the first.
std::string signed_(long v, const std::string& letter = "") {
  // A zero term vanishes with its sign, so callers can add b or c unchecked: quadratic(1, 0, -4)
  // gives "x^2 - 4".
  if (v == 0) return "";
  long a = v < 0 ? -v : v;
  // The 1 is dropped only before a letter: signed_(-1, "x") is " - x", but signed_(-1) must stay "
  // - 1".
  std::string c = (a == 1 && !letter.empty()) ? "" : n(a);
  return (v < 0 ? " - " : " + ") + c + letter;
}

// a x^2 + b x + c with a != 0.
std::string quadratic(long a, long b, long c) {
  std::string s = a == 1 ? "" : a == -1 ? "-" : n(a);
  return s + "x^2" + signed_(b, "x") + signed_(c);
}

// p/q in lowest terms as a student writes it ("3", "-5/2").
std::string fraction(long p, long q) {
  // The sign moves to the top and q must not be 0. For 6/-4, p becomes -6 and q 4, the gcd is 2
  // and the text is "-3/2". For p = 0 the gcd is q itself, which leaves 0/1, written "0".
  if (q < 0) p = -p, q = -q;
  long g = std::gcd(p < 0 ? -p : p, q);
  p /= g;
  q /= g;
  return q == 1 ? n(p) : n(p) + "/" + n(q);
}

// The decimal of p/q when it ends within six places, else "".
std::string decimal(long p, long q) {
  if (q < 0) p = -p, q = -q;
  long g = std::gcd(p < 0 ? -p : p, q);
  p /= g;
  q /= g;
  // Each factor 2 or 5 of the reduced denominator adds one place, which makes 10^places a multiple
  // of q. For 3/10 that counts two places, so the text is "0.30", the same value with a zero at
  // the end.
  long m = q;
  int places = 0;
  while (m % 2 == 0 || m % 5 == 0) {
    m /= (m % 2 == 0 ? 2 : 5);
    ++places;
  }
  // A remainder other than 1 means the decimal recurs. Whole numbers also give "", since they need
  // no decimal line.
  if (m != 1 || q == 1 || places > 6) return "";
  long scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  // Dividing scale by q first is exact and keeps the arithmetic in integers. For 1/8, places is 3
  // and scale 1000, so whole is 1 × 125; the digits are padded to "0125" and split into "0.125".
  long whole = p * (scale / q);
  std::string digits = n(whole < 0 ? -whole : whole);
  while (static_cast<int>(digits.size()) <= places) digits = "0" + digits;
  return (whole < 0 ? "-" : "") + digits.substr(0, digits.size() - places) + "." +
         digits.substr(digits.size() - places);
}

// Each maker picks the solution first and builds the question back from it, so the right value of
// every line is known without solving anything. All makers draw from the one generator, so an
// extra draw in one of them changes the cases that follow.
class Maker {
 public:
  explicit Maker(uint32_t seed) : rng_(seed) {}

  long pick(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng_); }
  // Draws again until the value is not 0, so the range must hold some other number or the loop
  // never ends.
  long nonZero(long lo, long hi) {
    for (;;)
      if (long v = pick(lo, hi); v != 0) return v;
  }
  bool coin() { return pick(0, 1) == 1; }

  // ax + b = c.
  Working linear() {
    // top is the value of ax, so x = top/a. With a = 4, b = 3 and top = 6 the question is "4x + 3
    // = 9", and the working runs through "4x = 9 - 3", "4x = 6", "x = 6/4", "= 3/2" and "= 1.5".
    long a = nonZero(-9, 9), b = pick(-20, 20), top = pick(-30, 30);
    long c = top + b;
    Working w{"Solve " +
                  (a == 1    ? ""
                   : a == -1 ? "-"
                             : n(a)) +
                  "x" + signed_(b) + " = " + n(c),
              {}};
    if (coin()) {
      long k = pick(2, 5);
      w.lines.push_back({n(k * a) + "x" + signed_(k * b) + " = " + n(k * c),
                         n(k * a) + "x" + signed_(k * b) + " = " + n(k * c + 1)});
    }
    // Here a is written even when it is 1 or -1, so "1x = 5" also has to be accepted as working.
    w.lines.push_back({n(a) + "x = " + n(c) + signed_(-b), n(a) + "x = " + n(c + 1) + signed_(-b)});
    w.lines.push_back({n(a) + "x = " + n(top), n(a) + "x = " + n(top + 1)});
    w.lines.push_back({"x = " + n(top) + "/" + n(a), "x = " + n(top + 1) + "/" + n(a)});
    // The reduced line is added only when it differs from the line above. Its wrong form adds a to
    // the top, which raises the value by exactly 1 whatever cancels: 6/4 gives "3/2" and 10/4
    // gives "5/2".
    std::string value = fraction(top, a);
    if (value != n(top) + "/" + n(a))
      w.lines.push_back({"= " + value, "= " + fraction(top + a, a)});
    if (std::string d = decimal(top, a); !d.empty())
      w.lines.push_back({"= " + d, "= " + decimal(top + 1, a)});
    return w;
  }

  // (x - r)(x - s) = 0 multiplied out, solved by factors.
  Working factorised() {
    // The roots are kept different, so the lines with "or" have two separate solutions, and moving
    // r to r + 1 always changes the set, even when r + 1 equals s.
    long r = pick(-9, 9), s = pick(-9, 9);
    while (s == r) s = pick(-9, 9);
    long b = -(r + s), c = r * s;
    Working w{"Solve " + quadratic(1, b, c) + " = 0", {}};
    if (coin()) {
      long k = nonZero(-4, 4);
      w.lines.push_back(
          {quadratic(k, k * b, k * c) + " = 0", quadratic(k, k * b, k * c + 1) + " = 0"});
    }
    if (coin())
      w.lines.push_back(
          {quadratic(1, b, 0) + " = " + n(-c), quadratic(1, b, 0) + " = " + n(-c + 1)});
    // The sign turns round inside the bracket: root 3 gives "(x - 3)", root -2 gives "(x + 2)" and
    // root 0 gives "(x)".
    auto bracket = [](long root) { return "(x" + signed_(-root) + ")"; };
    w.lines.push_back({bracket(r) + bracket(s) + " = 0", bracket(r + 1) + bracket(s) + " = 0"});
    w.lines.push_back({"x" + signed_(-r) + " = 0 or x" + signed_(-s) + " = 0",
                       "x" + signed_(-r - 1) + " = 0 or x" + signed_(-s) + " = 0"});
    if (coin())
      w.lines.push_back({"x = " + n(r) + " or x = " + n(s), "x = " + n(r + 1) + " or x = " + n(s)});
    else
      w.lines.push_back({"x = " + n(s) + " or " + n(r), "x = " + n(s) + " or " + n(r + 1)});
    return w;
  }

  // Roots p ± q√d by the formula, with a "=" line and the roots paired.
  Working surds() {
    // No entry has a square factor, so q√d is already in simplest form and the roots are never
    // rational.
    static const long kFree[] = {2, 3, 5, 6, 7, 10, 11};
    long p = pick(-6, 6), q = pick(1, 3), d = kFree[pick(0, 6)];
    long m = q * q * d;  // (x - p)^2 = m
    // From (x - p)^2 = m. With p = 3, q = 2 and d = 5, m is 20, b is -6 and c is -11; the
    // discriminant is 4m = 80, and x = (6 ± √80)/2 = (6 ± 4√5)/2 = 3 ± 2√5.
    long b = -2 * p, c = p * p - m;
    Working w{"Solve " + quadratic(1, b, c) + " = 0", {}};
    w.lines.push_back(
        {"a = 1, b = " + n(b) + ", c = " + n(c), "a = 1, b = " + n(b) + ", c = " + n(c + 1)});
    w.lines.push_back({"b^2 - 4ac = " + n(4 * m), "b^2 - 4ac = " + n(4 * m + 1)});
    w.lines.push_back({"x = (" + n(2 * p) + " ± √" + n(4 * m) + ")/2",
                       "x = (" + n(2 * p + 1) + " ± √" + n(4 * m) + ")/2"});
    std::string root = (q == 1 ? "" : n(q)) + "√" + n(d);
    if (coin())
      w.lines.push_back({"= (" + n(2 * p) + " ± " + n(2 * q) + "√" + n(d) + ")/2",
                         "= (" + n(2 * p) + " ± " + n(2 * q + 1) + "√" + n(d) + ")/2"});
    w.lines.push_back({"= " + n(p) + " ± " + root, "= " + n(p + 1) + " ± " + root});
    if (coin())
      w.lines.push_back({"x = " + n(p) + " + " + root + " or x = " + n(p) + " - " + root,
                         "x = " + n(p) + " + " + root + " or x = " + n(p + 1) + " - " + root});
    else
      w.lines.push_back({"x = " + n(p) + " ± √" + n(m), "x = " + n(p) + " ± √" + n(m + 1)});
    return w;
  }

  // a/b + c/d over a common denominator, then as a decimal.
  Working fractions() {
    long a = pick(1, 9), b = pick(2, 9), c = pick(1, 9), d = pick(2, 9);
    Working w{n(a) + "/" + n(b) + " + " + n(c) + "/" + n(d), {}};
    // For 1/6 + 3/4, den is 24 and top is 4 + 18 = 22, so the lines are "= 4/24 + 18/24", "=
    // 22/24" and "= 11/12". Adding den to top makes the last wrong value exactly 1 too big,
    // "23/12".
    long den = b * d, top = a * d + c * b;
    w.lines.push_back({"= " + n(a * d) + "/" + n(den) + " + " + n(c * b) + "/" + n(den),
                       "= " + n(a * d + 1) + "/" + n(den) + " + " + n(c * b) + "/" + n(den)});
    w.lines.push_back({"= " + n(top) + "/" + n(den), "= " + n(top + 1) + "/" + n(den)});
    if (fraction(top, den) != n(top) + "/" + n(den))
      w.lines.push_back({"= " + fraction(top, den), "= " + fraction(top + den, den)});
    if (std::string dec = decimal(top, den); !dec.empty())
      w.lines.push_back({"= " + dec, "= " + decimal(top + 1, den)});
    return w;
  }

  // (x + a)(x + b) multiplied out.
  Working expansion() {
    long a = nonZero(-9, 9), b = nonZero(-9, 9);
    Working w{"Expand (x" + signed_(a) + ")(x" + signed_(b) + ")", {}};
    // The x terms are left uncollected here and joined in the next line: a = 2 and b = -3 give "=
    // x^2 - 3x + 2x - 6", then "= x^2 - x - 6".
    w.lines.push_back({"= x^2" + signed_(b, "x") + signed_(a, "x") + signed_(a * b),
                       "= x^2" + signed_(b, "x") + signed_(a, "x") + signed_(a * b + 1)});
    w.lines.push_back({"= " + quadratic(1, a + b, a * b), "= " + quadratic(1, a + b, a * b + 1)});
    return w;
  }

 private:
  std::mt19937 rng_;
};

// badLine counts from 0. An index past the end, such as SIZE_MAX, matches no line and gives the
// wholly correct working.
std::string joined(const Working& w, size_t badLine) {
  std::string s;
  for (size_t i = 0; i < w.lines.size(); ++i)
    s += (i ? "\n" : "") + (i == badLine ? w.lines[i].bad : w.lines[i].good);
  return s;
}

TEST(CheckingProperty, RewritesThatKeepTheSolutionsAreNeverWrongAndOnePlantedErrorIsFound) {
  auto t = NewMathsTutor();
  // The fixed seed repeats the same cases on each run with the same standard library, so a failure
  // can be reproduced.
  Maker make(20261218);
  using Kind = Working (Maker::*)();
  const std::pair<const char*, Kind> kinds[] = {{"linear", &Maker::linear},
                                                {"factorised", &Maker::factorised},
                                                {"surds", &Maker::surds},
                                                {"fractions", &Maker::fractions},
                                                {"expansion", &Maker::expansion}};
  for (const auto& [name, kind] : kinds) {
    for (int trial = 0; trial < 150; ++trial) {
      Working w = (make.*kind)();
      std::string good = joined(w, SIZE_MAX);
      TutorReply r = t->check(w.question, good);
      ASSERT_TRUE(r.solved) << name << ": " << w.question << "\n" << r.text;
      // The "[verdict] " in front matters: "correct" alone would also be found inside "incorrect".
      ASSERT_NE(r.text.find("[verdict] correct\n"), std::string::npos)
          << name << ": " << w.question << "\n"
          << good << "\n--\n"
          << r.text;
      // Every maker adds at least two lines, so the range is never empty.
      size_t bad = static_cast<size_t>(make.pick(0, static_cast<long>(w.lines.size()) - 1));
      std::string wrong = joined(w, bad);
      r = t->check(w.question, wrong);
      std::string where = "[mistake] Line " + std::to_string(bad + 1) + " (";
      ASSERT_NE(r.text.find("[verdict] incorrect\n"), std::string::npos)
          << name << ": " << w.question << "\n"
          << wrong << "\n--\n"
          << r.text;
      ASSERT_NE(r.text.find(where), std::string::npos) << name << ": " << w.question << "\n"
                                                       << wrong << "\n--\n"
                                                       << r.text;
    }
  }
}

}  // namespace
}  // namespace tavrin::server
