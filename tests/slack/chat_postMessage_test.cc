// POST /chat.postMessage through the real pipeline: refusals in their order,
// the stored message and its answer, the poster's bot identity and thread
// bookkeeping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"
#include "twin/time.h"

namespace twin::testing {
namespace {

// Every request in this file goes to this one route, whether through Post, PostJSON, t_.Call or
// t_.Get.
constexpr char kPath[] = "/chat.postMessage";
// Messages are stored under "channel:ts" keys; this key is the thread parent seeded in C1, which
// later tests reply to.
constexpr char kParentKey[] = "C1:1772000000.000100";
// kMember has every id (user, bot, app, team) but no bot_profile, so the caller's first post must
// build one and write it back.
constexpr char kMember[] =
    R"({"id":"U1","name":"studio-bot","real_name":"Studio Bot","team_id":"T1",)"
    R"("bot_id":"B1","app_id":"A1","is_bot":true})";
// The profile the first post is expected to build from kMember; "updated" carries the clock
// seconds that also appear in the first message's ts.
constexpr char kMemberProfile[] =
    R"({"app_id":"A1","deleted":false,"icons":{)"
    R"("image_36":"https://a.slack-edge.com/80588/img/plugins/app/bot_36.png",)"
    R"("image_48":"https://a.slack-edge.com/80588/img/plugins/app/bot_48.png",)"
    R"("image_72":"https://a.slack-edge.com/80588/img/plugins/app/service_72.png"},)"
    R"("id":"B1","name":"studio-bot","team_id":"T1","updated":1772323200,"user_id":"U1"})";

// A null record prints as "null", so a record that is missing from the store can be compared as
// text without a separate null check.
std::string Text(const MapRef& record) { return record ? json::ToString(Value(record)) : "null"; }

// Builds a JSON list of n identical attachment objects; 100 is accepted and 101 is refused, so the
// refusal cases use Attachments(101).
std::string Attachments(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += i ? ",{\"text\":\"a\"}" : "{\"text\":\"a\"}";
  return out + "]";
}

// A tiny world: a team, the default caller "member" (a bot user without a bot
// profile) and its id-keyed copy, channels of every membership kind, and a
// thread parent in C1.
class ChatPostWorld : public ::testing::Test {
 protected:
  // Every test starts from this state, so expected counts such as one stored message and zero
  // counter draws are measured against it.
  ChatPostWorld() {
    t_.Put("state_team", "T1", R"({"id":"T1","name":"Studio","domain":"studio"})");
    t_.Put("state_user", "member", kMember);
    t_.Put("state_user", "U1", kMember);
    t_.Put("state_user", "U2", R"({"id":"U2","name":"ana","team_id":"T1"})");
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general","is_member":true})");
    // C2 is archived and the caller is not a member, so a post to it shows that the archive check
    // comes before the membership check.
    t_.Put("state_channel", "C2", R"({"id":"C2","name":"old","is_archived":true})");
    // C3 has no member flag, no members list and no membership record, so by default the caller is
    // refused there.
    t_.Put("state_channel", "C3", R"({"id":"C3","name":"secret","is_private":true})");
    // C4's flag says not a member, but the membership record on the next line names U1, so posting
    // there is still allowed.
    t_.Put("state_channel", "C4", R"({"id":"C4","name":"joined","is_member":false})");
    t_.Put("state_membership", "C4:U1", R"({"channel":"C4","user":"U1"})");
    // D5 has no is_member flag; the caller belongs to it only because U1 appears in its members
    // list.
    t_.Put("state_channel", "D5", R"({"id":"D5","is_im":true,"members":["U9","U1"]})");
    t_.Put("state_message", kParentKey,
           R"({"channel":"C1","ts":"1772000000.000100","type":"message","text":"parent",)"
           R"("user":"U2"})");
  }

  // Sends the fields as a form body with the bot token; extra headers such as the actor header are
  // added after it.
  Answer Post(const Fields& fields, const Fields& headers = {}) {
    return t_.PostForm(kPath, fields, "xoxb-test", headers);
  }
  // Copies the caller's headers and appends the JSON content type, so the body is read as JSON and
  // the caller's vector is left unchanged.
  Answer PostJSON(const std::string& body, const Fields& headers = {}) {
    Fields h = headers;
    h.insert(h.end(), kJSONType.begin(), kJSONType.end());
    return t_.Post(kPath, body, h, "xoxb-test");
  }
  // Returns the record currently stored, or null; pointer equality on the result shows whether a
  // record was replaced or left alone.
  MapRef Stored(const std::string& reg, const std::string& key) { return t_.store().Get(reg, key); }
  // The next value a counter would give (draws it).
  std::int64_t NextDraw(const std::string& counter) { return t_.regs().NextSeq(counter); }
  // Reads the top-level "ts" of a successful answer; callers use it to build the "C1:ts" key of
  // the stored message.
  std::string TsOf(const Answer& a) { return AsString(*a.json.Find("ts")); }
  // The answer's "message" object, which differs from the stored record: it has no "channel" and
  // always has a "username".
  const Value& MessageOf(const Answer& a) { return *a.json.Find("message"); }

