// POST /chat.startStream, /chat.appendStream and /chat.stopStream through the
// real pipeline, gate included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"

namespace twin::testing {
namespace {

// Only these two labels are parsed as bodies here; labels such as text/json, text/plain and
// application/json5 in the cases below are refused as invalid_form_data.
constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJSON[] = "application/json";

// Renders a stored record as JSON text, or "null" when the lookup found nothing, so a missing
// record fails the comparison readably instead of being dereferenced.
std::string Text(const MapRef& record) { return record ? json::ToString(Value(record)) : "null"; }

// The caller U1 (bot B1) belongs to C1 by a keyed membership row although the
// channel's flag says otherwise; C2 is archived; C4 has no rows for U1.
class ChatStreamWorld : public ::testing::Test {
 protected:
  // U1 carries bot_id B1 and app_id A1, which the ownership checks compare with a message's user,
  // bot_id and owned_by_app fields. C1 has no is_member flag, and C4's true flag does not admit U1
  // to the stream methods (see FlagDoesNotAdmit).
  ChatStreamWorld() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"bot","bot_id":"B1","app_id":"A1"})");
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general"})");
    t_.Put("state_channel", "C2", R"({"id":"C2","is_archived":true})");
    t_.Put("state_channel", "C4", R"({"id":"C4","is_member":true})");
    t_.Put("state_membership", "C1:U1", R"({"channel":"C1","user":"U1"})");
    t_.Put("state_membership", "C2:U1", R"({"channel":"C2","user":"U1"})");
  }

  // An empty content_type sends no Content-Type header and an empty token sends no Authorization
  // header. The token "twice" sends two Authorization headers, which the gate answers with
  // invalid_auth.
  Answer Call(const std::string& path, const std::string& content_type, const std::string& body,
              const std::string& token = "xoxb-test") {
    Fields h;
    if (!content_type.empty()) h.push_back({"Content-Type", content_type});
    if (token == "twice") {
      h.push_back({"Authorization", "Bearer a"});
      h.push_back({"Authorization", "Bearer b"});
    } else if (!token.empty()) {
      h.push_back({"Authorization", "Bearer " + token});
    }
    return t_.Call("POST", path, body, h);
  }
  // The extra text is spliced before the closing brace, so it must begin with a comma.
  Answer Start(const std::string& extra = "") {
    return Call(
        "/chat.startStream", kJSON,
        R"({"channel":"C1","recipient_user_id":"U2","recipient_team_id":"T1")" + extra + "}");
  }
  Answer Append(const std::string& body) { return Call("/chat.appendStream", kJSON, body); }
  Answer Stop(const std::string& body) { return Call("/chat.stopStream", kJSON, body); }
  // Messages are keyed "channel:ts"; returns null when no record has that key.
  MapRef Message(const std::string& key) { return t_.store().Get("state_message", key); }

  SlackTwin t_;
};

