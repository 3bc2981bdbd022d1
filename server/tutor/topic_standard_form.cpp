// Standard form: writing a number as a × 10^n and back.
#include <algorithm>
#include <cctype>
#include <map>

#include "tutor/expr_internal.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {

// 45000 = 4.5 × 10^4: the mantissa and exponent of a non-zero value that
// ends as a decimal.
void standardParts(const Rational& v, Rational& mantissa, long& exponent) {
  // The loops work on the size alone; the sign is put back at the end, so -45000 gives -4.5 and 4.
  mantissa = v.abs();
  exponent = 0;
  // 45000 is divided four times, which gives 4.5 and exponent 4. The division is exact because the
  // value is a Rational.
  for (int guard = 0; mantissa >= Rational(10) && guard < 5000; ++guard) {
    mantissa = mantissa / Rational(10);
    ++exponent;
  }
  // 0.0032 is multiplied three times, which gives 3.2 and exponent -3. Zero would never reach 1,
  // so for zero just the guard ends this loop.
  for (int guard = 0; mantissa < Rational(1) && guard < 5000; ++guard) {
    mantissa = mantissa * Rational(10);
    --exponent;
  }
  if (v.negative()) mantissa = -mantissa;
}

// Needs a non-zero value, as standardParts does. The index goes in braces so that one with several
// characters, as in 10^{-3}, stays together.
std::string standardText(const Rational& v) {
  Rational m;
  long e = 0;
  standardParts(v, m, e);
  return m.latex(true) + " \\times 10^{" + std::to_string(e) + "}";
}

namespace {

using Op = Node::Op;

// Looks at how the number is written, not at its worth: 45 × 10^3 equals 4.5 × 10^4 but is
// refused.
bool inStandardForm(const NodeP& n) {
  // a × 10^n with 1 ≤ |a| < 10, or 10^n alone.
  auto isTenPower = [](const NodeP& p) {
    return p->op == Op::Pow && p->a->op == Op::Num && p->a->value == Rational(10) && isNumber(p->b);
  };
  if (isTenPower(n)) return true;
  if (n->op != Op::Mul || !isNumber(n->a) || !isTenPower(withParen(n->b, false))) return false;
  Rational a = eval(n->a).abs();
  // 1 is allowed and 10 is not, so 1 × 10^4 passes and 10 × 10^3 fails.
  return a >= Rational(1) && a < Rational(10);
}

// Holds one expression and the direction to convert it. Both directions share the value from
// eval(e_) and the a × 10^n reading done by parts.
class StandardForm final : public Question {
 public:
  StandardForm(NodeP e, bool toStandard) : e_(std::move(e)), toStandard_(toStandard) {}

  void solve(Solution& s) const override {
    s.topic = "Standard form";
    s.principle =
        "A number in standard form is a number from 1 up to (not including) 10 times a "
        "power of ten; each power of ten moves the decimal point one place.";
    Rational v = eval(e_);
    // A value such as 1/3 can't be written exactly as a decimal times a power of ten, so it is
    // refused before a step is written. Zero is refused next because no power of ten brings it up
    // to 1.
    if (!v.terminates())
      throw MathError("this value has no exact decimal, so it has no exact standard form");
    if (v.isZero()) throw MathError("zero has no standard form");
    // A product or quotient of numbers in standard form.
    if (e_->op == Op::Mul || e_->op == Op::Div) {
      std::vector<NodeP> nums, tens;
      split(e_, nums, tens);
      if (!tens.empty()) {
        bool divide = e_->op == Op::Div;
        NodeP l = withParen(e_->a, false), r = withParen(e_->b, false);
        Rational m1, m2;
        long p1 = 0, p2 = 0;
        // Both sides must be of the form a × 10^n. A single number such as 3 × 10^4 is a product
        // too, but its left side is just 3, so it drops through to the general steps below.
        if (parts(l, m1, p1) && parts(r, m2, p2)) {
          // For (2 × 10^3) × (8 × 10^4) this gives m = 16 and p = 3 + 4 = 7.
          Rational m = divide ? m1 / m2 : m1 * m2;
          long p = divide ? p1 - p2 : p1 + p2;
          s.add(std::string(divide ? "Divide" : "Multiply") + " the numbers: " + m1.latex(true) +
                    (divide ? " \\div " : " \\times ") + m2.latex(true) + " = " + m.latex(true) +
                    ".",
                m1.latex(true) + (divide ? " \\div " : " \\times ") + m2.latex(true) + " = " +
                    m.latex(true));
          s.add(std::string(divide ? "Divide the powers of ten by subtracting"
                                   : "Multiply the powers of ten by adding") +
                    " the indices: 10^{" + std::to_string(p1) + "}" +
                    (divide ? " \\div " : " \\times ") + "10^{" + std::to_string(p2) + "} = 10^{" +
                    std::to_string(p) + "}.",
                "10^{" + std::to_string(p) + "}");
          std::string got = m.latex(true) + " \\times 10^{" + std::to_string(p) + "}";
          // The extra step appears only when the first number is out of range: 16 × 10^7 becomes
          // 1.6 × 10^8, while 6 × 10^7 needs no change.
          if (got != standardText(v)) {
            s.add("Make the first number between 1 and 10: " + got + " = " + standardText(v) + ".",
                  got + " = " + standardText(v));
          }
          s.answer = toStandard_ ? standardText(v) : v.latex(true);
          if (!toStandard_)
            s.add("As an ordinary number: " + standardText(v) + " = " + v.latex(true) + ".",
                  v.latex(true));
          return;
        }
      }
    }
    if (toStandard_) {
      Rational m;
      long e = 0;
      standardParts(v, m, e);
      // A plain number is shown as it was given; anything else gets a step that works it out
      // first, and its value is used from then on.
      std::string written = isNumber(e_) ? render(e_, true) : v.latex(true);
      if (!isNumber(e_))
        s.add("Work out the value: " + render(e_, true) + " = " + v.latex(true) + ".",
              render(e_, true) + " = " + v.latex(true));
      // The way the point moves follows the sign of the index: 45000 has e = 4 and moves 4 places
      // left, 0.0032 has e = -3 and moves 3 places right.
      std::string dir = e >= 0 ? "left" : "right";
      s.add("Place the decimal point after the first non-zero digit: " + m.latex(true) + ".",
            m.latex(true));
      s.add("The point moved " + std::to_string(std::labs(e)) + " place" +
                (std::labs(e) == 1 ? "" : "s") + " to the " + dir + ", so the power of ten is " +
                std::to_string(e) + ": " + written + " = " + standardText(v) + ".",
            written + " = " + standardText(v));
      s.answer = standardText(v);
    } else {
      Rational m;
      long p = 0;
      // If the expression isn't a × 10^n there is no shift of the point to describe, so the value
      // is just worked out.
      if (!parts(e_, m, p)) {
        s.add("Work out the value: " + render(e_, true) + " = " + v.latex(true) + ".",
              v.latex(true));
      } else {
        // Going back to an ordinary number the directions are reversed: 3.2 × 10^{-3} moves the
        // point 3 places left and gives 0.0032.
        s.add("Multiplying by 10^{" + std::to_string(p) + "} moves the decimal point " +
                  std::to_string(std::labs(p)) + " place" + (std::labs(p) == 1 ? "" : "s") +
                  " to the " + (p >= 0 ? "right" : "left") + ": " + render(e_, true) + " = " +
                  v.latex(true) + ".",
              render(e_, true) + " = " + v.latex(true));
      }
      s.answer = v.latex(true);
    }
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    ValueCheck c;
    c.answer = eval(e_);
    c.question = render(e_, true);
    c.decimal = true;
    // Comparing values can't tell 45 × 10^3 from 4.5 × 10^4, so when standard form is asked for,
    // the shape test is handed over as well.
    if (toStandard_) c.finished = inStandardForm;
    return checkValues(lines, c);
  }

