// The chat family's preambles, one table over its rows: for each method the
// refusals of its credential, scope and body steps, with the exact answer
// bytes, and the preamble parts of chat.h that the rows name.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "slack/methods/chat.h"
#include "slack/methods/preamble.h"
#include "slack/methods/families.h"
#include "tests/testing/slack_fixture.h"

namespace twin::testing {
namespace {

namespace chat = slack::chat;

// Runs every chat method through a fake Slack twin using one table of rows. Each row gives a path,
// how the credential is sent, a content type, a body, the caller's scopes and the exact reply
// expected. The parameterized test seeds a caller, channel C1 and a membership, sends one request,
// and checks that a refused request drew no message counter and stored no message. A coverage test
// ties the rows to ChatMethods. Two further tables pin the form-body predicates and scope readers
// directly. The helpers write keys in alphabetical order plus a trailing newline, so each
// comparison is byte-exact.
std::string Refused(const std::string& code) {
  return R"({"error":")" + code + R"(","ok":false})" + "\n";
}
// The needed scope here is always chat:write. The provided text is spliced in verbatim, so callers
// pass the scopes already joined as the method renders them, e.g. "a,b" or "a, b ".
std::string MissingScope(const std::string& provided) {
  return R"({"error":"missing_scope","needed":"chat:write","ok":false,"provided":")" + provided +
         R"("})" + "\n";
}

// kUsable sends one bearer token. kTwice sends two Authorization headers, which the rows expect to
// be refused, though not every method refuses with the same code.
enum class Token { kUsable, kTwice };

// One table row. The name becomes the gtest parameter name, so it must be unique and use only
// letters, digits and underscores.
struct Case {
  std::string name;
  std::string path;
  Token token;
  // An empty string sends no Content-Type header at all.
  std::string content_type;
  // Ignored for /chat.getPermalink, which is sent as a GET with a fixed query.
  std::string body;
  // Spliced after "scopes": as raw JSON, so it must be valid JSON on its own.
  std::string scopes;  // the caller's "scopes" as JSON, or "" for none
  // The whole reply body, trailing newline included.
  std::string want;
};

constexpr char kJSON[] = "application/json";
constexpr char kForm[] = "application/x-www-form-urlencoded";
// A JSON media type whose parameter names a form type.
constexpr char kJSONNamingForm[] = "application/json; x=multipart/form-data";
// A text scope value with a blank middle piece. Methods render it differently: "a, ,b" unchanged
// (append, ephemeral), "a,b" with blanks dropped (post, schedule, start, stop, delete-scheduled),
// or "a,,b" trimmed but kept (meMessage).
constexpr char kScopeText[] = R"("a, ,b")";
// A list with a padded entry, an empty entry and a number. Some methods answer "a, b " (entries
// untrimmed, the empty one and the number dropped, joined by commas); others answer the trimmed
// "a,b".
constexpr char kScopeList[] = R"(["a"," b ","",5])";

