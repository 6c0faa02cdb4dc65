// The refusals of the users methods' preambles (token gate, credential,
// caller flags, scopes, body), one table over their rows: each request and
// the exact answer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"

namespace twin::testing {
namespace {

// A bot token. The rows expect users.deletePhoto, users.identity, users.profile.set and
// users.setPhoto to refuse it with not_allowed_token_type, even when the body is malformed, such
// as "{".
constexpr char kBot[] = "xoxb-1";
// A user token, which passes that gate so the later checks can be reached.
constexpr char kUser[] = "xoxp-1";
// A request whose credential is unusable: two Authorization headers.
constexpr const char* kTwoBearers = kTwoBearerTokens;

// One row of the table: the request to send, the records to store before sending it and the exact
// body expected back.
struct Case {
  // Used as the test name suffix and by PrintTo, so each must be unique within the table and use
  // only letters, digits and underscores, as gtest requires.
  const char* name;
  const char* method;  // "GET" or "POST"
  // Queries are written into the target as they are sent, so rows can repeat a key, as in
  // user=a&user=b.
  const char* target;  // path and query
  // Sent unchanged. Rows mix JSON, form and malformed text to show whether the body is checked
  // before or after the credential.
  std::string body;
  const char* content_type;  // "" for none
  const char* token;         // kBot, kUser, kTwoBearers
  // The records under "member" (the default caller) and "UBOT" (its id):
  // "" for {"id":"UBOT"}, "-" for none.
  const char* caller;
  // The record stored under "UBOT", with the same "" and "-" conventions as caller. Rows give the
  // two records different scopes to show which one a method reads.
  const char* id_record;
  // The test appends the newline and compares bytes, so key order and spacing here must match the
  // answer exactly.
  const char* want;  // the answer's body without its newline
};

// Rows also send variants such as " Application/JSON ; charset=x". SetActiveBadJSON expects that
// one to be read as JSON (invalid_json), so the media type is matched after trimming and
// regardless of case.
constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJSON[] = "application/json";
// These shared bodies list their keys in sorted order ("error" before "ok"), and so does every
// longer body in the table.
constexpr char kInvalidAuth[] = R"({"error":"invalid_auth","ok":false})";
// users.info and users.profile.get answer an unusable credential with this, while the other
// methods answer invalid_auth.
constexpr char kNotAuthed[] = R"({"error":"not_authed","ok":false})";
constexpr char kTokenType[] = R"({"error":"not_allowed_token_type","ok":false})";
constexpr char kInvalidJSON[] = R"({"error":"invalid_json","ok":false})";
constexpr char kNotObject[] = R"({"error":"json_not_object","ok":false})";
constexpr char kFormData[] = R"({"error":"invalid_form_data","ok":false})";

// The vector is a function-local static. It is built on the first call, which
// INSTANTIATE_TEST_SUITE_P makes when the tests are registered, and it lives for the whole run.
const std::vector<Case>& Cases() {
  // The rows show how scope values are read. A text is split at commas and trimmed, so "a, b"
  // gives provided "a,b". A list drops non-strings and empty entries. users.list keeps list
  // entries untrimmed, so " users:read" does not grant users:read. When scopes is neither text nor
  // list, users.info and users.identity read token_scopes instead, while users.conversations skips
  // its scope test and goes on to its arguments.
  static const std::vector<Case> cases = {
      // ---- users.conversations: credential, then one scope per type ----
      {"ConversationsNoCredential", "GET", "/users.conversations?types=x", "", "", kTwoBearers,
       R"({"id":"UBOT","scopes":"x"})", "", kInvalidAuth},
      {"ConversationsScopeBeforeArguments", "GET",
       "/users.conversations?types=public_channel,bogus&limit=x&cursor=x", "", "", kBot,
       R"({"id":"UBOT","scopes":"groups:read"})", "",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":"groups:read"})"},
      {"ConversationsListTextsTrimmed", "GET", "/users.conversations?types=im,mpim", "", "", kBot,
       R"({"id":"UBOT","scopes":["channels:read"," im:read",4,""]})", "",
       R"({"error":"missing_scope","needed":"mpim:read","ok":false,)"
       R"("provided":"channels:read,im:read"})"},
      {"ConversationsEmptyListFails", "GET", "/users.conversations", "", "", kBot,
       R"({"id":"UBOT","scopes":[]})", "",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":""})"},
      {"ConversationsOtherValueNoTest", "GET", "/users.conversations?limit=x", "", "", kBot,
       R"({"id":"UBOT","scopes":5,"token_scopes":"x"})", "",
       R"({"error":"invalid_limit","ok":false})"},
      {"ConversationsNoCallerNoTest", "GET", "/users.conversations?limit=x", "", "", kBot, "-",
       R"({"id":"UBOT","scopes":"x"})", R"({"error":"invalid_limit","ok":false})"},

      // ---- users.deletePhoto: gate, credential, the id record's scopes ----
      {"DeletePhotoBotToken", "GET", "/users.deletePhoto", "", "", kBot, "", "", kTokenType},
      {"DeletePhotoNoCredential", "GET", "/users.deletePhoto", "", "", kTwoBearers, "", "",
       kInvalidAuth},
      {"DeletePhotoIdRecordScopes", "GET", "/users.deletePhoto", "", "", kUser,
       R"({"id":"UBOT","scopes":"users.profile:write"})", R"({"id":"UBOT","scopes":["a"," b ",3]})",
       R"({"error":"missing_scope","needed":"users.profile:write","ok":false,"provided":"a,b"})"},
      {"DeletePhotoBlankText", "GET", "/users.deletePhoto", "", "", kUser, "",
       R"({"id":"UBOT","scopes":" , "})",
       R"({"error":"missing_scope","needed":"users.profile:write","ok":false,"provided":""})"},
      {"DeletePhotoCopyScopesUnread", "GET", "/users.deletePhoto", "", "", kUser,
       R"({"id":"UBOT","scopes":"x"})", R"({"id":"UBOT","scopes":7})", R"({"ok":true})"},

      // ---- users.getPresence: credential before the arguments ----
      {"GetPresenceNoCredential", "GET", "/users.getPresence", "", "", kTwoBearers, "", "",
       kInvalidAuth},

      // ---- users.identity: gate, credential, the user, its scopes ----
      {"IdentityBotToken", "GET", "/users.identity", "", "", kBot, "", "", kTokenType},
      {"IdentityNoCredential", "GET", "/users.identity", "", "", kTwoBearers, "", "", kInvalidAuth},
      {"IdentityNoUser", "GET", "/users.identity", "", "", kUser, "-", "-", kInvalidAuth},
      {"IdentityOtherScopes", "GET", "/users.identity", "", "", kUser,
       R"({"id":"UBOT","scopes":"a, b","deleted":true})", "",
       R"({"error":"missing_scope","needed":"identity:read","ok":false,"provided":"a,b"})"},
      {"IdentityFirstListOrText", "GET", "/users.identity", "", "", kUser,
       R"({"id":"UBOT","scopes":5,"token_scopes":["x","",3],"oauth_scopes":"identity.basic"})", "",
       R"({"error":"missing_scope","needed":"identity:read","ok":false,"provided":"x"})"},
      {"IdentityOauthScopes", "GET", "/users.identity", "", "", kUser,
       R"({"id":"UBOT","oauth_scopes":"identity.team"})", "-",
       R"({"ok":true,"team":{"id":""},"user":{"id":"UBOT","name":""}})"},
      {"IdentityTheOnlyRecordsScopes", "GET", "/users.identity", "", "", kUser, "-",
       R"({"id":"UBOT","scopes":"x"})",
       R"({"error":"missing_scope","needed":"identity:read","ok":false,"provided":"x"})"},

      // ---- users.info: credential, caller flags, scopes ----
      {"InfoNoCredential", "GET", "/users.info?user=UBOT", "", "", kTwoBearers, "", "", kNotAuthed},
      {"InfoDeletedText", "GET", "/users.info", "", "", kBot,
       R"({"id":"UBOT","deleted":"TRUE","scopes":[]})", "", kInvalidAuth},
      {"InfoRevoked", "GET", "/users.info", "", "", kBot,
       R"({"id":"UBOT","token_revoked":true,"scopes":[]})", "", kInvalidAuth},
      {"InfoExpired", "GET", "/users.info", "", "", kBot, R"({"id":"UBOT","token_expired":"True"})",
       "", kInvalidAuth},
      {"InfoFlagFalseText", "GET", "/users.info", "", "", kBot,
       R"({"id":"UBOT","deleted":"yes","token_revoked":1,"scopes":[]})", "",
       R"({"error":"missing_scope","needed":"users:read","ok":false,"provided":""})"},
      {"InfoFirstListOrText", "GET", "/users.info", "", "", kBot,
       R"({"id":"UBOT","scopes":5,"token_scopes":["a",7," b "]})", "",
       R"({"error":"missing_scope","needed":"users:read","ok":false,"provided":"a,b"})"},
      {"InfoGrantedScopes", "GET", "/users.info", "", "", kBot,
       R"({"id":"UBOT","granted_scopes":"x , y"})", "",
       R"({"error":"missing_scope","needed":"users:read","ok":false,"provided":"x,y"})"},
      {"InfoGranted", "GET", "/users.info", "", "", kBot,
       R"({"id":"UBOT","scopes":" users:read "})", "",
       R"({"error":"invalid_arguments","ok":false})"},

      // ---- users.list: credential, scopes split at commas and blanks ----
      {"ListNoCredential", "GET", "/users.list", "", "", kTwoBearers, "", "", kInvalidAuth},
      {"ListTextPieces", "GET", "/users.list", "", "", kBot, R"({"id":"UBOT","scopes":"a,,b c"})",
       "", R"({"error":"missing_scope","needed":"users:read","ok":false,"provided":"a,b,c"})"},
      {"ListListUntrimmed", "GET", "/users.list", "", "", kBot,
       R"({"id":"UBOT","scopes":[" users:read","",3,"a"]})", "",
       R"({"error":"missing_scope","needed":"users:read","ok":false,"provided":" users:read,a"})"},
      {"ListScopeOnlyWithoutScopes", "GET", "/users.list", "", "", kBot,
       R"({"id":"UBOT","scope":"x"})", "-",
       R"({"error":"missing_scope","needed":"users:read","ok":false,"provided":"x"})"},
      {"ListNullScopesNoTest", "GET", "/users.list?cursor=x", "", "", kBot,
       R"({"id":"UBOT","scopes":null,"scope":"x"})", "",
       R"({"error":"invalid_cursor","ok":false})"},

      // ---- users.lookupByEmail and users.profile.get: credential first ----
      {"LookupByEmailNoCredential", "GET", "/users.lookupByEmail", "", "", kTwoBearers, "", "",
       kInvalidAuth},
      {"ProfileGetNoCredential", "GET", "/users.profile.get?user=a&user=b", "", "", kTwoBearers, "",
       "", kNotAuthed},

      // ---- users.profile.set: body, credential, caller, its record's scopes ----
      {"ProfileSetBadJSON", "POST", "/users.profile.set", "{", kJSON, kTwoBearers, "", "",
       kInvalidJSON},
      {"ProfileSetUnaccepted", "POST", "/users.profile.set", "a=1", "text/plain", kTwoBearers, "",
       "", kInvalidJSON},
      {"ProfileSetFormWithoutPair", "POST", "/users.profile.set", "profile", kForm, kTwoBearers, "",
       "", kInvalidJSON},
      {"ProfileSetFormTestBeforeNotObject", "POST", "/users.profile.set", "[1]",
       "application/json; x=x-www-form-urlencoded", kUser, "", "", kInvalidJSON},
      {"ProfileSetNotObject", "POST", "/users.profile.set", "[1]", kJSON, kTwoBearers, "", "",
       kNotObject},
      {"ProfileSetBlankForm", "POST", "/users.profile.set", " ", kForm, kTwoBearers, "", "",
       kInvalidAuth},
      {"ProfileSetNoCredential", "POST", "/users.profile.set", "{}", kJSON, kTwoBearers, "", "",
       kInvalidAuth},
      {"ProfileSetBotToken", "POST", "/users.profile.set", "{", kJSON, kBot, "", "", kTokenType},
      {"ProfileSetNoCaller", "POST", "/users.profile.set", "{}", kJSON, kUser, "-", "",
       kInvalidAuth},
      {"ProfileSetIdRecordScopes", "POST", "/users.profile.set", "{}", kJSON, kUser,
       R"({"id":"UBOT","scopes":"users.profile:write"})",
       R"({"id":"UBOT","scopes":"users:read, users.profile:read"})",
       R"({"error":"missing_scope","needed":"users.profile:write","ok":false,)"
       R"("provided":"users:read,users.profile:read"})"},
      {"ProfileSetListUntrimmed", "POST", "/users.profile.set", "{}", kJSON, kUser, "",
       R"({"id":"UBOT","scopes":["users:read"," users.profile:write",""]})",
       R"({"error":"missing_scope","needed":"users.profile:write","ok":false,)"
       R"("provided":"users:read, users.profile:write"})"},
      {"ProfileSetActorKeyRecord", "POST", "/users.profile.set", "{}", kJSON, kUser,
       R"({"id":"U9","scopes":"x"})", "-",
       R"({"error":"missing_scope","needed":"users.profile:write","ok":false,"provided":"x"})"},

      // ---- users.setActive: media type and body, then the credential ----
      {"SetActiveXML", "POST", "/users.setActive", "", "application/xml", kTwoBearers, "", "",
       R"({"error":"invalid_post_type","ok":false})"},
      {"SetActivePlainBody", "POST", "/users.setActive", "x", "text/plain", kTwoBearers, "", "",
       R"({"error":"invalid_post_type","ok":false})"},
      {"SetActiveMultipartBody", "POST", "/users.setActive", "--b",
       "multipart/form-data; boundary=b", kTwoBearers, "", "", kFormData},
      {"SetActiveBadJSON", "POST", "/users.setActive", "{", " Application/JSON ; charset=x",
       kTwoBearers, "", "", kInvalidJSON},
      {"SetActiveNotObject", "POST", "/users.setActive", "[1]", kJSON, kTwoBearers, "", "",
       kNotObject},
      {"SetActiveFormPiece", "POST", "/users.setActive", "a=1&b", kForm, kTwoBearers, "", "",
       kFormData},
      {"SetActiveNoCredential", "POST", "/users.setActive", "a=1&&=2", kForm, kTwoBearers, "", "",
       kInvalidAuth},

      // ---- users.setPhoto: gate, credential, scopes, then the body ----
      {"SetPhotoBotToken", "POST", "/users.setPhoto", "{", kJSON, kBot, "", "", kTokenType},
      {"SetPhotoNoCredential", "POST", "/users.setPhoto", "{", kJSON, kTwoBearers, "", "",
       kInvalidAuth},
      {"SetPhotoEmptyScopesProvideUsersRead", "POST", "/users.setPhoto", "{", kJSON, kUser,
       R"({"id":"UBOT","scopes":" "})", "",
       R"({"error":"missing_scope","needed":"users.profile:write","ok":false,)"
       R"("provided":"users:read"})"},
      {"SetPhotoCallerScopes", "POST", "/users.setPhoto", "{", kJSON, kUser,
       R"({"id":"UBOT","scopes":[" a ",2]})", R"({"id":"UBOT","scopes":"users.profile:write"})",
       R"({"error":"missing_scope","needed":"users.profile:write","ok":false,"provided":"a"})"},
      {"SetPhotoBadJSON", "POST", "/users.setPhoto", "{", kJSON, kUser,
       R"({"id":"UBOT","scopes":"users.profile:write"})", "", kInvalidJSON},
      {"SetPhotoUnaccepted", "POST", "/users.setPhoto", "a", "text/plain", kUser, "", "",
       kInvalidJSON},
      {"SetPhotoNotObject", "POST", "/users.setPhoto", "[1]", kJSON, kUser, "", "", kNotObject},

      // ---- users.setPresence: body under its form label, then the credential ----
      {"SetPresenceBadJSON", "POST", "/users.setPresence", "{", kJSON, kTwoBearers, "", "",
       kInvalidJSON},
      {"SetPresenceNotObject", "POST", "/users.setPresence", "[1]", kJSON, kTwoBearers, "", "",
       kNotObject},
      {"SetPresenceFormLabelOnJSON", "POST", "/users.setPresence", "[1]",
       "application/json; x=application/x-www-form-urlencoded", kTwoBearers, "", "", kFormData},
      {"SetPresenceUnaccepted", "POST", "/users.setPresence", "presence=away", "text/plain",
       kTwoBearers, "", "", kFormData},
      {"SetPresenceFormWithoutPair", "POST", "/users.setPresence", "presence", kForm, kTwoBearers,
       "", "", kFormData},
      {"SetPresenceJSONUnderForm", "POST", "/users.setPresence", R"( {"presence":"away"})", kForm,
       kTwoBearers, "", "", kFormData},
      {"SetPresenceListUnderForm", "POST", "/users.setPresence", "[a=1]", kForm, kTwoBearers, "",
       "", kFormData},
      // The label is lower-cased in ASCII only: this one is no form label.
      {"SetPresenceLabelASCII", "POST", "/users.setPresence", "presence",
       "appl\xc4\xb0"
       "cation/x-www-form-urlencoded",
       kBot, "", "", R"({"error":"invalid_presence","ok":false})"},
      {"SetPresenceNoCredential", "POST", "/users.setPresence", "presence=away", kForm, kTwoBearers,
       "", "", kInvalidAuth},
  };
  // The reference stays valid for the whole program because the vector is static.
  return cases;
}

// gtest finds this by argument-dependent lookup in Case's namespace and uses it in failure
// messages, so the row's name is printed instead of a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Has no members of its own; each test builds a fresh SlackTwin inside its body.
class UsersRefusals : public ::testing::TestWithParam<Case> {};

TEST_P(UsersRefusals, AnswerAsBefore) {
  const Case& c = GetParam();
  // A new twin per row, so records stored for one row never reach another.
  SlackTwin t;
  // The default record for both keys carries only the id. Rows such as SetPhotoNotObject expect a
  // record with no scopes key to pass the scope test.
  const std::string self = R"({"id":"UBOT"})";
  // "" stores the default record and "-" stores nothing. For example, ProfileSetNoCaller's "-"
  // leaves no caller, and that row expects invalid_auth.
  if (std::string(c.caller) != "-") t.Put("state_user", "member", *c.caller ? c.caller : self);
  // Both default records carry id UBOT but sit under separate keys, so a row can give them
  // different scopes and see which one the method reads.
  if (std::string(c.id_record) != "-") {
    t.Put("state_user", "UBOT", *c.id_record ? c.id_record : self);
  }
  // CaseHeaders turns the row's content type and token into the request headers, so rows differ in
  // headers only through those two values.
  Answer a = t.Call(c.method, c.target, c.body, CaseHeaders(c.content_type, c.token));
  // Every refusal in the table still answers with HTTP 200 and carries the error in the JSON body.
  EXPECT_EQ(a.status, 200);
  // want leaves out the newline that ends each answer, so one is appended before the exact
  // comparison.
  EXPECT_EQ(a.body, std::string(c.want) + "\n");
}

// The lambda names each instance after its row, giving test names such as
// All/UsersRefusals.AnswerAsBefore/InfoRevoked.
INSTANTIATE_TEST_SUITE_P(All, UsersRefusals, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace twin::testing
