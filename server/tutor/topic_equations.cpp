// Quadratic equations (by factorising when the roots are rational, else by
// the formula with exact surds) and pairs of simultaneous linear equations
// in two unknowns (by elimination).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// A tiny negative such as -0.0004 prints as "-0.000", so the sign is dropped to avoid showing a
// negative zero.
std::string approx(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  if (s == "-0.000") s = "0.000";
  return s;
}

// --- Quadratic equations -------------------------------------------------------

class Quadratic final : public Question {
 public:
  // readQuadratic builds this only when x is the single letter and left minus right has degree
  // exactly 2, so the x² coefficient is never zero and the divisions by it hold.
  Quadratic(NodeP left, NodeP right, char x)
      : left_(std::move(left)), right_(std::move(right)), x_(x) {}

  // Tidies the equation, then chooses a method by the discriminant: factorising when it is a
  // perfect square, otherwise the formula. Multiplying or dividing the equation by a non-zero
  // number leaves its roots alone, so P can be replaced at each tidying step.
  void solve(Solution& s) const override {
    s.topic = "Quadratic equations";
    s.principle =
        "A product is zero only when one of its factors is zero, so a quadratic written as two "
        "brackets equal to zero gives one solution from each bracket; when it won't factorise, "
        "the formula x = \\frac{-b \\pm \\sqrt{b^{2} - 4ac}}{2a} gives the solutions.";
    std::string xs(1, x_);
    Poly P = toPoly(left_) - toPoly(right_);
    std::string written = render(left_, false) + " = " + render(right_, false);
    auto add = [&](const std::string& why, const std::string& now) {
      s.add(why + ": " + now + ".", now);
    };
    // An equation already written in the final layout gets no step, which avoids a line that
    // repeats the question.
    if (written != P.latex() + " = 0") add("Bring every term to one side", P.latex() + " = 0");
    // Whole coefficients, a positive x² term, no common factor.
    Int den = 1;
    for (const auto& [m, c] : P.terms()) den = lcm(den, c.den());
    // For x²/2 + x/3 = 0 the denominators 2 and 3 give den = 6, and P becomes 3x² + 2x.
    if (den > 1) {
      P = P.scaled(Rational(den));
      add("Multiply every term by " + intText(den) + " to clear the fractions", P.latex() + " = 0");
    }
    // -2x² + 6x - 4 = 0 becomes 2x² - 6x + 4 = 0 here, and the common factor 2 then comes out to
    // leave x² - 3x + 2 = 0.
    if (P.coefficient(x_, 2).constantValue().negative()) {
      P = -P;
      add("Multiply every term by -1 so the " + xs + "^{2} term is positive", P.latex() + " = 0");
    }
    Rational g = contentOf(P);
    if (g != Rational(1)) {
      P = P.scaled(Rational(1) / g);
      add("Divide every term by " + g.latex(), P.latex() + " = 0");
    }
    // Read after the tidying, so the a, b and c quoted in the formula belong to the last equation
    // shown, not to the question as asked.
    Rational a = P.coefficient(x_, 2).constantValue(), b = P.coefficient(x_, 1).constantValue(),
             c = P.coefficient(x_, 0).constantValue();
    Rational disc = b * b - Rational(4) * a * c;
    Roots roots = rootsOf(P, x_);
    // exactRoot is taken to give a negative result when there is no exact root. x² - 3x + 2 has 9
    // - 8 = 1 and factorises; x² - 3x + 1 has 9 - 4 = 5 and goes to the formula. Zero counts as a
    // square and leads to a repeated root.
    bool rational = !disc.negative() && exactRoot(disc.num()) >= 0 && exactRoot(disc.den()) >= 0;
    if (rational) {
      std::vector<Poly> factors;
      std::string form;
      // Without a constant term x is itself a factor, so x² - 5x splits into x and x - 5 with no
      // search for brackets.
      if (c.isZero()) {
        Poly inner = P.dividedBy(Poly::letter(x_));
        factors = {Poly::letter(x_), inner};
        form = xs + "(" + inner.latex() + ")";
        add("Take out the common factor " + xs, form + " = 0");
      } else {
        // Gets the Solution as well as the factor list, so it can write its own steps; the test on
        // the last brief below relies on that. An empty form means no factors were found, and the
        // solve stops.
        form = factorPrimitive(P, s, &factors);
        if (form.empty()) throw MathError("this quadratic could not be factorised");
        if (s.steps.empty() || s.steps.back().brief.find(form) == std::string::npos)
          add("So the equation is", form + " = 0");
        else
          s.add("So the equation is " + form + " = 0.", form + " = 0");
      }
      // Equal factors, as in x² - 6x + 9, would otherwise list the same root twice, so this case
      // states it once and returns.
      if (factors.size() == 2 && factors[0] == factors[1]) {
        Rational r = -factors[0].coefficient(x_, 0).constantValue() /
                     factors[0].coefficient(x_, 1).constantValue();
        s.add("Both brackets are the same, so " + factors[0].latex() +
                  " = 0 gives the one "
                  "solution " +
                  xs + " = " + r.latex() + " (a repeated root).",
              xs + " = " + r.latex());
        s.answer = xs + " = " + r.latex();
        return;
      }
      std::string zeros, sols;
      for (const Poly& f : factors) {
        // A factor mx + n is zero at -n/m: 2x - 3 gives 3/2, and a bare x gives 0.
        Rational r = -f.coefficient(x_, 0).constantValue() / f.coefficient(x_, 1).constantValue();
        zeros += (zeros.empty() ? "" : " or ") + f.latex() + " = 0";
        sols += (sols.empty() ? "" : " or ") + xs + " = " + r.latex();
      }
      s.add("A product is zero when one of its factors is zero: " + zeros + ".", zeros);
      s.add("Solve each one: " + sols + ".", sols);
      s.answer = sols;
      return;
    }
    std::string abc = "a = " + a.latex() + ", b = " + b.latex() + " and c = " + c.latex();
    s.add("This doesn't factorise with whole numbers, so use the formula " + xs +
              " = \\frac{-b \\pm \\sqrt{b^{2} - 4ac}}{2a} with " + abc + ".",
          abc);
    // Negative numbers need brackets here, or b = -3 would show as -3² instead of (-3)² and read
    // as -9.
    auto paren = [](const Rational& v) { return v.negative() ? "(" + v.latex() + ")" : v.latex(); };
    std::string discText = "b^{2} - 4ac = " + paren(b) + "^{2} - 4 \\times " + paren(a) +
                           " \\times " + paren(c) + " = " + disc.latex();
    // Has to come before the square root is taken. No real solutions is a complete answer, so the
    // method returns normally instead of throwing.
    if (disc.negative()) {
      s.add("Work out the part under the square root: " + discText +
                ". It is negative, and no real number squares to a negative number, so there are "
                "no real solutions.",
            discText + " < 0");
      s.answer = "There are no real solutions";
      return;
    }
    s.add("Work out the part under the square root: " + discText + ".", discText);
    Surd root = sqrtOf(disc);
    std::string sub = xs + " = \\frac{" + (-b).latex() + " \\pm \\sqrt{" + disc.latex() + "}}{" +
                      (Rational(2) * a).latex() + "}";
    std::string rootText = root.b.isZero() ? root.a.latex() : root.latex();
    // Compares the texts to see whether the root became simpler. For x² - 2x - 1 = 0 the
    // discriminant 8 gives 2√2, which is explained; √5 stays as it is and gets the plain sentence.
    if (rootText != "\\sqrt{" + disc.latex() + "}")
      s.add("Substitute, and simplify the square root, \\sqrt{" + disc.latex() + "} = " + rootText +
                ": " + sub + ".",
            sub);
    else
      s.add("Substitute: " + sub + ".", sub);
    std::string sols, near;
    // Builds the exact and the rounded forms side by side. x² - 3x + 1 = 0 has roots (3 ± √5)/2,
    // about 2.618 and 0.382; the answer keeps just the exact forms.
    for (const Surd& v : roots.values) {
      sols += (sols.empty() ? "" : " or ") + xs + " = " + v.latex();
      near += (near.empty() ? "" : " or ") + xs + " \\approx " + approx(v.approx());
    }
    s.add("Take the + and the - in turn: " + sols + ", that is " + near + " to 3 decimal places.",
          sols);
    s.answer = sols;
  }

