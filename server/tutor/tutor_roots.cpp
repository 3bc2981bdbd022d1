// Exact roots with surds: numbers a + b√d, the values of expressions that
// hold ± and square roots, and the real solutions of quadratics.
#include <algorithm>
#include <cmath>

#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// Square-free part: n = k²·m with m as small as trial division finds.
void squareFree(Int n, Int& k, Int& m) {
  // For n = 20, 4 divides once, leaving k = 2 and n = 5, and the loop stops at p = 3 because 9 >
  // 5. Composite p do no harm: the squares of their primes are already divided out.
  k = 1;
  m = 1;
  for (unsigned long p = 2; p <= 10000; ++p) {
    Int pp = Int(p) * p;
    if (pp > n) break;
    while (mpz_divisible_p(n.get_mpz_t(), pp.get_mpz_t())) {
      n /= pp;
      k *= p;
    }
  }
  // Catches a remainder that is itself the square of a number beyond the loop's reach, such as
  // 10007².
  Int r = exactRoot(n);
  if (r > 1) {
    k *= r;
    n = 1;
  }
  m = n;
}

// sign is 1 to add and -1 to subtract. Two different roots don't fit into one a + b√d, so they
// throw. A number with b = 0 has no root of its own and takes the other's d: (2 + √3) + 5 keeps d
// = 3. When the roots cancel, d goes back to 1.
Surd surdAdd(const Surd& x, const Surd& y, int sign) {
  Rational yb = sign > 0 ? y.b : -y.b;
  if (!x.b.isZero() && !y.b.isZero() && x.d != y.d)
    throw MathError("this mixes different square roots");
  Surd r{x.a + (sign > 0 ? y.a : -y.a), x.b + yb, x.b.isZero() ? y.d : x.d};
  if (r.b.isZero()) r.d = 1;
  return r;
}

// Multiplies out the brackets, with √d·√d = d joining the rational part: (1 + √5)(1 - √5) = 1 - 5
// = -4, whose root part is 0, so d becomes 1. Different roots throw here too, even √2·√3.
Surd surdMul(const Surd& x, const Surd& y) {
  if (!x.b.isZero() && !y.b.isZero() && x.d != y.d)
    throw MathError("this mixes different square roots");
  Int d = x.b.isZero() ? y.d : x.d;
  Surd r{x.a * y.a + x.b * y.b * Rational(d), x.a * y.b + x.b * y.a, d};
  if (r.b.isZero()) r.d = 1;
  return r;
}

Surd surdDiv(const Surd& x, const Surd& y) {
  // Multiply top and bottom by the conjugate.
  Surd conj{y.a, -y.b, y.d};
  // The conjugate makes the bottom rational: 1/(1 + √5) has bottom 1 - 5 = -4 and top 1 - √5,
  // giving -1/4 + (1/4)√5. It must be tested for zero before the two divisions.
  Rational bottom = y.a * y.a - y.b * y.b * Rational(y.d);
  if (bottom.isZero()) throw MathError("division by zero is undefined");
  Surd top = surdMul(x, conj);
  Surd r{top.a / bottom, top.b / bottom, top.d};
  if (r.b.isZero()) r.d = 1;
  return r;
}

}  // namespace

void addUnique(std::vector<Surd>& out, const Surd& v) {
  if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
}

std::string Surd::latex() const {
  if (b.isZero()) return a.latex(false);
  // One fraction: (p ± q√d)/r.
  Int r = lcm(a.den(), b.den());
  // Over the common denominator both p and q are whole, which is why q.num() below is the full
  // coefficient. 1/2 + (3/4)√5 has r = 4, p = 2, q = 3 and is written (2 + 3√5)/4. A coefficient
  // of 1 is left out.
  Rational p = a * Rational(r), q = b * Rational(r);
  std::string root = "\\sqrt{" + intText(d) + "}";
  std::string qs = q.abs() == Rational(1) ? root : intText(abs(q.num())) + root;
  std::string top;
  if (p.isZero())
    top = (q.negative() ? "-" : "") + qs;
  else
    top = p.latex(false) + (q.negative() ? " - " : " + ") + qs;
  if (r == 1) return top;
  return "\\frac{" + top + "}{" + intText(r) + "}";
}

