#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"
#include "twin/text.h"

namespace twin::testing {
namespace {

constexpr char kPath[] = "/conversations.replies";
const Fields kTwoKeys = {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}};

std::string Cursor(const std::string& ts) { return text::Base64Encode("next_ts:" + ts); }

class RepliesTest : public ::testing::Test {
 protected:
  RepliesTest() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"bot"})");
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general"})");
    t_.Put("state_channel", "C2", R"({"id":"C2","name":"other"})");
    // A thread of five replies under 10.000000, stored out of order.
    PutMessage("10.000000", R"("user":"UR","thread_ts":"10.000000","reply_count":5)");
    for (const char* ts : {"14.000000", "11.000000", "15.000000", "13.000000", "12.000000"}) {
      PutMessage(ts, R"("user":"UA","thread_ts":"10.000000")");
    }
    PutMessage("20.000000", R"("user":"UB")");
  }

  void PutMessage(const std::string& ts, const std::string& extra = "") {
    t_.Put("state_message", "C1:" + ts,
           R"({"channel":"C1","type":"message","text":"m","ts":")" + ts + "\"" +
               (extra.empty() ? "" : "," + extra) + "}");
  }

  Answer Replies(Fields query) { return t_.Get(kPath, query); }

  static std::vector<std::string> Stamps(const Answer& a) {
    std::vector<std::string> out;
    const Value* messages = a.json.Find("messages");
    if (messages == nullptr || !messages->is_list()) return out;
    for (const Value& m : *messages->list()) out.push_back(m.Find("ts")->string_value());
    return out;
  }

  static std::string NextCursor(const Answer& a) {
    const Value* meta = a.json.Find("response_metadata");
    const Value* next = meta ? meta->Find("next_cursor") : nullptr;
    return next && next->is_string() ? next->string_value() : "<absent>";
  }

  SlackTwin t_;
};

TEST_F(RepliesTest, RootFirstThenRepliesOldestFirst) {
  for (const char* ts : {"10.000000", "13.000000", " 15.000000 "}) {
    Answer a = Replies({{"channel", "C1"}, {"ts", ts}});
    ASSERT_THAT(a, IsOk()) << ts << a.body;
    EXPECT_EQ(Stamps(a), (std::vector<std::string>{"10.000000", "11.000000", "12.000000",
                                                   "13.000000", "14.000000", "15.000000"}))
        << ts;
    EXPECT_EQ(json::ToString(*a.json.Find("has_more")), "false");
    EXPECT_EQ(NextCursor(a), "<absent>");
  }
  Answer a = Replies({{"channel", "C1"}, {"ts", "10.000000"}});
  const List& messages = *a.json.Find("messages")->list();
  EXPECT_EQ(json::ToString(messages[0]),
            R"({"is_locked":false,"reply_count":5,"text":"m","thread_ts":"10.000000",)"
            R"("ts":"10.000000","type":"message","user":"UR"})");
  EXPECT_EQ(json::ToString(messages[1]),
            R"({"parent_user_id":"UR","text":"m","thread_ts":"10.000000","ts":"11.000000",)"
            R"("type":"message","user":"UA"})");
  // A message without replies answers alone.
  Answer lone = Replies({{"channel", "C1"}, {"ts", "20.000000"}});
  ASSERT_THAT(lone, IsOk());
  EXPECT_EQ(lone.body,
            R"({"has_more":false,"messages":[{"text":"m","ts":"20.000000","type":"message",)"
            R"("user":"UB"}],"ok":true})"
            "\n");
}