// Built once on first call as a function-local static and shared by the instantiation and the
// coverage test. The rows also show step order: postEphemeral and scheduledMessages.list check the
// body and channel before the credential. A scope that passes the check, such as "x CHAT:WRITE"
// for appendStream or "chat:write:bot" for postMessage, falls through to the "{" body and gets
// invalid_json.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // ---- credential: presented twice, so unusable ----
      {"PermalinkCredential", "/chat.getPermalink", Token::kTwice, "", "", "",
       Refused("invalid_auth")},
      {"AppendCredential", "/chat.appendStream", Token::kTwice, kJSON, "{", "",
       Refused("invalid_auth")},
      {"DeleteCredential", "/chat.delete", Token::kTwice, kJSON, "{", "", Refused("invalid_auth")},
      {"DeleteScheduledCredential", "/chat.deleteScheduledMessage", Token::kTwice, kJSON, "{", "",
       Refused("invalid_auth")},
      {"MeCredential", "/chat.meMessage", Token::kTwice, kJSON, "{", "", Refused("not_authed")},
      {"EphemeralBodyBeforeCredential", "/chat.postEphemeral", Token::kTwice, kJSON, "{", "",
       Refused("invalid_json")},
      {"EphemeralArgumentsBeforeCredential", "/chat.postEphemeral", Token::kTwice, kJSON,
       R"({"channel":"nope"})", "", Refused("channel_not_found")},
      {"EphemeralCredential", "/chat.postEphemeral", Token::kTwice, kJSON,
       R"({"channel":"C1","user":"U1"})", "", Refused("invalid_auth")},
      {"PostCredential", "/chat.postMessage", Token::kTwice, kJSON, "{", "",
       Refused("invalid_auth")},
      {"ScheduleCredential", "/chat.scheduleMessage", Token::kTwice, kJSON, "{", "",
       Refused("invalid_auth")},
      {"ListArgumentsBeforeCredential", "/chat.scheduledMessages.list", Token::kTwice, kJSON,
       R"({"channel":"nope"})", "", Refused("invalid_channel")},
      {"ListBodyBeforeCredential", "/chat.scheduledMessages.list", Token::kTwice, kJSON, "{", "",
       Refused("invalid_json")},
      {"ListCredential", "/chat.scheduledMessages.list", Token::kTwice, kJSON, "{}", "",
       Refused("invalid_auth")},
      {"StartCredential", "/chat.startStream", Token::kTwice, kJSON, "{", "",
       Refused("invalid_auth")},
      {"StopCredential", "/chat.stopStream", Token::kTwice, kJSON, "{", "",
       Refused("invalid_auth")},
      {"UpdateCredential", "/chat.update", Token::kTwice, kJSON, "{", "", Refused("not_authed")},

      // ---- scopes: the same text and list, read by each method's rule ----
      {"AppendScopeText", "/chat.appendStream", Token::kUsable, kJSON, "{", kScopeText,
       MissingScope("a, ,b")},
      {"AppendScopeList", "/chat.appendStream", Token::kUsable, kJSON, "{", kScopeList,
       MissingScope("a, b ")},
      {"AppendScopeFolded", "/chat.appendStream", Token::kUsable, kJSON, "{", R"("x CHAT:WRITE")",
       Refused("invalid_json")},
      {"DeleteScheduledScopeText", "/chat.deleteScheduledMessage", Token::kUsable, kJSON, "{",
       kScopeText, MissingScope("a,b")},
      {"DeleteScheduledScopeList", "/chat.deleteScheduledMessage", Token::kUsable, kJSON, "{",
       kScopeList, MissingScope("a,b")},
      {"MeScopeText", "/chat.meMessage", Token::kUsable, kJSON, "{", kScopeText,
       MissingScope("a,,b")},
      {"MeScopeList", "/chat.meMessage", Token::kUsable, kJSON, "{", kScopeList,
       MissingScope("a, b ")},
      {"EphemeralScopeText", "/chat.postEphemeral", Token::kUsable, kJSON,
       R"({"channel":"C1","user":"U1"})", kScopeText, MissingScope("a, ,b")},
      {"EphemeralScopeList", "/chat.postEphemeral", Token::kUsable, kJSON,
       R"({"channel":"C1","user":"U1"})", kScopeList, MissingScope("a, b ")},
      {"PostScopeText", "/chat.postMessage", Token::kUsable, kJSON, "{", kScopeText,
       MissingScope("a,b")},
      {"PostScopeList", "/chat.postMessage", Token::kUsable, kJSON, "{", kScopeList,
       MissingScope("a,b")},
      {"PostScopeWriteBot", "/chat.postMessage", Token::kUsable, kJSON, "{", R"("chat:write:bot")",
       Refused("invalid_json")},
      {"ScheduleScopeText", "/chat.scheduleMessage", Token::kUsable, kJSON, "{", kScopeText,
       MissingScope("a,b")},
      {"ScheduleScopeList", "/chat.scheduleMessage", Token::kUsable, kJSON, "{", kScopeList,
       MissingScope("a,b")},
      {"StartScopeText", "/chat.startStream", Token::kUsable, kJSON, "{", kScopeText,
       MissingScope("a,b")},
      {"StartScopeList", "/chat.startStream", Token::kUsable, kJSON, "{", kScopeList,
       MissingScope("a, b ")},
      {"StopScopeText", "/chat.stopStream", Token::kUsable, kJSON, "{", kScopeText,
       MissingScope("a,b")},
      {"StopScopeList", "/chat.stopStream", Token::kUsable, kJSON, "{", kScopeList,
       MissingScope("a, b ")},

      // ---- bodies ----
      {"AppendInvalidJSON", "/chat.appendStream", Token::kUsable, kJSON, "{", "",
       Refused("invalid_json")},
      {"DeleteInvalidJSON", "/chat.delete", Token::kUsable, kJSON, "{", "",
       Refused("invalid_json")},
      {"EphemeralInvalidJSON", "/chat.postEphemeral", Token::kUsable, kJSON, "{", "",
       Refused("invalid_json")},
      {"ListInvalidJSON", "/chat.scheduledMessages.list", Token::kUsable, kJSON, "{", "",
       Refused("invalid_json")},
      {"UpdateInvalidJSON", "/chat.update", Token::kUsable, kJSON, "{", "",
       Refused("invalid_json")},
      // A non-object under a JSON media type that names a form type.
      {"AppendNotObject", "/chat.appendStream", Token::kUsable, kJSONNamingForm, "[1]", "",
       Refused("json_not_object")},
      {"DeleteNotObject", "/chat.delete", Token::kUsable, kJSONNamingForm, "[1]", "",
       Refused("invalid_form_data")},
      {"DeleteScheduledNotObject", "/chat.deleteScheduledMessage", Token::kUsable, kJSONNamingForm,
       "[1]", "", Refused("json_not_object")},
      {"MeNotObject", "/chat.meMessage", Token::kUsable, kJSONNamingForm, "[1]", "",
       Refused("invalid_form_data")},
      {"EphemeralNotObject", "/chat.postEphemeral", Token::kUsable, kJSONNamingForm, "[1]", "",
       Refused("json_not_object")},
      {"PostNotObject", "/chat.postMessage", Token::kUsable, kJSONNamingForm, "[1]", "",
       Refused("json_not_object")},
      {"ScheduleNotObject", "/chat.scheduleMessage", Token::kUsable, kJSONNamingForm, "[1]", "",
       Refused("invalid_form_data")},
      {"ListNotObject", "/chat.scheduledMessages.list", Token::kUsable, kJSONNamingForm, "[1]", "",
       Refused("json_not_object")},
      {"StartNotObject", "/chat.startStream", Token::kUsable, kJSONNamingForm, "[1]", "",
       Refused("json_not_object")},
      {"StopNotObject", "/chat.stopStream", Token::kUsable, kJSONNamingForm, "[1]", "",
       Refused("json_not_object")},
      {"UpdateNotObject", "/chat.update", Token::kUsable, kJSONNamingForm, "[1]", "",
       Refused("json_not_object")},
      // An encoding the routes do not accept.
      {"DeleteUnaccepted", "/chat.delete", Token::kUsable, "text/plain", "a=1", "",
       Refused("invalid_form_data")},
      {"ScheduleUnaccepted", "/chat.scheduleMessage", Token::kUsable, "text/plain", "a=1", "",
       Refused("invalid_post_type")},
      {"ScheduleUnacceptedMultipart", "/chat.scheduleMessage", Token::kUsable,
       "multipart/form-data", "a=1", "", Refused("invalid_form_data")},
      {"EphemeralUnacceptedJSONish", "/chat.postEphemeral", Token::kUsable, "text/json", "a=1", "",
       Refused("invalid_json")},
      // A form piece that starts with "=": each form test's own reading.
      {"AppendFormLeadingEquals", "/chat.appendStream", Token::kUsable, kForm, "=1&x=2", "",
       Refused("markdown_text_or_chunks_required")},
      {"DeleteFormLeadingEquals", "/chat.delete", Token::kUsable, kForm, "=1&x=2", "",
       Refused("invalid_arguments")},
      {"DeleteScheduledFormLeadingEquals", "/chat.deleteScheduledMessage", Token::kUsable, kForm,
       "=1&x=2", "", Refused("invalid_form_data")},
      {"MeFormLeadingEquals", "/chat.meMessage", Token::kUsable, kForm, "=1&x=2", "",
       Refused("invalid_form_data")},
      {"EphemeralFormLeadingEquals", "/chat.postEphemeral", Token::kUsable, kForm, "=1&x=2", "",
       Refused("channel_not_found")},
      {"PostFormLeadingEquals", "/chat.postMessage", Token::kUsable, kForm, "=1&x=2", "",
       Refused("channel_not_found")},
      {"ScheduleFormLeadingEquals", "/chat.scheduleMessage", Token::kUsable, kForm, "=1&x=2", "",
       Refused("channel_not_found")},
      {"StartFormLeadingEquals", "/chat.startStream", Token::kUsable, kForm, "=1&x=2", "",
       Refused("channel_not_found")},
      {"StopFormLeadingEquals", "/chat.stopStream", Token::kUsable, kForm, "=1&x=2", "",
       Refused("invalid_arguments")},
      {"UpdateFormLeadingEquals", "/chat.update", Token::kUsable, kForm, "=1&x=2", "",
       Refused("invalid_form_data")},
      // A form body without any pair.
      {"AppendFormNoPair", "/chat.appendStream", Token::kUsable, kForm, "a", "",
       Refused("invalid_form_data")},
      {"DeleteFormNoPair", "/chat.delete", Token::kUsable, kForm, "a", "",
       Refused("invalid_form_data")},
      {"EphemeralFormNoPair", "/chat.postEphemeral", Token::kUsable, kForm, "a", "",
       Refused("invalid_form_data")},
      {"PostFormNoPair", "/chat.postMessage", Token::kUsable, kForm, "a", "",
       Refused("invalid_form_data")},
      {"ScheduleFormNoPair", "/chat.scheduleMessage", Token::kUsable, kForm, "a", "",
       Refused("invalid_form_data")},
      {"ListFormNoPair", "/chat.scheduledMessages.list", Token::kUsable, kForm, "a", "",
       Refused("invalid_form_data")},
      {"StartFormNoPair", "/chat.startStream", Token::kUsable, kForm, "a", "",
       Refused("invalid_form_data")},
      {"StopFormNoPair", "/chat.stopStream", Token::kUsable, kForm, "a", "",
       Refused("invalid_form_data")},
  };
  return cases;
}

