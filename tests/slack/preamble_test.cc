// The preamble's readings: scopes out of caller records, the JSON label of a
// Content-Type, and the raw-body form tests.
#include "slack/methods/preamble.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "twin/json.h"

namespace slack::preamble {
namespace {

// Table-driven checks of the preamble's readers: how a Scope rule pulls a scope list out of a
// caller record, how Grants matches granted scopes, how a Body rule labels a Content-Type as JSON,
// and how raw form bodies are judged. Record parses JSON text into a map and falls back to an
// empty object when the text is not a map, so a broken fixture fails its EXPECT instead of
// crashing the lookup. Each table pairs one rule with one input and the wanted reading, and
// streams the case name or input into the failure message.
twin::MapRef Record(std::string_view json_text) {
  twin::json::ReadResult r = twin::json::Read(json_text);
  EXPECT_TRUE(r.ok) << json_text;
  return r.value.is_map() ? r.value.map() : twin::Object();
}

using Scopes = std::optional<std::vector<std::string>>;

// Sets only the field list, so every other choice stays at its default; first_present below is
// this bare rule and serves as the baseline the other rows vary.
Scope Rule(std::initializer_list<std::string_view> fields) {
  Scope s;
  s.fields = fields;
  return s;
}

TEST(PreambleScopes, ReadsTheRuleOfEachRow) {
  Scope first_present = Rule({"scopes", "token_scopes"});
  Scope list_or_text = Rule({"scopes", "token_scopes"});
  list_or_text.pick = Scope::kFirstListOrText;
  Scope non_null = Rule({"scopes", "token_scopes"});
  non_null.pick = Scope::kFirstNonNull;
  Scope other_empty = Rule({"scopes"});
  other_empty.other = Scope::kEmpty;
  Scope skip_empty = Rule({"scopes"});
  skip_empty.empty = Scope::kSkipEmpty;
  Scope trimmed = Rule({"scopes"});
  trimmed.list = Scope::kTrimmedTexts;
  Scope untrimmed = Rule({"scopes"});
  untrimmed.list = Scope::kUntrimmedTexts;
  // Widening the separators to comma and space while turning trim off lets the tab in "a b,\tc"
  // survive into "\tc", as the last but one row checks.
  Scope blanks = Rule({"scopes"});
  blanks.separators = ", ";
  blanks.trim = false;
  Scope own = Rule({"scopes"});
  // A reader of its own replaces the field reading entirely: the row stores "a" under scopes yet
  // wants {"own"}.
  own.reader = [](const twin::Map&) -> Scopes { return std::vector<std::string>{"own"}; };

  struct Case {
    const char* name;
    const Scope* rule;
    const char* caller;
    Scopes want;
  };
  using V = std::vector<std::string>;
  // A nullopt want means the rule sets no scope test at all, while an empty vector means a test
  // that no scope can pass; "blank text fails" and "blank text skips" differ only in that way.
  const Case cases[] = {
      {"no field: no test", &first_present, R"({})", std::nullopt},
      {"text cut at commas and trimmed", &first_present, R"({"scopes":" a , b,,c "})",
       V{"a", "b", "c"}},
      {"list keeps its non-empty texts", &first_present, R"({"scopes":["a","",3,"b"]})",
       V{"a", "b"}},
      {"first present wins whatever it holds", &first_present,
       R"({"scopes":7,"token_scopes":"x"})", std::nullopt},
      {"the second field when the first is absent", &first_present, R"({"token_scopes":"x"})",
       V{"x"}},
      {"first list or text skips other kinds", &list_or_text,
       R"({"scopes":7,"token_scopes":"x"})", V{"x"}},
      {"first non-null skips null", &non_null, R"({"scopes":null,"token_scopes":"x"})", V{"x"}},
      {"first non-null stops at another kind", &non_null, R"({"scopes":7,"token_scopes":"x"})",
       std::nullopt},
      {"another kind reads as empty", &other_empty, R"({"scopes":7})", V{}},
      {"blank text fails", &first_present, R"({"scopes":"  "})", V{}},
      {"blank text skips", &skip_empty, R"({"scopes":"  "})", std::nullopt},
      {"empty list skips", &skip_empty, R"({"scopes":[]})", std::nullopt},
      {"trimmed list texts, other kinds dropped", &trimmed, R"({"scopes":[" a ",1,"  ",true]})",
       V{"a"}},
      {"untrimmed: all texts when every element is one", &untrimmed,
       R"({"scopes":[" a ",""]})", V{" a ", ""}},
      {"untrimmed: non-empty texts otherwise", &untrimmed, R"({"scopes":[" a ","",1]})",
       V{" a "}},
      {"cut at commas and spaces, tabs kept", &blanks, R"({"scopes":"a b,\tc"})",
       V{"a", "b", "\tc"}},
      {"a reader of its own", &own, R"({"scopes":"a"})", V{"own"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadScopes(*c.rule, *Record(c.caller)), c.want) << c.name;
  }
}

TEST(PreambleScopes, GrantsAnyOfTheGrantedScopes) {
  Scope exact;
  exact.granted = {"channels:history", "groups:history"};
  Scope folded = exact;
  folded.fold = true;
  // Grants passes when any one listed scope is among the granted ones, so "x" alongside
  // groups:history is enough; without fold the match is case-sensitive, and an empty list never
  // grants.
  EXPECT_TRUE(Grants(exact, {"x", "groups:history"}));
  EXPECT_FALSE(Grants(exact, {"Groups:History"}));
  EXPECT_TRUE(Grants(folded, {"Groups:History"}));
  EXPECT_FALSE(Grants(folded, {}));
}

// A default Body finds JSON in text/json and in a type with parameters, but not in a form type;
// json_marks narrows the test to the listed marks, so text/json then fails.
TEST(PreambleBody, JSONLabel) {
  Body marked;  // "json" anywhere
  Body strict;
  strict.json_marks = {"application/json"};
  Body unless_form;
  // kUnlessForm labels even an empty or text/plain type as JSON, and refuses the label only when a
  // form mark appears, parameters after ';' included.
  unless_form.label = Body::kUnlessForm;
  unless_form.form_marks = {"x-www-form-urlencoded", "multipart/form-data"};
  Body always;
  // kAlways labels JSON regardless of the type, a form type included.
  always.label = Body::kAlways;
  struct Case {
    const Body* rule;
    const char* content_type;
    bool json;
  };
  const Case cases[] = {
      {&marked, "application/json; charset=utf-8", true},
      {&marked, "text/json", true},
      {&marked, "application/x-www-form-urlencoded", false},
      {&strict, "text/json", false},
      {&strict, "application/json", true},
      {&unless_form, "", true},
      {&unless_form, "text/plain", true},
      {&unless_form, "multipart/form-data; boundary=x", false},
      {&always, "application/x-www-form-urlencoded", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JSONLabel(*c.rule, c.content_type), c.json) << c.content_type;
  }
}

// PairsWellFormed accepts empty and blank bodies, empty pieces between '&' and empty values, but
// not a piece without '=' or with an empty key; in these rows HoldsPair is true exactly where some
// '=' appears, so "a=1&b" and "=1" hold a pair while failing the well-formed test.
TEST(PreambleBody, FormTests) {
  struct Case {
    const char* raw;
    bool pairs;
    bool holds_pair;
  };
  const Case cases[] = {
      {"", true, false},
      {"  ", true, false},
      {"a=1&b=2", true, true},
      {"a=1&&b=", true, true},
      {"a=1&b", false, true},
      {"=1", false, true},
      {"junk", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PairsWellFormed(c.raw), c.pairs) << c.raw;
    EXPECT_EQ(HoldsPair(c.raw), c.holds_pair) << c.raw;
  }
}

}  // namespace
}  // namespace slack::preamble