  // Line checking is left to checkEquation; what is set up here is the target roots and a rule for
  // lines that state a, b or c. The target needs no tidied P, since scaling doesn't move the
  // roots.
  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    EquationCheck c;
    c.unknown = x_;
    c.question = render(left_, false) + " = " + render(right_, false);
    Poly P = toPoly(left_) - toPoly(right_);
    c.target = rootsOf(P, x_);
    // a, b and c of the formula: the coefficients of either side's form,
    // any multiple of them as long as they agree.
    Rational a = P.coefficient(x_, 2).constantValue(), b = P.coefficient(x_, 1).constantValue(),
             cc = P.coefficient(x_, 0).constantValue();
    // Holds the ratio between the learner's coefficients and those of P, empty until one has been
    // stated. It sits behind a shared pointer because the lambda's own captures are const, and so
    // that copies of the lambda see the same value.
    auto k = std::make_shared<std::optional<Rational>>();
    c.definition = [a, b, cc, k](char letter, const Rational& v) -> std::optional<std::string> {
      const Rational* want = letter == 'a'   ? &a
                             : letter == 'b' ? &b
                             : letter == 'c' ? &cc
                                             : nullptr;
      // Other letters aren't coefficients, so the rule has no objection to them. An empty result
      // means accepted; a text is the reason for refusal.
      if (!want) return std::nullopt;
      // For 2x² - 6x + 4 = 0, a learner who divided by 2 writes a = 1, which sets the ratio to
      // 1/2; b must then be -3 and c must be 2. A coefficient that is zero must be stated as zero
      // under any scale.
      if (want->isZero() ? !v.isZero() : (k->has_value() ? v != **k * *want : false)) {
        return "it gives " + std::string(1, letter) + " = " + v.latex() +
               ", but the equation has " + std::string(1, letter) + " = " +
               (k->has_value() ? (**k * *want).latex() : want->latex()) + ".";
      }
      // The first non-zero coefficient fixes the scale for the later ones. A zero coefficient is
      // no use for this, as it would mean dividing by zero.
      if (!want->isZero() && !k->has_value()) *k = v / *want;
      return std::nullopt;
    };
    return checkEquation(lines, c);
  }

  // Offers an equation of the same kind: one that factorises for one that factorises, otherwise
  // one whose discriminant has the same sign. It works from the equation as given, without the
  // tidying done in solve.
  std::string practice(Rng& rng) const override {
    std::string xs(1, x_);
    Poly P = toPoly(left_) - toPoly(right_);
    Rational a = P.coefficient(x_, 2).constantValue(), b = P.coefficient(x_, 1).constantValue(),
             c = P.coefficient(x_, 0).constantValue();
    Rational disc = b * b - Rational(4) * a * c;
    bool rational = !disc.negative() && exactRoot(disc.num()) >= 0 && exactRoot(disc.den()) >= 0;
    Poly X = Poly::letter(x_);
    for (int attempt = 0; attempt < 60; ++attempt) {
      Poly q;
      if (rational) {
        long lead = a.abs() == Rational(1) ? 1 : rng.between(2, 3);
        long r1 = rng.nonZero(-9, 9), r2 = rng.nonZero(-9, 9);
        // Built from its roots, so it is sure to factorise: lead = 2, r1 = 3 and r2 = -1 give (2x
        // - 3)(x + 1) = 2x² - x - 3. Both numbers are non-zero, so a constant term always remains.
        q = (X.scaled(Rational(lead)) - Poly::constant(Rational(r1))) *
            (X - Poly::constant(Rational(r2)));
      } else {
        long qa = rng.between(1, 3), qb = rng.between(-9, 9), qc = rng.between(-9, 9);
        q = X.pow(2).scaled(Rational(qa)) + X.scaled(Rational(qb)) + Poly::constant(Rational(qc));
        Rational d = Rational(qb * qb - 4 * qa * qc);
        bool square = !d.negative() && exactRoot(d.num()) >= 0;
        // A square discriminant would make the question factorise, and a different sign would
        // change whether real solutions exist, so either one means another draw.
        if (square || d.negative() != disc.negative()) continue;
      }
      if (q == P) continue;
      return "Solve " + q.latex() + " = 0";
    }
    // Reached only when 60 draws have all been rejected; the limit keeps the search from running
    // without end.
    throw MathError(kNoPractice);
  }

 private:
  NodeP left_, right_;
  char x_;
};

