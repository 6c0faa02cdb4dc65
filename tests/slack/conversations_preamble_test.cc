// The refusals of the conversations reading methods' preambles (credential,
// scopes, body), one table over their rows: each request, the exact answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"

namespace twin::testing {
namespace {

// Chooses the bearer text the test sends: kToken sends xoxb-test, kTwoBearers sends
// kTwoBearerTokens and kNone an empty token. Each row with kTwoBearers that reaches the credential
// check expects invalid_auth. So a row with kTwoBearers that expects some other refusal shows that
// the check refusing it runs before the credential check.
enum class Auth { kToken, kNone, kTwoBearers };

// One row of the table: a single request against a fresh twin, and the exact JSON it must answer.
// Within each group the row order follows the order of checks named in the group heading. Each row
// trips one check while the checks before it pass. For example, ListCursorBeforeCredential sends
// an unusable credential yet still expects invalid_cursor.
struct Case {
  // Becomes the test instance's name through the generator given to INSTANTIATE_TEST_SUITE_P, so
  // every name must be distinct and made only of letters, digits and underscores.
  const char* name;
  const char* method;  // "GET" or "POST"
  const char* target;  // path and query
  // Sent as it is; empty for every GET row and for the POST rows that test an empty form.
  std::string body;
  const char* content_type;  // "" for none
  Auth auth;
  const char* caller;  // the caller's record, "" for the world's default
  const char* want;    // the answer's body without its newline
};

// Under this label the body is read as pairs joined by &. A piece with no "=", such as "channel"
// or "a", fails as invalid_form_data. A piece starting with "=" is accepted, so "=a&users=U9" goes
// on to user_not_found. An empty body gives no pairs, so CloseEmptyForm goes on to
// channel_not_found.
constexpr char kForm[] = "application/x-www-form-urlencoded";
// Under this label "{" fails as invalid_json and "[1]" as json_not_object. The close rows show
// which labels count as JSON: "text/json" and "application/x-www-form-urlencoded+json" choose
// JSON, while "text/plain" and multipart choose the form reading. A parameter such as "; x=json"
// does not count. A label whose letters are non-ASCII bytes is not lowered to a JSON label, so
// OpenLabelLowersASCIIOnly fails as form data.
constexpr char kJSON[] = "application/json";

// Built once, on the first call, as a function-local static; the suite is instantiated from it.
const std::vector<Case>& Cases() {
  // The missing_scope rows show how the caller's scope field becomes "provided". A text is echoed
  // as stored, for example " x , y"; a blank text echoes as "". For history and list, a list keeps
  // its non-empty texts joined by "," and untrimmed, so ["a",""," b ",3] gives "a, b ". Info turns
  // each element into text, so ["channels:read",3," "] gives "channels:read,, ". Open and replies
  // trim each text and drop blanks, so ["x"," y "] gives "x,y" and [" x "," ",2] gives "x". The
  // test itself splits a text at commas and trims the pieces, so "x , groups:read" grants
  // groups:read.
  static const std::vector<Case> cases = {
      // ---- conversations.history: credential, then the scopes ----
      {"HistoryNoCredential", "GET", "/conversations.history?channel=C1", "", "", Auth::kTwoBearers,
       "", R"({"error":"invalid_auth","ok":false})"},
      {"HistoryCredentialBeforeScopes", "GET", "/conversations.history?channel=C1", "", "",
       Auth::kTwoBearers, R"({"id":"U1","scopes":"x"})", R"({"error":"invalid_auth","ok":false})"},
      {"HistoryTextProvidedAsStored", "GET", "/conversations.history?channel=C1", "", "",
       Auth::kToken, R"({"id":"U1","scopes":" x , y"})",
       R"({"error":"missing_scope","needed":"channels:history","ok":false,"provided":" x , y"})"},
      {"HistoryListJoinsItsNonEmptyTexts", "GET", "/conversations.history?channel=C1", "", "",
       Auth::kToken, R"({"id":"U1","scopes":["a",""," b ",3]})",
       R"({"error":"missing_scope","needed":"channels:history","ok":false,"provided":"a, b "})"},
      {"HistoryListPiecesTrimmedForTheTest", "GET", "/conversations.history?channel=C9", "", "",
       Auth::kToken, R"({"id":"U1","scopes":[" x,channels:history "]})",
       R"({"error":"channel_not_found","ok":false})"},
      {"HistoryFirstListOrText", "GET", "/conversations.history?channel=C9", "", "", Auth::kToken,
       R"({"id":"U1","scopes":7,"token_scopes":"im:history"})",
       R"({"error":"channel_not_found","ok":false})"},
      {"HistoryGrantedScopesField", "GET", "/conversations.history?channel=C1", "", "",
       Auth::kToken, R"({"id":"U1","granted_scopes":["x"]})",
       R"({"error":"missing_scope","needed":"channels:history","ok":false,"provided":"x"})"},
      {"HistoryBlankTextFails", "GET", "/conversations.history?channel=C1", "", "", Auth::kToken,
       R"({"id":"U1","scopes":"  "})",
       R"({"error":"missing_scope","needed":"channels:history","ok":false,"provided":""})"},
      {"HistoryNoScopeFieldNoTest", "GET", "/conversations.history?channel=C9", "", "",
       Auth::kToken, R"({"id":"U1","scopes":7})", R"({"error":"channel_not_found","ok":false})"},

      // ---- conversations.info: channel, scopes by kind, then the credential ----
      {"InfoChannelBeforeCredential", "GET", "/conversations.info?channel=C9", "", "",
       Auth::kTwoBearers, "", R"({"error":"channel_not_found","ok":false})"},
      {"InfoScopesBeforeCredential", "GET", "/conversations.info?channel=C1", "", "",
       Auth::kTwoBearers, R"({"id":"U1","scopes":["x"]})",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":"x"})"},
      {"InfoCredentialLast", "GET", "/conversations.info?channel=C1", "", "", Auth::kTwoBearers,
       R"({"id":"U1","scopes":["channels:read"]})", R"({"error":"invalid_auth","ok":false})"},
      {"InfoListElementsAsText", "GET", "/conversations.info?channel=G1", "", "", Auth::kToken,
       R"({"id":"U1","scopes":["channels:read",3," "]})",
       R"({"error":"missing_scope","needed":"groups:read","ok":false,"provided":"channels:read,, "})"},
      {"InfoIm", "GET", "/conversations.info?channel=D1", "", "", Auth::kToken,
       R"({"id":"U1","scopes":["channels:read"]})",
       R"({"error":"missing_scope","needed":"im:read","ok":false,"provided":"channels:read"})"},

      // ---- conversations.list: arguments, credential, scopes by kind ----
      {"ListCursorBeforeCredential", "GET", "/conversations.list?cursor=%25", "", "",
       Auth::kTwoBearers, "", R"({"error":"invalid_cursor","ok":false})"},
      {"ListLimitBeforeCredential", "GET", "/conversations.list?limit=1000", "", "",
       Auth::kTwoBearers, "", R"({"error":"invalid_limit","ok":false})"},
      {"ListTypesBeforeCredential", "GET", "/conversations.list?types=x", "", "", Auth::kTwoBearers,
       "", R"({"error":"invalid_types","ok":false})"},
      {"ListNoCredential", "GET", "/conversations.list", "", "", Auth::kTwoBearers, "",
       R"({"error":"invalid_auth","ok":false})"},
      {"ListCredentialBeforeScopes", "GET", "/conversations.list", "", "", Auth::kTwoBearers,
       R"({"id":"U1","scopes":["x"]})", R"({"error":"invalid_auth","ok":false})"},
      {"ListFirstKindNotGranted", "GET", "/conversations.list?types=public_channel,im,mpim", "", "",
       Auth::kToken, R"({"id":"U1","scopes":["channels:read"]})",
       R"({"error":"missing_scope","needed":"im:read","ok":false,"provided":"channels:read"})"},
      {"ListAllTextsKeptWhole", "GET", "/conversations.list", "", "", Auth::kToken,
       R"({"id":"U1","scopes":[" a ",""]})",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":" a ,"})"},
      {"ListMixedKeepsNonEmptyTexts", "GET", "/conversations.list", "", "", Auth::kToken,
       R"({"id":"U1","scopes":[" a ","",1]})",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":" a "})"},
      {"ListTextCutAndTrimmed", "GET", "/conversations.list?types=private_channel", "", "",
       Auth::kToken, R"({"id":"U1","scopes":"x , groups:read"})",
       R"({"channels":[],"ok":true,"response_metadata":{"next_cursor":""}})"},

      // ---- conversations.members: arguments, credential, caller, scopes ----
      {"MembersChannelBeforeCredential", "GET", "/conversations.members?channel=C9", "", "",
       Auth::kTwoBearers, "", R"({"error":"channel_not_found","ok":false})"},
      {"MembersLimitBeforeCredential", "GET", "/conversations.members?channel=C1&limit=0", "", "",
       Auth::kTwoBearers, "", R"({"error":"invalid_limit","ok":false})"},
      {"MembersNoCredential", "GET", "/conversations.members?channel=C1", "", "", Auth::kTwoBearers,
       "", R"({"error":"invalid_auth","ok":false})"},
      {"MembersDeletedCaller", "GET", "/conversations.members?channel=C1", "", "", Auth::kToken,
       R"({"id":"U1","deleted":true,"scopes":["x"]})", R"({"error":"invalid_auth","ok":false})"},
      {"MembersImNeedsImRead", "GET", "/conversations.members?channel=D1", "", "", Auth::kToken,
       R"({"id":"U1","scopes":["channels:read"]})",
       R"({"error":"missing_scope","needed":"im:read","ok":false,"provided":"channels:read"})"},
      {"MembersBlankTextFails", "GET", "/conversations.members?channel=C1", "", "", Auth::kToken,
       R"({"id":"U1","scopes":"  "})",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":""})"},

      // ---- conversations.replies: credential, arguments, scopes by kind ----
      {"RepliesCredentialFirst", "GET", "/conversations.replies?channel=C1&channel=C1", "", "",
       Auth::kTwoBearers, "", R"({"error":"invalid_auth","ok":false})"},
      {"RepliesRepeatedArgument", "GET", "/conversations.replies?channel=C1&ts=1&ts=2", "", "",
       Auth::kToken, "", R"({"error":"invalid_arguments","ok":false})"},
      {"RepliesChannelBeforeScopes", "GET", "/conversations.replies?channel=C9", "", "",
       Auth::kToken, R"({"id":"U1","scopes":["x"]})",
       R"({"error":"channel_not_found","ok":false})"},
      {"RepliesChannelNeedsChannelsHistory", "GET", "/conversations.replies?channel=C1", "", "",
       Auth::kToken, R"({"id":"U1","scopes":["channels:read"]})",
       R"({"error":"missing_scope","needed":"channels:history","ok":false,"provided":"channels:read"})"},
      {"RepliesEmptyListNoTest", "GET", "/conversations.replies?channel=C1", "", "", Auth::kToken,
       R"({"id":"U1","scopes":[]})", R"({"error":"thread_not_found","ok":false})"},
      {"RepliesSecondFieldTrimmed", "GET", "/conversations.replies?channel=D1", "", "",
       Auth::kToken, R"({"id":"U1","scopes":7,"token_scopes":" im:history , x"})",
       R"({"error":"thread_not_found","ok":false})"},
      {"RepliesListTrimmedTexts", "GET", "/conversations.replies?channel=D1", "", "", Auth::kToken,
       R"({"id":"U1","oauth_scopes":[" x "," ",2]})",
       R"({"error":"missing_scope","needed":"im:history","ok":false,"provided":"x"})"},

      // ---- conversations.mark: body, then the credential ----
      {"MarkInvalidJSONBeforeCredential", "POST", "/conversations.mark", "{", kJSON,
       Auth::kTwoBearers, "", R"({"error":"invalid_json","ok":false})"},
      {"MarkNotObject", "POST", "/conversations.mark", "[1]", kJSON, Auth::kTwoBearers, "",
       R"({"error":"json_not_object","ok":false})"},
      {"MarkFormWithoutPair", "POST", "/conversations.mark", "channel", kForm, Auth::kTwoBearers,
       "", R"({"error":"invalid_form_data","ok":false})"},
      {"MarkLabelReadsTheMediaTypeOnly", "POST", "/conversations.mark", "{a=1",
       "application/x-www-form-urlencoded; x=json", Auth::kTwoBearers, "",
       R"({"error":"invalid_form_data","ok":false})"},
      {"MarkCredentialAfterBody", "POST", "/conversations.mark", "channel=C1&ts=1.0", kForm,
       Auth::kTwoBearers, "", R"({"error":"invalid_auth","ok":false})"},

      // ---- conversations.open: credential, scopes, body ----
      {"OpenNoCredential", "POST", "/conversations.open", "{", kJSON, Auth::kTwoBearers,
       R"({"id":"U1","scopes":["x"]})", R"({"error":"invalid_auth","ok":false})"},
      {"OpenScopesBeforeBody", "POST", "/conversations.open", "{", kJSON, Auth::kToken,
       R"({"id":"U1","scopes":["x", " y "]})",
       R"({"error":"missing_scope","needed":"im:write","ok":false,"provided":"x,y"})"},
      {"OpenScopesTrimmed", "POST", "/conversations.open", "", kForm, Auth::kToken,
       R"({"id":"U1","scopes":[" im:write:invites ",3]})",
       R"({"error":"users_list_not_supplied","ok":false})"},
      {"OpenScopesOfAnotherKindNoTest", "POST", "/conversations.open", "", kForm, Auth::kToken,
       R"({"id":"U1","scopes":7})", R"({"error":"users_list_not_supplied","ok":false})"},
      {"OpenBlankScopesNoTest", "POST", "/conversations.open", "", kForm, Auth::kToken,
       R"({"id":"U1","scopes":" , "})", R"({"error":"users_list_not_supplied","ok":false})"},
      {"OpenInvalidJSON", "POST", "/conversations.open", "{", kJSON, Auth::kToken, "",
       R"({"error":"invalid_json","ok":false})"},
      {"OpenNotObject", "POST", "/conversations.open", "[1]", kJSON, Auth::kToken, "",
       R"({"error":"json_not_object","ok":false})"},
      {"OpenPieceWithoutEquals", "POST", "/conversations.open", "a&users=U2", kForm, Auth::kToken,
       "", R"({"error":"invalid_form_data","ok":false})"},
      {"OpenPieceStartingWithEquals", "POST", "/conversations.open", "=a&users=U9", kForm,
       Auth::kToken, "", R"({"error":"user_not_found","ok":false})"},
      {"OpenLabelLowersASCIIOnly", "POST", "/conversations.open", "a&users=U9",
       "APPL\xC4\xB0"
       "CAT\xC4\xB0ON/JSON",
       Auth::kToken, "", R"({"error":"invalid_form_data","ok":false})"},

      // ---- conversations.close: credential, body ----
      {"CloseNoCredential", "POST", "/conversations.close", "{", kJSON, Auth::kTwoBearers, "",
       R"({"error":"invalid_auth","ok":false})"},
      {"CloseInvalidJSON", "POST", "/conversations.close", "{", kJSON, Auth::kToken, "",
       R"({"error":"invalid_json","ok":false})"},
      {"CloseNotObject", "POST", "/conversations.close", "[1]", kJSON, Auth::kToken, "",
       R"({"error":"json_not_object","ok":false})"},
      {"CloseFormWithoutEquals", "POST", "/conversations.close", "channel", kForm, Auth::kToken, "",
       R"({"error":"invalid_form_data","ok":false})"},
      {"CloseEmptyForm", "POST", "/conversations.close", "", kForm, Auth::kToken, "",
       R"({"error":"channel_not_found","ok":false})"},
      {"CloseUnlabelledText", "POST", "/conversations.close", "x", "text/plain", Auth::kToken, "",
       R"({"error":"invalid_form_data","ok":false})"},
      {"CloseUnlabelledJSONText", "POST", "/conversations.close", "x", "text/json", Auth::kToken,
       "", R"({"error":"invalid_json","ok":false})"},
      {"CloseFormAndJSON", "POST", "/conversations.close", "{",
       "application/x-www-form-urlencoded+json", Auth::kToken, "",
       R"({"error":"invalid_json","ok":false})"},
      {"CloseMultipart", "POST", "/conversations.close", "x", "multipart/form-data; boundary=b",
       Auth::kToken, "", R"({"error":"invalid_form_data","ok":false})"},
  };
  return cases;
}

// Fixture for the parameterised table; gtest builds a new one for each row, so each row starts
// from the world set up in the constructor.
class ConversationsReadingRefusals : public ::testing::TestWithParam<Case> {
 protected:
  // Creates the world every row runs against. C1 exists with U1 as a member, G1 exists, and D1 is
  // marked is_im with U2 as its other user. C9 is stored nowhere, so rows naming it expect
  // channel_not_found once that check is reached. The record keyed "member" is the caller unless a
  // row replaces it.
  ConversationsReadingRefusals() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"bot"})");
    t_.Put("state_user", "U2", R"({"id":"U2","name":"pat"})");
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general"})");
    t_.Put("state_channel", "G1", R"({"id":"G1","name":"secret"})");
    t_.Put("state_channel", "D1", R"({"id":"D1","is_im":true,"user":"U2"})");
    // A membership is keyed as channel, colon, user; this one makes U1 a member of C1.
    t_.Put("state_membership", "C1:U1", R"({"channel":"C1","user":"U1"})");
  }
  // Owned by the fixture, so records put by one row never reach another.
  SlackTwin t_;
};

