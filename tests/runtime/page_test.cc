/*
 * Checks the runtime's paging helpers: reading numbers, floats, strings and times out of loosely
 * typed Values, scaling decimals to integers, packing a key into a checksummed cursor, and slicing
 * a key-ordered list into pages. Page builds on the cursor pair. Each page's next cursor encodes
 * the key of its last item, and the next call decodes it and resumes strictly after that key.
 * SortByKey is checked for stable ordering, and CopyRecord for how deep its copy goes.
 */
#include "twin/page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "twin/value.h"

namespace twin {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// AsInt64 clamps out-of-range numbers to these bounds, while the scaled parsers refuse anything
// past them.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Doubles and float texts are cut toward zero, so 3.9 gives 3 and -4.7 gives -4. Text must be a
// number over its whole length, with no blanks, or the result is 0. Booleans, null, lists, maps
// and NaN also give 0. Magnitudes past int64, infinities included, clamp to kMin or kMax.
TEST(AsInt64, ReadsEachShape) {
  struct Case {
    std::string_view name;
    Value in;
    std::int64_t want;
  };
  const Case kCases[] = {
      {"double_down", 3.9, 3},
      {"negative_double_toward_zero", -3.9, -3},
      {"integer", Value(kMin), kMin},
      {"integer_text", "42", 42},
      {"signed_text", "+42", 42},
      {"float_text_truncated", "4.7", 4},
      {"negative_float_text", "-4.7", -4},
      {"exponent_text", "1e3", 1000},
      {"hex_float_text", "0x1p4", 16},
      {"word_text", "abc", 0},
      {"leading_blank", " 5", 0},
      {"trailing_blank", "5 ", 0},
      {"empty_text", "", 0},
      {"true", true, 0},
      {"null", nullptr, 0},
      {"list", Value::EmptyList(), 0},
      {"map", Value::EmptyMap(), 0},
      {"number_text", Value::NumberText("12.9"), 12},
      {"huge_double_saturates", 1e300, kMax},
      {"huge_negative_saturates", -1e300, kMin},
      {"huge_float_text_saturates", "1e30", kMax},
      {"nan_is_zero", kNaN, 0},
      {"nan_text_is_zero", "NaN", 0},
      {"inf_text_saturates", "-Inf", kMin},
  };
  for (const auto& c : kCases) EXPECT_EQ(AsInt64(c.in), c.want) << c.name;
}

// found tells a real zero from no number; every refused row also checks that value stays 0.
// Integer text and NumberText count as floats, and infinity and NaN spellings are found. Text
// beyond double range, such as 1e400, is not found.
TEST(AsFloat, FoundOnlyForNumbersAndFloatTexts) {
  struct Case {
    std::string_view name;
    Value in;
    double want;
    bool found;
  };
  const Case kCases[] = {
      {"empty_text", "", 0, false},
      {"text", "1.5", 1.5, true},
      {"inf_text", "inf", kInf, true},
      {"signed_infinity", "-Infinity", -kInf, true},
      {"integer_text", "7", 7, true},
      {"double", 2.25, 2.25, true},
      {"integer", 3, 3, true},
      {"number_text", Value::NumberText("1e2"), 100, true},
      {"true", true, 0, false},
      {"null", nullptr, 0, false},
      {"word", "abc", 0, false},
      {"blank_padded", " 1.5", 0, false},
      {"beyond_double", "1e400", 0, false},
      {"list", Value::EmptyList(), 0, false},
  };
  for (const auto& c : kCases) {
    FloatResult r = AsFloat(c.in);
    EXPECT_EQ(r.found, c.found) << c.name;
    EXPECT_EQ(r.value, c.want) << c.name;
  }
  // NaN never equals itself, so it is checked with isnan outside the table.
  FloatResult nan = AsFloat("nan");
  EXPECT_TRUE(nan.found);
  EXPECT_TRUE(std::isnan(nan.value));
}

// Only text values convert. Numbers, booleans, null and even NumberText all give the empty string,
// so empty text and a non-text look alike here.
TEST(AsString, OnlyTexts) {
  EXPECT_EQ(AsString("hi"), "hi");
  EXPECT_EQ(AsString(""), "");
  EXPECT_EQ(AsString(5), "");
  EXPECT_EQ(AsString(5.0), "");
  EXPECT_EQ(AsString(true), "");
  EXPECT_EQ(AsString(nullptr), "");
  EXPECT_EQ(AsString(Value::NumberText("5")), "");
}

// Row shared by the integer parser tests; want is compared only when ok is true.
struct IntCase {
  std::string_view name;
  Value in;
  std::int64_t want;
  bool ok;
};

// Accepts RFC 3339 text with an upper-case T and an explicit zone, integer text, and numbers cut
// toward zero. A time's fraction is dropped from its seconds field, so half a second before the
// epoch gives -1, not 0. The double -1.5 gives -1 by truncation instead. Decimal text such as a
// message timestamp is refused here and is read by ParseScaled.
TEST(ParseUnixSeconds, NumbersTimesAndIntegerTexts) {
  const IntCase kCases[] = {
      {"rfc3339", "2026-03-01T00:00:00Z", 1772323200, true},
      {"fraction_dropped", "2026-03-01T00:00:00.5Z", 1772323200, true},
      {"comma_fraction", "2026-03-01T00:00:00,999Z", 1772323200, true},
      {"offset", "2026-03-01T01:00:00+01:00", 1772323200, true},
      {"before_epoch", "1969-12-31T23:59:59.5Z", -1, true},
      {"integer_text", "1772323200", 1772323200, true},
      {"signed_integer_text", "-5", -5, true},
      {"double_truncated", 1772323200.9, 1772323200, true},
      {"negative_double", -1.5, -1, true},
      {"integer", 17, 17, true},
      {"message_ts_text", "1772323200.000100", 0, false},
      {"lower_case_t", "2026-03-01t00:00:00Z", 0, false},
      {"no_zone", "2026-03-01T00:00:00", 0, false},
      {"empty", "", 0, false},
      {"word", "soon", 0, false},
      {"true", true, 0, false},
      {"null", nullptr, 0, false},
  };
  for (const auto& c : kCases) {
    IntResult r = ParseUnixSeconds(c.in);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(r.value, c.want) << c.name;
    }
  }
}

