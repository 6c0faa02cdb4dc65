/*
 * Tests the JSON module's number and string writing, including escapes and the replacement of
 * invalid UTF-8, and its byte-order sorting of map keys. They also cover the streaming Writer, the
 * strict Reader with its depth limit and error texts, and FieldSet decoding into caller structs
 * through declared fields. Expected texts are either built by hand or obtained by round-tripping
 * through Read and ToString. Parameterised suites take their test names from each case's name
 * field through Name.
 */
#include "twin/json.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twin {
namespace {

// Gives the parameter-name generator a std::string built from the case name; gtest needs these
// names to be unique and made of letters, digits and underscores.
std::string Name(std::string_view n) { return std::string(n); }

// ---------------------------------------------------------------------------
// Writer

struct NumberCase {
  std::string_view name;
  double in;
  std::string_view want;
};

// Expected texts switch from plain digits to exponent form below 1e-6 and from 1e21 up, and they
// use the shortest digits that read back as the same double. So 1e20 prints all 21 digits, 1e21
// prints "1e+21", 1e-6 prints "0.000001" and 1e-7 prints "1e-7". Negative zero keeps its sign, and
// BeyondTwoTo53 shows zeros in place of digits a double cannot hold.
const NumberCase kNumberCases[] = {
    {"One", 1, "1"},
    {"Zero", 0, "0"},
    {"NegativeZero", -0.0, "-0"},
    {"OneE20", 1e20, "100000000000000000000"},
    {"OneE21", 1e21, "1e+21"},
    {"OneAndHalfE300", 1.5e300, "1.5e+300"},
    {"OneEMinus6", 1e-6, "0.000001"},
    {"OneEMinus7", 1e-7, "1e-7"},
    {"OneAndHalfEMinus8", 1.5e-8, "1.5e-8"},
    {"Tenth", 0.1, "0.1"},
    {"NegativeFraction", -2.5, "-2.5"},
    {"MinSubnormal", 5e-324, "5e-324"},
    {"MaxDouble", 1.7976931348623157e308, "1.7976931348623157e+308"},
    {"MilliTime", 1712345678901.0, "1712345678901"},
    {"BeyondTwoTo53", 12345678901234567890.0, "12345678901234567000"},
    {"JustBelow1e21", 999999999999999900000.0, "999999999999999900000"},
    {"SmallFixed", 0.00000123, "0.00000123"},
    {"ManyDigits", 123.456789012345, "123.456789012345"},
    {"NegativeSmall", -1e-10, "-1e-10"},
};

class WriteNumber : public testing::TestWithParam<NumberCase> {};

// The same double is written both by AppendDouble and through a Value, so the two paths must
// agree.
TEST_P(WriteNumber, MatchesPlatform) {
  std::string out;
  json::AppendDouble(GetParam().in, &out);
  EXPECT_EQ(out, GetParam().want);
  EXPECT_EQ(json::ToString(Value(GetParam().in)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, WriteNumber, testing::ValuesIn(kNumberCases),
                         [](const auto& i) { return Name(i.param.name); });

// Integer Values print exactly at both ends of the int64 range. NumberText values are written
// verbatim, keeping trailing zeros and the exponent's spelling.
TEST(JsonWrite, IntegersAndNumberTexts) {
  EXPECT_EQ(json::ToString(Value(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(json::ToString(Value(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  EXPECT_EQ(json::ToString(Value(0)), "0");
  EXPECT_EQ(json::ToString(Value::NumberText("1.50")), "1.50");
  EXPECT_EQ(json::ToString(Value::NumberText("-0.0e+01")), "-0.0e+01");
}

// Read turns numbers into doubles, so writing them back normalises them: 1.0 becomes 1 and 1e2
// becomes 100. Half the smallest subnormal rounds up to 5e-324, underflow gives a signed zero, and
// a text just above the largest double rounds down to it.
TEST(JsonWrite, ReadThenWrittenNumbers) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"12345678901234567890", "12345678901234567000"},
      {"[1.0,1e2,1E-7,-0,0.10]", "[1,100,1e-7,-0,0.1]"},
      {"2.4703282292062328e-324", "5e-324"},
      {"1e-400", "0"},
      {"-1e-400", "-0"},
      {"1.7976931348623158e308", "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    json::ReadResult r = json::Read(c.in);
    ASSERT_TRUE(r.ok) << c.in << ": " << r.error;
    EXPECT_EQ(json::ToString(r.value), c.want) << c.in;
  }
}

struct StringCase {
  std::string_view name;
  std::string_view in;
  std::string_view want;
  // Expected output in HTML mode; an empty value means it equals want.
  std::string_view want_html;  // empty: same as want
};

const StringCase kStringCases[] = {
    {"Plain", "hello", "\"hello\"", ""},
    {"Empty", "", "\"\"", ""},
    {"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")", ""},
    {"ShortEscapes", "\n\r\t\b\f", R"("\n\r\t\b\f")", ""},
    {"OtherControls", std::string_view("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")", ""},
    {"DelAndSlashRaw", "\x7f/", "\"\x7f/\"", ""},
    {"ValidNonAscii", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
     "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", ""},
    {"LineSeparators", "a\xe2\x80\xa8z\xe2\x80\xa9", R"("a\u2028z\u2029")", ""},
    {"HtmlCharacters", "<a href=\"x\">&</a>", R"("<a href=\"x\">&</a>")",
     R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
    {"LoneContinuation", "a\x80z", R"("a\ufffdz")", ""},
    {"BadLeadByte", "\xff", R"("\ufffd")", ""},
    {"TruncatedSequence",
     "\xe2\x82"
     "a",
     R"("\ufffd\ufffda")", ""},
    {"SurrogateEncoding", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", ""},
    {"OverlongSlash", "\xc0\xaf", R"("\ufffd\ufffd")", ""},
    {"AboveMaxCodePoint", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", ""},
    {"EscapeAtRunEdges", "\"abc\"", R"("\"abc\"")", ""},
};

class WriteString : public testing::TestWithParam<StringCase> {};

// Each case is written twice; the third argument to AppendString turns on HTML escaping.
TEST_P(WriteString, Escapes) {
  const StringCase& c = GetParam();
  std::string out;
  json::AppendString(c.in, &out);
  EXPECT_EQ(out, c.want);
  std::string html;
  json::AppendString(c.in, &html, true);
  EXPECT_EQ(html, c.want_html.empty() ? c.want : c.want_html);
}

INSTANTIATE_TEST_SUITE_P(All, WriteString, testing::ValuesIn(kStringCases),
                         [](const auto& i) { return Name(i.param.name); });

// Keys sort by raw bytes, so "B" comes before "a" and "b" and the non-ASCII key comes after all
// ASCII ones. The empty key sorts first, and maps nested inside lists are sorted too.
TEST(JsonWrite, MapsAreSortedByBytesAtEveryLevel) {
  Map inner{{"b", 1}, {"B", 2}, {"\xc3\xa9", 3}, {"a", 4}};
  Map outer{{"z", Value(inner)},
            {"", Value::EmptyList()},
            {"m", Value(List{Value(Map{{"y", 1}, {"x", 2}})})}};
  EXPECT_EQ(json::ToString(Value(outer)),
            "{\"\":[],\"m\":[{\"x\":2,\"y\":1}],\"z\":{\"B\":2,\"a\":4,\"b\":1,\"\xc3\xa9\":3}}");
}

// An empty list, an empty map and a default Value stay three distinct values, written as [], {}
// and null.
TEST(JsonWrite, NullEmptyListAndEmptyMapStayApart) {
  Value v(Map{{"l", Value::EmptyList()}, {"m", Value::EmptyMap()}, {"n", Value()}});
  EXPECT_EQ(json::ToString(v), R"({"l":[],"m":{},"n":null})");
  EXPECT_EQ(json::ToString(Value(List{Value(), true, false, "s"})), R"([null,true,false,"s"])");
}

// The first flag in the options pair turns on HTML escaping, which applies to keys as well; the
// newline escape is the same in both modes.
TEST(JsonWrite, KeysAreEscapedLikeStrings) {
  Value v(Map{{"<k\n>", 1}});
  EXPECT_EQ(json::ToString(v), R"({"<k\n>":1})");
  EXPECT_EQ(json::ToString(v, {true, false}), R"({"\u003ck\n\u003e":1})");
}

// Long texts are escaped in pieces: whatever the length and the alignment,
// a text of repeated units writes as the units' escapes repeated, keys too.
TEST(JsonWrite, LongTextsEscapeAsTheirPieces) {
  // The units mix escaped and raw characters of one to four bytes, so escapes fall at varied byte
  // offsets.
  const std::string units[] = {"a\"\u00e9\u2028\x01<\xff", "\U0001F600\\\n", "plain ascii text"};
  for (bool html : {false, true}) {
    for (const std::string& unit : units) {
      std::string one = json::ToString(Value(unit), {html, false});
      // One unit's escape without its quotes is the building block of each expected long text.
      one = one.substr(1, one.size() - 2);  // without its quotes
      // Padding of 0 to 7 bytes shifts the units against the pieces the text is escaped in, and
      // the repetition counts vary the total length around those pieces.
      for (std::size_t pad = 0; pad < 8; ++pad) {
        for (int reps : {1, 20, 21, 40, 97}) {
          std::string text(pad, 'x');
          std::string want = "\"" + std::string(pad, 'x');
          for (int i = 0; i < reps; ++i) {
            text += unit;
            want += one;
          }
          want += "\"";
          SCOPED_TRACE(std::to_string(pad) + "/" + std::to_string(reps));
          EXPECT_EQ(json::ToString(Value(text), {html, false}), want);
          EXPECT_EQ(json::ToString(Value(Map{{text, 1}}), {html, false}), "{" + want + ":1}");
        }
      }
    }
  }
}

// Write appends to the string it is given and ends the text with a newline, which the ToString
// results above do not have.
TEST(JsonWrite, NewlineOption) {
  std::string out = "prefix:";
  ASSERT_TRUE(json::Write(Value(Map{{"a", 1}}), &out).ok);
  EXPECT_EQ(out, "prefix:{\"a\":1}\n");
}

// NaN and the infinities have no JSON form. A nested one fails the whole Write with an error
// naming the value, and ToString then gives an empty string rather than a partial text. The
// streaming Writer reports the same error through ok() and error(), including when the value
// arrives through Raw.
TEST(JsonWrite, NonFiniteNumbersFail) {
  struct Case {
    double d;
    std::string_view error;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    std::string out;
    Value nested(Map{{"a", Value(List{1, Value(Map{{"x", c.d}})})}});
    json::WriteResult r = json::Write(nested, &out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(json::ToString(nested), "");

    std::string s;
    json::Writer w(&s);
    w.BeginArray();
    w.Double(c.d);
    w.EndArray();
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.error(), c.error);

    std::string s2;
    json::Writer w2(&s2);
    w2.Raw(nested);
    EXPECT_EQ(w2.error(), c.error);
  }
}

// The streaming Writer puts object fields in call order, not sorted, and supplies commas and
// colons itself. A map passed to Raw is still written with sorted keys.
TEST(JsonWriter, FieldsInDeclaredOrder) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  w.Key("method");
  w.String("POST");
  w.Key("template");
  w.String("/chat.postMessage");
  w.Key("n");
  w.Int(-3);
  w.Key("rate");
  w.Double(0.25);
  w.Key("on");
  w.Bool(true);
  w.Key("none");
  w.Null();
  w.Key("list");
  w.BeginArray();
  w.Int(1);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Raw(Value(Map{{"b", 1}, {"a", "<"}}));
  w.EndArray();
  w.EndObject();
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(out, R"({"method":"POST","template":"/chat.postMessage","n":-3,"rate":0.25,"on":true,)"
                 R"("none":null,"list":[1,{},[],{"a":"<","b":1}]})");
}

// The second constructor argument turns on HTML escaping for keys, strings and Raw values alike.
TEST(JsonWriter, HtmlMode) {
  std::string out;
  json::Writer w(&out, true);
  w.BeginObject();
  w.Key("a&b");
  w.String("<x>");
  w.Key("v");
  w.Raw(Value("&"));
  w.EndObject();
  EXPECT_EQ(out, R"({"a\u0026b":"\u003cx\u003e","v":"\u0026"})");
}

// ---------------------------------------------------------------------------
// Reader

struct ReadCase {
  std::string_view name;
  std::string_view in;
  std::string_view want;  // the value written back compactly
};

// The reader accepts space, tab, CR and LF as blanks and keeps the last of duplicate keys, even
// when that changes the value's kind. Output keys are sorted. Lone surrogates become the
// replacement character rather than an error, invalid UTF-8 bytes are replaced, and numbers too
// small to represent become a signed zero.
const ReadCase kAccepted[] = {
    {"Scalars", R"([true,false,null,"s",0,-0,1.5,-2e3])",
     R"([true,false,null,"s",0,-0,1.5,-2000])"},
    {"BlanksAround", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n ", R"({"a":[1,2]})"},
    {"LastDuplicateWins", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
    {"DuplicateReplacesContainer", R"({"a":{"x":1},"a":[]})", R"({"a":[]})"},
    {"KeysOutOfOrder", R"({"c":1,"a":{"z":2,"y":3},"b":4})", R"({"a":{"y":3,"z":2},"b":4,"c":1})"},
    {"OutOfOrderDuplicatesLastWins", R"({"b":1,"a":2,"b":3,"a":4,"c":5})",
     R"({"a":4,"b":3,"c":5})"},
    {"EmptyContainers", R"([[],{},""])", R"([[],{},""])"},
    {"EscapesDecoded", R"("\"\\\/\b\f\n\r\t\u0041\u00e9")",
     "\"\\\"\\\\/\\b\\f\\n\\r\\tA\xc3\xa9\""},
    {"NulEscapeAllowed", R"("a\u0000b")", R"("a\u0000b")"},
    {"SurrogatePair", R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
    {"LoneHighSurrogate", R"("a\ud800b")",
     "\"a\xef\xbf\xbd"
     "b\""},
    {"LoneLowSurrogate", R"("\udc00")", "\"\xef\xbf\xbd\""},
    {"HighThenHighLow", R"("\ud800\ud83d\ude00")", "\"\xef\xbf\xbd\xf0\x9f\x98\x80\""},
    {"HighThenOtherEscape", R"("\ud800\u0041")",
     "\"\xef\xbf\xbd"
     "A\""},
    {"HighAtEnd", R"("\uD800")", "\"\xef\xbf\xbd\""},
    {"SurrogateInKey", R"({"\udfff":1})", "{\"\xef\xbf\xbd\":1}"},
    {"EscapedBackslashBeforeU", R"("\\ud800")", R"("\\ud800")"},
    {"InvalidUtf8Replaced", "\"a\xff\xc3(\"", "\"a\xef\xbf\xbd\xef\xbf\xbd(\""},
    {"InvalidUtf8InKey", "{\"\xe2\x82\":1}", "{\"\xef\xbf\xbd\xef\xbf\xbd\":1}"},
    {"RawDelAllowed", "\"\x7f\"", "\"\x7f\""},
    {"Underflow", "[1e-400,-1e-400]", "[0,-0]"},
    {"HugeNegativeExponent", "1e-99999999999", "0"},
    {"ZeroWithHugeExponent", "0e99999999999", "0"},
    {"BigInteger", "12345678901234567890", "12345678901234567000"},
};

class ReadAccepts : public testing::TestWithParam<ReadCase> {};

// Each accepted input is parsed and written back compactly for comparison.
TEST_P(ReadAccepts, WritesBack) {
  json::ReadResult r = json::Read(GetParam().in);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(json::ToString(r.value), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, ReadAccepts, testing::ValuesIn(kAccepted),
                         [](const auto& i) { return Name(i.param.name); });

struct RejectCase {
  std::string_view name;
  std::string_view in;
};

// Rejections follow strict JSON: leading zeros, leading plus signs, bare or unfinished fractions,
// NaN, comments, single quotes, unquoted keys, a byte-order mark and raw control bytes inside
// strings all fail. Only the four JSON blanks count, so form feed and vertical tab fail.
// LoneSurrogateWithOtherError checks that the lenient surrogate handling does not hide a later
// syntax error.
const RejectCase kRejected[] = {
    {"Empty", ""},
    {"BlanksOnly", " \n\t"},
    {"TrailingCommaArray", "[1,]"},
    {"TrailingCommaObject", R"({"a":1,})"},
    {"LeadingZero", "01"},
    {"LeadingZeroNested", "[-01]"},
    {"LeadingPlus", "+1"},
    {"BareDot", ".5"},
    {"DotWithoutFraction", "1."},
    {"NaN", "NaN"},
    {"Infinity", "[Infinity]"},
    {"Bom", "\xef\xbb\xbf{}"},
    {"RawControlInString", "\"a\x01z\""},
    {"RawNewlineInString", "\"a\nz\""},
    {"RawTabInString", "\"a\tz\""},
    {"OutOfRange", "1e400"},
    {"OutOfRangeNested", R"({"a":[1,{"b":[-1e400]}]})"},
    {"OutOfRangeHugeExponent", "1e99999999999"},
    {"JustAboveMaxDouble", "1.7976931348623159e308"},
    {"TrailingData", "{} x"},
    {"TwoValues", "1 2"},
    {"FormFeedBlank", "\f1"},
    {"VerticalTabBlank", "1\v"},
    {"Comment", "[1 /* c */]"},
    {"SingleQuotes", "'a'"},
    {"UnquotedKey", "{a:1}"},
    {"BadEscape", R"("\x")"},
    {"ShortUnicodeEscape", R"("\u12")"},
    {"UnclosedArray", "[1"},
    {"UnclosedString", "\"abc"},
    {"UpperCaseLiteral", "True"},
    {"LoneSurrogateWithOtherError", R"(["\ud800",])"},
};

class ReadRejects : public testing::TestWithParam<RejectCase> {};

// A failure must carry an error text and leave a null value, and ReadKeepingNumbers must reject
// the same input.
TEST_P(ReadRejects, Fails) {
  json::ReadResult r = json::Read(GetParam().in);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_TRUE(r.value.is_null());
  EXPECT_FALSE(json::ReadKeepingNumbers(GetParam().in).ok);
}

INSTANTIATE_TEST_SUITE_P(All, ReadRejects, testing::ValuesIn(kRejected),
                         [](const auto& i) { return Name(i.param.name); });

// In "[1] x" the x sits at offset 4, which the trailing-data error reports. The out-of-range error
// quotes the number's text.
TEST(JsonRead, ErrorTexts) {
  EXPECT_EQ(json::Read("").error, "json: unexpected end of JSON input");
  EXPECT_EQ(json::Read("[1e400]").error, "json: number 1e400 out of range");
  EXPECT_EQ(json::Read("[1] x").error, "json: invalid character after top-level value at offset 4");
}

// Read makes numbers doubles, integers included, so -0 keeps its sign and 2^53+1 rounds to 2^53.
TEST(JsonRead, NumbersAreDoubles) {
  json::ReadResult r = json::Read("[7,-0,9007199254740993]");
  ASSERT_TRUE(r.ok);
  const List& l = *r.value.list();
  ASSERT_TRUE(l[0].is_double());
  EXPECT_EQ(l[0].double_value(), 7.0);
  EXPECT_TRUE(std::signbit(l[1].double_value()));
  EXPECT_EQ(l[2].double_value(), 9007199254740992.0);
}

TEST(JsonRead, KeepingNumbersKeepsLiterals) {
  json::ReadResult r =
      json::ReadKeepingNumbers(R"({"a":1.50,"b":[1e2,-0.0,12345678901234567890]})");
  ASSERT_TRUE(r.ok) << r.error;
  const Value* a = r.value.Find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->is_number_text());
  EXPECT_EQ(a->number_text(), "1.50");
  EXPECT_EQ(json::ToString(r.value), R"({"a":1.50,"b":[1e2,-0.0,12345678901234567890]})");
  EXPECT_FALSE(json::ReadKeepingNumbers("[1e400]").ok);
}

// An answer's invalid UTF-8 is written as \ufffd; read back it is the raw
// replacement character, which is then written raw.
TEST(JsonRead, InvalidUtf8RoundTrip) {
  std::string first = json::ToString(Value("a\xff"));
  EXPECT_EQ(first, R"("a\ufffd")");
  json::ReadResult r = json::ReadKeepingNumbers(first);
  ASSERT_TRUE(r.ok);
  // Reading the escape back yields the three-byte replacement character, which the writer then
  // leaves raw.
  EXPECT_EQ(r.value.string_value(), "a\xef\xbf\xbd");
  EXPECT_EQ(json::ToString(r.value), "\"a\xef\xbf\xbd\"");
}

// Builds depth levels of arrays, or of single-key objects under "k", around a 0; depth 2 with
// objects gives {"k":{"k":0}}.
std::string Nested(int depth, bool objects) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += objects ? "{\"k\":" : "[";
  s += "0";
  for (int i = 0; i < depth; ++i) s += objects ? "}" : "]";
  return s;
}

// Exactly kMaxDepth levels read and write back unchanged, while one level more fails in both
// readers.
TEST(JsonRead, DepthLimit) {
  for (bool objects : {false, true}) {
    json::ReadResult ok = json::Read(Nested(json::kMaxDepth, objects));
    ASSERT_TRUE(ok.ok) << ok.error;
    std::string written = json::ToString(ok.value);
    EXPECT_EQ(written, Nested(json::kMaxDepth, objects));
    EXPECT_FALSE(json::Read(Nested(json::kMaxDepth + 1, objects)).ok);
    EXPECT_FALSE(json::ReadKeepingNumbers(Nested(json::kMaxDepth + 1, objects)).ok);
  }
  // A failure deep inside a deep text leaves nothing behind to leak or recurse.
  std::string bad = Nested(json::kMaxDepth, false);
  // Index kMaxDepth is the 0 after kMaxDepth opening brackets, so the syntax error is met at the
  // deepest point.
  bad[json::kMaxDepth] = 'x';
  EXPECT_FALSE(json::Read(bad).ok);
}

// Runs fn on a thread with a small stack, as a server's worker might have.
void OnSmallStack(void (*fn)()) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // A 512 KiB stack, on which the deep-text test below has to pass.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* f) -> void* {
                  // The function pointer travels through pthread's void* argument and is cast back
                  // here before the call.
                  reinterpret_cast<void (*)()>(f)();
                  return nullptr;
                },
                reinterpret_cast<void*>(fn)),
            0);
  pthread_attr_destroy(&attr);
  // Joining waits for fn to finish, so its expectations are recorded before the test ends; a
  // failed ASSERT above returns only from OnSmallStack.
  pthread_join(t, nullptr);
}

// Reading, writing and FieldSet decoding of kMaxDepth-deep texts all run on the small stack. Any
// under "k" captures a text one level shallower, because the outermost object belongs to the
// FieldSet itself.
TEST(JsonRead, DeepTextsNeedNoLargeCallerStack) {
  OnSmallStack([] {
    std::string text = Nested(json::kMaxDepth, true);
    json::ReadResult r = json::ReadKeepingNumbers(text);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(json::ToString(r.value), text);
    EXPECT_FALSE(json::Read(Nested(json::kMaxDepth + 1, false)).ok);
    Value any;
    json::FieldSet f;
    f.Any("k", &any);
    EXPECT_EQ(f.Decode(text), "");
    EXPECT_EQ(json::ToString(any), Nested(json::kMaxDepth - 1, true));
  });
}

// ---------------------------------------------------------------------------
// Typed decoding

// The shape of a ws-drop body, with a few extra kinds.
struct Drop {
  bool all = false;
  bool graceful = false;
  std::optional<std::vector<std::int64_t>> connections;
  std::optional<std::vector<std::string>> tickers;
  std::int64_t status = 0;
  std::optional<std::int64_t> seed;
  double rate = 0;
  std::string name;
  std::optional<std::string> label;
};

// Binds each JSON name to a Drop member, with "rng_seed" mapped to seed. Optional members record
// whether the key was present, while plain members keep their zero when it is absent.
void Declare(json::FieldSet& f, Drop* d) {
  f.Bool("all", &d->all);
  f.Bool("graceful", &d->graceful);
  f.IntList("connections", &d->connections);
  f.StringList("tickers", &d->tickers);
  f.Int("status", &d->status);
  f.Int("rng_seed", &d->seed);
  f.Double("rate", &d->rate);
  f.String("name", &d->name);
  f.String("label", &d->label);
}

// Renders every member on one line so that a whole result compares as a single string. Each list
// element is followed by a comma, and absent optionals show "none".
std::string Describe(const Drop& d) {
  std::string s = "all=" + std::to_string(d.all) + " graceful=" + std::to_string(d.graceful);
  s += " connections=";
  if (!d.connections) {
    s += "none";
  } else {
    s += "[";
    for (std::int64_t c : *d.connections) s += std::to_string(c) + ",";
    s += "]";
  }
  s += " tickers=";
  if (!d.tickers) {
    s += "none";
  } else {
    s += "[";
    for (const std::string& t : *d.tickers) s += "'" + t + "',";
    s += "]";
  }
  s += " status=" + std::to_string(d.status);
  s += " seed=" + (d.seed ? std::to_string(*d.seed) : std::string("none"));
  std::string rate;
  json::AppendDouble(d.rate, &rate);
  s +=
      " rate=" + rate + " name='" + d.name + "' label=" + (d.label ? "'" + *d.label + "'" : "none");
  return s;
}

struct DecodeCase {
  std::string_view name;
  std::string_view in;
  std::string_view want;  // Describe() of the result, or the error text
};

// Describe of a Drop that no key changed.
const std::string_view kZero =
    "all=0 graceful=0 connections=none tickers=none status=0 seed=none rate=0 name='' label=none";

// FieldSet matches names case-insensitively, and the last match wins whatever its case. Unlike
// http::EqualFoldAscii, this matching also accepts the Kelvin sign for k and the long s for s.
// Unknown keys and near-miss names are ignored. Null leaves a plain member at zero, resets an
// optional to absent, and in a list becomes the element's zero. An empty list counts as present.
const DecodeCase kDecoded[] = {
    {"Empty", "{}", kZero},
    {"TopLevelNull", " null ", kZero},
    {"AllFields",
     R"({"all":true,"graceful":true,"connections":[3,1,3],"tickers":["x",""],"status":429,)"
     R"("rng_seed":-7,"rate":0.5,"name":"n","label":"l"})",
     "all=1 graceful=1 connections=[3,1,3,] tickers=['x','',] status=429 seed=-7 rate=0.5 "
     "name='n' label='l'"},
    {"CaseInsensitive", R"({"ALL":true,"Graceful":true,"STATUS":5})",
     "all=1 graceful=1 connections=none tickers=none status=5 seed=none rate=0 name='' "
     "label=none"},
    {"LastDuplicateWinsWhateverCase", R"({"all":true,"ALL":false})", kZero},
    {"LastDuplicateWinsMixed", R"({"Status":1,"status":2,"STATUS":3})",
     "all=0 graceful=0 connections=none tickers=none status=3 seed=none rate=0 name='' "
     "label=none"},
    {"KelvinSignMatchesK",
     "{\"tic\xe2\x84\xaa"
     "ers\":[\"a\"]}",
     "all=0 graceful=0 connections=none tickers=['a',] status=0 seed=none rate=0 name='' "
     "label=none"},
    {"LongSMatchesS", "{\"\xc5\xbftatu\xc5\xbf\":9}",
     "all=0 graceful=0 connections=none tickers=none status=9 seed=none rate=0 name='' "
     "label=none"},
    {"UnknownKeysIgnored", R"({"other":[1,{"x":"y"}],"al":1,"alll":true})", kZero},
    {"NullLeavesZero", R"({"all":null,"status":null,"name":null,"connections":null})", kZero},
    {"NullResetsOptional", R"({"rng_seed":5,"rng_seed":null,"label":"x","label":null})", kZero},
    {"NullListElements", R"({"connections":[null,2],"tickers":[null]})",
     "all=0 graceful=0 connections=[0,2,] tickers=['',] status=0 seed=none rate=0 name='' "
     "label=none"},
    {"EmptyListIsPresent", R"({"connections":[]})",
     "all=0 graceful=0 connections=[] tickers=none status=0 seed=none rate=0 name='' "
     "label=none"},
    {"IntegerExtremes", R"({"status":-9223372036854775808,"rng_seed":9223372036854775807})",
     "all=0 graceful=0 connections=none tickers=none status=-9223372036854775808 "
     "seed=9223372036854775807 rate=0 name='' label=none"},
    {"MinusZeroInteger", R"({"status":-0})", kZero},
    {"DoubleTakesAnyNumber", R"({"rate":1e-7})",
     "all=0 graceful=0 connections=none tickers=none status=0 seed=none rate=1e-7 name='' "
     "label=none"},
    {"InvalidUtf8Replaced", "{\"name\":\"a\xff\"}",
     "all=0 graceful=0 connections=none tickers=none status=0 seed=none rate=0 "
     "name='a\xef\xbf\xbd' label=none"},
};

// A top-level value other than an object or null fails with an error naming its kind. Integer
// fields reject fractions, exponents, a ".0" spelling and values outside int64. Each occurrence of
// a key is type-checked, so a wrong type fails even when a later duplicate is right. A number out
// of range fails even under an unknown key.
const DecodeCase kDecodeErrors[] = {
    {"TopLevelArray", "[]", "json: cannot decode array into an object"},
    {"TopLevelString", R"("x")", "json: cannot decode string into an object"},
    {"TopLevelNumber", "1", "json: cannot decode number into an object"},
    {"TopLevelBool", "true", "json: cannot decode boolean into an object"},
    {"EmptyText", "", "json: unexpected end of JSON input"},
    {"BlankText", "  ", "json: unexpected end of JSON input"},
    {"TrailingData", R"({"all":true} x)",
     "json: invalid character after top-level value at offset 13"},
    {"BoolAsString", R"({"all":"true"})", "json: field \"all\" must be a boolean"},
    {"ListAsString", R"({"connections":"1"})",
     "json: field \"connections\" must be a list of integers"},
    {"StringListOfNumbers", R"({"tickers":[1]})",
     "json: field \"tickers\" must be a list of strings"},
    {"IntFraction", R"({"status":1.5})", "json: field \"status\" must be an integer"},
    {"IntPointZero", R"({"status":1.0})", "json: field \"status\" must be an integer"},
    {"IntExponent", R"({"status":1e3})", "json: field \"status\" must be an integer"},
    {"IntOverflow", R"({"status":9223372036854775808})",
     "json: field \"status\" must be an integer"},
    {"IntUnderflow", R"({"rng_seed":-9223372036854775809})",
     "json: field \"rng_seed\" must be an integer"},
    {"IntListElementFraction", R"({"connections":[1,2.5]})",
     "json: field \"connections\" must be a list of integers"},
    {"IntAsString", R"({"status":"5"})", "json: field \"status\" must be an integer"},
    {"DoubleAsString", R"({"rate":"0.5"})", "json: field \"rate\" must be a number"},
    {"StringAsNumber", R"({"name":5})", "json: field \"name\" must be a string"},
    {"WrongTypeThenRightType", R"({"all":"x","all":true})",
     "json: field \"all\" must be a boolean"},
    {"WrongTypeUnderOtherCase", R"({"all":true,"ALL":1})", "json: field \"all\" must be a boolean"},
    {"OutOfRangeInUnknownKey", R"({"other":[1e400]})", "json: number 1e400 out of range"},
};

class TypedDecode : public testing::TestWithParam<DecodeCase> {};

// Decode returns an empty string on success and the error text otherwise.
TEST_P(TypedDecode, Decodes) {
  Drop d;
  json::FieldSet f;
  Declare(f, &d);
  std::string err = f.Decode(GetParam().in);
  ASSERT_EQ(err, "");
  EXPECT_EQ(Describe(d), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, TypedDecode, testing::ValuesIn(kDecoded),
                         [](const auto& i) { return Name(i.param.name); });

class TypedDecodeError : public testing::TestWithParam<DecodeCase> {};

TEST_P(TypedDecodeError, Fails) {
  Drop d;
  json::FieldSet f;
  Declare(f, &d);
  EXPECT_EQ(f.Decode(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, TypedDecodeError, testing::ValuesIn(kDecodeErrors),
                         [](const auto& i) { return Name(i.param.name); });

// A nested record shaped like the network profile.
struct Delay {
  double base_ms = 0;
  std::optional<std::map<std::string, double>> quantiles;
};
struct Reject {
  double rate = 0;
  std::int64_t status = 0;
  std::string body;
};
struct Shape {
  std::optional<Delay> in;
  std::optional<Reject> reject;
};
struct Profile {
  std::string id;
  std::optional<Shape> fallback;
  std::optional<std::map<std::string, Shape>> endpoints;
  std::optional<std::vector<Delay>> steps;
  Value extra;
};

// DeclareDelay serves as the declare callback for a single Delay, a map of Delays and a list of
// Delays alike.
void DeclareDelay(json::FieldSet& f, Delay* d) {
  f.Double("base_ms", &d->base_ms);
  f.DoubleMap("quantiles_ms", &d->quantiles);
}
void DeclareShape(json::FieldSet& f, Shape* s) {
  f.Object("in", &s->in, DeclareDelay);
  // A lambda declares Reject's fields; Raw keeps the body's bytes as received instead of decoding
  // them.
  f.Object("reject", &s->reject, [](json::FieldSet& g, Reject* r) {
    g.Double("rate", &r->rate);
    g.Int("status", &r->status);
    g.Raw("body", &r->body);
  });
}
void DeclareProfile(json::FieldSet& f, Profile* p) {
  f.String("id", &p->id);
  // The JSON key "default" fills the member named fallback.
  f.Object("default", &p->fallback, DeclareShape);
  f.ObjectMap("endpoints", &p->endpoints, DeclareShape);
  f.ObjectList("steps", &p->steps, DeclareDelay);
  f.Any("extra", &p->extra);
}

// Nested records decode through their callbacks. "Default" matches case-insensitively, and within
// a double map the last duplicate wins while null gives 0. The second "GET /x" replaces the null
// entry, and a null list element becomes a default Delay. Raw keeps the body's spacing, and Any
// keeps 1.50 as written while sorting keys.
TEST(TypedDecodeNested, Records) {
  Profile p;
  json::FieldSet f;
  DeclareProfile(f, &p);
  std::string err = f.Decode(R"({
    "id": "slow",
    "Default": {"in": {"base_ms": 100, "quantiles_ms": {"p50": 1, "p90": null, "p50": 2}}},
    "endpoints": {
      "POST /chat.postMessage": {"reject": {"rate": 1, "status": 503, "body": { "ok" : false }}},
      "GET /x": null,
      "GET /x": {"in": null}
    },
    "steps": [{"base_ms": 5}, null],
    "extra": {"n": 1.50, "l": [true]}
  })");
  ASSERT_EQ(err, "");
  EXPECT_EQ(p.id, "slow");
  ASSERT_TRUE(p.fallback && p.fallback->in);
  EXPECT_EQ(p.fallback->in->base_ms, 100);
  ASSERT_TRUE(p.fallback->in->quantiles);
  EXPECT_EQ(*p.fallback->in->quantiles, (std::map<std::string, double>{{"p50", 2}, {"p90", 0}}));
  EXPECT_FALSE(p.fallback->reject);
  ASSERT_TRUE(p.endpoints);
  ASSERT_EQ(p.endpoints->size(), 2u);
  const Shape& post = p.endpoints->at("POST /chat.postMessage");
  ASSERT_TRUE(post.reject);
  EXPECT_EQ(post.reject->status, 503);
  EXPECT_EQ(post.reject->body, R"({ "ok" : false })");
  EXPECT_FALSE(p.endpoints->at("GET /x").in);
  ASSERT_TRUE(p.steps);
  ASSERT_EQ(p.steps->size(), 2u);
  EXPECT_EQ((*p.steps)[0].base_ms, 5);
  EXPECT_EQ((*p.steps)[1].base_ms, 0);
  EXPECT_EQ(json::ToString(p.extra), R"({"l":[true],"n":1.50})");
}

// A duplicate record key replaces the earlier record whole instead of merging fields, and a final
// null makes it absent.
TEST(TypedDecodeNested, DuplicateRecordReplacesWhole) {
  Profile p;
  json::FieldSet f;
  DeclareProfile(f, &p);
  ASSERT_EQ(f.Decode(R"({"default":{"in":{"base_ms":1}},"default":{"reject":{"status":500}}})"),
            "");
  ASSERT_TRUE(p.fallback);
  EXPECT_FALSE(p.fallback->in);
  ASSERT_TRUE(p.fallback->reject);
  EXPECT_EQ(p.fallback->reject->status, 500);

  Profile q;
  json::FieldSet g;
  DeclareProfile(g, &q);
  ASSERT_EQ(g.Decode(R"({"default":{"in":{}},"default":null})"), "");
  EXPECT_FALSE(q.fallback);
}

// Error field names are paths, using dots for nested records, [key] for map entries and [index]
// for list elements. A container of the wrong kind, or holding wrong-kind elements, names only the
// outer field.
TEST(TypedDecodeNested, Errors) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {R"({"default":[]})", "json: field \"default\" must be an object"},
      {R"({"default":{"in":{"base_ms":"1"}}})",
       "json: field \"default.in.base_ms\" must be a number"},
      {R"({"endpoints":{"GET /a":{"reject":{"status":1.5}}}})",
       "json: field \"endpoints[GET /a].reject.status\" must be an integer"},
      {R"({"endpoints":{"GET /a":1}})", "json: field \"endpoints\" must be an object of objects"},
      {R"({"steps":[{},{"base_ms":true}]})", "json: field \"steps[1].base_ms\" must be a number"},
      {R"({"steps":[1]})", "json: field \"steps\" must be a list of objects"},
      {R"({"steps":{}})", "json: field \"steps\" must be a list of objects"},
      {R"({"default":{"in":{"quantiles_ms":{"p50":"1"}}}})",
       "json: field \"default.in.quantiles_ms\" must be an object of numbers"},
  };
  for (const Case& c : cases) {
    Profile p;
    json::FieldSet f;
    DeclareProfile(f, &p);
    EXPECT_EQ(f.Decode(c.in), c.want) << c.in;
  }
}

// Raw stores a member's bytes exactly as received, spacing and escapes included, and a null as
// "null". RawMembers collects every member under its received spelling, with the last duplicate
// winning. An absent key leaves Raw's target untouched.
TEST(TypedDecodeRaw, KeepsReceivedBytes) {
  std::string seed = "unset", network = "unset";
  std::map<std::string, std::string> members;
  json::FieldSet f;
  f.Raw("seed", &seed);
  f.Raw("network", &network);
  f.RawMembers(&members);
  std::string text =
      "{ \"seed\" : {\"a\": [1, 2.50, \"\\u00e9\\ud800\xff\"] , \"b\":{}} ,\n"
      "  \"network\":null, \"Name\":\"x\", \"k\":1, \"k\":[ ], \"s\":\"a\\\"b\" }";
  ASSERT_EQ(f.Decode(text), "");
  EXPECT_EQ(seed, "{\"a\": [1, 2.50, \"\\u00e9\\ud800\xff\"] , \"b\":{}}");
  EXPECT_EQ(network, "null");
  EXPECT_EQ(members, (std::map<std::string, std::string>{
                         {"seed", seed},
                         {"network", "null"},
                         {"Name", "\"x\""},
                         {"k", "[ ]"},
                         {"s", "\"a\\\"b\""},
                     }));

  std::string absent = "unset";
  json::FieldSet g;
  g.Raw("seed", &absent);
  ASSERT_EQ(g.Decode(R"({"other":1})"), "");
  EXPECT_EQ(absent, "unset");
}

// Any builds what the reader builds from the same text: members sorted, the
// last duplicate winning, at any size and in any key order.
TEST(TypedDecodeAny, MatchesTheReader) {
  // Names longer than Key::kInternedMax, so that so many of them do not fill
  // the process's table of shared key texts, which other tests count on.
  const std::string k(Key::kInternedMax, 'k');
  // The large object has 20003 names, each with a duplicate "v" whose last value is a string.
  std::string many = "{";
  // Counting down puts the names out of byte order, so the decoder has to sort them.
  for (int i = 20000; i >= 0; --i) {
    const std::string n = std::to_string(i);
    many += "\"" + k + n + "\":{\"v\":" + n + ",\"u\":[" + n + "],\"v\":\"" + n + "\"},";
  }
  // Names ending in 7 and 8 already appeared in the loop, so these last duplicates replace those
  // records with null and an empty list.
  many += "\"" + k + "7\":null,\"" + k + "8\":[]}";
  const std::string cases[] = {
      R"({"b":1,"a":2,"b":3,"a":4,"c":5})",
      R"({"a":{"x":1,"y":2},"a":[],"b":[{"z":1,"y":2},{}]})",
      R"({"a":{"c":{"d":1},"b":2,"c":3}})",
      R"([{"b":1,"a":2},{"a":{"d":1,"c":2}},[]])",
      R"({"n":1.50,"e":{},"l":[{}]})",
      "7",
      many,
  };
  // Each text is wrapped under "v" for FieldSet and compared with what ReadKeepingNumbers builds
  // from the bare text.
  for (const std::string& text : cases) {
    Value any;
    json::FieldSet f;
    f.Any("v", &any);
    ASSERT_EQ(f.Decode("{\"v\":" + text + "}"), "");
    json::ReadResult r = json::ReadKeepingNumbers(text);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(json::ToString(any), json::ToString(r.value)) << text.substr(0, 60);
  }
}

// At kMaxDepth - 1 levels, inside the FieldSet's own object level, Raw keeps the text and Any
// rebuilds the same value.
TEST(TypedDecodeRaw, DeepRawAndAnyValues) {
  std::string raw;
  Value any;
  json::FieldSet f;
  f.Raw("r", &raw);
  f.Any("a", &any);
  std::string deep = Nested(json::kMaxDepth - 1, false);
  ASSERT_EQ(f.Decode("{\"r\":" + deep + ",\"a\":" + deep + "}"), "");
  EXPECT_EQ(raw, deep);
  EXPECT_EQ(json::ToString(any), deep);
}

}  // namespace
}  // namespace twin