double Surd::approx() const {
  return a.toDouble() + b.toDouble() * std::sqrt(d.get_d());
}

Surd sqrtOf(const Rational& r) {
  if (r.negative()) throw MathError("a negative number has no real square root");
  // √(p/q) = √(p·q)/q.
  Int pq = r.num() * r.den();
  Int k, m;
  squareFree(pq, k, m);
  Rational coef = Rational::of(k, r.den());
  if (m == 1) return Surd{coef, Rational(0), 1};
  return Surd{Rational(0), coef, m};
}

// Works up from the leaves, each node returning the distinct values it can take. both pairs every
// value on the left with every one on the right, so two ± signs vary independently: (1 ± 2) + (1 ±
// 2) gives 6, 2 and -2. The limit of 8 on a pairing keeps repeated ± signs from multiplying
// without end.
std::vector<Surd> surdValues(const NodeP& n, const std::map<char, Rational>& known) {
  auto both = [&](const NodeP& x, const NodeP& y, auto&& f) {
    std::vector<Surd> out;
    for (const Surd& u : surdValues(x, known))
      for (const Surd& v : surdValues(y, known)) addUnique(out, f(u, v));
    if (out.size() > 8) throw MathError("this line has too many values to compare");
    return out;
  };
  switch (n->op) {
    case Op::Num:
      return {Surd{n->value, Rational(0), 1}};
    case Op::Var: {
      auto it = known.find(n->letter);
      if (it == known.end())
        throw MathError("the letter " + std::string(1, n->letter) + " has no value here");
      return {Surd{it->second, Rational(0), 1}};
    }
    case Op::Add:
      return both(n->a, n->b, [](const Surd& u, const Surd& v) { return surdAdd(u, v, 1); });
    case Op::Sub:
      return both(n->a, n->b, [](const Surd& u, const Surd& v) { return surdAdd(u, v, -1); });
    case Op::PlusMinus: {
      std::vector<Surd> out;
      for (const Surd& u : surdValues(n->a, known))
        for (const Surd& v : surdValues(n->b, known)) {
          addUnique(out, surdAdd(u, v, 1));
          addUnique(out, surdAdd(u, v, -1));
        }
      return out;
    }
    case Op::Mul:
      return both(n->a, n->b, surdMul);
    case Op::Div:
      return both(n->a, n->b, surdDiv);
    case Op::Neg: {
      std::vector<Surd> out;
      for (const Surd& u : surdValues(n->a, known)) addUnique(out, Surd{-u.a, -u.b, u.d});
      return out;
    }
    case Op::Pct: {
      std::vector<Surd> out;
      for (const Surd& u : surdValues(n->a, known))
        addUnique(out, surdMul(u, Surd{Rational::of(1, 100), Rational(0), 1}));
      return out;
    }
    case Op::Sqrt: {
      std::vector<Surd> out;
      for (const Surd& u : surdValues(n->a, known)) {
        // Must come before sqrtOf, which is given u.a alone and would drop the root part.
        if (!u.b.isZero()) throw MathError("a square root of a square root is beyond this service");
        addUnique(out, sqrtOf(u.a));
      }
      return out;
    }
    case Op::Pow: {
      // The tests run in this order because toLong is used after fitsLong has held. The exponent
      // must be one whole number from 0 to 16, so negative and fractional powers throw.
      std::vector<Surd> exps = surdValues(n->b, known);
      if (exps.size() != 1 || !exps[0].b.isZero() || !exps[0].a.isInt() || !exps[0].a.fitsLong() ||
          exps[0].a.toLong() < 0 || exps[0].a.toLong() > 16)
        throw MathError("this power can't be worked out here");
      long e = exps[0].a.toLong();
      std::vector<Surd> out;
      // Each base value is multiplied by itself, so (1 ± √2)^2 has two values, without the mixed
      // product that pairing through both would add. An exponent of 0 leaves r at 1.
      for (const Surd& u : surdValues(n->a, known)) {
        Surd r{Rational(1), Rational(0), 1};
        for (long k = 0; k < e; ++k) r = surdMul(r, u);
        addUnique(out, r);
      }
      return out;
    }
  }
  return {};
}

