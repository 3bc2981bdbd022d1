// Time stamps as the user reads them: "5m ago" and "2026-03-01".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Reads a stamp written as RFC 3339 (2026-03-01T14:05:00Z, with optional
// fraction and a numeric zone) or as "2026-03-01 14:05:00" in UTC.
// nullopt when it is neither or names no real time.
std::optional<std::chrono::system_clock::time_point> ParseStamp(std::string_view stamp);

// How long ago the stamp was, measured from now: "just now" (under a minute,
// future stamps included), "12m ago", "3h ago", "4d ago"; "unknown" when
// the stamp cannot be read.
std::string TimeAgo(std::string_view stamp, std::chrono::system_clock::time_point now);

// The date part of a stamp: its first 10 characters, or the whole stamp
// when it is shorter.
std::string shortDate(std::string_view stamp);

// A date written YYYY-MM-DD as people read it: "2026-03-01" -> "1 March
// 2026". nullopt when the text is not exactly such a date or names no real
// day.
std::optional<std::string> LongDate(std::string_view date);

}  // namespace tavrin
