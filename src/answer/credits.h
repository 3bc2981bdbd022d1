// Token amounts as the user reads them everywhere.
#pragma once

#include <string>

namespace tavrin::answer {

// Rounded half away from zero to three decimals, shortest decimal form
// without exponent or trailing zeros: 2.5 -> "2.5", 3.0 -> "3", 0.1254 -> "0.125".
std::string FormatCredits(double amount);

// "1 token" when the written amount is "1"; otherwise the amount and " tokens".
std::string CreditCount(double amount);

}  // namespace tavrin::answer
