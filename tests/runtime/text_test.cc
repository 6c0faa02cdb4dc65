/*
 * Checks the twin::text helpers against fixed tables of inputs and expected outputs. It covers
 * strict integer and float parsing, double-to-int64 saturation, Unicode category predicates,
 * trimming, case mapping and folding, UTF-8 counting and repair, quoting, splitting, four Base64
 * variants, hashes and zero padding. Most tests loop over a local Case array and stream the input
 * into each failure message, passing it through Quote where the bytes may be unprintable. The
 * Base64 decoders run as a parameterized suite whose test names come from each case's name field.
 * No test keeps state that another reads.
 */
#include "twin/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace twin::text {
namespace {

// ParseInt accepts one optional sign and any number of leading zeros. The last case shows that the
// zeros do not count against the int64 range, so a 23-character text still yields INT64_MAX.
TEST(ParseInt, AcceptsSignedDecimal) {
  struct Case {
    std::string_view in;
    std::int64_t want;
  };
  const Case kCases[] = {
      {"0", 0},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"+0009223372036854775807", INT64_MAX},
  };
  for (const auto& c : kCases) {
    auto got = ParseInt(c.in);
    // ASSERT rather than EXPECT stops the test on an empty result, because the dereference on the
    // next line would otherwise read a value that is not there.
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// Only an optional sign followed by ASCII digits is accepted. Blanks at either end, underscores, a
// hex prefix, a fraction, an exponent, a doubled sign, a fullwidth digit, and values one past
// either int64 end all fail.
TEST(ParseInt, RefusesEverythingElse) {
  const std::string_view kBad[] = {"",
                                   "+",
                                   "-",
                                   " 5",
                                   "5 ",
                                   "1_000",
                                   "0x10",
                                   "1.0",
                                   "1e3",
                                   "++5",
                                   "+-5",
                                   "５",
                                   "9223372036854775808",
                                   "-9223372036854775809",
                                   "99999999999999999999999"};
  for (auto in : kBad) EXPECT_FALSE(ParseInt(in).has_value()) << in;
}

// The float grammar is wider than ParseInt's. It allows a missing integer or fraction part, e and
// p exponents, hex floats, single underscores between digits (also right after 0x), and
// case-insensitive inf, infinity and nan. Underflow rounds to zero rather than failing: 2e-324 is
// below half of the smallest subnormal, 5e-324. A 20-digit integer rounds to the nearest double,
// 12345678901234567168.
TEST(ParseFloat, Grammar) {
  struct Case {
    std::string_view in;
    double want;
  };
  const Case kCases[] = {
      {"1", 1},
      {"+1.5", 1.5},
      {"-2.25", -2.25},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"25e-1", 2.5},
      {"0x1p4", 16},
      {"0X1P4", 16},
      {"0x1.8p1", 3},
      {"-0x.8p1", -1},
      {"0x_1p4", 16},
      {"0x1_0p0", 16},
      {"1_000", 1000},
      {"1_0.5", 10.5},
      {"1e1_0", 1e10},
      {"0.1", 0.1},
      {"1e-400", 0},
      {"2e-324", 0},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"12345678901234567890", 12345678901234567168.0},
      {"inf", std::numeric_limits<double>::infinity()},
      {"+Inf", std::numeric_limits<double>::infinity()},
      {"-INFINITY", -std::numeric_limits<double>::infinity()},
      {"1772323200.0001", 1772323200.0001},
  };
  for (const auto& c : kCases) {
    auto got = ParseFloat(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // A negative underflow must keep its sign. -0.0 compares equal to 0, so only signbit tells it
  // apart from +0.0.
  auto neg_zero = ParseFloat("-1e-400");
  ASSERT_TRUE(neg_zero.has_value());
  EXPECT_TRUE(*neg_zero == 0 && std::signbit(*neg_zero));
  // NaN never equals itself, so these inputs are checked with isnan instead of going through the
  // EXPECT_EQ table above.
  for (auto in : {"nan", "NaN", "NAN"}) {
    auto got = ParseFloat(in);
    ASSERT_TRUE(got.has_value()) << in;
    EXPECT_TRUE(std::isnan(*got)) << in;
  }
}

// Overflow to infinity (1e400, 0x1p99999) is refused even though a spelled-out inf is accepted. A
// hex float without a p exponent ("0x10") is refused. Underscores must sit between two digits. A
// sign before nan, a suffix such as f, a comma as decimal point, and a 0b prefix are also refused.
TEST(ParseFloat, RefusesMalformed) {
  const std::string_view kBad[] = {
      "",      " 5",     "5 ",        "+",      "-",     ".",    "e5",    "1e",   "1e+",
      "1.2.3", "0x10",   "0x",        "0x.p1",  "0x1p",  "_1",   "1_",    "1__0", "1_.5",
      "1._5",  "1_e5",   "1e_5",      "0x1_p4", "-nan",  "+nan", "infin", "in",   "infinityx",
      "1e400", "-1e400", "0x1p99999", "1,5",    "0b101", "１",   "5f",
  };
  for (auto in : kBad) EXPECT_FALSE(ParseFloat(in).has_value()) << in;
}

// SaturatingInt64 truncates toward zero, maps NaN to 0, and clamps anything outside int64,
// infinities included, to the nearer end. 9223372036854775808.0 is 2^63, one past INT64_MAX, so it
// clamps. 9223372036854774784.0, which is 2^63 - 1024 and the largest double below 2^63, converts
// exactly.
TEST(SaturatingInt64, TruncatesAndSaturates) {
  struct Case {
    double in;
    std::int64_t want;
  };
  const Case kCases[] = {
      {1.9, 1},
      {-1.9, -1},
      {std::nan(""), 0},
      {9223372036854775808.0, INT64_MAX},
      {1e300, INT64_MAX},
      {std::numeric_limits<double>::infinity(), INT64_MAX},
      {-9223372036854775808.0, INT64_MIN},
      {-1e300, INT64_MIN},
      {9223372036854774784.0, 9223372036854774784},
  };
  for (const auto& c : kCases) EXPECT_EQ(SaturatingInt64(c.in), c.want) << c.in;
}

// Representative points of each category, the edges of ranges, and points
// Unicode assigned after 15.0 (unassigned here: a newer character database
// changes these answers, and the names that callers accept).
TEST(RuneCategories, UpperLettersAndDecimalDigits) {
  // Each point carries the expected answer of all three predicates. Titlecase U+01C5 and modifier
  // U+02B0 are letters but not upper, U+2167 is a number but not a decimal digit, and a surrogate
  // or any value past U+10FFFF answers false to all three.
  struct Case {
    char32_t c;
    bool upper, letter, digit;
  };
  const Case kCases[] = {
      {U'A', true, true, false},       {U'Z', true, true, false},
      {U'a', false, true, false},      {U'0', false, false, true},
      {U'9', false, false, true},      {U'@', false, false, false},
      {U'[', false, false, false},     {U'_', false, false, false},
      {0x00AA, false, true, false},    {0x00D7, false, false, false},
      {0x00DE, true, true, false},     {0x01C5, false, true, false},
      {0x02B0, false, true, false},    {0x05D0, false, true, false},
      {0x0663, false, false, true},    {0x00B2, false, false, false},
      {0x2167, false, false, false},   {0x0300, false, false, false},
      {0x65E5, false, true, false},    {0xD800, false, false, false},
      {0xE000, false, false, false},   {0xFFFD, false, false, false},
      {0x1D7CA, true, true, false},    {0x1D7CE, false, false, true},
      {0x1E921, true, true, false},    {0x11F50, false, false, true},
      {0x323AF, false, true, false},   {0x1C89, false, false, false},
      {0x2EBF0, false, false, false},  {0x10FFFF, false, false, false},
      {0x110000, false, false, false}, {0xFFFFFFFF, false, false, false},
  };
  for (const Case& c : kCases) {
    // The code point is traced as an integer because a char32_t does not print readably in a
    // failure message.
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(IsUpperRune(c.c), c.upper);
    EXPECT_EQ(IsLetterRune(c.c), c.letter);
    EXPECT_EQ(IsDecimalDigitRune(c.c), c.digit);
  }
}

// TrimSpace strips Unicode white space from both ends of UTF-8 text, not only the ASCII blanks.
// Zero-width space, the byte-order mark and U+180E are not white space and stay. Lone bytes 0x85
// and 0xA0 are invalid UTF-8 rather than NEL or no-break space, so they stay too.
TEST(TrimSpace, UnicodeWhiteSpace) {
  struct Case {
    std::string_view in, want;
  };
  const Case kCases[] = {
      {" \t\n\v\f\rx\r\n", "x"},
      {"\u00a0x\u3000", "x"},
      {"\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205fx", "x"},
      {"\u200bx\ufeff", "\u200bx\ufeff"},  // not white space
      {"\u180ex", "\u180ex"},
      {"\x85x\xa0", "\x85x\xa0"},  // lone bytes are invalid UTF-8, not spaces
      {" \xffx ", "\xffx"},
      {"   ", ""},
      {"a b", "a b"},
  };
  for (const auto& c : kCases) EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
  // IsBlank holds for empty text and for text made only of such white space, and fails for a
  // zero-width space.
  EXPECT_TRUE(IsBlank("\u3000 \t"));
  EXPECT_TRUE(IsBlank(""));
  EXPECT_FALSE(IsBlank("\u200b"));
}

// Only one-to-one simple mappings apply. There is no final-sigma rule, and ß has no single upper
// form, so it stays. U+0130 lowers to plain i and the Kelvin sign lowers to k, while neither
// changes when uppercased. Titlecase U+01C5 maps both ways. An invalid byte comes out as U+FFFD.
TEST(CaseMapping, SimpleMappings) {
  struct Case {
    std::string_view in, lower, upper;
  };
  const Case kCases[] = {
      {"MiXeD", "mixed", "MIXED"},
      {"\u0130", "i", "\u0130"},
      {"\u212a", "k", "\u212a"},
      {"\u017f", "\u017f", "S"},
      {"\u0131", "\u0131", "I"},
      {"\u03a3\u03c2", "\u03c3\u03c2", "\u03a3\u03a3"},  // no final-sigma rule
      {"\u01c5", "\u01c6", "\u01c4"},                    // titlecase
      {"stra\u00dfe", "stra\u00dfe", "STRA\u00dfE"},     // no full mapping
      {"\u1e9e", "\u00df", "\u1e9e"},
      {"\u00c9t\u00e9", "\u00e9t\u00e9", "\u00c9T\u00c9"},
      {"A\xff"
       "B",
       "a\ufffd"
       "b",
       "A\ufffd"
       "B"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ToLower(c.in), c.lower) << Quote(c.in);
    EXPECT_EQ(ToUpper(c.in), c.upper) << Quote(c.in);
  }
  // ASCII-only texts keep their bytes apart from the letters.
  EXPECT_EQ(ToLower(std::string("A\0B", 3)), std::string("a\0b", 3));
  // The ASCII-only mappers change just A–Z or a–z and pass every other byte through, so the
  // two-byte é and É are left as they are.
  EXPECT_EQ(AsciiUpper("get\u00e9"), "GET\u00e9");
  EXPECT_EQ(AsciiLower("POST\u00c9"), "post\u00c9");
}

// EqualFold, and FoldKey, which indexes of folded texts file by: two texts
// share a key exactly when EqualFold holds.
TEST(EqualFold, SimpleFolding) {
  // The expected cases show that folding is simple, not full. The Kelvin sign, long s and both
  // sigmas fold with their ASCII or Greek partners. ß folds with ẞ but not with SS. Dotted and
  // dotless i do not fold with ASCII. Each invalid or truncated byte reads as its own U+FFFD.
  struct Case {
    std::string_view a, b;
    bool want;
  };
  const Case kCases[] = {
      {"Bearer", "bEARER", true},
      {"k", "\u212a", true},
      {"K", "\u212a", true},
      {"https", "httpſ", true},
      {"S", "\u017f", true},
      {"\u03c3", "\u03c2", true},
      {"\u03a3", "\u03c2", true},
      {"\u00df", "\u1e9e", true},
      {"\u00df", "SS", false},
      {"\u01c4", "\u01c5", true},
      {"\u01c5", "\u01c6", true},
      {"\u0130", "i", false},
      {"\u0131", "I", false},
      {"\u00b5", "\u039c", true},
      {"\xff", "\xfe", true},  // invalid bytes both read as U+FFFD
      {"\xff", "\ufffd", true},
      {"ab", "abc", false},
      {"", "", true},
      {"a", "b", false},
      {"Kx", "kXy", false},
      {"\xc5\xbftream", "STREAM", true},
      {"\xc3", "\xff", true},  // a truncated sequence reads as U+FFFD too
      {"\xc3", "\xc3\xa9", false},
      {"\xff\xff", "\xff", false},  // two invalid bytes are two code points
      {"a\xff", "A\xfe", true},
      {std::string_view("a\0b", 3), "a", false},  // an embedded NUL is a code point
      {std::string_view("a\0B", 3), std::string_view("A\0b", 3), true},
      {"C1", "C10", false},
  };
  // Each pair is tried in both orders and also through FoldKey. Equal keys must appear on every
  // true case and distinct keys on every false one, so "C1" and "C10" must not collide.
  for (const auto& c : kCases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.want) << Quote(c.a) << " " << Quote(c.b);
    EXPECT_EQ(EqualFold(c.b, c.a), c.want) << Quote(c.b) << " " << Quote(c.a);
    EXPECT_EQ(FoldKey(c.a) == FoldKey(c.b), c.want) << Quote(c.a) << " " << Quote(c.b);
  }
}

// Every byte of an invalid sequence counts as one code point and becomes its own U+FFFD. For
// example, the truncated \xe2\x82 gives two, and the surrogate \xed\xa0\x80 gives three. A valid
// encoding of U+FFFD stays valid and counts once.
TEST(Utf8, CountsAndValidity) {
  struct Case {
    std::string_view in;
    std::size_t count;
    bool valid;
    std::string_view fixed;
  };
  const Case kCases[] = {
      {"", 0, true, ""},
      {"abc", 3, true, "abc"},
      {"\u00e9\u20ac\U0001F600", 3, true, "\u00e9\u20ac\U0001F600"},
      {"\xe2\x82"
       "a",
       3, false,
       "\ufffd\ufffd"
       "a"},
      {"\xed\xa0\x80", 3, false, "\ufffd\ufffd\ufffd"},            // surrogate
      {"\xc0\xaf", 2, false, "\ufffd\ufffd"},                      // overlong
      {"\xe0\x80\xaf", 3, false, "\ufffd\ufffd\ufffd"},            // overlong
      {"\xf4\x90\x80\x80", 4, false, "\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xf5", 1, false, "\ufffd"},
      {"\xef\xbf\xbd", 1, true, "\ufffd"},
      // Past runs of ASCII long enough to be read by the word.
      {"abcdefgh\xff", 9, false, "abcdefgh\ufffd"},
      {"abcdefghijklmno\xe2\x82", 17, false, "abcdefghijklmno\ufffd\ufffd"},
      {"abcdefg\u00e9hijklmnopq", 18, true, "abcdefg\u00e9hijklmnopq"},
      {"0123456789abcdef\U0001F600", 17, true, "0123456789abcdef\U0001F600"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CountCodePoints(c.in), c.count) << Quote(c.in);
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << Quote(c.in);
    EXPECT_EQ(ToValidUtf8(c.in), c.fixed) << Quote(c.in);
  }
}

TEST(Quote, GoStyleEscapes) {
  struct Case {
    std::string_view in, want;
  };
  const Case kCases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1b\x1f\x7f", 4), R"("\x00\x1b\x1f\x7f")"},
      {"\xff\xe2\x82", R"("\xff\xe2\x82")"},
      {"caf\u00e9 \u65e5\u672c \U0001F600", "\"caf\u00e9 \u65e5\u672c \U0001F600\""},
      {"\u00a0", R"("\u00a0")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u2028", R"("\u2028")"},
      {"\u200b", R"("\u200b")"},
      {"\U000e0001", R"("\U000e0001")"},
      {"\u0378", R"("\u0378")"},  // unassigned
      {"\u0301", "\"\u0301\""},   // a mark is printable
      {"\ufffd", "\"\ufffd\""},
  };
  for (const auto& c : kCases) EXPECT_EQ(Quote(c.in), c.want);
}

