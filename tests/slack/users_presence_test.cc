// users.getPresence, users.setPresence, users.setActive and
// users.conversations over small hand-made worlds.
#include <gtest/gtest.h>

#include <string>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"

namespace twin::testing {
namespace {

// Stores the caller under "member" and again under its id UBOT, both away, plus another user U1.
// The tests read and write through both keys.
void PutWorld(SlackTwin& t) {
  t.Put("state_user", "member", R"({"id":"UBOT","name":"bot","presence":"away"})");
  t.Put("state_user", "UBOT", R"({"id":"UBOT","name":"bot","presence":"away"})");
  // The capitalized "Away" is expected to read back as "active", so only the exact text away
  // counts.
  t.Put("state_user", "U1", R"({"id":"U1","presence":"Away"})");
}

// users.getPresence

TEST(UsersGetPresence, SelfKeysOnlyForTheCaller) {
  SlackTwin t;
  PutWorld(t);
  // The first user value is the one used and the repeated one is ignored. Because it names the
  // caller, the answer carries the self-only keys, with last_activity taken from the twin's clock.
  Answer self = t.Get("/users.getPresence", {{"user", "member"}, {"user", "x"}});
  EXPECT_EQ(self.body, R"({"auto_away":true,"connection_count":0,"last_activity":1772323200,)"
                       R"("manual_away":false,"ok":true,"online":false,"presence":"away"})"
                       "\n");
  // Another user's answer carries only ok and presence.
  EXPECT_EQ(t.Get("/users.getPresence", {{"user", "U1"}}).body, R"({"ok":true,"presence":"active"})"
                                                                "\n");
  // The id is not trimmed, so " U1" is unknown. An empty id and an unknown id both give the same
  // error.
  EXPECT_THAT(t.Get("/users.getPresence", {{"user", " U1"}}), HasError("invalid_arguments"));
  EXPECT_THAT(t.Get("/users.getPresence", {{"user", ""}}), HasError("invalid_arguments"));
  EXPECT_THAT(t.Get("/users.getPresence", {{"user", "U404"}}), HasError("invalid_arguments"));
  // Two Authorization headers make the credential unusable.
  EXPECT_THAT(t.Get("/users.getPresence", {{"user", "U1"}}, "",
                    {{"Authorization", "Bearer a"}, {"Authorization", "b"}}),
              HasError("invalid_auth"));
  // Without a caller record nobody is the caller.
  EXPECT_EQ(
      At(t.Get("/users.getPresence", {{"user", "UBOT"}}, "xoxb-1", {{"X-Quelvo-Actor", "nobody"}}),
         "online"),
      "");
}

// Each row adds fields to the caller record to show how the self-only keys are derived from them.
TEST(UsersGetPresence, ControlFields) {
  struct Case {
    const char* record;
    const char* count;
    const char* online;
    const char* last;  // "" for the clock
  };
  // When connection_count is absent it reads as 1; "3" gives 3, 2.9 is truncated to 2 and "abc"
  // gives 0. online is true in every row, whatever presence or online hold. last_activity takes a
  // number as it is, converts ISO text to epoch seconds, and falls back to the clock for
  // fractional text such as "1772323200.5".
  const Case cases[] = {
      {R"("presence":"away","online":true)", "1", "true", ""},
      {R"("presence":5,"connection_count":"3")", "3", "true", ""},
      {R"("connection_count":2.9,"online":"yes")", "2", "true", ""},
      {R"("connection_count":"abc")", "0", "true", ""},
      {R"("last_activity":"2026-01-01T00:00:00Z")", "1", "true", "1767225600"},
      {R"("last_activity":"1772323200.5")", "1", "true", ""},
      {R"("last_activity":12)", "1", "true", "12"},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    // Each row is spliced in after the id, so it must be a valid list of object members.
    t.Put("state_user", "member", std::string(R"({"id":"UBOT",)") + c.record + "}");
    // UBOT is the caller record's id, so this is a query about the caller.
    Answer a = t.Get("/users.getPresence", {{"user", "UBOT"}});
    ASSERT_THAT(a, IsOk()) << c.record;
    EXPECT_EQ(At(a, "connection_count"), c.count) << c.record;
    EXPECT_EQ(At(a, "online"), c.online) << c.record;
    // An empty last stands for the clock value, the same one the first getPresence test expects.
    EXPECT_EQ(At(a, "last_activity"), *c.last ? c.last : "1772323200") << c.record;
  }
}

// users.setPresence

TEST(UsersSetPresence, WritesTheIdKeyedRecord) {
  SlackTwin t;
  PutWorld(t);
  // Makes the id-keyed record differ from the "member" one, so the test can see the write land on
  // UBOT.
  t.Put("state_user", "UBOT", R"({"id":"UBOT","presence":"active"})");
  ASSERT_THAT(t.Post("/users.setPresence", "presence=away", kFormType), IsOk());
  EXPECT_EQ(At(t.Get("/users.getPresence", {{"user", "UBOT"}}), "presence"), R"("away")");
  EXPECT_EQ(At(t.Get("/users.getPresence", {{"user", "member"}}), "presence"), R"("away")");
  ASSERT_THAT(t.Post("/users.setPresence", R"({"presence":"auto"})", kJSONType), IsOk());
  // auto is stored as sent but reported as active, as the store read below confirms.
  EXPECT_EQ(At(t.Get("/users.getPresence", {{"user", "UBOT"}}), "presence"), R"("active")");
  EXPECT_EQ(json::ToString(*Value(t.store().Get("state_user", "UBOT")).Find("presence")),
            R"("auto")");
  // Through the GET alias the query becomes the body.
  ASSERT_THAT(t.Get("/users.setPresence", {{"presence", "away"}}), IsOk());
  EXPECT_EQ(At(t.Get("/users.getPresence", {{"user", "UBOT"}}), "presence"), R"("away")");
  // An actor naming no record: ok, nothing written.
  EXPECT_THAT(t.Post("/users.setPresence", "presence=auto", {kFormType[0], {"X-Quelvo-Actor", "x"}}),
              IsOk());
  // The answer is ok, but no record is created under the unknown key.
  EXPECT_EQ(t.store().Get("state_user", "x"), nullptr);
}

// Each row breaks one rule, and after every refusal UBOT's stored presence must still be away.
TEST(UsersSetPresence, ErrorsComeInTheirOrder) {
  const Fields two_keys = {{"Authorization", "Bearer a"}, {"Authorization", "b"}};
  struct Case {
    const char* name;
    std::string body;
    Fields headers;
    std::string token;
    const char* error;
  };
  // padded sends +away, which form decoding turns into " away", and that is refused. active is
  // refused although getPresence reports it. A repeated key whose second value is AWAY is refused,
  // and so is a JSON number. A body without presence gives invalid_arguments rather than
  // invalid_presence.
  const Case cases[] = {
      {"bad_json", "{", kJSONType, "t", "invalid_json"},
      {"not_object", "[1]", kJSONType, "t", "json_not_object"},
      {"unaccepted", "presence=away", {{"Content-Type", "text/plain"}}, "t", "invalid_form_data"},
      {"form_no_equals", "presence", kFormType, "t", "invalid_form_data"},
      {"json_under_form", R"({"presence":"away"})", kFormType, "t", "invalid_form_data"},
      {"unusable", "presence=away", {kFormType[0], two_keys[0], two_keys[1]}, "", "invalid_auth"},
      {"missing", "", kFormType, "t", "invalid_arguments"},
      {"active", "presence=active", kFormType, "t", "invalid_presence"},
      {"upper", "presence=away&presence=AWAY", kFormType, "t", "invalid_presence"},
      {"padded", "presence=+away", kFormType, "t", "invalid_presence"},
      {"number", R"({"presence":1})", kJSONType, "t", "invalid_presence"},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    PutWorld(t);
    // The unusable row passes no token, leaving the credential to its two Authorization headers.
    Answer a = t.Post("/users.setPresence", c.body, c.headers, c.token);
    EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
    // Value parses the stored record. Its presence is still away, so a refused call writes
    // nothing.
    EXPECT_EQ(json::ToString(*Value(t.store().Get("state_user", "UBOT")).Find("presence")),
              R"("away")")
        << c.name;
  }
}

// users.setActive

TEST(UsersSetActive, MediaTypesAndBodies) {
  struct Case {
    const char* name;
    const char* type;  // "" for no Content-Type
    std::string body;
    const char* error;  // nullptr: ok
  };
  // No type is accepted, and so is text/plain with an empty body, but application/xml is refused
  // even when empty. JSON matches in any case and ignores parameters. A form body may hold empty
  // pieces and "=2", but not a piece without "=".
  const Case cases[] = {
      {"none", "", "", nullptr},
      {"xml_empty", "application/xml", "", "invalid_post_type"},
      {"plain_empty", "text/plain", "", nullptr},
      {"plain_body", "text/plain", "x", "invalid_post_type"},
      {"multipart_body", "multipart/form-data; boundary=b", "--b", "invalid_form_data"},
      {"json_upper", "APPLICATION/JSON; charset=utf-8", "{}", nullptr},
      {"json_bad", "application/json", "{", "invalid_json"},
      {"json_list", "application/json", "[1]", "json_not_object"},
      {"form_piece_without_equals", "application/x-www-form-urlencoded", "a=1&b",
       "invalid_form_data"},
      {"form_empty_pieces", "application/x-www-form-urlencoded", "a=1&&=2", nullptr},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    Fields h;
    // An empty type sends no Content-Type header at all, rather than an empty one.
    if (*c.type) h.push_back({"Content-Type", c.type});
    Answer a = t.Post("/users.setActive", c.body, h);
    if (c.error == nullptr) {
      // A success answers exactly {"ok":true} and nothing more.
      EXPECT_EQ(a.body, "{\"ok\":true}\n") << c.name;
    } else {
      EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
    }
  }
  // With an empty body and no Content-Type the media checks pass, so only the two Authorization
  // headers can cause the refusal.
  SlackTwin t;
  EXPECT_THAT(
      t.Post("/users.setActive", "", {{"Authorization", "Bearer a"}, {"Authorization", "b"}}, ""),
      HasError("invalid_auth"));
}

// users.conversations

void PutChannels(SlackTwin& t) {
  // The caller is U1. The channels are put in out of id order, with C3 first, yet the listings
  // below still come out as C1 C2 C3.
  t.Put("state_user", "member", R"({"id":"U1"})");
  t.Put("state_channel", "C3", R"({"id":"C3","name":"three","is_archived":true})");
  t.Put("state_channel", "C1",
        R"({"id":"C1","name":"one","created":"12","topic":{"value":"t","last_set":4.5},)"
        R"("updated":1700000000123,"is_member":true,"num_members":3})");
  t.Put("state_channel", "C2", R"({"id":"C2","name":"two"})");
  t.Put("state_channel", "D1", R"({"id":"D1","is_im":true,"is_private":true,"user":"U2"})");
  t.Put("state_channel", "G1", R"({"id":"G1","name":"grp","is_private":true})");
  for (const char* key : {"C1:U1", "C2:U1", "C3:U1", "D1:U1", "G1:U1", "C2:U2"}) {
    std::string k = key;
    // The split uses fixed positions, so it needs two-character channel ids: "C2:U1" gives channel
    // "C2" and user "U1".
    std::string channel = k.substr(0, 2);
    std::string user = k.substr(3);
    t.Put("state_membership", k, R"({"channel":")" + channel + R"(","user":")" + user + R"("})");
  }
  // A second membership for C1 and U1 under another key; the listings still show C1 only once.
  t.Put("state_membership", "dup", R"({"channel":"C1","user":"U1"})");
  // A membership in a channel that has no record; it never shows up in a listing.
  t.Put("state_membership", "gone", R"({"channel":"C404","user":"U1"})");
}

std::string Ids(const Answer& a) {
  std::string out;
  const Value* list = a.json.Find("channels");
  // With no channels list, the whole body is returned in angle brackets so that a refusal shows up
  // in the failed comparison.
  if (list == nullptr) return "<" + a.body + ">";
  // Each id is followed by a space, so expected texts end with one.
  for (const Value& c : *list->list()) out += c.Find("id")->string_value() + " ";
  return out;
}

TEST(UsersConversations, ListsTheUsersChannelsOfTheTypes) {
  SlackTwin t;
  PutChannels(t);
  Answer a = t.Get("/users.conversations", {});
  // The default types cover public channels only, so D1 (im) and G1 (private) are left out while
  // archived C3 stays in.
  EXPECT_EQ(Ids(a), "C1 C2 C3 ");
  const Value& first = a.json.Find("channels")->list()->front();
  // The view fills in every missing field. "12" as text becomes 12, topic last_set 4.5 becomes 4,
  // and the record's is_member and num_members do not appear.
  EXPECT_EQ(json::ToString(first),
            R"({"created":12,"creator":"","id":"C1","is_archived":false,"is_channel":true,)"
            R"("is_ext_shared":false,"is_general":false,"is_group":false,"is_im":false,)"
            R"("is_mpim":false,"is_org_shared":false,"is_pending_ext_shared":false,)"
            R"("is_private":false,"is_shared":false,"name":"one","name_normalized":"one",)"
            R"("pending_shared":[],"previous_names":[],"purpose":{"creator":"","last_set":0,)"
            R"("value":""},"topic":{"creator":"","last_set":4,"value":"t"},"unlinked":0,)"
            R"("updated":1700000000123})");
  // Blank entries in types fall back to the default.
  EXPECT_EQ(Ids(t.Get("/users.conversations", {{"types", " , ,"}})), "C1 C2 C3 ");
  // Duplicates collapse, entries are trimmed, and im gives D1 while private_channel gives G1.
  EXPECT_EQ(Ids(t.Get("/users.conversations", {{"types", "im,im, private_channel"}})), "D1 G1 ");
  // exclude_archived accepts YES regardless of case, but "on" does not exclude.
  EXPECT_EQ(Ids(t.Get("/users.conversations", {{"exclude_archived", "YES"}})), "C1 C2 ");
  EXPECT_EQ(Ids(t.Get("/users.conversations", {{"exclude_archived", "on"}})), "C1 C2 C3 ");
  // C2 is U2's only membership, and team_id E1 is accepted.
  EXPECT_EQ(Ids(t.Get("/users.conversations", {{"user", "U2"}, {"team_id", "E1"}})), "C2 ");
  // An unknown user gives an empty list, not an error.
  EXPECT_EQ(Ids(t.Get("/users.conversations", {{"user", "W9"}})), "");
  // When the actor names no record there is no caller, so no channels are listed.
  EXPECT_EQ(Ids(t.Get("/users.conversations", {}, "xoxb-1", {{"X-Quelvo-Actor", "nobody"}})), "");
  Answer im = t.Get("/users.conversations", {{"types", "im"}});
  const Value& d = im.json.Find("channels")->list()->front();
  // im channels report is_channel false and keep their user.
  EXPECT_EQ(json::ToString(*d.Find("is_channel")), "false");
  EXPECT_EQ(json::ToString(*d.Find("is_private")), "true");
  EXPECT_EQ(json::ToString(*d.Find("user")), R"("U2")");
}

TEST(UsersConversations, Pages) {
  SlackTwin t;
  PutChannels(t);
  // A leading plus is accepted in limit.
  Answer a = t.Get("/users.conversations", {{"limit", "+2"}});
  EXPECT_EQ(Ids(a), "C1 C2 ");
  std::string cursor = a.json.Find("response_metadata")->Find("next_cursor")->string_value();
  ASSERT_FALSE(cursor.empty());
  Answer b = t.Get("/users.conversations", {{"limit", "2"}, {"cursor", cursor}});
  EXPECT_EQ(Ids(b), "C3 ");
  // The last page ends with an empty cursor.
  EXPECT_EQ(At(b, "response_metadata.next_cursor"), R"("")");
  // A limit equal to the number of channels also ends with an empty cursor, not one that points at
  // an empty page.
  EXPECT_EQ(At(t.Get("/users.conversations", {{"limit", "3"}}), "response_metadata.next_cursor"),
            R"("")");
  // A limit of 0 returns every channel.
  EXPECT_EQ(Ids(t.Get("/users.conversations", {{"limit", "0"}})), "C1 C2 C3 ");
  // 999 is accepted, while 1000 is refused with invalid_limit in the errors test.
  EXPECT_THAT(t.Get("/users.conversations", {{"limit", "999"}}), IsOk());
}

// A types list of many repeated names reads as its distinct names in the
// order they first came: the scope test names the first type not granted.
TEST(UsersConversations, ManyRepeatedTypes) {
  // Repeats the type n times, each followed by a comma, so the text ends with a comma. With 50000
  // repeats each list runs to hundreds of thousands of characters.
  auto repeated = [](std::string_view type, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) (out += type) += ",";
    return out;
  };
  struct Case {
    std::string_view name;
    const char* scopes;
    std::string types;
    std::string_view want;  // the channel ids, or the scope the refusal needs
  };
  // AllGranted lists C1 C2 C3 D1, which does not follow the order of types. In LaterTypeRefused im
  // is granted, so public_channel is the first type not granted, and the refusal needs
  // channels:read even though it comes after 50000 ims. In InvalidLast the bad name at the very
  // end is still found.
  const Case cases[] = {
      {"AllGranted", R"(["channels:read","im:read"])",
       repeated("im", 50000) + repeated("public_channel", 50000), "C1 C2 C3 D1 "},
      {"FirstTypeRefused", R"(["channels:read"])",
       repeated("im", 50000) + repeated("public_channel", 50000), "im:read"},
      {"LaterTypeRefused", R"(["im:read"])",
       repeated("im", 50000) + "public_channel," + repeated("im", 50000), "channels:read"},
      {"InvalidLast", R"(["channels:read","im:read"])", repeated("im", 50000) + "bogus",
       "invalid_types"},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    PutChannels(t);
    // Replaces the caller from PutChannels with one holding the row's scopes.
    t.Put("state_user", "member", std::string(R"({"id":"U1","scopes":)") + c.scopes + "}");
    Answer a = t.Get("/users.conversations", {{"types", c.types}});
    // want is read three ways: a channel list when it starts with C, the invalid_types error, or
    // otherwise the scope the refusal needs.
    if (c.want.starts_with("C")) {
      EXPECT_EQ(Ids(a), c.want) << c.name;
    } else if (c.want == "invalid_types") {
      EXPECT_THAT(a, HasError("invalid_types")) << c.name;
    } else {
      EXPECT_THAT(a, HasError("missing_scope")) << c.name;
      // At gives the value in JSON form, so the scope name is wrapped in quotes.
      EXPECT_EQ(At(a, "needed"), "\"" + std::string(c.want) + "\"") << c.name;
    }
  }
}

TEST(UsersConversations, ErrorsComeInTheirOrder) {
  struct Case {
    const char* name;
    const char* caller;
    Fields query;
    const char* error;
  };
  // A scope refusal comes before bad types, limit and cursor, and an empty scopes list also
  // refuses. A bad cursor comes before a limit that is too high, and limit 1000 comes before a bad
  // type. A type in upper case is refused before user B1 is looked at. user B1 and team_id X1 each
  // give invalid_arguments.
  const Case cases[] = {
      {"scope_before_all",
       R"({"id":"U1","scopes":"groups:read"})",
       {{"types", "public_channel,bogus"}, {"limit", "x"}, {"cursor", "x"}},
       "missing_scope"},
      {"empty_scopes", R"({"id":"U1","scopes":[]})", {}, "missing_scope"},
      {"cursor_before_limit",
       R"({"id":"U1"})",
       {{"cursor", "nopoint"}, {"limit", "5000"}},
       "invalid_cursor"},
      {"limit_high", R"({"id":"U1"})", {{"limit", "1000"}, {"types", "x"}}, "invalid_limit"},
      {"limit_negative", R"({"id":"U1"})", {{"limit", "-1"}}, "invalid_limit"},
      {"limit_text", R"({"id":"U1"})", {{"limit", "ten"}}, "invalid_limit"},
      {"types_upper", R"({"id":"U1"})", {{"types", "IM"}, {"user", "B1"}}, "invalid_types"},
      {"types_mixed", R"({"id":"U1"})", {{"types", "im,word"}}, "invalid_types"},
      {"user_b", R"({"id":"U1"})", {{"user", "B1"}, {"team_id", "X"}}, "invalid_arguments"},
      {"team_x", R"({"id":"U1"})", {{"team_id", "X1"}}, "invalid_arguments"},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    PutChannels(t);
    // Overrides the caller stored by PutChannels for each row.
    t.Put("state_user", "member", c.caller);
    Answer a = t.Get("/users.conversations", c.query);
    EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
  }
  SlackTwin t;
  PutChannels(t);
  t.Put("state_user", "member", R"({"id":"U1","scopes":["channels:read"," im:read",4]})");
  Answer a = t.Get("/users.conversations", {{"types", "im,mpim"}});
  // List entries are trimmed and the number is dropped. im is granted, so the refusal names
  // mpim:read, the first type not granted.
  EXPECT_EQ(a.body, R"({"error":"missing_scope","needed":"mpim:read","ok":false,)"
                    R"("provided":"channels:read,im:read"})"
                    "\n");
  // Two Authorization headers are enough for a credential refusal, whatever the stored caller
  // holds.
  EXPECT_THAT(t.Get("/users.conversations", {}, "",
                    {{"Authorization", "Bearer a"}, {"Authorization", "b"}}),
              HasError("invalid_auth"));
}

}  // namespace
}  // namespace twin::testing
