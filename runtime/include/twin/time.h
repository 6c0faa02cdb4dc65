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

// Strict RFC 3339: upper-case "T" and "Z", four-digit year, ranges checked
// (no leap second), optional fraction after "." or ",", required zone.
std::optional<Time> ParseRFC3339(std::string_view s);

// "HH:MM:SS.mmm" in the time's own offset, milliseconds truncated.
std::string FormatClock(const Time& t);

// Days from 1970-01-01 for a civil date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d);

}  // namespace twin

#endif  // TWIN_TIME_H_