// The first start draws counter value 1, so ts is the clock's 1772323200 seconds joined to
// "000001"; icon_url, a number, is not stored, while thread_ts "00" and username are.
TEST_F(ChatStreamWorld, StartAppendStopReadsBackTheFinishedMessage) {
  Answer started = Start(R"(,"thread_ts":"00","username":"Helper","icon_url":5)");
  EXPECT_EQ(started.body, R"({"channel":"C1","ok":true,"ts":"1772323200.000001"})"
                          "\n");
  const std::string key = "C1:1772323200.000001";
  EXPECT_EQ(Text(Message(key)),
            R"({"channel":"C1","recipient_team_id":"T1","recipient_user_id":"U2",)"
            R"("streaming_state":"streaming","text":"","thread_ts":"00","ts":"1772323200.000001",)"
            R"("type":"message","user":"U1","username":"Helper"})");
  // Still streaming: edits are refused.
  EXPECT_THAT(
      Call("/chat.update", kJSON, R"({"channel":"C1","ts":"1772323200.000001","text":"x"})"),
      HasError("streaming_state_conflict"));

  // Appends "Hello" to the empty text the start stored.
  ASSERT_THAT(Append(R"({"channel":"C1","ts":"1772323200.000001","markdown_text":"Hello"})"),
              IsOk());
  // Append is looser than start: a bare string chunk ("r") and an object with text ("ld") both add
  // text, while 7 and null add nothing, giving "Hello" + " wo" + "r" + "ld" = "Hello world".
  Answer appended =
      Append(R"({"channel":"C1","ts":"1772323200.000001","chunks":[{"markdown_text":" wo"},"r",)"
             R"({"text":"ld"},7,null]})");
  EXPECT_EQ(appended.body, R"({"channel":"C1","ok":true,"ts":"1772323200.000001"})"
                           "\n");
  EXPECT_EQ(AsString(Message(key)->at("text")), "Hello world");

  // The chunk "!" is appended to the stored text. The answer's message leaves out the recipients
  // and username; metadata and session_status are kept only in the store.
  Answer stopped = Stop(R"({"channel":"C1","ts":"1772323200.000001","chunks":[{"text":"!"}],)"
                        R"("blocks":[{"type":"divider"}],"metadata":"m","session_status":1})");
  EXPECT_EQ(stopped.body, R"({"channel":"C1","message":{"blocks":[{"type":"divider"}],)"
                          R"("streaming_state":"final","text":"Hello world!","thread_ts":"00",)"
                          R"("ts":"1772323200.000001","type":"message","user":"U1"},"ok":true,)"
                          R"("ts":"1772323200.000001"})"
                          "\n");
  MapRef done = Message(key);
  EXPECT_EQ(AsString(done->at("streaming_state")), "final");
  // stopped_at is the same fixed clock second that appears in every ts.
  EXPECT_EQ(AsInt64(done->at("stopped_at")), 1772323200);
  EXPECT_EQ(json::ToString(done->at("metadata")), "\"m\"");
  // A number session_status is stored as the empty text.
  EXPECT_EQ(json::ToString(done->at("session_status")), "\"\"");

  // Once final, append and stop both refuse, and chat.update, refused while streaming, now
  // succeeds.
  EXPECT_THAT(Append(R"({"channel":"C1","ts":"1772323200.000001","markdown_text":"x"})"),
              HasError("message_not_in_streaming_state"));
  EXPECT_THAT(Stop(R"({"channel":"C1","ts":"1772323200.000001"})"),
              HasError("message_not_in_streaming_state"));
  EXPECT_THAT(
      Call("/chat.update", kJSON, R"({"channel":"C1","ts":"1772323200.000001","text":"x"})"),
      IsOk());
}

// Each path gets the unparseable body "{", so reaching invalid_json proves the gate let an unknown
// token kind through, while a user token and two Authorization headers are stopped before the body
// is read.
TEST_F(ChatStreamWorld, GateRefusesUserTokensAndAdmitsUnknownKinds) {
  for (const char* path : {"/chat.startStream", "/chat.appendStream", "/chat.stopStream"}) {
    EXPECT_EQ(Call(path, kJSON, "{", "xoxp-user").body,
              "{\"error\":\"not_allowed_token_type\",\"ok\":false}\n")
        << path;
    EXPECT_THAT(Call(path, kJSON, "{", "opaque-token"), HasError("invalid_json")) << path;
    EXPECT_THAT(Call(path, kJSON, "{", "twice"), HasError("invalid_auth")) << path;
  }
}

// ---- chat.startStream ----

struct Refusal {
  // Used as the test's name suffix, so it must be a unique identifier.
  std::string name;
  std::string content_type;
  std::string body;
  std::string want;
  // When set, replaces U1's state_user record before the call; empty keeps the fixture's caller.
  std::string caller = "";
};

constexpr char kRecipients[] = R"("recipient_user_id":"U2","recipient_team_id":"T1")";

