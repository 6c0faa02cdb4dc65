// POST /chat.update and /chat.delete through the real pipeline: refusals in
// their order, what an edit writes and answers, and what a deletion removes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"

namespace twin::testing {
namespace {

constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJSON[] = "application/json";
// Message keys use the channel:ts form; kMine is U1's own message and kTheirs is U2's.
constexpr char kMine[] = "C1:1772000000.000100";
constexpr char kTheirs[] = "C1:1772000000.000200";

// Renders a whole record for exact comparison, with a missing record shown as null.
std::string Text(const MapRef& record) { return record ? json::ToString(Value(record)) : "null"; }

// The caller U1 (bot B1), a message of its own and one of U2's in C1, a
// channel in each inactive state, and two files, one deleted.
class ChatEditWorld : public ::testing::Test {
 protected:
  // CA's archived flag and F3's deleted flag are texts in capitals and CS is archived through its
  // state field, and the refusal cases show each still counts; K9 is keyed apart from its id C9.
  ChatEditWorld() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"bot","bot_id":"B1","app_id":"A1"})");
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general"})");
    t_.Put("state_channel", "K9", R"({"id":"C9","name":"keyed-apart"})");
    t_.Put("state_channel", "CA", R"({"id":"CA","is_archived":"TRUE"})");
    t_.Put("state_channel", "CF", R"({"id":"CF","is_frozen":true})");
    t_.Put("state_channel", "CS", R"({"id":"CS","state":"ARCHIVED"})");
    t_.Put("state_message", kMine,
           R"({"channel":"C1","ts":"1772000000.000100","type":"message","text":"mine",)"
           R"("user":"U1","bot_id":"B1","reactions":[{"name":"x"}]})");
    t_.Put("state_message", kTheirs,
           R"({"channel":"C1","ts":"1772000000.000200","type":"message","text":"theirs",)"
           R"("user":"U2"})");
    t_.Put("state_file", "F1", R"({"id":"F1","name":"a.txt"})");
    t_.Put("state_file", "F2", R"({"id":"F2","name":"b.txt"})");
    t_.Put("state_file", "F3", R"({"id":"F3","deleted":"True"})");
  }

  // An empty content type leaves the Content-Type header out entirely.
  Answer Call(const std::string& path, const std::string& content_type, const std::string& body,
              const std::string& token = "xoxb-test") {
    Fields h;
    if (!content_type.empty()) h.push_back({"Content-Type", content_type});
    return t_.Post(path, body, h, token);
  }
  Answer Update(const std::string& json_body) { return Call("/chat.update", kJSON, json_body); }
  MapRef Stored(const std::string& key) { return t_.store().Get("state_message", key); }

  SlackTwin t_;
};

// One refusal: the request, the expected error, and an optional message record stored first so
// that checks past the message lookup can be reached.
struct RefusalCase {
  std::string name;
  std::string content_type;
  std::string body;
  std::string want;
  std::string setup_key = "";  // a message record put before the call
  std::string setup_json = "";
};