// --- Simultaneous equations ----------------------------------------------------

// a·x + b·y = c.
struct Row {
  Rational a, b, c;
};

std::string rowText(const Row& r, char x, char y) {
  Poly p = Poly::letter(x).scaled(r.a) + Poly::letter(y).scaled(r.b);
  return p.latex() + " = " + r.c.latex();
}

// The rank of the rows (as vectors a, b, c).
int rank(std::vector<Row> rows) {
  // Gauss-Jordan elimination on a copy of the rows, so the swaps don't reach the caller. Rational
  // arithmetic makes the zero tests exact, with no tolerance to choose.
  std::vector<std::vector<Rational>> m;
  for (const Row& r : rows) m.push_back({r.a, r.b, r.c});
  int rk = 0;
  for (size_t col = 0; col < 3 && rk < static_cast<int>(m.size()); ++col) {
    // Looks for a pivot from row rk down, since the rows above already hold pivots. A column
    // without one is skipped and adds nothing to the rank.
    size_t piv = static_cast<size_t>(rk);
    while (piv < m.size() && m[piv][col].isZero()) ++piv;
    if (piv == m.size()) continue;
    std::swap(m[piv], m[static_cast<size_t>(rk)]);
    for (size_t i = 0; i < m.size(); ++i) {
      if (i == static_cast<size_t>(rk) || m[i][col].isZero()) continue;
      Rational f = m[i][col] / m[static_cast<size_t>(rk)][col];
      for (size_t j = 0; j < 3; ++j) m[i][j] = m[i][j] - f * m[static_cast<size_t>(rk)][j];
    }
    ++rk;
  }
  return rk;
}

