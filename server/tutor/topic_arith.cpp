// Arithmetic (whole numbers, decimals, fractions, powers, brackets and
// percentages) worked one operation at a time, and linear equations in one
// unknown solved by balancing.
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// The first test that matches names the topic, so the order is a ranking: a sum with both a
// percentage and a fraction comes out as Percentages. The equation test must precede the one for
// the unknown, or an equation in x would be called an expression to simplify.
std::string topicOf(const Problem& p) {
  if (p.right) return "Linear equations";
  if (p.unknown) return "Simplifying expressions";
  if (hasPercent(p.left)) return "Percentages";
  if (hasFraction(p.left)) return "Fractions";
  if (p.decimal) return "Decimals";
  if (hasPower(p.left)) return "Powers";
  if (countOps(p.left) > 1) return "Order of operations";
  return "Arithmetic";
}

// Keeps what follows the first ": " of a reason, so "Multiply first: 3 x 4 = 12" gives "3 x 4 =
// 12". A reason with no such mark is returned whole.
std::string calcPart(const std::string& why) {
  size_t c = why.find(": ");
  return c == std::string::npos ? why : why.substr(c + 2);
}

std::string eqText(const Linear& l, const Linear& r, char x, bool dec) {
  return renderLinear(l, x, dec) + " = " + renderLinear(r, x, dec);
}

// New numbers in the same places: decimals keep their places, fractions
// stay proper or improper, exponents stay as they are.
NodeP vary(const NodeP& n, Rng& rng, bool exponent) {
  // An absent operand comes back as it is, which lets the calls at the bottom recurse into both
  // children without testing them.
  if (!n) return n;
  if (n->op == Op::Num) {
    if (exponent) return n;
    // Nodes are shared through pointers, so changes go into a copy; writing to n would alter the
    // question's own tree.
    auto c = std::make_shared<Node>(*n);
    auto below = [&](const Int& span) -> Int { return Int(rng.next()) % span; };
    // Draws a size near the old one but different from it: 10 gives a number from 5 to 23. Zero
    // stays zero. After eight draws that all hit the old value it settles for mag + 1, so the
    // result still differs.
    auto pick = [&](const Int& mag) -> Int {
      if (mag == 0) return Int(0);
      Int lo = mag / 2, hi = mag * 2 + 3;
      if (lo < 1) lo = 1;
      // Keeps big numbers from growing too fast: 600000 would reach 1200003, so its upper limit
      // becomes 900000 instead.
      if (hi > 1000000) hi = mag + mag / 2;
      for (int k = 0; k < 8; ++k) {
        Int v = lo + below(hi - lo + 1);
        if (v != mag) return v;
      }
      return mag + 1;
    };
    // A non-zero rawDen marks a number written as a fraction. Its written parts are varied
    // separately and the value is then rebuilt from them, because rendering and arithmetic must
    // agree.
    if (n->rawDen != 0) {
      Int a = abs(n->rawNum);
      Int d = pick(n->rawDen < 2 ? Int(2) : n->rawDen);
      // pick can return 1 for a small denominator. Raising it to 2 keeps a real fraction and also
      // keeps the span d - 1 below from being zero.
      if (d < 2) d = 2;
      // A proper fraction takes its top from 1 to d - 1: if 3/4 gets the new denominator 7, the
      // top is between 1 and 6.
      Int top = a < n->rawDen ? Int(1 + below(d - 1)) : pick(a);
      c->rawNum = n->rawNum < 0 ? Int(-top) : top;
      c->rawDen = d;
      c->rawWhole = n->rawWhole == 0 ? Int(0) : pick(abs(n->rawWhole));
      c->value = Rational(c->rawWhole) + Rational::of(c->rawNum, c->rawDen);
      return c;
    }
    // Only the numerator is varied over the old denominator. A value held as 5/2, written 2.5,
    // becomes 9/2 or 4.5 when 9 is drawn; a whole number has denominator 1 and stays whole.
    Int scale = n->value.den();  // decimals keep their places
    Int v = pick(abs(n->value.num()));
    c->value = Rational::of(n->value.negative() ? Int(-v) : v, scale);
    return c;
  }
  auto c = std::make_shared<Node>(*n);
  c->a = vary(n->a, rng, false);
  // Only the right child of a power is flagged as an exponent, so 3^2 can turn into 5^2 but not
  // into 3^7.
  c->b = vary(n->b, rng, n->op == Op::Pow);
  return c;
}

// solve and check both walk the expression with reduce, so the running values handed to the
// checker are the ones the worked solution shows.
class Arithmetic final : public Question {
 public:
  explicit Arithmetic(Problem p) : p_(std::move(p)) {}

