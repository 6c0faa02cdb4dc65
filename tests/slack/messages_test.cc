// The message vocabulary (slack/methods/messages.h): key forms, each
// message-finding rule over records where the rules part, the channel finder,
// the flag readers, and the two new-ts rules as the methods that use them
// answer.
#include "slack/methods/messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"

namespace twin::testing {
namespace {

namespace world = slack::world;

constexpr char kMessages[] = "state_message";

TEST(MessageKeys, StoredKeyAndFormsInTheOrderGiven) {
  EXPECT_EQ(world::MessageKey("C1", "1.5"), "C1:1.5");
  struct Case {
    const world::KeyOrder* order;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {&world::kStoredForm, {"C1:1.5"}},
      {&world::kColonSlashHash, {"C1:1.5", "C1/1.5", "C1#1.5"}},
      {&world::kColonSlashPipeHash, {"C1:1.5", "C1/1.5", "C1|1.5", "C1#1.5"}},
      {&world::kColonSlashHashPipe, {"C1:1.5", "C1/1.5", "C1#1.5", "C1|1.5"}},
      {&world::kSlashColonHash, {"C1/1.5", "C1:1.5", "C1#1.5"}},
      {&world::kSlashColon, {"C1/1.5", "C1:1.5"}},
  };
  for (const Case& c : cases) EXPECT_EQ(world::MessageKeyForms("C1", "1.5", *c.order), c.want);
}

// A world whose records tell the finding rules apart: each record's key says
// which rule should take it.
class FindMessageWorld : public ::testing::Test {
 protected:
  std::string KeyOf(const slack::support::FoundRecord& found) {
    return found.record ? found.key : "none";
  }
  Store& store() { return t_.store(); }
  SlackTwin t_;
};

TEST_F(FindMessageWorld, ChannelFitsAbsentNonTextEmptyOrEqual) {
  struct Case {
    const char* record;
    bool want;
  };
  const Case cases[] = {
      {R"({})", true},
      {R"({"channel":7})", true},
      {R"({"channel":""})", true},
      {R"({"channel":"C1"})", true},
      {R"({"channel":"C2"})", false},
      {R"({"channel_id":"C2"})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world::ChannelFits(*SlackTwin::Record(c.record), "C1"), c.want) << c.record;
  }
}

TEST_F(FindMessageWorld, UnderKeyFormsTheRulesPart) {
  // Under C1/1.0 a record without a ts, of another channel; under C1#1.0 a
  // record with another ts.
  t_.Put(kMessages, "C1/1.0", R"({"channel":"C2"})");
  t_.Put(kMessages, "C1#1.0", R"({"channel":"C1","ts":"9.9"})");
  // Taking untimed records whatever their channel finds the first.
  EXPECT_EQ(KeyOf(world::FindMessageTakingUntimed(store(), "C1", "1.0")), "C1/1.0");
  // Ignoring the keyed ts skips the wrong channel and takes the wrong ts.
  EXPECT_EQ(KeyOf(world::FindMessageIgnoringKeyedTs(store(), "C1", "1.0")), "C1#1.0");
  // Both fields must fit for the two-channel rule and the key-text rule.
  EXPECT_EQ(KeyOf(world::FindMessageOfEitherChannel(store(), "C1", "K1", "1.0")), "none");
  EXPECT_EQ(KeyOf(world::FindMessageNamedByKey(store(), "C1", "1.0")), "none");
  // Anything under a key form is taken by FindMessageAt, in its order.
  EXPECT_EQ(KeyOf(world::FindMessageAt(store(), "C1", "1.0", world::kColonSlashHashPipe)),
            "C1/1.0");
  EXPECT_EQ(KeyOf(world::FindMessageAt(store(), "C1", "1.0", world::kStoredForm)), "none");
}

TEST_F(FindMessageWorld, KeyOrderDecidesBetweenForms) {
  t_.Put(kMessages, "C1:1.0", R"({"channel":"C1","ts":"1.0","text":"colon"})");
  t_.Put(kMessages, "C1/1.0", R"({"channel":"C1","ts":"1.0","text":"slash"})");
  EXPECT_EQ(KeyOf(world::FindMessageTakingUntimed(store(), "C1", "1.0")), "C1:1.0");
  EXPECT_EQ(KeyOf(world::FindMessageOfEitherChannel(store(), "C1", "C1", "1.0")), "C1/1.0");
}

TEST_F(FindMessageWorld, TheBareTsIsTheLastKeyForm) {
  t_.Put(kMessages, "1.0", R"({"text":"bare"})");
  EXPECT_EQ(KeyOf(world::FindMessageTakingUntimed(store(), "C1", "1.0")), "1.0");
  EXPECT_EQ(KeyOf(world::FindMessageIgnoringKeyedTs(store(), "C1", "1.0")), "1.0");
  EXPECT_EQ(KeyOf(world::FindMessageOfEitherChannel(store(), "C1", "K1", "1.0")), "1.0");
  EXPECT_EQ(KeyOf(world::FindMessageNamedByKey(store(), "C1", "1.0")), "1.0");
  EXPECT_EQ(KeyOf(world::FindMessageAt(store(), "C1", "1.0", world::kColonSlashHash)), "none");
}

TEST_F(FindMessageWorld, OffKeyRecordsByTheirFields) {
  // The smallest key wins among records of the ts; a record of another
  // channel never does.
  t_.Put(kMessages, "a-other", R"({"channel":"C2","ts":"1.0"})");
  t_.Put(kMessages, "b-mine", R"({"channel":"C1","ts":"1.0"})");
  t_.Put(kMessages, "c-mine", R"({"channel":"C1","ts":"1.0"})");
  EXPECT_EQ(KeyOf(world::FindMessageTakingUntimed(store(), "C1", "1.0")), "b-mine");
  EXPECT_EQ(KeyOf(world::FindMessageIgnoringKeyedTs(store(), "C1", "1.0")), "b-mine");
  EXPECT_EQ(KeyOf(world::FindMessageOfEitherChannel(store(), "C1", "K1", "1.0")), "b-mine");
  EXPECT_EQ(KeyOf(world::FindMessageNamedByKey(store(), "C1", "1.0")), "b-mine");
  EXPECT_EQ(KeyOf(world::FindMessageAt(store(), "C1", "1.0", world::kColonSlashHash)), "b-mine");
  // The argument's channel counts for the two-channel rule only.
  EXPECT_EQ(KeyOf(world::FindMessageOfEitherChannel(store(), "CX", "C2", "1.0")), "a-other");
  EXPECT_EQ(KeyOf(world::FindMessageTakingUntimed(store(), "C3", "1.0")), "none");
}

TEST_F(FindMessageWorld, UntimedOffKeyRecords) {
  // Off its key forms a record without a ts is found only by the rules that
  // walk untimed records: the two-channel rule by its fields, the key-text
  // rule when its key holds the ts and the channel.
  t_.Put(kMessages, "x", R"({"channel":"C1"})");
  t_.Put(kMessages, "y-C1-2.0", R"({"text":"named by key"})");
  EXPECT_EQ(KeyOf(world::FindMessageOfEitherChannel(store(), "C1", "K1", "1.0")), "x");
  EXPECT_EQ(KeyOf(world::FindMessageNamedByKey(store(), "C1", "1.0")), "none");
  EXPECT_EQ(KeyOf(world::FindMessageNamedByKey(store(), "C1", "2.0")), "y-C1-2.0");
  EXPECT_EQ(KeyOf(world::FindMessageTakingUntimed(store(), "C1", "1.0")), "none");
  EXPECT_EQ(KeyOf(world::FindMessageNamedByKey(store(), "C1", "")), "none");
}

TEST_F(FindMessageWorld, ChannelOfFallsBackToChannelId) {
  EXPECT_EQ(world::ChannelOf(*SlackTwin::Record(R"({"channel":"C1","channel_id":"C2"})")), "C1");
  EXPECT_EQ(world::ChannelOf(*SlackTwin::Record(R"({"channel":"","channel_id":"C2"})")), "C2");
  EXPECT_EQ(world::ChannelOf(*SlackTwin::Record(R"({"channel":5})")), "");
  // The key-text rule reads "channel_id" where the others do not.
  t_.Put(kMessages, "C1:1.0", R"({"channel_id":"C2","ts":"1.0"})");
  EXPECT_EQ(KeyOf(world::FindMessageNamedByKey(store(), "C1", "1.0")), "none");
  EXPECT_EQ(KeyOf(world::FindMessageTakingUntimed(store(), "C1", "1.0")), "C1:1.0");
}

TEST_F(FindMessageWorld, FindChannelByKeyIdOrName) {
  t_.Put("state_channel", "C1", R"({"id":"C1","name":"general"})");
  t_.Put("state_channel", "key-7", R"({"id":"C7","name":"design"})");
  t_.Put("state_channel", "#odd", R"({"id":"C8","name":"##odd"})");
  struct Case {
    const char* arg;
    const char* want;  // the found record's id, or "none"
  };
  const Case cases[] = {
      {"C1", "C1"},      {"key-7", "C7"},      {"C7", "C7"},       {"design", "C7"},
      {"#design", "C7"}, {"##design", "none"}, {"#odd", "C8"},     {"##odd", "C8"},
      {"", "none"},      {"#", "none"},        {"DESIGN", "none"},
  };
  for (const Case& c : cases) {
    MapRef found = world::FindChannel(store(), c.arg);
    EXPECT_EQ(found ? AsString(found->at("id")) : "none", c.want) << c.arg;
  }
}

TEST(MessageChannels, ChannelIdOrTheArgument) {
  EXPECT_EQ(world::ChannelIdOr(*SlackTwin::Record(R"({"id":"C9"})"), "K9"), "C9");
  EXPECT_EQ(world::ChannelIdOr(*SlackTwin::Record(R"({"id":""})"), "K9"), "K9");
  EXPECT_EQ(world::ChannelIdOr(*SlackTwin::Record(R"({"id":9})"), "K9"), "K9");
}

TEST(StreamChunks, TextsMarkdownFirstOthersNothing) {
  MapRef m = SlackTwin::Record(
      R"({"c":["a",{"markdown_text":"b","text":"x"},{"markdown_text":"","text":"c"},)"
      R"({"text":7},7,null,["d"]]})");
  EXPECT_EQ(world::ChunkListText(*m->at("c").list()), "abc");
}

TEST(MessageFlags, BoolFlagNotFalseAndTrueOrTrueText) {
  struct Case {
    const char* record;
    std::optional<bool> flag;
    bool not_false;
    bool true_or_text;
  };
  const Case cases[] = {
      {R"({})", std::nullopt, true, false},
      {R"({"f":true})", true, true, true},
      {R"({"f":false})", false, false, false},
      {R"({"f":null})", std::nullopt, true, false},
      {R"({"f":"TRUE"})", std::nullopt, true, true},
      {R"({"f":"true "})", std::nullopt, true, false},
      {R"({"f":"false"})", std::nullopt, true, false},
      {R"({"f":1})", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    MapRef m = SlackTwin::Record(c.record);
    EXPECT_EQ(world::BoolFlag(*m, "f"), c.flag) << c.record;
    EXPECT_EQ(world::NotFalse(*m, "f"), c.not_false) << c.record;
    EXPECT_EQ(world::TrueOrTrueText(*m, "f"), c.true_or_text) << c.record;
  }
}

// The two ts rules, as the methods that draw them answer once the counter
// has passed six digits: chat.postMessage keeps the counter whole, the
// others wrap it.
TEST(NewTs, WholeAndWrappedCounters) {
  SlackTwin t;
  t.Put("state_user", "member", R"({"id":"U1","name":"bot","bot_id":"B1","app_id":"A1"})");
  t.Put("state_channel", "C1", R"({"id":"C1","name":"general","is_member":true})");
  t.Put("state_membership", "C1:U1", R"({"channel":"C1","user":"U1"})");
  for (int i = 0; i < 1000000; ++i) (void)t.regs().NextSeq("message:ts");
  struct Case {
    const char* path;
    const char* body;
    const char* member;
    const char* want;
  };
  const Case cases[] = {
      {"/chat.postMessage", R"({"channel":"C1","text":"a"})", "ts", "\"1772323200.1000001\""},
      {"/chat.meMessage", R"({"channel":"C1","text":"a"})", "ts", "\"1772323200.000002\""},
      {"/chat.postEphemeral", R"({"channel":"C1","user":"U1","text":"a"})", "message_ts",
       "\"1772323200.000003\""},
      {"/chat.startStream", R"({"channel":"C1","recipient_user_id":"U2","recipient_team_id":"T1"})",
       "ts", "\"1772323200.000004\""},
  };
  for (const Case& c : cases) {
    Answer a = t.Post(c.path, c.body, kJSONType, "xoxb-test");
    EXPECT_EQ(At(a, c.member), c.want) << c.path << " " << a.body;
  }
}

}  // namespace
}  // namespace twin::testing