// Each case fails at one check while passing every earlier one.
const std::vector<RefusalCase>& UpdateRefusals() {
  // Some cases pin a rule: the JSON label matches in any case, a numeric ts counts as a missing
  // argument, a channel is never found by name, a closed edit window is reported although
  // streaming_state is STOPPED with spaces and capitals, and file_ids may be comma text, with F3's
  // textual deleted flag refusing it.
  static const std::vector<RefusalCase> cases = {
      {"InvalidJSON", kJSON, "{", "invalid_json"},
      {"InvalidJSONLabelLowerCased", "APPLICATION/JSON", "{", "invalid_json"},
      {"JSONNotObject", kJSON, "[1]", "json_not_object"},
      {"UnacceptedType", "text/plain", "channel=C1", "invalid_form_data"},
      {"FormPieceStartingWithEquals", kForm, "=1&channel=C1&ts=1", "invalid_form_data"},
      {"FormPieceWithoutEquals", kForm, "channel=C1&ts", "invalid_form_data"},
      {"FormBlankName", kForm, "channel=C1& =1&ts=1", "invalid_form_data"},
      {"FormBadEscape", kForm, "channel=C1&ts=1%2", "invalid_form_data"},
      {"EmptyFormHasNoArguments", kForm, "", "invalid_arguments"},
      {"FormWithEmptyPieceStillNeedsTs", kForm, "channel=C1&&text=x", "invalid_arguments"},
      {"NonTextTs", kJSON, R"({"channel":"C1","ts":1772000000.0001})", "invalid_arguments"},
      {"MarkdownWithNullBlocks", kJSON,
       R"({"channel":"C1","ts":"1772000000.000100","markdown_text":"a","blocks":null})",
       "markdown_text_conflict"},
      {"NullBlocks", kJSON, R"({"channel":"C1","ts":"1772000000.000100","blocks":null})",
       "invalid_blocks_format"},
      {"BlocksBlankText", kJSON, R"({"channel":"C1","ts":"1772000000.000100","blocks":" "})",
       "invalid_blocks_format"},
      {"BlockWithoutType", kJSON, R"({"channel":"C1","ts":"1772000000.000100","blocks":[{}]})",
       "invalid_blocks_format"},
      {"UnknownChannelBeforeMessage", kJSON, R"({"channel":"CX","ts":"1"})", "channel_not_found"},
      {"NoNameLookup", kJSON, R"({"channel":"general","ts":"1772000000.000100"})",
       "channel_not_found"},
      {"UnknownTs", kJSON, R"({"channel":"C1","ts":"1772000000.000999"})", "message_not_found"},
      {"SomeoneElsesMessage", kJSON, R"({"channel":"C1","ts":"1772000000.000200","text":"x"})",
       "cant_update_message"},
      {"ArchivedAsText", kJSON, R"({"channel":"CA","ts":"5.1"})", "is_inactive", "CA:5.1",
       R"({"ts":"5.1","user":"U1"})"},
      {"Frozen", kJSON, R"({"channel":"CF","ts":"5.1"})", "is_inactive", "CF:5.1",
       R"({"ts":"5.1","user":"U1"})"},
      {"StateArchivedInCapitals", kJSON, R"({"channel":"CS","ts":"5.1"})", "is_inactive", "CS:5.1",
       R"({"ts":"5.1","user":"U1"})"},
      {"Streaming", kJSON, R"({"channel":"C1","ts":"5.1"})", "streaming_state_conflict", "C1:5.1",
       R"({"ts":"5.1","user":"U1","streaming_state":"streaming"})"},
      {"StreamingTrue", kJSON, R"({"channel":"C1","ts":"5.1"})", "streaming_state_conflict",
       "C1:5.1", R"({"ts":"5.1","user":"U1","streaming_state":true})"},
      {"EditWindowClosed", kJSON, R"({"channel":"C1","ts":"5.1"})", "edit_window_closed", "C1:5.1",
       R"({"ts":"5.1","user":"U1","streaming_state":" STOPPED ",)"
       R"("edit_window_closed":"true"})"},
      {"DeletedFile", kJSON, R"({"channel":"C1","ts":"1772000000.000100","file_ids":"F1,F3"})",
       "file_not_found"},
      {"UnknownFile", kJSON, R"({"channel":"C1","ts":"1772000000.000100","file_ids":["F9"]})",
       "file_not_found"},
  };
  return cases;
}

class ChatUpdateRefusals : public ChatEditWorld,
                           public ::testing::WithParamInterface<RefusalCase> {};

// A refusal must leave kMine the same record object, keep the message count, and draw no block id,
// so NextSeq still reports 1.
TEST_P(ChatUpdateRefusals, AnswersTheFirstFailingCheckAndWritesNothing) {
  const RefusalCase& c = GetParam();
  // Stored before the count is taken, so the extra record belongs to the baseline.
  if (!c.setup_key.empty()) t_.Put("state_message", c.setup_key, c.setup_json);
  MapRef before = Stored(kMine);
  std::size_t count = t_.store().Count("state_message");
  Answer a = Call("/chat.update", c.content_type, c.body);
  EXPECT_THAT(a, HasError(c.want)) << a.body;
  EXPECT_EQ(Stored(kMine), before);
  EXPECT_EQ(t_.store().Count("state_message"), count);
  EXPECT_EQ(t_.regs().NextSeq("block:id"), 1);
}