  // The twin's store, counters and clock are shared by every call in a test, so earlier posts
  // change the ids and timestamps of later ones.
  SlackTwin t_;
};

using ChatPostMessage = ChatPostWorld;

// ---- Refusals, in the order they are tested ----

enum class Auth { kBearer, kTwoBearers, kFormTokenTwice };

// A single refusal scenario: the raw request to send and the one error code the first failing
// check must produce.
struct RefusalCase {
  std::string name;
  // An empty content type sends no header at all, which is different from sending an empty one.
  std::string content_type;  // "" sends none
  std::string body;
  std::string want;
  // Used for cases that need the caller's scopes or identity to differ from kMember.
  std::string caller = "";  // replaces the "member" record when set
  // kFormTokenTwice sends no Authorization header, so the only credentials are the two token
  // fields in the form body.
  Auth auth = Auth::kBearer;
};

constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJSON[] = "application/json";

// The list follows the order in which the checks run: auth, scope, body parsing, channel lookup,
// archive, membership, markdown conflict, blocks, then attachments. Each later case is built so it
// would also fail an earlier check if that check were skipped.
const std::vector<RefusalCase>& RefusalCases() {
  static const std::vector<RefusalCase> cases = {
      {"TwoBearerTokens", kJSON, "{", "invalid_auth", R"({"id":"U1","scopes":"x"})",
       Auth::kTwoBearers},
      {"FormTokenTwice", kForm, "token=a&token=b&channel=C1&text=hi", "invalid_auth", "",
       Auth::kFormTokenTwice},
      {"ScopeBeforeBody", kJSON, "{", "missing_scope", R"({"id":"U1","scopes":"users:read"})"},
      {"InvalidJSON", kJSON, R"({"channel":)", "invalid_json"},
      {"InvalidJSONLabelTrimmedAndLowerCased", " Application/JSON; charset=utf-8", "{",
       "invalid_json"},
      {"JSONNotObject", kJSON, R"(["C1"])", "json_not_object"},
      {"UnacceptedMediaType", "text/plain", "channel=C1&text=hi", "invalid_form_data"},
      {"MultipartIsUnaccepted", "multipart/form-data; boundary=x", "channel=C1&text=hi",
       "invalid_form_data"},
      {"EmptyForm", kForm, "", "invalid_form_data"},
      {"BlankForm", kForm, " \r\n", "invalid_form_data"},
      {"FormWithoutEquals", kForm, "channel", "invalid_form_data"},
      {"FormBeginningWithBrace", kForm, "{channel=C1&text=hi", "invalid_form_data"},
      {"FormBeginningWithBracket", kForm, " [x]=1&channel=C1&text=hi", "invalid_form_data"},
      {"EmptyJSONBodyHasNoChannel", kJSON, "", "channel_not_found"},
      {"UnlabelledBodyIsNotSanityTested", "", "channel", "channel_not_found"},
      {"NoChannel", kForm, "text=hi", "channel_not_found"},
      {"BlankChannel", kForm, "channel=%20%C2%A0%09&text=hi", "channel_not_found"},
      {"NonTextChannel", kJSON, R"({"channel":5,"text":"hi"})", "channel_not_found"},
      {"HashAlone", kForm, "channel=%23&text=hi", "channel_not_found"},
      {"TwoHashesStripOnlyOne", kForm, "channel=%23%23general&text=hi", "channel_not_found"},
      {"UnknownChannel", kForm, "channel=CX&text=hi", "channel_not_found"},
      {"NameIsCaseSensitive", kForm, "channel=%23General&text=hi", "channel_not_found"},
      {"ArchivedBeforeMembership", kForm, "channel=C2&markdown_text=a&text=b", "is_archived"},
      {"NotMemberBeforeContent", kForm, "channel=C3&markdown_text=a&text=b", "not_in_channel"},
      {"LeftMemberFlagFalse", kForm, "channel=C4&text=hi", "not_in_channel",
       R"({"id":"U7","bot_id":"B7","app_id":"A7","bot_profile":{"team_id":"T1"}})"},
      {"MarkdownWithText", kForm, "channel=C1&markdown_text=a&text=b", "markdown_text_conflict"},
      {"MarkdownWithNullText", kJSON, R"({"channel":"C1","markdown_text":"a","text":null})",
       "markdown_text_conflict"},
      {"MarkdownWithBlocksBeforeBlockCheck", kForm, "channel=C1&markdown_text=a&blocks=x",
       "markdown_text_conflict"},
      {"NullMarkdownStillConflicts", kJSON, R"({"channel":"C1","markdown_text":null,"blocks":[]})",
       "markdown_text_conflict"},
      {"BlocksNotJSON", kForm, "channel=C1&blocks=x", "invalid_blocks"},
      {"BlocksObjectText", kForm, "channel=C1&blocks=%7B%7D", "invalid_blocks"},
      {"BlocksNumber", kJSON, R"({"channel":"C1","blocks":5})", "invalid_blocks"},
      {"BlocksObject", kJSON, R"({"channel":"C1","blocks":{"type":"section"}})", "invalid_blocks"},
      {"BlockUnknownType", kJSON, R"({"channel":"C1","blocks":[{"type":"bogus"}]})",
       "invalid_blocks"},
      {"BlockTypeIsCaseSensitive", kJSON, R"({"channel":"C1","blocks":[{"type":"Divider"}]})",
       "invalid_blocks"},
      {"BlockEmptyType", kJSON, R"({"channel":"C1","blocks":[{"type":"divider"},{"type":""}]})",
       "invalid_blocks"},
      {"BlockTypeNotText", kJSON, R"({"channel":"C1","blocks":[{"type":1}]})", "invalid_blocks"},
      {"BlockNotObject", kJSON, R"({"channel":"C1","blocks":["divider"]})", "invalid_blocks"},
      {"FormBlockListOfTexts", kForm, "channel=C1&blocks[]=divider", "invalid_blocks"},
      {"BlocksBeforeAttachments", kJSON,
       R"({"channel":"C1","blocks":"x","attachments":)" + Attachments(101) + "}", "invalid_blocks"},
      {"TooManyAttachments", kJSON,
       R"({"channel":"C1","text":"hi","attachments":)" + Attachments(101) + "}",
       "too_many_attachments"},
      {"TooManyAttachmentsAsText", kForm, "channel=C1&text=hi&attachments=" + Attachments(101),
       "too_many_attachments"},
  };
  // A function-local static builds the cases once, on first use, before the parameterized suite
  // reads them.
  return cases;
}

// Combines the shared world with a case parameter, so every refusal runs against a fresh copy of
// the same seeded state.
class ChatPostMessageRefusals : public ChatPostWorld,
                                public ::testing::WithParamInterface<RefusalCase> {};

// Each case must fail with its own error and must leave no trace: no new message, no change to the
// parent, no counter draws.
TEST_P(ChatPostMessageRefusals, AnswersTheFirstFailingCheckAndStoresNothing) {
  const RefusalCase& c = GetParam();
  // Replaces only the "member" record; the id-keyed "U1" copy keeps kMember.
  if (!c.caller.empty()) t_.Put("state_user", "member", c.caller);
  Fields headers;
  // Headers are built by hand and sent through t_.Call, so the test controls exactly what the
  // request carries.
  if (!c.content_type.empty()) headers.push_back({"Content-Type", c.content_type});
  switch (c.auth) {
    case Auth::kBearer:
      headers.push_back({"Authorization", "Bearer xoxb-test"});
      break;
    case Auth::kTwoBearers:
      headers.push_back({"Authorization", "Bearer xoxb-a"});
      headers.push_back({"Authorization", "Bearer xoxb-b"});
      break;
    // No header here: this case tests duplicate token fields in the form body.
    case Auth::kFormTokenTwice:
      break;
  }
  Answer a = t_.Call("POST", kPath, c.body, headers);
  // Refusals are reported in the JSON body; the HTTP status is 200 for every case.
  EXPECT_EQ(a.status, 200);
  EXPECT_THAT(a, HasError(c.want)) << a.body;
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");

  // The one message left must be the seeded parent, printed with its keys in sorted order just as
  // it was seeded.
  EXPECT_EQ(t_.store().Count("state_message"), 1u);
  EXPECT_EQ(Text(Stored("state_message", kParentKey)),
            R"({"channel":"C1","text":"parent","ts":"1772000000.000100","type":"message",)"
            R"("user":"U2"})");
  // NextDraw takes a value from the counter, so getting 1 shows that the refused request drew no
  // timestamp and no block id.
  EXPECT_EQ(NextDraw("message:ts"), 1);
  EXPECT_EQ(NextDraw("block:id"), 1);
}

// The case name becomes the test name, so every name in RefusalCases must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(ChatPost, ChatPostMessageRefusals, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& i) { return i.param.name; });

TEST_F(ChatPostMessage, RefusalBodiesCarryTheirExtraKeys) {
  // In the "provided" list, each scope is trimmed and empty entries are dropped: " channels:read ,
  // ,users:read" becomes "channels:read,users:read".
  t_.Put("state_user", "member", R"({"id":"U1","scopes":" channels:read , ,users:read"})");
  // Bodies are compared byte for byte: keys are sorted and the body ends with a newline.
  EXPECT_EQ(Post({{"channel", "C1"}, {"text", "hi"}}).body,
            R"({"error":"missing_scope","needed":"chat:write","ok":false,)"
            R"("provided":"channels:read,users:read"})"
            "\n");
  // Restores a caller that has the needed scope, so the next post gets past the scope check and
  // reaches the blocks check.
  t_.Put("state_user", "member", kMember);
  // invalid_blocks always includes an "errors" list, empty in this case.
  EXPECT_EQ(Post({{"channel", "C1"}, {"blocks", "x"}}).body,
            "{\"error\":\"invalid_blocks\",\"errors\":[],\"ok\":false}\n");
  // channel_not_found has no extra keys beyond "error" and "ok".
  EXPECT_EQ(Post({{"channel", "CX"}}).body, "{\"error\":\"channel_not_found\",\"ok\":false}\n");
}

// The cases show the rule: "scopes", then "token_scopes", then "oauth_scopes", using the first
// readable one. A blank text or a value of the wrong type is skipped. A list, even an empty one or
// one holding only blanks, ends the search. If no field is readable, the check passes.
TEST_F(ChatPostMessage, ScopeFieldsAreReadInOrderUntilOneIsReadable) {
  struct Case {
    const char* caller;
    const char* provided;  // null: the test passes
  };
  // chat:write, chat:write:user and chat:write:bot are accepted, with case and spelling exact;
  // other fields such as "scope" or "granted_scopes" are never read.
  const Case cases[] = {
      {R"({"id":"U1","scopes":["chat:write"]})", nullptr},
      {R"({"id":"U1","scopes":"  users:read,chat:write:user "})", nullptr},
      {R"({"id":"U1","scopes":5,"oauth_scopes":"chat:write:bot"})", nullptr},
      {R"({"id":"U1","scopes":" ","token_scopes":["x"," ",3,"y"]})", "x,y"},
      {R"({"id":"U1","scopes":[],"token_scopes":["chat:write"]})", ""},
      {R"({"id":"U1","scopes":[" ",3]})", ""},
      {R"({"id":"U1","scopes":["Chat:Write"]})", "Chat:Write"},
      {R"({"id":"U1","scopes":"chat:write:bots"})", "chat:write:bots"},
      {R"({"id":"U1","scope":"users:read","granted_scopes":"users:read"})", nullptr},
      {R"({"id":"U1","scopes":null,"token_scopes":{},"oauth_scopes":true})", nullptr},
  };
  // The same world is reused and only the caller record changes, so each successful case also
  // stores one more message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    t_.Put("state_user", "member", c.caller);
    Answer a = Post({{"channel", "C1"}, {"text", "hi"}});
    // A null in "provided" marks a case that must pass; otherwise the text is the scope list the
    // refusal should report.
    if (c.provided == nullptr) {
      EXPECT_THAT(a, IsOk()) << a.body;
    } else {
      // ASSERT stops this pass before Find is dereferenced on an answer that might have no
      // "provided" key.
      ASSERT_THAT(a, HasError("missing_scope"));
      EXPECT_EQ(AsString(*a.json.Find("provided")), c.provided);
      EXPECT_EQ(AsString(*a.json.Find("needed")), "chat:write");
    }
  }
}