  void solve(Solution& s) const override {
    s.topic = topicOf(p_);
    s.principle =
        "Work in the usual order: brackets first, then powers, then multiplication and division, "
        "then addition and subtraction, each from left to right.";
    NodeP cur = p_.left;
    // Each pass does one operation and carries on from the tree it leaves. The loop ends when
    // reduce has nothing more to do, and cur then holds the result.
    while (auto r = reduce(cur, p_.decimal)) {
      cur = r->after;
      bool done = cur->op == Op::Num;
      std::string rest = render(cur, p_.decimal);
      std::string full = r->why + (done ? "." : ". Now we have " + rest + ".");
      std::string brief = done ? calcPart(r->why) : calcPart(r->why) + ", giving " + rest;
      s.add(full, brief);
    }
    Rational v = cur->value;
    s.answer = v.latex(p_.decimal);
    // Adds the decimal form to an exact fraction when it ends: 3/4 gains " = 0.75", while 1/3 is
    // left alone. In a decimal question the answer is already printed that way.
    if (!v.isInt() && !(p_.decimal && v.terminates()) && v.terminates())
      s.answer += " = " + v.decimalText();
    // Has to run before the fallback step below, which quotes s.answer in its text.
    if (p_.percentWords && s.steps.empty()) s.answer = render(p_.left, p_.decimal);
    if (s.steps.empty())
      s.add("This is already a single number, so there is nothing to work out: " + s.answer + ".",
            s.answer);
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    ValueCheck c;
    c.answer = eval(p_.left);
    c.question = render(p_.left, p_.decimal);
    c.decimal = p_.decimal;
    // The values the usual order passes through.
    NodeP cur = p_.left;
    while (auto r = reduce(cur, p_.decimal)) {
      cur = r->after;
      collect(cur, c.expected);
    }
    return checkValues(lines, c);
  }

  // Every candidate is rendered, parsed and evaluated again, so the text returned is known to be
  // readable. One that raises MathError just uses up an attempt.
  std::string practice(Rng& rng) const override {
    std::string best;
    for (int attempt = 0; attempt < 80; ++attempt) {
      std::string text = "Work out " + render(vary(p_.left, rng, false), p_.decimal);
      try {
        Problem again = parseProblem(text);
        Rational v = eval(again.left);
        // The first 41 attempts hold out for an answer with a denominator of at most 100. After
        // that any readable candidate will do, and best covers the case where all the later ones
        // fail.
        if (v.den() <= 100 || attempt > 40) return text;
        if (best.empty()) best = text;
      } catch (const MathError&) {
      }
    }
    if (best.empty()) throw MathError(kNoPractice);
    return best;
  }

 private:
  // Every number standing in an expression part way through.
  static void collect(const NodeP& n, std::vector<Rational>& out) {
    if (!n) return;
    if (n->op == Op::Num) out.push_back(n->value);
    collect(n->a, out);
    collect(n->b, out);
  }
  Problem p_;
};

// Treats each side as a pair a, b standing for ax + b. solve drives the right a to 0, the left b
// to 0 and the left a to 1, in that order, which leaves the root in the right b.
class LinearEquation final : public Question {
 public:
  explicit LinearEquation(Problem p) : p_(std::move(p)) {}