// Moves everything to the left, so the constant changes sign on its way back: x + y = 5 becomes x
// + y - 5 and returns 1, 1, 5. Terms such as xy, x² or x/y throw; x/y has total degree 0 and is
// caught by its two letters.
Row rowOf(const NodeP& l, const NodeP& r, char x, char y) {
  Poly d = toPoly(l) - toPoly(r);
  for (const auto& [m, c] : d.terms())
    if (m.degree() > 1 || m.degree() < 0 || m.powers.size() > 1 ||
        (m.degree() == 1 && m.powers[0].first != x && m.powers[0].first != y))
      throw MathError("it is not a linear equation in " + std::string(1, x) + " and " +
                      std::string(1, y));
  return {d.coefficient(x, 1).constantValue(), d.coefficient(y, 1).constantValue(),
          -d.constantValue()};
}

class Simultaneous final : public Question {
 public:
  // Expects exactly two equations that rowOf accepts; readSimultaneous checks both before building
  // this.
  Simultaneous(std::vector<std::pair<NodeP, NodeP>> eqs, char x, char y)
      : eqs_(std::move(eqs)), x_(x), y_(y) {}

  // Solves by elimination and writes each step: whole coefficients, matching sizes, adding or
  // subtracting, substituting back, and a check. r1 and r2 stay as equations (1) and (2)
  // throughout, while e1 and e2 hold the multiplied forms.
  void solve(Solution& s) const override {
    s.topic = "Simultaneous equations";
    s.principle =
        "Adding or subtracting two true equations gives another true equation, so making the "
        "terms in one unknown match and then adding or subtracting removes that unknown.";
    std::string xs(1, x_), ys(1, y_);
    Row r1 = rowOf(eqs_[0].first, eqs_[0].second, x_, y_),
        r2 = rowOf(eqs_[1].first, eqs_[1].second, x_, y_);
    // Whole numbers everywhere.
    auto whole = [](Row r) {
      // x/2 + y/3 = 1 has denominators 2, 3 and 1, so it is multiplied by 6 to give 3x + 2y = 6.
      // The right side must be scaled too, or the equation would change.
      Int d = lcm(lcm(r.a.den(), r.b.den()), r.c.den());
      Rational k(d);
      return Row{r.a * k, r.b * k, r.c * k};
    };
    r1 = whole(r1);
    r2 = whole(r2);
    s.add("Write each equation as " + xs + " and " + ys +
              " terms = a number, and number them: (1) " + rowText(r1, x_, y_) + ", (2) " +
              rowText(r2, x_, y_) + ".",
          "(1) " + rowText(r1, x_, y_) + ", (2) " + rowText(r2, x_, y_));
    // Eliminate the unknown whose terms are easier to match.
    auto cost = [](const Rational& p, const Rational& q) -> Int {
      if (p.isZero() || q.isZero()) return Int(1) << 60;
      if (p.abs() == q.abs()) return 0;
      return lcm(p.num(), q.num());
    };
    bool dropY = cost(r1.b, r2.b) <= cost(r1.a, r2.a);
    if (r1.a.isZero() || r2.a.isZero()) dropY = false;
    if (r1.b.isZero() || r2.b.isZero()) dropY = r1.a.isZero() || r2.a.isZero() ? true : false;
    char gone = dropY ? y_ : x_, kept = dropY ? x_ : y_;
    std::string goneS(1, gone), keptS(1, kept);
    Rational p = dropY ? r1.b : r1.a, q = dropY ? r2.b : r2.a;
    Row e1 = r1, e2 = r2;
    std::string n1 = "(1)", n2 = "(2)";
    if (!p.isZero() && !q.isZero() && p.abs() != q.abs()) {
      Int l = lcm(p.num(), q.num());
      // Dividing by the absolute value keeps each equation's own sign. For 2x + 3y = 12 and 3x +
      // 2y = 13 the y terms meet at 6, so the multipliers are 2 and 3, giving 4x + 6y = 24 and 9x
      // + 6y = 39.
      Rational k1 = Rational(l) / p.abs(), k2 = Rational(l) / q.abs();
      std::string why;
      if (k1 != Rational(1)) {
        e1 = {r1.a * k1, r1.b * k1, r1.c * k1};
        why += "(1) by " + k1.latex();
        n1 = "(3)";
      }
      if (k2 != Rational(1)) {
        e2 = {r2.a * k2, r2.b * k2, r2.c * k2};
        why += std::string(why.empty() ? "" : " and ") + "(2) by " + k2.latex();
        // New labels run on without a gap: the second equation is (4) only when the first has
        // already become (3). An equation multiplied by 1 keeps its old number.
        n2 = k1 != Rational(1) ? "(4)" : "(3)";
      }
      std::string now;
      if (n1 != "(1)") now += n1 + " " + rowText(e1, x_, y_);
      if (n2 != "(2)") now += std::string(now.empty() ? "" : ", ") + n2 + " " + rowText(e2, x_, y_);
      s.add("Multiply " + why + " so the " + goneS + " terms have the same size: " + now + ".",
            now);
    }
    Rational gp = dropY ? e1.b : e1.a, gq = dropY ? e2.b : e2.a;
    // Equal terms cancel by subtracting, opposite ones by adding. In the example 6y and 6y are
    // equal, so (4) from (3) leaves -5x = -15.
    bool subtract = gp == gq;
    Row e{subtract ? e1.a - e2.a : e1.a + e2.a, subtract ? e1.b - e2.b : e1.b + e2.b,
          subtract ? e1.c - e2.c : e1.c + e2.c};
    Rational coef = dropY ? e.a : e.b;
    std::string combined = (Poly::letter(kept).scaled(coef)).latex() + " = " + e.c.latex();
    if (coef.isZero()) combined = "0 = " + e.c.latex();
    s.add((subtract ? "Subtract " + n2 + " from " + n1 : "Add " + n1 + " and " + n2) +
              " to eliminate " + goneS + ": " + combined + ".",
          combined);
    // Both unknowns have gone, so there is nothing to divide by and the method must return here. x
    // + y = 2 with 2x + 2y = 5 leaves 0 = -1, hence no solution; 0 = 0 would mean the same line
    // twice.
    if (coef.isZero()) {
      if (e.c.isZero()) {
        s.add(
            "Everything cancels: the two equations describe the same line, so every point on it "
            "is a solution.",
            "0 = 0");
        s.answer = "There are infinitely many solutions";
      } else {
        s.add("This is never true: the lines are parallel and never meet, so there is no solution.",
              combined + ": never true");
        s.answer = "There is no solution";
      }
      return;
    }
    Rational keptValue = e.c / coef;
    if (coef != Rational(1))
      s.add("Divide both sides by " + coef.latex() + ": " + keptS + " = " + keptValue.latex() + ".",
            keptS + " = " + keptValue.latex());
    // Substitute into an equation that has the other unknown.
    const Row& back = (dropY ? r1.b : r1.a).isZero() ? r2 : r1;
    std::string backName = &back == &r1 ? "(1)" : "(2)";
    Rational kc = dropY ? back.a : back.b, gc = dropY ? back.b : back.a;
    // Continuing the example, x = 3 in 2x + 3y = 12 contributes 6, so 3y + 6 = 12 and y = (12 -
    // 6)/3 = 2.
    Rational moved = kc * keptValue;
    Rational goneValue = (back.c - moved) / gc;
    std::string subText = (Poly::letter(gone).scaled(gc)).latex() +
                          (moved.negative() ? " - " + (-moved).latex() : " + " + moved.latex()) +
                          " = " + back.c.latex();
    s.add("Substitute " + keptS + " = " + keptValue.latex() + " into " + backName + ": " + subText +
              ", so " + goneS + " = " + goneValue.latex() + ".",
          subText + ", " + goneS + " = " + goneValue.latex());
    // Up to here the values are named by their role in the elimination; this puts them back in
    // letter order for the check and the answer.
    Rational xv = dropY ? keptValue : goneValue, yv = dropY ? goneValue : keptValue;
    // The check uses the equation that was not substituted into, since the other one holds by
    // construction and would show nothing. Here 3 × 3 + 2 × 2 = 13.
    const Row& other = &back == &r1 ? r2 : r1;
    std::string otherName = &back == &r1 ? "(2)" : "(1)";
    Rational lhs = other.a * xv + other.b * yv;
    s.add("Check in " + otherName + ": " +
              (Poly::letter(x_).scaled(other.a) + Poly::letter(y_).scaled(other.b)).latex() +
              " is " + lhs.latex() + " when " + xs + " = " + xv.latex() + " and " + ys + " = " +
              yv.latex() + ", as it should be.",
          "check: " + lhs.latex() + " = " + other.c.latex());
    s.answer = xs + " = " + xv.latex() + ", " + ys + " = " + yv.latex();
  }

