// The rules the conversations lifecycle methods share: form sanity tests
// (with the two of channels.h their rows use), scope readers, name checks,
// flags and kinds, each a table of cases.
#include "slack/methods/conversations_rules.h"
#include "slack/methods/preamble.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "slack/methods/channels.h"
#include "tests/testing/slack_fixture.h"
#include "twin/json.h"

namespace twin::testing {
namespace {

namespace rules = slack::conversations::rules;

// Each row gives one raw body and the result expected from seven predicates, and the rows pull
// them apart. "&&" holds no pair, yet it passes the first two rule checks and fails both preamble
// checks. "=1" holds an equals sign but no key, so it fails NonBlankPairsWellFormed and
// SomePieceKeyed. "[a=1" passes every predicate except BlankOrHoldsEqualsNotJSON.
TEST(ConversationsRules, FormTests) {
  struct Case {
    const char* raw;
    bool pairs_well_formed, pieces_hold_equals, some_and_all, some_keyed, blank_or_equals, not_json,
        trimmed_pieces;
  };
  // raw | NonBlankPairsWellFormed | NonBlankPiecesHoldEquals | SomePieceAndAllHoldEquals |
  // SomePieceKeyed | preamble::BlankOrHoldsEquals | preamble::BlankOrHoldsEqualsNotJSON |
  // BlankOrTrimmedPiecesHoldEquals
  const Case cases[] = {
      {"", false, false, false, false, true, true, true},
      {" \t", false, false, false, false, true, true, true},
      {"a=1", true, true, true, true, true, true, true},
      {"a=1&&b=2", true, true, true, true, true, true, true},
      {"&&", true, true, false, false, false, false, true},
      {"=1", false, true, true, false, true, true, true},
      {"a=1&=2", false, true, true, true, true, true, true},
      {"a=1&b", false, false, false, true, true, true, false},
      {"a", false, false, false, false, false, false, false},
      {"{\"a\":1}", false, false, false, false, false, false, false},
      {"[a=1", true, true, true, true, true, false, true},
      {"a=1& b ", false, false, false, true, true, true, false},
      {"a=1& ", true, true, true, true, true, true, true},
  };
  // Labels each failure with its raw text, because the expectations inside this loop all share one
  // source location.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("raw: '") + c.raw + "'");
    EXPECT_EQ(rules::NonBlankPairsWellFormed(c.raw), c.pairs_well_formed);
    EXPECT_EQ(rules::NonBlankPiecesHoldEquals(c.raw), c.pieces_hold_equals);
    EXPECT_EQ(rules::SomePieceAndAllHoldEquals(c.raw), c.some_and_all);
    EXPECT_EQ(rules::SomePieceKeyed(c.raw), c.some_keyed);
    EXPECT_EQ(slack::preamble::BlankOrHoldsEquals(c.raw), c.blank_or_equals);
    EXPECT_EQ(slack::preamble::BlankOrHoldsEqualsNotJSON(c.raw), c.not_json);
    EXPECT_EQ(rules::BlankOrTrimmedPiecesHoldEquals(c.raw), c.trimmed_pieces);
  }
}

// The cases treat the two types differently. Text after "multipart/form-data" still matches, but
// text after the urlencoded type does not, and text before "multipart" fails.
TEST(ConversationsRules, FormMedia) {
  EXPECT_TRUE(rules::FormMedia("application/x-www-form-urlencoded"));
  EXPECT_TRUE(rules::FormMedia("multipart/form-data"));
  EXPECT_TRUE(rules::FormMedia("multipart/form-datax"));
  EXPECT_FALSE(rules::FormMedia("application/x-www-form-urlencodedx"));
  EXPECT_FALSE(rules::FormMedia("text/multipart/form-data"));
  EXPECT_FALSE(rules::FormMedia(""));
}

using Reader = std::function<std::optional<std::vector<std::string>>(const Map&)>;

// "none" for no test, else the scopes joined by "|".
std::string Read(const Reader& reader, std::string_view caller_json) {
  // The reader gets the parsed caller record. An empty optional means no scope test applies and
  // prints "none", which keeps it distinct from an empty list, which prints "[]".
  std::optional<std::vector<std::string>> got = reader(*SlackTwin::Record(caller_json));
  if (!got) return "none";
  std::string out = "[";
  // The separator comes before every element except the first, so {"a","b"} prints as "[a|b]".
  for (std::size_t i = 0; i < got->size(); ++i) out += (i ? "|" : "") + (*got)[i];
  return out + "]";
}

// The rows contrast five readers. TrimmedScopesOrNone gives "none" for a blank text or an empty
// list where the other readers give "[]". FirstTrimmedScopes falls back to token_scopes when
// "scopes" is neither text nor a list. ScopeListOnly reads only a JSON list and keeps padding.
// ScopesCutAtSpaces splits at commas and spaces but not at tabs: "a b\tc" gives "[a|b\tc]".
TEST(ConversationsRules, ScopeReaders) {
  struct Case {
    const char* caller;
    const char* trimmed_or_none;  // TrimmedScopesOrNone
    const char* first_trimmed;    // FirstTrimmedScopes
    const char* mixed;            // ScopesTrimmingMixedLists
    const char* list_only;        // ScopeListOnly
    const char* cut_at_spaces;    // ScopesCutAtSpaces()
  };
  // ScopesTrimmingMixedLists keeps a list of strings as it is ([" a ",""] gives "[ a |]"). Once a
  // non-string appears, it trims and drops items ([" a ",3,""] gives "[a]").
  const Case cases[] = {
      {R"({})", "none", "none", "none", "none", "none"},
      {R"({"scopes":null})", "none", "none", "none", "none", "none"},
      {R"({"scopes":" a , b ,,"})", "[a|b]", "[a|b]", "[a|b]", "none", "[a|b]"},
      {R"({"scopes":"a b\tc"})", "[a b\tc]", "[a b\tc]", "[a b\tc]", "none", "[a|b\tc]"},
      {R"({"scopes":" "})", "none", "[]", "[]", "none", "[]"},
      {R"({"scopes":[]})", "none", "[]", "[]", "none", "[]"},
      {R"({"scopes":[" a ",""]})", "[a]", "[a]", "[ a |]", "[ a ]", "[ a ]"},
      {R"({"scopes":[" a ",3,""]})", "[a]", "[a]", "[a]", "[ a ]", "[ a ]"},
      {R"({"scopes":[3]})", "none", "[]", "[]", "[]", "[]"},
      {R"({"scopes":5,"token_scopes":"x"})", "none", "[x]", "none", "none", "none"},
      {R"({"token_scopes":["x"]})", "none", "[x]", "none", "none", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    EXPECT_EQ(Read(rules::TrimmedScopesOrNone, c.caller), c.trimmed_or_none);
    EXPECT_EQ(Read(rules::FirstTrimmedScopes, c.caller), c.first_trimmed);
    EXPECT_EQ(Read(rules::ScopesTrimmingMixedLists, c.caller), c.mixed);
    EXPECT_EQ(Read(rules::ScopeListOnly, c.caller), c.list_only);
    // ReadScopes takes the rule as well as the record, so a lambda adapts it to the one-argument
    // Reader shape.
    EXPECT_EQ(
        Read(
            [](const Map& m) { return slack::preamble::ReadScopes(rules::ScopesCutAtSpaces(), m); },
            c.caller),
        c.cut_at_spaces);
  }
}

// A text is split at commas, each piece is trimmed and blank pieces are dropped. A list keeps its
// string items trimmed, drops non-strings and keeps duplicates. A text that looks like a JSON list
// stays one piece, and other kinds give nothing.
TEST(ConversationsRules, TrimmedTextList) {
  // Each item is followed by "|", so an empty result reads "" and a single item reads "x|".
  auto read = [](std::string_view json_text) {
    std::string out;
    for (const std::string& s : rules::TrimmedTextList(json::Read(json_text).value)) out += s + "|";
    return out;
  };
  EXPECT_EQ(read(R"(" U1 ,U2,, ")"), "U1|U2|");
  EXPECT_EQ(read(R"([" U1 ",2,"U1"])"), "U1|U1|");
  EXPECT_EQ(read(R"("[\"U1\"]")"), "[\"U1\"]|");
  EXPECT_EQ(read("5"), "");
  EXPECT_EQ(read("null"), "");
}

// The two checks disagree on the empty name ("punctuation" versus "required") and on some
// multi-byte names, which only the any-script check accepts. An 81-character name ending in "A"
// gets "specials" from one check and "maxlength" from the other, so they test length and letters
// in different orders.
TEST(ConversationsRules, NameErrors) {
  // Eighty characters is the longest name both checks accept; one more character gives
  // invalid_name_maxlength.
  const std::string eighty(80, 'a');
  struct Case {
    std::string name;
    std::string_view any_script;  // NameErrorAnyScript
    std::string_view ascii;       // NameErrorAscii
  };
  const Case cases[] = {
      {"", "invalid_name_punctuation", "invalid_name_required"},
      {"new-room_2", "", ""},
      {eighty, "", ""},
      {eighty + "a", "invalid_name_maxlength", "invalid_name_maxlength"},
      {eighty + "A", "invalid_name_specials", "invalid_name_maxlength"},
      {"Room", "invalid_name_specials", "invalid_name_specials"},
      {"caf\xC3\xA9", "", "invalid_name_specials"},
      {"\xD0\x9A", "invalid_name_specials", "invalid_name_specials"},  // Cyrillic capital Ka
      {"\xD9\xA3", "", "invalid_name_specials"},                       // Arabic-Indic three
      {"a b", "invalid_name_specials", "invalid_name_specials"},
      {"a.b", "invalid_name_specials", "invalid_name_specials"},
      {"a\xFF", "invalid_name_specials", "invalid_name_specials"},
      {"-_-", "invalid_name_punctuation", "invalid_name_punctuation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rules::NameErrorAnyScript(c.name), c.any_script);
    EXPECT_EQ(rules::NameErrorAscii(c.name), c.ascii);
  }
}

// 250 one-byte characters pass and 251 fail. The 250 two-byte sequences below are 500 bytes long,
// yet they still pass.
TEST(ConversationsRules, TopicLengthCountsCodePoints) {
  EXPECT_FALSE(rules::TopicTooLong(std::string(250, 'x')));
  EXPECT_TRUE(rules::TopicTooLong(std::string(251, 'x')));
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "\xC3\xA9";
  EXPECT_FALSE(rules::TopicTooLong(accents));
}

// IsFalse holds only for a JSON false. BoolOr with default true returns false only for a JSON
// false and gives the default for absence, null, strings, numbers and objects. LooseFlag accepts
// true, padded "Yes", "1" and 0.5. It rejects the text "false", 0, null, {} and absence.
TEST(ConversationsRules, FlagsAndKinds) {
  struct Case {
    const char* value;  // the member "f", or "" for none
    bool is_false, bool_or_true, loose;
  };
  const Case cases[] = {
      {"", false, true, false},          {"true", false, true, true},
      {"false", true, false, false},     {"null", false, true, false},
      {"\" Yes \"", false, true, true},  {"\"1\"", false, true, true},
      {"\"false\"", false, true, false}, {"0", false, true, false},
      {"0.5", false, true, true},        {"{}", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is spliced into the JSON as raw text, so string rows carry their own quotes in the
    // table.
    MapRef m = SlackTwin::Record(*c.value ? std::string("{\"f\":") + c.value + "}" : "{}");
    EXPECT_EQ(rules::IsFalse(*m, "f"), c.is_false);
    EXPECT_EQ(slack::support::BoolOr(*m, "f", true), c.bool_or_true);
    EXPECT_EQ(rules::LooseFlag(Value(m).Find("f")), c.loose);
  }

  struct KindCase {
    const char* channel;
    bool direct, no_kind;
  };
  // IsDirect holds only for a JSON true in is_im or is_mpim; the text "true" does not count.
  // NoKind holds when at least one listed key is present and none of them is JSON true. So {} and
  // a lone is_private both give false.
  const KindCase kinds[] = {
      {R"({})", false, false},
      {R"({"is_channel":true})", false, false},
      {R"({"is_channel":false})", false, true},
      {R"({"is_im":"true"})", false, true},
      {R"({"is_im":true})", true, false},
      {R"({"is_mpim":true,"is_channel":false})", true, false},
      {R"({"is_private":false})", false, false},
  };
  for (const KindCase& c : kinds) {
    SCOPED_TRACE(c.channel);
    MapRef m = SlackTwin::Record(c.channel);
    EXPECT_EQ(rules::IsDirect(*m), c.direct);
    EXPECT_EQ(rules::NoKind(*m, {"is_channel", "is_group", "is_im", "is_mpim"}), c.no_kind);
  }
}

TEST(ConversationsRules, MembershipKeyHoldsBoth) {
  SlackTwin t;
  // The stored key "U1/xC2x" is only ever matched against pieces of itself.
  t.Put("state_membership", "U1/xC2x", R"({})");
  EXPECT_TRUE(rules::MembershipKeyHoldsBoth(t.store(), "C2", "U1"));
  // "C" and "x" both occur inside the key, so the check looks for each value anywhere in the key
  // rather than at fixed positions.
  EXPECT_TRUE(rules::MembershipKeyHoldsBoth(t.store(), "C", "x"));
  EXPECT_FALSE(rules::MembershipKeyHoldsBoth(t.store(), "C3", "U1"));
}

}  // namespace
}  // namespace twin::testing
