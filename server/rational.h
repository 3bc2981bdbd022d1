// Exact rational numbers for the tutor engine. Numerator and denominator are
// 128-bit integers; every operation checks for overflow and throws
// MathError with a message written for the student, which the engine turns
// into an honest reply. The exceptions never leave the engine.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavrin::server::maths {

using Int = __int128;

// A maths problem the engine cannot carry through: division by zero,
// numbers too large, malformed input. what() is shown to the student.
struct MathError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kTooLarge =
    "the numbers in this question get too large to work with exactly";

class Rational {
 public:
  Rational() = default;
  Rational(int64_t n) : num_(n) {}  // NOLINT: integers convert freely
  static Rational of(Int num, Int den);
  // "12", "0.75", "-3.5": the exact value of a decimal numeral.
  static Rational parseDecimal(const std::string& digits);

  Int num() const { return num_; }
  Int den() const { return den_; }
  bool isInt() const { return den_ == 1; }
  bool isZero() const { return num_ == 0; }
  bool negative() const { return num_ < 0; }
  int sign() const { return num_ < 0 ? -1 : (num_ > 0 ? 1 : 0); }
  // True when the value has a finite decimal expansion.
  bool terminates() const;

  Rational operator+(const Rational& o) const;
  Rational operator-(const Rational& o) const;
  Rational operator*(const Rational& o) const;
  Rational operator/(const Rational& o) const;
  Rational operator-() const;
  Rational pow(const Rational& exponent) const;
  bool operator==(const Rational& o) const { return num_ == o.num_ && den_ == o.den_; }
  bool operator<(const Rational& o) const;
  Rational abs() const { return negative() ? -*this : *this; }

  // Written for a reply: "3", "-\frac{3}{4}", or in decimal form ("0.75")
  // when decimal is asked for and the value terminates.
  std::string latex(bool decimal = false) const;
  // Plain form for short texts: "3", "-3/4", "0.75".
  std::string plain(bool decimal = false) const;
  std::string decimalText() const;  // only when terminates()

 private:
  Int num_ = 0;
  Int den_ = 1;
};

Int gcd(Int a, Int b);
Int lcm(Int a, Int b);
std::string intText(Int v);

}  // namespace tavrin::server::maths
