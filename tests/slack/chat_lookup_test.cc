// How the chat methods find messages, channels, memberships and scheduled
// messages when a record is not under its usual key: the record shapes a
// register walk would meet (no "ts" or "channel" of their own, a number for a
// ts, fields under other names, several candidates of which the smallest key
// wins, records of another channel), and misses on a world grown by thousands
// of messages, which answer as on a small one and write nothing.
#include "slack/methods/chat_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "slack/methods/indexes.h"
#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"
#include "twin/text.h"

namespace twin::testing {
namespace {

constexpr char kJSON[] = "application/json";
constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kMessages[] = "state_message";

// The stored maps themselves, held so that a replaced map cannot share an
// address with its successor.
std::map<std::string, MapRef> Snapshot(Store& store, const std::string& reg) {
  std::map<std::string, MapRef> out;
  // A register that was never written has no table, which gives an empty snapshot.
  if (const auto* table = store.Table(reg)) {
    for (const auto& [key, record] : *table) out.emplace(key, record);
  }
  return out;
}

// The keys whose records differ between two snapshots (added, removed or
// replaced).
std::vector<std::string> Changed(const std::map<std::string, MapRef>& before,
                                 const std::map<std::string, MapRef>& after) {
  std::vector<std::string> out;
  for (const auto& [key, record] : after) {
    auto it = before.find(key);
    // Records are compared by pointer, so a record put again with equal content still counts as
    // changed; changed or added keys come first in key order, then removed ones.
    if (it == before.end() || it->second.get() != record.get()) out.push_back(key);
  }
  for (const auto& [key, record] : before) {
    if (!after.contains(key)) out.push_back(key);
  }
  return out;
}

class ChatLookupWorld : public ::testing::Test {
 protected:
  ChatLookupWorld() {
    // The caller is U1 with bot B1, app A1 and team T1; the membership and authorship cases below
    // are judged against these ids.
    t_.Put("state_user", "member",
           R"({"id":"U1","name":"bot","bot_id":"B1","app_id":"A1","team_id":"T1",)"
           R"("bot_profile":{"id":"B1","app_id":"A1","team_id":"T1"}})");
  }

  Answer Call(const std::string& path, const std::string& body,
              const std::string& content_type = kJSON) {
    return t_.Post(path, body, {{"Content-Type", content_type}}, "xoxb-test");
  }
  // chat.getPermalink is read with GET, the channel and message_ts passed in the query.
  Answer Permalink(const std::string& channel, const std::string& ts) {
    return t_.Get("/chat.getPermalink", {{"channel", channel}, {"message_ts", ts}});
  }
  // Missing records and missing fields both give absent, which no JSON rendering of a value
  // produces.
  std::string Field(const std::string& key, const std::string& field) {
    MapRef m = t_.store().Get(kMessages, key);
    if (!m || !m->contains(field)) return "absent";
    return json::ToString(m->at(field));
  }
  // Thousands of ordinary messages in C1, put straight into the store.
  void Grow(int n) {
    // Each i gives a distinct ts, so every key is C1: plus its own ts, none of them the 4.4 the
    // miss cases ask for.
    for (int i = 1; i <= n; ++i) {
      std::string ts = "1700000000." + text::PadInt(i, 6);
      t_.store().Put(
          kMessages, "C1:" + ts,
          Object(
              {{"channel", "C1"}, {"ts", ts}, {"type", "message"}, {"text", "x"}, {"user", "U2"}}));
    }
  }

