#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "slack/twin_config.h"
#include "tests/testing/slack_fixture.h"
#include "twin/json.h"

namespace twin::testing {
namespace {

const Fields kTwoKeys = {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}};

// The world as auth.test sees it: the default caller is a copy of a bot user.
void PutWorld(SlackTwin& t) {
  t.Put("state_user", "member",
        R"({"id":"U0BOT","name":"studio-bot","team_id":"T1","is_bot":true,"bot_id":"B1",)"
        R"("app_id":"A1","profile":{"display_name":"Bot"}})");
  t.Put("state_user", "U0BOT", R"({"id":"U0BOT","name":"studio-bot","team_id":"T1"})");
  t.Put("state_user", "actor_b", R"({"id":"U3","name":"admin","team_id":"T1"})");
  t.Put(
      "state_team", "T1",
      R"({"id":"T1","name":"Design Studio","domain":"design","url":"https://design.slack.com/"})");
}

Answer AuthTest(SlackTwin& t, const Fields& headers = {}, const std::string& body = "") {
  Fields h = headers;
  bool has_auth = false;
  for (const auto& [k, v] : h) has_auth = has_auth || k == "Authorization";
  if (!has_auth) h.push_back({"Authorization", "Bearer xoxb-test"});
  return t.Call("POST", "/auth.test", body, h);
}

TEST(AuthTest, AnswersTheDefaultCallerAndItsTeam) {
  SlackTwin t;
  PutWorld(t);
  Answer a = AuthTest(t);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"app_id":"A1","bot_id":"B1","is_enterprise_install":false,"ok":true,)"
                    R"("team":"Design Studio","team_id":"T1","url":"http://127.0.0.1:8080/",)"
                    R"("user":"studio-bot","user_id":"U0BOT"})"
                    "\n");
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");
}

TEST(AuthTest, TheActorHeaderChoosesTheCaller) {
  SlackTwin t;
  PutWorld(t);
  Answer b = AuthTest(t, {{"X-Quelvo-Actor", "actor_b"}});
  ASSERT_THAT(b, IsOk());
  EXPECT_EQ(json::ToString(*b.json.Find("user_id")), R"("U3")");
  EXPECT_EQ(b.json.Find("bot_id"), nullptr);
  EXPECT_THAT(AuthTest(t, {{"X-Quelvo-Actor", "nobody"}}), HasError("invalid_auth"));
}

TEST(AuthTest, ErrorsComeInTheirOrder) {
  struct Case {
    const char* name;
    Fields headers;
    std::string body;
    const char* actor_record;  // stored under "member"; "" for none
    bool team;
    const char* error;
  };
  const Case cases[] = {
      {"json_list", kJSONType, "[1]", R"({"id":"U1"})", true, "json_not_object"},
      {"json_list_before_credential",
       {kTwoKeys[0], kTwoKeys[1], kJSONType[0]},
       "[1]",
       R"({"id":"U1"})",
       true,
       "json_not_object"},
      {"bad_json", kJSONType, "{", R"({"id":"U1"})", true, "invalid_json"},
      {"unaccepted_type",
       {{"Content-Type", "text/plain"}},
       "x=1",
       R"({"id":"U1"})",
       true,
       "invalid_json"},
      {"unusable_credential", kTwoKeys, "", R"({"id":"U1"})", true, "not_authed"},
      {"no_caller", {}, "", "", true, "invalid_auth"},
      {"caller_without_id", {}, "", R"({"name":"x"})", true, "invalid_auth"},
      {"caller_with_empty_id", {}, "", R"({"id":""})", true, "invalid_auth"},
      {"caller_with_number_id", {}, "", R"({"id":5})", true, "invalid_auth"},
      {"no_team", {}, "", R"({"id":"U1","team_id":"T1"})", false, "invalid_auth"},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    if (*c.actor_record) t.Put("state_user", "member", c.actor_record);
    if (c.team) t.Put("state_team", "T1", R"({"id":"T1"})");
    Answer a = AuthTest(t, c.headers, c.body);
    EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
  }
}

TEST(AuthTest, AnEmptyBodyPassesWhateverItsType) {
  SlackTwin t;
  PutWorld(t);
  EXPECT_THAT(AuthTest(t, {{"Content-Type", "text/plain"}}), IsOk());
  EXPECT_THAT(AuthTest(t, kJSONType, R"({"ignored":1})"), IsOk());
}

