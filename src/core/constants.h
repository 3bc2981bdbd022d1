// Program-wide constants, held in one place.
#pragma once

#include <string_view>

namespace tavrin {

inline constexpr std::string_view kVersion = "2.1";
inline constexpr std::string_view kVersionLine = "tavrin v2.1";
inline constexpr std::string_view kBaseAddressVariable = "TAVRIN_API";

// Service base address used when TAVRIN_API is unset or empty (no trailing '/').
std::string_view DefaultBaseAddress();
// The public website (pages such as /legal#privacy and /login).
std::string_view WebsiteAddress();

}  // namespace tavrin
