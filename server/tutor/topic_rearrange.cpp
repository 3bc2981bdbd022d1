// Rearranging a formula to make a named letter its subject.
#include <algorithm>
#include <cctype>

#include "tutor/expr_internal.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// A formula in which the subject appears to the first power only; readRearrange checks this before
// building one. solve moves terms step by step, while check ignores the route and asks whether
// each line still gives the same subject.
class Rearrange final : public Question {
 public:
  Rearrange(NodeP left, NodeP right, char target)
      : left_(std::move(left)), right_(std::move(right)), t_(target) {}

  void solve(Solution& s) const override {
    s.topic = "Rearranging formulae";
    s.principle =
        "A formula stays true when you do the same to both sides, so undo what is done to " +
        std::string(1, t_) + " in reverse order until it stands alone.";
    std::string ts(1, t_);
    Poly L = toPoly(left_), R = toPoly(right_);
    auto eq = [](const Poly& a, const Poly& b) { return a.latex() + " = " + b.latex(); };
    auto add = [&](const std::string& why, const std::string& now) {
      s.add(why + ": " + now + ".", now);
    };
    // Clear fractions.
    Int den = 1;
    // Takes the least common multiple of the denominators on both sides, so one multiplication
    // clears them all: A = ½bh becomes 2A = bh.
    for (const Poly* side : {&L, &R})
      for (const auto& [m, c] : side->terms()) den = lcm(den, c.den());
    if (den > 1) {
      L = L.scaled(Rational(den));
      R = R.scaled(Rational(den));
      add("Multiply both sides by " + intText(den) + " to clear the fractions", eq(L, R));
    }
    // The side that keeps the subject: the one with more of it.
    bool onLeft = !L.coefficient(t_, 1).isZero();
    // The left side keeps the subject whenever it has any. In 3x + a = x + b the x on the right is
    // subtracted from both sides, leaving 2x + a = b.
    if (onLeft && !R.coefficient(t_, 1).isZero()) {
      // On both sides: bring the subject's terms to the left.
      Poly moved = Poly::letter(t_) * R.coefficient(t_, 1);
      L = L - moved;
      R = R - moved;
      add("Bring the " + ts + " terms to one side by subtracting " + moved.latex() +
              " from both sides",
          eq(L, R));
    }
    // T is the side with the subject and O the other. They are references to L and R, so the steps
    // below are written once and onLeft only decides the order in which the sides are printed.
    Poly& T = onLeft ? L : R;
    Poly& O = onLeft ? R : L;
    Poly with = Poly::letter(t_) * T.coefficient(t_, 1);
    Poly others = T - with;
    if (!others.isZero()) {
      // Subtracting others from T would leave exactly its subject terms, so T is set to those
      // directly.
      O = O - others;
      T = with;
      // A single negative term reads better as an addition: in p = 4q − 3r, the −3r is removed by
      // adding 3r, which gives p + 3r = 4q.
      std::string how = others.isMonomial() && others.ordered().front().second.negative()
                            ? "Add " + (-others).latex() + " to both sides"
                            : "Subtract " + bracketed(others) + " from both sides";
      add(how + " to leave the " + ts + " terms alone", onLeft ? eq(T, O) : eq(O, T));
    }
    Poly A = T.coefficient(t_, 1);
    // More than one term here means other letters multiply the subject, as in ax + bx, which
    // becomes x(a + b) so that one division can finish.
    if (A.terms().size() > 1) {
      add("Take " + ts + " out as a common factor",
          onLeft ? ts + "(" + A.latex() + ") = " + O.latex()
                 : O.latex() + " = " + ts + "(" + A.latex() + ")");
    }
    std::string result;
    if (A.isConstant()) {
      // A plain number divides into the terms of the other side, so no outer fraction is needed.
      // For 1 nothing is left to do and no step is shown.
      Rational a = A.constantValue();
      Poly q = O.scaled(Rational(1) / a);
      result = q.latex();
      if (a != Rational(1))
        add(a == Rational(-1) ? std::string("Multiply both sides by -1")
                              : "Divide both sides by " + a.latex(),
            ts + " = " + result);
    } else {
      // Keep the divisor positive in front.
      if (A.ordered().front().second.negative()) {
        // Both parts change sign together, so the quotient stays the same: (y − c)/(−m) becomes (c
        // − y)/m.
        A = -A;
        O = -O;
      }
      result = "\\frac{" + O.latex() + "}{" + A.latex() + "}";
      add("Divide both sides by " + bracketed(A), ts + " = " + result);
    }
    s.answer = ts + " = " + result;
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution& s) const override {
    // A line is right when solving it for the subject gives the same
    // expression: N/A = N'/A' exactly when N·A' = N'·A.
    Poly D = toPoly(left_) - toPoly(right_);
    // Moving everything to one side gives A·t − N = 0. For t in v = u + at, A is −a and N is u −
    // v, and the two minus signs cancel in the quotient.
    Poly N = -D.coefficient(t_, 0), A = D.coefficient(t_, 1);
    Verdict v;
    if (lines.empty()) {
      v.verdict = "incomplete";
      v.note = "There is no working to check yet: write each step on its own line.";
      return v;
    }
    std::string prev = render(left_, false) + " = " + render(right_, false);
    bool finished = false;
    for (const WorkLine& l : lines) {
      std::vector<NodeP> parts;
      // Parsing errors are caught here and become a verdict that points to the line, so one
      // unreadable line doesn't abort the check.
      try {
        ParseOptions o;
        o.letters = true;
        o.timesX = false;
        parts = parseParts(normaliseSigns(l.joined), o);
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
        return v;
      }
      // A chain such as a = b = c has three parts and is turned down as well.
      if (parts.size() != 2) {
        v.verdict = "incorrect";
        v.mistake = l.where + " should be the formula: one expression = another.";
        return v;
      }
      try {
        Poly d = toPoly(parts[0]) - toPoly(parts[1]);
        // A subject that is squared or in a denominator can't be compared by the method below, so
        // it is thrown to the handler at the end of this block.
        if (d.degreeIn(t_) > 1 || d.lowestDegreeIn(t_) < 0) throw MathError("not linear");
        Poly n = -d.coefficient(t_, 0), a = d.coefficient(t_, 1);
        // The zero test is needed because an identity such as v = v gives n = 0 and a = 0, and 0 =
        // 0 would pass the product test. Doubling a whole line doubles n and a alike, so it still
        // passes.
        if (a.isZero() || n * A != N * a) {
          v.verdict = "incorrect";
          v.mistake = l.where + " is not the same formula as " + prev + ": it does not give " +
                      s.answer + ".";
          return v;
        }
        // The subject must stand alone on one side and be absent from the other: t = v − ut is not
        // finished.
        bool alone = [&](const NodeP& x, const NodeP& y) {
          return x->op == Op::Var && x->letter == t_ && toPoly(y).degreeIn(t_) == 0;
        }(parts[0], parts[1]);
        bool aloneRight =
            parts[1]->op == Op::Var && parts[1]->letter == t_ && toPoly(parts[0]).degreeIn(t_) == 0;
        // Overwritten for each line, so the last line decides whether the working is complete.
        finished = alone || aloneRight;
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + " can't be compared with the formula: " + e.what() + ".";
        return v;
      }
      // Moves on only after a line has passed, so an error message quotes the last correct one.
      prev = l.text;
    }
    v.verdict = finished ? "correct" : "incomplete";
    v.note = finished ? "Every line follows from the one before, and the answer is right."
                      : "Every line so far follows from the one before, but the working stops "
                        "before the final answer.";
    return v;
  }