// Split keeps empty pieces between adjacent separators and at either end, and empty input gives
// one empty piece. An empty separator splits into code points, and an invalid byte becomes a piece
// of its own.
TEST(Split, KeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(Split("", ","), V{""});
  EXPECT_EQ(Split("a,,b,", ","), (V{"a", "", "b", ""}));
  EXPECT_EQ(Split("a::b", "::"), (V{"a", "b"}));
  EXPECT_EQ(Split("abc", ","), V{"abc"});
  EXPECT_EQ(Split("a\u00e9\xff", ""), (V{"a", "\u00e9", "\xff"}));
}

// The raw variants drop the = padding, and the URL variants use - and _ where the standard
// alphabet has + and /. Take \xfb\xff: its bits regroup as 111110 111111 111100, which are indexes
// 62, 63 and 60, so it encodes as "+/8" or "-_8".
TEST(Base64, Encoders) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(Base64RawEncode("\xfb\xff"), "+/8");
  EXPECT_EQ(Base64URLEncode("\xfb\xff"), "-_8=");
  EXPECT_EQ(Base64RawURLEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(Base64RawURLEncode("a"), "YQ");
}

// The four want slots follow the same order as the got array in MatchPlatform, so slot i is
// compared with decoder i.
struct B64Case {
  std::string_view name, in;
  // Expected result per variant: std, raw std, url, raw url; "!" = refused.
  std::string_view want[4];
};
// Padded variants require full = padding and raw ones refuse any. CR and LF are skipped anywhere,
// even inside or after padding, but a space or tab fails. Nonzero leftover bits are accepted: YR
// is 011000 010001, which gives byte 0x61 'a' with 0001 left over. A length of 1 mod 4, short
// padding and data after padding fail in every variant.
const B64Case kB64Cases[] = {
    {"Empty", "", {"", "", "", ""}},
    {"PaddedOne", "YQ==", {"a", "!", "a", "!"}},
    {"UnpaddedOne", "YQ", {"!", "a", "!", "a"}},
    {"TrailingBits", "YR", {"!", "a", "!", "a"}},
    {"TrailingBitsPadded", "YR==", {"a", "!", "a", "!"}},
    {"Full", "YWJj", {"abc", "abc", "abc", "abc"}},
    {"CrLfSkipped", "YW\r\nJj\n", {"abc", "abc", "abc", "abc"}},
    {"NewlineInsidePadding", "YQ=\n=", {"a", "!", "a", "!"}},
    {"NewlineAfterPadding", "YQ==\r\n", {"a", "!", "a", "!"}},
    {"LengthOneMod4", "YWJjY", {"!", "!", "!", "!"}},
    {"ShortPadding", "YQ=", {"!", "!", "!", "!"}},
    {"PaddingTooEarly", "Y===", {"!", "!", "!", "!"}},
    {"DataAfterPadding", "YQ==YQ==", {"!", "!", "!", "!"}},
    {"StandardOnly", "+/8=", {"\xfb\xff", "!", "!", "!"}},
    {"UrlOnly", "-_8", {"!", "!", "!", "\xfb\xff"}},
    {"Blank", "YW Jj", {"!", "!", "!", "!"}},
    {"Tab", "YWJj\t", {"!", "!", "!", "!"}},
};
class Base64Decoders : public testing::TestWithParam<B64Case> {};
TEST_P(Base64Decoders, MatchPlatform) {
  const auto& c = GetParam();
  const std::optional<std::string> got[4] = {Base64Decode(c.in), Base64RawDecode(c.in),
                                             Base64URLDecode(c.in), Base64RawURLDecode(c.in)};
  // A slot holding "!" expects a refusal. Any other slot must decode, and ASSERT stops before an
  // empty result is dereferenced.
  for (int i = 0; i < 4; ++i) {
    if (c.want[i] == "!") {
      EXPECT_FALSE(got[i].has_value()) << "variant " << i;
    } else {
      ASSERT_TRUE(got[i].has_value()) << "variant " << i;
      EXPECT_EQ(*got[i], c.want[i]) << "variant " << i;
    }
  }
}
// The lambda names each instance after its case, for example
// All/Base64Decoders.MatchPlatform/PaddedOne. Case names must therefore stay valid identifiers,
// without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(All, Base64Decoders, testing::ValuesIn(kB64Cases),
                         [](const auto& i) { return std::string(i.param.name); });