TEST_F(RepliesTest, PlainModePagesBackwardRepeatingTheRoot) {
  Answer one = Replies({{"channel", "C1"}, {"ts", "10.000000"}, {"limit", "2"}});
  EXPECT_EQ(Stamps(one), (std::vector<std::string>{"10.000000", "14.000000", "15.000000"}));
  EXPECT_EQ(NextCursor(one), Cursor("14.000000"));
  EXPECT_EQ(json::ToString(*one.json.Find("has_more")), "true");
  Answer two = Replies(
      {{"channel", "C1"}, {"ts", "10.000000"}, {"limit", "2"}, {"cursor", NextCursor(one)}});
  EXPECT_EQ(Stamps(two), (std::vector<std::string>{"10.000000", "12.000000", "13.000000"}));
  Answer three = Replies(
      {{"channel", "C1"}, {"ts", "10.000000"}, {"limit", "2"}, {"cursor", NextCursor(two)}});
  EXPECT_EQ(Stamps(three), (std::vector<std::string>{"10.000000", "11.000000"}));
  EXPECT_EQ(json::ToString(*three.json.Find("has_more")), "false");
  // An empty cursor ts filters nothing; one naming no message still bounds.
  EXPECT_EQ(
      Stamps(Replies({{"channel", "C1"}, {"ts", "10.000000"}, {"cursor", Cursor("")}})).size(), 6u);
  EXPECT_EQ(Stamps(Replies({{"channel", "C1"}, {"ts", "10.000000"}, {"cursor", Cursor("12.5")}})),
            (std::vector<std::string>{"10.000000", "11.000000", "12.000000"}));
  // Past the oldest reply only the root remains.
  Answer past = Replies({{"channel", "C1"}, {"ts", "10.000000"}, {"cursor", Cursor("1.0")}});
  EXPECT_EQ(Stamps(past), (std::vector<std::string>{"10.000000"}));
  EXPECT_EQ(json::ToString(*past.json.Find("has_more")), "false");
}

TEST_F(RepliesTest, WindowModePagesForwardOverRootAndReplies) {
  Answer one = Replies({{"channel", "C1"}, {"ts", "12.000000"}, {"oldest", "0"}, {"limit", "4"}});
  EXPECT_EQ(Stamps(one),
            (std::vector<std::string>{"10.000000", "11.000000", "12.000000", "13.000000"}));
  EXPECT_EQ(NextCursor(one), Cursor("14.000000"));
  Answer two = Replies({{"channel", "C1"},
                        {"ts", "12.000000"},
                        {"oldest", "0"},
                        {"limit", "4"},
                        {"cursor", NextCursor(one)}});
  EXPECT_EQ(Stamps(two), (std::vector<std::string>{"14.000000", "15.000000"}));
  EXPECT_EQ(NextCursor(two), "<absent>");

  struct Case {
    const char* name;
    Fields bounds;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"oldest_root_dropped",
       {{"oldest", "10.000000"}},
       {"11.000000", "12.000000", "13.000000", "14.000000", "15.000000"}},
      {"oldest_root_inclusive",
       {{"oldest", "10.000000"}, {"inclusive", " TRUE "}},
       {"10.000000", "11.000000", "12.000000", "13.000000", "14.000000", "15.000000"}},
      {"oldest_other_text_kept",
       {{"oldest", "11.0"}},
       {"11.000000", "12.000000", "13.000000", "14.000000", "15.000000"}},
      {"latest", {{"latest", "12.000000"}}, {"10.000000", "11.000000"}},
      {"latest_inclusive",
       {{"latest", "12.000000"}, {"inclusive", "1"}},
       {"10.000000", "11.000000", "12.000000"}},
      {"latest_exponent", {{"latest", "1.15e1"}}, {"10.000000", "11.000000"}},
      {"both", {{"oldest", "11.5"}, {"latest", "13.5"}}, {"12.000000", "13.000000"}},
      {"latest_inf",
       {{"latest", "inf"}},
       {"10.000000", "11.000000", "12.000000", "13.000000", "14.000000", "15.000000"}},
  };
  for (const Case& c : kCases) {
    Fields q = {{"channel", "C1"}, {"ts", "10.000000"}};
    q.insert(q.end(), c.bounds.begin(), c.bounds.end());
    Answer a = Replies(q);
    ASSERT_THAT(a, IsOk()) << c.name << a.body;
    EXPECT_EQ(Stamps(a), c.want) << c.name;
  }
}

TEST_F(RepliesTest, LimitReading) {
  for (int i = 100; i < 1100; ++i) {
    PutMessage("30." + std::to_string(i), R"("thread_ts":"10.000000")");
  }
  struct Case {
    const char* limit;
    std::size_t replies;
  };
  const Case kCases[] = {{"", 1000},    {"0", 1000},   {"abc", 1000}, {"-1", 1000},  {"1e30", 1000},
                         {"Inf", 1000}, {"NaN", 1000}, {"3", 3},      {"5000", 1005}};
  for (const Case& c : kCases) {
    Answer a = Replies({{"channel", "C1"}, {"ts", "10.000000"}, {"limit", c.limit}});
    ASSERT_THAT(a, IsOk()) << c.limit;
    EXPECT_EQ(Stamps(a).size(), c.replies + 1) << c.limit;
  }
}