const std::vector<Refusal>& StartRefusals() {
  // Static so the vector outlives the parameter generator. Each case names the first check that
  // should fail: the scope check comes before body parsing (a tab does not split
  // "users:read\tchat:write"), membership before the archive flag (C2), and a caller record
  // without an id is not in C1 despite the C1:U1 row. A chunks text that is not JSON, or chunks
  // that are not objects carrying a known key, are invalid_arguments, and the text "[]" counts as
  // chunks being present.
  static const std::vector<Refusal> cases = {
      {"ScopeSplitAtSpacesOnly", kJSON, "{", "missing_scope",
       R"({"id":"U1","scopes":"users:read\tchat:write"})"},
      {"InvalidJSON", kJSON, "{", "invalid_json"},
      {"InvalidJSONWithoutLabel", "text/json", "{", "invalid_form_data"},
      {"NotObject", kJSON, "[]", "json_not_object"},
      {"Unaccepted", "text/plain", "a=b", "invalid_form_data"},
      {"RawPieceWithoutEqualsEvenUnlabelled", "", "channel", "invalid_form_data"},
      {"ChannelByNameIsNotFound", kJSON, R"({"channel":"general"})", "channel_not_found"},
      {"NoChannel", kForm, "", "channel_not_found"},
      {"FlagDoesNotAdmit", kJSON, R"({"channel":"C4"})", "not_in_channel"},
      {"NoLogin", kJSON, R"({"channel":"C1"})", "not_in_channel", R"({"name":"anon"})"},
      {"ArchivedAfterMembership", kJSON, R"({"channel":"C2"})", "is_archived"},
      {"ChunksUnreadable", kJSON, R"({"channel":"C1","chunks":"x"})", "invalid_arguments"},
      {"ChunkOfUnknownType", kJSON, R"({"channel":"C1","chunks":[{"type":"image"}]})",
       "invalid_arguments"},
      {"ChunkWithoutAnyKnownKey", kJSON, R"({"channel":"C1","chunks":[{"text":"a"}]})",
       "invalid_arguments"},
      {"ChunkNotObject", kJSON, R"({"channel":"C1","chunks":["a"]})", "invalid_arguments"},
      {"BothContents", kJSON, R"({"channel":"C1","markdown_text":"a","chunks":"[]"})",
       "cannot_provide_both_markdown_text_and_chunks"},
      {"NoRecipientUser", kJSON, R"({"channel":"C1","recipient_user_id":" "})",
       "missing_recipient_user_id"},
      {"NoRecipientTeam", kJSON,
       R"({"channel":"C1","recipient_user_id":"U2",)"
       R"("recipient_team_id":{}})",
       "missing_recipient_team_id"},
  };
  return cases;
}

class ChatStartStreamRefusals : public ChatStreamWorld,
                                public ::testing::WithParamInterface<Refusal> {};

TEST_P(ChatStartStreamRefusals, AnswersTheFirstFailingCheckAndDrawsNothing) {
  const Refusal& c = GetParam();
  // The caller must be swapped before the call, since the scope and membership checks read it.
  if (!c.caller.empty()) t_.Put("state_user", "member", c.caller);
  Answer a = Call("/chat.startStream", c.content_type, c.body);
  EXPECT_THAT(a, HasError(c.want)) << a.body;
  // A refused start must store no message and must not draw from the ts counter: NextSeq still
  // returning 1 shows no value was consumed.
  EXPECT_EQ(t_.store().Count("state_message"), 0u);
  EXPECT_EQ(t_.regs().NextSeq("message:ts"), 1);
}

// The generator names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(ChatStart, ChatStartStreamRefusals, ::testing::ValuesIn(StartRefusals()),
                         [](const auto& i) { return i.param.name; });

TEST_F(ChatStreamWorld, StartContentRules) {
  // Chunk errors carry an empty response_metadata object in the exact body.
  EXPECT_EQ(Call("/chat.startStream", kJSON, R"({"channel":"C1","chunks":[{"type":"x"}]})").body,
            R"({"error":"invalid_arguments","ok":false,"response_metadata":{}})"
            "\n");
  // "[]" as text is present and valid; the JSON list [] is not present.
  ASSERT_THAT(Start(R"(,"chunks":"[]","thread_ts":"0")"), IsOk());
  MapRef first = Message("C1:1772323200.000001");
  EXPECT_EQ(json::ToString(first->at("chunks")), "[]");
  EXPECT_FALSE(first->contains("thread_ts"));
  // The empty JSON list counts as no chunks, so markdown_text may go with it and no chunks field
  // is stored.
  ASSERT_THAT(Start(R"(,"chunks":[],"markdown_text":"go")"), IsOk());
  MapRef second = Message("C1:1772323200.000002");
  EXPECT_FALSE(second->contains("chunks"));
  EXPECT_EQ(AsString(second->at("text")), "go");
  // A recipient of another kind is present and stored as the empty text.
  ASSERT_THAT(Call("/chat.startStream", kJSON,
                   R"({"channel":"C1","recipient_user_id":5,"recipient_team_id":"T1",)"
                   R"("chunks":[{"markdown_text":"x"}]})"),
              IsOk());
  EXPECT_EQ(AsString(Message("C1:1772323200.000003")->at("recipient_user_id")), "");
  // The counter is taken modulo a million.
  for (int i = 0; i < 999996; ++i) (void)t_.regs().NextSeq("message:ts");
  EXPECT_EQ(AsString(*Start().json.Find("ts")), "1772323200.000000");
}