  SlackTwin t_;
};

// ---- a message by channel and ts: chat.getPermalink and the thread parent ----

// Records that share ts "2.2" with C1 but are not under any of its key forms.
// The first in key order whose "channel" and "ts" are the texts C1 and 2.2 is
// "m/a"; everything before it fails one field.
void PutMessageShapes(SlackTwin& t) {
  // Both channels admit the caller by flag, so only the message lookup decides each case; K9's id
  // C9 differs from its key.
  t.Put("state_channel", "C1", R"({"id":"C1","is_member":true})");
  t.Put("state_channel", "K9", R"({"id":"C9","is_member":true})");
  // Each thread_ts labels its record so the permalink shows which one was found; a/0 to a/5 each
  // fail on one field, a/5 because 2.20 differs from 2.2 as text.
  t.Put(kMessages, "a/0", R"({"channel":"C2","ts":"2.2","thread_ts":"other-channel"})");
  t.Put(kMessages, "a/1", R"({"channel":"C1","ts":2.2,"thread_ts":"number-ts"})");
  t.Put(kMessages, "a/2", R"({"ts":"2.2","thread_ts":"no-channel"})");
  t.Put(kMessages, "a/3", R"({"channel":["C1"],"ts":"2.2","thread_ts":"list-channel"})");
  t.Put(kMessages, "a/4", R"({"channel":"C1","thread_ts":"no-ts"})");
  t.Put(kMessages, "a/5", R"({"channel":"C1","ts":"2.20","thread_ts":"longer-ts"})");
  // m/b is put before m/a, yet m/a wins because keys, not insertion order, decide.
  t.Put(kMessages, "m/b", R"({"channel":"C1","ts":"2.2","thread_ts":"second"})");
  t.Put(kMessages, "m/a", R"({"channel":"C1","ts":"2.2","thread_ts":"first"})");
  // Under a key form the record is taken without its fields being read.
  t.Put(kMessages, "C1|5.5", R"({"channel":"CX","ts":"0","thread_ts":"keyed"})");
  // K9's id is C9: the id is searched first, then the argument.
  t.Put(kMessages, "z/1", R"({"channel":"K9","ts":"3.3","thread_ts":"by-argument"})");
  t.Put(kMessages, "z/2", R"({"channel":"K9","ts":"3.5","thread_ts":"argument"})");
  t.Put(kMessages, "z/3", R"({"channel":"C9","ts":"3.5","thread_ts":"id-first"})");
}

TEST_F(ChatLookupWorld, PermalinkFindsTheFirstMessageWithThatChannelAndTs) {
  PutMessageShapes(t_);
  struct Case {
    std::string channel;
    std::string ts;
    std::string permalink;  // empty: message_not_found
  };
  const std::string origin = "http://127.0.0.1:8080/archives/";
  // The path is p plus the ts without its dot, so 2.20 gives p220. K9 3.3 is found by the argument
  // in z/1; for K9 3.5, z/3, which names the id, wins over z/2; C9 resolves to the same channel
  // but misses 3.3, since z/1 names K9 and C9 is both id and argument.
  const Case cases[] = {
      {"C1", "2.2", origin + "C1/p22?thread_ts=first&cid=C1"},
      {"C1", "5.5", origin + "C1/p55?thread_ts=keyed&cid=C1"},
      {"K9", "3.3", origin + "C9/p33?thread_ts=by-argument&cid=C9"},
      {"K9", "3.5", origin + "C9/p35?thread_ts=id-first&cid=C9"},
      {"C9", "3.3", ""},
      {"C1", "2.20", origin + "C1/p220?thread_ts=longer-ts&cid=C1"},
      {"C1", "4.4", ""},
  };
  for (const Case& c : cases) {
    Answer a = Permalink(c.channel, c.ts);
    if (c.permalink.empty()) {
      EXPECT_THAT(a, HasError("message_not_found")) << c.channel << " " << c.ts << " " << a.body;
      continue;
    }
    const Value* link = a.json.Find("permalink");
    ASSERT_TRUE(link != nullptr) << c.channel << " " << c.ts << " " << a.body;
    EXPECT_EQ(AsString(*link), c.permalink) << c.channel << " " << c.ts;
  }
}

// Replying in thread 2.2 changes exactly the new reply, whose C1: key sorts before m/a, and the
// parent m/a, whose thread_ts becomes its own ts 2.2 and whose reply count and latest reply follow
// the reply.
TEST_F(ChatLookupWorld, ReplyUpdatesTheFirstMessageWithThatChannelAndTs) {
  PutMessageShapes(t_);
  const auto before = Snapshot(t_.store(), kMessages);
  Answer a = t_.PostForm("/chat.postMessage", {{"channel", "C1"}, {"thread_ts", "2.2"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  const std::string reply_key = "C1:" + AsString(*a.json.Find("ts"));
  std::vector<std::string> changed = Changed(before, Snapshot(t_.store(), kMessages));
  EXPECT_EQ(changed, (std::vector<std::string>{reply_key, "m/a"}));
  EXPECT_EQ(Field("m/a", "reply_count"), "1");
  EXPECT_EQ(Field("m/a", "thread_ts"), "\"2.2\"");
  EXPECT_EQ(Field("m/a", "latest_reply"), json::ToString(*a.json.Find("ts")));
}

// ---- memberships read by field: postMessage, meMessage, postEphemeral, startStream ----

TEST_F(ChatLookupWorld, MembershipRecordsAreMatchedByTheirChannelAndUserTexts) {
  // None of these channels admits the caller by its flag or members list.
  for (const char* c : {"HA", "HB", "HC", "HD", "HE", "HF"}) {
    // Each channel has only an id, so any admission comes from a membership record.
    t_.Put("state_channel", c, std::string(R"({"id":")") + c + R"("})");
  }
  // postMessage and meMessage admit only a record whose channel and user texts name the channel
  // and caller, as zz and HD:U1 do. postEphemeral and startStream also admit HB, HC and HE, all
  // under channel:caller keys, even HE whose user field names U2. HF, with user U1x under key HF
  // and U2's record, is refused by all four.
  t_.Put("state_membership", "zz", R"({"channel":"HA","user":"U1"})");
  t_.Put("state_membership", "HB:U1", R"({"channel":"HB","user_id":"U1"})");
  t_.Put("state_membership", "HC:U1", R"({"channel_id":"HC","user":"U1"})");
  t_.Put("state_membership", "HD:U1", R"({"channel":"HD","user":"U1"})");
  t_.Put("state_membership", "HE:U1", R"({"channel":"HE","user":"U2"})");
  t_.Put("state_membership", "HF", R"({"channel":"HF","user":"U1x"})");
  t_.Put("state_membership", "HF:U2", R"({"channel":"HF","user":"U2"})");
  struct Case {
    std::string channel;
    std::string post, me, ephemeral, start;  // "ok" or the error
  };
  const Case cases[] = {
      {"HA", "ok", "ok", "ok", "ok"},
      {"HB", "not_in_channel", "not_in_channel", "ok", "ok"},
      {"HC", "not_in_channel", "not_in_channel", "ok", "ok"},
      {"HD", "ok", "ok", "ok", "ok"},
      {"HE", "not_in_channel", "not_in_channel", "ok", "ok"},
      {"HF", "not_in_channel", "not_in_channel", "not_in_channel", "not_in_channel"},
  };
  auto expect = [](const Answer& a, const std::string& want, const std::string& what) {
    if (want == "ok") {
      EXPECT_THAT(a, IsOk()) << what << " " << a.body;
    } else {
      EXPECT_THAT(a, HasError(want)) << what << " " << a.body;
    }
  };
  for (const Case& c : cases) {
    // The channel part is left open so each call appends its own fields and closing brace.
    const std::string ch = R"({"channel":")" + c.channel + R"(")";
    expect(Call("/chat.postMessage", ch + R"(,"text":"hi"})"), c.post, "post " + c.channel);
    expect(Call("/chat.meMessage", ch + R"(,"text":"hi"})"), c.me, "me " + c.channel);
    expect(Call("/chat.postEphemeral", ch + R"(,"user":"U1","text":"hi"})"), c.ephemeral,
           "ephemeral " + c.channel);
    expect(Call("/chat.startStream", ch + R"(,"recipient_user_id":"U2","recipient_team_id":"T1"})"),
           c.start, "start " + c.channel);
  }
}

// ---- chat.appendStream ----

TEST_F(ChatLookupWorld, AppendFindsChannelsByKeyIgnoringCase) {
  // The folded walk runs only after an exact key and an id miss, and takes the smallest key among
  // those that fold alike; a case ends in is_archived when an archived channel is chosen and
  // message_not_found when a live one is.
  t_.Put("state_channel", "Kx", R"({"id":"KX1","is_archived":true})");
  t_.Put("state_channel", "kX", R"({"id":"KX2"})");
  t_.Put("state_channel", "STREAM", R"({"id":"S1","is_archived":true})");
  t_.Put("state_channel", "k1", R"({"id":"KK","is_archived":true})");
  t_.Put("state_channel", "SS", R"({"id":"SS2","is_archived":true})");
  t_.Put("state_channel", "\xffz", R"({"id":"BAD","is_archived":true})");
  t_.Put("state_channel", "KY", R"({"id":"KY1","is_member":false})");
  t_.Put("state_channel", "ky", R"({"id":"ky","is_archived":true})");
  struct Case {
    std::string name;
    std::string body;  // a form body
    std::string want;
  };
  // The LongS and KelvinSign arguments reach archived channels only through folding,
  // SharpSIsNoPair finds nothing because its letter would have to fold into two, and KXY shows
  // that no prefix match is made.
  const Case cases[] = {
      // "Kx" sorts before "kX"; both fold to "kx".
      {"SmallestFoldedKey", "channel=KX", "is_archived"},
      {"LowerCaseArgument", "channel=kx", "is_archived"},
      {"LongS", "channel=%C5%BFtream", "is_archived"},
      {"KelvinSign", "channel=%E2%84%AA1", "is_archived"},
      {"SharpSIsNoPair", "channel=%C3%9F", "channel_not_found"},
      // Two invalid bytes both read as U+FFFD.
      {"InvalidBytesFoldAlike", "channel=%FEz", "is_archived"},
      {"LongerArgument", "channel=KXY", "channel_not_found"},
      // A key or an id found directly wins over the folded walk.
      {"ExactKeyFirst", "channel=KY", "not_in_channel"},
      {"IdFirst", "channel=KX2", "message_not_found"},
  };
  for (const Case& c : cases) {
    // ts and markdown_text are added so that only the channel is in question.
    Answer a = Call("/chat.appendStream", c.body + "&ts=1.1&markdown_text=x", kForm);
    EXPECT_THAT(a, HasError(c.want)) << c.name << " " << a.body;
  }
}

TEST_F(ChatLookupWorld, AppendWalksTheChannelsMembershipRecords) {
  struct Row {
    std::string key;
    std::string record;
  };
  // Each channel holds its own records; U2's row makes the channel one that
  // has records, so only a row for the caller (or without a user) admits it.
  struct Case {
    std::string channel;
    std::vector<Row> rows;
    bool member;
  };
  const std::string u2 = R"({"user":"U2","channel":")";
  // Records name the channel by its key, since each id is x plus the key. channel is read before
  // channel_id, so MD's other loses; an empty user falls to user_id (MI); a record under the
  // caller's key form admits only when it names no other user (ME against MK); userless records
  // admit whatever their key (MG, MH, MN); keys that are no key form, as in MF and MO, do nothing;
  // the bare record under MP::-U1 admits.
  const Case cases[] = {
      {"MA", {}, true},
      {"MB", {{"MB:U2", u2 + R"(MB"})"}}, false},
      {"MC", {{"x1", R"({"channel_id":"MC","user_id":"U1"})"}}, true},
      {"MD",
       {{"x2", R"({"channel":"other","channel_id":"MD","user":"U1"})"}, {"MD:U2", u2 + R"(MD"})"}},
       false},
      {"ME", {{"ME:U1", "{}"}, {"ME:U2", u2 + R"(ME"})"}}, true},
      {"MF", {{"zz-MF-U1", "{}"}, {"MF:U2", u2 + R"(MF"})"}}, false},
      {"MG", {{"MG#", R"({"channel":"MG"})"}, {"MG:U2", u2 + R"(MG"})"}}, true},
      {"MH", {{"MH/U1", R"({"channel":"MH"})"}, {"MH:U2", u2 + R"(MH"})"}}, true},
      {"MI",
       {{"q1", R"({"channel":"MI","user":"","user_id":"U1"})"}, {"MI:U2", u2 + R"(MI"})"}},
       true},
      {"MJ", {{"q2", R"({"channel":"MJ","user":5,"user_id":"U3"})"}}, false},
      {"MK", {{"MK:U1", R"({"user":"U2"})"}}, false},
      {"MN", {{"MN|U1", R"({"channel_id":"MN"})"}, {"MN:U2", u2 + R"(MN"})"}}, true},
      {"MO", {{"-MO-:U1", R"({"channel":7})"}}, false},
      {"MP", {{"MP::-U1", "{}"}}, true},
  };
  for (const Case& c : cases) {
    // All channels and rows are put before the first call, so each call also meets every other
    // case's rows.
    t_.Put("state_channel", c.channel, R"({"id":"x)" + c.channel + R"("})");
    for (const Row& r : c.rows) t_.Put("state_membership", r.key, r.record);
  }
  for (const Case& c : cases) {
    Answer a = Call("/chat.appendStream",
                    R"({"channel":")" + c.channel + R"(","ts":"0.1","markdown_text":"x"})");
    EXPECT_THAT(a, HasError(c.member ? "message_not_found" : "not_in_channel"))
        << c.channel << " " << a.body;
  }
  // A caller without a login belongs wherever the flag does not decide.
  t_.Put("state_user", "member", R"({"name":"anon","bot_id":"B1"})");
  for (const Case& c : cases) {
    EXPECT_THAT(Call("/chat.appendStream",
                     R"({"channel":")" + c.channel + R"(","ts":"0.1","markdown_text":"x"})"),
                HasError("message_not_found"))
        << c.channel;
  }
}

TEST_F(ChatLookupWorld, AppendFindsMessagesByTsTextOrKey) {
  t_.Put("state_channel", "C1", R"({"id":"C1","is_member":true})");
  // Each record is from the caller's bot and still streaming, so only the lookup decides.
  const std::string live = R"("bot_id":"B1","streaming_state":"streaming")";
  // For 5.1, w/5.1/0 is in C2 and v/5.1 holds 5.10, leaving w/5.1/a and w/5.1/b, and a wins; the
  // message's channel_id is read here.
  t_.Put(kMessages, "w/5.1/0", "{" + live + R"(,"channel":"C2","ts":"5.1"})");
  t_.Put(kMessages, "v/5.1", "{" + live + R"(,"channel":"C1","ts":"5.10"})");
  t_.Put(kMessages, "w/5.1/b", "{" + live + R"(,"channel":"C1","ts":"5.1"})");
  t_.Put(kMessages, "w/5.1/a", "{" + live + R"(,"channel_id":"C1","ts":"5.1"})");
  // No ts of their own: the key must hold the ts (and the channel, when the
  // record names none).
  t_.Put(kMessages, "u/5.2", "{" + live + "}");
  // For 5.2, u/5.2's key names no channel and u/C2/5.2 names C2, leaving u/C1/5.2; a numeric ts,
  // as in t/C1/5.3, is treated like none.
  t_.Put(kMessages, "u/C2/5.2", "{" + live + R"(,"channel":"C2"})");
  t_.Put(kMessages, "u/C1/5.2", "{" + live + "}");
  t_.Put(kMessages, "t/C1/5.3", "{" + live + R"(,"channel":"C1","ts":5.3})");
  // A channel:ts key does not excuse a wrong ts: C1:5.4 holds other, so x/5.4 is taken.
  t_.Put(kMessages, "C1:5.4", "{" + live + R"(,"channel":"C1","ts":"other"})");
  t_.Put(kMessages, "x/5.4", "{" + live + R"(,"channel":"C1","ts":"5.4"})");
  // y/5.5's key holds no channel, but y/C1x/5.5 is taken, so the key only has to contain the text
  // C1.
  t_.Put(kMessages, "y/5.5", "{" + live + R"(,"ts":"5.5"})");
  t_.Put(kMessages, "y/C1x/5.5", "{" + live + R"(,"ts":"5.5"})");
  struct Case {
    std::string ts;
    std::string key;     // the record that gets the text; empty: message_not_found
    std::string answer;  // the success body
  };
  const Case cases[] = {
      {"5.1", "w/5.1/a", R"({"channel":"C1","ok":true,"ts":"5.1"})"},
      {"5.2", "u/C1/5.2", R"({"channel":"C1","ok":true,"ts":"5.2"})"},
      {"5.3", "t/C1/5.3", R"({"channel":"C1","ok":true,"ts":"5.3"})"},
      {"5.4", "x/5.4", R"({"channel":"C1","ok":true,"ts":"5.4"})"},
      {"5.5", "y/C1x/5.5", R"({"channel":"C1","ok":true,"ts":"5.5"})"},
      {"5.6", "", ""},
  };
  for (const Case& c : cases) {
    const auto before = Snapshot(t_.store(), kMessages);
    Answer a = Call("/chat.appendStream",
                    R"({"channel":"C1","ts":")" + c.ts + R"(","markdown_text":"!"})");
    std::vector<std::string> changed = Changed(before, Snapshot(t_.store(), kMessages));
    if (c.key.empty()) {
      EXPECT_THAT(a, HasError("message_not_found")) << c.ts << " " << a.body;
      EXPECT_TRUE(changed.empty()) << c.ts;
      continue;
    }
    EXPECT_EQ(a.body, c.answer + "\n") << c.ts;
    EXPECT_EQ(changed, std::vector<std::string>{c.key}) << c.ts;
    EXPECT_EQ(Field(c.key, "text"), "\"!\"") << c.ts;
  }
  // A record found through its key gets the channel and ts written into it, while a numeric ts is
  // left as the number.
  EXPECT_EQ(Field("u/C1/5.2", "channel"), "\"C1\"");
  EXPECT_EQ(Field("u/C1/5.2", "ts"), "\"5.2\"");
  EXPECT_EQ(Field("t/C1/5.3", "ts"), "5.3");
}

// ---- chat.stopStream ----

TEST_F(ChatLookupWorld, StopMembershipByChannelTextOrKeyForm) {
  struct Case {
    std::string channel;  // its key; its id is "S" and the rest
    std::string key;
    std::string record;
    bool member;
  };
  // Each id is S plus the key's tail, so KH to KK have ids SH to SK. stopStream reads user and
  // user_id (an empty or numeric user falls through, as SE and SF show), takes a record with no
  // user as the channel's (SC), ignores channel_id (SD), and accepts the # key form by id (KH) but
  // not the / form by argument (KI); a record's channel may name either.
  const Case cases[] = {
      {"SA", "p1", R"({"channel":"SA","user_id":"U1"})", true},
      {"SB", "SB:U2", R"({"channel":"SB","user":"U2"})", false},
      {"SC", "p2", R"({"channel":"SC"})", true},
      {"SD", "p3", R"({"channel_id":"SD","user":"U1"})", false},
      {"SE", "p4", R"({"channel":"SE","user":"","user_id":""})", true},
      {"SF", "p5", R"({"channel":"SF","user":5,"user_id":"U1"})", true},
      {"SG", "p6", R"({"channel":"SG","user":"U1x"})", false},
      // The key forms name the channel's id, not the argument.
      {"KH", "SH#U1", "{}", true},
      {"KI", "KI/U1", "{}", false},
      // A record may name the id or the argument.
      {"KJ", "p7", R"({"channel":"KJ","user":"U1"})", true},
      {"KK", "p8", R"({"channel":"SK","user":"U1"})", true},
  };
  for (const Case& c : cases) {
    t_.Put("state_channel", c.channel, R"({"id":"S)" + c.channel.substr(1) + R"("})");
    t_.Put("state_membership", c.key, c.record);
  }
  for (const Case& c : cases) {
    Answer a = Call("/chat.stopStream", R"({"channel":")" + c.channel + R"(","ts":"0.1"})");
    EXPECT_THAT(a, HasError(c.member ? "message_not_found" : "not_in_channel"))
        << c.channel << " " << a.body;
  }
  // Without a login any record of the channel admits, and key forms are not
  // tried.
  t_.Put("state_user", "member", R"({"name":"anon"})");
  for (const Case& c : cases) {
    // The text "channel" with its closing quote does not occur in "channel_id", so SD counts as
    // unplaced, as do the {} records under key forms.
    bool placed = c.record.find("\"channel\"") != std::string::npos;
    Answer a = Call("/chat.stopStream", R"({"channel":")" + c.channel + R"(","ts":"0.1"})");
    EXPECT_THAT(a, HasError(placed ? "message_not_found" : "not_in_channel"))
        << c.channel << " " << a.body;
  }
}

TEST_F(ChatLookupWorld, StopFindsMessagesWithoutTheirOwnTsOrChannel) {
  // Every channel admits the caller through a membership record, so only the message lookup
  // decides.
  t_.Put("state_channel", "C1", R"({"id":"C1"})");
  t_.Put("state_channel", "C3", R"({"id":"C3"})");
  t_.Put("state_channel", "K7", R"({"id":"S7"})");
  for (const char* c : {"C1", "C3", "K7"}) {
    t_.Put("state_membership", std::string(c) + ":U1",
           std::string(R"({"user":"U1","channel":")") + c + R"("})");
  }
  const std::string live = R"("bot_id":"B1","streaming_state":"streaming")";
  // For C1 6.1, q/6.1/0 is in C2, and q/6.1/a, which names no channel, sorts before q/6.1/b and is
  // taken.
  t_.Put(kMessages, "q/6.1/0", "{" + live + R"(,"channel":"C2","ts":"6.1"})");
  t_.Put(kMessages, "q/6.1/b", "{" + live + R"(,"channel":"C1","ts":"6.1"})");
  t_.Put(kMessages, "q/6.1/a", "{" + live + R"(,"ts":"6.1"})");
  // In C3 a record without a ts text answers every ts, until a stop writes
  // the ts it was found by.
  t_.Put(kMessages, "r/2", "{" + live + R"(,"channel":"C3","ts":6.3})");
  // r/1 answers 6.9 first; once it holds 6.9, r/2, whose numeric ts counts as none, answers 6.3.
  t_.Put(kMessages, "r/1", "{" + live + R"(,"channel":"C3"})");
  // For K7, n/6.5 names the argument; for 6.4, m/6.4 names the id S7 and sorts before n/6.4.
  t_.Put(kMessages, "n/6.5", "{" + live + R"(,"channel":"K7","ts":"6.5"})");
  t_.Put(kMessages, "m/6.4", "{" + live + R"(,"channel":"S7","ts":"6.4"})");
  t_.Put(kMessages, "n/6.4", "{" + live + R"(,"channel":"K7","ts":"6.4"})");
  // "channel_id" is not read: this record has no channel.
  t_.Put(kMessages, "o/6.6", "{" + live + R"(,"channel_id":"C2","ts":"6.6"})");
  // As with append, the key C1:6.8 does not excuse the C2 its record names, so p/6.8 is taken.
  t_.Put(kMessages, "C1:6.8", "{" + live + R"(,"channel":"C2","ts":"6.8"})");
  t_.Put(kMessages, "p/6.8", "{" + live + R"(,"channel":"C1","ts":"6.8"})");
  struct Case {
    std::string channel;
    std::string ts;
    std::string key;  // the record stopped; empty: message_not_found
  };
  const Case cases[] = {
      {"C1", "6.1", "q/6.1/a"}, {"C3", "6.9", "r/1"},   {"C3", "6.3", "r/2"},
      {"K7", "6.5", "n/6.5"},   {"K7", "6.4", "m/6.4"}, {"C1", "6.6", "o/6.6"},
      {"C1", "6.8", "p/6.8"},   {"C1", "6.7", ""},
  };
  for (const Case& c : cases) {
    const auto before = Snapshot(t_.store(), kMessages);
    Answer a = Call("/chat.stopStream", R"({"channel":")" + c.channel + R"(","ts":")" + c.ts +
                                            R"(","markdown_text":"done"})");
    std::vector<std::string> changed = Changed(before, Snapshot(t_.store(), kMessages));
    if (c.key.empty()) {
      EXPECT_THAT(a, HasError("message_not_found")) << c.channel << " " << c.ts << " " << a.body;
      EXPECT_TRUE(changed.empty()) << c.channel << " " << c.ts;
      continue;
    }
    EXPECT_THAT(a, IsOk()) << c.channel << " " << c.ts << " " << a.body;
    EXPECT_EQ(changed, std::vector<std::string>{c.key}) << c.channel << " " << c.ts;
    EXPECT_EQ(Field(c.key, "text"), "\"done\"");
    // Live again for the next case that finds it.
    t_.store().Put(kMessages, c.key, [&] {
      // A copy is changed and put back, so the next snapshot sees a replaced map rather than one
      // edited in place.
      MapRef m = CopyRecord(t_.store().Get(kMessages, c.key));
      (*m)["streaming_state"] = "streaming";
      return m;
    }());
  }
}

// ---- chat.scheduleMessage ----

TEST_F(ChatLookupWorld, ScheduleMembershipByEitherFieldName) {
  struct Case {
    std::string channel;
    std::string key;
    std::string record;
    bool member;
  };
  // channel and user win over channel_id and user_id when non-empty (PD refused, PH admitted),
  // empty ones fall through (PC, PF), and the key U1:PE admits, while a record naming the channel
  // but no user, as under PG~U1, does not.
  const Case cases[] = {
      {"PA", "k1", R"({"channel_id":"PA","user_id":"U1"})", true},
      {"PB", "k2", R"({"channel":"PB","user_id":"U2"})", false},
      {"PC", "k3", R"({"channel":"","channel_id":"PC","user":"U1"})", true},
      {"PD", "k4", R"({"channel":"X","channel_id":"PD","user":"U1"})", false},
      {"PE", "U1:PE", "{}", true},
      {"PF", "k5", R"({"channel":"PF","user":"","user_id":"U1"})", true},
      {"PG", "PG~U1", R"({"channel":"PG"})", false},
      {"PH", "k6", R"({"channel":"PH","user":"U1","user_id":"U2"})", true},
  };
  for (const Case& c : cases) {
    t_.Put("state_channel", c.channel, R"({"id":")" + c.channel + R"("})");
    t_.Put("state_membership", c.key, c.record);
  }
  for (const Case& c : cases) {
    // Without a post_at a member is refused one step later.
    Answer a = Call("/chat.scheduleMessage", R"({"channel":")" + c.channel + R"(","text":"x"})");
    EXPECT_THAT(a, HasError(c.member ? "invalid_time" : "not_in_channel"))
        << c.channel << " " << a.body;
  }
}

TEST_F(ChatLookupWorld, ScheduleCountsRecordsByChannelIdElseChannel) {
  t_.Put("state_channel", "QA", R"({"id":"QA","is_member":true})");
  auto put = [&](int i, const std::string& fields) {
    t_.Put("state_scheduled_message", "Q9" + text::PadInt(i, 9),
           R"({"post_at":1,"text":"x",)" + fields + "}");
  };
  // 10 + 10 + 5 + 4 = 29 records count for QA, since channel_id decides when it is a non-empty
  // text and channel otherwise; 29 counted records leave room for one call, and the next is
  // refused.
  int i = 0;
  for (int n = 0; n < 10; ++n) put(++i, R"("channel_id":"QA")");
  for (int n = 0; n < 10; ++n) put(++i, R"("channel":"QA")");
  for (int n = 0; n < 5; ++n) put(++i, R"("channel_id":"","channel":"QA")");
  for (int n = 0; n < 4; ++n) put(++i, R"("channel_id":7,"channel":"QA")");
  // These name another channel first and do not count.
  for (int n = 0; n < 3; ++n) put(++i, R"("channel_id":"QB","channel":"QA")");
  const std::string body = R"({"channel":"QA","text":"x","post_at":1772400000})";
  EXPECT_THAT(Call("/chat.scheduleMessage", body), IsOk());
  EXPECT_THAT(Call("/chat.scheduleMessage", body), HasError("restricted_too_many"));
}

// ---- misses on a grown world ----

TEST_F(ChatLookupWorld, MissesOnAGrownWorldAnswerAsOnASmallOneAndWriteNothing) {
  // One real message at 1.1 makes the miss at 4.4 a miss among records, not in an empty register.
  t_.Put("state_channel", "C1", R"({"id":"C1"})");
  t_.Put("state_membership", "C1:U1", R"({"channel":"C1","user":"U1"})");
  t_.Put(kMessages, "C1:1.1", R"({"channel":"C1","ts":"1.1","user":"U1","text":"x"})");
  struct Case {
    std::string name;
    std::string path;  // empty: chat.getPermalink
    std::string body;
  };
  const Case cases[] = {
      {"Permalink", "", ""},
      {"Append", "/chat.appendStream", R"({"channel":"C1","ts":"4.4","markdown_text":"x"})"},
      {"Stop", "/chat.stopStream", R"({"channel":"C1","ts":"4.4"})"},
      {"Update", "/chat.update", R"({"channel":"C1","ts":"4.4","text":"x"})"},
      {"Delete", "/chat.delete", R"({"channel":"C1","ts":"4.4"})"},
  };
  auto call = [&](const Case& c) {
    return c.path.empty() ? Permalink("C1", "4.4") : Call(c.path, c.body);
  };
  std::vector<std::string> small;
  // The small world's answers are kept to compare byte for byte after growth.
  for (const Case& c : cases) small.push_back(call(c).body);
  Grow(3000);
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    // The register's stamp is read before each call; an unchanged stamp afterwards shows the miss
    // wrote nothing.
    const std::uint64_t stamp = t_.store().Stamp(kMessages);
    Answer a = call(cases[n]);
    EXPECT_THAT(a, HasError("message_not_found")) << cases[n].name << " " << a.body;
    EXPECT_EQ(a.body, small[n]) << cases[n].name;
    EXPECT_EQ(t_.store().Stamp(kMessages), stamp) << cases[n].name;
  }
  // A reply to no stored message is stored alone.
  const auto before = Snapshot(t_.store(), kMessages);
  Answer a = t_.PostForm("/chat.postMessage", {{"channel", "C1"}, {"thread_ts", "4.4"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(Changed(before, Snapshot(t_.store(), kMessages)),
            std::vector<std::string>{"C1:" + AsString(*a.json.Find("ts"))});
}

}  // namespace
}  // namespace twin::testing

namespace slack::chat {
namespace {

// A bare store with the twin's indexes, filled from (register, key, JSON).
class ChatLookupStore : public ::testing::Test {
 protected:
  ChatLookupStore() {
    // Each of the twin's indexes is declared before any record is put, so the lookups here run
    // against the same indexes as in the twin.
    for (const twin::StoreIndex& ix : StoreIndexes()) store_.DeclareIndex(ix);
  }
  void Put(const std::string& reg, const std::string& key, std::string_view json_text) {
    store_.Put(reg, key, twin::testing::SlackTwin::Record(json_text));
  }
  std::vector<std::string> Keys(const std::vector<const twin::Store::Entry*>& entries) {
    std::vector<std::string> out;
    for (const twin::Store::Entry* e : entries) out.push_back(e->first);
    return out;
  }

  twin::Store store_;
};

TEST_F(ChatLookupStore, MessagesByChannelAndTs) {
  // FirstMessageAt takes the smallest key whose channel and ts texts both match: a over b, 0 for
  // C2, and nothing for an empty channel. MessagesAtOrUntimed returns, in key order, the records
  // whose ts text matches plus those without one, counting a number (1), no ts (2) and an empty
  // text (3) as untimed.
  Put("state_message", "b", R"({"channel":"C1","ts":"1.1"})");
  Put("state_message", "a", R"({"channel":"C1","ts":"1.1"})");
  Put("state_message", "0", R"({"channel":"C2","ts":"1.1"})");
  Put("state_message", "1", R"({"channel":"C1","ts":1.1})");
  Put("state_message", "2", R"({"channel":"C1"})");
  Put("state_message", "3", R"({"channel":"C1","ts":""})");
  Put("state_message", "c", R"({"channel":"C1","ts":"1.2"})");
  EXPECT_EQ(FirstMessageAt(store_, "C1", "1.1").key, "a");
  EXPECT_EQ(FirstMessageAt(store_, "C2", "1.1").key, "0");
  EXPECT_EQ(FirstMessageAt(store_, "C1", "1.3").record, nullptr);
  EXPECT_EQ(FirstMessageAt(store_, "", "1.1").record, nullptr);
  EXPECT_EQ(Keys(MessagesAtOrUntimed(store_, "1.1")),
            (std::vector<std::string>{"0", "1", "2", "3", "a", "b"}));
  EXPECT_EQ(Keys(MessagesAtOrUntimed(store_, "9.9")), (std::vector<std::string>{"1", "2", "3"}));
  // After a is deleted, b becomes the first match, so deletions are reflected.
  store_.Delete("state_message", "a");
  EXPECT_EQ(FirstMessageAt(store_, "C1", "1.1").key, "b");
}

TEST_F(ChatLookupStore, MembershipRecordsByTheirFieldTexts) {
  // Only channel and user are read and the key plays no part: C2:U1 and C3:U1 fail through
  // channel_id and user_id, C4 matches U1 and ignores user_id U2, and an empty user finds nothing.
  Put("state_membership", "x", R"({"channel":"C1","user":"U1"})");
  Put("state_membership", "C2:U1", R"({"channel_id":"C2","user":"U1"})");
  Put("state_membership", "C3:U1", R"({"channel":"C3","user_id":"U1"})");
  Put("state_membership", "C4:U1", R"({"channel":"C4","user":"U1","user_id":"U2"})");
  EXPECT_TRUE(HasMembershipRecord(store_, "C1", "U1"));
  EXPECT_FALSE(HasMembershipRecord(store_, "C2", "U1"));
  EXPECT_FALSE(HasMembershipRecord(store_, "C3", "U1"));
  EXPECT_TRUE(HasMembershipRecord(store_, "C4", "U1"));
  EXPECT_FALSE(HasMembershipRecord(store_, "C4", "U2"));
  EXPECT_FALSE(HasMembershipRecord(store_, "C1", ""));
  // Replacing x moves its membership from U1 to U9.
  Put("state_membership", "x", R"({"channel":"C1","user":"U9"})");
  EXPECT_FALSE(HasMembershipRecord(store_, "C1", "U1"));
  EXPECT_TRUE(HasMembershipRecord(store_, "C1", "U9"));
}

TEST(ChatLookup, MemberBucketsNeverCollide) {
  // The pairs are ones plain joining would confuse: a with bc against ab with c, a user of -
  // against a userless bucket, and texts holding : or a newline.
  const std::string buckets[] = {
      MemberBucket("a", "bc"),   MemberBucket("ab", "c"),    MemberBucket("a", "-"),
      UserlessMemberBucket("a"), UserlessMemberBucket("au"), MemberBucket("1:a", "b"),
      MemberBucket("", "1:au"),  MemberBucket("a\n", "b"),   MemberBucket("a", "\nb"),
  };
  for (std::size_t i = 0; i < std::size(buckets); ++i) {
    for (std::size_t j = i + 1; j < std::size(buckets); ++j) {
      EXPECT_NE(buckets[i], buckets[j]) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace slack::chat
