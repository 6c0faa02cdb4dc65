/*
 * Checks the twin time helpers. These cover conversion between Gregorian civil dates and day
 * counts from the Unix epoch, month lengths, floored second and millisecond views of a Time, RFC
 * 3339 writing and strict parsing, a clock-only formatter, and the live clock. A Time is built
 * here from nanoseconds since the epoch plus a UTC offset in seconds. The formatters show local
 * fields for that offset, while the nanosecond count stays the instant. Parser results are checked
 * field by field and also fed back to FormatRFC3339 to show the two agree.
 */
#include "twin/time.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace twin {
namespace {

// Nanoseconds per second; case literals multiply whole seconds by it to build unix_nanos values.
constexpr std::int64_t kSec = 1000000000;

// Fixed cases pin leap days, year 0 and the days around the epoch. The loop then steps 997 days at
// a time across roughly 10,400 years on both sides of the epoch, and checks that CivilFromDays and
// DaysFromCivil invert each other.
TEST(Civil, DaysRoundTrip) {
  struct Case {
    std::int64_t y;
    unsigned m, d;
    std::int64_t days;
  };
  const Case kCases[] = {
      {1970, 1, 1, 0},     {1969, 12, 31, -1},      {2000, 2, 29, 11016},
      {2000, 3, 1, 11017}, {2026, 3, 1, 20513},     {1900, 3, 1, -25508},
      {0, 1, 1, -719528},  {9999, 12, 31, 2932896}, {1600, 2, 29, -135081},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DaysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(CivilFromDays(c.days), (CivilDate{c.y, c.m, c.d})) << c.days;
  }
  for (std::int64_t d = -800000; d < 3000000; d += 997) {
    const CivilDate c = CivilFromDays(d);
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), d);
  }
}

// 1900 is divisible by 100 but not by 400, so it is not a leap year; 2000 is divisible by 400, so
// it is.
TEST(Civil, MonthLengths) {
  EXPECT_EQ(DaysInMonth(2024, 2), 29u);
  EXPECT_EQ(DaysInMonth(2023, 2), 28u);
  EXPECT_EQ(DaysInMonth(1900, 2), 28u);
  EXPECT_EQ(DaysInMonth(2000, 2), 29u);
  EXPECT_EQ(DaysInMonth(2023, 4), 30u);
  EXPECT_EQ(DaysInMonth(2023, 12), 31u);
}

// Seconds and milliseconds come from floor division, not truncation. One nanosecond before the
// epoch is second -1 and millisecond -1, where truncation would give 0.
TEST(Time, FloorDivisionBeforeEpoch) {
  const Time t{-1, 0};
  EXPECT_EQ(t.UnixSeconds(), -1);
  EXPECT_EQ(t.UnixMillis(), -1);
  EXPECT_EQ((Time{-1000000, 0}).UnixMillis(), -1);
  EXPECT_EQ((Time{1999999999, 0}).UnixSeconds(), 1);
}

// Fractions print with trailing zeros removed, and not at all when zero. An offset prints as
// ±hh:mm and shifts the local fields, so -08:00 at the epoch falls on the previous day. Leftover
// offset seconds are not written but still shift the clock, giving 01:00:59.
TEST(FormatRFC3339, Writing) {
  struct Case {
    std::string_view name;
    Time t;
    std::string_view want;
  };
  const Case kCases[] = {
      {"Epoch", {0, 0}, "1970-01-01T00:00:00Z"},
      {"Millis", {1772323200 * kSec + 1000000, 0}, "2026-03-01T00:00:00.001Z"},
      {"TrailingZerosDropped", {1772323200 * kSec + 120000000, 0}, "2026-03-01T00:00:00.12Z"},
      {"Nanos", {1772323200 * kSec + 123456789, 0}, "2026-03-01T00:00:00.123456789Z"},
      {"OneNano", {1, 0}, "1970-01-01T00:00:00.000000001Z"},
      {"BeforeEpoch", {-1, 0}, "1969-12-31T23:59:59.999999999Z"},
      {"BeforeEpochWhole", {-86400 * kSec, 0}, "1969-12-31T00:00:00Z"},
      {"PositiveOffset", {0, 5 * 3600 + 30 * 60}, "1970-01-01T05:30:00+05:30"},
      {"NegativeOffset", {0, -8 * 3600}, "1969-12-31T16:00:00-08:00"},
      {"LeapDay", {951782400 * kSec, 0}, "2000-02-29T00:00:00Z"},
      {"OffsetSecondsDropped", {0, 3600 + 59}, "1970-01-01T01:00:59+01:00"},
  };
  for (const auto& c : kCases) EXPECT_EQ(FormatRFC3339(c.t), c.want) << c.name;
}

// FormatClock writes hh:mm:ss.mmm in the time's own offset and truncates to milliseconds rather
// than rounding, so 1999999 ns shows .001. Before the epoch, floor division gives 23:59:59.999.
TEST(FormatClock, TruncatesMillisInOwnOffset) {
  EXPECT_EQ(FormatClock({0, 0}), "00:00:00.000");
  EXPECT_EQ(FormatClock({1772323200 * kSec + 1999999, 0}), "00:00:00.001");
  EXPECT_EQ(FormatClock({1772323200 * kSec + 45296789000000, 0}), "12:34:56.789");
  EXPECT_EQ(FormatClock({0, -3600}), "23:00:00.000");
  EXPECT_EQ(FormatClock({-1, 0}), "23:59:59.999");
}

