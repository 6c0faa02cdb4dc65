// Instants with the zone offset they are written in, and RFC 3339 texts.
#ifndef TWIN_TIME_H_
#define TWIN_TIME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twin {

// An instant (nanoseconds since the Unix epoch) and the offset it is shown in.
// Intentionally copyable.
struct Time {
  std::int64_t unix_nanos = 0;
  std::int32_t offset_seconds = 0;  // east of UTC

  std::int64_t UnixSeconds() const;  // floor division
  std::int64_t UnixMillis() const;   // floor division
  bool IsZero() const { return unix_nanos == 0 && offset_seconds == 0; }
  Time AddMillis(std::int64_t ms) const { return {unix_nanos + ms * 1000000, offset_seconds}; }
  friend bool operator==(const Time&, const Time&) = default;
};

// The real time now, in UTC, to the nanosecond.
Time RealNow();

// "2026-03-01T00:00:00.001Z": up to nine fraction digits with trailing zeros
// dropped (no "." when zero), "Z" for a zero offset, else +hh:mm / -hh:mm.
std::string FormatRFC3339(const Time& t);

// RFC 3339 as the platform reads it: upper-case "T" and "Z", a four-digit
// year, two-digit month, day, minute and second (the hour may have one or two
// digits), ranges checked (the day within its month, hour <= 23, no leap
// second), an optional fraction of any length after "." or "," (truncated to
// nanoseconds), and a required zone: "Z" or +hh:mm / -hh:mm (hh <= 24,
// mm <= 60, as the platform allows). Nothing may follow.
// Returns nullopt on any error, and when the instant lies outside the int64
// nanosecond range (before 1677 or after 2262); see ParseRFC3339Instant.
std::optional<Time> ParseRFC3339(std::string_view s);

// An instant over the whole RFC 3339 range (years 0000 to 9999): seconds since
// the epoch (floor), the nanosecond within that second, and the zone offset.
// Intentionally copyable.
struct UnixInstant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // 0 ... 999999999
  std::int32_t offset_seconds = 0;
  friend bool operator==(const UnixInstant&, const UnixInstant&) = default;
};
// The same grammar as ParseRFC3339, without the nanosecond range limit.
std::optional<UnixInstant> ParseRFC3339Instant(std::string_view s);

// "HH:MM:SS.mmm" in the time's own offset, milliseconds truncated.
std::string FormatClock(const Time& t);

// Days from 1970-01-01 for a proleptic Gregorian date, and back (negative
// before 1970). REQUIRES: 1 <= m <= 12, 1 <= d <= 31.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d);
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1 ... 12
  unsigned day = 1;    // 1 ... 31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
CivilDate CivilFromDays(std::int64_t days);
bool IsLeapYear(std::int64_t y);
// The number of days in month m of year y. REQUIRES: 1 <= m <= 12.
unsigned DaysInMonth(std::int64_t y, unsigned m);

}  // namespace twin

#endif  // TWIN_TIME_H_
