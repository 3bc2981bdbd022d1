/*
 * Does exact arithmetic on polynomials held as a map from monomial to coefficient, and turns
 * expression trees into that form. toPoly works from the leaves of a tree upwards and combines the
 * results with the Poly operators, so two ways of writing the same polynomial end up as equal
 * maps. That rests on two rules: a monomial lists its letters in order without zero powers, and a
 * term whose coefficient becomes zero is dropped. Sums, products, quotients and powers are
 * measured against the size limits and throw MathError beyond them. Printing goes through ordered,
 * since the map's own order is not the written one.
 */
#include "tutor/poly.h"

#include <algorithm>

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

constexpr int kMaxDegree = 40;
constexpr size_t kMaxTerms = 400;
constexpr const char* kTooBig = "the expression gets too large to work with";

// Tests the power of each letter by itself, not the total degree: x^{40}y^{40} passes and x^{41}
// does not. The same limit holds for negative powers.
void checkSize(const Poly& p) {
  if (p.terms().size() > kMaxTerms) throw MathError(kTooBig);
  for (const auto& [m, c] : p.terms())
    for (const auto& [x, k] : m.powers)
      if (k > kMaxDegree || k < -kMaxDegree) throw MathError(kTooBig);
}

}  // namespace

int Monomial::degree() const {
  int d = 0;
  for (const auto& [x, k] : powers) d += k;
  return d;
}

int Monomial::degreeIn(char x) const {
  for (const auto& [y, k] : powers)
    if (y == x) return k;
  // An absent letter counts as power 0, which is what lets coefficient(x, 0) collect the terms
  // without x.
  return 0;
}

// Adds powers letter by letter. The std::map puts the letters in order and powers that cancel are
// left out, so x^{2}y · x^{-2} is exactly {(y, 1)}; without this, equal monomials could sit under
// different keys in a Poly.
Monomial Monomial::operator*(const Monomial& o) const {
  std::map<char, int> sum;
  for (const auto& [x, k] : powers) sum[x] += k;
  for (const auto& [x, k] : o.powers) sum[x] += k;
  Monomial m;
  for (const auto& [x, k] : sum)
    if (k != 0) m.powers.emplace_back(x, k);
  return m;
}

Monomial Monomial::inverse() const {
  Monomial m = *this;
  for (auto& [x, k] : m.powers) k = -k;
  return m;
}

Monomial Monomial::without(char x) const {
  Monomial m;
  for (const auto& [y, k] : powers)
    if (y != x) m.powers.emplace_back(y, k);
  return m;
}

std::string Monomial::latex() const {
  std::string s;
  for (const auto& [x, k] : powers) {
    s += x;
    if (k != 1) s += "^{" + std::to_string(k) + "}";
  }
  return s;
}

Poly Poly::constant(const Rational& v) {
  Poly p;
  p.add(Monomial{}, v);
  return p;
}

Poly Poly::letter(char x) {
  return term(Rational(1), Monomial{{{x, 1}}});
}

Poly Poly::term(const Rational& c, const Monomial& m) {
  Poly p;
  p.add(m, c);
  return p;
}

// Merges c·m into the terms and keeps the rule that no stored coefficient is zero: a zero c is
// ignored, and a term that cancels is erased. isZero, isMonomial and operator== depend on this.
void Poly::add(const Monomial& m, const Rational& c) {
  if (c.isZero()) return;
  auto [it, fresh] = terms_.emplace(m, c);
  if (!fresh) {
    it->second = it->second + c;
    if (it->second.isZero()) terms_.erase(it);
  }
}

Poly Poly::operator+(const Poly& o) const {
  Poly p = *this;
  for (const auto& [m, c] : o.terms_) p.add(m, c);
  checkSize(p);
  return p;
}

Poly Poly::operator-(const Poly& o) const {
  return *this + (-o);
}

Poly Poly::operator-() const {
  Poly p;
  // Can bypass add: the keys are already distinct, and the negative of a non-zero coefficient is
  // not zero.
  for (const auto& [m, c] : terms_) p.terms_.emplace(m, -c);
  return p;
}