// Multiplies by ten to the places and rounds half away from zero: 0.0000005 x 10^6 gives 1, and
// -0.0000025 gives -3. Integers scale exactly while the product fits, but kMax / 10^6 + 1 does not
// fit and fails. 9.3e12 x 10^6 = 9.3e18 is past int64's 9.22e18, so it fails too, as do NaN,
// infinity and non-numbers.
TEST(ParseScaled, RoundsTheDoubleProduct) {
  const IntCase kCases[] = {
      {"half_rounds_up", 0.0000005, 1, true},
      {"negative_half_rounds_away", -0.0000025, -3, true},
      {"message_ts_text", "1772323200.000100", 1772323200000100, true},
      {"message_ts_double", 1772323200.0001, 1772323200000100, true},
      {"integer_exact", 5, 5000000, true},
      {"integer_near_limit_exact", Value(kMax / 1000000), kMax / 1000000 * 1000000, true},
      {"integer_text_reads_as_float", "5", 5000000, true},
      {"number_text", Value::NumberText("0.25"), 250000, true},
      {"integer_overflows", Value(kMax / 1000000 + 1), 0, false},
      {"negative_integer_overflows", Value(kMin / 1000000 - 1), 0, false},
      {"double_beyond_int64", 9.3e12, 0, false},
      {"text_beyond_int64", "-9.3e12", 0, false},
      {"word", "abc", 0, false},
      {"empty", "", 0, false},
      {"nan", kNaN, 0, false},
      {"inf_text", "inf", 0, false},
      {"true", true, 0, false},
      {"null", nullptr, 0, false},
  };
  for (const auto& c : kCases) {
    IntResult r = ParseScaled(c.in, 6);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(r.value, c.want) << c.name;
    }
  }
}