  std::string practice(Rng& rng) const override {
    Rational v = eval(e_);
    Rational m;
    long e = 0;
    standardParts(v, m, e);
    long digits = rng.between(11, 99);
    // Keeps the kind of question: a value of 1 or more leads to another large number, a smaller
    // one to another small number.
    long p = e >= 0 ? rng.between(2, 8) : -rng.between(2, 6);
    // digits / 10 lies between 1.1 and 9.9, so it is already a proper first number and p is the
    // index of the answer.
    Rational val = Rational::of(digits, 10) * Rational(10).pow(Rational(p));
    if (toStandard_) return "Write " + val.latex(true) + " in standard form";
    return "Write " + standardText(val) + " as an ordinary number";
  }

 private:
  // a × 10^n: its parts.
  static bool parts(const NodeP& n, Rational& m, long& p) {
    // A bare power of ten counts as 1 × 10^n. m and p may have been written even when the result
    // is false, so they are to be read only after true.
    if (n->op == Op::Pow && n->a->op == Op::Num && n->a->value == Rational(10) && isNumber(n->b)) {
      m = Rational(1);
      Rational e = eval(n->b);
      if (!e.fitsLong()) return false;
      p = e.toLong();
      return true;
    }
    if (n->op == Op::Mul && isNumber(n->a)) {
      NodeP b = withParen(n->b, false);
      Rational one;
      // The right side must be a bare power, which reads back as one = 1. In 3 × (2 × 10^4) the
      // inner number is 2, so the whole is refused and the 2 isn't lost.
      if (!parts(b, one, p) || one != Rational(1)) return false;
      m = eval(n->a);
      return true;
    }
    return false;
  }
  // Walks down the tree. A part that reads as a × 10^n goes into tens whole and isn't opened
  // further; other leaves go into nums. solve uses this to learn whether a power of ten occurs at
  // all.
  static void split(const NodeP& n, std::vector<NodeP>& nums, std::vector<NodeP>& tens) {
    Rational m;
    long p = 0;
    if (parts(withParen(n, false), m, p)) {
      tens.push_back(n);
      return;
    }
    if (n->a) split(n->a, nums, tens);
    if (n->b) split(n->b, nums, tens);
    if (!n->a) nums.push_back(n);
  }
  NodeP e_;
  bool toStandard_;
};

}  // namespace

std::unique_ptr<Question> readStandardForm(const Asked& q) {
  // The second set of phrases only helps to decide whether the question belongs here; the
  // direction is taken from toStandard alone.
  bool toStandard = wordsIn(q, {"standard form", "scientific notation", "standard index form"});
  bool toOrdinary = wordsIn(q, {"ordinary number", "normal number", "decimal number"});
  if (!toStandard && !toOrdinary) return nullptr;
  // Longer phrases stand ahead of the shorter ones they contain; taken in the other order, "in
  // standard form" could leave a stray "in" for the parser.
  std::string text =
      without(q.text, {"give your answer in standard form", "in standard index form",
                       "in standard form", "in scientific notation", "as an ordinary number",
                       "as a normal number", "as an decimal number", "as a decimal number",
                       "standard form", "scientific notation", "ordinary number", "convert",
                       "express", "write", "to", ",", "and"});
  text = stripInstructions(text).rest;
  NodeP e = parseOne(text, false);
  return std::make_unique<StandardForm>(e, toStandard);
}
}  // namespace tavrin::server::maths