// The case names become the test names, so each must be a distinct identifier.
INSTANTIATE_TEST_SUITE_P(ChatUpdate, ChatUpdateRefusals, ::testing::ValuesIn(UpdateRefusals()),
                         [](const auto& i) { return i.param.name; });

// Two Authorization headers answer not_authed with no response_metadata, while an argument error
// on the same path carries an empty response_metadata.
TEST_F(ChatEditWorld, UpdateCredentialWordAndMetadataKey) {
  // A credential that is presented twice is as unusable as none.
  Fields h = {{"Content-Type", kJSON},
              {"Authorization", "Bearer xoxb-a"},
              {"Authorization", "Bearer xoxb-b"}};
  EXPECT_EQ(t_.Call("POST", "/chat.update", "{}", h).body,
            "{\"error\":\"not_authed\",\"ok\":false}\n");
  EXPECT_EQ(Update(R"({"channel":"C1"})").body,
            "{\"error\":\"invalid_arguments\",\"ok\":false,\"response_metadata\":{}}\n");
}

// One edit exercises the conversions: blank attachments become [], the text is rendered into a
// rich_text block with id b0001, metadata given as JSON text is parsed, the file_ids text is
// trimmed and resolved to file records in the given order, TRUE becomes true, link_names and parse
// get defaults, and reactions survive.
TEST_F(ChatEditWorld, UpdateWritesTheEditAndAnswersItsOwnMessageObject) {
  Answer a = Update(
      R"({"channel":"C1","ts":"1772000000.000100","text":"edited","attachments":" ",)"
      R"("metadata":"{\"event_type\":\"e\"}","file_ids":" F2 , F1 ","reply_broadcast":"TRUE"})");
  ASSERT_THAT(a, IsOk()) << a.body;
  // The edited ts comes from the twin's clock; a second edit in the same test gets
  // 1772323200.002000.
  const std::string stamp = "1772323200.001000";
  EXPECT_EQ(Text(Stored(kMine)),
            R"({"attachments":[],"blocks":[{"block_id":"b0001","elements":[{"elements":[)"
            R"({"text":"edited","type":"text"}],"type":"rich_text_section"}],"type":"rich_text"}],)"
            R"("bot_id":"B1","channel":"C1","edited":{"ts":")" +
                stamp +
                R"(","user":"U1"},"files":[{"id":"F2","name":"b.txt"},{"id":"F1","name":"a.txt"}],)"
                R"("link_names":false,"metadata":{"event_type":"e"},"parse":"client",)"
                R"("reactions":[{"name":"x"}],"reply_broadcast":true,"text":"edited",)"
                R"("ts":"1772000000.000100","type":"message","user":"U1"})");
  // The answer's message is built apart from the stored record: it adds app_id, bot_profile and
  // team, leaves out reactions, parse, link_names and reply_broadcast, and moves channel and ts to
  // the top level beside text.
  EXPECT_EQ(a.body,
            R"({"channel":"C1","message":{"app_id":"A000000000","attachments":[],"blocks":[)"
            R"({"block_id":"b0001","elements":[{"elements":[{"text":"edited","type":"text"}],)"
            R"("type":"rich_text_section"}],"type":"rich_text"}],"bot_id":"B1",)"
            R"("bot_profile":null,"edited":{"ts":")" +
                stamp +
                R"(","user":"U1"},"files":[{"id":"F2","name":"b.txt"},{"id":"F1",)"
                R"("name":"a.txt"}],"metadata":{"event_type":"e"},"team":null,"text":"edited",)"
                R"("type":"message","user":"U1"},"ok":true,"text":"edited",)"
                R"("ts":"1772000000.000100"})"
                "\n");
}

