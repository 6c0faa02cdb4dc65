#include "slack/methods/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "twin/json.h"

namespace slack::support {
namespace {

twin::Map Args(std::string_view json_text) {
  twin::json::ReadResult r = twin::json::Read(json_text);
  EXPECT_TRUE(r.ok && r.value.is_map()) << json_text;
  return r.ok && r.value.is_map() ? *r.value.map() : twin::Map();
}

TEST(SupportFields, ReadOnlyTheirOwnKinds) {
  twin::Map m = Args(R"({"t":"x","n":5,"o":{"a":1},"b":true,"f":"true"})");
  EXPECT_EQ(Text(m, "t"), "x");
  EXPECT_EQ(Text(m, "n"), "");
  EXPECT_EQ(Text(m, "absent"), "");
  ASSERT_NE(Object(m, "o"), nullptr);
  EXPECT_EQ(Object(m, "t"), nullptr);
  EXPECT_TRUE(IsTrue(m, "b"));
  EXPECT_FALSE(IsTrue(m, "f"));
  EXPECT_EQ(Field(m, "absent"), nullptr);
  ASSERT_NE(Field(m, "n"), nullptr);
}

TEST(SupportScopeList, ListsTextsAndUnreadableFields) {
  struct Case {
    const char* json;
    bool readable;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {R"(["a:b", " c ", "", 3])", true, {"a:b", "c"}},
      {R"(" a , ,b ")", true, {"a", "b"}},
      {R"([])", true, {}},
      {R"("  ")", false, {}},
      {R"(7)", false, {}},
      {R"(null)", false, {}},
  };
  for (const Case& c : kCases) {
    twin::json::ReadResult r = twin::json::Read(c.json);
    ASSERT_TRUE(r.ok) << c.json;
    auto got = ScopeList(r.value);
    EXPECT_EQ(got.has_value(), c.readable) << c.json;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.json;
    }
  }
}

TEST(SupportArrayArg, GivenReadableAndNot) {
  struct Case {
    const char* json;
    bool given, readable;
    std::size_t size;
  };
  const Case kCases[] = {
      {R"({})", false, false, 0},
      {R"({"a":null})", false, false, 0},
      {R"({"a":"  "})", false, false, 0},
      {R"({"a":[1,2]})", true, true, 2},
      {R"({"a":" [1] "})", true, true, 1},
      {R"({"a":"{}"})", true, false, 0},
      {R"({"a":"[1,"})", true, false, 0},
      {R"({"a":4})", true, false, 0},
  };
  for (const Case& c : kCases) {
    ArrayArg got = ReadArrayArg(Args(c.json), "a");
    EXPECT_EQ(got.given, c.given) << c.json;
    EXPECT_EQ(got.readable, c.readable) << c.json;
    EXPECT_EQ(got.list ? got.list->size() : 0u, c.size) << c.json;
  }
}

TEST(SupportKeyForms, JoinsThePartsBySeparatorInOrder) {
  EXPECT_EQ(KeyForms({"C1", "1.0", "smile"}, {":", "-"}),
            (std::vector<std::string>{"C1:1.0:smile", "C1-1.0-smile"}));
  EXPECT_EQ(KeyForms({"U1"}, {":", "/"}), (std::vector<std::string>{"U1", "U1"}));
}


// ---- conversations: lifecycle and membership ----

TEST(SupportMessageTs, PadsToSixDigitsAndNeverCuts) {
  EXPECT_EQ(MessageTs(1772323200, 1), "1772323200.000001");
  EXPECT_EQ(MessageTs(1772323200, 999999), "1772323200.999999");
  EXPECT_EQ(MessageTs(1772323200, 1000000), "1772323200.1000000");
}

TEST(SupportJoin, JoinsWithTheSeparator) {
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(Join({"a"}, ","), "a");
  EXPECT_EQ(Join({"a", "", "b"}, ","), "a,,b");
}

TEST(SupportRuneCategories, UpperLettersAndDecimalDigits) {
  struct Case {
    char32_t c;
    bool upper, letter, digit;
  };
  const Case kCases[] = {
      {U'A', true, true, false},     {U'z', false, true, false},   {U'0', false, false, true},
      {U'-', false, false, false},   {U'_', false, false, false},  {U' ', false, false, false},
      {0x00C9, true, true, false},   {0x00E9, false, true, false}, {0x01C5, false, true, false},
      {0x03D2, true, true, false},   {0x65E5, false, true, false}, {0x0663, false, false, true},
      {0x2167, false, false, false}, {0x00B2, false, false, false}, {0xFFFD, false, false, false},
      {0x1D7CE, false, false, true}, {0x10FFFF, false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(IsUpperRune(c.c), c.upper);
    EXPECT_EQ(IsLetterRune(c.c), c.letter);
    EXPECT_EQ(IsDecimalDigitRune(c.c), c.digit);
  }
}

// --- conversations: reading ---

TEST(SupportTextObject, ReadsOnlyTheStoredObjectsOwnKinds) {
  struct Case {
    const char* record;
    const char* want;
  };
  const Case kCases[] = {
      {R"({"topic":{"value":"v","creator":"U1","last_set":"12","extra":1}})",
       R"({"creator":"U1","last_set":12,"value":"v"})"},
      {R"({"topic":{"value":5,"creator":null,"last_set":1.9}})",
       R"({"creator":"","last_set":1,"value":""})"},
      {R"({"topic":{"last_set":1e30}})",
       R"({"creator":"","last_set":9223372036854775807,"value":""})"},
      {R"({"topic":"text"})", R"({"creator":"","last_set":0,"value":""})"},
      {R"({})", R"({"creator":"","last_set":0,"value":""})"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(twin::json::ToString(TextObject(Args(c.record), "topic")), c.want) << c.record;
  }
}

TEST(SupportTextList, ElementsAsTexts) {
  EXPECT_EQ(twin::json::ToString(TextList(Args(R"({"l":["a",1,null,"b"]})"), "l")),
            R"(["a","","","b"])");
  EXPECT_EQ(twin::json::ToString(TextList(Args(R"({"l":"a"})"), "l")), "[]");
  EXPECT_EQ(twin::json::ToString(TextList(Args(R"({})"), "l")), "[]");
}

TEST(SupportQueryFlag, TrimsAndFoldsCase) {
  EXPECT_TRUE(QueryFlag(" Yes ", {"1", "yes", "true"}));
  EXPECT_TRUE(QueryFlag("TRUE", {"1", "yes", "true"}));
  EXPECT_FALSE(QueryFlag("t", {"1", "yes", "true"}));
  EXPECT_FALSE(QueryFlag("", {"1", "yes", "true"}));
  EXPECT_FALSE(QueryFlag("on", {"1", "t", "y", "yes", "true"}));
}

TEST(SupportInt, AbsentIsZero) {
  EXPECT_EQ(Int(Args(R"({"n":"7"})"), "n"), 7);
  EXPECT_EQ(Int(Args(R"({"n":3.0})"), "n"), 3);
  EXPECT_EQ(Int(Args(R"({})"), "n"), 0);
}

}  // namespace
}  // namespace slack::support
