// Exact rational numbers for the tutor engine, on GMP. Any size is exact,
// but values are held to a bound (kMaxBits for the numerator and for the
// denominator) so that no question can make the engine work for long or
// write an answer nobody can read: every operation checks the bound, and a
// power checks the size of its result before working it out. Beyond the
// bound, and for division by zero, the operations throw MathError with a
// message written for the student, which the engine turns into an honest
// reply. The exceptions never leave the engine.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavrin::server::maths {

using Int = mpz_class;

// A maths problem the engine cannot carry through: division by zero,
// numbers too large, malformed input. what() is shown to the student.
struct MathError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kTooLarge =
    "the numbers in this question get too large to work with exactly";

// Bits allowed in a numerator or a denominator: about 1,200 digits.
inline constexpr size_t kMaxBits = 4000;

class Rational {
 public:
  Rational() = default;
  Rational(int64_t n) : v_(static_cast<long>(n)) {}  // NOLINT: integers convert freely
  Rational(const Int& n);                            // NOLINT
  static Rational of(const Int& num, const Int& den);
  // "12", "0.75", "-3.5": the exact value of a decimal numeral.
  static Rational parseDecimal(const std::string& digits);

  const Int& num() const { return v_.get_num(); }
  const Int& den() const { return v_.get_den(); }
  bool isInt() const { return v_.get_den() == 1; }
  bool isZero() const { return sgn(v_) == 0; }
  bool negative() const { return sgn(v_) < 0; }
  int sign() const { return sgn(v_); }
  // True when the value has a finite decimal expansion.
  bool terminates() const;
  // The value as a machine integer, when it is a whole number that fits.
  bool fitsLong() const { return isInt() && v_.get_num().fits_slong_p(); }
  long toLong() const { return v_.get_num().get_si(); }
  double toDouble() const { return v_.get_d(); }

  Rational operator+(const Rational& o) const;
  Rational operator-(const Rational& o) const;
  Rational operator*(const Rational& o) const;
  Rational operator/(const Rational& o) const;
  Rational operator-() const;
  Rational pow(const Rational& exponent) const;
  bool operator==(const Rational& o) const { return v_ == o.v_; }
  bool operator!=(const Rational& o) const { return v_ != o.v_; }
  bool operator<(const Rational& o) const { return v_ < o.v_; }
  bool operator>(const Rational& o) const { return v_ > o.v_; }
  bool operator<=(const Rational& o) const { return v_ <= o.v_; }
  bool operator>=(const Rational& o) const { return v_ >= o.v_; }
  Rational abs() const { return negative() ? -*this : *this; }
  // To `places` decimal places (tens, hundreds, … when negative), a half
  // away from zero.
  Rational rounded(int places) const;

  // Written for a reply: "3", "-\frac{3}{4}", or in decimal form ("0.75")
  // when decimal is asked for and the value terminates.
  std::string latex(bool decimal = false) const;
  std::string decimalText() const;  // only when terminates()

 private:
  static Rational checked(mpq_class v);
  mpq_class v_;
};

Int gcd(const Int& a, const Int& b);
Int lcm(const Int& a, const Int& b);
std::string intText(const Int& v);
// The whole square root of n when n is a perfect square, else -1.
Int exactRoot(const Int& n);

}  // namespace tavrin::server::maths
