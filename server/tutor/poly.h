// Polynomials in several letters with exact rational coefficients, for the
// algebra topics: expanding, factorising, indices, rearranging, equations
// and differentiation. Powers of letters are whole numbers and may be
// negative (x^{-2}), so that the laws of indices stay inside the type.
// Sizes are bounded (degree and number of terms) so that no question can
// make the engine work for long; beyond them MathError is thrown.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tutor/expr.h"
#include "tutor/rational.h"

namespace tavrin::server::maths {

// A product of letters to whole powers: x^{2}y is {(x, 2), (y, 1)}.
struct Monomial {
  std::vector<std::pair<char, int>> powers;  // by letter; no zero powers

  int degree() const;
  int degreeIn(char x) const;
  bool isOne() const { return powers.empty(); }
  Monomial operator*(const Monomial& o) const;
  Monomial inverse() const;
  Monomial without(char x) const;
  bool operator<(const Monomial& o) const { return powers < o.powers; }
  bool operator==(const Monomial& o) const { return powers == o.powers; }
  std::string latex() const;
};

class Poly {
 public:
  Poly() = default;
  static Poly constant(const Rational& v);
  static Poly letter(char x);
  static Poly term(const Rational& c, const Monomial& m);

  Poly operator+(const Poly& o) const;
  Poly operator-(const Poly& o) const;
  Poly operator*(const Poly& o) const;
  Poly operator-() const;
  Poly scaled(const Rational& k) const;
  // Division by a single term (a monomial with its coefficient).
  Poly dividedBy(const Poly& o) const;
  Poly pow(long exponent) const;

  bool isZero() const { return terms_.empty(); }
  bool isConstant() const;
  bool isMonomial() const { return terms_.size() == 1; }
  Rational constantValue() const;  // the constant term
  const std::map<Monomial, Rational>& terms() const { return terms_; }
  std::string letters() const;
  int degree() const;
  int degreeIn(char x) const;
  int lowestDegreeIn(char x) const;
  // The coefficient of x^k: a polynomial in the other letters.
  Poly coefficient(char x, int k) const;
  bool operator==(const Poly& o) const { return terms_ == o.terms_; }
  bool operator!=(const Poly& o) const { return terms_ != o.terms_; }

  // Terms in the usual order: highest degree first, then by letter.
  std::vector<std::pair<Monomial, Rational>> ordered() const;
  std::string latex(bool decimal = false) const;

 private:
  void add(const Monomial& m, const Rational& c);
  std::map<Monomial, Rational> terms_;  // no zero coefficients
};

// Reads an expression as a polynomial. Throws MathError when it is not one
// (a letter in a denominator with other terms, a letter in a power, a root).
Poly toPoly(const NodeP& n);

// The greatest common divisor of the coefficients' numerators over the
// least common multiple of their denominators, positive: the number that
// can be taken out as a common factor.
Rational contentOf(const Poly& p);

// Writes c·m as a term: "3x^{2}", "-y", "\frac{1}{2}ab".
std::string termLatex(const Rational& c, const Monomial& m, bool decimal, bool leading);

}  // namespace tavrin::server::maths
