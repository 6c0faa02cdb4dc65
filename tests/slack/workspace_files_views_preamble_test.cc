// The refusals of the workspace, files and views methods' preambles
// (credential, caller flags, scopes, body, the checks some take before their
// credential), one table over their rows: each request and the exact answer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"

namespace twin::testing {
namespace {

// A token that is accepted. Rows using it get past the credential, so their answers depend on the
// records seeded and on the body.
constexpr char kBot[] = "xoxb-1";
// A request whose credential is unusable: two Authorization headers.
constexpr const char* kTwoBearers = kTwoBearerTokens;

// One row of the table: a request, the user records seeded before it, and the exact body that must
// come back.
struct Case {
  // Also serves as the test's name suffix through the generator in INSTANTIATE_TEST_SUITE_P, so it
  // must be unique and use only letters, digits and underscores.
  const char* name;
  const char* method;  // "GET" or "POST"
  // Query arguments go here. The files.info rows show that a repeated file is refused, and that a
  // file id padded with spaces still finds F1, so only the credential fails.
  const char* target;  // path and query
  // Sent byte for byte. Most GET rows, and several POST rows, leave it empty.
  std::string body;
  const char* content_type;  // "" for none
  const char* token;         // kBot or kTwoBearers
  // The records under "member" (the default caller) and "UBOT" (its id):
  // "" for {"id":"UBOT"}, "-" for none.
  const char* caller;
  // Only the files.completeUploadExternal rows set this to anything but the default. That route
  // takes its scopes from the UBOT record rather than the caller, and it skips the scope test when
  // that record is missing or yields no scopes.
  const char* id_record;
  const char* want;  // the answer's body without its newline
};

constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJSON[] = "application/json";
// A JSON media type whose parameter holds a form mark.
constexpr char kJSONFormMarked[] = "application/json; x=application/x-www-form-urlencoded";
// Most routes answer an unusable credential with this. auth.test and views.update answer
// kNotAuthed instead.
constexpr char kInvalidAuth[] = R"({"error":"invalid_auth","ok":false})";
constexpr char kNotAuthed[] = R"({"error":"not_authed","ok":false})";
// Under text/plain, api.test, auth.test and files.delete read the body as JSON and answer with
// this. The upload and views routes answer kFormData instead.
constexpr char kInvalidJSON[] = R"({"error":"invalid_json","ok":false})";
constexpr char kNotObject[] = R"({"error":"json_not_object","ok":false})";
// Forms are refused for a piece with no equals sign, an empty or blank name, a trailing empty
// piece, a bad percent escape, or JSON text sent as a form.
constexpr char kFormData[] = R"({"error":"invalid_form_data","ok":false})";
// files.completeUploadExternal and views.update accept a form body of spaces and then fail here on
// missing arguments. files.delete, views.open and views.publish refuse a blank form outright with
// kFormData.
constexpr char kInvalidArguments[] = R"({"error":"invalid_arguments","ok":false})";
// dnd.teamInfo answers this once its scope check passes or is skipped, since no row sends a users
// argument.
constexpr char kNoUsers[] = R"({"error":"no_users_provided","ok":false})";
// team.info answers this once its scope check passes or is skipped.
constexpr char kTeamNotFound[] = R"({"error":"team_not_found","ok":false})";
// files.getUploadURLExternal adds an empty response_metadata to its argument refusal. JSON bodies
// reach it because the route does not decode them, so even filename and length sent as JSON go
// unread.
constexpr char kUploadArguments[] =
    R"({"error":"invalid_arguments","ok":false,"response_metadata":{}})";

// Rows are grouped by route. Within a group they follow the order of checks that the group's
// header names.
const std::vector<Case>& Cases() {
  // Built on the first call and kept for the rest of the run. The scope rows show each route
  // reading its field differently. dnd.info trims text pieces and drops empty ones.
  // team.profile.get and files.getUploadURLExternal trim only the ends and keep empty pieces.
  // dnd.teamInfo, team.info and files.delete report the stored text unchanged. A blank or empty
  // reading is tested by some routes, giving an empty provided list, and skipped by others.
  static const std::vector<Case> cases = {
      // ---- dnd.info: credential, then "scopes" or "token_scopes" ----
      {"DndInfoNoCredential", "GET", "/dnd.info", "", "", kTwoBearers, "", "", kInvalidAuth},
      {"DndInfoSkipsANonTextField", "GET", "/dnd.info", "", "", kBot,
       R"({"id":"UBOT","scopes":5,"token_scopes":" a ,, b "})", "",
       R"({"error":"missing_scope","needed":"dnd:read","ok":false,"provided":"a,b"})"},
      {"DndInfoListTextsAsStored", "GET", "/dnd.info", "", "", kBot,
       R"({"id":"UBOT","scopes":["a",""," b",3]})", "",
       R"({"error":"missing_scope","needed":"dnd:read","ok":false,"provided":"a, b"})"},
      {"DndInfoBlankTextFails", "GET", "/dnd.info", "", "", kBot, R"({"id":"UBOT","scopes":"  "})",
       "", R"({"error":"missing_scope","needed":"dnd:read","ok":false,"provided":""})"},
      {"DndInfoGranted", "GET", "/dnd.info?user=U404", "", "", kBot,
       R"({"id":"UBOT","scopes":"x, dnd:read"})", "", R"({"error":"user_not_found","ok":false})"},
      {"DndInfoNoCallerNoTest", "GET", "/dnd.info", "", "", kBot, "-", "",
       R"({"dnd_enabled":false,"next_dnd_end_ts":0,"next_dnd_start_ts":0,"ok":true,)"
       R"("snooze_enabled":false})"},

      // ---- dnd.teamInfo: credential, then the stored "scopes" text ----
      {"DndTeamInfoNoCredential", "GET", "/dnd.teamInfo", "", "", kTwoBearers, "", "",
       kInvalidAuth},
      {"DndTeamInfoListJoined", "GET", "/dnd.teamInfo", "", "", kBot,
       R"({"id":"UBOT","scopes":["a","","b c",4]})", "",
       R"({"error":"missing_scope","needed":"dnd:read","ok":false,"provided":"a,b c"})"},
      {"DndTeamInfoTextAsStored", "GET", "/dnd.teamInfo", "", "", kBot,
       R"({"id":"UBOT","scopes":" a ,,b"})", "",
       R"({"error":"missing_scope","needed":"dnd:read","ok":false,"provided":" a ,,b"})"},
      {"DndTeamInfoTrimmedPieceGrants", "GET", "/dnd.teamInfo", "", "", kBot,
       R"({"id":"UBOT","scopes":" dnd:read ,x"})", "", kNoUsers},
      {"DndTeamInfoListElementPieceGrants", "GET", "/dnd.teamInfo", "", "", kBot,
       R"({"id":"UBOT","scopes":["x, dnd:read"]})", "", kNoUsers},
      {"DndTeamInfoBlankUntested", "GET", "/dnd.teamInfo", "", "", kBot,
       R"({"id":"UBOT","scopes":" "})", "", kNoUsers},
      {"DndTeamInfoEmptyListUntested", "GET", "/dnd.teamInfo", "", "", kBot,
       R"({"id":"UBOT","scopes":[""]})", "", kNoUsers},
      {"DndTeamInfoTokenScopesUnread", "GET", "/dnd.teamInfo", "", "", kBot,
       R"({"id":"UBOT","token_scopes":"x"})", "", kNoUsers},

      // ---- team.info: credential, a deleted caller, the stored "scopes" text ----
      {"TeamInfoNoCredential", "GET", "/team.info", "", "", kTwoBearers, "", "", kInvalidAuth},
      {"TeamInfoDeletedBeforeScopes", "GET", "/team.info", "", "", kBot,
       R"({"id":"UBOT","deleted":true,"scopes":"x"})", "", kInvalidAuth},
      {"TeamInfoBlankTextTested", "GET", "/team.info", "", "", kBot,
       R"({"id":"UBOT","scopes":"  "})", "",
       R"({"error":"missing_scope","needed":"team:read","ok":false,"provided":"  "})"},
      {"TeamInfoTextAsStored", "GET", "/team.info", "", "", kBot,
       R"({"id":"UBOT","scopes":"a,,b"})", "",
       R"({"error":"missing_scope","needed":"team:read","ok":false,"provided":"a,,b"})"},
      {"TeamInfoEmptyTextUntested", "GET", "/team.info", "", "", kBot,
       R"({"id":"UBOT","scopes":""})", "", kTeamNotFound},
      {"TeamInfoListWithoutTextsUntested", "GET", "/team.info", "", "", kBot,
       R"({"id":"UBOT","scopes":[1,""]})", "", kTeamNotFound},
      {"TeamInfoNoCallerNoTest", "GET", "/team.info", "", "", kBot, "-", "", kTeamNotFound},

      // ---- team.profile.get: credential, caller flags, then scopes ----
      {"TeamProfileNoCredential", "GET", "/team.profile.get", "", "", kTwoBearers, "", "",
       kInvalidAuth},
      {"TeamProfileRevokedFirst", "GET", "/team.profile.get", "", "", kBot,
       R"({"token_revoked":true,"deleted":true,"scopes":"x"})", "",
       R"({"error":"token_revoked","ok":false})"},
      {"TeamProfileInactive", "GET", "/team.profile.get", "", "", kBot,
       R"({"account_inactive":true,"invalid_auth":true})", "",
       R"({"error":"account_inactive","ok":false})"},
      {"TeamProfileInvalidFlag", "GET", "/team.profile.get", "", "", kBot,
       R"({"invalid_auth":true,"scopes":"x"})", "", kInvalidAuth},
      {"TeamProfileKeepsEmptyPieces", "GET", "/team.profile.get", "", "", kBot,
       R"({"scopes":" a,,b "})", "",
       R"({"error":"missing_scope","needed":"users.profile:read","ok":false,"provided":"a,,b"})"},
      {"TeamProfileBlankTextFails", "GET", "/team.profile.get", "", "", kBot, R"({"scopes":" "})",
       "", R"({"error":"missing_scope","needed":"users.profile:read","ok":false,"provided":""})"},
      {"TeamProfileTokenScopesList", "GET", "/team.profile.get", "", "", kBot,
       R"({"token_scopes":["x","",2]})", "",
       R"({"error":"missing_scope","needed":"users.profile:read","ok":false,"provided":"x"})"},
      {"TeamProfilePresentScopesWin", "GET", "/team.profile.get", "", "", kBot,
       R"({"scopes":5,"token_scopes":"x"})", "",
       R"({"ok":true,"profile":{"fields":[],"sections":[]}})"},

      // ---- api.test: no credential; the body under the JSON words ----
      {"ApiTestNoCredentialNeeded", "POST", "/api.test", "", "", kTwoBearers, "-", "",
       R"({"ok":true})"},
      {"ApiTestBadJSON", "POST", "/api.test", "{", kJSON, kBot, "", "", kInvalidJSON},
      {"ApiTestNotObject", "POST", "/api.test", "[1]", kJSON, kBot, "", "", kNotObject},
      {"ApiTestUnaccepted", "POST", "/api.test", "a", "text/plain", kBot, "", "", kInvalidJSON},

      // ---- auth.test: the body, then the credential ----
      {"AuthTestBodyBeforeCredential", "POST", "/auth.test", "[1]", kJSON, kTwoBearers, "", "",
       kNotObject},
      {"AuthTestUnacceptedBeforeCredential", "POST", "/auth.test", "x=1", "text/plain", kTwoBearers,
       "", "", kInvalidJSON},
      {"AuthTestNoCredential", "POST", "/auth.test", "", "", kTwoBearers, "", "", kNotAuthed},
      {"AuthTestNoCaller", "POST", "/auth.test", "", "", kBot, "-", "", kInvalidAuth},

      // ---- files.info: the file and its visibility, then credential and scopes ----
      {"FilesInfoArgumentBeforeCredential", "GET", "/files.info", "", "", kTwoBearers, "", "",
       kInvalidArguments},
      {"FilesInfoRepeatedFile", "GET", "/files.info?file=F1&file=F1", "", "", kTwoBearers, "", "",
       kInvalidArguments},
      {"FilesInfoUnknownBeforeCredential", "GET", "/files.info?file=F404", "", "", kTwoBearers, "",
       "", R"({"error":"file_not_found","ok":false})"},
      {"FilesInfoHiddenBeforeCredential", "GET", "/files.info?file=FH", "", "", kTwoBearers, "", "",
       R"({"error":"not_visible","ok":false})"},
      {"FilesInfoNoCredential", "GET", "/files.info?file=%20F1%20", "", "", kTwoBearers, "", "",
       kInvalidAuth},
      {"FilesInfoFirstNonNullField", "GET", "/files.info?file=F1", "", "", kBot,
       R"({"id":"UBOT","scopes":null,"oauth_scopes":[" a ",3,"","b"],"token_scopes":"files:read"})",
       "", R"({"error":"missing_scope","needed":"files:read","ok":false,"provided":"a,b"})"},
      {"FilesInfoEmptyTextTested", "GET", "/files.info?file=F1", "", "", kBot,
       R"({"id":"UBOT","scopes":" , "})", "",
       R"({"error":"missing_scope","needed":"files:read","ok":false,"provided":""})"},
      {"FilesInfoOtherKindUntested", "GET", "/files.info?file=F1&cursor=%21", "", "", kBot,
       R"({"id":"UBOT","scopes":5,"token_scopes":"x"})", "", kInvalidArguments},

      // ---- files.list: credential only ----
      {"FilesListNoCredential", "GET", "/files.list", "", "", kTwoBearers, "", "", kInvalidAuth},
      {"FilesListNoScopeTest", "GET", "/files.list?types=bogus", "", "", kBot,
       R"({"id":"UBOT","scopes":"x"})", "", R"({"error":"unknown_type","ok":false})"},

      // ---- files.completeUploadExternal: credential, the id record's scopes, body ----
      {"CompleteUploadNoCredential", "POST", "/files.completeUploadExternal", "files=x", kForm,
       kTwoBearers, "", "", kInvalidAuth},
      {"CompleteUploadIdRecordScopes", "POST", "/files.completeUploadExternal", "{", kJSON, kBot,
       R"({"id":"UBOT","scopes":"files:write"})", R"({"id":"UBOT","scopes":[" a ",2,"b"]})",
       R"({"error":"missing_scope","needed":"files:write","ok":false,"provided":"a,b"})"},
      {"CompleteUploadEmptyReadingUntested", "POST", "/files.completeUploadExternal", "", "", kBot,
       "", R"({"id":"UBOT","scopes":" , "})", kInvalidArguments},
      {"CompleteUploadNoIdRecordUntested", "POST", "/files.completeUploadExternal", "", "", kBot,
       R"({"id":"UBOT","scopes":"x"})", "-", kInvalidArguments},
      {"CompleteUploadBadJSON", "POST", "/files.completeUploadExternal", "{", kJSON, kBot, "", "",
       kInvalidJSON},
      {"CompleteUploadNotObject", "POST", "/files.completeUploadExternal", "[1]", kJSON, kBot, "",
       "", kNotObject},
      {"CompleteUploadUnaccepted", "POST", "/files.completeUploadExternal", "x=1", "text/plain",
       kBot, "", "", kFormData},
      {"CompleteUploadFormWithoutPair", "POST", "/files.completeUploadExternal", "files", kForm,
       kBot, "", "", kFormData},
      {"CompleteUploadBlankForm", "POST", "/files.completeUploadExternal", "  ", kForm, kBot, "",
       "", kInvalidArguments},

      // ---- files.delete: credential, the stored "scopes" text, body ----
      {"FilesDeleteNoCredential", "POST", "/files.delete", "file=F1", kForm, kTwoBearers, "", "",
       kInvalidAuth},
      {"FilesDeleteTextAsStored", "POST", "/files.delete", "{", kJSON, kBot,
       R"({"id":"UBOT","scopes":" a ,,b"})", "",
       R"({"error":"missing_scope","needed":"files:write","ok":false,"provided":" a ,,b"})"},
      {"FilesDeleteEmptyTextTested", "POST", "/files.delete", "", "", kBot,
       R"({"id":"UBOT","scopes":""})", "",
       R"({"error":"missing_scope","needed":"files:write","ok":false,"provided":""})"},
      {"FilesDeleteEmptyListTested", "POST", "/files.delete", "", "", kBot,
       R"({"id":"UBOT","scopes":[2]})", "",
       R"({"error":"missing_scope","needed":"files:write","ok":false,"provided":""})"},
      {"FilesDeleteTrimmedPieceGrants", "POST", "/files.delete", "", "", kBot,
       R"({"id":"UBOT","scopes":"x , files:write "})", "", kInvalidArguments},
      {"FilesDeleteBadJSON", "POST", "/files.delete", "{", kJSON, kBot, "", "", kInvalidJSON},
      {"FilesDeleteUnacceptedAsJSON", "POST", "/files.delete", "x=1", "text/plain", kBot, "", "",
       kInvalidJSON},
      {"FilesDeleteNotObject", "POST", "/files.delete", "[1]", kJSON, kBot, "", "", kNotObject},
      {"FilesDeleteNotObjectUnderFormMark", "POST", "/files.delete", "[1]", kJSONFormMarked, kBot,
       "", "", kNotObject},
      {"FilesDeleteBadJSONUnderFormMark", "POST", "/files.delete", "{", kJSONFormMarked, kBot, "",
       "", kFormData},
      {"FilesDeleteFormEmptyPiece", "POST", "/files.delete", "file=F1&", kForm, kBot, "", "",
       kFormData},
      {"FilesDeleteFormBlankName", "POST", "/files.delete", " =F1", kForm, kBot, "", "", kFormData},
      {"FilesDeleteFormBlank", "POST", "/files.delete", "", kForm, kBot, "", "", kFormData},

      // ---- files.getUploadURLExternal: the body, then credential and scopes ----
      // The route takes forms only: a JSON body is not decoded, and under its
      // JSON label that is no refusal.
      {"UploadURLJSONUnacceptedNotRefused", "POST", "/files.getUploadURLExternal", "{", kJSON,
       kTwoBearers, "", "", kInvalidAuth},
      {"UploadURLJSONNotArguments", "POST", "/files.getUploadURLExternal", "[1]", kJSON, kBot, "",
       "", kUploadArguments},
      {"UploadURLUnacceptedBeforeCredential", "POST", "/files.getUploadURLExternal", "x=1",
       "text/plain", kTwoBearers, "", "", kFormData},
      {"UploadURLFormJSONText", "POST", "/files.getUploadURLExternal", R"( {"a=":1})", kForm,
       kTwoBearers, "", "", kFormData},
      {"UploadURLFormWithoutPair", "POST", "/files.getUploadURLExternal", "filename", kForm,
       kTwoBearers, "", "", kFormData},
      {"UploadURLNoCredential", "POST", "/files.getUploadURLExternal", "filename=a&length=3", kForm,
       kTwoBearers, "", "", kInvalidAuth},
      {"UploadURLJSONArgumentsIgnored", "POST", "/files.getUploadURLExternal",
       R"({"filename":"a","length":3})", kJSON, kBot, "", "", kUploadArguments},
      {"UploadURLKeepsEmptyPieces", "POST", "/files.getUploadURLExternal", "", "", kBot,
       R"({"id":"UBOT","scopes":" a ,,b"})", "",
       R"({"error":"missing_scope","needed":"files:write","ok":false,"provided":"a,,b"})"},
      {"UploadURLEmptyListTested", "POST", "/files.getUploadURLExternal", "", "", kBot,
       R"({"id":"UBOT","scopes":["",3]})", "",
       R"({"error":"missing_scope","needed":"files:write","ok":false,"provided":""})"},
      {"UploadURLBlankUntested", "POST", "/files.getUploadURLExternal", "filename=a&length=0",
       kForm, kBot, R"({"id":"UBOT","scopes":" "})", "", kUploadArguments},

      // ---- views.open: credential, then the body ----
      {"ViewsOpenNoCredential", "POST", "/views.open", "{", kJSON, kTwoBearers, "", "",
       kInvalidAuth},
      {"ViewsOpenBadJSON", "POST", "/views.open", "{", kJSON, kBot, "", "", kInvalidJSON},
      {"ViewsOpenNotObject", "POST", "/views.open", "[1]", kJSON, kBot, "", "", kNotObject},
      {"ViewsOpenUnaccepted", "POST", "/views.open", "x=1", "text/plain", kBot, "", "", kFormData},
      {"ViewsOpenFormWithoutPair", "POST", "/views.open", "&&", kForm, kBot, "", "", kFormData},
      {"ViewsOpenFormNameless", "POST", "/views.open", "a=1&=2", kForm, kBot, "", "", kFormData},
      {"ViewsOpenFormBlank", "POST", "/views.open", " ", kForm, kBot, "", "", kFormData},
      {"ViewsOpenPasses", "POST", "/views.open", "a=1", kForm, kBot, "", "",
       R"({"error":"invalid_arguments","ok":false,)"
       R"("response_metadata":{"messages":["missing required field: view"]}})"},

      // ---- views.publish: the body, then the credential ----
      {"ViewsPublishBadJSONBeforeCredential", "POST", "/views.publish", "{", kJSON, kTwoBearers, "",
       "", kInvalidJSON},
      {"ViewsPublishNotObject", "POST", "/views.publish", "[1]", kJSON, kTwoBearers, "", "",
       kNotObject},
      {"ViewsPublishUnaccepted", "POST", "/views.publish", "x=1", "text/plain", kTwoBearers, "", "",
       kFormData},
      {"ViewsPublishFormJSONText", "POST", "/views.publish", R"({"a=":1})", kForm, kTwoBearers, "",
       "", kFormData},
      {"ViewsPublishFormBadEscape", "POST", "/views.publish", "a=%zz", kForm, kTwoBearers, "", "",
       kFormData},
      {"ViewsPublishFormBlank", "POST", "/views.publish", "", kForm, kTwoBearers, "", "",
       kFormData},
      {"ViewsPublishUntypedBlank", "POST", "/views.publish", "", "", kTwoBearers, "", "",
       kInvalidAuth},
      {"ViewsPublishNoCredential", "POST", "/views.publish", "user_id=U1", kForm, kTwoBearers, "",
       "", kInvalidAuth},

      // ---- views.update: credential, then the body ----
      {"ViewsUpdateNoCredential", "POST", "/views.update", "{", kJSON, kTwoBearers, "", "",
       kNotAuthed},
      {"ViewsUpdateBadJSON", "POST", "/views.update", "{", kJSON, kBot, "", "", kInvalidJSON},
      {"ViewsUpdateBadJSONUnderFormMark", "POST", "/views.update", "{", kJSONFormMarked, kBot, "",
       "", kFormData},
      {"ViewsUpdateNotObjectUnderFormMark", "POST", "/views.update", "[1]", kJSONFormMarked, kBot,
       "", "", kNotObject},
      {"ViewsUpdateUnaccepted", "POST", "/views.update", "x=1", "text/plain", kBot, "", "",
       kFormData},
      {"ViewsUpdateFormWithoutPair", "POST", "/views.update", "a", kForm, kBot, "", "", kFormData},
      {"ViewsUpdateFormBlank", "POST", "/views.update", " ", kForm, kBot, "", "",
       kInvalidArguments},
  };
  return cases;
}

// gtest prints a parameter through this on failure, so a failing row is shown by its name rather
// than as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// There is no shared state: each test builds its own twin.
class WorkspaceFilesViewsRefusals : public ::testing::TestWithParam<Case> {};

// Seeds the records the row asks for, sends its request and compares the whole body. A change in
// wording, key order or the order of checks therefore shows up as a mismatch.
TEST_P(WorkspaceFilesViewsRefusals, AnswerAsBefore) {
  const Case& c = GetParam();
  SlackTwin t;
  // The default record: a bare user with id UBOT and no flags or scopes.
  const std::string self = R"({"id":"UBOT"})";
  // "-" leaves the caller unseeded: dnd.info and team.info then skip their scope test, and
  // auth.test refuses with invalid_auth. A non-text scopes field falls through to token_scopes on
  // dnd.info, but on team.profile.get and files.info it wins and the test is skipped.
  // team.profile.get checks token_revoked, then account_inactive, then invalid_auth, before any
  // scope; team.info refuses a deleted caller first.
  if (std::string(c.caller) != "-") t.Put("state_user", "member", *c.caller ? c.caller : self);
  // Seeded under UBOT, the id the default caller carries. "-" leaves it out.
  if (std::string(c.id_record) != "-") {
    t.Put("state_user", "UBOT", *c.id_record ? c.id_record : self);
  }
  // F1 is a plain visible file and FH is hidden. files.info looks them up before the credential,
  // so a hidden or unknown file is refused even under kTwoBearers. With a usable token, it then
  // reads scopes from the first non-null field among scopes, oauth_scopes and token_scopes.
  t.Put("state_file", "F1", R"({"id":"F1","name":"a.txt"})");
  t.Put("state_file", "FH", R"({"id":"FH","is_visible":false})");
  // The headers are built from the row's content type and token.
  Answer a = t.Call(c.method, c.target, c.body, CaseHeaders(c.content_type, c.token));
  // Every row, refusal or not, answers with HTTP status 200; the outcome is carried in the body.
  EXPECT_EQ(a.status, 200);
  // Bodies end in one newline, which the rows leave out.
  EXPECT_EQ(a.body, std::string(c.want) + "\n");
}

// Runs each row as its own test, named by its name field.
INSTANTIATE_TEST_SUITE_P(All, WorkspaceFilesViewsRefusals, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace twin::testing
