// The users methods' shared rules: flag readings, visibility, presence,
// the types argument and the scope readings, each a table over records.
#include "slack/methods/users_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/support.h"
#include "twin/json.h"

namespace slack::users {
namespace {

// On a parse failure or a non-object it records a test failure and returns an empty object, so the
// table keeps running.
twin::MapRef Record(std::string_view json_text) {
  twin::json::ReadResult r = twin::json::Read(json_text);
  EXPECT_TRUE(r.ok && r.value.is_map()) << json_text;
  return r.ok && r.value.is_map() ? r.value.map() : twin::Object();
}

// Renders a scope reading as "[a|b]", or as "none" when it is absent, so the tables can tell no
// reading apart from an empty list "[]".
std::string Joined(const std::optional<std::vector<std::string>>& scopes) {
  return scopes ? "[" + support::Join(*scopes, "|") + "]" : "none";
}

TEST(UsersRules, FlagReadings) {
  struct Case {
    std::string_view name;
    const char* value;  // the JSON under "f"; "" for no field
    bool text_flag;
    bool text_found;
    bool member_flag;
    bool bool_or_true;  // BoolOr with absent = true
  };
  // TextFlag's value is true only for boolean true or the text "true" in any case, and padding
  // defeats it. found is set for booleans and any text. MemberFlag also takes "1" and nonzero
  // numbers but is case-sensitive. With a default of true, BoolOr is false only for boolean false.
  const Case cases[] = {
      {"Absent", "", false, false, false, true},
      {"True", "true", true, true, true, true},
      {"False", "false", false, true, false, false},
      {"TextTrueAnyCase", R"("TrUe")", true, true, false, true},
      {"TextTrue", R"("true")", true, true, true, true},
      {"TextOne", R"("1")", false, true, true, true},
      {"TextPadded", R"(" true")", false, true, false, true},
      {"TextYes", R"("yes")", false, true, false, true},
      {"NonZeroNumber", "2.5", false, false, true, true},
      {"Zero", "0", false, false, false, true},
      {"Null", "null", false, false, false, true},
      {"List", "[true]", false, false, false, true},
  };
  for (const Case& c : cases) {
    // An empty value means the record is {} with no "f" field.
    twin::MapRef r = Record(*c.value ? std::string(R"({"f":)") + c.value + "}" : "{}");
    EXPECT_EQ(TextFlag(*r, "f").value, c.text_flag) << c.name;
    EXPECT_EQ(TextFlag(*r, "f").found, c.text_found) << c.name;
    EXPECT_EQ(MemberFlag(*r, "f"), c.member_flag) << c.name;
    EXPECT_EQ(BoolOr(*r, "f", true), c.bool_or_true) << c.name;
  }
}

TEST(UsersRules, TokenUnusable) {
  struct Case {
    std::string_view name;
    const char* caller;
    bool unusable;
  };
  // Only deleted, token_revoked and token_expired count, as a boolean true or a "true" text in any
  // case. "no" and the number 1 leave the token usable.
  const Case cases[] = {
      {"Plain", R"({"id":"U1"})", false},
      {"Deleted", R"({"deleted":true})", true},
      {"DeletedText", R"({"deleted":"TRUE"})", true},
      {"Revoked", R"({"token_revoked":true})", true},
      {"Expired", R"({"token_expired":"true"})", true},
      {"FalseFlags", R"({"deleted":false,"token_revoked":"no","token_expired":1})", false},
      {"OtherFlagsIgnored", R"({"is_deleted":true,"account_inactive":true})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TokenUnusable(*Record(c.caller)), c.unusable) << c.name;
}

TEST(UsersRules, VisibleTo) {
  struct Case {
    std::string_view name;
    const char* user;
    const char* caller;  // "" for no caller record
    bool visible;
  };
  // A team mismatch hides the user only when both sides have a team_id, and an enterprise teams
  // list containing the caller's team overrides it. Non-text entries and a text in place of the
  // list do not help. visible "no", is_visible false and is_hidden "True" hide the user, while
  // visible 0 and hidden "false" do not.
  const Case cases[] = {
      {"SameTeam", R"({"team_id":"T1"})", R"({"team_id":"T1"})", true},
      {"OtherTeam", R"({"team_id":"T2"})", R"({"team_id":"T1"})", false},
      {"OtherTeamNoCaller", R"({"team_id":"T2"})", "", true},
      {"OtherTeamCallerWithoutTeam", R"({"team_id":"T2"})", R"({"id":"U1"})", true},
      {"UserWithoutTeam", R"({"id":"U2"})", R"({"team_id":"T1"})", true},
      {"EnterpriseListsCallersTeam", R"({"team_id":"T2","enterprise_user":{"teams":["T3","T1"]}})",
       R"({"team_id":"T1"})", true},
      {"EnterpriseOtherTeams", R"({"team_id":"T2","enterprise_user":{"teams":["T3",1]}})",
       R"({"team_id":"T1"})", false},
      {"EnterpriseTeamsNotAList", R"({"team_id":"T2","enterprise_user":{"teams":"T1"}})",
       R"({"team_id":"T1"})", false},
      {"NotVisibleText", R"({"visible":"no"})", "", false},
      {"IsVisibleFalse", R"({"is_visible":false,"team_id":"T1"})", R"({"team_id":"T1"})", false},
      {"VisibleNumberNoFlag", R"({"visible":0})", "", true},
      {"HiddenText", R"({"is_hidden":"True"})", "", false},
      {"HiddenFalse", R"({"hidden":"false"})", "", true},
  };
  for (const Case& c : cases) {
    // An empty caller string becomes a null caller.
    twin::MapRef caller = *c.caller ? Record(c.caller) : nullptr;
    EXPECT_EQ(VisibleTo(*Record(c.user), caller), c.visible) << c.name;
  }
}

TEST(UsersRules, RecordPieces) {
  // Returns the first non-empty string, or "" when all are empty.
  EXPECT_EQ(FirstNonEmpty({"", "", "b", "c"}), "b");
  EXPECT_EQ(FirstNonEmpty({"", ""}), "");
  // Only the exact text "away" reads as away. "Away", "auto", a missing field or a number all read
  // as "active".
  EXPECT_EQ(PresenceOf(*Record(R"({"presence":"away"})")), "away");
  for (const char* other :
       {R"({"presence":"Away"})", R"({"presence":"auto"})", "{}", R"({"presence":5})"}) {
    EXPECT_EQ(PresenceOf(*Record(other)), "active") << other;
  }
  // Exactly "auto" and "away" are settable, with no case folding or trimming.
  EXPECT_TRUE(SettablePresence("auto"));
  EXPECT_TRUE(SettablePresence("away"));
  for (std::string_view other : {"active", "AWAY", " away", ""}) {
    EXPECT_FALSE(SettablePresence(other)) << other;
  }
  // Returns the text id, or "" when the id is a number or missing.
  EXPECT_EQ(IdOf(twin::Value(Record(R"({"id":"U1"})"))), "U1");
  EXPECT_EQ(IdOf(twin::Value(Record(R"({"id":7})"))), "");
  EXPECT_EQ(IdOf(twin::Value(Record("{}"))), "");

  // The profile copy is a new map: writing it leaves the record alone.
  twin::MapRef user = Record(R"({"profile":{"title":"t"}})");
  twin::MapRef copy = ProfileCopy(*user);
  (*copy)["title"] = "changed";
  EXPECT_EQ(twin::json::ToString(ProfileOf(*user).at("title")), R"("t")");
  // A profile that is not a map reads as empty, both for ProfileOf and for the copy.
  EXPECT_TRUE(ProfileOf(*Record(R"({"profile":[1]})")).empty());
  EXPECT_TRUE(ProfileCopy(*Record(R"({"profile":"x"})"))->empty());
}

TEST(UsersRules, KindOf) {
  struct Case {
    const char* channel;
    std::string_view kind;
  };
  // im outranks mpim, which outranks private. is_private counts only as a boolean, so the text
  // "true" stays public.
  const Case cases[] = {
      {"{}", "public_channel"},
      {R"({"is_private":true})", "private_channel"},
      {R"({"is_private":"true"})", "public_channel"},
      {R"({"is_mpim":true,"is_private":true})", "mpim"},
      {R"({"is_im":true,"is_mpim":true})", "im"},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOf(*Record(c.channel)), c.kind) << c.channel;
}

TEST(UsersRules, ReadTypes) {
  struct Case {
    std::string_view name;
    std::string_view arg;
    std::string_view types;  // joined by " "
    bool invalid;
  };
  // An empty argument or one of only blanks defaults to public_channel. Repeats are kept once in
  // first-seen order. Matching is case-sensitive, so "IM" is unknown, and an unknown entry sets
  // invalid while the known ones are still kept. Padding, including a no-break space, is trimmed.
  const Case cases[] = {
      {"Empty", "", "public_channel", false},
      {"OnlyBlanks", " , ,", "public_channel", false},
      {"RepeatsOnce", "im,im, private_channel", "im private_channel", false},
      {"FirstOrderKept", "mpim,im,mpim", "mpim im", false},
      {"UnknownOnly", "IM", "", true},
      {"UnknownAmongKnown", "im,word", "im", true},
      {"Padded", "\u00a0mpim\t", "mpim", false},
  };
  for (const Case& c : cases) {
    Types t = ReadTypes(c.arg);
    std::string joined;
    for (std::string_view type : t.types) joined += (joined.empty() ? "" : " ") + std::string(type);
    EXPECT_EQ(joined, c.types) << c.name;
    EXPECT_EQ(t.invalid, c.invalid) << c.name;
  }
  // Each channel type maps to its read scope, and an unknown type maps to "".
  EXPECT_EQ(TypeScope("public_channel"), "channels:read");
  EXPECT_EQ(TypeScope("private_channel"), "groups:read");
  EXPECT_EQ(TypeScope("im"), "im:read");
  EXPECT_EQ(TypeScope("mpim"), "mpim:read");
  EXPECT_EQ(TypeScope("bogus"), "");
}

TEST(UsersRules, ScopeReadings) {
  struct Case {
    std::string_view name;
    const char* caller;
    std::string_view trimmed;  // TrimmedScopes' reading
    std::string_view or_users_read;
  };
  // A text is split on commas, trimmed, and stripped of empty entries. A list keeps only non-empty
  // texts, trimmed. A blank text or an empty list reads as [] but becomes [users:read] in the
  // OrUsersRead reading. A number, null or only token_scopes gives none.
  const Case cases[] = {
      {"Text", R"({"scopes":" a , b,,"})", "[a|b]", "[a|b]"},
      {"ListTextsTrimmed", R"({"scopes":[" a ",3,"", "b"]})", "[a|b]", "[a|b]"},
      {"BlankText", R"({"scopes":" "})", "[]", "[users:read]"},
      {"EmptyList", R"({"scopes":[]})", "[]", "[users:read]"},
      {"NumberNoTest", R"({"scopes":5})", "none", "none"},
      {"NullNoTest", R"({"scopes":null})", "none", "none"},
      {"OtherFieldsUnread", R"({"token_scopes":"a"})", "none", "none"},
  };
  for (const Case& c : cases) {
    twin::MapRef r = Record(c.caller);
    EXPECT_EQ(Joined(preamble::ReadScopes(TrimmedScopes("x"), *r)), c.trimmed) << c.name;
    EXPECT_EQ(Joined(TrimmedScopesOrUsersRead(*r)), c.or_users_read) << c.name;
  }
  preamble::Scope rule = TrimmedScopes("users.profile:write");
  // Grants matches scopes exactly, so a case difference does not grant.
  EXPECT_TRUE(preamble::Grants(rule, {"a", "users.profile:write"}));
  EXPECT_FALSE(preamble::Grants(rule, {"users:read", "USERS.PROFILE:WRITE"}));
  EXPECT_EQ(rule.needed, "users.profile:write");
}

TEST(UsersRules, OnlyRecord) {
  twin::Store store;
  // A record comes back only when the table holds exactly one. An empty table gives nullptr, and
  // so does a second record.
  EXPECT_EQ(OnlyRecord(store, "state_user"), nullptr);
  store.Put("state_user", "b", Record(R"({"id":"U2"})"));
  ASSERT_NE(OnlyRecord(store, "state_user"), nullptr);
  EXPECT_EQ(support::Text(*OnlyRecord(store, "state_user"), "id"), "U2");
  store.Put("state_user", "a", Record(R"({"id":"U1"})"));
  EXPECT_EQ(OnlyRecord(store, "state_user"), nullptr);
}

}  // namespace
}  // namespace slack::users