TEST(ParseScaled, Places) {
  // The product is one double multiplication: 1.005 x 100 is just below 100.5.
  IntResult r = ParseScaled("1.005", 2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 100);
  r = ParseScaled(1.005, 2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 100);
  // Zero or fewer places scale by one.
  r = ParseScaled(2.5, 0);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 3);
  r = ParseScaled(-2.5, -3);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, -3);
  // Ten to the 18 fits in int64, but ten to the 19 is past 9.22e18, so 19 places fail even for 1.
  r = ParseScaled(1, 18);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 1000000000000000000);
  EXPECT_FALSE(ParseScaled(1, 19).ok);
}

// -2^63 is exactly kMin and is accepted, while 2^63 is one past kMax and is refused, so the bound
// is open at the top only.
TEST(ScaledInt64, Int64Bounds) {
  IntResult r = scaledInt64(-9223372036854775808.0, 1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, kMin);
  EXPECT_FALSE(scaledInt64(9223372036854775808.0, 1).ok);
  // The largest double below 2^63 converts exactly.
  r = scaledInt64(9223372036854774784.0, 1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 9223372036854774784);
  // Infinity is refused rather than clamped.
  EXPECT_FALSE(scaledInt64(-kInf, 1).ok);
}

// A cursor is the key in unpadded URL-safe base64, then a dot, then an 8-digit lower-case hex
// checksum of the key. The empty key leaves only the dot and the checksum. Decoding must give back
// the exact key bytes.
TEST(Cursor, EncodesKeyAndChecksum) {
  struct Case {
    std::string_view key, cursor;
  };
  const Case kCases[] = {
      {"abc", "YWJj.1a47e90b"},
      {"", ".811c9dc5"},
      {"a", "YQ.e40c292c"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(encodeCursor(c.key), c.cursor);
    // The output is pre-filled, so an accepted decode is shown to overwrite it.
    std::string key = "unchanged";
    ASSERT_TRUE(decodeCursor(c.cursor, &key)) << c.cursor;
    EXPECT_EQ(key, c.key);
  }
  // Keys with any bytes, dots included, survive the round trip.
  for (std::string key : {std::string("C1/1772323200.000100"), std::string("\xff\xfe?>", 4),
                          std::string("a\0b", 3)}) {
    std::string got;
    ASSERT_TRUE(decodeCursor(encodeCursor(key), &got));
    EXPECT_EQ(got, key);
  }
}

TEST(Cursor, LenientBase64) {
  // CR and LF are skipped and non-zero trailing bits accepted; the checksum
  // still has to match.
  struct Case {
    std::string_view cursor, key;
  };
  // YR and YQ differ only in the low bits past the last whole byte, so both decode to the key a.
  const Case kAccepted[] = {
      {"YR.e40c292c", "a"}, {"Y\r\nQ.e40c292c", "a"}, {"YW\nJj.1a47e90b", "abc"}};
  for (const auto& c : kAccepted) {
    std::string key;
    EXPECT_TRUE(decodeCursor(c.cursor, &key)) << c.cursor;
    EXPECT_EQ(key, c.key) << c.cursor;
  }
}

// Every failure returns false and leaves the output string untouched. A base64 body one character
// past a multiple of four can hold no whole byte. Padding and the + and / alphabet are refused,
// and a blank anywhere, a trailing one included, breaks the match.
TEST(Cursor, RefusesMalformed) {
  const std::string_view kBad[] = {
      "YWJj.1A47E90B",  // checksum in upper case
      "YQ==.e40c292c",  // padding
      "YQ=.e40c292c",
      "YWJj",  // no dot
      "",
      "YWJj.",           // no checksum
      "YWJj.1a47e90",    // short checksum
      "YWJj.1a47e90b0",  // long checksum
      "YWJj.1a47e90c",   // wrong checksum
      "YWJk.1a47e90b",   // checksum of another key
      "YW+j.1a47e90b",   // standard alphabet
      "YW/j.1a47e90b",
      "Y.811c9dc5",      // impossible length
      "YWJj .1a47e90b",  // blank
      ".811c9dc5 ",
  };
  for (auto cursor : kBad) {
    std::string key = "unchanged";
    EXPECT_FALSE(decodeCursor(cursor, &key)) << cursor;
    EXPECT_EQ(key, "unchanged") << cursor;
  }
}

// Items are plain text Values, so AsString serves both as the sort key and as the readable form of
// a page.
class Paging : public testing::Test {
 protected:
  std::vector<Value> Items(std::initializer_list<std::string_view> keys) {
    std::vector<Value> out;
    for (auto k : keys) out.emplace_back(k);
    return out;
  }
  static std::vector<std::string> Keys(const PageResult& r) {
    std::vector<std::string> out;
    for (const Value& v : r.page) out.push_back(AsString(v));
    return out;
  }
  // Every item in these tests is text, so its key is the text itself.
  const KeyFunc key_ = [](const Value& v) { return AsString(v); };
};

// next_cursor names the last key on the page and is empty once a page reaches the end, so a caller
// stops when no cursor comes back.
TEST_F(Paging, ChainsThroughFiveItems) {
  std::vector<Value> items = Items({"a", "b", "c", "d", "e"});
  PageResult p1 = Page(items, key_, 2, "");
  ASSERT_TRUE(p1.ok);
  EXPECT_THAT(Keys(p1), ElementsAre("a", "b"));
  EXPECT_EQ(p1.next_cursor, encodeCursor("b"));

  PageResult p2 = Page(items, key_, 2, p1.next_cursor);
  ASSERT_TRUE(p2.ok);
  EXPECT_THAT(Keys(p2), ElementsAre("c", "d"));
  EXPECT_EQ(p2.next_cursor, encodeCursor("d"));

  PageResult p3 = Page(items, key_, 2, p2.next_cursor);
  ASSERT_TRUE(p3.ok);
  EXPECT_THAT(Keys(p3), ElementsAre("e"));
  EXPECT_EQ(p3.next_cursor, "");
}

// A limit of zero or below means no limit. A cursor is issued only when items remain after the
// page, so a limit equal to or above the rest gives none.
TEST_F(Paging, Limits) {
  std::vector<Value> items = Items({"a", "b", "c"});
  struct Case {
    std::string_view name;
    std::int64_t limit;
    std::size_t want_size;
    bool has_cursor;
  };
  const Case kCases[] = {
      {"zero_gives_all", 0, 3, false},     {"negative_gives_all", -1, 3, false},
      {"min_gives_all", kMin, 3, false},   {"exactly_the_rest", 3, 3, false},
      {"beyond_the_rest", kMax, 3, false}, {"one", 1, 1, true},
  };
  for (const auto& c : kCases) {
    PageResult r = Page(items, key_, c.limit, "");
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.page.size(), c.want_size) << c.name;
    EXPECT_EQ(!r.next_cursor.empty(), c.has_cursor) << c.name;
  }
}