// ---- chat.appendStream ----

TEST_F(ChatStreamWorld, AppendRefusalsInOrder) {
  // 5.1 belongs to another user and bot, 5.2 is final, and 5.3's streaming_state is an object that
  // still passes the streaming check. C5 has a keyed membership row but an explicit false flag.
  t_.Put("state_message", "C1:5.1",
         R"({"channel":"C1","ts":"5.1","user":"U9","bot_id":"B9","streaming_state":"streaming"})");
  t_.Put("state_message", "C1:5.2",
         R"({"channel":"C1","ts":"5.2","user":"U1","streaming_state":"final"})");
  t_.Put("state_message", "C1:5.3",
         R"({"channel":"C1","ts":"5.3","user":"U1","streaming_state":{"mode":"Markdown_Text"}})");
  t_.Put("state_channel", "C5", R"({"id":"C5","is_member":false})");
  t_.Put("state_membership", "C5:U1", R"({"channel":"C5","user":"U1"})");
  struct Case {
    std::string content_type;
    std::string body;
    std::string want;
  };
  // Checks come in this order: body parsing (empty or trailing form pieces are refused, though an
  // empty name is accepted), content (blank markdown_text is missing; markdown_text with chunks is
  // invalid_arguments here), channel, archive, membership, message, owner, streaming state, then
  // chunks. "c1" finds the channel but not a message keyed "c1:5.1".
  const Case cases[] = {
      {kJSON, "{", "invalid_json"},
      {"text/plain", "{", "invalid_form_data"},
      {kJSON, "[]", "json_not_object"},
      {kForm, "channel=C1&&ts=5.1", "invalid_form_data"},
      {kForm, "channel=C1&ts=5.1&", "invalid_form_data"},
      {kForm, "=x&channel=C1", "markdown_text_or_chunks_required"},
      {kJSON, R"({"channel":"C1","markdown_text":"   "})", "markdown_text_or_chunks_required"},
      {kJSON, R"({"channel":"C1","markdown_text":"a","chunks":"b"})", "invalid_arguments"},
      {kJSON, R"({"channel":"CX","markdown_text":"a"})", "channel_not_found"},
      {kJSON, R"({"channel":"C2","markdown_text":"a"})", "is_archived"},
      {kJSON, R"({"channel":"C5","markdown_text":"a"})", "not_in_channel"},
      {kJSON, R"({"channel":"C1","ts":"9.9","markdown_text":"a"})", "message_not_found"},
      {kJSON, R"({"channel":"c1","ts":"5.1","markdown_text":"a"})", "message_not_found"},
      {kJSON, R"({"channel":"C1","ts":"5.1","markdown_text":"a"})", "message_not_owned_by_app"},
      {kJSON, R"({"channel":"C1","ts":"5.2","markdown_text":"a"})",
       "message_not_in_streaming_state"},
      {kJSON, R"({"channel":"C1","ts":"5.3","chunks":[{"text":"a"}]})", "invalid_arguments"},
  };
  for (const Case& c : cases) {
    Answer a = Call("/chat.appendStream", c.content_type, c.body);
    EXPECT_THAT(a, HasError(c.want)) << c.body << " " << a.body;
  }
  // The refused chunks append to 5.3 wrote no text.
  EXPECT_FALSE(Message("C1:5.3")->contains("text"));
  // Scope text: any case of chat:write passes; chat:write:bot does not.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":"CHAT:WRITE"})");
  EXPECT_THAT(Append(R"({"channel":"C1","ts":"5.3","markdown_text":"ok"})"), IsOk());
  // When scopes is absent, token_scopes is read, and its text is echoed back as provided.
  t_.Put("state_user", "member", R"({"id":"U1","token_scopes":"chat:write:bot"})");
  EXPECT_EQ(Append(R"({"channel":"C1","ts":"5.3","markdown_text":"ok"})").body,
            R"({"error":"missing_scope","needed":"chat:write","ok":false,)"
            R"("provided":"chat:write:bot"})"
            "\n");
}