Roots rootsOf(const Poly& p, char x) {
  Roots r;
  if (!p.letters().empty() && p.letters() != std::string(1, x))
    throw MathError("it has a letter the question doesn't");
  if (p.lowestDegreeIn(x) < 0) throw MathError("it has the unknown in a denominator");
  int deg = p.degreeIn(x);
  // 0 = 0 holds for every x and must be caught before the degree 0 case below, where a constant
  // other than 0, as from 3 = 5, has no solution.
  if (p.isZero()) {
    r.all = true;
    return r;
  }
  Rational a = p.coefficient(x, 2).constantValue(), b = p.coefficient(x, 1).constantValue(),
           c = p.coefficient(x, 0).constantValue();
  if (deg == 0) return r;
  if (deg == 1) {
    r.values.push_back({-c / b, Rational(0), 1});
    return r;
  }
  if (deg > 2) {
    // x^k·q(x) with q of degree at most 2.
    int low = 0;
    while (p.coefficient(x, low).isZero()) ++low;
    // For x^3 - 4x, low = 1 and the division by x leaves q = x^2 - 4 with the roots 2 and -2; 0 is
    // added for the factor taken out. With degree above 2 and a gap of at most 2, low is at least
    // 1, so 0 is indeed a root.
    if (deg - low > 2) throw MathError("it goes beyond a quadratic equation");
    Poly q;
    for (int k = low; k <= deg; ++k) q = q + p.coefficient(x, k) * Poly::letter(x).pow(k - low);
    r = rootsOf(q, x);
    addUnique(r.values, Surd{Rational(0), Rational(0), 1});
    return r;
  }
  // x^2 - 6x + 4 has disc = 36 - 16 = 20 and s = 2√5, so the roots are 3 + √5 and 3 - √5. For x^2
  // + 5x + 6, disc = 1 puts the root into s.a, giving -2 and -3. A negative disc means no real
  // solution, returned as an empty list.
  Rational disc = b * b - Rational(4) * a * c;
  if (disc.negative()) return r;
  Surd s = sqrtOf(disc);
  Rational twoA = Rational(2) * a;
  addUnique(r.values, Surd{(-b + s.a) / twoA, s.b / twoA, s.d});
  addUnique(r.values, Surd{(-b - s.a) / twoA, -s.b / twoA, s.d});
  for (Surd& v : r.values)
    if (v.b.isZero()) v.d = 1;
  return r;
}

// Order doesn't matter. Equal sizes and a one-way search are enough as long as neither list holds
// a value twice, which addUnique sees to.
bool sameRoots(const Roots& a, const Roots& b) {
  if (a.all || b.all) return a.all == b.all;
  if (a.values.size() != b.values.size()) return false;
  for (const Surd& v : a.values)
    if (std::find(b.values.begin(), b.values.end(), v) == b.values.end()) return false;
  return true;
}

// Worded to follow "it" in checkEquation's messages: "it gives x = 2 or x = 3".
std::string describeRoots(const Roots& r, char x) {
  std::string xs(1, x);
  if (r.all) return "is true for every " + xs;
  if (r.values.empty()) return "has no solution";
  std::string s = "gives ";
  for (size_t i = 0; i < r.values.size(); ++i)
    s += (i ? " or " : "") + xs + " = " + r.values[i].latex();
  return s;
}
}  // namespace tavrin::server::maths