  // For 3x + 4 = x + 10 the steps are 2x + 4 = 10, then 2x = 6, then x = 3. A step that would
  // change nothing is left out.
  void solve(Solution& s) const override {
    s.topic = "Linear equations";
    s.principle =
        "An equation stays true when you do the same thing to both sides, so each step keeps it "
        "balanced while getting the unknown on its own.";
    char x = p_.unknown;
    bool dec = p_.decimal;
    std::string xs(1, x);
    Linear L = linear(p_.left), R = linear(p_.right);
    std::string written = render(p_.left, dec) + " = " + render(p_.right, dec);
    std::string now = eqText(L, R, x, dec);
    auto add = [&](const std::string& why, const std::string& eq) { s.add(why + ": " + eq, eq); };
    if (now != written) add("Expand any brackets and collect like terms on each side", now);
    Int den = 1;
    // The least common multiple of all four denominators clears them in one go: x/2 + 1/3 = 5/6 is
    // multiplied by 6 and becomes 3x + 2 = 5.
    for (const Rational* v : {&L.a, &L.b, &R.a, &R.b}) den = lcm(den, v->den());
    if (den > 1) {
      Rational k(den);
      L = {L.a * k, L.b * k};
      R = {R.a * k, R.b * k};
      add(std::string("Multiply both sides by ") + intText(den) + " to clear the " +
              (dec ? "decimals" : "fractions"),
          eqText(L, R, x, false));
      // The coefficients are whole from here on, so later steps print without decimals. The final
      // answer goes back to p_.decimal for its form.
      dec = false;
    }
    if (!R.a.isZero()) {
      Rational c = R.a;
      std::string term = (c.abs() == Rational(1) ? "" : c.abs().latex(dec)) + xs;
      L.a = L.a - c;
      R.a = Rational(0);
      add(c.negative()
              ? "Add " + term + " to both sides to bring the " + xs + " terms together"
              : "Subtract " + term + " from both sides to bring the " + xs + " terms together",
          eqText(L, R, x, dec));
    }
    // Must come before the division by L.a further down, which would otherwise divide by zero. 2x
    // + 1 = 2x + 5 leaves 1 = 5 and has no solution; equal constants make every value a solution.
    if (L.a.isZero()) {
      if (L.b == R.b) {
        s.answer = "Every value of " + xs + " is a solution";
        s.add("The " + xs +
                  " terms cancel and both sides are equal, so the equation is true "
                  "whatever " +
                  xs + " is.",
              "true for every " + xs);
      } else {
        s.answer = "There is no solution";
        s.add("The " + xs + " terms cancel and leave " + L.b.latex(dec) + " = " + R.b.latex(dec) +
                  ", which is never true, so no value of " + xs + " works.",
              L.b.latex(dec) + " = " + R.b.latex(dec) + ": never true");
      }
      return;
    }
    if (!L.b.isZero()) {
      Rational c = L.b;
      R.b = R.b - c;
      L.b = Rational(0);
      add(c.negative() ? "Add " + c.abs().latex(dec) + " to both sides to leave the " + xs +
                             " term on its own"
                       : "Subtract " + c.latex(dec) + " from both sides to leave the " + xs +
                             " term on its own",
          eqText(L, R, x, dec));
    }
    if (L.a != Rational(1)) {
      Rational c = L.a;
      std::string why = c == Rational(-1) ? std::string("Multiply both sides by -1")
                                          : "Divide both sides by " + c.latex(dec);
      R.b = R.b / c;
      L.a = Rational(1);
      add(why, eqText(L, R, x, dec));
    }
    s.answer = xs + " = " + withDecimal(R.b, p_.decimal);
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    EquationCheck c;
    c.unknown = p_.unknown;
    c.question = render(p_.left, p_.decimal) + " = " + render(p_.right, p_.decimal);
    // Moving everything to one side turns the solutions into the roots of left minus right.
    c.target = rootsOf(toPoly(p_.left) - toPoly(p_.right), p_.unknown);
    return checkEquation(lines, c);
  }

  std::string practice(Rng& rng) const override {
    std::string same =
        "Solve " + render(p_.left, p_.decimal) + " = " + render(p_.right, p_.decimal);
    // Well posed like the question: one solution, which is 0 only when the
    // question's is.
    Linear L = linear(p_.left), R = linear(p_.right);
    // The root is (R.b - L.b) / (L.a - R.a), so it is zero exactly when the constants match and
    // the coefficients of the unknown differ.
    bool zeroRoot = !(L.a - R.a).isZero() && (R.b - L.b).isZero();
    std::string best;
    for (int attempt = 0; attempt < 80; ++attempt) {
      std::string text = "Solve " + render(vary(p_.left, rng, false), p_.decimal) + " = " +
                         render(vary(p_.right, rng, false), p_.decimal);
      if (text == same) continue;
      try {
        Problem again = parseProblem(text);
        Linear l = linear(again.left), r = linear(again.right);
        // Equal coefficients would mean no solution or endless ones, and would make the division
        // on the next line fail.
        if ((l.a - r.a).isZero()) continue;
        Rational root = (r.b - l.b) / (l.a - r.a);
        if (root.isZero() != zeroRoot) continue;
        // A whole root is taken at once; a fractional one is kept in best and accepted outright
        // only after attempt 40.
        if (root.isInt() || attempt > 40) return text;
        if (best.empty()) best = text;
      } catch (const MathError&) {
      }
    }
    if (best.empty()) throw MathError(kNoPractice);
    return best;
  }

 private:
  Problem p_;
};

}  // namespace

std::unique_ptr<Question> readArithmetic(const Asked& q) {
  Problem p = parseProblem(q.text);
  if (!p.right && p.unknown) return nullptr;  // an expression in letters: simplify
  if (p.right) {
    Linear l = linear(p.left), r = linear(p.right);  // throws beyond linear
    (void)l;
    (void)r;
    return std::make_unique<LinearEquation>(std::move(p));
  }
  return std::make_unique<Arithmetic>(std::move(p));
}

}  // namespace tavrin::server::maths
