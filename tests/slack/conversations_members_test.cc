/*
 * Exercises /conversations.members, which lists a channel's members from the membership records
 * that name it, or from the channel's stored members list when none do. The fixture seeds caller
 * U1, channel C1 with a stored list of one user, and five C1 membership records put out of order,
 * so sorting and paging are visible. The tests cover paging with the shared cursor, where members
 * come from, limit reading, channel types and their scopes, the order of errors, and deleted
 * callers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"

namespace twin::testing {
namespace {

constexpr char kPath[] = "/conversations.members";
const Fields kTwoKeys = {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}};

class MembersTest : public ::testing::Test {
 protected:
  MembersTest() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"bot"})");
    // C1's stored list holds UX, which never appears while records name C1.
    t_.Put("state_channel", "C1", R"({"id":"C1","members":["UX"]})");
    for (const char* u : {"U5", "U3", "U1", "U4", "U2"}) {
      t_.Put("state_membership", std::string("C1:") + u,
             std::string(R"({"channel":"C1","user":")") + u + "\"}");
    }
  }

  Answer Members(Fields query) { return t_.Get(kPath, query); }

  // Returns the member texts in answer order, or nothing when the answer has no members list.
  static std::vector<std::string> Ids(const Answer& a) {
    std::vector<std::string> out;
    const Value* members = a.json.Find("members");
    if (members == nullptr || !members->is_list()) return out;
    for (const Value& m : *members->list()) out.push_back(m.string_value());
    return out;
  }

  static std::string NextCursor(const Answer& a) {
    const Value* meta = a.json.Find("response_metadata");
    const Value* next = meta ? meta->Find("next_cursor") : nullptr;
    return next && next->is_string() ? next->string_value() : "<absent>";
  }

  SlackTwin t_;
};

TEST_F(MembersTest, MembershipRecordsSortedAndPaged) {
  // The channel argument is trimmed. Records come back sorted by user, U1 to U5, in pages of two.
  Answer first = Members({{"channel", " C1 "}, {"limit", "2"}});
  ASSERT_THAT(first, IsOk()) << first.body;
  EXPECT_EQ(Ids(first), (std::vector<std::string>{"U1", "U2"}));
  // As with conversations.list, the cursor encodes the last id on the page.
  EXPECT_EQ(NextCursor(first), encodeCursor("U2"));
  Answer second = Members({{"channel", "C1"}, {"limit", "2"}, {"cursor", NextCursor(first)}});
  EXPECT_EQ(Ids(second), (std::vector<std::string>{"U3", "U4"}));
  Answer third = Members({{"channel", "C1"}, {"limit", "2"}, {"cursor", NextCursor(second)}});
  EXPECT_EQ(Ids(third), (std::vector<std::string>{"U5"}));
  EXPECT_EQ(NextCursor(third), "");
  // "V" sorts after every "U" id, so the page is empty but is still a list, with the empty cursor.
  Answer past = Members({{"channel", "C1"}, {"cursor", encodeCursor("V")}});
  ASSERT_THAT(past, IsOk());
  EXPECT_EQ(past.body, R"({"members":[],"ok":true,"response_metadata":{"next_cursor":""}})"
                       "\n");
}

TEST_F(MembersTest, MembershipRecordsOfTheArgumentElseTheStoredList) {
  // Records of other channels, non-text and empty users do not count;
  // duplicates do.
  t_.Put("state_membership", "x", R"({"channel":"C1","user":"U1"})");
  t_.Put("state_membership", "y", R"({"channel":"C1","user":""})");
  t_.Put("state_membership", "z", R"({"channel":"C1","user":7})");
  t_.Put("state_membership", "C1:U9", R"({"channel":"C2","user":"U9"})");
  EXPECT_EQ(Ids(Members({{"channel", "C1"}})),
            (std::vector<std::string>{"U1", "U1", "U2", "U3", "U4", "U5"}));
  t_.Put("state_channel", "C2", R"({"id":"C2","members":["Ub","",3,"Ua"]})");
  // "C1:U9" names C2, so it must go before C2 is queried, or C2 would answer from that record
  // instead of its stored list.
  t_.store().Delete("state_membership", "C1:U9");
  // With no records, the stored list answers sorted, with its empty and non-text entries skipped.
  EXPECT_EQ(Ids(Members({{"channel", "C2"}})), (std::vector<std::string>{"Ua", "Ub"}));
  t_.Put("state_channel", "C3", R"({"id":"C3"})");
  Answer none = Members({{"channel", "C3"}});
  ASSERT_THAT(none, IsOk());
  // A channel with neither records nor a stored list answers an empty members list and an empty
  // cursor.
  EXPECT_EQ(json::ToString(*none.json.Find("members")), "[]");
  EXPECT_EQ(NextCursor(none), "");
}

TEST_F(MembersTest, LimitReading) {
  // Adds 1090 records for C1, 1095 with the fixture's five, so the cap of 1000 can be seen.
  for (int i = 10; i < 1100; ++i) {
    t_.Put("state_membership", "big:" + std::to_string(i),
           R"({"channel":"C1","user":"W)" + std::to_string(i) + "\"}");
  }
  struct Case {
    const char* limit;
    int size;  // -1: invalid_limit
  };
  // An empty limit takes 100, a plus sign is accepted, and values above 1000 are cut to 1000.
  // Unlike conversations.list, "0" is refused, as are negatives, non-integers, exponents, infinity
  // and NaN.
  const Case kCases[] = {
      {"", 100},      {"1", 1},    {"+7", 7},   {"1000", 1000}, {"1001", 1000},
      {"5000", 1000}, {"0", -1},   {"-3", -1},  {"abc", -1},    {"1e30", -1},
      {"Inf", -1},    {"NaN", -1}, {"1.5", -1},
  };
  for (const Case& c : kCases) {
    Answer a = Members({{"channel", "C1"}, {"limit", c.limit}});
    if (c.size < 0) {
      EXPECT_THAT(a, HasError("invalid_limit")) << c.limit;
    } else {
      ASSERT_THAT(a, IsOk()) << c.limit;
      EXPECT_EQ(static_cast<int>(Ids(a).size()), c.size) << c.limit;
    }
  }
}

TEST_F(MembersTest, ChannelTypes) {
  struct Case {
    const char* record;
    const char* needed;  // "" refused as unsupported
  };
  // The type text is matched exactly and wins over flags. dm and im need im:read, mpdm needs
  // mpim:read, group and private need groups:read, and public and channel need channels:read. An
  // empty or non-text type falls back on the bool flags is_group, is_mpim and is_im, and with none
  // of them set, channels:read is needed. Other type texts, including case and blank variants, are
  // refused.
  const Case kCases[] = {
      {R"({"type":"dm"})", "im:read"},
      {R"({"type":"im","is_mpim":true})", "im:read"},
      {R"({"type":"mpdm"})", "mpim:read"},
      {R"({"type":"group"})", "groups:read"},
      {R"({"type":"private"})", "groups:read"},
      {R"({"type":"public"})", "channels:read"},
      {R"({"type":"channel"})", "channels:read"},
      {R"({"type":"","is_group":true})", "groups:read"},
      {R"({"type":5,"is_mpim":true})", "mpim:read"},
      {R"({"is_im":true})", "im:read"},
      {R"({"is_im":"true"})", "channels:read"},
      {R"({"type":"Channel"})", ""},
      {R"({"type":"shared"})", ""},
      {R"({"type":" im"})", ""},
  };
  // The caller's only scope is "none", so every supported type fails its scope check, and the
  // needed field shows that type's scope.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":"none"})");
  for (const Case& c : kCases) {
    t_.Put("state_channel", "K1", c.record);
    // The bad cursor "!" shows that the type check runs before the cursor check, and the cursor
    // check before the scope check.
    Answer a = Members({{"channel", "K1"}, {"cursor", "!"}});
    if (*c.needed == '\0') {
      EXPECT_THAT(a, HasError("method_not_supported_for_channel_type")) << c.record;
      continue;
    }
    EXPECT_THAT(a, HasError("invalid_cursor")) << c.record;
    a = Members({{"channel", "K1"}});
    EXPECT_EQ(json::ToString(*a.json.Find("needed")), std::string("\"") + c.needed + "\"")
        << c.record;
  }
}

TEST_F(MembersTest, ErrorsComeInTheirOrder) {
  struct Case {
    const char* name;
    Fields query;
    bool unusable_credential;
    const char* error;
  };
  // The channel is checked first, even before an unusable credential, then the cursor, then the
  // limit, and last the credential.
  const Case kCases[] = {
      {"blank_channel", {{"channel", " "}}, true, "channel_not_found"},
      {"unknown_channel", {{"channel", "C9"}, {"cursor", "!"}}, true, "channel_not_found"},
      {"cursor_not_base64",
       {{"channel", "C1"}, {"cursor", "!!"}, {"limit", "0"}},
       true,
       "invalid_cursor"},
      {"cursor_garbage", {{"channel", "C1"}, {"cursor", "Z2FyYmFnZQ"}}, false, "invalid_cursor"},
      {"cursor_padded",
       {{"channel", "C1"}, {"cursor", "VTI=." + cursorSum("U2")}},
       false,
       "invalid_cursor"},
      {"limit_before_credential", {{"channel", "C1"}, {"limit", "0"}}, true, "invalid_limit"},
      {"credential", {{"channel", "C1"}}, true, "invalid_auth"},
  };
  for (const Case& c : kCases) {
    Answer a = t_.Get(kPath, c.query, c.unusable_credential ? "" : "xoxb-test",
                      c.unusable_credential ? kTwoKeys : Fields{});
    EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
  }
  // A cursor is trimmed like the other arguments.
  EXPECT_THAT(Members({{"channel", "C1"}, {"cursor", " " + encodeCursor("U2") + " "}}), IsOk());
}

TEST_F(MembersTest, DeletedCallersAndScopes) {
  struct Case {
    const char* name;
    const char* caller;
    const char* want;  // "" passes
  };
  // Only the bool deleted true refuses the caller, with invalid_auth. Text scopes are split on
  // commas and trimmed, so blank text provides nothing. A list keeps its entries untrimmed and
  // drops empty and non-text ones. A number, or no scopes key, skips the check.
  const Case kCases[] = {
      {"deleted", R"({"id":"U1","deleted":true})", R"({"error":"invalid_auth","ok":false})"},
      {"deleted_text", R"({"id":"U1","deleted":"true"})", ""},
      {"blank_text", R"({"id":"U1","scopes":"  "})",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":""})"},
      {"no_scopes_key", R"({"id":"U1"})", ""},
      {"number", R"({"id":"U1","scopes":3})", ""},
      {"text_pieces", R"({"id":"U1","scopes":"a, channels:read "})", ""},
      {"mixed_list_untrimmed", R"({"id":"U1","scopes":[" channels:read","",1]})",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":" channels:read"})"},
      {"list", R"({"id":"U1","scopes":["channels:read"]})", ""},
  };
  for (const Case& c : kCases) {
    t_.Put("state_user", "member", c.caller);
    Answer a = Members({{"channel", "C1"}});
    if (*c.want == '\0') {
      EXPECT_THAT(a, IsOk()) << c.name << a.body;
    } else {
      EXPECT_EQ(a.body, std::string(c.want) + "\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace twin::testing
