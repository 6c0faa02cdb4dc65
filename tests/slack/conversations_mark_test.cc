/*
 * Exercises /conversations.mark, which writes the posted ts into the caller's membership record as
 * last_read. The fixture seeds caller U1, channel C1 with its own last_read, channel C2 whose
 * stored is_member is true but which has no membership record, and membership C1:U1. The tests
 * cover where the marker lands, how the membership is found, the membership's scopes, and the
 * order of body, credential, argument, channel, membership and ts errors. Each failure must leave
 * C1:U1 untouched.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"

namespace twin::testing {
namespace {

constexpr char kPath[] = "/conversations.mark";
// Both the mixed-case media type and the charset parameter are accepted, so this body is still
// read as JSON.
const Fields kJSON = {{"Authorization", "Bearer xoxb-t"},
                      {"Content-Type", "Application/JSON; charset=utf-8"}};
const Fields kForm = {{"Authorization", "Bearer xoxb-t"},
                      {"Content-Type", "application/x-www-form-urlencoded"}};

class MarkTest : public ::testing::Test {
 protected:
  MarkTest() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"bot"})");
    t_.Put("state_channel", "C1", R"({"id":"C1","last_read":"0.000001"})");
    t_.Put("state_channel", "C2", R"({"id":"C2","is_member":true})");
    t_.Put("state_membership", "C1:U1", R"({"channel":"C1","user":"U1","last_read":"1.000000"})");
  }

  // Posts the raw body, form-encoded unless other headers are given.
  Answer Mark(const std::string& body, const Fields& headers = kForm) {
    return t_.Call("POST", kPath, body, headers);
  }

  // Renders the membership record as compact JSON, or "<absent>" when no record has the key.
  std::string Stored(const std::string& key) {
    MapRef m = t_.store().Get("state_membership", key);
    return m ? json::ToString(Value(m)) : "<absent>";
  }

  SlackTwin t_;
};

TEST_F(MarkTest, StoresTheTsInTheCallersMembership) {
  EXPECT_EQ(Mark("channel=C1&ts=5.000000").body, "{\"ok\":true}\n");
  // The record keeps its channel and user, and last_read is replaced with the given text.
  EXPECT_EQ(Stored("C1:U1"), R"({"channel":"C1","last_read":"5.000000","user":"U1"})");
  // An older marker replaces a newer one; the text is stored as given.
  ASSERT_THAT(Mark(R"({"channel":"C1","ts":"1.5"})", kJSON), IsOk());
  EXPECT_EQ(Stored("C1:U1"), R"({"channel":"C1","last_read":"1.5","user":"U1"})");
  // The channel's own marker, which conversations.info answers, stays.
  EXPECT_EQ(json::ToString(Value(t_.store().Get("state_channel", "C1"))),
            R"({"id":"C1","last_read":"0.000001"})");
}

TEST_F(MarkTest, MembershipFoundByScanThenKeyForms) {
  // A scan finds the first record in key order that names both.
  t_.store().Delete("state_membership", "C1:U1");
  // "b" is put before "a", so the record found follows key order, not the order of insertion.
  t_.Put("state_membership", "b", R"({"channel":"C1","user":"U1","scopes":"x, groups:write"})");
  t_.Put("state_membership", "a", R"({"channel":"C1","user":"U1","extra":1,"scopes":"im:write"})");
  ASSERT_THAT(Mark("channel=C1&ts=2.0"), IsOk());
  // Only "a" gains last_read, and its other fields, including scopes, are kept.
  EXPECT_EQ(Stored("a"),
            R"({"channel":"C1","extra":1,"last_read":"2.0","scopes":"im:write","user":"U1"})");
  EXPECT_EQ(Stored("b"), R"({"channel":"C1","scopes":"x, groups:write","user":"U1"})");
  // Failing a scan, a key form holding any record is taken and completed
  // under its own key.
  t_.store().Delete("state_membership", "a");
  t_.store().Delete("state_membership", "b");
  t_.Put("state_membership", "C1|U1", R"({"note":"n"})");
  ASSERT_THAT(Mark("channel=C1&ts=3.0"), IsOk());
  // The record's note stays beside the added channel, user and last_read.
  EXPECT_EQ(Stored("C1|U1"), R"({"channel":"C1","last_read":"3.0","note":"n","user":"U1"})");
}

TEST_F(MarkTest, ScopesOfTheMembershipRecord) {
  struct Case {
    const char* scopes;
    const char* want;  // "" passes
  };
  // Membership scopes read as text. channels:read alone fails, while groups:write and
  // channels:manage pass, the text split on commas and trimmed. A list is not read, so it provides
  // nothing. The provided field repeats the stored text untrimmed.
  const Case kCases[] = {
      {R"("channels:read")",
       R"({"error":"missing_scope","needed":"channels:write","ok":false,"provided":"channels:read"})"},
      {R"(" a , groups:write")", ""},
      {R"("channels:manage")", ""},
      {R"(["channels:write"])",
       R"({"error":"missing_scope","needed":"channels:write","ok":false,"provided":""})"},
      {R"(" x ")",
       R"({"error":"missing_scope","needed":"channels:write","ok":false,"provided":" x "})"},
  };
  for (const Case& c : kCases) {
    t_.Put("state_membership", "C1:U1",
           std::string(R"({"channel":"C1","user":"U1","scopes":)") + c.scopes + "}");
    Answer a = Mark("channel=C1&ts=9.9");
    if (*c.want == '\0') {
      EXPECT_THAT(a, IsOk()) << c.scopes << a.body;
      MapRef stored = t_.store().Get("state_membership", "C1:U1");
      // A passing mark stores the ts and leaves the scopes as they were.
      EXPECT_EQ(json::ToString(stored->at("last_read")), "\"9.9\"") << c.scopes;
      EXPECT_EQ(json::ToString(stored->at("scopes")), c.scopes);
    } else {
      EXPECT_EQ(a.body, std::string(c.want) + "\n") << c.scopes;
      // A refused mark adds no last_read to the record.
      EXPECT_EQ(t_.store().Get("state_membership", "C1:U1")->count("last_read"), 0u) << c.scopes;
    }
  }
}

TEST_F(MarkTest, ErrorsComeInTheirOrder) {
  const Fields two_keys = {{"Authorization", "Bearer a"},
                           {"Authorization", "Bearer b"},
                           {"Content-Type", "application/x-www-form-urlencoded"}};
  const Fields json_two_keys = {{"Authorization", "Bearer a"},
                                {"Authorization", "Bearer b"},
                                {"Content-Type", "application/json"}};
  struct Case {
    const char* name;
    std::string body;
    Fields headers;
    const char* error;
  };
  // Body errors (invalid_json, json_not_object, invalid_form_data) win over the missing
  // credential. A form with a bad escape yields no arguments at all. After the credential come the
  // arguments, where a number ts counts as missing. Next comes the channel, which is not trimmed,
  // since "+" decodes to a blank. Then membership, ignoring the stored is_member flag. The ts
  // comes last and must be digits, one point and digits, with no sign or blanks.
  const Case kCases[] = {
      {"invalid_json", "{", json_two_keys, "invalid_json"},
      {"not_object", "[1]", json_two_keys, "json_not_object"},
      {"form_with_no_equals", "channel", two_keys, "invalid_form_data"},
      {"form_looking_like_json", "{\"channel\":\"C1\"}", two_keys, "invalid_form_data"},
      {"form_that_fails_has_no_arguments", "a=%zz&channel=C1&ts=1.0", kForm, "invalid_arguments"},
      {"credential_after_body", "channel=C1", two_keys, "invalid_auth"},
      {"empty_body", "", kForm, "invalid_arguments"},
      {"ts_number", R"({"channel":"C1","ts":1.5})", kJSON, "invalid_arguments"},
      {"channel_untrimmed", "channel=+C1&ts=1.0", kForm, "channel_not_found"},
      {"unknown_channel", "channel=C9&ts=x", kForm, "channel_not_found"},
      {"not_member_despite_flag", "channel=C2&ts=x", kForm, "not_in_channel"},
      {"ts_no_point", "channel=C1&ts=5", kForm, "invalid_timestamp"},
      {"ts_trailing_point", "channel=C1&ts=5.", kForm, "invalid_timestamp"},
      {"ts_leading_point", "channel=C1&ts=.5", kForm, "invalid_timestamp"},
      {"ts_sign", "channel=C1&ts=-1.5", kForm, "invalid_timestamp"},
      {"ts_two_points", "channel=C1&ts=1.2.3", kForm, "invalid_timestamp"},
      {"ts_blank", "channel=C1&ts=1.5+", kForm, "invalid_timestamp"},
  };
  for (const Case& c : kCases) {
    Answer a = Mark(c.body, c.headers);
    EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
    // Every refusal leaves the seeded membership exactly as it was.
    EXPECT_EQ(Stored("C1:U1"), R"({"channel":"C1","last_read":"1.000000","user":"U1"})") << c.name;
  }
  // A caller without a record has no login, so no membership.
  EXPECT_THAT(Mark("channel=C1&ts=1.0", {{"Authorization", "Bearer xoxb-t"},
                                         {"Content-Type", "application/x-www-form-urlencoded"},
                                         {"X-Quelvo-Actor", "nobody"}}),
              HasError("not_in_channel"));
}

}  // namespace
}  // namespace twin::testing