// ---- The stored message and the answer ----

TEST_F(ChatPostMessage, TextAloneStoresOneRichTextBlockAndAnswersTheMessage) {
  // The first post in a fresh world draws message:ts 1 and block:id 1, giving ts
  // "1772323200.000001" and block id "b00001".
  Answer a = Post({{"channel", "C1"}, {"text", "hello"}});
  const std::string message =
      R"({"app_id":"A1","blocks":[{"block_id":"b00001","elements":[{"elements":[{"text":"hello",)"
      R"("type":"text"}],"type":"rich_text_section"}],"type":"rich_text"}],"bot_id":"B1",)"
      R"("bot_profile":)" +
      std::string(kMemberProfile) +
      R"(,"team":"T1","text":"hello","ts":"1772323200.000001","type":"message","user":"U1")";
  // The answer's message leaves out "channel", which sits at the top level instead, and includes
  // "username":null even though the stored record has no username.
  EXPECT_EQ(a.body, R"({"channel":"C1","message":)" + message +
                        R"(,"username":null},"ok":true,"ts":"1772323200.000001"})" + "\n");
  // The stored record includes "channel" and the bot_profile built from kMember; plain text is
  // wrapped in a single rich_text block.
  EXPECT_EQ(Text(Stored("state_message", "C1:1772323200.000001")),
            R"({"app_id":"A1","blocks":[{"block_id":"b00001","elements":[{"elements":[{"text":)"
            R"("hello","type":"text"}],"type":"rich_text_section"}],"type":"rich_text"}],)"
            R"("bot_id":"B1","bot_profile":)" +
                std::string(kMemberProfile) +
                R"(,"channel":"C1","team":"T1","text":"hello","ts":"1772323200.000001",)"
                R"("type":"message","user":"U1"})");
  // The seeded parent plus the new message.
  EXPECT_EQ(t_.store().Count("state_message"), 2u);
}

