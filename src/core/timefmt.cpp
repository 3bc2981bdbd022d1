/*
 * Reads time stamps and dates and words them for people, with its own calendar arithmetic, so no
 * time zone database or locale takes part. ParseStamp checks the fixed layout, then the field
 * ranges, then what follows the seconds, and TimeAgo measures from its result. LongDate shares the
 * digit and calendar checks, while shortDate cuts the text without checking it.
 */
#include "core/timefmt.h"

#include <cstdint>
#include <cstdio>

namespace tavrin {

namespace {

// Takes exactly n ASCII digits, so signs and spaces are refused, and writes out only on success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool leapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table is indexed by m - 1, so callers must have checked that m is 1 to 12.
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down: -1 belongs
  // to era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of a year that starts on 1 March. For 2026-03-01 this is 0, era is 5 and yoe 26, so doe is
  // 9496 and the result 730485 + 9496 - 719468 = 20513.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseStamp(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The size test comes first because the fixed positions below, and s[10] later, are read without
  // further checks.
  if (s.size() < 19 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is tested before daysInMonth uses it as an index. A leap second written as 60 is
  // refused.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  int64_t nanos = 0;
  int64_t offset = 0;  // seconds east of UTC
  if (s[10] == ' ') {
    if (s.size() != 19) return std::nullopt;
  } else if (s[10] == 'T' || s[10] == 't') {
    size_t i = 19;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      int64_t scale = 100000000;
      // The first digit is worth 100000000 ns, so ".5" adds 500000000. After nine digits scale is
      // 0, and further digits are consumed but add nothing.
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        nanos += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      if (i == start) return std::nullopt;
    }
    if (i == s.size()) return std::nullopt;
    if (s[i] == 'Z' || s[i] == 'z') {
      if (i + 1 != s.size()) return std::nullopt;
    } else if (s[i] == '+' || s[i] == '-') {
      int oh, om;
      if (s.size() != i + 6 || !digits(s, i + 1, 2, oh) || s[i + 3] != ':' ||
          !digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
        return std::nullopt;
      }
      // Local time minus this offset is UTC: "+02:00" gives 7200, so 14:05 there is 12:05 UTC.
      offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  int64_t secs =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

std::string TimeAgo(std::string_view stamp, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto t = ParseStamp(stamp);
  if (!t) return "unknown";
  auto d = now - *t;
  char buf[48];
  if (d < minutes(1)) return "just now";
  if (d < hours(1)) {
    std::snprintf(buf, sizeof buf, "%lldm ago",
                  static_cast<long long>(duration_cast<minutes>(d).count()));
  } else if (d < hours(24)) {
    std::snprintf(buf, sizeof buf, "%lldh ago",
                  static_cast<long long>(duration_cast<hours>(d).count()));
  } else {
    // Days are whole spans of 24 hours, not calendar days: 47 hours reads "1d ago".
    std::snprintf(buf, sizeof buf, "%lldd ago",
                  static_cast<long long>(duration_cast<hours>(d).count() / 24));
  }
  return buf;
}

std::string shortDate(std::string_view stamp) {
  // Ten characters, not bytes: never cut a multi-byte character in half.
  size_t chars = 0, i = 0;
  while (i < stamp.size() && chars < 10) {
    ++i;
    while (i < stamp.size() && (static_cast<unsigned char>(stamp[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(stamp.substr(0, i));
}

std::optional<std::string> LongDate(std::string_view v) {
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  int year, month, day;
  if (v.size() != 10 || !digits(v, 0, 4, year) || v[4] != '-' || !digits(v, 5, 2, month) ||
      v[7] != '-' || !digits(v, 8, 2, day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  // The day goes through a number to lose its leading zero, while the year is copied as text and
  // keeps four digits.
  return std::to_string(day) + " " + kMonths[month - 1] + " " + std::string(v.substr(0, 4));
}

}  // namespace tavrin
