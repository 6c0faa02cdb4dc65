/*
 * Tests conversations.history through the real twin by writing caller, channel, membership and
 * message records straight into the store, then reading pages with GET and checking the exact
 * answer. Messages are chosen by their channel field, not their key. Thread replies are left out
 * unless sent to the channel. The order is newest first by sort-key text, with ties broken by key.
 * Cursors name the last key read, while limits, window bounds, errors, membership and scope each
 * follow fixed parsing and ordering rules. Stamps and NextCursor reduce an answer to its ts list
 * and its next cursor for comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"

namespace twin::testing {
namespace {

constexpr char kPath[] = "/conversations.history";

class HistoryTest : public ::testing::Test {
 protected:
  // C1's flag is false, so reading it depends on the keyed membership row C1:U1.
  HistoryTest() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"bot"})");
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general","is_member":false})");
    t_.Put("state_membership", "C1:U1", R"({"channel":"C1","user":"U1"})");
  }

  // A message of channel C1 under its usual key, with extra fields.
  void PutMessage(const std::string& ts, const std::string& extra = "") {
    // The key is always "C1:"+ts, so writing the same ts again replaces the message, which the
    // edit tests rely on.
    t_.Put("state_message", "C1:" + ts,
           R"({"channel":"C1","type":"message","text":"m","ts":")" + ts + "\"" +
               (extra.empty() ? "" : "," + extra) + "}");
  }

  // Sends the query with the twin's default bot token.
  Answer History(Fields query) { return t_.Get(kPath, query); }

  // The "ts" of each message of the answer, in answer order.
  static std::vector<std::string> Stamps(const Answer& a) {
    std::vector<std::string> out;
    const Value* messages = a.json.Find("messages");
    if (messages == nullptr || !messages->is_list()) return out;
    for (const Value& m : *messages->list()) {
      const Value* ts = m.Find("ts");
      out.push_back(ts && ts->is_string() ? ts->string_value() : json::ToString(m));
    }
    return out;
  }

  // Returns "" when no cursor is given, which the paging loops take as the last page.
  static std::string NextCursor(const Answer& a) {
    const Value* meta = a.json.Find("response_metadata");
    const Value* next = meta ? meta->Find("next_cursor") : nullptr;
    return next && next->is_string() ? next->string_value() : "";
  }

  SlackTwin t_;
};

TEST_F(HistoryTest, AnswersTheChannelNewestFirstWithItsFixedKeys) {
  PutMessage("99.500000");
  PutMessage("100.000001");
  PutMessage("100.000000");
  Answer a = History({{"channel", "C1"}});
  ASSERT_THAT(a, IsOk());
  // Order follows time, not write order or key.
  EXPECT_EQ(Stamps(a), (std::vector<std::string>{"100.000001", "100.000000", "99.500000"}));
  std::set<std::string> keys;
  for (const auto& [k, v] : *a.json.map()) keys.insert(k);
  // No response_metadata key on a single complete page.
  EXPECT_EQ(keys, (std::set<std::string>{"ok", "messages", "has_more", "pin_count",
                                         "channel_actions_ts", "channel_actions_count"}));
  EXPECT_EQ(json::ToString(*a.json.Find("has_more")), "false");
  EXPECT_EQ(json::ToString(*a.json.Find("pin_count")), "0");
  EXPECT_EQ(json::ToString(*a.json.Find("channel_actions_ts")), "null");
  EXPECT_EQ(json::ToString(*a.json.Find("channel_actions_count")), "0");
  // The message loses "channel" in the answer, never in the store.
  EXPECT_EQ(json::ToString(a.json.Find("messages")->list()->front()),
            R"({"text":"m","ts":"100.000001","type":"message"})");
  EXPECT_NE(t_.store().Get("state_message", "C1:100.000001")->find("channel"),
            t_.store().Get("state_message", "C1:100.000001")->end());
}

// A page answered again comes from its kept text: the same bytes, URLs on a
// service host still rewritten, and a write to the channel shows at once.
TEST_F(HistoryTest, ARepeatedPageAnswersTheSameBytesUntilTheChannelChanges) {
  // The files.slack.com URL must not appear in the body, on the first answer or on the repeated
  // one.
  PutMessage("100.000001",
             R"("files":[{"url_private":"https://files.slack.com/files-pri/T1-F1/a.png"}])");
  // Angle brackets and the ampersand come through unescaped in the body.
  PutMessage("100.000002", R"("text":"a <b> & c","reply_count":2,"thread_ts":"100.000002")");
  const Answer first = History({{"channel", "C1"}});
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first.body.find("https://files.slack.com"), std::string::npos) << first.body;
  EXPECT_NE(first.body.find("a <b> & c"), std::string::npos) << first.body;
  const Answer again = History({{"channel", "C1"}});
  // Byte equality also checks that the repeated page keeps the rewriting.
  EXPECT_EQ(again.body, first.body);

  PutMessage("100.000003");
  const Answer after = History({{"channel", "C1"}});
  EXPECT_EQ(Stamps(after), (std::vector<std::string>{"100.000003", "100.000002", "100.000001"}));
}

TEST_F(HistoryTest, EmptyChannelAnswersAnEmptyList) {
  Answer a = History({{"channel", "C1"}});
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(json::ToString(*a.json.Find("messages")), "[]");
}

TEST_F(HistoryTest, EachReadSeesTheWritesBeforeIt) {
  PutMessage("100.000001");
  PutMessage("100.000002");
  PutMessage("100.000003");
  // With limit 2 only the two newest appear; the later full read must still see every change.
  ASSERT_EQ(Stamps(History({{"channel", "C1"}, {"limit", "2"}})),
            (std::vector<std::string>{"100.000003", "100.000002"}));

  // A new message, a changed one (now pinned, and with new text) and a
  // deleted one all show in the next read, as do writes to other channels'
  // messages that move one into this channel.
  PutMessage("100.000004");
  PutMessage("100.000002", R"("text":"edited","pinned_to":["C1"])");
  t_.store().Delete("state_message", "C1:100.000001");
  // Keyed under C2, but its channel field says C1, so it joins C1's listing.
  t_.Put("state_message", "C2:50.000000", R"({"channel":"C1","type":"message","ts":"50.000000"})");
  Answer a = History({{"channel", "C1"}});
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(Stamps(a),
            (std::vector<std::string>{"100.000004", "100.000003", "100.000002", "50.000000"}));
  // The edited message is the only one pinned to C1.
  EXPECT_EQ(json::ToString(*a.json.Find("pin_count")), "1");
  // Index 2 is 100.000002, after 100.000004 and 100.000003.
  EXPECT_EQ(json::ToString(*a.json.Find("messages")->list()->at(2).Find("text")), "\"edited\"");

  // After a reset nothing of the old channel remains.
  t_.store().Clear();
  t_.Put("state_user", "member", R"({"id":"U1","name":"bot"})");
  t_.Put("state_channel", "C1", R"({"id":"C1","name":"general","is_member":true})");
  PutMessage("7.000000");
  EXPECT_EQ(Stamps(History({{"channel", "C1"}})), (std::vector<std::string>{"7.000000"}));
}

// The "stray" and "A:" keys are listed because their channel field is C1; a C2 field, a
// list-valued channel and "C10" are all left out, so there is no key or prefix matching.
TEST_F(HistoryTest, SelectsByTheChannelFieldWhateverTheKey) {
  t_.Put("state_message", "stray", R"({"channel":"C1","ts":"5.000000"})");
  t_.Put("state_message", "C1:6.000000", R"({"channel":"C2","ts":"6.000000"})");
  t_.Put("state_message", "C1:7.000000", R"({"channel":["C1"],"ts":"7.000000"})");
  t_.Put("state_message", "C10:8.000000", R"({"channel":"C10","ts":"8.000000"})");
  t_.Put("state_message", "A:9.000000", R"({"channel":"C1","ts":"9.000000"})");
  PutMessage("4.000000");
  Answer a = History({{"channel", "C1"}});
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(Stamps(a), (std::vector<std::string>{"9.000000", "5.000000", "4.000000"}));
}

// Shown: a reply sent to the channel by subtype thread_broadcast or by reply_broadcast true, a
// parent whose thread_ts equals its ts, messages whose thread_ts is empty or a number, and a
// hidden deleted message. Left out: the plain reply 11 and 14, whose reply_broadcast is the text
// "true".
TEST_F(HistoryTest, ThreadRepliesShowOnlyWhenSentToTheChannel) {
  PutMessage("10.000000", R"("thread_ts":"10.000000","reply_count":3)");
  PutMessage("11.000000", R"("thread_ts":"10.000000")");
  PutMessage("12.000000", R"("thread_ts":"10.000000","reply_broadcast":true)");
  PutMessage("13.000000", R"("thread_ts":"10.000000","subtype":"thread_broadcast")");
  PutMessage("14.000000", R"("thread_ts":"10.000000","reply_broadcast":"true")");
  PutMessage("15.000000", R"("thread_ts":"")");
  PutMessage("16.000000", R"("thread_ts":16)");
  PutMessage("17.000000", R"("hidden":true,"subtype":"message_deleted")");
  Answer a = History({{"channel", "C1"}});
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(Stamps(a), (std::vector<std::string>{"17.000000", "16.000000", "15.000000", "13.000000",
                                                 "12.000000", "10.000000"}));
}

// is_locked false is added to 1 (thread_ts equal to ts), 2 (reply_count 2) and 3 (reply_count as
// text). 4 (zero replies), 6 and the number-ts 7.5 get none, and 5's own true is kept.
TEST_F(HistoryTest, ThreadParentsAreMarkedUnlocked) {
  PutMessage("1.000000", R"("thread_ts":"1.000000")");
  PutMessage("2.000000", R"("reply_count":2)");
  PutMessage("3.000000", R"("reply_count":"4")");
  PutMessage("4.000000", R"("reply_count":0)");
  PutMessage("5.000000", R"("thread_ts":"5.000000","is_locked":true)");
  PutMessage("6.000000");
  t_.Put("state_message", "C1:7", R"({"channel":"C1","ts":7.5,"reply_count":1})");
  Answer a = History({{"channel", "C1"}});
  ASSERT_THAT(a, IsOk());
  std::vector<std::string> locked;
  for (const Value& m : *a.json.Find("messages")->list()) {
    const Value* l = m.Find("is_locked");
    locked.push_back(l ? json::ToString(*l) : "-");
  }
  // Newest first: 7.5 (a number ts), 6 ... 1.
  EXPECT_EQ(locked, (std::vector<std::string>{"-", "-", "true", "-", "false", "false", "false"}));
  // The mark is added only in the answer, never written to the store.
  EXPECT_EQ(t_.store().Get("state_message", "C1:1.000000")->count("is_locked"), 0u);
}

// The order is that of the sort key texts, also where 2^60 minus the time
// turns negative (far future) or needs twenty digits (far past).
TEST_F(HistoryTest, ExtremeTimesSortByTheirKeyText) {
  // Keys are 2^60 minus the time in microseconds, compared as text. 3e12 s gives
  // -1847078495393153024 and 2e12 s gives -847078495393153024 (as text, "-1" sorts before "-8"),
  // -9e12 s gives the twenty-digit 10152921504606846976, then 1 s gives 1152921504605846976 and -1
  // s gives 1152921504607846976.
  t_.Put("state_message", "C1:a", R"({"channel":"C1","ts":"2000000000000"})");
  t_.Put("state_message", "C1:b", R"({"channel":"C1","ts":"3000000000000"})");
  t_.Put("state_message", "C1:c", R"({"channel":"C1","ts":"-1.000000"})");
  t_.Put("state_message", "C1:d", R"({"channel":"C1","ts":"1.000000"})");
  t_.Put("state_message", "C1:e", R"({"channel":"C1","ts":"-9000000000000"})");
  EXPECT_EQ(Stamps(History({{"channel", "C1"}})),
            (std::vector<std::string>{"3000000000000", "2000000000000", "-9000000000000",
                                      "1.000000", "-1.000000"}));
  Answer first = History({{"channel", "C1"}, {"limit", "1"}});
  // The cursor is the encoded sort key of the page's last message.
  EXPECT_EQ(NextCursor(first), encodeCursor("-1847078495393153024"));
  // Starting after the second key, the page holds the -9e12 message, and its key becomes the next
  // cursor.
  Answer third =
      History({{"channel", "C1"}, {"limit", "1"}, {"cursor", encodeCursor("-847078495393153024")}});
  EXPECT_EQ(NextCursor(third), encodeCursor("10152921504606846976"));
}

// A missing ts, text that is not a plain decimal, an empty ts, exponent form and a boolean are all
// left out.
TEST_F(HistoryTest, MessagesWithoutATimeAreLeftOut) {
  t_.Put("state_message", "C1:a", R"({"channel":"C1"})");
  t_.Put("state_message", "C1:b", R"({"channel":"C1","ts":"abc"})");
  t_.Put("state_message", "C1:c", R"({"channel":"C1","ts":""})");
  t_.Put("state_message", "C1:d", R"({"channel":"C1","ts":"1e30"})");
  t_.Put("state_message", "C1:e", R"({"channel":"C1","ts":true})");
  PutMessage("3.000000");
  EXPECT_EQ(Stamps(History({{"channel", "C1"}})), (std::vector<std::string>{"3.000000"}));
}

TEST_F(HistoryTest, PinCountCoversEveryPinnedMessageOfTheChannel) {
  // The count covers 1, 2 and 5: a pinned thread reply that is not listed still counts, the window
  // does not matter, and an empty list, a bare "C1" text and another channel's pin do not count.
  PutMessage("1.000000", R"("pinned_to":["C1"])");
  PutMessage("2.000000", R"("thread_ts":"1.000000","pinned_to":["C1"])");
  PutMessage("3.000000", R"("pinned_to":[])");
  PutMessage("4.000000", R"("pinned_to":"C1")");
  PutMessage("5.000000", R"("pinned_to":["C1"])");
  t_.Put("state_message", "C2:1.000000", R"({"channel":"C2","ts":"1.000000","pinned_to":["C2"]})");
  Answer a = History({{"channel", "C1"}, {"oldest", "4"}, {"limit", "1"}});
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(Stamps(a), (std::vector<std::string>{"5.000000"}));
  EXPECT_EQ(json::ToString(*a.json.Find("pin_count")), "3");
}

TEST_F(HistoryTest, PagesWithACursorUntilNothingRemains) {
  // Seven messages at limit 3 give pages of 3, 3 and 1.
  for (int i = 1; i <= 7; ++i) PutMessage(std::to_string(i) + ".000000");
  std::vector<std::vector<std::string>> pages;
  std::string cursor;
  // Five calls is more than the three pages needed; the loop ends on an empty cursor.
  for (int call = 0; call < 5; ++call) {
    Fields q = {{"channel", "C1"}, {"limit", "3"}};
    if (!cursor.empty()) q.push_back({"cursor", cursor});
    Answer a = History(q);
    ASSERT_THAT(a, IsOk());
    pages.push_back(Stamps(a));
    cursor = NextCursor(a);
    // has_more and response_metadata appear exactly when a cursor is returned.
    EXPECT_EQ(json::ToString(*a.json.Find("has_more")), cursor.empty() ? "false" : "true");
    EXPECT_EQ(a.json.Find("response_metadata") != nullptr, !cursor.empty());
    if (cursor.empty()) break;
  }
  EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{{"7.000000", "6.000000", "5.000000"},
                                                          {"4.000000", "3.000000", "2.000000"},
                                                          {"1.000000"}}));
}

// Every window, cursor and limit reads the same messages off a channel with
// tied times and hidden replies as a plain newest-first listing gives:
// equal times in key order, replies not sent to the channel left out, and a
// cursor passing over the rest of its message's time.
TEST_F(HistoryTest, WindowsAndCursorsWalkTheChannelNewestFirst) {
  struct Message {
    std::string key;
    std::string ts;
    bool shown;
  };
  std::vector<Message> all;
  // Thirty times from 1010 to 1300. Every seventh adds a hidden reply keyed with ".0", which sorts
  // before the main key; every fifth adds a shown twin keyed with a trailing "b", which sorts
  // after it.
  for (int i = 1; i <= 30; ++i) {
    const std::string ts = std::to_string(1000 + 10 * i) + ".000000";
    const std::string key = "C1:" + ts;
    if (i % 7 == 0) {  // a hidden reply at the same time, under a smaller key
      const std::string reply = "C1:" + std::to_string(1000 + 10 * i) + ".0";
      t_.Put("state_message", reply,
             R"({"channel":"C1","ts":")" + ts + R"(","thread_ts":"1010.000000"})");
      all.push_back({reply, ts, false});
    }
    if (i % 5 == 0) {  // a second shown message at the same time, after it
      const std::string twin_key = key + "b";
      t_.Put("state_message", twin_key, R"({"channel":"C1","ts":")" + ts + R"("})");
      all.push_back({twin_key, ts, true});
    }
    PutMessage(ts);
    all.push_back({key, ts, true});
  }
  auto seconds = [](const std::string& ts) { return std::stod(ts); };
  // The model order: time descending, then key ascending among equal times.
  std::sort(all.begin(), all.end(), [&](const Message& a, const Message& b) {
    if (a.ts != b.ts) return seconds(a.ts) > seconds(b.ts);
    return a.key < b.key;
  });
  struct Window {
    std::string oldest, latest;
    bool inclusive;
  };
  // Windows cover open and closed bounds, a fractional oldest, an oldest past every message and a
  // latest of "0", the last two giving empty listings.
  const Window windows[] = {{"", "", false},          {"1100", "", false},
                            {"1100", "", true},       {"", "1200", false},
                            {"", "1200", true},       {"1050", "1250.000000", true},
                            {"1050.5", "1250", false}, {"9999", "", false},
                            {"", "0", true}};
  for (const Window& w : windows) {
    std::vector<std::string> want;
    for (const Message& m : all) {
      const double t = seconds(m.ts);
      if (!m.shown) continue;
      // Exclusive unless inclusive, matching WindowBoundsAreExclusiveUnlessInclusive.
      if (!w.oldest.empty() && (w.inclusive ? t < seconds(w.oldest) : t <= seconds(w.oldest))) {
        continue;
      }
      if (!w.latest.empty() && (w.inclusive ? t > seconds(w.latest) : t >= seconds(w.latest))) {
        continue;
      }
      want.push_back(m.ts);
    }
    for (int limit : {1, 4, 100}) {
      // Pages of limit messages; the cursor names the last one's time, and
      // the next page starts after every message of that time.
      std::vector<std::string> paged;
      // Models the cursor: after each page, every remaining message of the last one's time is
      // skipped. At limit 1, time 1050 has C1:1050.000000 and its twin "b", so the page shows one
      // and the twin never appears.
      for (std::size_t at = 0; at < want.size();) {
        const std::size_t end = std::min(want.size(), at + static_cast<std::size_t>(limit));
        paged.insert(paged.end(), want.begin() + at, want.begin() + end);
        at = end;
        while (at < want.size() && want[at] == want[end - 1]) ++at;
      }
      std::vector<std::string> got;
      std::string cursor;
      // The 60-call cap ends the loop if a cursor never comes back empty; limit 1 over about 36
      // shown messages needs fewer calls.
      for (int call = 0; call < 60; ++call) {
        Fields q = {{"channel", "C1"}, {"limit", std::to_string(limit)}};
        if (!w.oldest.empty()) q.push_back({"oldest", w.oldest});
        if (!w.latest.empty()) q.push_back({"latest", w.latest});
        if (w.inclusive) q.push_back({"inclusive", "true"});
        if (!cursor.empty()) q.push_back({"cursor", cursor});
        Answer a = History(q);
        ASSERT_THAT(a, IsOk());
        std::vector<std::string> page = Stamps(a);
        // No page may exceed the limit, even when ties are skipped.
        EXPECT_LE(page.size(), static_cast<std::size_t>(limit));
        got.insert(got.end(), page.begin(), page.end());
        cursor = NextCursor(a);
        if (cursor.empty()) break;
      }
      EXPECT_EQ(got, paged) << w.oldest << ".." << w.latest << " inclusive " << w.inclusive
                           << " limit " << limit;
    }
  }
}

TEST_F(HistoryTest, ExactlyLimitRemainingEndsWithoutACursor) {
  for (int i = 1; i <= 4; ++i) PutMessage(std::to_string(i) + ".000000");
  // Four messages at limit 2: the first page has a cursor, and the second takes exactly the last
  // two.
  Answer first = History({{"channel", "C1"}, {"limit", "2"}});
  ASSERT_FALSE(NextCursor(first).empty());
  Answer last = History({{"channel", "C1"}, {"limit", "2"}, {"cursor", NextCursor(first)}});
  ASSERT_THAT(last, IsOk());
  EXPECT_EQ(Stamps(last), (std::vector<std::string>{"2.000000", "1.000000"}));
  EXPECT_EQ(json::ToString(*last.json.Find("has_more")), "false");
  // When exactly the limit remains, there is no cursor and no response_metadata.
  EXPECT_EQ(last.json.Find("response_metadata"), nullptr);
}

TEST_F(HistoryTest, ACursorSkipsMessagesOfTheBoundaryTime) {
  PutMessage("3.000000");
  // "2.000000" and "2.0" are the same time under different keys.
  t_.Put("state_message", "C1:2a", R"({"channel":"C1","ts":"2.000000","text":"a"})");
  t_.Put("state_message", "C1:2b", R"({"channel":"C1","ts":"2.0","text":"b"})");
  PutMessage("1.000000");
  Answer first = History({{"channel", "C1"}, {"limit", "2"}});
  ASSERT_EQ(Stamps(first).size(), 2u);
  // The first page is 3 and one of the time-2 messages; the cursor skips the other time-2 message,
  // so only 1 follows.
  Answer next = History({{"channel", "C1"}, {"limit", "2"}, {"cursor", NextCursor(first)}});
  EXPECT_EQ(Stamps(next), (std::vector<std::string>{"1.000000"}));
}

TEST_F(HistoryTest, AnyValidCursorIsAccepted) {
  PutMessage("1.000000");
  // Any well-formed cursor is accepted as a key text: "zzz" sorts past every digit- or minus-led
  // key, so nothing follows, while "" sorts before all of them.
  Answer past = History({{"channel", "C1"}, {"cursor", encodeCursor("zzz")}});
  ASSERT_THAT(past, IsOk());
  EXPECT_EQ(Stamps(past), std::vector<std::string>{});
  Answer before = History({{"channel", "C1"}, {"cursor", encodeCursor("")}});
  EXPECT_EQ(Stamps(before), (std::vector<std::string>{"1.000000"}));
}

TEST_F(HistoryTest, LimitReadsAnIntegerWithinOneTo999) {
  // 1001 messages, so both the default of 100 and the cap of 999 are visible.
  for (int i = 0; i < 1001; ++i) {
    PutMessage(std::to_string(1000 + i) + ".000000");
  }
  struct Case {
    const char* limit;
    std::size_t want;
  };
  // Only an optionally plus-signed run of digits is read; blanks, spaces, decimals, zero and
  // negatives fall back to 100. Values above 999 are capped, but a number too large for 64 bits
  // falls back to 100, while the 64-bit maximum caps to 999.
  const Case cases[] = {
      {"", 100},
      {"0", 100},
      {"-5", 100},
      {"abc", 100},
      {" 5", 100},
      {"5 ", 100},
      {"1.5", 100},
      {"1", 1},
      {"+2", 2},
      {"007", 7},
      {"999", 999},
      {"1000", 999},
      {"5000", 999},
      {"99999999999999999999", 100},
      {"9223372036854775807", 999},
  };
  for (const Case& c : cases) {
    Answer a = History({{"channel", "C1"}, {"limit", c.limit}});
    ASSERT_THAT(a, IsOk()) << c.limit;
    EXPECT_EQ(Stamps(a).size(), c.want) << "limit \"" << c.limit << "\"";
  }
}

TEST_F(HistoryTest, WindowBoundsAreExclusiveUnlessInclusive) {
  for (const char* ts : {"1.000000", "2.000000", "3.000000", "4.000000", "5.000000"}) {
    PutMessage(ts);
  }
  struct Case {
    Fields window;
    std::vector<std::string> want;
  };
  // inclusive accepts "1", "true", "TRUE" and "Yes", but not " true" or "on". oldest past latest
  // gives nothing, and empty bounds are ignored.
  const Case cases[] = {
      {{{"oldest", "2.000000"}}, {"5.000000", "4.000000", "3.000000"}},
      {{{"oldest", "2"}, {"inclusive", "1"}}, {"5.000000", "4.000000", "3.000000", "2.000000"}},
      {{{"latest", "4.000000"}}, {"3.000000", "2.000000", "1.000000"}},
      {{{"latest", "4"}, {"inclusive", "true"}}, {"4.000000", "3.000000", "2.000000", "1.000000"}},
      {{{"oldest", "2"}, {"latest", "4"}}, {"3.000000"}},
      {{{"oldest", "2"}, {"latest", "4"}, {"inclusive", "TRUE"}},
       {"4.000000", "3.000000", "2.000000"}},
      {{{"oldest", "2"}, {"latest", "4"}, {"inclusive", "Yes"}},
       {"4.000000", "3.000000", "2.000000"}},
      {{{"oldest", "2"}, {"latest", "4"}, {"inclusive", " true"}}, {"3.000000"}},
      {{{"oldest", "2"}, {"latest", "4"}, {"inclusive", "on"}}, {"3.000000"}},
      {{{"oldest", "4"}, {"latest", "2"}}, {}},
      {{{"oldest", ""}, {"latest", ""}},
       {"5.000000", "4.000000", "3.000000", "2.000000", "1.000000"}},
      // A bound beyond the microsecond range bounds nothing.
      {{{"oldest", "99999999999999999999"}},
       {"5.000000", "4.000000", "3.000000", "2.000000", "1.000000"}},
      {{{"latest", "99999999999999999999"}, {"oldest", "4"}}, {"5.000000"}},
  };
  for (const Case& c : cases) {
    Fields q = {{"channel", "C1"}};
    q.insert(q.end(), c.window.begin(), c.window.end());
    Answer a = History(q);
    ASSERT_THAT(a, IsOk()) << FormBody(c.window);
    EXPECT_EQ(Stamps(a), c.want) << FormBody(c.window);
  }
}

TEST_F(HistoryTest, BoundsFollowTheTimestampPattern) {
  struct Case {
    const char* text;
    bool valid;
  };
  // A bound must be digits with an optional point followed by at least one digit. Signs, spaces,
  // newlines, exponents, hex, separators and non-ASCII digits are refused as invalid_ts_ plus the
  // bound's name.
  const Case cases[] = {
      {"1", true},         {"0", true},         {"1772323200.000100", true},
      {"007.5", true},     {"1.2345678", true}, {"99999999999999999999", true},
      {"1.", false},       {".5", false},       {"1..2", false},
      {"1.2.3", false},    {"+1", false},       {"-1", false},
      {" 1", false},       {"1 ", false},       {"1\n", false},
      {"1.5\n", false},    {"\n1", false},      {"1e5", false},
      {"1E5", false},      {"0x10", false},     {"inf", false},
      {"1_000", false},    {"1,5", false},      {"\xef\xbc\x91", false},
      {"\xd9\xa3", false}, {".", false},
  };
  PutMessage("1.000000");
  for (const Case& c : cases) {
    for (const char* bound : {"latest", "oldest"}) {
      Answer a = History({{"channel", "C1"}, {bound, c.text}});
      if (c.valid) {
        EXPECT_THAT(a, IsOk()) << bound << " " << FormBody({{bound, c.text}});
      } else {
        EXPECT_THAT(a, HasError(std::string("invalid_ts_") + bound)) << FormBody({{bound, c.text}});
      }
    }
  }
}

TEST_F(HistoryTest, ErrorsComeInTheirOrder) {
  t_.Put("state_channel", "C2", R"({"id":"C2","is_member":false})");
  const Fields two_keys = {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}};
  struct Case {
    const char* name;
    Fields query;
    bool unusable_credential;
    const char* error;
  };
  // Order: credential, channel (empty, missing, unknown, by name or "#"-prefixed id), membership,
  // cursor, latest, then oldest. A cursor is encoded text, a point, then the sum cursorSum gives;
  // a wrong sum, padding or no point are each invalid_cursor.
  const Case cases[] = {
      {"credential_first", {{"channel", ""}, {"cursor", "x"}}, true, "invalid_auth"},
      {"empty_channel", {{"channel", ""}, {"cursor", "x"}}, false, "channel_not_found"},
      {"no_channel_argument", {}, false, "channel_not_found"},
      {"unknown_channel", {{"channel", "C9"}, {"cursor", "x"}}, false, "channel_not_found"},
      {"by_name", {{"channel", "general"}}, false, "channel_not_found"},
      {"hash_id", {{"channel", "#C1"}}, false, "channel_not_found"},
      {"membership_before_cursor", {{"channel", "C2"}, {"cursor", "x"}}, false, "not_in_channel"},
      {"cursor_before_latest",
       {{"channel", "C1"}, {"cursor", "x"}, {"latest", "x"}},
       false,
       "invalid_cursor"},
      {"cursor_bad_checksum",
       {{"channel", "C1"}, {"cursor", "YWJj.1A47E90B"}},
       false,
       "invalid_cursor"},
      {"cursor_padded",
       {{"channel", "C1"}, {"cursor", "YWI=." + cursorSum("ab")}},
       false,
       "invalid_cursor"},
      {"cursor_without_point",
       {{"channel", "C1"}, {"cursor", "YWJj1a47e90b"}},
       false,
       "invalid_cursor"},
      {"latest_before_oldest",
       {{"channel", "C1"}, {"latest", "x"}, {"oldest", "x"}},
       false,
       "invalid_ts_latest"},
      {"oldest", {{"channel", "C1"}, {"oldest", "x"}}, false, "invalid_ts_oldest"},
  };
  for (const Case& c : cases) {
    // The unusable credential is an empty token plus two Authorization headers.
    Answer a = t_.Get(kPath, c.query, c.unusable_credential ? "" : "xoxb-test",
                      c.unusable_credential ? two_keys : Fields{});
    EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
    // Every refusal still answers HTTP 200.
    EXPECT_EQ(a.status, 200) << c.name;
  }
}

TEST_F(HistoryTest, ChannelIsFoundByKeyOrById) {
  // The record is keyed "chan-key" but its id is C7; either text finds it.
  t_.Put("state_channel", "chan-key", R"({"id":"C7","is_member":true})");
  t_.Put("state_message", "C7:1.000000", R"({"channel":"C7","ts":"1.000000"})");
  t_.Put("state_message", "chan-key:2.000000", R"({"channel":"chan-key","ts":"2.000000"})");
  // The messages are those of the argument as given, not of the record's id.
  EXPECT_EQ(Stamps(History({{"channel", "C7"}})), (std::vector<std::string>{"1.000000"}));
  EXPECT_EQ(Stamps(History({{"channel", "chan-key"}})), (std::vector<std::string>{"2.000000"}));
}

TEST_F(HistoryTest, MembershipByKeyByFieldsOrByTheChannelFlag) {
  struct Case {
    const char* name;
    const char* caller;      // state_user "member", or "" for none
    const char* membership;  // stored under key "M" (and the key form below), or ""
    const char* key;
    const char* is_member;
    bool member;
  };
  // A keyed "C5:U1" row admits despite a false flag, and a row under any key whose channel and
  // user fields match also admits. Another user's row or the reversed key "U1:C5" do not. Only a
  // JSON true flag admits. A caller without an id, or no caller at all, falls back to the flag.
  const Case cases[] = {
      {"key_form", R"({"id":"U1"})", "{}", "C5:U1", "false", true},
      {"field_scan", R"({"id":"U1"})", R"({"channel":"C5","user":"U1"})", "x", "false", true},
      {"field_scan_other_user", R"({"id":"U1"})", R"({"channel":"C5","user":"U2"})", "x", "false",
       false},
      {"other_key_form", R"({"id":"U1"})", "{}", "U1:C5", "false", false},
      {"flag_true", R"({"id":"U1"})", "", "", "true", true},
      {"flag_text", R"({"id":"U1"})", "", "", "\"true\"", false},
      {"flag_number", R"({"id":"U1"})", "", "", "1", false},
      {"no_login_uses_flag", R"({"name":"x"})", R"({"channel":"C5","user":""})", "C5:", "true",
       true},
      {"no_login_no_flag", R"({"name":"x"})", R"({"channel":"C5","user":""})", "C5:", "false",
       false},
      {"no_caller", "", "", "", "true", true},
  };
  for (const Case& c : cases) {
    // A fresh twin for each case, so no case's records reach another.
    SlackTwin t;
    if (*c.caller) t.Put("state_user", "member", c.caller);
    t.Put("state_channel", "C5", std::string(R"({"id":"C5","is_member":)") + c.is_member + "}");
    if (*c.membership) t.Put("state_membership", c.key, c.membership);
    Answer a = t.Get(kPath, {{"channel", "C5"}});
    if (c.member) {
      EXPECT_THAT(a, IsOk()) << c.name << ": " << a.body;
    } else {
      EXPECT_THAT(a, HasError("not_in_channel")) << c.name << ": " << a.body;
    }
  }
}

TEST_F(HistoryTest, ScopeTestReadsTheFirstUsableScopeField) {
  struct Case {
    const char* name;
    const char* caller;
    const char* provided;  // nullptr: the test passes
  };
  // scopes, token_scopes and granted_scopes are read in that order, and the first text or list is
  // used; numbers, null and objects are passed over, and with none usable the test passes. Text
  // splits at commas only and is trimmed; list entries that are not strings, or are empty, are
  // dropped, and the rest are joined with commas for provided. Any of channels, groups, im or mpim
  // history grants.
  const Case cases[] = {
      {"no_scope_field", R"({"id":"U1"})", nullptr},
      {"text_granting", R"({"id":"U1","scopes":"chat:write, groups:history "})", nullptr},
      {"each_accepted_scope", R"({"id":"U1","scopes":"im:history"})", nullptr},
      {"mpim", R"({"id":"U1","scopes":"mpim:history"})", nullptr},
      {"channels", R"({"id":"U1","scopes":"channels:history"})", nullptr},
      {"text_refusing", R"({"id":"U1","scopes":"chat:write,channels:read"})",
       "chat:write,channels:read"},
      {"no_partial_match", R"({"id":"U1","scopes":"channels:history:x"})", "channels:history:x"},
      {"pieces_split_at_commas_only", R"({"id":"U1","scopes":"chat:write channels:history"})",
       "chat:write channels:history"},
      {"blank_text", R"({"id":"U1","scopes":"  "})", ""},
      {"empty_text", R"({"id":"U1","scopes":""})", ""},
      {"list", R"({"id":"U1","scopes":["a",5,"","b"]})", "a,b"},
      {"list_granting", R"({"id":"U1","scopes":["a","im:history"]})", nullptr},
      {"empty_list", R"({"id":"U1","scopes":[]})", ""},
      {"number_passed_over", R"({"id":"U1","scopes":5,"token_scopes":"x"})", "x"},
      {"null_passed_over", R"({"id":"U1","scopes":null,"granted_scopes":"y"})", "y"},
      {"object_passed_over", R"({"id":"U1","scopes":{},"token_scopes":"im:history"})", nullptr},
      {"first_field_wins", R"({"id":"U1","scopes":"a","token_scopes":"im:history"})", "a"},
      {"all_unusable", R"({"id":"U1","scopes":1,"token_scopes":false,"granted_scopes":null})",
       nullptr},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    t.Put("state_user", "member", c.caller);
    t.Put("state_channel", "C1", R"({"id":"C1","is_member":true})");
    // The scope test runs before the channel is looked up.
    Answer a = t.Get(kPath, {{"channel", c.provided ? "" : "C1"}});
    // A passing case uses C1 and must answer ok; a refusing case sends an empty channel, so the
    // body can only be missing_scope if the scope test comes before channel_not_found.
    if (c.provided == nullptr) {
      EXPECT_THAT(a, IsOk()) << c.name << ": " << a.body;
      continue;
    }
    // The refusal always names channels:history as needed and echoes the scopes read as provided.
    Value want = Value(Object({{"ok", false},
                               {"error", "missing_scope"},
                               {"needed", "channels:history"},
                               {"provided", c.provided}}));
    EXPECT_EQ(a.body, json::ToString(want) + "\n") << c.name;
  }
}

}  // namespace
}  // namespace twin::testing