// Holds no state; each test builds its own SlackTwin, so rows cannot affect one another.
class ChatPreamble : public ::testing::TestWithParam<Case> {};

TEST_P(ChatPreamble, AnswersAsTheRowSays) {
  const Case& c = GetParam();
  SlackTwin t;
  // Left open so a scopes member can be appended. With kScopeText the record becomes
  // {"id":"U1","name":"bot","scopes":"a, ,b"}. With an empty scopes field no scopes key is
  // written.
  std::string caller = R"({"id":"U1","name":"bot")";
  if (!c.scopes.empty()) caller += R"(,"scopes":)" + c.scopes;
  t.Put("state_user", "member", caller + "}");
  // Channel C1 and U1's membership let rows naming C1 and U1 pass the argument checks. For
  // example, EphemeralCredential gets past channel_not_found and reaches the credential step.
  t.Put("state_channel", "C1", R"({"id":"C1","name":"general"})");
  t.Put("state_membership", "C1:U1", R"({"channel":"C1","user":"U1"})");
  Fields h;
  if (!c.content_type.empty()) h.push_back({"Content-Type", c.content_type});
  // Two distinct tokens in separate headers, rather than one token with a bad value.
  if (c.token == Token::kTwice) {
    h.push_back({"Authorization", "Bearer a"});
    h.push_back({"Authorization", "Bearer b"});
  } else {
    // One token, so the request passes the credential step and reaches the scope and body steps.
    h.push_back({"Authorization", "Bearer xoxb-test"});
  }
  // The only GET row. Its query names C1 and message_ts=1, and its row's body and content type are
  // empty.
  const bool get = c.path == "/chat.getPermalink";
  Answer a = get ? t.Call("GET", c.path + "?channel=C1&message_ts=1", "", h)
                 : t.Call("POST", c.path, c.body, h);
  // Refusals still answer 200; the error travels only in the body.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, c.want);
  // A refused preamble draws no counter and writes nothing.
  EXPECT_EQ(t.regs().NextSeq("message:ts"), 1);
  EXPECT_EQ(t.store().Count("state_message"), 0u);
}

