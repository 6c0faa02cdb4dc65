/*
 * Drives conversations.replies on a SlackTwin through its query string and checks which messages
 * come back, their order and fields, the paging cursor and the errors. The fixture seeds channels
 * C1 and C2, a thread in C1 rooted at 10.000000 with five replies stored out of order, and a lone
 * message at 20.000000. Tests add further records straight to the store with Put before calling.
 * Stamps, NextCursor and Texts reduce an answer's JSON to plain values for comparison, and Cursor
 * builds the same cursor text the twin returns in next_cursor.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"
#include "twin/text.h"

namespace twin::testing {
namespace {

constexpr char kPath[] = "/conversations.replies";
// Two Authorization headers in one request; the rows that send them expect invalid_auth before any
// other refusal.
const Fields kTwoKeys = {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}};

// Base64 of "next_ts:" followed by a ts. For example, Cursor("14.000000") equals the next_cursor
// of the first two-reply page, and Cursor("") yields a cursor that filters nothing.
std::string Cursor(const std::string& ts) { return text::Base64Encode("next_ts:" + ts); }

class RepliesTest : public ::testing::Test {
 protected:
  RepliesTest() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"bot"})");
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general"})");
    t_.Put("state_channel", "C2", R"({"id":"C2","name":"other"})");
    // A thread of five replies under 10.000000, stored out of order.
    PutMessage("10.000000", R"("user":"UR","thread_ts":"10.000000","reply_count":5)");
    // Stored out of order so the tests show that the answer sorts replies by ts rather than
    // keeping store order.
    for (const char* ts : {"14.000000", "11.000000", "15.000000", "13.000000", "12.000000"}) {
      PutMessage(ts, R"("user":"UA","thread_ts":"10.000000")");
    }
    PutMessage("20.000000", R"("user":"UB")");
  }

  // Stores a C1 message under the key "C1:" plus ts; extra is spliced in after a comma and so must
  // be members with no braces. For example, PutMessage("20.000000", "\"user\":\"UB\"") stores
  // {"channel":"C1","type":"message","text":"m","ts":"20.000000","user":"UB"}.
  void PutMessage(const std::string& ts, const std::string& extra = "") {
    t_.Put("state_message", "C1:" + ts,
           R"({"channel":"C1","type":"message","text":"m","ts":")" + ts + "\"" +
               (extra.empty() ? "" : "," + extra) + "}");
  }

  Answer Replies(Fields query) { return t_.Get(kPath, query); }

  // Gives the ts of each answered message in order. The result is empty when the answer has no
  // messages list, as with an error.
  static std::vector<std::string> Stamps(const Answer& a) {
    std::vector<std::string> out;
    const Value* messages = a.json.Find("messages");
    if (messages == nullptr || !messages->is_list()) return out;
    for (const Value& m : *messages->list()) out.push_back(m.Find("ts")->string_value());
    return out;
  }

  // Returns "<absent>" when there is no response_metadata, no next_cursor, or a next_cursor that
  // is not a string, so an absent cursor is told apart from an empty one.
  static std::string NextCursor(const Answer& a) {
    const Value* meta = a.json.Find("response_metadata");
    const Value* next = meta ? meta->Find("next_cursor") : nullptr;
    return next && next->is_string() ? next->string_value() : "<absent>";
  }

  SlackTwin t_;
};

// The root's ts, a reply's ts, and a ts padded with spaces all read the same thread. The root
// always comes first, followed by every reply, oldest first.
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
  // The answered root gains is_locked:false, and each reply gains parent_user_id taken from the
  // root's user. The stored channel field does not appear in either, and keys come out sorted.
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

// Without oldest or latest, limit 2 answers the root and the newest two replies, 14 and 15, oldest
// first. The cursor names 14, the oldest reply shown. The next page then holds the root with 12
// and 13, and the last page the root with 11 and has_more false.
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

// Once oldest is given, paging goes forward, and the root counts against the limit like any reply.
// Asking with reply ts 12 and limit 4 gives 10 to 13. The cursor names 14, the first message of
// the next page, and that page ends with no cursor.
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
  // The exclusive bounds drop a message whose ts equals the bound in text: oldest 10.000000 drops
  // the root, but oldest 11.0 keeps 11.000000 even though both read as the same number. Bound
  // texts are read as numbers in other ways too: 1.15e1 gives 11.5, so latest keeps 10 and 11. inf
  // keeps all. The inclusive flag is read trimmed and in any case, as with " TRUE ", or as "1".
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
    // Each case adds its bounds to the same channel-and-root query.
    q.insert(q.end(), c.bounds.begin(), c.bounds.end());
    Answer a = Replies(q);
    ASSERT_THAT(a, IsOk()) << c.name << a.body;
    EXPECT_EQ(Stamps(a), c.want) << c.name;
  }
}

// Adds 1000 replies, so the thread holds 5 + 1000 = 1005 replies. An empty, zero, negative,
// non-numeric, huge, Inf or NaN limit falls back to 1000. "3" gives 3, and "5000" gives all 1005.
// The root is added on top, hence the + 1 below.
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

// Seeds messages keyed by "/", "#", or a bare ts with the channel in the record. Where a record
// lacks a channel or ts, the test expects it to come from the key. A record's own channel wins
// over its key, so C2:8.000000, stored with channel C1, is no message of C2.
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
    // The root record held only text, so its ts comes from its key and its type is answered as
    // message.
    EXPECT_EQ(json::ToString(a.json.Find("messages")->list()->at(0)),
              R"({"text":"slash","ts":"5.000000","type":"message"})");
  }
  // A message of another channel is no thread of this one.
  EXPECT_THAT(Replies({{"channel", "C2"}, {"ts", "8.000000"}}), HasError("thread_not_found"));
  // A reply whose parent is gone reads as its own root.
  PutMessage("40.000000", R"("thread_ts":"39.000000","parent_user_id":"UP")");
  Answer orphan = Replies({{"channel", "C1"}, {"ts", "40.000000"}});
  // The reply's parent 39.000000 is not stored, so the reply is answered alone and keeps its
  // stored parent_user_id.
  EXPECT_EQ(Stamps(orphan), (std::vector<std::string>{"40.000000"}));
  EXPECT_EQ(json::ToString(*orphan.json.Find("messages")->list()->at(0).Find("parent_user_id")),
            "\"UP\"");
}

TEST_F(RepliesTest, MixedTimestampsSortWithoutFault) {
  // Stamps that read as no number, or only partly as one, must still sort without a fault. The
  // test expects 11 messages with the root first.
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

// The texts of the answered messages, in order.
std::vector<std::string> Texts(const Answer& a) {
  std::vector<std::string> out;
  const Value* messages = a.json.Find("messages");
  if (messages == nullptr || !messages->is_list()) return out;
  for (const Value& m : *messages->list()) {
    const Value* text = m.Find("text");
    out.push_back(text && text->is_string() ? text->string_value() : "-");
  }
  return out;
}

// Messages of C3 found past their key forms: the channel and ts a record
// lacks come from its key, a "ts" that is no text counts as absent, and of
// several messages with the ts the smallest key wins.
TEST_F(RepliesTest, AMessagePastItsKeyFormsIsTheSmallestKeyOfItsChannel) {
  t_.Put("state_channel", "C3", R"({"id":"C3","name":"third"})");
  const std::vector<std::pair<std::string, std::string>> records = {
      {"A-other", R"({"channel":"C2","ts":"5.0","text":"other channel"})"},
      {"B-untimed/5.0", R"({"channel":"C3","text":"untimed"})"},
      {"C-timed", R"({"channel":"C3","ts":"5.0","text":"timed"})"},
      {"C3x:5.0", R"({"ts":"5.0","text":"key of another channel"})"},
      {"D-number:6.0", R"({"channel":"C3","ts":6,"text":"number ts"})"},
      {"C3:7.0", R"({"ts":"8.0","text":"own ts under another key form"})"},
      {"E2", R"({"channel":"C3","ts":"9.0","text":"second"})"},
      {"E1", R"({"channel":"C3","ts":"9.0","text":"first"})"},
      {"R", R"({"channel":"C3","ts":"20.0","thread_ts":"20.0","text":"root"})"},
      {"C3/21.0", R"({"thread_ts":"20.0","text":"reply from the key"})"},
      {"F", R"({"channel":"C3","ts":"22.0","thread_ts":"20.0","text":"reply"})"},
      {"G", R"({"channel":"C2","ts":"23.0","thread_ts":"20.0","text":"reply elsewhere"})"},
      {"Z", R"({"channel":"C3","ts":"20.0","thread_ts":"20.0","text":"root twin"})"},
      {"I", R"({"channel":"C3","ts":"19.5","thread_ts":20,"text":"number thread"})"},
      {"J", R"({"channel":"C3","ts":"20.00","thread_ts":"20.0","text":"same number"})"},
  };
  for (const auto& [key, json] : records) t_.Put("state_message", key, json);
  struct Case {
    const char* ts;
    std::vector<std::string> texts;  // empty for thread_not_found
  };
  const Case kCases[] = {
      {"5.0", {"untimed"}},
      {"6.0", {"number ts"}},
      {"6", {}},
      {"8.0", {"own ts under another key form"}},
      {"7.0", {}},
      {"9.0", {"first"}},
      {"20.0", {"root", "same number", "reply from the key", "reply"}},
      {"21.0", {"root", "same number", "reply from the key", "reply"}},
      {"23.0", {}},
      {"19.5", {"number thread"}},
      {"4.0", {}},
  };
  for (const Case& c : kCases) {
    Answer a = Replies({{"channel", "C3"}, {"ts", c.ts}});
    if (c.texts.empty()) {
      EXPECT_THAT(a, HasError("thread_not_found")) << c.ts << ": " << a.body;
    } else {
      ASSERT_THAT(a, IsOk()) << c.ts << ": " << a.body;
      EXPECT_EQ(Texts(a), c.texts) << c.ts;
    }
  }
  // Stamps keep the stored text, so "20.00" is not rewritten as "20.0".
  EXPECT_EQ(Stamps(Replies({{"channel", "C3"}, {"ts", "21.0"}})),
            (std::vector<std::string>{"20.0", "20.00", "21.0", "22.0"}));
}

// A channel holding a ts that reads as no number orders its messages by a
// comparison that is not a strict weak ordering: the thread keeps the order
// the channel's whole sort gives it, and a ts's first message is the first
// in that order, not the one with the smallest key.
TEST_F(RepliesTest, AChannelWithStampsThatAreNoNumbersKeepsItsWholeOrder) {
  t_.Put("state_channel", "C5", R"({"id":"C5","name":"fifth"})");
  const std::vector<std::pair<std::string, std::string>> records = {
      {"C5-0", R"({"channel":"C5","ts":"10","thread_ts":"1","text":"ten"})"},
      {"C5-1", R"({"channel":"C5","ts":"b"})"},
      {"C5-2", R"({"channel":"C5","ts":"9","thread_ts":"1","text":"nine"})"},
      {"C5-3", R"({"channel":"C5","ts":"1x"})"},
      {"C5-4", R"({"channel":"C5","ts":"20","thread_ts":"1","text":"twenty"})"},
      {"C5-5", R"({"channel":"C5","ts":"1","text":"root"})"},
  };
  for (const auto& [key, json] : records) t_.Put("state_message", key, json);
  // With the texts "b" and "1x" in the channel, the thread comes out as root, ten, nine, twenty:
  // not in numeric order, since 9 sorts after 10.
  EXPECT_EQ(Texts(Replies({{"channel", "C5"}, {"ts", "1"}})),
            (std::vector<std::string>{"root", "ten", "nine", "twenty"}));

  t_.Put("state_channel", "C6", R"({"id":"C6","name":"sixth"})");
  const std::vector<std::pair<std::string, std::string>> more = {
      {"C6-0", R"({"channel":"C6","ts":"1x"})"},
      {"C6-1", R"({"channel":"C6","ts":"10"})"},
      {"C6-2", R"({"channel":"C6","ts":"2","text":"smallest key"})"},
      {"C6-3", R"({"channel":"C6","ts":"1x"})"},
      {"C6-4", R"({"channel":"C6","ts":"2","text":"first in order"})"},
  };
  for (const auto& [key, json] : more) t_.Put("state_message", key, json);
  // Two messages share ts 2. The one with key C6-4 is answered, not the one with the smaller key
  // C6-2.
  EXPECT_EQ(Texts(Replies({{"channel", "C6"}, {"ts", "2"}})),
            (std::vector<std::string>{"first in order"}));
  // A ts read from the key counts too: "nan" reads as a number that no
  // comparison orders.
  t_.Put("state_channel", "C7", R"({"id":"C7","name":"seventh"})");
  const std::vector<std::pair<std::string, std::string>> keyed = {
      {"C7-0", R"({"channel":"C7","ts":"10"})"},
      {"C7-1", R"({"channel":"C7","ts":"3"})"},
      {"C7-2/nan", R"({"channel":"C7"})"},
      {"C7-3", R"({"channel":"C7","ts":"2","text":"smallest key"})"},
      {"C7-4", R"({"channel":"C7","ts":"2","text":"first in order"})"},
  };
  for (const auto& [key, json] : keyed) t_.Put("state_message", key, json);
  EXPECT_EQ(Texts(Replies({{"channel", "C7"}, {"ts", "2"}})),
            (std::vector<std::string>{"first in order"}));
}

// Thousands of messages stored straight into the store: a ts that names no
// message of the channel answers as it does on a small world and writes
// nothing.
TEST_F(RepliesTest, AMissOnAGrownWorldAnswersAsOnASmallOne) {
  // The i-th ts is "100" followed by i, for example 2999 gives 1002999.000000 and 0 gives
  // 1000.000000. The C2 copies carry thread_ts 10.000000 but do not join C1's thread, so that
  // thread stays at six messages.
  for (int i = 0; i < 3000; ++i) {
    const std::string ts = "100" + std::to_string(i) + ".000000";
    t_.Put("state_message", "C1:" + ts,
           R"({"channel":"C1","type":"message","text":"m","ts":")" + ts + "\"}");
    t_.Put("state_message", "C2:" + ts,
           R"({"channel":"C2","type":"message","text":"m","thread_ts":"10.000000","ts":")" + ts +
               "\"}");
  }
  // Taken before the reads; the test expects both the stamp and the row count of the message table
  // to be unchanged afterwards.
  const std::uint64_t stamp = t_.store().Stamp("state_message");
  const std::size_t count = t_.store().Count("state_message");
  // "1000.0" misses although 1000.000000 is stored, because the ts must match the stored text, not
  // its number.
  for (const char* ts : {"10.5", "99.000000", "1000.0", "nan", "x"}) {
    EXPECT_THAT(Replies({{"channel", "C1"}, {"ts", ts}}), HasError("thread_not_found")) << ts;
  }
  EXPECT_EQ(Stamps(Replies({{"channel", "C1"}, {"ts", "10.000000"}})).size(), 6u);
  EXPECT_EQ(Stamps(Replies({{"channel", "C1"}, {"ts", "1002999.000000"}})),
            (std::vector<std::string>{"1002999.000000"}));
  EXPECT_EQ(t_.store().Stamp("state_message"), stamp);
  EXPECT_EQ(t_.store().Count("state_message"), count);
}

// The rows fix the order of the checks: the credential, then a repeated argument, the channel, the
// thread's ts, the cursor, latest, oldest, and last the channel type. Each row breaks one check
// together with a later one, so only the earlier error may appear. For example, latest=-1 with
// oldest=x gives invalid_ts_latest. The cursor rows show that an unpadded cursor and the URL-safe
// alphabet are refused, while line breaks inside a cursor are skipped.
TEST_F(RepliesTest, ErrorsComeInTheirOrder) {
  // The type "Shared" is not one the twin serves here; the stored message lets the query pass the
  // ts check, so that this refusal comes last.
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
    // A single bearer for every row except the one testing that the credential comes first.
    Fields headers = c.unusable_credential ? kTwoKeys : Fields{{"Authorization", "Bearer xoxb-t"}};
    Answer a = t_.Call("GET", std::string(kPath) + "?" + c.query, "", headers);
    // An empty error word means the row expects the request to succeed.
    if (*c.error == '\0') {
      EXPECT_THAT(a, IsOk()) << c.name << ": " << a.body;
    } else {
      EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
    }
  }
}

// The channel's kind selects the history scope: D1's is_im needs im:history, and G1's " GROUP " is
// read trimmed and in any case as groups:history. X1's unknown word "shared" falls back to
// channels:history. For the scope field, an empty text or an empty first list skips the test,
// while a number is passed over in favour of the next field, such as token_scopes.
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
    // Every want here is an error; thread_not_found means the scope check passed and the lookup of
    // ts 1.0 found no thread.
    EXPECT_THAT(a, HasError(c.want)) << c.name << ": " << a.body;
  }
  // List texts are trimmed and joined by ",", so " im:read" appears as "channels:history,im:read"
  // in "provided".
  t_.Put("state_user", "member", R"({"id":"U1","scopes":["channels:history"," im:read"]})");
  EXPECT_EQ(Replies({{"channel", "D1"}, {"ts", "1.0"}}).body,
            R"({"error":"missing_scope","needed":"im:history","ok":false,)"
            R"("provided":"channels:history,im:read"})"
            "\n");
}

}  // namespace
}  // namespace twin::testing