TEST_F(Paging, CursorPositions) {
  std::vector<Value> items = Items({"a", "c", "e"});
  // Any cursor that checks is accepted: it starts after its key, present or not.
  PageResult between = Page(items, key_, 0, encodeCursor("b"));
  ASSERT_TRUE(between.ok);
  EXPECT_THAT(Keys(between), ElementsAre("c", "e"));

  // The empty key sorts before every other key, so its cursor starts at the first item.
  PageResult empty_key = Page(items, key_, 0, encodeCursor(""));
  ASSERT_TRUE(empty_key.ok);
  EXPECT_THAT(Keys(empty_key), ElementsAre("a", "c", "e"));

  PageResult past = Page(items, key_, 2, encodeCursor("e"));
  ASSERT_TRUE(past.ok);
  EXPECT_THAT(past.page, IsEmpty());
  EXPECT_EQ(past.next_cursor, "");

  // An empty list with a valid cursor still counts as ok.
  PageResult none = Page({}, key_, 2, encodeCursor("x"));
  ASSERT_TRUE(none.ok);
  EXPECT_THAT(none.page, IsEmpty());

  // A cursor that fails to decode fails the whole call with an empty page and no next cursor,
  // instead of restarting from the top.
  PageResult bad = Page(items, key_, 2, "YWJj.1A47E90B");
  EXPECT_FALSE(bad.ok);
  EXPECT_THAT(bad.page, IsEmpty());
  EXPECT_EQ(bad.next_cursor, "");
}

