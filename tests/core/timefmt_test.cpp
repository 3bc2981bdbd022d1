/*
 * Checks the parsing of time stamps and the relative ages built on it, against a fixed now so that
 * the results don't depend on the clock. Ages are rounded down to a whole unit.
 */
#include "core/timefmt.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using namespace std::chrono;

system_clock::time_point at(std::string_view s) {
  // Dereferences without a check, so the stamp passed in must be one that parses.
  return *ParseStamp(s);
}

TEST(TimeAgo, Buckets) {
  const auto now = at("2026-03-10T12:00:00Z");
  // One second can decide the unit: 11:00:01 is 59 min 59 s before now and gives "59m ago", while
  // 11:00:00 gives "1h ago".
  struct Case {
    const char* stamp;
    const char* want;
  } cases[] = {
      {"2026-03-10T11:59:30Z", "just now"},
      {"2026-03-10T13:00:00Z", "just now"},  // in the future
      {"2026-03-10T11:59:00Z", "1m ago"},
      {"2026-03-10T11:00:01Z", "59m ago"},
      {"2026-03-10T11:00:00Z", "1h ago"},
      {"2026-03-09T12:00:01Z", "23h ago"},
      {"2026-03-09T12:00:00Z", "1d ago"},
      {"2026-02-28T12:00:00Z", "10d ago"},
      {"2026-03-10 11:55:00", "5m ago"},               // space form, UTC
      {"2026-03-10T13:55:00+02:00", "5m ago"},         // zone offset
      {"2026-03-10T06:54:59.123456-05:00", "5m ago"},  // fraction and west offset
      {"yesterday", "unknown"},
      {"", "unknown"},
      {"2026-13-01T00:00:00Z", "unknown"},
      {"2026-02-30 00:00:00", "unknown"},
      {"2026-03-10T11:55:00", "unknown"},  // RFC 3339 needs a zone
      {"2026-03-10 11:55:00Z", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeAgo(c.stamp, now), c.want) << c.stamp;
}

TEST(TimeAgo, LeapDayAndEpoch) {
  EXPECT_EQ(duration_cast<seconds>(at("1970-01-01T00:00:00Z").time_since_epoch()).count(), 0);
  EXPECT_EQ(duration_cast<seconds>(at("2024-02-29 00:00:00").time_since_epoch()).count(),
            1709164800);
  EXPECT_FALSE(ParseStamp("2023-02-29 00:00:00"));
}

TEST(ShortDate, FirstTenCharacters) {
  EXPECT_EQ(shortDate("2026-03-01T14:05:00Z"), "2026-03-01");
  EXPECT_EQ(shortDate("2026-03"), "2026-03");
  EXPECT_EQ(shortDate(""), "");
  // é takes two bytes in UTF-8, so a cut after ten bytes would keep only five of them.
  EXPECT_EQ(shortDate("ééééééééééé"), "éééééééééé");
}

}  // namespace
}  // namespace tavrin