TEST_F(RepliesTest, LookupByKeyFormsAndIdentity) {
  t_.Put("state_message", "C2/5.000000", R"({"text":"slash"})");
  t_.Put("state_message", "C2#6.000000", R"({"thread_ts":"5.000000","user":"U6"})");
  t_.Put("state_message", "7.000000", R"({"channel":"C2","thread_ts":"5.000000"})");
  t_.Put("state_message", "C2:8.000000", R"({"channel":"C1","ts":"8.000000"})");
  // The ts of any message of the thread reads the whole thread; identities
  // come from the key where the record lacks them.
  for (const char* ts : {"5.000000", "6.000000", "7.000000"}) {
    Answer a = Replies({{"channel", "C2"}, {"ts", ts}});
    ASSERT_THAT(a, IsOk()) << ts << a.body;
    EXPECT_EQ(Stamps(a), (std::vector<std::string>{"5.000000", "6.000000", "7.000000"})) << ts;
    EXPECT_EQ(json::ToString(a.json.Find("messages")->list()->at(0)),
              R"({"text":"slash","ts":"5.000000","type":"message"})");
  }
  // A message of another channel is no thread of this one.
  EXPECT_THAT(Replies({{"channel", "C2"}, {"ts", "8.000000"}}), HasError("thread_not_found"));
  // A reply whose parent is gone reads as its own root.
  PutMessage("40.000000", R"("thread_ts":"39.000000","parent_user_id":"UP")");
  Answer orphan = Replies({{"channel", "C1"}, {"ts", "40.000000"}});
  EXPECT_EQ(Stamps(orphan), (std::vector<std::string>{"40.000000"}));
  EXPECT_EQ(json::ToString(*orphan.json.Find("messages")->list()->at(0).Find("parent_user_id")),
            "\"UP\"");
}