  std::string practice(Rng& rng) const override {
    static const char* const kFormulas[][2] = {
        {"v = u + at", "t"},  {"v = u + at", "a"},  {"y = mx + c", "x"},
        {"y = mx + c", "m"},  {"P = 2l + 2w", "w"}, {"A = \\frac{1}{2}bh", "h"},
        {"s = ut + 5t", "u"}, {"C = 2r + d", "r"},  {"F = ma + k", "a"},
        {"E = mgh", "h"},     {"T = 3k + 2m", "k"}, {"p = 4q - 3r", "q"}};
    std::string same = render(left_, false) + " = " + render(right_, false);
    for (int attempt = 0; attempt < 20; ++attempt) {
      const auto& f = kFormulas[rng.between(0, std::size(kFormulas) - 1)];
      // Skips a pair only if both formula and subject match, so the same formula with another
      // letter can still come up.
      if (f[0] == same && f[1][0] == t_) continue;
      return std::string("Make ") + f[1] + " the subject of " + f[0];
    }
    return "Make t the subject of v = u + at";
  }

 private:
  static std::string bracketed(const Poly& p) {
    return p.isMonomial() ? p.latex() : "(" + p.latex() + ")";
  }
  NodeP left_, right_;
  char t_;
};

}  // namespace

std::unique_ptr<Question> readRearrange(const Asked& q) {
  // Zero means no subject has been found yet.
  char target = 0;
  std::string text = q.instruction.rest;
  if (hasWord(q.lower, "subject")) {
    // "make t the subject of v = u + at", "rearrange v = u + at to make t the subject"
    std::string made = after(q.raw, q.lower, "make");
    // The next character must not be a letter, or "make the" would choose t.
    if (!made.empty() && std::isalpha(static_cast<unsigned char>(made[0])) &&
        (made.size() == 1 || !std::isalpha(static_cast<unsigned char>(made[1]))))
      target = made[0];
    // The formula may follow "subject of" or stand between "rearrange" and " to make". Positions
    // found in the lower-case text are used to cut the raw text, which keeps capital letters
    // distinct.
    size_t of = q.lower.find("subject of");
    size_t to = q.lower.find(" to make");
    if (of != std::string::npos) {
      text = q.raw.substr(of + 10);
    } else if (to != std::string::npos && hasWord(q.lower, "rearrange")) {
      size_t start = q.lower.find("rearrange") + 9;
      text = q.raw.substr(start, to > start ? to - start : 0);
    }
    text = stripInstructions(normaliseSigns(text)).rest;
  } else if (hasWord(q.lower, "rearrange") || q.instruction.target) {
    target = q.instruction.target;
    if (hasWord(q.lower, "rearrange")) text = mathsAfter(q, {"rearrange"});
    // If the instruction named no subject, the remaining text gets a second chance to supply one.
    if (!target) target = stripInstructions(text).target;
  } else {
    return nullptr;
  }
  if (!target) return nullptr;
  if (text.find('=') == std::string::npos) return nullptr;
  Parsed found;
  ParseOptions o;
  o.letters = true;
  o.timesX = false;
  std::vector<NodeP> parts = parseParts(text, o, &found);
  if (parts.size() != 2) throw MathError("a formula to rearrange has one equals sign");
  if (found.letters.size() < 2) return nullptr;  // one letter: an equation to solve
  if (found.letters.find(target) == std::string::npos)
    throw MathError(std::string("the letter ") + target + " is not in this formula");
  Poly d = toPoly(parts[0]) - toPoly(parts[1]);
  // Checked on the difference of the two sides. solve and check both depend on a single first
  // power, since they read just the coefficients of powers 0 and 1.
  if (d.degreeIn(target) != 1 || d.lowestDegreeIn(target) < 0)
    throw MathError(std::string("rearranging when ") + target +
                    " is squared, in a power or in a denominator is beyond this service");
  Poly a = d.coefficient(target, 1);
  if (a.isZero()) throw MathError("the subject cancels out of this formula");
  // The two sides are passed on as parsed, not as their difference, so the working starts from the
  // formula the pupil wrote.
  return std::make_unique<Rearrange>(parts[0], parts[1], target);
}

}  // namespace tavrin::server::maths
