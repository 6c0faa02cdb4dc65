/*
 * Table-driven checks of the small rule helpers that the files, views, dnd and items methods build
 * their answers from. These helpers cover which scope text or list a caller record yields under
 * each stored-text rule, which form bodies count as holding pairs, and how a caller's team is
 * found. They also cover how dnd records are read, file paging and names, and how view arguments
 * and hashes are judged. Each test parses its JSON inputs with Record, calls the helper directly,
 * and compares a rendered string, so a changed rule shows up as a single failing row.
 */
#include "slack/methods/files_views_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "slack/methods/preamble.h"
#include "slack/methods/support.h"
#include "tests/testing/slack_fixture.h"
#include "twin/json.h"

namespace slack::files_views {
namespace {

// Parses a JSON object for a test row. A text that fails to parse or is not an object fails the
// test without stopping it, and yields an empty map so the later rows still run.
twin::Map Record(std::string_view json_text) {
  twin::json::ReadResult r = twin::json::Read(json_text);
  EXPECT_TRUE(r.ok && r.value.is_map()) << json_text;
  return r.ok && r.value.is_map() ? *r.value.map() : twin::Map();
}

// A reading written as "none" (no test) or the pieces joined by "|".
template <typename T>
std::string Shown(const std::optional<T>& v);
// A present text is bracketed, so an empty reading shows as "[]" and stays distinct from "none".
template <>
std::string Shown(const std::optional<std::string>& v) {
  return v ? "[" + *v + "]" : "none";
}
// A present list is bracketed and joined by "|", so empty pieces stay visible: {"a","","b"} shows
// as "[a||b]".
template <>
std::string Shown(const std::optional<std::vector<std::string>>& v) {
  return v ? "[" + support::Join(*v, "|") + "]" : "none";
}

// The stored-text scope rules side by side: which empty readings each tests.
TEST(ScopeTextReaders, DifferInTheEmptyReadingsTheyTest) {
  // One column per stored-text rule. Each holds the expected Shown form of StoredScopeText for the
  // caller record.
  struct Case {
    const char* caller;
    const char* unless_blank;
    const char* unless_empty;
    const char* always;
    const char* blank_as_empty;
  };
  // Only "scopes" is read here; "token_scopes" alone gives "none", as do a number and null. Text
  // comes back untrimmed. A list is joined with "," after dropping empty and non-string pieces, so
  // ["a","",3,"b c"] gives "a,b c". The rules part only on empty readings. A blank text is "none"
  // under unless_blank, kept as "  " under unless_empty and always, and becomes "" under
  // blank_as_empty. An empty text or list is "none" under both untested rules.
  const Case cases[] = {
      {R"({})", "none", "none", "none", "none"},
      {R"({"token_scopes":"a"})", "none", "none", "none", "none"},
      {R"({"scopes":5})", "none", "none", "none", "none"},
      {R"({"scopes":null})", "none", "none", "none", "none"},
      {R"({"scopes":" a ,,b"})", "[ a ,,b]", "[ a ,,b]", "[ a ,,b]", "[ a ,,b]"},
      {R"({"scopes":"  "})", "none", "[  ]", "[  ]", "[]"},
      {R"({"scopes":""})", "none", "none", "[]", "[]"},
      {R"({"scopes":["a","",3,"b c"]})", "[a,b c]", "[a,b c]", "[a,b c]", "[a,b c]"},
      {R"({"scopes":["",3]})", "none", "none", "[]", "[]"},
      {R"({"scopes":[]})", "none", "none", "[]", "[]"},
  };
  // Builds a Scope with only stored_text set, so the four rules differ in nothing else.
  auto rule = [](preamble::Scope::StoredText stored) {
    preamble::Scope s;
    s.stored_text = stored;
    return s;
  };
  const preamble::Scope unless_blank = rule(preamble::Scope::kUntestedBlank);
  const preamble::Scope unless_empty = rule(preamble::Scope::kUntestedEmpty);
  const preamble::Scope always = rule(preamble::Scope::kAllTested);
  const preamble::Scope blank_as_empty = rule(preamble::Scope::kBlankAsEmpty);
  for (const Case& c : cases) {
    const twin::Map caller = Record(c.caller);
    EXPECT_EQ(Shown(preamble::StoredScopeText(unless_blank, caller)), c.unless_blank) << c.caller;
    EXPECT_EQ(Shown(preamble::StoredScopeText(unless_empty, caller)), c.unless_empty) << c.caller;
    EXPECT_EQ(Shown(preamble::StoredScopeText(always, caller)), c.always) << c.caller;
    EXPECT_EQ(Shown(preamble::StoredScopeText(blank_as_empty, caller)), c.blank_as_empty)
        << c.caller;
  }
}

TEST(ScopeListReaders, ReadTheirFieldsAndPieces) {
  struct Case {
    const char* caller;
    const char* keeping_empty;   // ScopesKeepingEmptyPieces
    const char* blank_untested;  // ScopesKeepingEmptyPiecesBlankUntested
    const char* first_non_null;  // FirstNonNullTrimmedScopes
    const char* unless_empty;    // TrimmedScopesUnlessEmpty
  };
  // Text is split on "," with each piece trimmed. The keeping readers keep empty pieces (" a ,, b
  // " gives a||b), while the trimmed readers drop them. From a list, the keeping readers keep
  // strings untrimmed and drop empty and non-string ones. A wrong-typed or null "scopes" yields
  // "none" even when "token_scopes" is set, for every reader but FirstNonNullTrimmedScopes, which
  // moves on past null to "oauth_scopes". Blank text is "none" for the BlankUntested reader and
  // for TrimmedScopesUnlessEmpty, which also gives "none" for an empty list.
  const Case cases[] = {
      {R"({})", "none", "none", "none", "none"},
      {R"({"scopes":" a ,, b "})", "[a||b]", "[a||b]", "[a|b]", "[a|b]"},
      {R"({"scopes":"  "})", "[]", "none", "[]", "none"},
      {R"({"scopes":[" a ","",3,"b"]})", "[ a |b]", "[ a |b]", "[a|b]", "[a|b]"},
      {R"({"scopes":[]})", "[]", "[]", "[]", "none"},
      {R"({"scopes":5,"token_scopes":"x"})", "none", "none", "none", "none"},
      {R"({"token_scopes":"x,"})", "[x|]", "none", "[x]", "none"},
      {R"({"scopes":null,"oauth_scopes":["o"],"token_scopes":"t"})", "none", "none", "[o]", "none"},
      {R"({"oauth_scopes":null,"token_scopes":" t "})", "[t]", "none", "[t]", "none"},
  };
  for (const Case& c : cases) {
    const twin::Map caller = Record(c.caller);
    EXPECT_EQ(Shown(ScopesKeepingEmptyPieces(caller)), c.keeping_empty) << c.caller;
    EXPECT_EQ(Shown(ScopesKeepingEmptyPiecesBlankUntested(caller)), c.blank_untested) << c.caller;
    EXPECT_EQ(Shown(FirstNonNullTrimmedScopes(caller)), c.first_non_null) << c.caller;
    EXPECT_EQ(Shown(TrimmedScopesUnlessEmpty(caller)), c.unless_empty) << c.caller;
  }
}

// BlankOrHoldsPair is true for a blank body or one with any piece holding "=", so "=1" and "a=1&b"
// pass. PairsWellFormedHoldingOne needs every non-empty piece to have a non-empty name before "=",
// and at least one such piece. Empty pieces and empty values are allowed ("a=1&&b="), the whole
// body is trimmed (" a=1 "), and "=1" and "a=1&b" fail.
TEST(FormTests, HoldPairsAsTheirNamesSay) {
  struct Case {
    const char* raw;
    bool blank_or_pair;
    bool well_formed_holding_one;
  };
  const Case cases[] = {
      {"", true, false},           {"  ", true, false},    {"a=1", true, true},
      {"a", false, false},         {"&&", false, false},   {"a=1&&b=", true, true},
      {"=1", true, false},         {"a=1&b", true, false}, {" a=1 ", true, true},
      {"{\"a\":1}", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlankOrHoldsPair(c.raw), c.blank_or_pair) << c.raw;
    EXPECT_EQ(PairsWellFormedHoldingOne(c.raw), c.well_formed_holding_one) << c.raw;
  }
}

// With no team stored, both lookups give null. Then three records are stored: TB and TC both have
// id T1, and TA has id T0.
TEST(Workspace, CallerTeamFallsBackToTheSmallestKey) {
  twin::testing::SlackTwin t;
  EXPECT_EQ(FirstTeam(t.store()), nullptr);
  EXPECT_EQ(CallerTeam(t.store(), "T1"), nullptr);
  t.Put("state_team", "TB", R"({"id":"T1","name":"b"})");
  t.Put("state_team", "TA", R"({"id":"T0","name":"a"})");
  t.Put("state_team", "TC", R"({"id":"T1","name":"c"})");
  struct Case {
    const char* team_id;
    const char* name;
  };
  // T1 matches two records by id and gets the one under TB. "TC" matches no id but does match a
  // key. "T404" and "" match nothing and fall back to the record under the smallest key, TA.
  const Case cases[] = {{"T1", "b"}, {"T0", "a"}, {"TC", "c"}, {"T404", "a"}, {"", "a"}};
  for (const Case& c : cases) {
    twin::MapRef team = CallerTeam(t.store(), c.team_id);
    ASSERT_NE(team, nullptr) << c.team_id;
    EXPECT_EQ(support::Text(*team, "name"), c.name) << c.team_id;
  }
  EXPECT_EQ(support::Text(*FirstTeam(t.store()), "name"), "a");
  EXPECT_EQ(WorkspaceURL("studio"), "https://studio.slack.com/");
}

TEST(Workspace, BoolIsTakesOnlyBooleans) {
  // Only JSON booleans count. The string "false", the number 0 and a missing key all fail the test
  // for false.
  const twin::Map m = Record(R"({"t":true,"f":false,"s":"false","n":0})");
  EXPECT_TRUE(BoolIs(m, "t", true));
  EXPECT_FALSE(BoolIs(m, "t", false));
  EXPECT_TRUE(BoolIs(m, "f", false));
  EXPECT_FALSE(BoolIs(m, "s", false));
  EXPECT_FALSE(BoolIs(m, "n", false));
  EXPECT_FALSE(BoolIs(m, "absent", false));
}

// dnd.info and dnd.teamInfo read one record differently: which source wins,
// and the times' default.
TEST(DndRecords, InfoAndTeamEntryDiffer) {
  // The first case is an empty user. The rows also show that dnd.info takes a value from the
  // nested "dnd" object over the top level when that object is present (dnd_enabled true against
  // false). dnd.teamInfo takes the top-level one and parses the string "7". A non-object "dnd" is
  // ignored, and fractional times truncate (9.7 gives 9). Missing times default to 0 in the info
  // answer and to 1 in the team entry.
  struct Case {
    const char* user;
    const char* info;
    const char* team_entry;
  };
  const Case cases[] = {
      {R"({})",
       R"({"dnd_enabled":false,"next_dnd_end_ts":0,"next_dnd_start_ts":0,"ok":true,)"
       R"("snooze_enabled":false})",
       R"({"dnd_enabled":false,"next_dnd_end_ts":1,"next_dnd_start_ts":1,"snooze_enabled":false})"},
      {R"({"dnd":{"dnd_enabled":true,"next_dnd_start_ts":5},"dnd_enabled":false,)"
       R"("next_dnd_end_ts":"7"})",
       R"({"dnd_enabled":true,"next_dnd_end_ts":0,"next_dnd_start_ts":5,"ok":true,)"
       R"("snooze_enabled":false})",
       R"({"dnd_enabled":false,"next_dnd_end_ts":7,"next_dnd_start_ts":5,"snooze_enabled":false})"},
      {R"({"dnd":"off","snooze_enabled":true,"next_dnd_start_ts":9.7})",
       R"({"dnd_enabled":false,"next_dnd_end_ts":0,"next_dnd_start_ts":9,"ok":true,)"
       R"("snooze_enabled":true})",
       R"({"dnd_enabled":false,"next_dnd_end_ts":1,"next_dnd_start_ts":9,"snooze_enabled":true})"},
      {R"({"snooze_enabled":"true","dnd":{"snooze_enabled":true}})",
       R"({"dnd_enabled":false,"next_dnd_end_ts":0,"next_dnd_start_ts":0,"ok":true,)"
       R"("snooze_enabled":true})",
       R"({"dnd_enabled":false,"next_dnd_end_ts":1,"next_dnd_start_ts":1,"snooze_enabled":true})"},
  };
  for (const Case& c : cases) {
    // DndInfoStatus takes a shared reference because it also accepts null, which the check after
    // the loop uses.
    const twin::MapRef user = std::make_shared<twin::Map>(Record(c.user));
    EXPECT_EQ(twin::json::ToString(twin::Value(DndInfoStatus(user))), c.info) << c.user;
    EXPECT_EQ(twin::json::ToString(twin::Value(DndTeamEntry(*user))), c.team_entry) << c.user;
  }
  EXPECT_EQ(twin::json::ToString(twin::Value(DndInfoStatus(nullptr))),
            R"({"dnd_enabled":false,"next_dnd_end_ts":0,"next_dnd_start_ts":0,"ok":true,)"
            R"("snooze_enabled":false})");
}

TEST(FileRecords, NumbersAndNames) {
  struct IntCase {
    const char* text;
    std::int64_t fallback;
    std::int64_t want;
  };
  // Only a positive parse is kept. "0", "-3", "" and "x" all give the fallback, and INT64_MAX is
  // read without overflow.
  const IntCase ints[] = {{"5", 1, 5},    {"0", 1, 1}, {"-3", 100, 100},
                          {"", 100, 100}, {"x", 0, 0}, {"9223372036854775807", 1, INT64_MAX}};
  for (const IntCase& c : ints) EXPECT_EQ(PositiveOr(c.text, c.fallback), c.want) << c.text;

  struct PagingCase {
    std::int64_t count, page, total;
    const char* want;
  };
  // Pages is total divided by count rounded up, at least 1: 5 over 2 gives 3, and a total of 0
  // still gives 1 page.
  const PagingCase pagings[] = {
      {100, 1, 0, R"({"count":100,"page":1,"pages":1,"total":0})"},
      {2, 3, 5, R"({"count":2,"page":3,"pages":3,"total":5})"},
      {5, 1, 5, R"({"count":5,"page":1,"pages":1,"total":5})"},
  };
  for (const PagingCase& c : pagings) {
    EXPECT_EQ(twin::json::ToString(Paging(c.count, c.page, c.total)), c.want);
  }

  struct NameCase {
    const char* name;
    const char* ext;
  };
  // The extension is the part after the last dot, lowercased. A trailing dot or no dot gives "",
  // while a leading dot counts (".txt" gives "txt").
  const NameCase names[] = {{"a.MD", "md"}, {"a.b.Png", "png"}, {"a.", ""},
                            {"noext", ""},  {".txt", "txt"},    {"", ""}};
  for (const NameCase& c : names) EXPECT_EQ(FileExtension(c.name), c.ext) << c.name;
  // The private file address joins team and file ids with "-".
  EXPECT_EQ(PrivateFileBase("T1", "F2"), "https://files.slack.com/files-pri/T1-F2");
}

TEST(Views, ViewObjectReadsObjectsAndTexts) {
  struct Case {
    const char* arg;  // the member "v" of a record; "-" for absent
    const char* as_given;
    const char* trimmed;
  };
  // U+00A0 is white space to the trimming but not to JSON.
  const Case cases[] = {
      {R"({"v":{"type":"modal"}})", R"({"type":"modal"})", R"({"type":"modal"})"},
      {R"({"v":" {\"a\":1} "})", R"({"a":1})", R"({"a":1})"},
      {"{\"v\":\"\xc2\xa0{\\\"a\\\":1}\"}", "null", R"({"a":1})"},
      {R"({"v":"[1]"})", "null", "null"},
      {R"({"v":"  "})", "null", "null"},
      {R"({"v":5})", "null", "null"},
      {R"({"v":null})", "null", "null"},
      {R"({})", "null", "null"},
  };
  // An absent view object renders as "null", so a failed read shows in the same column as a parsed
  // one.
  auto shown = [](const twin::MapRef& m) {
    return m ? twin::json::ToString(twin::Value(m)) : std::string("null");
  };
  for (const Case& c : cases) {
    const twin::Map record = Record(c.arg);
    // Field gives null for a missing member, and ViewObject treats that like any unusable value.
    const twin::Value* v = support::Field(record, "v");
    EXPECT_EQ(shown(ViewObject(v, ViewText::kAsGiven)), c.as_given) << c.arg;
    EXPECT_EQ(shown(ViewObject(v, ViewText::kTrimmed)), c.trimmed) << c.arg;
  }
}

// An empty hash never conflicts, whether or not a record is stored. A given hash conflicts when
// there is no stored record, when the stored hash differs, or when the stored hash is not text:
// the number 1.2 does not match "1.2".
TEST(Views, HashConflictsOnlyWhenGivenAndDifferent) {
  const twin::Map stored = Record(R"({"hash":"1.2"})");
  const twin::Map numeric = Record(R"({"hash":1.2})");
  struct Case {
    const twin::Map* stored;
    const char* hash;
    bool conflict;
  };
  const Case cases[] = {
      {&stored, "", false},   {nullptr, "", false},   {&stored, "1.2", false},
      {&stored, "1.3", true}, {nullptr, "1.2", true}, {&numeric, "1.2", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HashConflicts(c.stored, c.hash), c.conflict) << c.hash;
  }
  // The empty state of a view is an object holding only an empty "values" object.
  EXPECT_EQ(twin::json::ToString(EmptyViewState()), R"({"values":{}})");
}

}  // namespace
}  // namespace slack::files_views
