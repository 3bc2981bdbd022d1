/*
 * Implements exact fractions on GMP with a limit on their size. Arithmetic results pass through
 * checked, which throws MathError when the numerator or denominator has more than kMaxBits bits.
 * Operations whose cost could run away, such as powers and reading long numerals, also test their
 * input first. Fractions are kept in lowest terms with a positive denominator, which the
 * comparisons, isInt and the printing code rely on.
 */
#include "tutor/rational.h"

#include <cstdlib>

namespace tavrin::server::maths {
namespace {

size_t bits(const Int& v) {
  return mpz_sizeinbase(v.get_mpz_t(), 2);
}

}  // namespace

Int gcd(const Int& a, const Int& b) {
  Int g;
  mpz_gcd(g.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  return g;
}

// The result can be about as long as both inputs together, so repeated use on many denominators
// needs the limit here.
Int lcm(const Int& a, const Int& b) {
  Int l;
  mpz_lcm(l.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  if (bits(l) > kMaxBits) throw MathError(kTooLarge);
  return l;
}

std::string intText(const Int& v) {
  return v.get_str();
}

// -1 can mark failure because a root returned here is never negative; exactRoot(0) is 0, a real
// answer.
Int exactRoot(const Int& n) {
  if (sgn(n) < 0 || !mpz_perfect_square_p(n.get_mpz_t())) return -1;
  Int r;
  mpz_sqrt(r.get_mpz_t(), n.get_mpz_t());
  return r;
}

Rational::Rational(const Int& n) : v_(n) {
  if (bits(n) > kMaxBits) throw MathError(kTooLarge);
}

Rational Rational::checked(mpq_class v) {
  if (bits(v.get_num()) > kMaxBits || bits(v.get_den()) > kMaxBits) throw MathError(kTooLarge);
  Rational r;
  r.v_ = std::move(v);
  return r;
}

Rational Rational::of(const Int& num, const Int& den) {
  // Must come before canonicalize, which cannot handle a zero denominator.
  if (sgn(den) == 0) throw MathError("division by zero is undefined");
  mpq_class v(num, den);
  v.canonicalize();
  return checked(std::move(v));
}

Rational Rational::parseDecimal(const std::string& digits) {
  // Digits beyond the bound are refused before any arithmetic.
  if (digits.size() > kMaxBits / 4) throw MathError(kTooLarge);
  std::string whole;
  size_t places = 0;
  bool frac = false;
  for (char c : digits) {
    if (c == '.') {
      frac = true;
      continue;
    }
    whole.push_back(c);
    if (frac) ++places;
  }
  // Dropping the point and counting the places gives the fraction: "0.75" becomes 075 over 10^2,
  // reduced to 3/4. The explicit base 10 keeps a leading zero from being read as octal.
  Int num(whole.empty() ? "0" : whole, 10), den;
  mpz_ui_pow_ui(den.get_mpz_t(), 10, places);
  return of(num, den);
}

// In lowest terms a fraction has a finite decimal exactly when its denominator has no prime factor
// but 2 and 5: 3/40 does, 1/6 does not.
bool Rational::terminates() const {
  Int d = den();
  while (mpz_divisible_ui_p(d.get_mpz_t(), 2)) d /= 2;
  while (mpz_divisible_ui_p(d.get_mpz_t(), 5)) d /= 5;
  return d == 1;
}

Rational Rational::operator+(const Rational& o) const {
  return checked(v_ + o.v_);
}
Rational Rational::operator-(const Rational& o) const {
  return checked(v_ - o.v_);
}
Rational Rational::operator*(const Rational& o) const {
  return checked(v_ * o.v_);
}
Rational Rational::operator/(const Rational& o) const {
  if (o.isZero()) throw MathError("division by zero is undefined");
  return checked(v_ / o.v_);
}
Rational Rational::operator-() const {
  Rational r;
  r.v_ = -v_;
  return r;
}

Rational Rational::pow(const Rational& e) const {
  if (!e.isInt())
    throw MathError("powers with fractional exponents (roots) are beyond what this service solves");
  bool inv = e.negative();
  if (isZero() && inv) throw MathError("division by zero is undefined");
  if (isZero() && e.isZero()) throw MathError("zero to the power zero is undefined");
  // 0, 1 and -1 stay small under any exponent: answered directly, since
  // multiplying out 1^(2^49) would never end.
  if (isZero()) return Rational(0);
  if (*this == Rational(1)) return Rational(1);
  if (*this == Rational(-1)) return Rational(mpz_even_p(e.num().get_mpz_t()) ? 1 : -1);
  // Any other base: the result has about bits × n bits, so the size is
  // known before any work is done.
  Int n = e.num();
  if (inv) n = -n;
  // A number of b bits is at least 2^(b-1), so (b - 1) × n is a low estimate. 10^1333 gets past it
  // with 3 × 1333 = 3999, and checked then refuses the 4,429-bit result.
  size_t b = std::max(bits(num()), bits(den()));
  if (!n.fits_ulong_p() || (b - 1) * n.get_ui() > kMaxBits) throw MathError(kTooLarge);
  unsigned long k = n.get_ui();
  mpq_class r;
  mpz_pow_ui(r.get_num_mpz_t(), v_.get_num_mpz_t(), k);
  mpz_pow_ui(r.get_den_mpz_t(), v_.get_den_mpz_t(), k);
  if (inv) r = 1 / r;
  r.canonicalize();
  return checked(std::move(r));
}

std::string Rational::decimalText() const {
  Int n = ::abs(num());
  Int whole = n / den();
  Int rem = n % den();
  std::string s = whole.get_str();
  if (rem != 0) {
    s += '.';
    // Long division, one digit a turn: for 3/4, 30 gives 7 remainder 2, then 20 gives 5 remainder
    // 0. The remainder reaches 0 only when the value terminates, so callers must test that first.
    while (rem != 0) {
      rem *= 10;
      Int digit = rem / den();
      s += static_cast<char>('0' + digit.get_ui());
      rem %= den();
    }
  }
  return (negative() ? "-" : "") + s;
}

std::string Rational::latex(bool decimal) const {
  if (isInt()) return intText(num());
  if (decimal && terminates()) return decimalText();
  Int n = ::abs(num());
  return std::string(negative() ? "-" : "") + "\\frac{" + intText(n) + "}{" + intText(den()) + "}";
}

Rational Rational::rounded(int places) const {
  Int ten = 1;
  for (int i = 0; i < std::abs(places); ++i) ten *= 10;
  Rational scaled = places >= 0 ? abs() * Rational(ten) : abs() / Rational(ten);
  // Whole-number form of floor(x + 1/2). For 2.345 to 2 places, scaled is 469/2 and (938 + 2) / 4
  // = 235, giving 2.35. Working on the absolute value and restoring the sign at the end sends
  // -2.345 to -2.35.
  Int n = (scaled.num() * 2 + scaled.den()) / (scaled.den() * 2);
  Rational r = places >= 0 ? Rational::of(n, ten) : Rational::of(n * ten, 1);
  return negative() ? -r : r;
}

}  // namespace tavrin::server::maths