TEST_F(ChatStreamWorld, AppendChunkTextsAndOwnership) {
  // U9 wrote this message, but owned_by_app and is_streaming stand in for ownership and state.
  t_.Put("state_message", "C1:6.1",
         R"({"channel":"C1","ts":"6.1","user":"U9","owned_by_app":true,"is_streaming":true})");
  // A chunks text that does not parse as JSON is appended as it stands. The text "[1,2]", the
  // number markdown_text and the chunks object then add nothing, so "not json" is all that
  // remains.
  ASSERT_THAT(Append(R"({"channel":"C1","ts":"6.1","chunks":"not json"})"), IsOk());
  ASSERT_THAT(Append(R"({"channel":"C1","ts":"6.1","chunks":"[1,2]"})"), IsOk());
  ASSERT_THAT(Append(R"({"channel":"C1","ts":"6.1","markdown_text":5})"), IsOk());
  ASSERT_THAT(Append(R"({"channel":"C1","ts":"6.1","chunks":{"a":1}})"), IsOk());
  EXPECT_EQ(AsString(Message("C1:6.1")->at("text")), "not json");
  // An explicit false owned_by_app refuses even though streaming_state is true.
  t_.Put("state_message", "C1:6.2",
         R"({"channel":"C1","ts":"6.2","owned_by_app":false,"streaming_state":true})");
  EXPECT_THAT(Append(R"({"channel":"C1","ts":"6.2","markdown_text":"a"})"),
              HasError("message_not_owned_by_app"));
  // A channel found by its key in another case still finds no message there.
  t_.Put("state_channel", "C6", R"({"id":"C6"})");
  // The record has no channel field, and its upper-case "STREAMING" still counts as streaming for
  // append.
  t_.Put("state_message", "C6:6.3", R"({"ts":"6.3","streaming_state":"STREAMING"})");
  Answer a = Append(R"({"channel":"C6","ts":"6.3","markdown_text":"x"})");
  EXPECT_EQ(a.body, R"({"channel":"C6","ok":true,"ts":"6.3"})"
                    "\n");
  // Append writes the channel into a record that lacked it.
  EXPECT_EQ(AsString(Message("C6:6.3")->at("channel")), "C6");
}

// ---- chat.stopStream ----