// A comma also works as the decimal mark, and fraction digits past nine are dropped. unix_nanos is
// the UTC instant while offset_seconds keeps the written zone, so the +05:30 and -08:00 texts for
// one instant give equal nanos.
TEST(ParseRFC3339, Accepts) {
  struct Case {
    std::string_view in;
    std::int64_t nanos;
    std::int32_t offset;
  };
  const Case kCases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2026-03-01T00:00:00Z", 1772323200 * kSec, 0},
      {"2026-03-01T00:00:00.5Z", 1772323200 * kSec + 500000000, 0},
      {"2026-03-01T00:00:00,5Z", 1772323200 * kSec + 500000000, 0},
      {"2026-03-01T00:00:00.1234567899Z", 1772323200 * kSec + 123456789, 0},  // truncated
      {"2026-03-01T05:30:00+05:30", 1772323200 * kSec, 19800},
      {"2026-02-28T16:00:00-08:00", 1772323200 * kSec, -28800},
      {"2026-03-01T00:00:00+00:00", 1772323200 * kSec, 0},
      {"2024-02-29T12:00:00Z", 1709208000 * kSec, 0},
      {"2000-02-29T00:00:00Z", 951782400 * kSec, 0},
      {"1969-12-31T23:59:59.999999999Z", -1, 0},
      {"2026-12-31T23:59:59Z", 1798761599 * kSec, 0},
  };
  for (const auto& c : kCases) {
    auto got = ParseRFC3339(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(got->unix_nanos, c.nanos) << c.in;
    EXPECT_EQ(got->offset_seconds, c.offset) << c.in;
  }
}

// Refusals come from several rules. A zone is required, and T and Z must be upper case. Every
// field needs its exact digit count. The day must exist in that month and year. The hour must be
// below 24, with no second 60. A dot needs digits after it, and an offset needs hh:mm within
// range. No text may come before or after.
TEST(ParseRFC3339, Refuses) {
  const std::string_view kBad[] = {
      "",
      "2026-03-01",
      "2026-03-01T00:00:00",   // zone required
      "2026-03-01t00:00:00Z",  // lower-case t
      "2026-03-01T00:00:00z",  // lower-case z
      "2026-03-01 00:00:00Z",
      "26-03-01T00:00:00Z",
      "20260-03-01T00:00:00Z",
      "2026-3-01T00:00:00Z",
      "2026-03-1T00:00:00Z",
      "2026-03-01T00:0:00Z",
      "2026-03-01T00:00:0Z",
      "2026-13-01T00:00:00Z",
      "2026-00-01T00:00:00Z",
      "2026-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",
      "2026-04-31T00:00:00Z",
      "2026-03-00T00:00:00Z",
      "2026-03-01T24:00:00Z",
      "2026-03-01T00:60:00Z",
      "2026-03-01T23:59:60Z",  // no leap second
      "2026-03-01T00:00:00.Z",
      "2026-03-01T00:00:00+0530",
      "2026-03-01T00:00:00+05",
      "2026-03-01T00:00:00+25:00",
      "2026-03-01T00:00:00Zjunk",
      " 2026-03-01T00:00:00Z",
      "2026-03-01T00:00:00Z ",
      "+026-03-01T00:00:00Z",
      "1772323300.5",
  };
  for (auto in : kBad) EXPECT_FALSE(ParseRFC3339(in).has_value()) << in;
}

// Each text is already in the writer's form, with no trailing fraction zeros and an offset with
// minutes, so parsing and formatting must return it byte for byte.
TEST(ParseRFC3339, RoundTripsWithWriter) {
  const std::string_view kTexts[] = {"2026-03-01T00:00:00.001Z", "1969-07-20T20:17:40Z",
                                     "2030-01-02T03:04:05.06789-07:00",
                                     "1901-12-13T20:45:52.5+14:00"};
  for (auto in : kTexts) {
    auto got = ParseRFC3339(in);
    ASSERT_TRUE(got.has_value()) << in;
    EXPECT_EQ(FormatRFC3339(*got), in);
  }
}

TEST(ParseRFC3339, WideRangeInstants) {
  // Years beyond the int64 nanosecond range still parse as seconds.
  auto early = ParseRFC3339Instant("0001-01-01T00:00:00Z");
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->seconds, -62135596800);
  auto late = ParseRFC3339Instant("9999-12-31T23:59:59.5Z");
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->seconds, 253402300799);
  EXPECT_EQ(late->nanos, 500000000);
  // ParseRFC3339 yields int64 nanoseconds, which overflow at 2^63 ns, shortly after
  // 2262-04-11T23:47:16. That instant is therefore the last accepted here, and years 1 and 2263
  // are refused while ParseRFC3339Instant takes them.
  EXPECT_FALSE(ParseRFC3339("0001-01-01T00:00:00Z").has_value());
  EXPECT_FALSE(ParseRFC3339("2263-01-01T00:00:00Z").has_value());
  EXPECT_TRUE(ParseRFC3339("2262-04-11T23:47:16Z").has_value());
}

// RealNow must report offset 0 and a seconds count above a fixed floor. The floor only catches a
// clock that is unset or wrongly scaled.
TEST(RealNow, IsCurrentUtc) {
  const Time t = RealNow();
  EXPECT_EQ(t.offset_seconds, 0);
  EXPECT_GT(t.UnixSeconds(), 1700000000);
}

}  // namespace
}  // namespace twin