// A long text is stored once: the record's text and its block's element hold
// the same buffer, and the answer writes it like any other text.
TEST_F(ChatPostMessage, ALongTextIsSharedByTheRecordAndItsBlock) {
  // One byte more than the sharing threshold would be enough; +5 just keeps the text clearly over
  // the limit.
  const std::string text(twin::Value::kSharedTextBytes + 5, 'w');
  Answer a = Post({{"channel", "C1"}, {"text", text}});
  // Only the first 200 bytes of the body are printed on failure, since the body holds the whole
  // long text twice.
  ASSERT_TRUE(a.json.Find("ok") && a.json.Find("ok")->bool_value()) << a.body.substr(0, 200);
  const std::string ts = TsOf(a);
  EXPECT_EQ(AsString(*a.json.Find("message")->Find("text")), text);
  MapRef stored = Stored("state_message", "C1:" + ts);
  ASSERT_NE(stored, nullptr);
  const Value& stored_text = stored->at("text");
  // The record's text value holds a shared buffer instead of its own copy.
  EXPECT_TRUE(stored_text.shares_text());
  const Value& block_text = stored->at("blocks")
                                .list()
                                ->front()
                                .Find("elements")
                                ->list()
                                ->front()
                                .Find("elements")
                                ->list()
                                ->front()
                                .map()
                                ->at("text");
  // Comparing addresses shows the block element and the record point to the same string, not two
  // equal copies.
  EXPECT_EQ(&block_text.string_value(), &stored_text.string_value());
}

// The ts is the clock's seconds, a dot, then the message:ts counter padded to at least six digits.
TEST_F(ChatPostMessage, TimestampIsClockSecondsAndTheWholeCounter) {
  EXPECT_EQ(TsOf(Post({{"channel", "C1"}, {"text", "a"}})), "1772323200.000001");
  // A post with no text still draws a timestamp.
  EXPECT_EQ(TsOf(Post({{"channel", "C1"}})), "1772323200.000002");
  // The counter is shared with other writers and never reduced.
  for (int i = 2; i < 999999; ++i) (void)t_.regs().NextSeq("message:ts");
  // The loop draws values 2 through 999998, and the previous posts drew 1 and 2, so this post
  // draws 1000000. The padding adds zeros but never cuts digits, which gives seven.
  EXPECT_EQ(TsOf(Post({{"channel", "C1"}})), "1772323200.1000000");
  EXPECT_TRUE(Stored("state_message", "C1:1772323200.1000000"));
  // A new clock changes only the seconds part; the counter keeps counting and draws 1000001 next.
  t_.regs().SetClock(*ParseRFC3339("2026-03-01T00:01:40.999Z"));
  EXPECT_EQ(TsOf(Post({{"channel", "C1"}})), "1772323301.1000001");
}