TEST_F(ChatStreamWorld, StopRefusalsInOrder) {
  // The key uses a slash, yet the 7.1 cases below reach the message and refuse it on ownership.
  // 7.2's own streaming_state final outweighs its status field; 7.3 counts as streaming in chunks
  // mode; 7.4's upper-case state is refused by stop.
  t_.Put("state_message", "C1/7.1", R"({"ts":"7.1","user":"U9","streaming_state":"streaming"})");
  t_.Put("state_message", "C1:7.2",
         R"({"ts":"7.2","user":"U1","streaming_state":"final","status":"streaming"})");
  t_.Put("state_message", "C1:7.3",
         R"({"ts":"7.3","user":"U1","state":"active_stream","streaming_mode":"chunks"})");
  t_.Put("state_message", "C1:7.4", R"({"ts":"7.4","user":"U1","streaming_state":"STREAMING"})");
  struct Case {
    std::string content_type;
    std::string body;
    std::string want;
  };
  // Stop trims, ignores case and drops parameters in the content type. An empty form, or a form
  // with no ts, is refused before the channel is looked up. Empty markdown_text alongside an empty
  // chunks list still counts as both being given. After that come channel, archive, membership,
  // message, owner, state and mode.
  const Case cases[] = {
      {" Application/JSON ; charset=x", "{", "invalid_json"},
      {"", R"({"channel":"C1"})", "invalid_form_data"},
      {"application/json5", "{", "invalid_form_data"},
      {kJSON, "[]", "json_not_object"},
      {"text/plain", "a=b", "invalid_form_data"},
      {kForm, "", "invalid_form_data"},
      {kForm, "channel=C1", "invalid_arguments"},
      {kJSON, R"({"channel":"C1","ts":"7.1","markdown_text":"","chunks":[]})",
       "cannot_provide_both_markdown_text_and_chunks"},
      {kJSON, R"({"channel":"general","ts":"7.1"})", "channel_not_found"},
      {kJSON, R"({"channel":"C2","ts":"7.1"})", "is_archived"},
      {kJSON, R"({"channel":"C4","ts":"7.1"})", "not_in_channel"},
      {kJSON, R"({"channel":"C1","ts":"7.9"})", "message_not_found"},
      {kJSON, R"({"channel":"C1","ts":"7.1"})", "message_not_owned_by_app"},
      {kJSON, R"({"channel":"C1","ts":"7.2"})", "message_not_in_streaming_state"},
      {kJSON, R"({"channel":"C1","ts":"7.4"})", "message_not_in_streaming_state"},
      {kJSON, R"({"channel":"C1","ts":"7.3","markdown_text":"x"})", "streaming_mode_mismatch"},
  };
  for (const Case& c : cases) {
    Answer a = Call("/chat.stopStream", c.content_type, c.body);
    EXPECT_THAT(a, HasError(c.want)) << c.body << " " << a.body;
  }
  // Without content the mode is not checked; a chunks text adds nothing.
  ASSERT_THAT(Stop(R"({"channel":"C1","ts":"7.3","markdown_text":null,"chunks":"[\"x\"]"})"),
              IsOk());
  EXPECT_EQ(AsString(Message("C1:7.3")->at("text")), "");
}

TEST_F(ChatStreamWorld, StopTextRulesOwnershipAndAnswer) {
  // The message's user is U9, but its bot_id matches the caller's B1, which makes it owned;
  // "started" counts as streaming.
  t_.Put("state_message", "C1:8.1",
         R"({"ts":"8.1","user":"U9","bot_id":"B1","text":"old","streaming_state":"started",)"
         R"("team":"T1","chunks":["kept"]})");
  // The content type keeps a charset parameter, which stop ignores.
  Answer a = Call("/chat.stopStream", kJSON + std::string("; charset=utf-8"),
                  R"({"channel":"C1","ts":"8.1","markdown_text":""})");
  // The empty markdown_text replaces "old". The answer adds subtype bot_message for a bot message
  // and keeps team, but the stored chunks list is left out of it.
  EXPECT_EQ(a.body, R"({"channel":"C1","message":{"bot_id":"B1","streaming_state":"final",)"
                    R"("subtype":"bot_message","team":"T1","text":"","ts":"8.1","type":"message",)"
                    R"("user":"U9"},"ok":true,"ts":"8.1"})"
                    "\n");
  EXPECT_EQ(json::ToString(Message("C1:8.1")->at("chunks")), R"(["kept"])");
  // Stop writes the channel into a record that lacked it.
  EXPECT_EQ(AsString(Message("C1:8.1")->at("channel")), "C1");

  // A caller with no login, bot id or app id owns only messages with a bot id.
  t_.Put("state_user", "member", R"({"name":"anon"})");
  t_.Put("state_message", "C1:8.2", R"({"ts":"8.2","user":"U1","is_streaming":true})");
  t_.Put("state_message", "C1:8.3", R"({"ts":"8.3","bot_id":"B7","is_streaming":true})");
  EXPECT_THAT(Stop(R"({"channel":"C1","ts":"8.2"})"), HasError("message_not_owned_by_app"));
  EXPECT_THAT(Stop(R"({"channel":"C1","ts":"8.3","markdown_text":"z"})"), IsOk());
  EXPECT_EQ(AsString(Message("C1:8.3")->at("text")), "z");
}

}  // namespace
}  // namespace twin::testing
