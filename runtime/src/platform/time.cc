/*
 * Converts between instants stored as Unix nanoseconds plus an offset in seconds and civil
 * calendar fields, writes them as RFC 3339 or clock text, and parses RFC 3339 text back.
 * Formatting goes through ToWall, which floors the instant to whole seconds, adds the offset,
 * splits days from seconds of the day and maps the day count to a date with CivilFromDays. Parsing
 * runs the other way: ParseRFC3339Instant checks each field and builds seconds with DaysFromCivil
 * minus the offset, then ParseRFC3339 widens that to nanoseconds with overflow checks. Floored
 * division throughout keeps instants before 1970 on the right day and second.
 */
#include "twin/time.h"

#include <chrono>
#include <cstdlib>

namespace twin {

namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity, unlike the truncating built-in division: FloorDiv(-1,
// 1000000000) is -1, not 0, so one nanosecond before the epoch falls in second -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// The result takes the sign of b or is zero: FloorMod(-1, 1000000000) is 999999999.
std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

// Zeros go after any minus sign, and wider values are written in full: year -5 at width 4 gives
// "-0005", year 12345 stays five digits.
void AppendPadded(std::string& out, std::int64_t v, int width) {
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  const std::string digits = std::to_string(v);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  out.append(digits);
}

// The wall-clock fields of an instant seen in its own offset.
struct Wall {
  CivilDate date;
  int hour, minute, second;
  std::int64_t nanos;
};

// Flooring before adding the offset keeps nanos in [0, 999999999]. Example: unix_nanos -1, offset
// 0 gives secs -1, nanos 999999999, days -1, sod 86399, so the result is 1969-12-31
// 23:59:59.999999999.
Wall ToWall(const Time& t) {
  const std::int64_t secs = FloorDiv(t.unix_nanos, kNanosPerSecond) + t.offset_seconds;
  const std::int64_t nanos = FloorMod(t.unix_nanos, kNanosPerSecond);
  const std::int64_t days = FloorDiv(secs, kSecondsPerDay);
  const std::int64_t sod = secs - days * kSecondsPerDay;
  return Wall{CivilFromDays(days), static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
              static_cast<int>(sod % 60), nanos};
}

// Bounds-checked, so callers may look one past the end without a size test.
bool Digit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Reads exactly n digits at s[i]; advances i.
bool FixedNumber(std::string_view s, std::size_t& i, int n, int& out) {
  // On failure i has already moved past the digits read and out holds a partial value; every
  // caller then gives up on the whole text.
  out = 0;
  for (int k = 0; k < n; ++k) {
    if (!Digit(s, i)) return false;
    out = out * 10 + (s[i++] - '0');
  }
  return true;
}

bool Literal(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

}  // namespace

// Floored, so -1 nanosecond gives second -1 and millisecond -1 rather than 0.
std::int64_t Time::UnixSeconds() const { return FloorDiv(unix_nanos, kNanosPerSecond); }
std::int64_t Time::UnixMillis() const { return FloorDiv(unix_nanos, 1000000); }

Time RealNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return Time{std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), 0};
}

// 1900 is not a leap year; 2000 and 2024 are.
bool IsLeapYear(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && IsLeapYear(y)) return 29;
  // m must be 1 to 12; the parser checks the month before calling.
  return kDays[m - 1];
}

// Howard Hinnant's days_from_civil / civil_from_days, valid over the whole
// proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before. Example
  // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and the result is 0.
  y -= m <= 2;
  // Floors the division by 400 for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: 0 gives 1970-01-01 and -1 gives 1969-12-31.
CivilDate CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{y + (m <= 2), m, d};
}