TEST_F(RepliesTest, MixedTimestampsSortWithoutFault) {
  for (const char* ts : {"9", "1x", "nan", "10", "inf", "-1", "0x1p3", "1_0", "b", "a"}) {
    t_.Put("state_message", std::string("C2:") + ts,
           std::string(R"({"channel":"C2","thread_ts":"root","ts":")") + ts + "\"}");
  }
  t_.Put("state_message", "C2:root", R"({"channel":"C2","ts":"root"})");
  Answer a = Replies({{"channel", "C2"}, {"ts", "root"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(Stamps(a).size(), 11u);
  EXPECT_EQ(Stamps(a).front(), "root");
}

TEST_F(RepliesTest, ErrorsComeInTheirOrder) {
  t_.Put("state_channel", "X1", R"({"id":"X1","type":"Shared"})");
  t_.Put("state_message", "X1:1.000000", R"({"channel":"X1","ts":"1.000000"})");
  struct Case {
    const char* name;
    std::string query;  // raw query string
    bool unusable_credential;
    const char* error;
  };
  const Case kCases[] = {
      {"credential_first", "channel=C1&channel=C2", true, "invalid_auth"},
      {"repeated_channel", "channel=C1&channel=C1&ts=10.000000", false, "invalid_arguments"},
      {"repeated_metadata", "channel=C1&ts=10.000000&include_all_metadata=1&include_all_metadata=1",
       false, "invalid_arguments"},
      {"repeated_before_channel", "channel=&ts=1&ts=2", false, "invalid_arguments"},
      {"blank_channel", "channel=+&ts=1", false, "channel_not_found"},
      {"unknown_channel", "channel=C9&ts=10.000000", false, "channel_not_found"},
      {"empty_ts", "channel=C1&cursor=!", false, "thread_not_found"},
      {"unknown_ts", "channel=C1&ts=10.5&cursor=!", false, "thread_not_found"},
      {"cursor_not_base64", "channel=C1&ts=10.000000&cursor=!!!!&latest=x", false,
       "invalid_cursor"},
      {"cursor_unpadded", "channel=C1&ts=10.000000&cursor=bmV4dF90czoxMg", false, "invalid_cursor"},
      {"cursor_padded", "channel=C1&ts=10.000000&cursor=bmV4dF90czoxMg%3D%3D", false, ""},
      {"cursor_standard_alphabet", "channel=C1&ts=10.000000&cursor=bmV4dF90czo%2FPj8%3D", false,
       ""},
      {"cursor_url_alphabet", "channel=C1&ts=10.000000&cursor=bmV4dF90czo_Pj8%3D", false,
       "invalid_cursor"},
      {"cursor_line_breaks_skipped", "channel=C1&ts=10.000000&cursor=bmV4dF90%0D%0AczoxMg%3D%3D",
       false, ""},
      {"cursor_page_cursor", "channel=C1&ts=10.000000&cursor=" + encodeCursor("next_ts:1"), false,
       "invalid_cursor"},
      {"cursor_without_prefix", "channel=C1&ts=10.000000&cursor=" + text::Base64Encode("next_t"),
       false, "invalid_cursor"},
      {"latest_negative", "channel=C1&ts=10.000000&latest=-1&oldest=x", false, "invalid_ts_latest"},
      {"latest_nan", "channel=C1&ts=10.000000&latest=nan", false, "invalid_ts_latest"},
      {"latest_word", "channel=C1&ts=10.000000&latest=abc", false, "invalid_ts_latest"},
      {"oldest", "channel=C1&ts=10.000000&oldest=-0.5", false, "invalid_ts_oldest"},
      {"type_word_last", "channel=X1&ts=1.000000", false, "method_not_supported_for_channel_type"},
  };
  for (const Case& c : kCases) {
    Fields headers = c.unusable_credential ? kTwoKeys : Fields{{"Authorization", "Bearer xoxb-t"}};
    Answer a = t_.Call("GET", std::string(kPath) + "?" + c.query, "", headers);
    if (*c.error == '\0') {
      EXPECT_THAT(a, IsOk()) << c.name << ": " << a.body;
    } else {
      EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
    }
  }
}

TEST_F(RepliesTest, ScopeFollowsTheChannelTypeWord) {
  t_.Put("state_channel", "D1", R"({"id":"D1","is_im":true})");
  t_.Put("state_channel", "G1", R"({"id":"G1","type":" GROUP "})");
  t_.Put("state_channel", "X1", R"({"id":"X1","type":"shared"})");
  struct Case {
    const char* name;
    const char* caller;
    const char* channel;
    const char* want;  // an error word, or "" for a pass to the thread lookup
  };
  const Case kCases[] = {
      {"im_needs_im", R"({"id":"U1","scopes":["channels:history"]})", "D1", "missing_scope"},
      {"im_granted", R"({"id":"U1","scopes":" im:history "})", "D1", "thread_not_found"},
      {"group_word", R"({"id":"U1","scopes":["groups:history"]})", "G1", "thread_not_found"},
      {"group_needs_groups", R"({"id":"U1","scopes":"channels:history"})", "G1", "missing_scope"},
      {"empty_text_skips", R"({"id":"U1","scopes":""})", "D1", "thread_not_found"},
      {"number_passed_over", R"({"id":"U1","scopes":5,"token_scopes":["x"]})", "D1",
       "missing_scope"},
      {"oauth_scopes", R"({"id":"U1","oauth_scopes":"im:history"})", "D1", "thread_not_found"},
      {"first_field_empty_skips", R"({"id":"U1","scopes":[],"token_scopes":"x"})", "D1",
       "thread_not_found"},
      {"unknown_word_needs_channels", R"({"id":"U1","scopes":"im:history"})", "X1",
       "missing_scope"},
  };
  for (const Case& c : kCases) {
    t_.Put("state_user", "member", c.caller);
    Answer a = Replies({{"channel", c.channel}, {"ts", "1.0"}});
    EXPECT_THAT(a, HasError(c.want)) << c.name << ": " << a.body;
  }
  t_.Put("state_user", "member", R"({"id":"U1","scopes":["channels:history"," im:read"]})");
  EXPECT_EQ(Replies({{"channel", "D1"}, {"ts", "1.0"}}).body,
            R"({"error":"missing_scope","needed":"im:history","ok":false,)"
            R"("provided":"channels:history,im:read"})"
            "\n");
}

}  // namespace
}  // namespace twin::testing