  // Accepts a line if it follows from the two equations, by whatever route. Being complete is
  // tracked separately, by noting when each unknown has been given a value.
  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    Row r1 = rowOf(eqs_[0].first, eqs_[0].second, x_, y_),
        r2 = rowOf(eqs_[1].first, eqs_[1].second, x_, y_);
    // The number of independent equations to begin with: 2 for a pair with one solution, 1 when
    // one equation is a multiple of the other.
    int base = rank({r1, r2});
    Verdict v;
    if (lines.empty()) {
      v.verdict = "incomplete";
      v.note = "There is no working to check yet: write each step on its own line.";
      return v;
    }
    bool haveX = false, haveY = false;
    for (const WorkLine& l : lines) {
      // Lets "x = 3, y = 2" stand on one line, with each equation checked by itself.
      for (const std::string& alt : splitList(l.joined, true)) {
        std::vector<NodeP> parts;
        try {
          // The same two options are set in readSimultaneous, so the learner's lines are read just
          // as the question was.
          ParseOptions o;
          o.letters = true;
          o.timesX = false;
          parts = parseParts(normaliseSigns(alt), o);
        } catch (const MathError& e) {
          v.verdict = "incorrect";
          v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
          return v;
        }
        if (parts.size() < 2) {
          v.verdict = "incorrect";
          v.mistake = l.where + " should be an equation.";
          return v;
        }
        // A chain such as x = 6/2 = 3 is checked as neighbouring pairs, so a slip in any link is
        // found.
        for (size_t k = 0; k + 1 < parts.size(); ++k) {
          try {
            Row r = rowOf(parts[k], parts[k + 1], x_, y_);
            if (rank({r1, r2, r}) != base) {
              v.verdict = "incorrect";
              v.mistake = l.where +
                          " does not follow from the two equations: " + render(parts[k], false) +
                          " = " + render(parts[k + 1], false) + " is not true for their solution.";
              return v;
            }
          } catch (const MathError& e) {
            v.verdict = "incorrect";
            v.mistake = l.where + ": " + e.what() + ".";
            return v;
          }
        }
        for (const NodeP& part : {parts.front(), parts.back()}) {
          // The letter may stand on either side, so 3 = x counts as well, but the far end must be
          // free of unknowns: x = 5 - y is correct yet doesn't give x. The value needs no test
          // here, as the rank test has already passed it.
          if (part->op == Op::Var && part->letter == x_ &&
              !hasUnknown(parts.back() == part ? parts.front() : parts.back()))
            haveX = true;
          if (part->op == Op::Var && part->letter == y_ &&
              !hasUnknown(parts.back() == part ? parts.front() : parts.back()))
            haveY = true;
        }
      }
    }
    // The two values may come from different lines. When both equations describe the same line
    // there is no single pair to reach, so valid working is enough.
    bool finished = (haveX && haveY) || base < 2;
    v.verdict = finished ? "correct" : "incomplete";
    v.note = finished ? "Every line follows from the equations, and the answer is right."
                      : "Every line so far follows from the equations, but the working stops "
                        "before both values are found.";
    return v;
  }

  // Chooses the solution first and computes the right sides from it, which guarantees whole
  // answers: x0 = 3 and y0 = 2 with 2x + 3y give 12.
  std::string practice(Rng& rng) const override {
    for (int attempt = 0; attempt < 60; ++attempt) {
      long x0 = rng.between(-6, 9), y0 = rng.between(-6, 9);
      long a1 = rng.between(1, 5), b1 = rng.nonZero(-5, 5), a2 = rng.between(1, 5),
           b2 = rng.nonZero(-5, 5);
      // A zero determinant means parallel or identical lines, which would have no single solution.
      if (a1 * b2 - a2 * b1 == 0) continue;
      Row e1{Rational(a1), Rational(b1), Rational(a1 * x0 + b1 * y0)};
      Row e2{Rational(a2), Rational(b2), Rational(a2 * x0 + b2 * y0)};
      return "Solve the simultaneous equations " + rowText(e1, x_, y_) + " and " +
             rowText(e2, x_, y_);
    }
    throw MathError(kNoPractice);
  }

 private:
  std::vector<std::pair<NodeP, NodeP>> eqs_;
  char x_, y_;
};

}  // namespace