// The fraction is written only when non-zero and without trailing zeros. Example: unix_nanos
// 1500000000 with offset 3600 gives "1970-01-01T01:00:01.5+01:00".
std::string FormatRFC3339(const Time& t) {
  const Wall w = ToWall(t);
  std::string out;
  out.reserve(35);
  AppendPadded(out, w.date.year, 4);
  out.push_back('-');
  AppendPadded(out, w.date.month, 2);
  out.push_back('-');
  AppendPadded(out, w.date.day, 2);
  out.push_back('T');
  AppendPadded(out, w.hour, 2);
  out.push_back(':');
  AppendPadded(out, w.minute, 2);
  out.push_back(':');
  AppendPadded(out, w.second, 2);
  if (w.nanos != 0) {
    std::string frac = std::to_string(w.nanos);
    // Restores leading zeros before trimming: 5000 nanoseconds becomes "000005000", then "000005".
    // The trim loop ends because nanos is non-zero.
    frac.insert(0, 9 - frac.size(), '0');
    while (frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out.append(frac);
  }
  if (t.offset_seconds == 0) {
    out.push_back('Z');
    return out;
  }
  // Offsets are written in whole minutes; seconds of an offset are dropped
  // (truncated toward zero), as the platform does.
  std::int32_t zone = t.offset_seconds / 60;
  // A non-zero offset under one minute still writes a zone: offset -30 gives zone 0 and "+00:00",
  // never "Z".
  if (zone < 0) {
    out.push_back('-');
    zone = -zone;
  } else {
    out.push_back('+');
  }
  AppendPadded(out, zone / 60, 2);
  out.push_back(':');
  AppendPadded(out, zone % 60, 2);
  return out;
}

// Writes HH:MM:SS.mmm in the instant's own offset; milliseconds are truncated, not rounded.
std::string FormatClock(const Time& t) {
  const Wall w = ToWall(t);
  std::string out;
  out.reserve(12);
  AppendPadded(out, w.hour, 2);
  out.push_back(':');
  AppendPadded(out, w.minute, 2);
  out.push_back(':');
  AppendPadded(out, w.second, 2);
  out.push_back('.');
  AppendPadded(out, w.nanos / 1000000, 3);
  return out;
}

// Returns seconds, nanoseconds and offset separately, so instants outside the int64 nanosecond
// range still parse here. A comma also works as the decimal mark.
std::optional<UnixInstant> ParseRFC3339Instant(std::string_view s) {
  std::size_t i = 0;
  int year, month, day, hour, minute, second;
  if (!FixedNumber(s, i, 4, year) || !Literal(s, i, '-')) return std::nullopt;
  if (!FixedNumber(s, i, 2, month) || month < 1 || month > 12) return std::nullopt;
  if (!Literal(s, i, '-') || !FixedNumber(s, i, 2, day)) return std::nullopt;
  // The day is checked against that month and year: 2023-02-29 fails, 2024-02-29 passes.
  if (day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month))) {
    return std::nullopt;
  }
  if (!Literal(s, i, 'T')) return std::nullopt;
  // The platform's general parser takes a one-digit hour as well.
  if (!FixedNumber(s, i, Digit(s, i + 1) ? 2 : 1, hour) || hour > 23) return std::nullopt;
  if (!Literal(s, i, ':') || !FixedNumber(s, i, 2, minute) || minute > 59) return std::nullopt;
  if (!Literal(s, i, ':') || !FixedNumber(s, i, 2, second) || second > 59) return std::nullopt;
  std::int32_t nanos = 0;
  // A separator needs a digit after it; otherwise "." is left for the offset check, which fails.
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && Digit(s, i + 1)) {
    ++i;
    int n = 0;
    for (; Digit(s, i); ++i, ++n) {
      // Digits past the ninth are read but dropped: ".1234567891" gives 123456789.
      if (n < 9) nanos = nanos * 10 + (s[i] - '0');
    }
    // Scales short fractions up: ".5" gives 500000000.
    for (; n < 9; ++n) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else {
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return std::nullopt;
    const bool neg = s[i++] == '-';
    int oh, om;
    if (!FixedNumber(s, i, 2, oh) || !Literal(s, i, ':') || !FixedNumber(s, i, 2, om)) {
      return std::nullopt;
    }
    // Hours up to 24 and minutes up to 60 pass this check.
    if (oh > 24 || om > 60) return std::nullopt;
    offset = (oh * 60 + om) * 60;
    if (neg) offset = -offset;
  }
  // Any text after the offset fails the parse.
  if (i != s.size()) return std::nullopt;
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Subtracts the offset to reach UTC: "1970-01-01T01:00:00+01:00" gives 0.
  const std::int64_t secs = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  return UnixInstant{secs, nanos, offset};
}

// Fails where seconds times 1e9 plus nanos overflows int64, that is, outside roughly the years
// 1677 to 2262.
std::optional<Time> ParseRFC3339(std::string_view s) {
  const auto inst = ParseRFC3339Instant(s);
  if (!inst) return std::nullopt;
  std::int64_t nanos;
  if (__builtin_mul_overflow(inst->seconds, kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, inst->nanos, &nanos)) {
    return std::nullopt;
  }
  return Time{nanos, inst->offset_seconds};
}

}  // namespace twin
