/*
 * Checks the request-reading helpers in slack::support by feeding them small JSON texts or store
 * records and comparing exact results. Args turns a JSON object text into a twin::Map for most
 * cases. Table-driven tests loop over a local Case array and tag each failure with its input.
 * Store-based tests build their own twin::Store, put records under chosen keys, and check which
 * key a search returns, so the key names and the order of Put calls decide the expected answers.
 */
#include "slack/methods/support.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "slack/methods/chat_lookup.h"
#include "slack/methods/indexes.h"
#include "twin/json.h"
#include "twin/store.h"

namespace slack::support {
namespace {

// On a parse failure or a non-object text this records a test failure and returns an empty map, so
// a broken fixture shows up as a failure rather than a bad dereference.
twin::Map Args(std::string_view json_text) {
  twin::json::ReadResult r = twin::json::Read(json_text);
  EXPECT_TRUE(r.ok && r.value.is_map()) << json_text;
  return r.ok && r.value.is_map() ? *r.value.map() : twin::Map();
}

// Each accessor accepts only its own kind: Text gives "" for the number 5, Object gives null for a
// text, and IsTrue is false for the text "true". Field returns any present value whatever its
// kind.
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
  // A list keeps its trimmed text elements and drops blank and non-text ones. A text is split on
  // commas and each piece trimmed. An empty list is readable, but all-blank text, a number or null
  // is not.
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
  // given means the key holds something other than null or blank text. readable means a list was
  // obtained, either directly or from a text that parses as a JSON list after trimming, so "{}"
  // and "[1," are given but unreadable.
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
    // list can be null when nothing was read, so a null list counts as size 0.
    EXPECT_EQ(got.list ? got.list->size() : 0u, c.size) << c.json;
  }
}

TEST(SupportKeyForms, JoinsThePartsBySeparatorInOrder) {
  // One key per separator, in separator order, with the parts joined in their given order.
  EXPECT_EQ(KeyForms({"C1", "1.0", "smile"}, {":", "-"}),
            (std::vector<std::string>{"C1:1.0:smile", "C1-1.0-smile"}));
  // A single part has nothing to join, so each separator yields the same key and duplicates
  // appear.
  EXPECT_EQ(KeyForms({"U1"}, {":", "/"}), (std::vector<std::string>{"U1", "U1"}));
}

// --- conversations: reading ---

TEST(SupportTextObject, ReadsOnlyTheStoredObjectsOwnKinds) {
  struct Case {
    const char* record;
    const char* want;
  };
  // Only value, creator and last_set are kept. Values of the wrong kind become "". last_set
  // accepts numeric text ("12" gives 12), truncates 1.9 to 1 and clamps 1e30 to the int64 maximum.
  // A non-object or missing field yields the all-default object.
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
  // Non-text elements become "" but keep their positions. A non-list or absent field gives an
  // empty list.
  EXPECT_EQ(twin::json::ToString(TextList(Args(R"({"l":["a",1,null,"b"]})"), "l")),
            R"(["a","","","b"])");
  EXPECT_EQ(twin::json::ToString(TextList(Args(R"({"l":"a"})"), "l")), "[]");
  EXPECT_EQ(twin::json::ToString(TextList(Args(R"({})"), "l")), "[]");
}

// The flag is trimmed and compared without regard to case against the accepted words. A prefix
// such as "t" only matches when it is listed itself.
TEST(SupportQueryFlag, TrimsAndFoldsCase) {
  EXPECT_TRUE(QueryFlag(" Yes ", {"1", "yes", "true"}));
  EXPECT_TRUE(QueryFlag("TRUE", {"1", "yes", "true"}));
  EXPECT_FALSE(QueryFlag("t", {"1", "yes", "true"}));
  EXPECT_FALSE(QueryFlag("", {"1", "yes", "true"}));
  EXPECT_FALSE(QueryFlag("on", {"1", "t", "y", "yes", "true"}));
}

TEST(SupportInt, AbsentIsZero) {
  // Numeric text and whole numbers are both read, and a missing key reads as 0.
  EXPECT_EQ(Int(Args(R"({"n":"7"})"), "n"), 7);
  EXPECT_EQ(Int(Args(R"({"n":3.0})"), "n"), 3);
  EXPECT_EQ(Int(Args(R"({})"), "n"), 0);
}

// ---- Reactions, pins and bookmarks ----

