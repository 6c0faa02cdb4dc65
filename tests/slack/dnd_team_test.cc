// dnd.info, dnd.teamInfo, team.info and team.profile.get over small
// hand-made worlds.
#include <gtest/gtest.h>

#include <string>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"

namespace twin::testing {
namespace {

// The record keyed "member" is the caller, and tests overwrite it to change who calls. It shares
// the id UBOT with a record that has no DND data. U1 carries a DND object that disagrees with its
// own top-level dnd_enabled. U3 has a non-object "dnd" and a top-level start time given as text.
void PutWorld(SlackTwin& t) {
  t.Put("state_user", "member",
        R"({"id":"UBOT","team_id":"T1","dnd":{"dnd_enabled":true,"next_dnd_start_ts":5,)"
        R"("next_dnd_end_ts":6,"snooze_enabled":false}})");
  t.Put("state_user", "UBOT", R"({"id":"UBOT","team_id":"T1"})");
  t.Put("state_user", "U1",
        R"({"id":"U1","dnd":{"dnd_enabled":true,"next_dnd_start_ts":1772398800.7,)"
        R"("next_dnd_end_ts":"1772431200","snooze_enabled":true},"dnd_enabled":false})");
  t.Put("state_user", "U2", R"({"id":"U2","deleted":true,"dnd_enabled":true})");
  t.Put("state_user", "U3", R"({"id":"U3","dnd":"off","next_dnd_start_ts":"9"})");
  t.Put("state_team", "T1",
        R"({"id":"T1","name":"Studio","domain":"studio","email_domain":"s.example",)"
        R"("icon":{"image_34":"x"},"is_verified":true})");
}

// This is the tail of a dnd.info answer for a user without DND data: both flags false and both
// timestamps 0. Callers prepend "{", and bodies end with a newline.
constexpr const char* kDefaults = R"("dnd_enabled":false,"next_dnd_end_ts":0,)"
                                  R"("next_dnd_start_ts":0,"ok":true,"snooze_enabled":false})";

TEST(DndInfo, ReadsTheDndObjectElseTheRecord) {
  SlackTwin t;
  PutWorld(t);
  // The object wins over U1's top-level false. The fractional start time is answered as the
  // integer 1772398800, and the end time given as text is answered as a number.
  EXPECT_EQ(t.Get("/dnd.info", {{"user", "U1"}}).body,
            R"({"dnd_enabled":true,"next_dnd_end_ts":1772431200,"next_dnd_start_ts":1772398800,)"
            R"("ok":true,"snooze_enabled":true})"
            "\n");
  EXPECT_EQ(t.Get("/dnd.info", {{"user", "UBOT"}}).body, std::string("{") + kDefaults + "\n");
  // U3's "dnd" is not an object, so the top-level text "9" is read and answered as a number.
  EXPECT_EQ(At(t.Get("/dnd.info", {{"user", "U3"}}), "next_dnd_start_ts"), "9");
  // A deleted user is still answered, here from its top-level dnd_enabled.
  EXPECT_EQ(At(t.Get("/dnd.info", {{"user", "U2"}}), "dnd_enabled"), "true");
  // With no user, the caller's own DND object answers, giving start 5.
  EXPECT_EQ(At(t.Get("/dnd.info", {}), "next_dnd_start_ts"), "5");
  EXPECT_EQ(At(t.Get("/dnd.info", {{"user", "member"}}), "next_dnd_end_ts"), "6");
  // team_id alone does not change the target, so the caller's end time of 6 still answers.
  EXPECT_EQ(At(t.Get("/dnd.info", {{"team_id", "T1"}}), "next_dnd_end_ts"), "6");
  // An actor header naming no user answers the defaults rather than an error.
  EXPECT_EQ(t.Get("/dnd.info", {}, "xoxb-1", {{"X-Quelvo-Actor", "nobody"}}).body,
            std::string("{") + kDefaults + "\n");
}

// Each row makes one check fire ahead of the later ones. Blank scopes fail before the unknown user
// is looked up. "dnd:read" is found after trimming inside token_scopes. A repeated user whose
// first value is unknown gives user_not_found before the repetition is refused.
TEST(DndInfo, ErrorsComeInTheirOrder) {
  struct Case {
    const char* name;
    const char* caller;
    Fields query;
    const char* error;
  };
  const Case cases[] = {
      {"blank_scopes", R"({"id":"UBOT","scopes":"  "})", {{"user", "U404"}}, "missing_scope"},
      {"unknown",
       R"({"id":"UBOT","token_scopes":"a, dnd:read"})",
       {{"user", "U404"}},
       "user_not_found"},
      {"repeated_unknown_first",
       R"({"id":"UBOT"})",
       {{"user", "U404"}, {"user", "U1"}},
       "user_not_found"},
      {"hidden_target", R"({"id":"UBOT"})", {{"user", "UH"}}, "user_not_visible"},
      {"hidden_self", R"({"id":"UBOT","user_not_visible":true})", {}, "user_not_visible"},
      {"repeated", R"({"id":"UBOT"})", {{"user", "U1"}, {"user", "U1"}}, "invalid_arguments"},
      {"team_twice", R"({"id":"UBOT"})", {{"team_id", "T"}, {"team_id", "T"}}, "invalid_arguments"},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    PutWorld(t);
    t.Put("state_user", "member", c.caller);
    // UH is hidden by a JSON false in is_visible; the text "false" in the UV record below does not
    // hide a user.
    t.Put("state_user", "UH", R"({"id":"UH","is_visible":false})");
    EXPECT_THAT(t.Get("/dnd.info", c.query), HasError(c.error)) << c.name;
  }
  SlackTwin t;
  PutWorld(t);
  t.Put("state_user", "UV", R"({"id":"UV","is_visible":"false"})");
  EXPECT_THAT(t.Get("/dnd.info", {{"user", "UV"}}), IsOk());
  t.Put("state_user", "member", R"({"id":"UBOT","scopes":["a",1,"b"]})");
  // The provided field joins the list's string items with commas and drops the number.
  EXPECT_EQ(At(t.Get("/dnd.info", {}), "provided"), R"("a,b")");
  // Two Authorization headers are refused as invalid_auth.
  EXPECT_THAT(t.Get("/dnd.info", {}, "", {{"Authorization", "Bearer a"}, {"Authorization", "b"}}),
              HasError("invalid_auth"));
}

TEST(DndTeamInfo, AnswersEachUserByItsId) {
  SlackTwin t;
  PutWorld(t);
  // The text is split at commas, trimmed and cleared of blanks, and a repeated U1 gives one entry.
  // "member" resolves to its record id UBOT, and that record is listed last among the UBOT ids, so
  // its DND object answers. Unlike dnd.info, U1's top-level dnd_enabled false wins here, and U3's
  // missing end time answers 1.
  Answer a = t.Get("/dnd.teamInfo", {{"users", " UBOT ,U1,, U1,member,U3"}});
  EXPECT_EQ(At(a, "users"),
            R"({"U1":{"dnd_enabled":false,"next_dnd_end_ts":1772431200,)"
            R"("next_dnd_start_ts":1772398800,"snooze_enabled":true},)"
            R"("U3":{"dnd_enabled":false,"next_dnd_end_ts":1,"next_dnd_start_ts":9,)"
            R"("snooze_enabled":false},)"
            R"("UBOT":{"dnd_enabled":true,"next_dnd_end_ts":6,"next_dnd_start_ts":5,)"
            R"("snooze_enabled":false}})");
  struct Case {
    const char* name;
    const char* caller;
    Fields query;
    const char* error;
  };
  // Here a deleted or unknown user gives user_not_visible, where dnd.info answers user_not_found.
  // A users text holding only commas and blanks counts as absent.
  const Case cases[] = {
      {"scope_list", R"({"id":"UBOT","scopes":["a","b"]})", {{"users", "U1"}}, "missing_scope"},
      {"no_users", R"({"id":"UBOT"})", {{"users", " , ,"}}, "no_users_provided"},
      {"absent", R"({"id":"UBOT"})", {}, "no_users_provided"},
      {"deleted", R"({"id":"UBOT"})", {{"users", "U1,U2"}}, "user_not_visible"},
      {"unknown", R"({"id":"UBOT"})", {{"users", "U404"}}, "user_not_visible"},
  };
  // One world serves every row; only the caller record changes between them.
  for (const Case& c : cases) {
    t.Put("state_user", "member", c.caller);
    EXPECT_THAT(t.Get("/dnd.teamInfo", c.query), HasError(c.error)) << c.name;
  }
  // Only "scopes" counts, and a blank text or an empty list skips the test.
  for (const char* caller :
       {R"({"id":"UBOT","scopes":" "})", R"({"id":"UBOT","scopes":[]})",
        R"({"id":"UBOT","token_scopes":"x"})", R"({"id":"UBOT","scopes":"x, dnd:read"})"}) {
    t.Put("state_user", "member", caller);
    EXPECT_THAT(t.Get("/dnd.teamInfo", {{"users", "U1"}}), IsOk()) << caller;
  }
  t.Put("state_user", "member", R"({"id":"UBOT","scopes":" a ,b"})");
  // The provided text is echoed untrimmed.
  EXPECT_EQ(At(t.Get("/dnd.teamInfo", {{"users", "U1"}}), "provided"), R"(" a ,b")");
}

// A long list of ids, most repeated: the answer names each user once, and of
// ids that name one user the last one's record answers.
TEST(DndTeamInfo, ManyRepeatedIdsAnswerEachUserOnce) {
  SlackTwin t;
  t.Put("state_user", "member", R"({"id":"UBOT"})");
  // The ids run from U100000 to U101999. Fifty descending rounds make a list of 100,000 ids, each
  // followed by a comma.
  constexpr int kUsers = 2000;
  auto id = [](int i) { return "U" + std::to_string(100000 + i); };
  for (int i = 0; i < kUsers; ++i) t.Put("state_user", id(i), R"({"id":")" + id(i) + R"("})");
  // Keyed apart from the record it shares its id with.
  t.Put("state_user", "X5", R"({"id":"U100005","dnd_enabled":true})");
  std::string descending;
  for (int round = 0; round < 50; ++round) {
    for (int i = kUsers - 1; i >= 0; --i) descending += id(i) + ",";
  }
  struct Case {
    std::string_view name;
    std::string users;
    std::string_view want_u100005;  // dnd_enabled of the entry "U100005"
  };
  // "X5" names a record whose id is U100005. Placed after every plain U100005, its dnd_enabled
  // true answers. Placed first, the later plain records win and answer false.
  const Case cases[] = {
      {"CopyLast", descending + "X5", "true"},
      {"CopyFirst", "X5," + descending, "false"},
  };
  for (const Case& c : cases) {
    Answer a = t.Get("/dnd.teamInfo", {{"users", c.users}});
    ASSERT_THAT(a, IsOk()) << c.name;
    const Value* users = a.json.Find("users");
    ASSERT_NE(users, nullptr) << c.name;
    // Exactly 2000 entries shows that X5 merged into U100005's entry instead of adding one more.
    EXPECT_EQ(users->map()->size(), static_cast<std::size_t>(kUsers)) << c.name;
    EXPECT_EQ(At(a, "users.U100005.dnd_enabled"), c.want_u100005) << c.name;
    // A user without DND data answers both timestamps as 1 here, against 0 in dnd.info's defaults.
    EXPECT_EQ(At(a, "users.U101999"),
              R"({"dnd_enabled":false,"next_dnd_end_ts":1,"next_dnd_start_ts":1,)"
              R"("snooze_enabled":false})")
        << c.name;
  }
  // One unknown id anywhere in the list refuses the whole answer.
  EXPECT_THAT(t.Get("/dnd.teamInfo", {{"users", descending + "U404," + descending}}),
              HasError("user_not_visible"));
}

TEST(TeamInfo, AnswersTheTeamObject) {
  SlackTwin t;
  PutWorld(t);
  // The stored fields come back with url, is_sfdc_auto_slack and lob_sales_home_enabled added.
  EXPECT_EQ(At(t.Get("/team.info", {}), "team"),
            R"({"domain":"studio","email_domain":"s.example","icon":{"image_34":"x"},"id":"T1",)"
            R"("is_sfdc_auto_slack":false,"is_verified":true,"lob_sales_home_enabled":false,)"
            R"("name":"Studio","url":"http://127.0.0.1:8080/"})");
  t.Put("state_team", "T2", R"({"id":"T2","enterprise_id":null,"locale":5})");
  // The team value is trimmed, and the domain is ignored once a team is named. Missing icon and
  // is_verified fields are filled in, while null and non-text fields pass through unchanged.
  EXPECT_EQ(At(t.Get("/team.info", {{"team", " T2 "}, {"domain", "zzz"}}), "team"),
            R"({"enterprise_id":null,"icon":{"image_default":true},"id":"T2",)"
            R"("is_sfdc_auto_slack":false,"is_verified":false,"lob_sales_home_enabled":false,)"
            R"("locale":5})");
  // A caller whose team names nothing falls back to the smallest key.
  t.Put("state_user", "member", R"({"id":"UBOT","team_id":"T404"})");
  EXPECT_EQ(At(t.Get("/team.info", {}), "team.id"), R"("T1")");
}

// A deleted caller fails before scopes are checked. Blank scopes give missing_scope and echo "  "
// untrimmed. With team:read present, an unknown team is team_not_found. A domain lookup needs the
// caller's team to hold an enterprise_id: a T1 caller gets team_not_on_enterprise, and an
// enterprise caller naming an unknown domain gets team_not_found.
TEST(TeamInfo, ErrorsComeInTheirOrder) {
  struct Case {
    const char* name;
    const char* caller;
    Fields query;
    const char* error;
  };
  const Case cases[] = {
      {"deleted", R"({"id":"UBOT","deleted":true,"scopes":"x"})", {}, "invalid_auth"},
      {"scope", R"({"id":"UBOT","scopes":"  "})", {}, "missing_scope"},
      {"unknown_team",
       R"({"id":"UBOT","scopes":"a, team:read"})",
       {{"team", "T404"}},
       "team_not_found"},
      {"not_enterprise",
       R"({"id":"UBOT","team_id":"T1"})",
       {{"domain", "studio"}},
       "team_not_on_enterprise"},
      {"unknown_domain", R"({"id":"UBOT","team_id":"TE"})", {{"domain", "nope"}}, "team_not_found"},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    PutWorld(t);
    t.Put("state_team", "TE", R"({"id":"TE","enterprise_id":"E1","domain":"ent"})");
    t.Put("state_user", "member", c.caller);
    Answer a = t.Get("/team.info", c.query);
    EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
    if (std::string(c.error) == "missing_scope") {
      EXPECT_EQ(At(a, "provided"), R"("  ")");
    }
  }
  SlackTwin t;
  PutWorld(t);
  t.Put("state_team", "TE", R"({"id":"TE","enterprise_id":"E1","domain":"ent"})");
  t.Put("state_user", "member", R"({"id":"UBOT","team_id":"TE"})");
  // The domain is trimmed before the lookup, so " studio " finds T1.
  EXPECT_EQ(At(t.Get("/team.info", {{"domain", " studio "}}), "team.id"), R"("T1")");
  SlackTwin empty;
  // With no team stored at all, there is nothing to fall back to.
  EXPECT_THAT(empty.Get("/team.info", {}), HasError("team_not_found"));
  EXPECT_THAT(
      empty.Get("/team.info", {}, "", {{"Authorization", "Bearer a"}, {"Authorization", "b"}}),
      HasError("invalid_auth"));
}

TEST(TeamProfileGet, FiltersFieldsAndSections) {
  SlackTwin t;
  PutWorld(t);
  // A team without a profile answers two empty lists.
  EXPECT_EQ(t.Get("/team.profile.get", {}).body,
            R"({"ok":true,"profile":{"fields":[],"sections":[]}})"
            "\n");
  t.Put("state_team", "T1",
        R"({"id":"T1","profile":{"fields":[{"id":"F1"},"text",{"id":"F2","is_hidden":true},)"
        R"({"id":"F3","is_hidden":"true"}],"sections":[{"id":"S1"}]}})");
  // "hidden" keeps only fields whose is_hidden is JSON true, and "visible" keeps the other
  // objects. The non-object "text" is dropped by both, and an empty visibility filters nothing.
  EXPECT_EQ(At(t.Get("/team.profile.get", {{"visibility", "hidden"}}), "profile.fields"),
            R"([{"id":"F2","is_hidden":true}])");
  EXPECT_EQ(At(t.Get("/team.profile.get", {{"visibility", "visible"}}), "profile.fields"),
            R"([{"id":"F1"},{"id":"F3","is_hidden":"true"}])");
  EXPECT_EQ(At(t.Get("/team.profile.get", {{"visibility", ""}}), "profile.sections"),
            R"([{"id":"S1"}])");
  // When "profile" is not an object, the fields come from the top-level profile_fields.
  t.Put("state_team", "T1", R"({"id":"T1","profile":5,"profile_fields":[{"id":"P"}]})");
  EXPECT_EQ(At(t.Get("/team.profile.get", {}), "profile"),
            R"({"fields":[{"id":"P"}],"sections":[]})");
}

// token_revoked is checked before deleted, and both deleted and is_inactive give account_inactive.
// The provided echo is empty for blank scopes, keeps "a,,b" as given and reads a token_scopes
// list, which dnd.teamInfo ignores. Visibility must match exactly, so "ALL" and " all" are
// refused.
TEST(TeamProfileGet, ErrorsComeInTheirOrder) {
  struct Case {
    const char* name;
    const char* caller;
    Fields query;
    const char* error;
    const char* provided;
  };
  const Case cases[] = {
      {"revoked_first", R"({"token_revoked":true,"deleted":true})", {}, "token_revoked", ""},
      {"deleted", R"({"deleted":true})", {}, "account_inactive", ""},
      {"inactive", R"({"is_inactive":true})", {}, "account_inactive", ""},
      {"invalid_flag", R"({"invalid_auth":true})", {}, "invalid_auth", ""},
      {"blank_scopes", R"({"scopes":"  "})", {}, "missing_scope", ""},
      {"empty_piece", R"({"scopes":"a,,b"})", {}, "missing_scope", "a,,b"},
      {"token_scopes", R"({"token_scopes":["x"]})", {}, "missing_scope", "x"},
      {"upper",
       R"({"scopes":"users.profile:read"})",
       {{"visibility", "ALL"}},
       "invalid_arguments",
       ""},
      {"padded", R"({})", {{"visibility", " all"}}, "invalid_arguments", ""},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    PutWorld(t);
    t.Put("state_user", "member", c.caller);
    Answer a = t.Get("/team.profile.get", c.query);
    EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
    if (std::string(c.error) == "missing_scope") {
      EXPECT_EQ(At(a, "provided"), "\"" + std::string(c.provided) + "\"") << c.name;
    }
  }
  SlackTwin t;
  // An empty twin answers ok here, where team.info answers team_not_found.
  EXPECT_THAT(t.Get("/team.profile.get", {}), IsOk());
  EXPECT_THAT(
      t.Get("/team.profile.get", {}, "", {{"Authorization", "Bearer a"}, {"Authorization", "b"}}),
      HasError("invalid_auth"));
}

}  // namespace
}  // namespace twin::testing