// A channel argument is trimmed and may have one leading "#". It is then matched by store key, by
// "id", or by "name", with case mattering.
TEST_F(ChatPostMessage, FindsTheChannelByKeyIdOrName) {
  // The key "general-key" differs from this channel's id and name, so each of the three lookups is
  // tried separately.
  t_.Put("state_channel", "general-key", R"({"id":"C7","name":"design"})");
  // A channel with no id: the answer uses the argument that found it, "#" included, and the caller
  // belongs only through the members list.
  t_.Put("state_channel", "noid", R"({"name":"loose","members":["U1"]})");
  // Its name begins with "#", so "##hash" loses one "#" and then matches the name exactly.
  t_.Put("state_channel", "C8", R"({"id":"C8","name":"#hash","is_member":true})");
  struct Case {
    const char* arg;
    const char* channel;
  };
  // "general" finds C1 by name and not the key "general-key", so keys must match in full.
  const Case cases[] = {
      {"C1", "C1"}, {" C1\t", "C1"},       {"general", "C1"},    {"#general", "C1"},
      {"C7", "C7"}, {"general-key", "C7"}, {"#design", "C7"},    {"D5", "D5"},
      {"C4", "C4"}, {"noid", "noid"},      {"#loose", "#loose"}, {"##hash", "C8"},
  };
  // C7 has no member flag or members list, so this record is what lets the "C7", "general-key" and
  // "#design" cases pass.
  t_.Put("state_membership", "C7:U1", R"({"channel":"C7","user":"U1"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Answer a = Post({{"channel", c.arg}, {"text", "hi"}});
    ASSERT_THAT(a, IsOk()) << a.body;
    EXPECT_EQ(AsString(*a.json.Find("channel")), c.channel);
    // The store key uses the same channel value as the answer, so a key-only channel is stored
    // under "noid:ts".
    MapRef stored = Stored("state_message", std::string(c.channel) + ":" + TsOf(a));
    ASSERT_TRUE(stored);
    EXPECT_EQ(AsString(stored->find("channel")->second), c.channel);
  }
}

// Stored text is always a string, "" when absent or not text. Blocks are always a list, "[]" when
// absent.
TEST_F(ChatPostMessage, TextAndBlocksRules) {
  struct Case {
    const char* name;
    std::string body;  // JSON, "channel" C1 added
    const char* text;
    const char* blocks;
  };
  // markdown_text alone becomes the message text and also a single rich_text block holding it as
  // plain text.
  const std::string rich_hi =
      R"([{"block_id":"b00001","elements":[{"elements":[{"text":"*hi*","type":"text"}],)"
      R"("type":"rich_text_section"}],"type":"rich_text"}])";
  // The fallback copies a section's text object into the message text only when it is the one and
  // only block, it is a section, and no text was given.
  const Case cases[] = {
      {"Nothing", "", "", "[]"},
      {"NonTextText", R"(,"text":5)", "", "[]"},
      {"NullTextWithBlocks", R"(,"text":null,"blocks":[{"type":"divider","block_id":"d"}])", "",
       R"([{"block_id":"d","type":"divider"}])"},
      {"MarkdownAlone", R"(,"markdown_text":"*hi*")", "*hi*", rich_hi.c_str()},
      {"MarkdownWithBlankBlocks", R"(,"markdown_text":"*hi*","blocks":" \u00a0")", "*hi*",
       rich_hi.c_str()},
      {"NullMarkdown", R"(,"markdown_text":null)", "", "[]"},
      {"EmptyBlockListText", R"(,"blocks":"[]")", "", "[]"},
      {"EmptyBlockList", R"(,"blocks":[])", "", "[]"},
      {"FallbackPlainText",
       R"(,"blocks":[{"type":"section","text":{"type":"plain_text","text":"hi"}}])", "hi",
       R"([{"block_id":"b00001","text":{"text":"hi","type":"plain_text"},"type":"section"}])"},
      {"FallbackEmptyMrkdwn",
       R"(,"blocks":[{"type":"section","text":{"type":"mrkdwn","text":""}}])", "",
       R"([{"block_id":"b00001","text":{"text":"","type":"mrkdwn","verbatim":false},)"
       R"("type":"section"}])"},
      {"NoFallbackFromTwoBlocks",
       R"(,"blocks":[{"type":"section","text":{"type":"plain_text","text":"a"}},)"
       R"({"type":"divider"}])",
       "",
       R"([{"block_id":"b00001","text":{"text":"a","type":"plain_text"},"type":"section"},)"
       R"({"block_id":"b00002","type":"divider"}])"},
      {"NoFallbackFromHeader",
       R"(,"blocks":[{"type":"header","text":{"type":"plain_text","text":"a"}}])", "",
       R"([{"block_id":"b00001","text":{"text":"a","type":"plain_text"},"type":"header"}])"},
      {"TextWinsOverFallback",
       R"(,"text":"t","blocks":[{"type":"section","text":{"type":"plain_text","text":"hi"}}])", "t",
       R"([{"block_id":"b00001","text":{"text":"hi","type":"plain_text"},"type":"section"}])"},
      {"BlockIdsAndVerbatim",
       R"(,"blocks":"  [{\"type\":\"section\",\"text\":{\"type\":\"mrkdwn\",\"text\":\"m\"}},)"
       R"({\"type\":\"divider\",\"block_id\":\"keep\"},)"
       R"({\"type\":\"section\",\"block_id\":\"\",\"text\":{\"type\":\"mrkdwn\",\"text\":\"v\",)"
       R"(\"verbatim\":true}},{\"type\":\"image\",\"block_id\":7}] ")",
       "",
       R"([{"block_id":"b00001","text":{"text":"m","type":"mrkdwn","verbatim":false},)"
       R"("type":"section"},{"block_id":"keep","type":"divider"},{"block_id":"b00002",)"
       R"("text":{"text":"v","type":"mrkdwn","verbatim":true},"type":"section"},)"
       R"({"block_id":"b00003","type":"image"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case body is spliced after the channel member, so every case string begins with a
    // comma.
    Answer a = PostJSON(R"({"channel":"C1")" + c.body + "}");
    ASSERT_THAT(a, IsOk()) << a.body;
    MapRef stored = Stored("state_message", "C1:" + TsOf(a));
    ASSERT_TRUE(stored);
    EXPECT_EQ(AsString(stored->find("text")->second), c.text);
    EXPECT_EQ(json::ToString(stored->find("blocks")->second), c.blocks);
    // The answer's blocks must match the stored ones exactly, including generated ids and added
    // "verbatim" flags.
    EXPECT_EQ(json::ToString(*MessageOf(a).Find("blocks")), c.blocks);
    // Block ids start again for each case only when nothing else drew them.
    t_.regs().Reset();
    // Reset is called before SetClock, so the clock is set back to the value each case's
    // timestamps expect.
    t_.regs().SetClock(*ParseRFC3339("2026-03-01T00:00:00Z"));
  }
}

// A blocks field sent as text in a form is parsed as JSON; a context block gets a generated id but
// produces no fallback text.
TEST_F(ChatPostMessage, BlocksFromAFormTextAreParsed) {
  Answer a =
      Post({{"channel", "C1"},
            {"blocks", R"([{"type":"context","elements":[{"type":"mrkdwn","text":"x"}]}])"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(
      json::ToString(*MessageOf(a).Find("blocks")),
      R"([{"block_id":"b00001","elements":[{"text":"x","type":"mrkdwn"}],"type":"context"}])");
  // Text is "" because only a lone section can give fallback text.
  EXPECT_EQ(AsString(*MessageOf(a).Find("text")), "");
}

TEST_F(ChatPostMessage, AttachmentsUsernameAndThreadTs) {
  // Exactly 100 attachments is the largest count accepted; thread_ts is kept as sent, leading
  // space included.
  Answer a = PostJSON(R"({"channel":"C1","text":"hi","username":"Robot","thread_ts":" 17.5",)"
                      R"("attachments":)" +
                      Attachments(100) + "}");
  ASSERT_THAT(a, IsOk()) << a.body;
  MapRef stored = Stored("state_message", "C1:" + TsOf(a));
  ASSERT_TRUE(stored);
  EXPECT_EQ(AsString(stored->find("username")->second), "Robot");
  // The value is stored as sent, not trimmed or parsed, and it matches no stored parent.
  EXPECT_EQ(AsString(stored->find("thread_ts")->second), " 17.5");
  ASSERT_TRUE(stored->find("attachments")->second.is_list());
  EXPECT_EQ(stored->find("attachments")->second.list()->size(), 100u);
  EXPECT_EQ(AsString(*MessageOf(a).Find("username")), "Robot");
  EXPECT_EQ(AsString(*MessageOf(a).Find("thread_ts")), " 17.5");
  EXPECT_EQ(MessageOf(a).Find("attachments")->list()->size(), 100u);
  // The answer's message never includes "channel".
  EXPECT_EQ(MessageOf(a).Find("channel"), nullptr);
  // The seeded parent plus this post; a thread_ts that matches nothing creates no parent record.
  EXPECT_EQ(t_.store().Count("state_message"), 2u);  // no parent to update, none made

  struct Case {
    const char* name;
    std::string extra;
    const char* attachments;  // null: not stored
  };
  // Attachments must be a list or text that parses as a list; anything else, null included, stores
  // no key at all.
  const Case cases[] = {
      {"TextNotAnArray", R"(,"attachments":"nope")", nullptr},
      {"ObjectText", R"(,"attachments":"{}")", nullptr},
      {"Number", R"(,"attachments":3)", nullptr},
      {"Blank", R"(,"attachments":"  ")", nullptr},
      {"Null", R"(,"attachments":null)", nullptr},
      {"ArrayText", R"(,"attachments":"[{\"color\":\"#f00\",\"n\":1}]")",
       R"([{"color":"#f00","n":1}])"},
      {"EmptyList", R"(,"attachments":[])", "[]"},
      {"NonTextNamesCountAsNone", R"(,"username":5,"thread_ts":1772000000.0001)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer b = PostJSON(R"({"channel":"C1","text":"hi")" + c.extra + "}");
    ASSERT_THAT(b, IsOk()) << b.body;
    MapRef s = Stored("state_message", "C1:" + TsOf(b));
    ASSERT_TRUE(s);
    if (c.attachments) {
      ASSERT_TRUE(s->contains("attachments"));
      EXPECT_EQ(json::ToString(s->find("attachments")->second), c.attachments);
    } else {
      EXPECT_FALSE(s->contains("attachments"));
    }
    // username and thread_ts appear only in the first case, so none of these posts should store
    // them; in the last case they are not text and are ignored.
    EXPECT_FALSE(s->contains("username"));
    EXPECT_FALSE(s->contains("thread_ts"));
    // The answer still includes "username", with null when no text username was stored.
    EXPECT_TRUE(MessageOf(b).Find("username")->is_null());
  }
}

// GET with query fields reaches the same handler and gives the same kind of answer as a POST.
TEST_F(ChatPostMessage, GetFormReachesTheHandler) {
  Answer a = t_.Get(kPath, {{"channel", "C1"}, {"text", "via get"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(AsString(*MessageOf(a).Find("text")), "via get");
}

// ---- Poster identity ----

TEST_F(ChatPostMessage, FirstPostCompletesBothCopiesOfTheDefaultCaller) {
  // An earlier write to the id-keyed record, as users.setPresence makes it.
  MapRef by_id = CopyRecord(Stored("state_user", "U1"));
  (*by_id)["presence"] = "away";
  (*by_id)["profile"] = Value(Object({{"status_text", "out"}}));
  // Put replaces the "U1" record with a changed copy, so "U1" now has fields that "member" lacks.
  t_.store().Put("state_user", "U1", by_id);

  // The first post builds the bot_profile and writes it to both the "member" and "U1" records.
  Answer a = Post({{"channel", "C1"}, {"text", "one"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(json::ToString(*MessageOf(a).Find("bot_profile")), kMemberProfile);

  const std::string tail =
      R"(,"id":"U1","is_bot":true,"name":"studio-bot","real_name":"Studio Bot",)"
      R"("team_id":"T1")";
  // "member" gets only the profile and keeps its earlier fields; all keys print in sorted order.
  EXPECT_EQ(Text(Stored("state_user", "member")), R"({"app_id":"A1","bot_id":"B1","bot_profile":)" +
                                                      std::string(kMemberProfile) + tail + "}");
  // The "U1" record is updated in place, not overwritten with the "member" copy, so "presence" and
  // "profile" are kept.
  EXPECT_EQ(Text(Stored("state_user", "U1")),
            R"({"app_id":"A1","bot_id":"B1","bot_profile":)" + std::string(kMemberProfile) +
                R"(,"id":"U1","is_bot":true,"name":"studio-bot","presence":"away",)"
                R"("profile":{"status_text":"out"},"real_name":"Studio Bot","team_id":"T1"})");
  // Other users are never touched by the poster's identity step.
  EXPECT_EQ(Text(Stored("state_user", "U2")), R"({"id":"U2","name":"ana","team_id":"T1"})");

  // The identity is now complete: a later post draws and writes nothing.
  MapRef member_after = Stored("state_user", "member");
  t_.regs().SetClock(*ParseRFC3339("2026-03-01T01:00:00Z"));
  Answer b = Post({{"channel", "C1"}, {"text", "two"}});
  ASSERT_THAT(b, IsOk()) << b.body;
  EXPECT_EQ(json::ToString(*MessageOf(b).Find("bot_profile")), kMemberProfile);
  // The same pointer is returned, so the second post wrote no new "member" record.
  EXPECT_EQ(Stored("state_user", "member"), member_after);
  // The first post drew user:id once while completing the identity, so this draw returns 2.
  EXPECT_EQ(NextDraw("user:id"), 2);
}

TEST_F(ChatPostMessage, ActorWithoutRecordGetsRecordsUnderItsNameAndNewId) {
  // The actor header picks the caller's record by key; "newbie" has no record, so a full identity
  // is created for it.
  const Fields as_newbie = {{"X-Quelvo-Actor", "newbie"}};
  Answer a = Post({{"channel", "C1"}, {"text", "hi"}}, as_newbie);
  ASSERT_THAT(a, IsOk()) << a.body;
  const Value& m = MessageOf(a);
  // Every new id comes from one user:id draw, here 1, padded by kind: U and A and T get eight
  // digits, B gets nine.
  EXPECT_EQ(AsString(*m.Find("user")), "U00000001");
  EXPECT_EQ(AsString(*m.Find("bot_id")), "B000000001");
  EXPECT_EQ(AsString(*m.Find("app_id")), "A00000001");
  EXPECT_EQ(AsString(*m.Find("team")), "T00000001");
  const std::string profile =
      R"({"app_id":"A00000001","deleted":false,"icons":{)"
      R"("image_36":"https://a.slack-edge.com/80588/img/plugins/app/bot_36.png",)"
      R"("image_48":"https://a.slack-edge.com/80588/img/plugins/app/bot_48.png",)"
      R"("image_72":"https://a.slack-edge.com/80588/img/plugins/app/service_72.png"},)"
      R"("id":"B000000001","name":"bot","team_id":"T00000001","updated":1772323200,)"
      R"("user_id":"U00000001"})";
  EXPECT_EQ(json::ToString(*m.Find("bot_profile")), profile);
  const std::string record =
      R"({"app_id":"A00000001","bot_id":"B000000001","bot_profile":)" + profile +
      R"(,"id":"U00000001","is_bot":true,"name":"bot","team_id":"T00000001"})";
  // The new record is written under the drawn id and under the actor's name, with identical
  // content.
  EXPECT_EQ(Text(Stored("state_user", "U00000001")), record);
  EXPECT_EQ(Text(Stored("state_user", "newbie")), record);

  // The second post finds the "newbie" record, now complete, and reuses its ids without drawing
  // again.
  Answer b = Post({{"channel", "C1"}, {"text", "again"}}, as_newbie);
  ASSERT_THAT(b, IsOk()) << b.body;
  EXPECT_EQ(AsString(*MessageOf(b).Find("user")), "U00000001");
  // Only the first "newbie" post drew, so this draw returns 2.
  EXPECT_EQ(NextDraw("user:id"), 2);
}

TEST_F(ChatPostMessage, IdentityEdgeCases) {
  // An actor naming its record's id is written once, under that id.
  Answer a = Post({{"channel", "C1"}, {"text", "hi"}}, {{"X-Quelvo-Actor", "U1"}});
  // Actor "U1" uses the "U1" record directly; the "member" record is not read or written.
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_TRUE(Stored("state_user", "U1")->contains("bot_profile"));
  EXPECT_FALSE(Stored("state_user", "member")->contains("bot_profile"));
  // Completing "U1" drew user:id 1; this NextDraw itself takes 2.
  EXPECT_EQ(NextDraw("user:id"), 2);

  // A complete identity without a team takes the profile's team and writes nothing.
  t_.Put("state_user", "carol",
         R"({"id":"U3","bot_id":"B3","app_id":"A3","bot_profile":{"id":"B3","team_id":"T9"}})");
  // Saved so the test can later check by pointer that carol's record was not replaced.
  MapRef carol = Stored("state_user", "carol");
  Answer b = Post({{"channel", "C1"}, {"text", "hi"}}, {{"X-Quelvo-Actor", "carol"}});
  ASSERT_THAT(b, IsOk()) << b.body;
  // With no team_id on the record, the team comes from the bot_profile's team_id.
  EXPECT_EQ(AsString(*MessageOf(b).Find("team")), "T9");
  // An existing bot_profile is sent as stored, even though it lacks the icons and other fields of
  // a built one.
  EXPECT_EQ(json::ToString(*MessageOf(b).Find("bot_profile")), R"({"id":"B3","team_id":"T9"})");
  // Carol's identity was already complete, so nothing is written and no id is drawn.
  EXPECT_EQ(Stored("state_user", "carol"), carol);
  // No copy is made under carol's id, because nothing was written for her.
  EXPECT_FALSE(Stored("state_user", "U3"));
  // Value 2 went to the NextDraw above and carol drew nothing, so this draw returns 3.
  EXPECT_EQ(NextDraw("user:id"), 3);

  // Ids of the wrong type count as missing; a name that is not text gives "bot".
  t_.Put("state_user", "dave", R"({"id":"U4","bot_id":4,"app_id":"","name":7,"team_id":""})");
  // bot_id is a number and app_id and team_id are empty, so all are treated as missing and filled
  // from one new draw.
  Answer c = Post({{"channel", "C1"}, {"text", "hi"}}, {{"X-Quelvo-Actor", "dave"}});
  ASSERT_THAT(c, IsOk()) << c.body;
  // The draw gives 4, because the two NextDraw calls above took 2 and 3.
  EXPECT_EQ(AsString(*MessageOf(c).Find("bot_id")), "B000000004");
  EXPECT_EQ(AsString(*MessageOf(c).Find("app_id")), "A00000004");
  EXPECT_EQ(AsString(*MessageOf(c).Find("team")), "T00000004");
  // name is a number, so the built profile uses the name "bot".
  EXPECT_EQ(AsString(*MessageOf(c).Find("bot_profile")->Find("name")), "bot");
  MapRef dave = Stored("state_user", "dave");
  EXPECT_EQ(AsString(dave->find("bot_id")->second), "B000000004");
  EXPECT_EQ(AsString(dave->find("team_id")->second), "T00000004");
  // The completed record is written under "dave" and under its id "U4", with identical content.
  EXPECT_EQ(Text(Stored("state_user", "U4")), Text(dave));
}

// The identity step runs before the membership check, and its writes stay even when the post is
// refused later.
TEST_F(ChatPostMessage, IdentityWritesSurviveARefusedPost) {
  // C3 refuses the default caller, who has no membership there of any kind.
  Answer a = Post({{"channel", "C3"}, {"text", "hi"}});
  EXPECT_THAT(a, HasError("not_in_channel"));
  EXPECT_EQ(json::ToString(Stored("state_user", "member")->find("bot_profile")->second),
            kMemberProfile);
  EXPECT_EQ(json::ToString(Stored("state_user", "U1")->find("bot_profile")->second),
            kMemberProfile);
  // Nothing is stored for the refused post, and no timestamp is drawn for it.
  EXPECT_EQ(t_.store().Count("state_message"), 1u);
  EXPECT_EQ(NextDraw("user:id"), 2);
  // The refusal happened before a timestamp was drawn, so this draw returns 1.
  EXPECT_EQ(NextDraw("message:ts"), 1);
}

TEST_F(ChatPostMessage, MembershipByRecordListOrFlag) {
  // C4's flag is false but a membership record names the caller; D5 lists it.
  EXPECT_THAT(Post({{"channel", "C4"}, {"text", "hi"}}), IsOk());
  EXPECT_THAT(Post({{"channel", "D5"}, {"text", "hi"}}), IsOk());
  // A membership record found by its fields, whatever its key.
  t_.Put("state_membership", "odd", R"({"channel":"C3","user":"U1"})");
  // The record "odd" is found by its channel and user fields, even though its key does not follow
  // the "C3:U1" form.
  EXPECT_THAT(Post({{"channel", "C3"}, {"text", "hi"}}), IsOk());
  // Other shapes do not count.
  t_.Put("state_channel", "C6", R"({"id":"C6","members":"U1","is_member":"true"})");
  // members is a string, is_member is the text "true", and the record's user is a list; none of
  // these shapes count as membership.
  t_.Put("state_membership", "C6:U1", R"({"channel":"C6","user":["U1"]})");
  EXPECT_THAT(Post({{"channel", "C6"}, {"text", "hi"}}), HasError("not_in_channel"));
}

// ---- Thread bookkeeping ----

TEST_F(ChatPostMessage, RepliesUpdateTheParentCounters) {
  // The parent is kept so the test can check later that the stored map was never changed in place.
  MapRef original = Stored("state_message", kParentKey);
  const std::string before = Text(original);
  // A thread_ts that matches the stored parent's ts in the same channel makes the post a reply.
  const Fields reply = {{"channel", "C1"}, {"text", "r"}, {"thread_ts", "1772000000.000100"}};
  Answer r1 = Post(reply);
  ASSERT_THAT(r1, IsOk()) << r1.body;
  EXPECT_EQ(AsString(*MessageOf(r1).Find("thread_ts")), "1772000000.000100");
  Answer r2 = Post(reply);
  ASSERT_THAT(r2, IsOk()) << r2.body;
  // The parent gains thread_ts equal to its own ts, latest_reply set to the newest reply, and
  // reply_count 2. The replier is listed once, so reply_users_count stays 1.
  EXPECT_EQ(Text(Stored("state_message", kParentKey)),
            R"({"channel":"C1","latest_reply":"1772323200.000002","reply_count":2,)"
            R"("reply_users":["U1"],"reply_users_count":1,"text":"parent",)"
            R"("thread_ts":"1772000000.000100","ts":"1772000000.000100","type":"message",)"
            R"("user":"U2"})");
  // "newbie" draws user:id 2, because completing the default caller during r1 drew 1.
  Answer r3 = Post(reply, {{"X-Quelvo-Actor", "newbie"}});
  ASSERT_THAT(r3, IsOk()) << r3.body;
  // A new replier is added to the list and raises reply_users_count to 2.
  EXPECT_EQ(Text(Stored("state_message", kParentKey)),
            R"({"channel":"C1","latest_reply":"1772323200.000003","reply_count":3,)"
            R"("reply_users":["U1","U00000002"],"reply_users_count":2,"text":"parent",)"
            R"("thread_ts":"1772000000.000100","ts":"1772000000.000100","type":"message",)"
            R"("user":"U2"})");
  // The stored map was replaced by a changed copy, never changed in place.
  EXPECT_EQ(Text(original), before);
  // Replies carry no counters of their own.
  MapRef reply1 = Stored("state_message", "C1:1772323200.000001");
  // A reply only updates its parent; it gets no reply counters of its own.
  EXPECT_FALSE(reply1->contains("reply_count"));
  // The parent plus three replies.
  EXPECT_EQ(t_.store().Count("state_message"), 4u);
}

// When no record exists at "channel:thread_ts", the parent is found by walking records for one
// whose channel and ts fields match.
TEST_F(ChatPostMessage, ParentFoundByKeyWalkAndOddCounters) {
  // Odd counter types: the text "5" is read as 5 and becomes 6. A reply_users that is not a list
  // is replaced by a new list. 7.9 ends at 8.
  t_.Put("state_message", "zz-elsewhere",
         R"({"channel":"C1","ts":"1772000000.000200","reply_count":"5","reply_users":"U1",)"
         R"("reply_users_count":7.9})");
  t_.Put("state_message", "C2:1772000000.000200", R"({"channel":"C2","ts":"1772000000.000200"})");
  Answer a = Post({{"channel", "C1"}, {"text", "r"}, {"thread_ts", "1772000000.000200"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(Text(Stored("state_message", "zz-elsewhere")),
            R"({"channel":"C1","latest_reply":"1772323200.000001","reply_count":6,)"
            R"("reply_users":["U1"],"reply_users_count":8,"thread_ts":"1772000000.000200",)"
            R"("ts":"1772000000.000200"})");
  // A record with the same ts in another channel is not the parent.
  EXPECT_EQ(Text(Stored("state_message", "C2:1772000000.000200")),
            R"({"channel":"C2","ts":"1772000000.000200"})");
  // The walk updates the record under its own key; nothing is added under the expected key.
  EXPECT_FALSE(Stored("state_message", "C1:1772000000.000200"));

  // A listed replier is not appended, and its count is not recounted.
  t_.Put("state_message", "C1:1772000000.000300",
         R"({"channel":"C1","ts":"1772000000.000300","reply_users":[5,"U1"],)"
         R"("reply_users_count":0,"reply_count":9223372036854775807})");
  // U1 is already listed, so neither reply_users nor reply_users_count changes. The non-text 5 in
  // the list stays as it is.
  Answer b = Post({{"channel", "C1"}, {"text", "r"}, {"thread_ts", "1772000000.000300"}});
  ASSERT_THAT(b, IsOk()) << b.body;
  // reply_count at the int64 maximum stays there and does not wrap around; latest_reply still
  // moves forward.
  EXPECT_EQ(Text(Stored("state_message", "C1:1772000000.000300")),
            R"({"channel":"C1","latest_reply":"1772323200.000002","reply_count":)"
            R"(9223372036854775807,"reply_users":[5,"U1"],"reply_users_count":0,)"
            R"("thread_ts":"1772000000.000300","ts":"1772000000.000300"})");
}

// A post whose thread_ts is a reply's ts treats that reply as a parent, in the same way it treats
// the seeded parent.
TEST_F(ChatPostMessage, ReplyToAReplyPromotesIt) {
  Answer r1 = Post({{"channel", "C1"}, {"text", "r"}, {"thread_ts", "1772000000.000100"}});
  ASSERT_THAT(r1, IsOk());
  // r1's ts is a stored message in C1, so it is found as a parent.
  Answer r2 = Post({{"channel", "C1"}, {"text", "rr"}, {"thread_ts", TsOf(r1)}});
  ASSERT_THAT(r2, IsOk());
  MapRef promoted = Stored("state_message", "C1:" + TsOf(r1));
  EXPECT_EQ(AsString(promoted->find("thread_ts")->second), TsOf(r1));
  EXPECT_EQ(AsString(promoted->find("latest_reply")->second), TsOf(r2));
  // The promoted reply counts only replies to itself.
  EXPECT_EQ(AsInt64(promoted->find("reply_count")->second), 1);
  // The original parent is not updated by the reply to its reply; its count stays at the 1 from
  // r1.
  EXPECT_EQ(AsInt64(Stored("state_message", kParentKey)->find("reply_count")->second), 1);
}

TEST_F(ChatPostMessage, NoParentLeavesTheReplyAlone) {
  // No message in C1 has this ts, so nothing is updated, but the reply keeps its thread_ts.
  Answer a = Post({{"channel", "C1"}, {"text", "r"}, {"thread_ts", "1.000001"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(AsString(*MessageOf(a).Find("thread_ts")), "1.000001");
  // The seeded parent and this reply; no parent record is created.
  EXPECT_EQ(t_.store().Count("state_message"), 2u);
  // A parent in another channel is not the thread's parent.
  Answer b = Post({{"channel", "C4"}, {"text", "r"}, {"thread_ts", "1772000000.000100"}});
  // C4 has a ts that matches the C1 parent, but the lookup needs the same channel, so the post
  // succeeds without a parent.
  ASSERT_THAT(b, IsOk()) << b.body;
  // The C1 parent never got counters from the C4 post.
  EXPECT_FALSE(Stored("state_message", kParentKey)->contains("reply_count"));
}

}  // namespace
}  // namespace twin::testing