Poly Poly::operator*(const Poly& o) const {
  // Bounds the work before it starts. Like terms may merge, so up to 1600 raw products are let
  // through, and checkSize then holds the merged result to 400 terms.
  if (terms_.size() * o.terms_.size() > kMaxTerms * 4) throw MathError(kTooBig);
  Poly p;
  for (const auto& [m1, c1] : terms_)
    for (const auto& [m2, c2] : o.terms_) p.add(m1 * m2, c1 * c2);
  checkSize(p);
  return p;
}

Poly Poly::scaled(const Rational& k) const {
  Poly p;
  for (const auto& [m, c] : terms_) p.add(m, c * k);
  return p;
}

Poly Poly::dividedBy(const Poly& o) const {
  if (o.isZero()) throw MathError("division by zero is undefined");
  if (!o.isMonomial())
    throw MathError(
        "dividing by an expression of several terms is beyond what this service simplifies");
  const auto& [m, c] = *o.terms_.begin();
  Poly p;
  Monomial inv = m.inverse();
  // Divides term by term: (6x^{2}y + 4x) / 2x gives 3xy + 2. A letter the divisor has in excess is
  // left with a negative power.
  for (const auto& [m1, c1] : terms_) p.add(m1 * inv, c1 / c);
  checkSize(p);
  return p;
}

Poly Poly::pow(long e) const {
  if (e < 0) {
    // Zero has no terms, so it is not a monomial either and gets its own message inside this
    // branch.
    if (!isMonomial()) {
      if (isZero()) throw MathError("division by zero is undefined");
      throw MathError("a negative power of a sum is beyond what this service simplifies");
    }
    return Poly::constant(Rational(1)).dividedBy(pow(-e));
  }
  if (e == 0) {
    if (isZero()) throw MathError("zero to the power zero is undefined");
    return constant(Rational(1));
  }
  if (isMonomial()) {
    const auto& [m, c] = *terms_.begin();
    // Checked before k * e is formed: with k and e both at most 40 the product is at most 1600 and
    // fits an int. checkSize then refuses resulting powers above 40.
    if (e > kMaxDegree) throw MathError(kTooBig);
    Monomial r;
    for (const auto& [x, k] : m.powers) r.powers.emplace_back(x, static_cast<int>(k * e));
    Poly p = term(c.pow(Rational(static_cast<int64_t>(e))), r);
    checkSize(p);
    return p;
  }
  if (e > 12) throw MathError(kTooBig);
  Poly p = constant(Rational(1));
  for (long k = 0; k < e; ++k) p = p * *this;
  return p;
}

bool Poly::isConstant() const {
  return terms_.empty() || (terms_.size() == 1 && terms_.begin()->first.isOne());
}

Rational Poly::constantValue() const {
  auto it = terms_.find(Monomial{});
  return it == terms_.end() ? Rational(0) : it->second;
}

std::string Poly::letters() const {
  std::string s;
  for (const auto& [m, c] : terms_)
    for (const auto& [x, k] : m.powers)
      if (s.find(x) == std::string::npos) s += x;
  std::sort(s.begin(), s.end());
  return s;
}

int Poly::degree() const {
  int d = 0;
  for (const auto& [m, c] : terms_) d = std::max(d, m.degree());
  return d;
}

int Poly::degreeIn(char x) const {
  int d = 0;
  for (const auto& [m, c] : terms_) d = std::max(d, m.degreeIn(x));
  return d;
}

// The minimum starts from 0, so the result is negative when x has a negative power somewhere and 0
// otherwise: x^{2} + x gives 0, not 1.
int Poly::lowestDegreeIn(char x) const {
  int d = 0;
  for (const auto& [m, c] : terms_) d = std::min(d, m.degreeIn(x));
  return d;
}

// For 3x^{2}y + x^{2} + y and k = 2 this gives 3y + 1. A power that does not occur gives the zero
// polynomial.
Poly Poly::coefficient(char x, int k) const {
  Poly p;
  for (const auto& [m, c] : terms_)
    if (m.degreeIn(x) == k) p.add(m.without(x), c);
  return p;
}