TEST(SupportBodyCodeError, MapsEachCodeUnderEachLabel) {
  using twin::BodyDecode;
  struct Case {
    BodyDecode code;
    bool json_label;
    bool unaccepted_as_json;
    const char* want;  // "" for no error
  };
  // json_label picks between the JSON-specific codes and "invalid_form_data". kUnaccepted gives
  // "invalid_json" only when both flags are set, and kNotObject gives "json_not_object" only under
  // the JSON label.
  const Case kCases[] = {
      {BodyDecode::kDecoded, true, true, ""},
      {BodyDecode::kInvalidJSON, true, false, "invalid_json"},
      {BodyDecode::kInvalidJSON, false, false, "invalid_form_data"},
      {BodyDecode::kNotObject, true, false, "json_not_object"},
      {BodyDecode::kNotObject, false, true, "invalid_form_data"},
      {BodyDecode::kUnaccepted, true, false, "invalid_form_data"},
      {BodyDecode::kUnaccepted, true, true, "invalid_json"},
      {BodyDecode::kUnaccepted, false, true, "invalid_form_data"},
  };
  for (const Case& c : kCases) {
    std::optional<std::string> got = BodyCodeError(c.code, c.json_label, c.unaccepted_as_json);
    EXPECT_EQ(got.value_or(""), c.want) << static_cast<int>(c.code) << c.json_label;
  }
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(Join({"a", "", "b"}, ","), "a,,b");
}

// ---- files and views ----

// A view whose "x" text makes its JSON exactly n bytes long: {"x":"..."} is
// 8 bytes around the text.
twin::Value ViewOfBytes(std::size_t n, char fill) {
  // n must be at least 8 for the fill length to fit.
  return twin::Value(twin::Object({{"x", std::string(n - 8, fill)}}));
}

TEST(SupportViewTooLarge, CountsTheEscapedCompactText) {
  // The limit is inclusive: exactly kMaxViewBytes passes and one byte more fails.
  EXPECT_FALSE(ViewTooLarge(ViewOfBytes(kMaxViewBytes, 'a')));
  EXPECT_TRUE(ViewTooLarge(ViewOfBytes(kMaxViewBytes + 1, 'a')));
  // "<" is written as a six-byte escape.
  twin::Value escaped(twin::Object({{"x", std::string(kMaxViewBytes / 6, '<')}}));
  // floor(kMaxViewBytes/6) escapes of six bytes each come to at least kMaxViewBytes-5 bytes, plus
  // 8 around them, which is over the limit even though the raw text is about a sixth of it.
  EXPECT_TRUE(ViewTooLarge(escaped));
  EXPECT_FALSE(ViewTooLarge(twin::Value(twin::Object({{"n", 0.5}}))));
  // A non-finite number does not make a small view too large.
  EXPECT_FALSE(ViewTooLarge(twin::Value(twin::Object({{"n", std::numeric_limits<double>::infinity()}}))));
}

// ---- chat family ----

TEST(SupportSplitAnyOf, CutsAtEverySeparatorAndKeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  // Every character in the set is a cut point, so the ", " between a and b gives an empty piece. A
  // tab is not in the set, so it does not split.
  EXPECT_EQ(SplitAnyOf("a, b,,c", ", "), (V{"a", "", "b", "", "c"}));
  EXPECT_EQ(SplitAnyOf("a\tb", ", "), (V{"a\tb"}));
  // Empty input yields one empty piece, and a trailing separator yields a trailing empty piece.
  EXPECT_EQ(SplitAnyOf("", ","), (V{""}));
  EXPECT_EQ(SplitAnyOf("x,", ","), (V{"x", ""}));
  EXPECT_EQ(Join({"a", "", "b"}, ","), "a,,b");
  EXPECT_EQ(Join({}, ","), "");
  // Matching is by substring anywhere in the text.
  EXPECT_TRUE(ContainsAny("application/x-www-form-urlencoded", {"json", "form-urlencoded"}));
  EXPECT_FALSE(ContainsAny("text/plain", {"json", "form"}));
}

TEST(SupportFindRecords, KeysInTheirOrderThenTheWalkInKeyOrder) {
  twin::Store store;
  store.Put("r", "C1/1", twin::Object({{"channel", "C9"}}));
  store.Put("r", "C1#1", twin::Object({{"channel", "C1"}}));
  store.Put("r", "b", twin::Object({{"ts", "1"}}));
  store.Put("r", "a", twin::Object({{"ts", "1"}}));
  auto fits = [](const twin::Map& m) { return Text(m, "channel") == "C1"; };
  // Keys are tried as "C1:1", "C1/1", "C1#1". "C1/1" exists, but its channel C9 fails the
  // predicate, so the search goes on to "C1#1".
  FoundRecord under = FindUnderKeys(store, "r", KeyForms({"C1", "1"}, {":", "/", "#"}), fits);
  EXPECT_EQ(under.key, "C1#1");
  EXPECT_EQ(FindUnderKeys(store, "r", {"C1:1"}, fits).record, nullptr);
  FoundRecord walked = FindByWalk(
      store, "r", [](const std::string&, const twin::Map& m) { return Text(m, "ts") == "1"; });
  // The walk visits keys in sorted order, so "a" wins although it was put after "b".
  EXPECT_EQ(walked.key, "a");
  EXPECT_EQ(FindByWalk(store, "absent", [](const std::string&, const twin::Map&) { return true; })
                .record,
            nullptr);
}

