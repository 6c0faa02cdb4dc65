/*
 * Tests the conversations.info endpoint of the Slack twin through the fixture's SlackTwin. Each
 * test stores channel and caller records with Put, sends a GET, and checks either the whole
 * channel object or single keys of it. The fixture's constructor stores a caller record with no
 * scopes, and such a caller passes the scope test until a test overwrites that record. The helpers
 * render JSON back to text, so every check is an exact string, including key order and number
 * format.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"

namespace twin::testing {
namespace {

constexpr char kPath[] = "/conversations.info";
// Two bearer headers make a credential that is presented but unusable; tests pair them with an
// empty token.
const Fields kTwoKeys = {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}};
// 2026-03-01T00:00:00Z, the fixture's clock.
constexpr char kNow[] = "1772323200";

class InfoTest : public ::testing::Test {
 protected:
  // Caller U1 under key "member"; FallbacksForAnEmptyRecord expects it as the default creator.
  InfoTest() { t_.Put("state_user", "member", R"({"id":"U1","name":"bot"})"); }

  // Every call carries the token "xoxb-test"; headers are extra, so a test can add an actor or a
  // second credential.
  Answer Info(Fields query, const Fields& headers = {}) {
    return t_.Get(kPath, query, "xoxb-test", headers);
  }

  // On a missing channel the answer body is appended, so a failed check shows the error the
  // endpoint gave.
  static std::string Channel(const Answer& a) {
    const Value* c = a.json.Find("channel");
    return c ? json::ToString(*c) : "<absent> " + a.body;
  }

  // Gives "<absent>" both when the channel object is missing and when the key is, so absence
  // checks cannot tell the two apart.
  static std::string Key(const Answer& a, const char* key) {
    const Value* c = a.json.Find("channel");
    const Value* v = c ? c->Find(key) : nullptr;
    return v ? json::ToString(*v) : "<absent>";
  }

  SlackTwin t_;
};

TEST_F(InfoTest, AChannelWithItsDefaults) {
  t_.Put("state_channel", "C1",
         R"({"id":"C1","name":"General","created":1700000000,"creator":"U9","team_id":"T1",
             "topic":{"value":"t","creator":"U9","last_set":"3"},"user":"U5",
             "previous_names":["a",2],"num_members":4,"priority":1})");
  // The blank padding around the id is trimmed. The expected object shows how fields are derived:
  // non-string previous_names items become "", topic last_set "3" becomes the number 3, and
  // updated is created times 1000 (1700000000 to 1700000000000). Without the include flags, user,
  // num_members and priority are dropped.
  Answer a = Info({{"channel", " C1 "}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(Channel(a),
            R"({"context_team_id":"T1","created":1700000000,"creator":"U9","id":"C1",)"
            R"("is_archived":false,"is_channel":true,"is_ext_shared":false,"is_general":false,)"
            R"("is_group":false,"is_im":false,"is_mpim":false,"is_org_shared":false,)"
            R"("is_pending_ext_shared":false,"is_private":false,"is_shared":false,)"
            R"("name":"General","name_normalized":"General","parent_conversation":null,)"
            R"("pending_connected_team_ids":[],"pending_shared":[],"previous_names":["a",""],)"
            R"("purpose":{"creator":"","last_set":0,"value":""},"shared_team_ids":["T1"],)"
            R"("topic":{"creator":"U9","last_set":3,"value":"t"},"unlinked":0,)"
            R"("updated":1700000000000})");
}

TEST_F(InfoTest, ADirectConversationHasItsOwnShape) {
  t_.Put("state_channel", "d5", R"({"id":"d5","user":"U2","name":"x","is_member":true,
                                    "last_read":"1.000000","properties":{"a":1}})");
  // This answer keeps user, is_member, last_read and properties, and has no name, topic or purpose
  // keys.
  Answer a = Info({{"channel", "d5"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(Key(a, "is_im"), "true");
  EXPECT_EQ(Key(a, "is_private"), "true");
  EXPECT_EQ(Key(a, "is_channel"), "false");
  EXPECT_EQ(Key(a, "user"), "\"U2\"");
  EXPECT_EQ(Key(a, "is_member"), "true");
  EXPECT_EQ(Key(a, "last_read"), "\"1.000000\"");
  EXPECT_EQ(Key(a, "properties"), R"({"a":1})");
  for (const char* k :
       {"name", "name_normalized", "is_general", "previous_names", "topic", "purpose"}) {
    EXPECT_EQ(Key(a, k), "<absent>") << k;
  }
  // Scope test of a direct conversation needs im:read.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":["channels:read"]})");
  // The answer body ends in a newline, and "provided" echoes the caller's scopes.
  EXPECT_EQ(Info({{"channel", "d5"}}).body,
            R"({"error":"missing_scope","needed":"im:read","ok":false,"provided":"channels:read"})"
            "\n");
}

TEST_F(InfoTest, FallbacksForAnEmptyRecord) {
  // Only an empty shared_team_ids is stored, so every other field falls back.
  t_.Put("state_channel", "G7", R"({"shared_team_ids":[]})");
  Answer a = Info({{"channel", "G7"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(Key(a, "id"), "\"G7\"");
  EXPECT_EQ(Key(a, "is_private"), "true");
  // The missing creation time comes from the fixture clock, and updated is that time in
  // milliseconds, kNow with "000" appended.
  EXPECT_EQ(Key(a, "created"), kNow);
  EXPECT_EQ(Key(a, "updated"), std::string(kNow) + "000");
  EXPECT_EQ(Key(a, "creator"), "\"U1\"");
  EXPECT_EQ(Key(a, "context_team_id"), "\"T000000000\"");
  // An empty team list is replaced by the placeholder team.
  EXPECT_EQ(Key(a, "shared_team_ids"), R"(["T000000000"])");
  EXPECT_EQ(Key(a, "is_member"), "<absent>");
  EXPECT_EQ(Key(a, "last_read"), "<absent>");
  EXPECT_EQ(Key(a, "locale"), "<absent>");
  EXPECT_EQ(Key(a, "num_members"), "<absent>");
  // With no caller record the creator is the placeholder.
  EXPECT_EQ(Key(Info({{"channel", "G7"}}, {{"X-Quelvo-Actor", "nobody"}}), "creator"),
            "\"U000000000\"");
  // A creation time beyond the millisecond range saturates instead of wrapping.
  t_.Put("state_channel", "G7", R"({"created":1e300})");
  // 1e300 seconds times 1000 exceeds int64, so updated holds the largest int64 value.
  EXPECT_NE(Info({{"channel", "G7"}}).body.find(R"("updated":9223372036854775807})"),
            std::string::npos);
}

TEST_F(InfoTest, OptionalLocaleAndMemberCount) {
  t_.Put("state_channel", "C1", R"({"id":"C1","members":["a","b","c"]})");
  t_.Put("state_channel", "C2", R"({"id":"C2","num_members":"7","locale":"fr-FR","members":[]})");
  struct Case {
    const char* channel;
    const char* flag;
    const char* want_locale;
    const char* want_members;
  };
  // The flags " Y " (trimmed), "t" and "TRUE" turn both options on, while "on" and "0" leave them
  // off. C1 gets the default locale en-US and counts its three members; C2's text num_members "7"
  // wins over its empty list.
  const Case kCases[] = {
      {"C1", "t", "\"en-US\"", "3"},       {"C1", " Y ", "\"en-US\"", "3"},
      {"C2", "TRUE", "\"fr-FR\"", "7"},    {"C2", "on", "<absent>", "<absent>"},
      {"C2", "0", "<absent>", "<absent>"},
  };
  for (const Case& c : kCases) {
    Answer a =
        Info({{"channel", c.channel}, {"include_locale", c.flag}, {"include_num_members", c.flag}});
    EXPECT_EQ(Key(a, "locale"), c.want_locale) << c.channel << c.flag;
    EXPECT_EQ(Key(a, "num_members"), c.want_members) << c.channel << c.flag;
  }
  t_.Put("state_channel", "C3", R"({"id":"C3"})");
  // With neither a count nor a member list, the count is 0.
  EXPECT_EQ(Key(Info({{"channel", "C3"}, {"include_num_members", "1"}}), "num_members"), "0");
}

TEST_F(InfoTest, FoundByKeyOrId) {
  t_.Put("state_channel", "key", R"({"id":"C8","name":"n"})");
  EXPECT_EQ(Key(Info({{"channel", "key"}}), "id"), "\"C8\"");
  EXPECT_EQ(Key(Info({{"channel", "C8"}}), "id"), "\"C8\"");
  // A channel's name is neither its key nor its id, so it is not found.
  EXPECT_THAT(Info({{"channel", "n"}}), HasError("channel_not_found"));
}

TEST_F(InfoTest, ErrorsComeInTheirOrder) {
  t_.Put("state_channel", "C1", R"({"id":"C1"})");
  t_.Put("state_channel", "L1", R"({"id":"L1","limited_access":true})");
  t_.Put("state_channel", "L2", R"({"id":"L2","is_limited_access":true})");
  t_.Put("state_channel", "L3", R"({"id":"L3","is_limited_access":"true"})");
  struct Case {
    const char* name;
    const char* channel;
    bool unusable_credential;
    const char* error;  // "" passes
  };
  // The rows fix the order. A blank or unknown channel and limited access are refused before the
  // credential is checked. Only a boolean flag counts as limited access, so the text "true"
  // passes. A bad credential is refused last.
  const Case kCases[] = {
      {"blank", "  ", true, "channel_not_found"},
      {"missing_before_credential", "C9", true, "channel_not_found"},
      {"limited", "L1", true, "channel_is_limited_access"},
      {"is_limited", "L2", false, "channel_is_limited_access"},
      {"limited_text_is_not", "L3", false, ""},
      {"credential_last", "C1", true, "invalid_auth"},
  };
  for (const Case& c : kCases) {
    Answer a = t_.Get(kPath, {{"channel", c.channel}}, c.unusable_credential ? "" : "xoxb-test",
                      c.unusable_credential ? kTwoKeys : Fields{});
    // An empty error string marks a row that must pass.
    if (*c.error == '\0') {
      EXPECT_THAT(a, IsOk()) << c.name << a.body;
    } else {
      EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
    }
  }
  // The scope test comes before the credential.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":["x"]})");
  Answer a = t_.Get(kPath, {{"channel", "C1"}}, "", kTwoKeys);
  EXPECT_THAT(a, HasError("missing_scope"));
}

TEST_F(InfoTest, ScopeTestReadsOnlyAListOfScopes) {
  t_.Put("state_channel", "C1", R"({"id":"C1"})");
  t_.Put("state_channel", "G1", R"({"id":"G1"})");
  t_.Put("state_channel", "M1", R"({"id":"M1","is_mpim":true})");
  struct Case {
    const char* name;
    const char* scopes;
    const char* channel;
    const char* want;  // "" passes
  };
  // Only a non-empty list is tested. Items are not trimmed, and a non-string item gives an empty
  // entry, so "provided" ends in a comma. Ids starting with G need groups:read, and an is_mpim
  // record needs mpim:read.
  const Case kCases[] = {
      {"text_skips", R"("channels:read")", "C1", ""},
      {"empty_list_skips", "[]", "G1", ""},
      {"trailing_blank_fails", R"(["channels:read "])", "C1",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":"channels:read "})"},
      {"private_by_initial", R"(["channels:read",3])", "G1",
       R"({"error":"missing_scope","needed":"groups:read","ok":false,"provided":"channels:read,"})"},
      {"mpim", R"(["mpim:read"])", "M1", ""},
      {"mpim_needs_mpim", R"(["groups:read"])", "M1",
       R"({"error":"missing_scope","needed":"mpim:read","ok":false,"provided":"groups:read"})"},
  };
  for (const Case& c : kCases) {
    // Each row overwrites the caller record, so no row's scopes carry over to the next.
    t_.Put("state_user", "member", std::string(R"({"id":"U1","scopes":)") + c.scopes + "}");
    Answer a = Info({{"channel", c.channel}});
    if (*c.want == '\0') {
      EXPECT_THAT(a, IsOk()) << c.name << a.body;
    } else {
      EXPECT_EQ(a.body, std::string(c.want) + "\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace twin::testing
