/*
 * Rounds an amount to text first and then picks singular or plural from that text, so 1.0004 reads
 * "1 token".
 */
#include "answer/credits.h"

#include <cmath>
#include <cstdio>

namespace tavrin::answer {

std::string FormatCredits(double amount) {
  if (!std::isfinite(amount)) return amount > 0 ? "+Inf" : (amount < 0 ? "-Inf" : "NaN");
  double milli = std::round(amount * 1000.0);  // half away from zero, either sign
  // Negative zero equals 0 too, so -0.0004 gives "0" rather than "-0".
  if (milli == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", milli / 1000.0);
  std::string s(buf);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string CreditCount(double amount) {
  std::string written = FormatCredits(amount);
  return written == "1" ? "1 token" : written + " tokens";
}

}  // namespace tavrin::answer
