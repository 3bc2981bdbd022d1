/*
 * Does exact fraction arithmetic: sums, products and quotients pass through Rational::of, which
 * reduces them, makes the denominator positive and refuses either part beyond kLimit. Equality,
 * isInt and terminates rely on that lowest-terms form. The operators cancel common factors before
 * multiplying, and mul and add throw MathError when an intermediate would overflow 128 bits.
 */
#include "rational.h"

#include <algorithm>

namespace tavrin::server::maths {
namespace {

// Magnitudes beyond this are refused: it keeps every intermediate product
// of two values inside 128 bits and the printed numbers readable.
constexpr Int kLimit = static_cast<Int>(1000000000000000000LL) * 1000000000000LL;  // 10^30

Int checked(Int v) {
  if (v > kLimit || v < -kLimit) throw MathError(kTooLarge);
  return v;
}
// 128-bit products are checked by hand: the overflow builtins for this
// width need a runtime helper that not every toolchain links by default.
constexpr Int kMax = static_cast<Int>(~static_cast<unsigned __int128>(0) >> 1);
// Zero returns first because the test divides by ub. The bound is kMax, not kLimit, so an
// intermediate may pass 10^30 and still reduce into range.
Int mul(Int a, Int b) {
  if (a == 0 || b == 0) return 0;
  Int ua = a < 0 ? -a : a, ub = b < 0 ? -b : b;
  if (ua > kMax / ub) throw MathError(kTooLarge);
  return a * b;
}
Int add(Int a, Int b) {
  Int r;
  if (__builtin_add_overflow(a, b, &r)) throw MathError(kTooLarge);
  return r;
}

}  // namespace

// gcd(0, n) is |n|, so of turns 0/5 into 0/1; only gcd(0, 0) gives 0.
Int gcd(Int a, Int b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    Int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

Int lcm(Int a, Int b) {
  if (a == 0 || b == 0) return 0;
  return checked(mul(a / gcd(a, b), b < 0 ? -b : b));
}

std::string intText(Int v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  std::string s;
  // Digits come out last first, and a negative remainder is flipped digit by digit, so v itself is
  // never negated.
  while (v != 0) {
    int d = static_cast<int>(v % 10);
    s.push_back(static_cast<char>('0' + (d < 0 ? -d : d)));
    v /= 10;
  }
  if (neg) s.push_back('-');
  std::reverse(s.begin(), s.end());
  return s;
}

Rational Rational::of(Int num, Int den) {
  if (den == 0) throw MathError("division by zero is undefined");
  if (den < 0) {
    num = -num;
    den = -den;
  }
  Int g = gcd(num, den);
  Rational r;
  if (g > 1) {
    num /= g;
    den /= g;
  }
  // Checked only after reducing, so large terms with a common factor can still fit.
  r.num_ = checked(num);
  r.den_ = checked(den);
  return r;
}

Rational Rational::parseDecimal(const std::string& digits) {
  Int num = 0, den = 1;
  bool frac = false;
  size_t count = 0;
  for (char c : digits) {
    if (c == '.') {
      frac = true;
      continue;
    }
    // Leading and trailing zeros count towards the 30 digits too. "0.75" builds 75/100, which of
    // reduces to 3/4.
    if (++count > 30) throw MathError(kTooLarge);
    num = add(mul(num, 10), c - '0');
    if (frac) den = mul(den, 10);
  }
  return of(num, den);
}

bool Rational::terminates() const {
  Int d = den_;
  while (d % 2 == 0) d /= 2;
  while (d % 5 == 0) d /= 5;
  return d == 1;
}

// For 1/6 + 1/4, g is 2, giving (1·2 + 1·3) / 12 = 5/12.
Rational Rational::operator+(const Rational& o) const {
  Int g = gcd(den_, o.den_);
  Int d = mul(den_ / g, o.den_);
  return of(add(mul(num_, o.den_ / g), mul(o.num_, den_ / g)), d);
}
Rational Rational::operator-(const Rational& o) const {
  return *this + (-o);
}
Rational Rational::operator*(const Rational& o) const {
  // Cancelling crosswise keeps products small: 3/4 · 2/9 becomes (1·1) / (2·3).
  Int g1 = gcd(num_, o.den_), g2 = gcd(o.num_, den_);
  if (g1 == 0) g1 = 1;
  if (g2 == 0) g2 = 1;
  return of(mul(num_ / g1, o.num_ / g2), mul(den_ / g2, o.den_ / g1));
}
Rational Rational::operator/(const Rational& o) const {
  if (o.num_ == 0) throw MathError("division by zero is undefined");
  return *this * of(o.den_, o.num_);
}
Rational Rational::operator-() const {
  Rational r = *this;
  r.num_ = -r.num_;
  return r;
}
bool Rational::operator<(const Rational& o) const {
  // Positive denominators keep the order when cross-multiplied; a product beyond 128 bits throws.
  return mul(num_, o.den_) < mul(o.num_, den_);
}

Rational Rational::pow(const Rational& e) const {
  if (!e.isInt())
    throw MathError("powers with fractional exponents (roots) are beyond what this service solves");
  Int n = e.num_;
  bool inv = n < 0;
  if (inv) n = -n;
  if (num_ == 0 && inv) throw MathError("division by zero is undefined");
  if (num_ == 0 && n == 0) throw MathError("zero to the power zero is undefined");
  // 0, 1 and -1 stay small under any exponent: answered directly, since
  // multiplying out 1^(2^49) would never end.
  if (num_ == 0) return Rational(0);
  if (num_ == den_) return Rational(1);
  if (num_ == -den_) return Rational(n % 2 == 0 ? 1 : -1);
  // Any other base with an exponent above 100 is certainly beyond the limit.
  if (n > 100) throw MathError(kTooLarge);
  // At most 100 rounds, each checked by of: 2^99 fits, while 2^100, about 1.27·10^30, throws.
  Rational r(1);
  for (Int k = 0; k < n; ++k) r = r * *this;
  return inv ? Rational(1) / r : r;
}

std::string Rational::decimalText() const {
  Int n = num_ < 0 ? -num_ : num_;
  std::string s = intText(n / den_);
  Int rem = n % den_;
  if (rem != 0) {
    s += '.';
    // Long division: 3/8 leaves remainders 3, 6, 4, 0 and writes 375. For 1/3 the remainder stays
    // 1 and the loop never ends, so callers test terminates() first.
    while (rem != 0) {
      rem = mul(rem, 10);
      s += static_cast<char>('0' + static_cast<int>(rem / den_));
      rem %= den_;
    }
  }
  return (num_ < 0 ? "-" : "") + s;
}

std::string Rational::latex(bool decimal) const {
  if (isInt()) return intText(num_);
  if (decimal && terminates()) return decimalText();
  Int n = num_ < 0 ? -num_ : num_;
  return std::string(num_ < 0 ? "-" : "") + "\\frac{" + intText(n) + "}{" + intText(den_) + "}";
}

std::string Rational::plain(bool decimal) const {
  if (isInt()) return intText(num_);
  if (decimal && terminates()) return decimalText();
  return intText(num_) + "/" + intText(den_);
}

}  // namespace tavrin::server::maths