// Parameter names come from Case::name, so a duplicate name would break instantiation.
INSTANTIATE_TEST_SUITE_P(Rows, ChatPreamble, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return i.param.name; });

// Checks one direction only: every method ChatMethods lists needs a row and at least one preamble
// step. A row whose path is not listed still passes.
TEST(ChatPreambleRows, EveryRowHasItsRefusals) {
  std::set<std::string> covered;
  for (const Case& c : Cases()) covered.insert(c.path);
  for (const slack::preamble::Method& m : slack::ChatMethods()) {
    // std::set::contains needs C++20.
    EXPECT_TRUE(covered.contains(m.path)) << m.path;
    EXPECT_FALSE(m.steps.empty()) << m.path;
  }
}

// Each column is one predicate applied to raw. Empty and blank bodies fail the every-piece tests
// but pass the three tests that allow blanks. "a=1&&b=2" fails only on its empty piece.
// JSON-shaped bodies pass the structural tests but fail the NotJSON ones. Bad percent escapes like
// "a=%2" pass well-formedness and fail only the escape check.
TEST(ChatPreambleParts, FormTests) {
  struct FormCase {
    const char* raw;
    bool every_piece_well_formed;
    bool not_blank_pairs_well_formed;
    bool every_piece_holds_equals;
    bool non_empty_pieces_hold_equals;
    bool holds_pair_not_json;
    bool blank_or_pairs_not_json;
    bool pairs_with_escapes;
  };
  const FormCase cases[] = {
      {"", false, false, false, true, false, true, true},
      {"  ", false, false, false, true, false, true, true},
      {"a=1&b=2", true, true, true, true, true, true, true},
      {"a=1&&b=2", false, true, false, true, true, true, true},
      {"=1&b=2", false, false, true, true, true, true, false},
      {"a&b=2", false, false, false, false, true, false, false},
      {"a", false, false, false, false, false, false, false},
      {"{\"a=1\"}", true, true, true, true, false, false, true},
      {"[a=1]", true, true, true, true, false, false, true},
      {" =1", false, false, true, true, true, true, false},
      {"a=%2", true, true, true, true, true, true, false},
      {"a=%2g", true, true, true, true, true, true, false},
      {"a%41=%4A", true, true, true, true, true, true, true},
      {"a = 1& =2", true, true, true, true, true, true, false},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(chat::EveryPieceWellFormed(c.raw), c.every_piece_well_formed) << c.raw;
    EXPECT_EQ(chat::NotBlankPairsWellFormed(c.raw), c.not_blank_pairs_well_formed) << c.raw;
    EXPECT_EQ(chat::EveryPieceHoldsEquals(c.raw), c.every_piece_holds_equals) << c.raw;
    EXPECT_EQ(slack::preamble::PiecesHoldEquals(c.raw), c.non_empty_pieces_hold_equals) << c.raw;
    EXPECT_EQ(chat::HoldsPairNotJSON(c.raw), c.holds_pair_not_json) << c.raw;
    EXPECT_EQ(chat::BlankOrPiecesHoldEqualsNotJSON(c.raw), c.blank_or_pairs_not_json) << c.raw;
    EXPECT_EQ(chat::PairsWellFormedWithEscapes(c.raw), c.pairs_with_escapes) << c.raw;
  }
}

