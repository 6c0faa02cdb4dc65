// users.info, users.list and users.lookupByEmail over small hand-made worlds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"

namespace twin::testing {
namespace {

// A caller copied under "member" and its own record, a colleague, a user of
// another team, and the two teams.
void PutWorld(SlackTwin& t) {
  // The caller is stored under "member" and under its own id, so it can also be looked up like any
  // user; it has no scopes field, and such a caller passes the scope check.
  t.Put("state_user", "member", R"({"id":"UBOT","name":"bot","team_id":"T1","is_bot":true})");
  t.Put("state_user", "UBOT", R"({"id":"UBOT","name":"bot","team_id":"T1","is_bot":true})");
  // U1 carries a full record, an email in mixed case and a profile with fields such as "title",
  // used for the output and lookup checks.
  t.Put("state_user", "U1",
        R"({"id":"U1","name":"ana","real_name":"Ana Ruiz","team_id":"T1","color":"aa00aa",)"
        R"("tz":"Europe/Madrid","tz_label":"CET","tz_offset":3600,"updated":1700000000,)"
        R"("is_admin":true,"deleted":false,"locale":"es-ES",)"
        R"("profile":{"display_name":"Ana","email":"Ana.Ruiz@Example.COM","real_name":"Ana Ruiz",)"
        R"("team":"T1","bot_id":"","title":"Lead"}})");
  // UX belongs to team T2, so it is outside the caller's team T1.
  t.Put("state_user", "UX", R"({"id":"UX","name":"ext","team_id":"T2"})");
}

Answer Info(SlackTwin& t, const Fields& q, const Fields& headers = {}) {
  // Every call goes through the same token argument; extra headers replace no query field.
  return t.Get("/users.info", q, "xoxb-1", headers);
}

TEST(UsersInfo, AnswersTheUserObjectWithItsProfile) {
  SlackTwin t;
  PutWorld(t);
  // Both values are trimmed, and include_locale matches "true" in any letter case, so " True "
  // adds the locale.
  Answer a = Info(t, {{"user", "  U1 "}, {"include_locale", " True "}});
  ASSERT_THAT(a, IsOk()) << a.body;
  // Fields come out sorted by key, and missing profile fields are filled with "", false, 0 or [].
  EXPECT_EQ(
      At(a, "user"),
      R"({"color":"aa00aa","deleted":false,"has_2fa":false,"id":"U1","is_admin":true,)"
      R"("is_app_user":false,"is_bot":false,"is_email_confirmed":false,"is_owner":false,)"
      R"("is_primary_owner":false,"is_restricted":false,"is_ultra_restricted":false,)"
      R"("locale":"es-ES","name":"ana","profile":{"always_active":false,"avatar_hash":"",)"
      R"("display_name":"Ana","display_name_normalized":"Ana","email":"Ana.Ruiz@Example.COM",)"
      R"("first_name":"","image_192":"","image_24":"","image_32":"","image_48":"",)"
      R"("image_512":"","image_72":"","image_original":"","last_name":"","phone":"",)"
      R"("real_name":"Ana Ruiz","real_name_normalized":"Ana Ruiz","skype":"",)"
      R"("status_emoji":"","status_emoji_display_info":[],"status_expiration":0,)"
      R"("status_text":"","status_text_canonical":"","team":"T1","title":"Lead"},)"
      R"("real_name":"Ana Ruiz","team_id":"T1","tz":"Europe/Madrid","tz_label":"CET",)"
      R"("tz_offset":3600,"updated":1700000000,"who_can_share_contact_card":"EVERYONE"})");
  // "yes" is not a true value, so no locale is answered and At finds nothing.
  EXPECT_EQ(At(Info(t, {{"user", "U1"}, {"include_locale", "yes"}}), "user.locale"), "");
}

TEST(UsersInfo, FallsBackForASparseRecord) {
  SlackTwin t;
  // With no id, the key "abc" answers as the id; an empty display_name falls back to the name "n",
  // and an empty email answers null.
  t.Put("state_user", "abc", R"({"name":"n","profile":{"email":"","display_name":""}})");
  Time before = t.regs().Now();
  Answer a = Info(t, {{"user", "abc"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(At(a, "user.id"), R"("abc")");
  EXPECT_EQ(At(a, "user.color"), R"("47e90b")");
  EXPECT_EQ(At(a, "user.tz"), R"("UTC")");
  EXPECT_EQ(At(a, "user.tz_label"), R"("Coordinated Universal Time")");
  // A record without "updated" answers the twin's current time in seconds.
  EXPECT_EQ(At(a, "user.updated"), std::to_string(before.UnixSeconds()));
  EXPECT_EQ(At(a, "user.profile.email"), "null");
  EXPECT_EQ(At(a, "user.profile.display_name"), R"("n")");
  EXPECT_EQ(At(a, "user.profile.display_name_normalized"), R"("n")");
  // Each successful users.info call advances the twin clock by exactly one millisecond.
  EXPECT_EQ(t.regs().Now().UnixMillis(), before.UnixMillis() + 1);
  // A record carrying "updated" still moves the clock; a failure does not.
  t.Put("state_user", "U9", R"({"id":"U9","updated":5})");
  EXPECT_EQ(At(Info(t, {{"user", "U9"}}), "user.updated"), "5");
  EXPECT_THAT(Info(t, {{"user", "nobody"}}), HasError("user_not_found"));
  // Two successes after "before" give +2, so the failed lookup of "nobody" did not move the clock.
  EXPECT_EQ(t.regs().Now().UnixMillis(), before.UnixMillis() + 2);
}

TEST(UsersInfo, TheMemberKeyFindsTheCopy) {
  SlackTwin t;
  PutWorld(t);
  // The copy under "member" and the record under "UBOT" now differ by name.
  t.Put("state_user", "member", R"({"id":"UBOT","name":"copy","team_id":"T1"})");
  Answer a = Info(t, {{"user", "member"}});
  // Looking up the key "member" answers the copy stored there, not the record under the id it
  // holds.
  EXPECT_EQ(At(a, "user.id"), R"("UBOT")");
  EXPECT_EQ(At(a, "user.name"), R"("copy")");
}

TEST(UsersInfo, ErrorsComeInTheirOrder) {
  struct Case {
    const char* name;
    const char* caller;  // stored under "member"; "" for none
    Fields query;
    const char* error;
  };
  // Errors must come in this order: invalid_auth for a deleted, revoked or expired caller (text
  // "TRUE" or "true" counts as true), then missing_scope for an empty scope list, then
  // invalid_arguments for a missing, repeated or blank user, then user_not_found, then
  // user_not_visible. deleted_text has empty scopes too, yet it gets invalid_auth.
  const Case cases[] = {
      {"deleted_text", R"({"id":"UBOT","deleted":"TRUE","scopes":[]})", {}, "invalid_auth"},
      {"revoked", R"({"id":"UBOT","token_revoked":true})", {{"user", "U1"}}, "invalid_auth"},
      {"expired", R"({"id":"UBOT","token_expired":"true"})", {{"user", "U1"}}, "invalid_auth"},
      {"empty_scopes", R"({"id":"UBOT","scopes":[]})", {}, "missing_scope"},
      {"missing_user", R"({"id":"UBOT","team_id":"T1"})", {}, "invalid_arguments"},
      {"twice", "", {{"user", "U1"}, {"user", "U1"}}, "invalid_arguments"},
      {"blank", "", {{"user", "  "}}, "invalid_arguments"},
      {"unknown", "", {{"user", "U404"}}, "user_not_found"},
      {"other_team", R"({"id":"UBOT","team_id":"T1"})", {{"user", "UX"}}, "user_not_visible"},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    PutWorld(t);
    // The "member" record is removed first, so a case with an empty caller runs with no caller
    // record at all.
    t.store().Delete("state_user", "member");
    if (*c.caller) t.Put("state_user", "member", c.caller);
    EXPECT_THAT(Info(t, c.query), HasError(c.error)) << c.name;
  }
  SlackTwin t;
  PutWorld(t);
  // Two Authorization headers answer not_authed here, while users.list and users.lookupByEmail
  // answer invalid_auth for the same pair.
  EXPECT_THAT(Info(t, {{"user", "U1"}}, {{"Authorization", "Bearer a"}, {"Authorization", "b"}}),
              HasError("not_authed"));
}

TEST(UsersInfo, ScopeListsAndVisibility) {
  SlackTwin t;
  PutWorld(t);
  // A scopes text split on commas and blanks contains users:read, so the call passes.
  t.Put("state_user", "member",
        R"({"id":"UBOT","team_id":"T1","scopes":"chat:write , users:read"})");
  EXPECT_THAT(Info(t, {{"user", "U1"}}), IsOk());
  // A non-text scopes value falls back to token_scopes; the non-text item 7 is dropped, so only
  // "a" is provided.
  t.Put("state_user", "member",
        R"({"id":"UBOT","team_id":"T1","scopes":5,"token_scopes":["a",7]})");
  Answer a = Info(t, {{"user", "U1"}});
  // The error keys are sorted and the body ends with a newline.
  EXPECT_EQ(a.body, R"({"error":"missing_scope","needed":"users:read","ok":false,"provided":"a"})"
                    "\n");
  // Another team's user is visible to a caller without a record and to one
  // whose team its enterprise membership lists; a hiding flag hides anyone.
  EXPECT_THAT(Info(t, {{"user", "UX"}}, {{"X-Quelvo-Actor", "nobody"}}), IsOk());
  // Once the caller belongs to T1, UX of T2 becomes visible because its enterprise teams list T1,
  // and that object is answered as stored.
  t.Put("state_user", "member", R"({"id":"UBOT","team_id":"T1"})");
  t.Put("state_user", "UX", R"({"id":"UX","team_id":"T2","enterprise_user":{"teams":["T1"]}})");
  EXPECT_EQ(At(Info(t, {{"user", "UX"}}), "user.enterprise_user"), R"({"teams":["T1"]})");
  // "visible":"no" hides U1 even though it is in the caller's own team.
  t.Put("state_user", "U1", R"({"id":"U1","team_id":"T1","visible":"no"})");
  EXPECT_THAT(Info(t, {{"user", "U1"}}), HasError("user_not_visible"));
  t.Put("state_user", "U1", R"({"id":"U1","team_id":"T1","is_hidden":"True"})");
  EXPECT_THAT(Info(t, {{"user", "U1"}}), HasError("user_not_visible"));
}

TEST(UsersInfo, ToleratesAnyTypeUnderAnyField) {
  SlackTwin t;
  // Every field holds a value of the wrong type; the answer must still succeed.
  t.Put("state_user", "U1",
        R"({"id":7,"name":[],"tz_offset":"12.9","updated":"x","profile":{"email":5,)"
        R"("display_name":{},"status_emoji_display_info":{},"status_expiration":"3"}})");
  Answer a = Info(t, {{"user", "U1"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(At(a, "user.id"), R"("U1")");
  // "12.9" is read as the whole number 12, and the text "x" under updated gives 0, not the clock.
  EXPECT_EQ(At(a, "user.tz_offset"), "12");
  EXPECT_EQ(At(a, "user.updated"), "0");
  // A numeric email answers null, and the text "3" under status_expiration answers the number 3.
  EXPECT_EQ(At(a, "user.profile.email"), "null");
  EXPECT_EQ(At(a, "user.profile.status_expiration"), "3");
}

// users.list

void PutUsers(SlackTwin& t, int n, const char* team = "T1") {
  for (int i = 0; i < n; ++i) {
    // Ids run from U1000 upward, so id order matches creation order.
    std::string id = "U" + std::to_string(1000 + i);
    t.Put("state_user", id,
          R"({"id":")" + id + R"(","name":"n)" + std::to_string(i) + R"(","team_id":")" + team +
              R"("})");
  }
}

TEST(UsersList, ListsEachUserOnceSortedById) {
  SlackTwin t;
  PutWorld(t);
  // With no id, "zz" uses its key. is_bot "1" and deleted 2 both read as true. The empty real_name
  // falls back to the name at the top level but stays "" in the profile.
  t.Put("state_user", "zz", R"({"name":"keyed","real_name":"","is_bot":"1","deleted":2})");
  Answer a = t.Get("/users.list", {{"include_locale", "1"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  std::string ids;
  for (const Value& m : *a.json.Find("members")->list()) ids += m.Find("id")->string_value() + " ";
  // The member copy of UBOT is not listed a second time.
  EXPECT_EQ(ids, "U1 UBOT UX zz ");
  const Value& keyed = a.json.Find("members")->list()->back();
  // Without a stored locale, include_locale "1" answers "en-US".
  EXPECT_EQ(json::ToString(keyed),
            R"({"deleted":true,"id":"zz","is_admin":false,"is_app_user":false,"is_bot":true,)"
            R"("locale":"en-US","name":"keyed","profile":{"display_name":"keyed","real_name":"",)"
            R"("status_emoji":"","status_text":"","team":""},"real_name":"keyed","team_id":"",)"
            R"("tz":"","tz_label":"","tz_offset":0,"updated":0})");
  // The stored profile comes whole; the locale only for "true" or "1".
  const Value& ana = a.json.Find("members")->list()->front();
  EXPECT_EQ(json::ToString(*ana.Find("profile")->Find("title")), R"("Lead")");
  EXPECT_EQ(json::ToString(*ana.Find("locale")), R"("es-ES")");
  // A single unpaged page answers an empty offset and an empty next_cursor.
  EXPECT_EQ(At(a, "offset"), R"("")");
  EXPECT_EQ(At(a, "response_metadata.next_cursor"), R"("")");
  EXPECT_EQ(At(a, "cache_ts"), "1772323200");
  // For users.list "True" does not turn on the locale, and team_id keeps only T2's user UX.
  Answer b = t.Get("/users.list", {{"include_locale", "True"}, {"team_id", "T2"}});
  EXPECT_EQ(b.body.find("locale"), std::string::npos);
  EXPECT_EQ(b.json.Find("members")->list()->size(), 1u);
}

TEST(UsersList, PagesWithTheCursor) {
  SlackTwin t;
  PutUsers(t, 5);
  std::string cursor;
  std::string seen;
  // With limit 2, five users come in pages of 2, 2 and 1; next_cursor is repeated as "offset" and
  // is empty only on the last page.
  for (int page = 0; page < 3; ++page) {
    Answer a = t.Get("/users.list", {{"limit", "2"}, {"cursor", cursor}});
    ASSERT_THAT(a, IsOk()) << a.body;
    for (const Value& m : *a.json.Find("members")->list()) seen += m.Find("id")->string_value();
    cursor = a.json.Find("response_metadata")->Find("next_cursor")->string_value();
    EXPECT_EQ(a.json.Find("offset")->string_value(), cursor);
    EXPECT_EQ(cursor.empty(), page == 2);
  }
  EXPECT_EQ(seen, "U1000U1001U1002U1003U1004");
  // A cursor that was never issued answers invalid_cursor.
  EXPECT_THAT(t.Get("/users.list", {{"cursor", "VTEwMDE.00000000"}}), HasError("invalid_cursor"));
}

TEST(UsersList, MoreThanFiveHundredNeedALimit) {
  SlackTwin t;
  PutUsers(t, 500);
  // There are 501 users in all: 500 in T1 and W1 in T2.
  t.Put("state_user", "W1", R"({"id":"W1","team_id":"T2"})");
  EXPECT_THAT(t.Get("/users.list", {}), HasError("limit_required"));
  EXPECT_THAT(t.Get("/users.list", {{"limit", ""}}), HasError("limit_required"));
  // "0", "abc" and " 5" with its leading blank all lift the limit requirement and return every
  // user in one page.
  for (const char* limit : {"0", "abc", " 5"}) {
    Answer a = t.Get("/users.list", {{"limit", limit}});
    ASSERT_THAT(a, IsOk()) << limit;
    EXPECT_EQ(a.json.Find("members")->list()->size(), 501u) << limit;
  }
  // The T1 filter leaves exactly 500 users, which needs no limit, so the count is taken after the
  // team filter.
  EXPECT_THAT(t.Get("/users.list", {{"team_id", "T1"}}), IsOk());
}

TEST(UsersList, CredentialAndScopes) {
  SlackTwin t;
  PutWorld(t);
  EXPECT_THAT(t.Get("/users.list", {}, "", {{"Authorization", "Bearer a"}, {"Authorization", "b"}}),
              HasError("invalid_auth"));
  struct Case {
    const char* caller;
    const char* provided;  // nullptr: the test passes
  };
  // A scopes text splits on blanks and commas, dropping empty pieces. List items stay verbatim, so
  // " users:read" does not match, while empty and non-text items drop. "provided" joins what is
  // left with commas. A null scopes lets the call through even beside "scope", but "scope" alone
  // is read as the list.
  const Case cases[] = {
      {R"({"id":"UBOT","scopes":"chat:write users:read"})", nullptr},
      {R"({"id":"UBOT","scopes":[" users:read","",3,"a"]})", " users:read,a"},
      {R"({"id":"UBOT","scopes":"a,,b c"})", "a,b,c"},
      {R"({"id":"UBOT","scopes":[]})", ""},
      {R"({"id":"UBOT","scopes":null,"scope":"x"})", nullptr},
      {R"({"id":"UBOT","scope":"x"})", "x"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the caller record on the same twin.
    t.Put("state_user", "member", c.caller);
    Answer a = t.Get("/users.list", {});
    if (c.provided == nullptr) {
      EXPECT_THAT(a, IsOk()) << c.caller;
    } else {
      EXPECT_THAT(a, HasError("missing_scope")) << c.caller;
      EXPECT_EQ(At(a, "provided"), "\"" + std::string(c.provided) + "\"") << c.caller;
    }
  }
}

// users.lookupByEmail

TEST(UsersLookupByEmail, MatchesIgnoringCase) {
  SlackTwin t;
  PutWorld(t);
  // U2 keeps its non-ASCII address only at record level; its status_emoji_display_info mixes an
  // object with a number.
  t.Put("state_user", "U2",
        R"({"id":"U2","name":"zoe","email":"Zoë@Example.com",)"
        R"("profile":{"status_emoji_display_info":[{"emoji_name":"x"},3]}})");
  // The query is trimmed of blanks and tabs and compared ignoring letter case.
  Answer a = t.Get("/users.lookupByEmail", {{"email", "  ana.ruiz@EXAMPLE.com\t"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(At(a, "user.id"), R"("U1")");
  // This answer carries a smaller profile than users.info; for example "title" is absent.
  EXPECT_EQ(At(a, "user.profile"),
            R"({"avatar_hash":"","display_name":"Ana","display_name_normalized":"Ana",)"
            R"("email":"Ana.Ruiz@Example.COM","image_192":"","image_24":"","image_32":"",)"
            R"("image_48":"","image_512":"","image_72":"","real_name":"Ana Ruiz",)"
            R"("real_name_normalized":"Ana Ruiz","status_emoji":"","status_text":"","team":"T1"})");
  EXPECT_EQ(At(a, "user.is_admin"), "true");
  // Non-ASCII letters fold too; the record-level address answers as the profile's.
  Answer b = t.Get("/users.lookupByEmail", {{"email", "ZOË@example.COM"}});
  ASSERT_THAT(b, IsOk()) << b.body;
  EXPECT_EQ(At(b, "user.profile.email"), R"("Zoë@Example.com")");
  // The non-object item 3 is dropped, and the object is filled out with empty display fields.
  EXPECT_EQ(At(b, "user.profile.status_emoji_display_info"),
            R"([{"display_alias":"","display_url":"","emoji_name":"x","unicode":""}])");
  // The first of repeated values counts; blanks inside never match.
  EXPECT_THAT(t.Get("/users.lookupByEmail", {{"email", "zoë@example.com"}, {"email", "x"}}),
              IsOk());
  // Only blanks around the address are trimmed; an inner blank makes it a different address.
  EXPECT_THAT(t.Get("/users.lookupByEmail", {{"email", "ana. ruiz@example.com"}}),
              HasError("users_not_found"));
}

TEST(UsersLookupByEmail, ErrorsAndTheSmallestKeyOfSeveral) {
  SlackTwin t;
  PutWorld(t);
  // actor_b folds to the same address as U1, but the key "U1" sorts before "actor_b" in byte
  // order, so the "ana" record answers.
  t.Put("state_user", "actor_b", R"({"id":"U1","name":"copy","email":"ana.ruiz@example.com"})");
  EXPECT_EQ(At(t.Get("/users.lookupByEmail", {{"email", "ana.ruiz@example.com"}}), "user.name"),
            R"("ana")");
  // A blank or missing email is an argument error, not a miss.
  EXPECT_THAT(t.Get("/users.lookupByEmail", {{"email", " "}}), HasError("invalid_arguments"));
  EXPECT_THAT(t.Get("/users.lookupByEmail", {}), HasError("invalid_arguments"));
  EXPECT_THAT(t.Get("/users.lookupByEmail", {{"email", "a@b"}}, "",
                    {{"Authorization", "Bearer a"}, {"Authorization", "b"}}),
              HasError("invalid_auth"));
  // A bot's null address is never found; invalid bytes fold as U+FFFD.
  t.Put("state_user", "U3", R"({"id":"U3","profile":{"email":null}})");
  // The stored address begins with the UTF-8 bytes of U+FFFD, so the query's invalid byte 0xff
  // folds to the same code point and finds U4.
  t.Put("state_user", "U4", "{\"id\":\"U4\",\"email\":\"\xef\xbf\xbd@x\"}");
  // A null profile email is not the text "null".
  EXPECT_THAT(t.Get("/users.lookupByEmail", {{"email", "null"}}), HasError("users_not_found"));
  EXPECT_EQ(At(t.Get("/users.lookupByEmail", {{"email", "\xff@x"}}), "user.id"), R"("U4")");
}

// Which record an address finds: the profile's non-empty text address, else
// the record's own, equal ignoring case code point by code point; of several,
// the smallest key in byte order.
TEST(UsersLookupByEmail, AddressShapesAndTheSmallestKey) {
  SlackTwin t;
  t.Put("state_user", "k1", R"({"id":"U1","email":"rec@x.com","profile":{"email":"prof@x.com"}})");
  t.Put("state_user", "k2", R"({"id":"U2","email":"rec@x.com","profile":{"email":""}})");
  t.Put("state_user", "k3", R"({"id":"U3","email":"num@x.com","profile":{"email":5}})");
  t.Put("state_user", "k4", R"({"id":"U4","email":"list@x.com","profile":[1]})");
  // k5's numeric record address is never used, so only its profile address can match.
  t.Put("state_user", "k5", R"({"id":"U5","email":7,"profile":{"email":"Straße@X.com"}})");
  t.Put("state_user", "k6", R"({"id":"U6","profile":{"email":"kelvin@x.com"}})");
  t.Put("state_user", "k7", R"({"id":"U7","email":"ΣΑΣ@x.com"})");
  t.Put("state_user", "k8", R"({"id":"U8","email":"İ@x.com"})");
  t.Put("state_user", "k9", R"({"id":"U9","profile":{"email":"Dup@X.com"}})");
  t.Put("state_user", "K9", R"({"id":"U10","email":"dup@x.COM"})");
  t.Put("state_user", "k90", R"({"id":"U11","email":"dup@x.com"})");
  t.Put("state_user", "k10", R"({"id":"U12","email":"  pad@x.com"})");
  t.Put("state_user", "k11", R"({"id":"U13","email":"","profile":{"email":null}})");
  struct Case {
    std::string_view name;
    std::string email;
    std::string_view want;  // the answered id; "" for users_not_found
  };
  // Folding maps one code point to one code point. "ß" and "ẞ" match each other but not "ss"; the
  // Kelvin sign matches "k"; final and medial sigma match "Σ"; "İ" matches only itself, neither
  // "i" nor "i" with a combining dot.
  const Case cases[] = {
      {"ProfileAddressHidesTheRecords", "prof@X.COM", "U1"},
      {"EmptyProfileAddress", "rec@x.com", "U2"},
      {"NonTextProfileAddress", "NUM@x.com", "U3"},
      {"ProfileNotAnObject", "list@x.com", "U4"},
      {"NonTextRecordAddressUnused", "7", ""},
      {"SharpS", "STRAßE@x.com", "U5"},
      {"CapitalSharpSFoldsToSharpS", "stra\u1e9ee@x.com", "U5"},
      {"NoFullFolding", "strasse@x.com", ""},
      {"KelvinSign", "\u212aelvin@X.com", "U6"},
      {"FinalSigma", "σας@x.com", "U7"},
      {"DottedCapitalIOnlyItself", "İ@X.COM", "U8"},
      {"DottedCapitalINotI", "i@x.com", ""},
      {"DottedCapitalINotIWithDot", "i\u0307@x.com", ""},
      {"SmallestKeyOfThree", "DUP@x.com", "U10"},
      {"StoredBlanksCount", "pad@x.com", ""},
      {"AnAddressPrefix", "prof@x.co", ""},
      {"EmptyAddressesNeverMatch", "null", ""},
  };
  // All cases query the same store built above.
  for (const Case& c : cases) {
    Answer a = t.Get("/users.lookupByEmail", {{"email", c.email}});
    if (c.want.empty()) {
      EXPECT_THAT(a, HasError("users_not_found")) << c.name;
    } else {
      EXPECT_EQ(At(a, "user.id"), "\"" + std::string(c.want) + "\"") << c.name;
    }
  }
  // A changed or deleted record is found by its new address only.
  t.Put("state_user", "K9", R"({"id":"U10","profile":{"email":"moved@x.com"}})");
  EXPECT_EQ(At(t.Get("/users.lookupByEmail", {{"email", "dup@x.com"}}), "user.id"), R"("U9")");
  EXPECT_EQ(At(t.Get("/users.lookupByEmail", {{"email", "Moved@x.com"}}), "user.id"), R"("U10")");
  t.store().Delete("state_user", "k9");
  // With k9 deleted, k90 is the only record left with that address.
  EXPECT_EQ(At(t.Get("/users.lookupByEmail", {{"email", "dup@x.com"}}), "user.id"), R"("U11")");
}

TEST(UsersLookupByEmail, AMissAmongThousandsOfUsersChangesNothing) {
  SlackTwin t;
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "U" + std::to_string(100000 + i);
    // Each user has its own address, built from its id.
    t.Put("state_user", id, R"({"id":")" + id + R"(","email":")" + id + R"(@example.com"})");
  }
  const std::uint64_t stamp = t.store().Stamp("state_user");
  EXPECT_THAT(t.Get("/users.lookupByEmail", {{"email", "nobody@example.com"}}),
              HasError("users_not_found"));
  EXPECT_EQ(At(t.Get("/users.lookupByEmail", {{"email", "u102999@EXAMPLE.com"}}), "user.id"),
            R"("U102999")");
  // Neither the miss nor the hit may move the state_user stamp.
  EXPECT_EQ(t.store().Stamp("state_user"), stamp);
}

}  // namespace
}  // namespace twin::testing