// Dropping 0 to 4 leading bytes gives lengths 256 to 252, whose remainders mod 3 are 1, 0, 2, 1
// and 0. That exercises two-character padding, one-character padding and none, over all 256 byte
// values.
TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n < 5; ++n) {
    const std::string s = all.substr(n);
    EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
    EXPECT_EQ(Base64RawURLDecode(Base64RawURLEncode(s)), s);
  }
}

// The empty-input FNV-1a values are the offset bases themselves, because no byte is mixed in. Hex
// writes two lower-case digits per byte, zero bytes included, which is why its input view is built
// with an explicit length.
TEST(Hashes, KnownValues) {
  EXPECT_EQ(Fnv1a32("abc"), 0x1a47e90bu);
  EXPECT_EQ(Fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(Fnv1a64(""), 14695981039346656037ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(std::string_view("\x00\xff\x10", 3)), "00ff10");
}

// PadInt zero-fills after the sign up to a width that counts the sign, and never shortens a longer
// number. INT64_MIN, whose magnitude has no positive int64, still prints in full. PadHex
// zero-fills lower-case hex the same way.
TEST(PadFormats, ZeroPadding) {
  EXPECT_EQ(PadInt(5, 6), "000005");
  EXPECT_EQ(PadInt(-5, 6), "-00005");
  EXPECT_EQ(PadInt(-5, 19), "-000000000000000005");
  EXPECT_EQ(PadInt(1234567, 6), "1234567");  // never cut
  EXPECT_EQ(PadInt(0, 0), "0");
  EXPECT_EQ(PadInt(INT64_MIN, 6), "-9223372036854775808");
  EXPECT_EQ(PadInt(733, 6), "000733");
  EXPECT_EQ(PadHex(0x1a47e90b, 8), "1a47e90b");
  EXPECT_EQ(PadHex(0xab, 8), "000000ab");
  EXPECT_EQ(PadHex(0xffffffffffffffffull, 8), "ffffffffffffffff");
}

}  // namespace
}  // namespace twin::text