TEST(SupportScopes, UntrimmedListsAndMembershipRecords) {
  auto list = [](std::string_view json_text) {
    twin::json::ReadResult r = twin::json::Read(json_text);
    EXPECT_TRUE(r.ok && r.value.is_list()) << json_text;
    return *r.value.list();
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(UntrimmedScopeList(list(R"([" a ", ""])")), (V{" a ", ""}));
  // Adding a number to the same list leaves only " a ", and the empty text is dropped as well.
  EXPECT_EQ(UntrimmedScopeList(list(R"([" a ", "", 3])")), (V{" a "}));
  EXPECT_TRUE(HasScope({"x", "chat:write"}, "chat:write"));
  // Scope matching is exact, with no trimming.
  EXPECT_FALSE(HasScope({" chat:write"}, "chat:write"));

  // The membership test reads the records' fields, never their keys.
  twin::Store store;
  for (const twin::StoreIndex& ix : StoreIndexes()) store.DeclareIndex(ix);
  store.Put("state_membership", "any key", twin::Object({{"channel", "C1"}, {"user", "U1"}}));
  store.Put("state_membership", "C2:U1", twin::Object({}));
  // The first record matches through its channel and user fields despite its arbitrary key. The
  // record keyed "C2:U1" has no fields and does not match, and empty ids never match.
  EXPECT_TRUE(chat::HasMembershipRecord(store, "C1", "U1"));
  EXPECT_FALSE(chat::HasMembershipRecord(store, "C2", "U1"));
  EXPECT_FALSE(chat::HasMembershipRecord(store, "", ""));
}

// --- users family ---

TEST(SupportFindByKeyOrId, KeyFirstThenIdInKeyOrder) {
  twin::Store store;
  auto put = [&store](std::string_view key, std::string_view json_text) {
    store.Put("state_user", key, std::make_shared<twin::Map>(Args(json_text)));
  };
  put("b", R"({"id":"U1"})");
  put("a", R"({"id":"U1","n":1})");
  put("U2", R"({"id":"U9"})");
  put("c", R"({"id":5})");
  // An exact key is tried first. Otherwise records whose text id equals the argument are searched,
  // smallest key first, so "a" beats "b".
  FoundRecord by_id = FindByKeyOrId(store, "state_user", "U1");
  EXPECT_EQ(by_id.key, "a");
  FoundRecord by_key = FindByKeyOrId(store, "state_user", "U2");
  EXPECT_EQ(by_key.key, "U2");
  // Neither a key nor an id matches "U9" directly, but the record under key "U2" carries id U9 and
  // is found through its id.
  EXPECT_EQ(FindByKeyOrId(store, "state_user", "U9").key, "U2");
  // A numeric id 5 is not matched by the text "5".
  EXPECT_EQ(FindByKeyOrId(store, "state_user", "5").record, nullptr);
  EXPECT_EQ(FindByKeyOrId(store, "state_user", "").record, nullptr);
  EXPECT_EQ(FindByKeyOrId(store, "state_none", "U1").record, nullptr);
  // Writes after the first search are seen by the next one: a smaller key
  // taking the id, and a record losing it.
  put("0", R"({"id":"U1"})");
  // Each search reads the current records, so the newly put key "0" now wins.
  EXPECT_EQ(FindByKeyOrId(store, "state_user", "U1").key, "0");
  put("0", R"({"id":"U3"})");
  put("a", R"({"id":"U3"})");
  // Once "0" and "a" change to U3, the only remaining U1 record is "b".
  EXPECT_EQ(FindByKeyOrId(store, "state_user", "U1").key, "b");
  store.Delete("state_user", "0");
  // After "0" is deleted, U3 is found under "a".
  EXPECT_EQ(FindByKeyOrId(store, "state_user", "U3").key, "a");
}

// ---- conversations: lifecycle and membership ----

TEST(SupportMessageTs, PadsToSixDigitsAndNeverCuts) {
  // Seconds, a dot, then the counter zero-padded to at least six digits. A seven-digit counter
  // keeps all seven digits.
  EXPECT_EQ(MessageTs(1772323200, 1), "1772323200.000001");
  EXPECT_EQ(MessageTs(1772323200, 999999), "1772323200.999999");
  EXPECT_EQ(MessageTs(1772323200, 1000000), "1772323200.1000000");
}

TEST(SupportJoin, JoinsWithTheSeparator) {
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(Join({"a"}, ","), "a");
  EXPECT_EQ(Join({"a", "", "b"}, ","), "a,,b");
}

// Per the table, some letters are not upper, some numeric code points are not decimal digits, and
// code points outside the basic plane are classified too.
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
    // Labels each failure with the numeric code point being checked.
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(IsUpperRune(c.c), c.upper);
    EXPECT_EQ(IsLetterRune(c.c), c.letter);
    EXPECT_EQ(IsDecimalDigitRune(c.c), c.digit);
  }
}

}  // namespace
}  // namespace slack::support