TEST_P(ConversationsReadingRefusals, AnswerAsBefore) {
  const Case& c = GetParam();
  // Replaces the caller record only when the row gives one. The default record has no scope field,
  // and rows that use it still reach their body checks, for example OpenInvalidJSON. So a caller
  // without any scope field is not refused for scope.
  if (*c.caller != '\0') t_.Put("state_user", "member", c.caller);
  // Turns the row's Auth into the token text that CaseHeaders places in the request headers.
  const char* token = c.auth == Auth::kToken        ? "xoxb-test"
                      : c.auth == Auth::kTwoBearers ? kTwoBearerTokens
                                                    : "";
  // Sends the row's method, path with query, and body, with headers built from its content type
  // and token.
  Answer a = t_.Call(c.method, c.target, c.body, CaseHeaders(c.content_type, token));
  // Every row, the refusals as well as the one success row ListTextCutAndTrimmed, is expected with
  // status 200; only the body tells the answers apart.
  EXPECT_EQ(a.status, 200);
  // The answer's body ends in one newline, so it is appended to the expected text. The comparison
  // is byte for byte, so the keys in "want" must appear in the order the twin writes them, sorted
  // as in every row here.
  EXPECT_EQ(a.body, std::string(c.want) + "\n");
}

// Names each instance after its row's name, so a failure reports which request broke.
INSTANTIATE_TEST_SUITE_P(All, ConversationsReadingRefusals, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace twin::testing