std::vector<std::pair<Monomial, Rational>> Poly::ordered() const {
  std::vector<std::pair<Monomial, Rational>> out(terms_.begin(), terms_.end());
  // Highest degree first; among equals, earlier letters to higher powers.
  std::stable_sort(out.begin(), out.end(), [](const auto& l, const auto& r) {
    int dl = l.first.degree(), dr = r.first.degree();
    if (dl != dr) return dl > dr;
    const auto &pl = l.first.powers, &pr = r.first.powers;
    for (size_t i = 0; i < pl.size() && i < pr.size(); ++i) {
      if (pl[i].first != pr[i].first) return pl[i].first < pr[i].first;
      if (pl[i].second != pr[i].second) return pl[i].second > pr[i].second;
    }
    return pl.size() < pr.size();
  });
  // Start with a positive term of the same degree when there is one: y - c
  // rather than -c + y.
  if (!out.empty() && out[0].second.negative()) {
    int d = out[0].first.degree();
    for (size_t i = 1; i < out.size() && out[i].first.degree() == d; ++i)
      if (!out[i].second.negative()) {
        // Moves the term at i to the front and shifts the ones before it back by one, so the other
        // terms keep their order.
        std::rotate(out.begin(), out.begin() + static_cast<long>(i),
                    out.begin() + static_cast<long>(i) + 1);
        break;
      }
  }
  return out;
}

std::string termLatex(const Rational& c, const Monomial& m, bool decimal, bool leading) {
  std::string sign = c.negative() ? (leading ? "-" : " - ") : (leading ? "" : " + ");
  Rational a = c.abs();
  if (m.isOne()) return sign + a.latex(decimal);
  // A coefficient of 1 is left unwritten before letters; the pure number case has returned
  // already, so a constant 1 is still printed.
  std::string coef = a == Rational(1) ? "" : a.latex(decimal);
  return sign + coef + m.latex();
}

std::string Poly::latex(bool decimal) const {
  if (terms_.empty()) return "0";
  std::string s;
  bool first = true;
  for (const auto& [m, c] : ordered()) {
    s += termLatex(c, m, decimal, first);
    first = false;
  }
  return s;
}

Poly toPoly(const NodeP& n) {
  switch (n->op) {
    case Op::Num:
      return Poly::constant(n->value);
    case Op::Var:
      return Poly::letter(n->letter);
    case Op::Add:
      return toPoly(n->a) + toPoly(n->b);
    case Op::Sub:
      return toPoly(n->a) - toPoly(n->b);
    case Op::Mul:
      return toPoly(n->a) * toPoly(n->b);
    case Op::Div:
      return toPoly(n->a).dividedBy(toPoly(n->b));
    case Op::Neg:
      return -toPoly(n->a);
    case Op::Pct:
      return toPoly(n->a).scaled(Rational::of(1, 100));
    case Op::Pow: {
      Poly e = toPoly(n->b);
      if (!e.isConstant()) throw MathError("a letter in a power is beyond what this service does");
      Rational k = e.constantValue();
      if (!k.isInt() || !k.fitsLong())
        throw MathError(
            "powers with fractional exponents (roots) are beyond what this service does");
      Poly base = toPoly(n->a);
      // A constant base goes through Rational::pow, which is bounded by the size of the number.
      // Poly::pow would refuse 2^{50} because its exponent is over the degree limit.
      if (base.isConstant()) return Poly::constant(base.constantValue().pow(k));
      return base.pow(k.toLong());
    }
    case Op::Sqrt:
    case Op::PlusMinus:
      return Poly::constant(eval(n));
  }
  return {};
}

// For 2/3·x + 4/9 the numerators give gcd 2 and the denominators lcm 9, so the content is 2/9, and
// dividing by it leaves 3x + 2. The zero polynomial gives 1, so the result can be divided by.
Rational contentOf(const Poly& p) {
  Int g = 0, l = 1;
  for (const auto& [m, c] : p.terms()) {
    g = gcd(g, c.num());
    l = lcm(l, c.den());
  }
  if (g == 0) return Rational(1);
  return Rational::of(g, l);
}

}  // namespace tavrin::server::maths