TEST(AuthTest, UserNameFallsBackThroughFourSources) {
  struct Case {
    const char* caller;
    const char* user;  // nullptr: no "user" key
  };
  const Case cases[] = {
      {R"({"id":"U1","name":"n","profile":{"display_name":"d","real_name":"p"},"real_name":"r"})",
       "n"},
      {R"({"id":"U1","name":"","profile":{"display_name":"d","real_name":"p"},"real_name":"r"})",
       "d"},
      {R"({"id":"U1","name":5,"profile":{"display_name":"","real_name":"p"},"real_name":"r"})",
       "p"},
      {R"({"id":"U1","profile":{"display_name":1,"real_name":null},"real_name":"r"})", "r"},
      {R"({"id":"U1","profile":"display_name","real_name":"r"})", "r"},
      {R"({"id":"U1","profile":{}})", nullptr},
      {R"({"id":"U1","real_name":""})", nullptr},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    t.Put("state_user", "member", c.caller);
    t.Put("state_team", "T1", R"({"id":"T1"})");
    Answer a = AuthTest(t);
    ASSERT_THAT(a, IsOk()) << c.caller;
    const Value* user = a.json.Find("user");
    if (c.user == nullptr) {
      EXPECT_EQ(user, nullptr) << c.caller;
    } else {
      ASSERT_NE(user, nullptr) << c.caller;
      EXPECT_EQ(user->string_value(), c.user) << c.caller;
    }
  }
}