TEST_F(ChatEditWorld, UpdateKeepsTextReplacesBlocksAndRestampsEachTime) {
  // With no text argument the stored text stays mine, a non-blank attachments text is stored as
  // text, and a block is rendered from the kept text, drawing the first block id.
  ASSERT_THAT(Update(R"({"channel":"C1","ts":"1772000000.000100","attachments":"x"})"), IsOk());
  MapRef first = Stored(kMine);
  EXPECT_EQ(AsString(first->at("text")), "mine");
  EXPECT_EQ(json::ToString(first->at("attachments")), "\"x\"");
  EXPECT_EQ(json::ToString(first->at("edited")), R"({"ts":"1772323200.001000","user":"U1"})");

  // Given blocks are parsed from JSON text and kept whatever their type, unparseable metadata
  // becomes {}, a numeric file_ids gives no files, a null parse is stored as null, and link_names
  // true as text becomes true.
  Answer second =
      Update(R"({"channel":"C1","ts":"1772000000.000100","blocks":"[{\"type\":\"anything\"}]",)"
             R"("metadata":"not json","file_ids":7,"parse":null,"link_names":"true"})");
  ASSERT_THAT(second, IsOk()) << second.body;
  MapRef rec = Stored(kMine);
  EXPECT_EQ(json::ToString(rec->at("blocks")), R"([{"type":"anything"}])");
  EXPECT_EQ(json::ToString(rec->at("metadata")), "{}");
  EXPECT_EQ(json::ToString(rec->at("files")), "[]");
  EXPECT_TRUE(rec->at("parse").is_null());
  EXPECT_EQ(json::ToString(rec->at("link_names")), "true");
  // Every edit restamps: this second edit's ts is one step above the first's.
  EXPECT_EQ(json::ToString(rec->at("edited")), R"({"ts":"1772323200.002000","user":"U1"})");
  // Only the rendered block drew an id.
  EXPECT_EQ(t_.regs().NextSeq("block:id"), 2);
}

TEST_F(ChatEditWorld, UpdateTextRulesAndEmptyBlocks) {
  // A non-text text is stored as empty, and an empty blocks list is kept rather than rendered from
  // the text.
  ASSERT_THAT(Update(R"({"channel":"C1","ts":"1772000000.000100","text":5,"blocks":[]})"), IsOk());
  EXPECT_EQ(json::ToString(Stored(kMine)->at("blocks")), "[]");
  EXPECT_EQ(AsString(Stored(kMine)->at("text")), "");
  // markdown_text alone becomes the stored text.
  ASSERT_THAT(Update(R"({"channel":"C1","ts":"1772000000.000100","markdown_text":"*md*"})"),
              IsOk());
  EXPECT_EQ(AsString(Stored(kMine)->at("text")), "*md*");
}

TEST_F(ChatEditWorld, UpdateAuthorshipAndKeyForms) {
  // A bot caller may edit a message its bot posted without a user.
  t_.Put("state_message", "C1/7.1", R"({"ts":"7.1","bot_id":"B1","channel":"C1"})");
  ASSERT_THAT(Update(R"({"channel":"C1","ts":"7.1","text":"b"})"), IsOk());
  // C1/7.1 is not the channel:ts form, and the edit is written back under it rather than moved to
  // C1:7.1.
  EXPECT_NE(Stored("C1/7.1"), nullptr);
  EXPECT_EQ(Stored("C1:7.1"), nullptr);
  // A record without a user whose bot_id is B5 is not the caller's, since the caller's bot is B1.
  t_.Put("state_message", "C1#7.2", R"({"ts":"7.2","bot_id":"B5"})");
  EXPECT_THAT(Update(R"({"channel":"C1","ts":"7.2","text":"b"})"), HasError("cant_update_message"));
  // The key walk finds a record by its ts and channel; the channel key may
  // differ from the channel's id.
  t_.Put("state_message", "zz", R"({"ts":"7.3","channel":"K9"})");
  // zz names K9 in its channel field, and the argument K9 resolves to the channel whose id is C9.
  Answer walk = Update(R"({"channel":"K9","ts":"7.3","text":"w"})");
  ASSERT_THAT(walk, IsOk()) << walk.body;
  EXPECT_EQ(AsString(Stored("zz")->at("text")), "w");
  // Without a caller id the message's author edits.
  t_.store().Delete("state_user", "member");
  // With the caller record gone there is no caller id, so the edit goes through and is credited to
  // the message's author U2.
  ASSERT_THAT(Update(R"({"channel":"C1","ts":"1772000000.000200","text":"x"})"), IsOk());
  EXPECT_EQ(AsString(*Stored(kTheirs)->at("edited").Find("user")), "U2");
}

// ---- chat.delete ----

const std::vector<RefusalCase>& DeleteRefusals() {
  // Unlike chat.update, an empty form is invalid_form_data here, and a content type that opens
  // with the form label reads the body as a form even when a parameter mentions json.
  static const std::vector<RefusalCase> cases = {
      {"InvalidJSON", kJSON, "{", "invalid_json"},
      {"FormLabelWinsForBadJSON", "application/x-www-form-urlencoded; x=json", "{",
       "invalid_form_data"},
      {"JSONNotObject", kJSON, "[1]", "json_not_object"},
      {"Unaccepted", "text/plain", "x", "invalid_form_data"},
      {"EmptyForm", kForm, "", "invalid_form_data"},
      {"FormWithoutEquals", kForm, "channel", "invalid_form_data"},
      {"NoTs", kForm, "channel=C1", "invalid_arguments"},
      {"UnknownChannel", kForm, "channel=CX&ts=1", "channel_not_found"},
      {"UnknownMessage", kForm, "channel=C1&ts=9.9", "message_not_found"},
      {"SomeoneElses", kForm, "channel=C1&ts=1772000000.000200", "cant_delete_message"},
  };
  return cases;
}

class ChatDeleteRefusals : public ChatEditWorld,
                           public ::testing::WithParamInterface<RefusalCase> {};

// The two messages seeded by the fixture must both remain.
TEST_P(ChatDeleteRefusals, AnswersTheFirstFailingCheckAndDeletesNothing) {
  const RefusalCase& c = GetParam();
  Answer a = Call("/chat.delete", c.content_type, c.body);
  EXPECT_THAT(a, HasError(c.want)) << a.body;
  EXPECT_EQ(t_.store().Count("state_message"), 2u);
}

INSTANTIATE_TEST_SUITE_P(ChatDelete, ChatDeleteRefusals, ::testing::ValuesIn(DeleteRefusals()),
                         [](const auto& i) { return i.param.name; });

TEST_F(ChatEditWorld, DeleteRemovesTheMessageItFinds) {
  Fields twice = {{"Content-Type", kForm},
                  {"Authorization", "Bearer xoxb-a"},
                  {"Authorization", "Bearer xoxb-b"}};
  // Doubled Authorization headers answer invalid_auth here, where chat.update answered not_authed.
  EXPECT_THAT(t_.Call("POST", "/chat.delete", "channel=C1", twice), HasError("invalid_auth"));

  Answer a = Call("/chat.delete", kForm, "channel=C1&ts=1772000000.000100");
  // A deletion answers only the channel and ts it was asked for.
  EXPECT_EQ(a.body, R"({"channel":"C1","ok":true,"ts":"1772000000.000100"})"
                    "\n");
  EXPECT_EQ(Stored(kMine), nullptr);
  // The record is gone, so a repeat finds nothing.
  EXPECT_THAT(Call("/chat.delete", kForm, "channel=C1&ts=1772000000.000100"),
              HasError("message_not_found"));

  // A record under the bare ts without a ts of its own goes whatever its
  // channel; an authorless message goes for any caller; the channel may be
  // named by a key that differs from its id.
  t_.Put("state_message", "8.1", R"({"channel":"C7","text":"orphan"})");
  // 8.1 is the bare ts key; its record names C7 and has no ts or user, yet a delete in C1 removes
  // it.
  ASSERT_THAT(Call("/chat.delete", kJSON, R"({"channel":"C1","ts":"8.1"})"), IsOk());
  EXPECT_EQ(Stored("8.1"), nullptr);
  // No channel has the key C9; K9 resolves to the channel, yet C9:8.2 is not found with the
  // argument K9, only with C9, which reaches the same channel through its id.
  t_.Put("state_message", "C9:8.2", R"({"channel":"C9","ts":"8.2"})");
  ASSERT_THAT(Call("/chat.delete", kJSON, R"({"channel":"K9","ts":"8.2"})"),
              HasError("message_not_found"));
  ASSERT_THAT(Call("/chat.delete", kJSON, R"({"channel":"C9","ts":"8.2"})"), IsOk());
  // The app id counts as authorship too.
  t_.Put("state_message", "C1:8.3", R"({"channel":"C1","ts":"8.3","app_id":"U1"})");
  ASSERT_THAT(Call("/chat.delete", kJSON, R"({"channel":"C1","ts":"8.3"})"), IsOk());
}

}  // namespace
}  // namespace twin::testing
