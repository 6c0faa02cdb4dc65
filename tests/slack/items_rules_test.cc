// The rules the reactions, pins and bookmarks methods share, by their
// variants side by side: the form tests, the timestamp and name rules, the
// bookmark fields, reading an item's record and the scope reader.
#include "slack/methods/items_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/preamble.h"
#include "tests/testing/slack_fixture.h"

namespace slack::items {
namespace {

using twin::testing::SlackTwin;

// ---- form tests ----

struct FormCase {
  // Each row gives one body with the answer expected from each of the five tests, so rows where
  // the columns part show what each test adds.
  std::string_view raw;
  bool pieces;    // preamble::PiecesHoldEquals
  bool fields;    // FieldsHoldEquals
  bool assigns;   // SomePieceAssigns
  bool not_json;  // preamble::BlankOrHoldsEqualsNotJSON
  bool pairs;     // preamble::PairsWellFormed, its neighbour
};

// "a=1;b" is where PiecesHoldEquals and FieldsHoldEquals part: the first accepts it, the second
// refuses the bare "b" after the semicolon. "{a=1}" and "[a=1]" pass everything but
// BlankOrHoldsEqualsNotJSON, while "=x" and "=" fail only PairsWellFormed and SomePieceAssigns.
TEST(ItemsRules, FormTestsOfRawBodies) {
  // Blank bodies pass every test but SomePieceAssigns, which in these rows wants a piece with text
  // before its '=': "x=" passes, "=x" and "=" fail.
  const FormCase cases[] = {
      {"", true, true, false, true, true},         {"  ", true, true, false, true, true},
      {"a=1", true, true, true, true, true},       {"a=1&b", false, false, true, true, false},
      {"=x", true, true, false, true, false},      {"a=1&&b=2", true, true, true, true, true},
      {"a=1;b", true, false, true, true, true},    {"a=1;b=2", true, true, true, true, true},
      {"a=1; ;b=2", true, true, true, true, true}, {"x=", true, true, true, true, true},
      {"=", true, true, false, true, false},       {" a=1", true, true, true, true, true},
      {"{a=1}", true, true, true, false, true},    {"[a=1]", true, true, true, false, true},
      {"{}", false, false, false, false, false},   {"abc", false, false, false, false, false},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(preamble::PiecesHoldEquals(c.raw), c.pieces) << "'" << c.raw << "'";
    EXPECT_EQ(FieldsHoldEquals(c.raw), c.fields) << "'" << c.raw << "'";
    EXPECT_EQ(SomePieceAssigns(c.raw), c.assigns) << "'" << c.raw << "'";
    EXPECT_EQ(preamble::BlankOrHoldsEqualsNotJSON(c.raw), c.not_json) << "'" << c.raw << "'";
    EXPECT_EQ(preamble::PairsWellFormed(c.raw), c.pairs) << "'" << c.raw << "'";
  }
}

// ---- timestamps ----

TEST(ItemsRules, TimestampRules) {
  struct Case {
    std::string_view ts;
    bool bounded;  // IsBoundedTs (reactions.add)
    bool digits;   // IsDigitsDotDigits (reactions.get)
  };
  // IsBoundedTs caps the digits: 12 before the point pass and 13 fail, 6 after it pass and 7 fail.
  // IsDigitsDotDigits takes any length but still wants digits on both sides of a single point, so
  // no sign, letter, second point or empty side.
  const Case cases[] = {
      {"100.000001", true, true},
      {"1.1", true, true},
      {"123456789012.123456", true, true},
      {"1234567890123.1", false, true},
      {"1.1234567", false, true},
      {"100", false, false},
      {".1", false, false},
      {"1.", false, false},
      {"1.1.1", false, false},
      {"1a.1", false, false},
      {"1.1a", false, false},
      {"", false, false},
      {"-1.1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBoundedTs(c.ts), c.bounded) << c.ts;
    EXPECT_EQ(IsDigitsDotDigits(c.ts), c.digits) << c.ts;
  }
}

// Every point goes, not just the first: "1.2.3" becomes "p123", and an empty ts still yields a
// bare "p".
TEST(ItemsRules, PermalinkDropsEveryPoint) {
  EXPECT_EQ(Permalink("w.example", "C1", "100.000001"), "https://w.example/archives/C1/p100000001");
  EXPECT_EQ(Permalink("w.example", "C1", "1.2.3"), "https://w.example/archives/C1/p123");
  EXPECT_EQ(Permalink("w.example", "C1", ""), "https://w.example/archives/C1/p");
}

// ---- reaction names ----

TEST(ItemsRules, ReactionNameRules) {
  struct Case {
    std::string name;
    bool strict;  // IsReactionName (reactions.add)
    bool loose;   // IsLooseReactionName (reactions.remove)
  };
  // The strict rule refuses capitals, points and stray colons, and takes a "::skin-tone-N" suffix
  // only for N from 2 to 6; the loose rule takes all of those. Neither takes empty, "::", spaces
  // or non-ASCII bytes. The last two rows show only the loose rule caps length: 100 characters
  // pass both, 101 passes the strict rule alone.
  const Case cases[] = {
      {"eyes", true, true},
      {"+1", true, true},
      {"it's-ok_2", true, true},
      {"eyes::skin-tone-2", true, true},
      {"eyes::skin-tone-6", true, true},
      {"eyes::skin-tone-1", false, true},
      {"eyes::skin-tone-7", false, true},
      {"::skin-tone-2", false, true},
      {"eyes:skin-tone-2", false, true},
      {"Eyes", false, true},
      {"a.b", false, true},
      {":eyes:", false, true},
      {"::", false, false},
      {"", false, false},
      {"a b", false, false},
      {"\xc3\xa9", false, false},
      {std::string(100, 'a'), true, true},
      {std::string(101, 'a'), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsReactionName(c.name), c.strict) << c.name;
    EXPECT_EQ(IsLooseReactionName(c.name), c.loose) << c.name;
  }
}

// StripColons trims colons only at the ends, so an inner "::" stays and all-colon text becomes
// empty; SameReactionName compares after that trim and ignores case, yet "a:b" and "ab" differ
// because the inner colon counts.
TEST(ItemsRules, StripColonsAndSameName) {
  EXPECT_EQ(StripColons("::eyes::"), "eyes");
  EXPECT_EQ(StripColons("a::b"), "a::b");
  EXPECT_EQ(StripColons(":::"), "");
  EXPECT_TRUE(SameReactionName(":Eyes:", "eyes"));
  EXPECT_TRUE(SameReactionName("eyes", "::EYES"));
  EXPECT_FALSE(SameReactionName("eyes", "eye"));
  EXPECT_FALSE(SameReactionName("a:b", "ab"));
}

// ---- bookmark fields ----

TEST(ItemsRules, BookmarkLinkAndEmoji) {
  for (std::string_view ok : {"", "http://x", "https://", "https://a.example/p?q"}) {
    EXPECT_TRUE(IsBookmarkLink(ok)) << ok;
  }
  for (std::string_view bad : {"HTTPS://x", "ftp://x", "mailto:x", " https://x", "http:/x"}) {
    EXPECT_FALSE(IsBookmarkLink(bad)) << bad;
  }
  // An emoji needs a colon at each end and at least one character between; ':' itself may sit
  // inside, but unlike reaction names no apostrophe may.
  for (std::string_view ok : {":a:", ":book:", ":a.b-c:", ":+1:", ":A_Z9:", ":::"}) {
    EXPECT_TRUE(IsBookmarkEmoji(ok)) << ok;
  }
  for (std::string_view bad : {"::", "book", ":book", "book:", ":a b:", ":it's:", ":\xc3\xa9:"}) {
    EXPECT_FALSE(IsBookmarkEmoji(bad)) << bad;
  }
}

// k2 is put before k1, so the answer shows key order, not insertion order, picks among records
// with the id; a record stored under the id itself then wins though its own id is "other", and
// matching is case-sensitive.
TEST(ItemsRules, FindBookmarkByKeyElseSmallestKeyWithTheId) {
  SlackTwin t;
  EXPECT_EQ(FindBookmark(t.store(), "BkX").record, nullptr);
  t.Put("state_bookmark", "k2", R"({"id":"BkX"})");
  t.Put("state_bookmark", "k1", R"({"id":"BkX"})");
  EXPECT_EQ(FindBookmark(t.store(), "BkX").key, "k1");
  t.Put("state_bookmark", "BkX", R"({"id":"other"})");
  support::FoundRecord found = FindBookmark(t.store(), "BkX");
  EXPECT_EQ(found.key, "BkX");
  ASSERT_NE(found.record, nullptr);
  EXPECT_EQ(support::Text(*found.record, "id"), "other");
  EXPECT_EQ(FindBookmark(t.store(), "bkx").record, nullptr);
}

// ---- reading an item's record ----

TEST(ItemsRules, RecordFlags) {
  struct Case {
    std::string_view json;
    bool fits_c1;
    bool locked;
    bool pinnable_false;
  };
  // ChannelFits fails only when "channel" is non-empty text naming another channel. Locked and
  // IsFalse take only JSON booleans, so the text "true", 1, the text "false" and null all read as
  // unset.
  const Case cases[] = {
      {R"({})", true, false, false},
      {R"({"channel":"C1"})", true, false, false},
      {R"({"channel":"C2"})", false, false, false},
      {R"({"channel":""})", true, false, false},
      {R"({"channel":7})", true, false, false},
      {R"({"locked":true})", true, true, false},
      {R"({"thread_locked":true})", true, true, false},
      {R"({"locked":"true","thread_locked":1})", true, false, false},
      {R"({"pinnable":false})", true, false, true},
      {R"({"pinnable":"false"})", true, false, false},
      {R"({"pinnable":null})", true, false, false},
  };
  for (const Case& c : cases) {
    twin::MapRef m = SlackTwin::Record(c.json);
    EXPECT_EQ(ChannelFits(*m, "C1"), c.fits_c1) << c.json;
    EXPECT_EQ(Locked(*m), c.locked) << c.json;
    EXPECT_EQ(IsFalse(*m, "pinnable"), c.pinnable_false) << c.json;
  }
}

// ---- scopes ----

TEST(ItemsRules, SortedScopesTrimsAndSorts) {
  struct Case {
    std::string_view caller;
    bool tested;
    std::vector<std::string> want;
  };
  // No value means the caller's scopes go untested: "scopes" absent, null, or neither list nor
  // text. A list keeps its trimmed non-empty text entries, text is split on commas and trimmed,
  // and the result is sorted with duplicates kept.
  const Case cases[] = {
      {R"({})", false, {}},
      {R"({"scopes":null})", false, {}},
      {R"({"scopes":7})", false, {}},
      {R"({"scopes":[]})", true, {}},
      {R"({"scopes":""})", true, {}},
      {R"({"scopes":["b"," a ",1,""]})", true, {"a", "b"}},
      {R"({"scopes":"z, y,,x "})", true, {"x", "y", "z"}},
      {R"({"scopes":"b,a,b"})", true, {"a", "b", "b"}},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<std::string>> got = SortedScopes(*SlackTwin::Record(c.caller));
    ASSERT_EQ(got.has_value(), c.tested) << c.caller;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.caller;
    }
  }
}

}  // namespace
}  // namespace slack::items
