/*
 * Implements the generator's deterministic helpers: labelled random streams, calendar conversion
 * built on the runtime's date arithmetic, daylight-saving offsets for the cast's six zones, and
 * formatting for dates and money. Day numbers count days since 1970-01-01. The zone table is
 * indexed by the Zone enum's value, so its rows must follow the enum's order.
 */
#include "tools/worldgen/util.h"

#include <cstdio>

#include "twin/text.h"
#include "twin/time.h"

namespace worldgen {

Rng Rng::Named(std::string_view label) {
  // Mixing the label's hash with a fixed world constant keeps streams apart.
  return Rng(Fnv64(label) ^ 0x5eed00d5c0ffee11ULL);
}

std::uint64_t Fnv64(std::string_view s) { return twin::text::Fnv1a64(s); }

// The runtime's civil-date arithmetic, in the generator's int fields.
std::int64_t DaysFromCivil(int y, int m, int d) {
  return twin::DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

void CivilFromDays(std::int64_t z, int* y, int* m, int* d) {
  const twin::CivilDate c = twin::CivilFromDays(z);
  *y = static_cast<int>(c.year);
  *m = static_cast<int>(c.month);
  *d = static_cast<int>(c.day);
}

// Only the length and the parsing of three numbers are checked. Month and day pass on without
// range checks, so "2025-02-30" is accepted and handed to DaysFromCivil.
std::int64_t Day(std::string_view ymd) {
  int y, m, d;
  if (ymd.size() != 10 || std::sscanf(std::string(ymd).c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) {
    std::fprintf(stderr, "worldgen: bad date %.*s\n", static_cast<int>(ymd.size()), ymd.data());
    std::abort();
  }
  return DaysFromCivil(y, m, d);
}

int Weekday(std::int64_t day) {
  // Day 0 was a Thursday, which is why 4 is added. A negative day gives a negative remainder,
  // which the next line moves into 0..6: day -5 gives -1 and then 6, a Saturday.
  std::int64_t w = (day + 4) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

namespace {

const ZoneInfo kZones[] = {
    {"America/New_York", "Eastern Standard Time", -18000},
    {"America/Denver", "Mountain Standard Time", -25200},
    {"America/Los_Angeles", "Pacific Standard Time", -28800},
    {"Asia/Manila", "Philippine Standard Time", 28800},
    {"Europe/Berlin", "Central European Time", 3600},
    {"Europe/Paris", "Central European Time", 3600},
};

// The n-th (1-based) Sunday of a month, or the last one when n is 0.
std::int64_t SundayOf(int y, int m, int n) {
  // For the last Sunday, step back from the month's last day by its weekday number. October 2025
  // ends on Friday the 31st (weekday 5), which gives Sunday the 26th.
  if (n == 0) {
    int ny = m == 12 ? y + 1 : y, nm = m == 12 ? 1 : m + 1;
    std::int64_t last = DaysFromCivil(ny, nm, 1) - 1;
    return last - Weekday(last);
  }
  std::int64_t first = DaysFromCivil(y, m, 1);
  // The first Sunday is (7 − weekday) % 7 days after the 1st. March 2025 begins on a Saturday (6),
  // so its first Sunday is the 2nd and its second Sunday the 9th.
  std::int64_t sunday = first + (7 - Weekday(first)) % 7;
  return sunday + 7 * (n - 1);
}

}  // namespace

const ZoneInfo& Info(Zone z) { return kZones[static_cast<int>(z)]; }

int OffsetOn(Zone z, std::int64_t day) {
  int y, m, d;
  CivilFromDays(day, &y, &m, &d);
  const int base = Info(z).standard_offset;
  switch (z) {
    case Zone::kNewYork:
    case Zone::kDenver:
    case Zone::kLosAngeles:
      // US zones observe daylight time from the second Sunday of March up to, but not including,
      // the first Sunday of November. Each changeover day counts wholly on one side.
      return day >= SundayOf(y, 3, 2) && day < SundayOf(y, 11, 1) ? base + 3600 : base;
    case Zone::kBerlin:
    case Zone::kParis:
      return day >= SundayOf(y, 3, 0) && day < SundayOf(y, 10, 0) ? base + 3600 : base;
    case Zone::kManila:
      return base;
  }
  return base;
}

const char* WeekdayName(std::int64_t day) {
  static const char* const kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
  return kNames[Weekday(day)];
}

const char* MonthAbbrev(int month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return kNames[month - 1];
}

std::string MonthDay(std::int64_t day) {
  static const char* const kNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
  int y, m, d;
  CivilFromDays(day, &y, &m, &d);
  return std::string(kNames[m - 1]) + " " + std::to_string(d);
}

std::string Pad(std::int64_t v, int width) { return twin::text::PadInt(v, width); }

std::string Dollars(std::int64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out.push_back(digits[static_cast<std::size_t>(i)]);
    // A comma follows each digit that has a nonzero multiple of three digits after it. In 12400
    // the 2 has three digits after it, so the result is $12,400.
    if ((n - i - 1) % 3 == 0 && i + 1 < n) out.push_back(',');
  }
  return "$" + out;
}

}  // namespace worldgen