// Returns nullptr for text that isn't a quadratic in one letter, including text that can't be
// parsed; powers above 2 are recognised but refused with a message.
std::unique_ptr<Question> readQuadratic(const Asked& q) {
  const std::string& text = q.instruction.rest;
  if (std::count(text.begin(), text.end(), '=') != 1) return nullptr;
  Parsed found;
  std::vector<NodeP> parts;
  try {
    parts = parseParts(text, ParseOptions{}, &found);
  } catch (const MathError&) {
    return nullptr;
  }
  if (parts.size() != 2 || found.letters.size() != 1) return nullptr;
  char x = found.letters[0];
  // The degree is judged after subtracting the sides, so x² + x = x² + 1 counts as linear and is
  // turned down. Negative powers are ruled out first, as in 1/x.
  Poly P = toPoly(parts[0]) - toPoly(parts[1]);
  if (P.lowestDegreeIn(x) < 0) return nullptr;
  int deg = P.degreeIn(x);
  if (deg < 2) return nullptr;
  if (deg > 2)
    throw MathError("equations with powers above 2 (cubics and beyond) are beyond this service");
  return std::make_unique<Quadratic>(parts[0], parts[1], x);
}

// nullptr is returned when there are fewer than two pieces or one lacks an equals sign. Once a
// piece has one, the text is treated as equations and faults in it are thrown as MathError.
std::unique_ptr<Question> readSimultaneous(const Asked& q) {
  std::vector<std::string> pieces = splitList(q.instruction.rest, true);
  if (pieces.size() < 2) return nullptr;
  std::vector<std::pair<NodeP, NodeP>> eqs;
  std::string letters;
  for (const std::string& piece : pieces) {
    if (piece.find('=') == std::string::npos) return nullptr;
    Parsed found;
    ParseOptions o;
    o.letters = true;
    o.timesX = false;
    std::vector<NodeP> parts = parseParts(stripInstructions(piece).rest, o, &found);
    if (parts.size() != 2) throw MathError("each equation of a pair has one equals sign");
    // Gathers the distinct letters of all the equations together, so an equation with one letter
    // is fine as long as the pair has two.
    for (char c : found.letters)
      if (letters.find(c) == std::string::npos) letters.push_back(c);
    eqs.emplace_back(parts[0], parts[1]);
  }
  if (eqs.size() != 2) throw MathError("this service solves two simultaneous equations at a time");
  if (letters.size() != 2)
    throw MathError("two simultaneous equations need two unknowns, and these have " +
                    std::to_string(letters.size()));
  // Sorting fixes which letter comes first in the working and the answer, whatever order the
  // question used.
  std::sort(letters.begin(), letters.end());
  // Called for its exception alone: an equation that isn't linear is refused while the question is
  // being read, before anything is built from it.
  for (const auto& [l, r] : eqs) (void)rowOf(l, r, letters[0], letters[1]);
  return std::make_unique<Simultaneous>(std::move(eqs), letters[0], letters[1]);
}

}  // namespace tavrin::server::maths