TEST_F(Paging, EqualKeysAcrossAPageBoundary) {
  // Items after the cursor's key start strictly after every item sharing it.
  std::vector<Value> items = Items({"a", "b", "b", "c"});
  PageResult p = Page(items, key_, 2, "");
  // The page ends on the first b, yet the cursor holds only the key, not a position in the list.
  EXPECT_EQ(p.next_cursor, encodeCursor("b"));
  PageResult q = Page(items, key_, 2, p.next_cursor);
  EXPECT_THAT(Keys(q), ElementsAre("c"));
}

// Keys compare as unsigned bytes: the empty key comes first, upper-case B before a, and the string
// with a high first byte last. Equal keys keep their input order (3 before 6, 1 before 4). The key
// function runs once per item, seven calls for seven items.
TEST(SortByKey, StableByBytes) {
  std::vector<Value> items;
  const std::pair<std::string_view, int> kIn[] = {{"b", 1}, {"\xc3\xa9", 2}, {"a", 3}, {"b", 4},
                                                  {"B", 5}, {"a", 6},        {"", 7}};
  for (const auto& [k, n] : kIn) items.emplace_back(Object({{"k", k}, {"n", n}}));
  int calls = 0;
  SortByKey(items, [&calls](const Value& v) {
    ++calls;
    return AsString(*v.Find("k"));
  });
  EXPECT_EQ(calls, 7);
  std::vector<std::int64_t> order;
  for (const Value& v : items) order.push_back(v.Find("n")->int_value());
  EXPECT_THAT(order, ElementsAre(7, 5, 3, 6, 1, 4, 2));

  // An empty list is accepted and stays empty.
  std::vector<Value> empty;
  SortByKey(empty, [](const Value&) { return std::string(); });
  EXPECT_THAT(empty, IsEmpty());
}

// CopyRecord makes a new map with the same top-level entries. Nested lists and maps are shared by
// reference, not cloned.
TEST(CopyRecord, ShallowCopySharesNestedValues) {
  ListRef nested = Array({1, 2});
  MapRef source = Object({{"name", "x"}, {"items", Value(nested)}});
  MapRef copy = CopyRecord(source);
  ASSERT_NE(copy, source);
  EXPECT_EQ(Value(copy), Value(source));

  // Changing the shared nested list in place shows in both.
  copy->at("items").list()->push_back(Value(3));
  EXPECT_EQ(source->at("items").list()->size(), 3u);
  EXPECT_EQ(copy->at("items").list(), source->at("items").list());

  // Replacing a field of the copy leaves the source alone.
  (*copy)["items"] = Value(Array({9}));
  (*copy)["name"] = Value("y");
  (*copy)["extra"] = Value(true);
  EXPECT_EQ(source->at("items").list(), nested);
  EXPECT_EQ(source->at("name"), Value("x"));
  EXPECT_EQ(source->size(), 2u);

  // A null source yields a fresh empty map, not null.
  MapRef from_null = CopyRecord(nullptr);
  ASSERT_NE(from_null, nullptr);
  EXPECT_TRUE(from_null->empty());
}

}  // namespace
}  // namespace twin