// A nullopt result means no readable list, while an empty vector means a list was read but held
// nothing. The column order matches the readers called below.
TEST(ChatPreambleParts, ScopeReaders) {
  using Scopes = std::optional<std::vector<std::string>>;
  using V = std::vector<std::string>;
  struct ReaderCase {
    const char* caller;
    Scopes keeping_empty, text_lists, comma_or_space, or_scope, first_readable;
  };
  // Missing or null scopes give nullopt everywhere. A blank text gives empty lists, except
  // FirstReadableScopeList, which returns nullopt. CutAtCommaOrSpace splits on spaces but keeps
  // the tab in "a\t". ScopesOrScope falls back to "scope". FirstReadableScopeList skips "scopes":7
  // and takes oauth_scopes, and it prefers token_scopes ("y") over scope ("x").
  const ReaderCase cases[] = {
      {R"({})", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {R"({"scopes":null})", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {R"({"scopes":" "})", V{}, V{}, V{}, V{}, std::nullopt},
      {R"({"scopes":"a, ,b"})", V{"a", "", "b"}, V{"a", "b"}, V{"a", "b"}, V{"a", "b"},
       V{"a", "b"}},
      {R"({"scopes":"\ta\t,b c"})", V{"a", "b c"}, V{"a", "b c"}, V{"a\t", "b", "c"}, V{"a", "b c"},
       V{"a", "b c"}},
      {R"({"scopes":["a"," b ",""]})", V{"a", " b ", ""}, V{"a", " b ", ""}, V{"a", " b ", ""},
       V{"a", "b"}, V{"a", "b"}},
      {R"({"scopes":["a"," b ","",5]})", V{"a", " b "}, V{"a", "b"}, V{"a", " b "}, V{"a", "b"},
       V{"a", "b"}},
      {R"({"scope":"x","token_scopes":"y"})", std::nullopt, std::nullopt, std::nullopt, V{"x"},
       V{"y"}},
      {R"({"scopes":7,"oauth_scopes":["z"]})", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, V{"z"}},
  };
  for (const ReaderCase& c : cases) {
    // Parses the caller JSON into a record; each reader gets the dereferenced map.
    MapRef m = SlackTwin::Record(c.caller);
    EXPECT_EQ(chat::ScopesKeepingEmptyPieces(*m), c.keeping_empty) << c.caller;
    EXPECT_EQ(chat::ScopesTextListsUntrimmed(*m), c.text_lists) << c.caller;
    EXPECT_EQ(chat::ScopesCutAtCommaOrSpace(*m), c.comma_or_space) << c.caller;
    EXPECT_EQ(chat::ScopesOrScope(*m), c.or_scope) << c.caller;
    EXPECT_EQ(chat::FirstReadableScopeList(*m), c.first_readable) << c.caller;
  }
}

}  // namespace
}  // namespace twin::testing