TEST(AuthTest, TeamIsTheCallersElseTheFirstByKey) {
  SlackTwin t;
  t.Put("state_team", "T0", R"({"id":"T0","name":"First","url":"https://first.example/"})");
  t.Put("state_team", "key-2", R"({"id":"T2","name":"Second"})");
  struct Case {
    const char* caller;
    const char* want;  // the answer less "ok", "user_id" and "is_enterprise_install"
  };
  const Case cases[] = {
      {R"({"id":"U1","team_id":"key-2"})", R"({"team":"Second","team_id":"key-2"})"},
      {R"({"id":"U1","team_id":"T2"})", R"({"team":"Second","team_id":"T2"})"},
      {R"({"id":"U1","team_id":"T9"})",
       R"({"team":"First","team_id":"T9","url":"https://first.example/"})"},
      {R"({"id":"U1","team_id":""})",
       R"({"team":"First","team_id":"T0","url":"https://first.example/"})"},
      {R"({"id":"U1","team_id":7})",
       R"({"team":"First","team_id":"T0","url":"https://first.example/"})"},
  };
  for (const Case& c : cases) {
    t.Put("state_user", "member", c.caller);
    Answer a = AuthTest(t);
    ASSERT_THAT(a, IsOk()) << c.caller;
    MapRef rest = std::make_shared<Map>(*a.json.map());
    rest->erase("ok");
    rest->erase("user_id");
    rest->erase("is_enterprise_install");
    EXPECT_EQ(json::ToString(Value(rest)), c.want) << c.caller;
  }
}

TEST(AuthTest, TeamIdIsEmptyWhenNeitherRecordHasOne) {
  SlackTwin t;
  t.Put("state_user", "member", R"({"id":"U1"})");
  t.Put("state_team", "T1", R"({"id":5,"name":""})");
  Answer a = AuthTest(t);
  EXPECT_EQ(a.body, R"({"is_enterprise_install":false,"ok":true,"team_id":"","user_id":"U1"})"
                    "\n");
}

TEST(AuthTest, UrlIsBuiltFromTheDomainWhenNoneIsStored) {
  ::setenv("QUELVO_PRESERVE_SERVICE_URLS", "1", 1);
  SlackTwin raw;
  ::unsetenv("QUELVO_PRESERVE_SERVICE_URLS");
  SlackTwin rewriting;
  for (SlackTwin* t : {&raw, &rewriting}) {
    t->Put("state_user", "member", R"({"id":"U1","team_id":"T1"})");
    t->Put("state_team", "T1", R"({"id":"T1","domain":"acme","url":""})");
  }
  EXPECT_EQ(AuthTest(raw).json.Find("url")->string_value(),
            std::string("https://acme.") + slack::kAPIHost + "/");
  EXPECT_EQ(json::ToString(*AuthTest(rewriting).json.Find("url")), R"("http://127.0.0.1:8080/")");
}

TEST(AuthTest, EnterpriseInstallAsksTheTeamFirst) {
  struct Case {
    const char* team_flag;    // JSON member text or ""
    const char* caller_flag;  // JSON member text or ""
    const char* want;
  };
  const Case cases[] = {
      {"", "", "false"},
      {R"(,"is_enterprise_install":false)", R"(,"is_enterprise_install":true)", "false"},
      {R"(,"is_enterprise_install":true)", R"(,"is_enterprise_install":false)", "true"},
      {"", R"(,"is_enterprise_install":true)", "true"},
      {R"(,"is_enterprise_install":"true")", R"(,"is_enterprise_install":true)", "true"},
      {R"(,"is_enterprise_install":1)", "", "false"},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    t.Put("state_user", "member", std::string(R"({"id":"U1")") + c.caller_flag + "}");
    t.Put("state_team", "T1",
          std::string(R"({"id":"T1","enterprise_id":"E1")") + c.team_flag + "}");
    Answer a = AuthTest(t);
    ASSERT_THAT(a, IsOk());
    EXPECT_EQ(json::ToString(*a.json.Find("is_enterprise_install")), c.want)
        << c.team_flag << " / " << c.caller_flag;
    EXPECT_EQ(json::ToString(*a.json.Find("enterprise_id")), R"("E1")");
  }
}

TEST(AuthTest, BotKeysOnlyForABooleanBot) {
  struct Case {
    const char* caller;
    const char* keys;  // the bot keys answered, as JSON
  };
  const Case cases[] = {
      {R"({"id":"U1","is_bot":true,"bot_id":"B1","app_id":"A1","app_name":"App"})",
       R"({"app_id":"A1","app_name":"App","bot_id":"B1"})"},
      {R"({"id":"U1","is_bot":true,"bot_id":"","app_id":5})", "{}"},
      {R"({"id":"U1","is_bot":"true","bot_id":"B1","app_id":"A1"})", "{}"},
      {R"({"id":"U1","is_bot":false,"bot_id":"B1"})", "{}"},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    t.Put("state_user", "member", c.caller);
    t.Put("state_team", "T1", R"({"id":"T1"})");
    Answer a = AuthTest(t);
    ASSERT_THAT(a, IsOk()) << c.caller;
    MapRef keys = std::make_shared<Map>();
    for (const char* k : {"bot_id", "app_id", "app_name"}) {
      if (const Value* v = a.json.Find(k)) (*keys)[k] = *v;
    }
    EXPECT_EQ(json::ToString(Value(keys)), c.keys) << c.caller;
  }
}

TEST(AuthTest, NeverEchoesTheToken) {
  SlackTwin t;
  PutWorld(t);
  Answer a = t.PostForm("/auth.test", {{"x", "1"}}, "xoxb-secret-token");
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(a.body.find("secret"), std::string::npos);
}

// api.test

TEST(ApiTest, EchoesTheBodyLessTheToken) {
  SlackTwin t;
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    const char* want;
  };
  const Case cases[] = {
      {"only_token", "application/x-www-form-urlencoded", "token=xoxb-1", R"({"ok":true})"},
      {"empty_body", "", "", R"({"ok":true})"},
      {"form_fields", "application/x-www-form-urlencoded", "b=2&a=1&token=t&Token=T",
       R"({"args":{"Token":"T","a":"1","b":"2"},"ok":true})"},
      {"form_repeats_and_lists", "application/x-www-form-urlencoded", "a=1&a=2&l[]=x&l[]=y",
       R"({"args":{"a":"2","l":["x","y"]},"ok":true})"},
      {"json_values", "application/json", R"({"n":1.5,"b":false,"z":null,"o":{"k":[1]}})",
       R"({"args":{"b":false,"n":1.5,"o":{"k":[1]},"z":null},"ok":true})"},
      {"json_error_text", "application/json", R"({"error":"boom","x":1})",
       R"({"args":{"error":"boom","x":1},"error":"boom","ok":false})"},
      {"json_error_number", "application/json", R"({"error":42})",
       R"({"args":{"error":42},"error":"","ok":false})"},
      {"json_error_null", "application/json", R"({"error":null,"token":"t"})",
       R"({"args":{"error":null},"error":"","ok":false})"},
      {"form_error", "application/x-www-form-urlencoded", "error=my_code",
       R"({"args":{"error":"my_code"},"error":"my_code","ok":false})"},
      {"form_that_does_not_parse", "application/x-www-form-urlencoded", "a=%zz", R"({"ok":true})"},
      {"json_list", "application/json", "[1]", R"({"error":"json_not_object","ok":false})"},
      {"json_invalid", "application/json", "{", R"({"error":"invalid_json","ok":false})"},
      {"unaccepted_type", "text/plain", "a=1", R"({"error":"invalid_json","ok":false})"},
      {"empty_unaccepted", "text/plain", "", R"({"ok":true})"},
  };
  for (const Case& c : cases) {
    Fields h;
    if (!c.content_type.empty()) h.push_back({"Content-Type", c.content_type});
    Answer a = t.Call("POST", "/api.test", c.body, h);
    EXPECT_EQ(a.status, 200) << c.name;
    EXPECT_EQ(a.body, std::string(c.want) + "\n") << c.name;
  }
}

TEST(ApiTest, NeedsNoUsableCredential) {
  SlackTwin t;
  EXPECT_EQ(t.PostForm("/api.test", {{"x", "1"}}, "").body,
            "{\"args\":{\"x\":\"1\"},\"ok\":true}\n");
  Answer two =
      t.Call("POST", "/api.test", "x=1",
             {kTwoKeys[0], kTwoKeys[1], {"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(two.body, "{\"args\":{\"x\":\"1\"},\"ok\":true}\n");
}

TEST(ApiTest, AGetQueryIsEchoedAsABodyAndAPostQueryIsIgnored) {
  SlackTwin t;
  EXPECT_EQ(t.Call("GET", "/api.test?foo=bar&token=t").body,
            "{\"args\":{\"foo\":\"bar\"},\"ok\":true}\n");
  EXPECT_EQ(t.Call("GET", "/api/api.test?error=e").body,
            "{\"args\":{\"error\":\"e\"},\"error\":\"e\",\"ok\":false}\n");
  EXPECT_EQ(t.Call("POST", "/api.test?foo=bar").body, "{\"ok\":true}\n");
}

}  // namespace
}  // namespace twin::testing
