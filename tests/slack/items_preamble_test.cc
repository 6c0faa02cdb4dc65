// The preambles of the reactions, pins and bookmarks rows, as one table: for
// each row, the requests its credential, scope and body steps refuse (and a
// few they let through, to show where a rule differs from its neighbours'),
// with the whole answer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "slack/methods/families.h"
#include "tests/testing/slack_fixture.h"

namespace twin::testing {
namespace {

// The road itself answers a request without a bearer credential, so the
// rows' credential steps see a presented but unusable one (two bearers).
enum class Auth { kBearer, kTwoBearers };

// One table row drives one parameterised test, and its name becomes the test's name, so names must
// be unique identifiers.
struct Case {
  const char* name;
  const char* method;
  const char* target;        // path and query
  const char* content_type;  // "" for no header
  const char* body;
  Auth auth;
  const char* caller;  // the caller record
  // The token record is stored under key "t1" only when this is non-empty. Only the pins.remove
  // scope case uses it.
  const char* token;   // a "state_token" record for "xoxb-1", or ""
  const char* want;    // the answer body, without its final newline
};

// The media types the rows send. Only the form type and "application/json" are decoded as such,
// and a row's label for other types differs by method.
constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJSON[] = "application/json";
constexpr char kPlain[] = "text/plain";
// A JSON type the router does not decode, but whose name holds "json".
constexpr char kTextJSON[] = "text/json";
// A caller with no scope field, so any scope step finds nothing to test and the request reaches
// the body and argument steps.
constexpr char kU1[] = R"({"id":"U1"})";

constexpr char kInvalidAuth[] = R"({"error":"invalid_auth","ok":false})";
// bookmarks.edit and bookmarks.list answer an unusable credential with not_authed, where the other
// rows answer invalid_auth.
constexpr char kNotAuthed[] = R"({"error":"not_authed","ok":false})";
// Given for "{" under application/json. It is also given for text/json on bookmarks.add and
// pins.add, and for text/plain on bookmarks.list, which treats any non-form type as JSON.
constexpr char kInvalidJSON[] = R"({"error":"invalid_json","ok":false})";
// The body parsed as JSON but is not an object, as with "[]". For reactions.remove this holds even
// when a "multipart/form-data" parameter follows the JSON type.
constexpr char kNotObject[] = R"({"error":"json_not_object","ok":false})";
// The body did not pass the row's form test. Examples are "abc" as plain text, "=x" alone on
// bookmarks.remove, "a=1;b" on bookmarks.edit, and an empty form on bookmarks.list and
// reactions.add.
constexpr char kInvalidForm[] = R"({"error":"invalid_form_data","ok":false})";
// The preamble let the request through and the method then found its arguments wanting, as with
// "=x&a=1" on bookmarks.edit and bookmarks.remove. It is also given when pins.list or
// reactions.list reject an argument before looking at the credential.
constexpr char kInvalidArguments[] = R"({"error":"invalid_arguments","ok":false})";
// reactions.add adds an empty "response_metadata" to this error once past its preamble.
constexpr char kInvalidArgumentsMeta[] =
    R"({"error":"invalid_arguments","ok":false,"response_metadata":{}})";
// pins.remove past its preamble with no channel argument. Its "UnpinCallerScopesIgnored" row shows
// that the caller's scopes never block it; only the token record's scopes do.
constexpr char kChannelNotFound[] = R"({"error":"channel_not_found","ok":false})";

// Rows are grouped by method, and each group's heading says where it differs from its neighbours.
// The answers show the order of steps: an argument or body error given with two bearers means that
// step runs before the credential step. A missing_scope answer shows how that row reads and joins
// the caller's scopes. An ordinary success or a later argument error shows the scope step was
// skipped or passed. "provided" echoes stored text as is for pins.add and reactions.remove, and
// sorts list entries for reactions.get.
const Case kCases[] = {
    // pins.list: the channel argument before the credential.
    {"PinsListChannelFirst", "GET", "/pins.list", "", "", Auth::kTwoBearers, kU1, "",
     kInvalidArguments},
    {"PinsListUnusableCredential", "GET", "/pins.list?channel=C1", "", "", Auth::kTwoBearers, kU1,
     "", kInvalidAuth},
    {"PinsListListUntrimmed", "GET", "/pins.list?channel=C1", "", "", Auth::kBearer,
     R"({"id":"U1","scopes":["chat:write"," pins:read"]})", "",
     R"({"error":"missing_scope","needed":"pins:read","ok":false,"provided":"chat:write, pins:read"})"},
    {"PinsListEmptyListSkips", "GET", "/pins.list?channel=C1", "", "", Auth::kBearer,
     R"({"id":"U1","scopes":[]})", "", R"({"items":[],"ok":true})"},
    {"PinsListTextTrimmed", "GET", "/pins.list?channel=C1", "", "", Auth::kBearer,
     R"({"id":"U1","scopes":" pins:read ,x"})", "", R"({"items":[],"ok":true})"},

    // reactions.get: scopes answered sorted.
    {"GetUnusableCredential", "GET", "/reactions.get", "", "", Auth::kTwoBearers, kU1, "",
     kInvalidAuth},
    {"GetScopesSorted", "GET", "/reactions.get", "", "", Auth::kBearer,
     R"({"id":"U1","scopes":["z:z","b:b"," a:a ",7]})", "",
     R"({"error":"missing_scope","needed":"reactions:read","ok":false,"provided":"a:a,b:b,z:z"})"},
    {"GetEmptyListFails", "GET", "/reactions.get", "", "", Auth::kBearer,
     R"({"id":"U1","scopes":[]})", "",
     R"({"error":"missing_scope","needed":"reactions:read","ok":false,"provided":""})"},
    {"GetObjectSkips", "GET", "/reactions.get", "", "", Auth::kBearer,
     R"({"id":"U1","scopes":{"a":1}})", "", R"({"error":"no_item_specified","ok":false})"},

    // reactions.list: body and arguments before the credential, whose word
    // follows the Authorization header.
    {"ListBodyFirst", "GET", "/reactions.list?user=UX", kJSON, "{", Auth::kTwoBearers, kU1, "",
     kInvalidJSON},
    {"ListBodyWithoutPair", "GET", "/reactions.list?user=UX", kPlain, "abc", Auth::kTwoBearers, kU1,
     "", kInvalidForm},
    {"ListUserBeforeCredential", "GET", "/reactions.list?user=UX", "", "", Auth::kTwoBearers, kU1,
     "", R"({"error":"user_not_found","ok":false})"},
    {"ListLimitBeforeCredential", "GET", "/reactions.list?limit=-1", "", "", Auth::kTwoBearers, kU1,
     "", kInvalidArguments},
    {"ListUnusableCredential", "GET", "/reactions.list", "", "", Auth::kTwoBearers, kU1, "",
     kInvalidAuth},
    {"ListScope", "GET", "/reactions.list", "", "", Auth::kBearer,
     R"({"id":"U1","scopes":["pins:read"]})", "",
     R"({"error":"missing_scope","needed":"reactions:read","ok":false,"provided":"pins:read"})"},
    {"ListBlankTextSkips", "GET", "/reactions.list", "", "", Auth::kBearer,
     R"({"id":"U1","scopes":" "})", "",
     R"({"items":[],"ok":true,"response_metadata":{"next_cursor":""}})"},

    // bookmarks.add: "json" labels, an unaccepted type is invalid JSON.
    {"AddUnusableCredential", "POST", "/bookmarks.add", kForm, "a=1", Auth::kTwoBearers, kU1, "",
     kInvalidAuth},
    {"AddScopeBeforeBody", "POST", "/bookmarks.add", kJSON, "{", Auth::kBearer,
     R"({"id":"U1","scopes":["x"]})", "",
     R"({"error":"missing_scope","needed":"bookmarks:write","ok":false,"provided":"x"})"},
    {"AddEmptyListFails", "POST", "/bookmarks.add", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":[]})", "",
     R"({"error":"missing_scope","needed":"bookmarks:write","ok":false,"provided":""})"},
    {"AddBlankTextFails", "POST", "/bookmarks.add", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":"  "})", "",
     R"({"error":"missing_scope","needed":"bookmarks:write","ok":false,"provided":""})"},
    {"AddInvalidJSON", "POST", "/bookmarks.add", kJSON, "{", Auth::kBearer, kU1, "", kInvalidJSON},
    {"AddNotObject", "POST", "/bookmarks.add", kJSON, "[]", Auth::kBearer, kU1, "", kNotObject},
    {"AddJSONNamedType", "POST", "/bookmarks.add", kTextJSON, "{}", Auth::kBearer, kU1, "",
     kInvalidJSON},
    {"AddPlainType", "POST", "/bookmarks.add", kPlain, "x", Auth::kBearer, kU1, "", kInvalidForm},
    {"AddPieceBeginningEquals", "POST", "/bookmarks.add", kForm, "=x&a=1", Auth::kBearer, kU1, "",
     kInvalidForm},

    // bookmarks.edit: not_authed; an empty reading skips the test.
    {"EditUnusableCredential", "POST", "/bookmarks.edit", kForm, "a=1", Auth::kTwoBearers, kU1, "",
     kNotAuthed},
    {"EditScope", "POST", "/bookmarks.edit", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":"x, y"})", "",
     R"({"error":"missing_scope","needed":"bookmarks:write","ok":false,"provided":"x,y"})"},
    {"EditEmptyListSkips", "POST", "/bookmarks.edit", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":[]})", "", kInvalidArguments},
    {"EditJSONNamedType", "POST", "/bookmarks.edit", kTextJSON, "{}", Auth::kBearer, kU1, "",
     kInvalidForm},
    {"EditPieceBeginningEquals", "POST", "/bookmarks.edit", kForm, "=x&a=1", Auth::kBearer, kU1, "",
     kInvalidArguments},
    {"EditFieldAfterSemicolon", "POST", "/bookmarks.edit", kForm, "a=1;b", Auth::kBearer, kU1, "",
     kInvalidForm},

    // bookmarks.list: JSON unless a form type.
    {"ListBookmarksUnusableCredential", "POST", "/bookmarks.list", kForm, "a=1", Auth::kTwoBearers,
     kU1, "", kNotAuthed},
    {"ListBookmarksListTrimmed", "POST", "/bookmarks.list", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":[1,"x "]})", "",
     R"({"error":"missing_scope","needed":"bookmarks:read","ok":false,"provided":"x"})"},
    {"ListBookmarksPlainIsJSON", "POST", "/bookmarks.list", kPlain, "x", Auth::kBearer, kU1, "",
     kInvalidJSON},
    {"ListBookmarksEmptyForm", "POST", "/bookmarks.list", kForm, "", Auth::kBearer, kU1, "",
     kInvalidForm},
    {"ListBookmarksNoType", "POST", "/bookmarks.list", "", "", Auth::kBearer, kU1, "",
     kInvalidArguments},

    // bookmarks.remove: no scope test; the form test by media type.
    {"RemoveBookmarkUnusableCredential", "POST", "/bookmarks.remove", kForm, "a=1",
     Auth::kTwoBearers, kU1, "", kInvalidAuth},
    {"RemoveBookmarkNoScopeTest", "POST", "/bookmarks.remove", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":["x"]})", "", kInvalidArguments},
    {"RemoveBookmarkPlainIsJSON", "POST", "/bookmarks.remove", kPlain, "x", Auth::kBearer, kU1, "",
     kInvalidForm},
    {"RemoveBookmarkNotObject", "POST", "/bookmarks.remove", kJSON, "[]", Auth::kBearer, kU1, "",
     kNotObject},
    {"RemoveBookmarkNoAssignment", "POST", "/bookmarks.remove", kForm, "=x", Auth::kBearer, kU1, "",
     kInvalidForm},
    {"RemoveBookmarkFormParameter", "POST", "/bookmarks.remove",
     "application/json; x=multipart/form-data", R"({"a":1})", Auth::kBearer, kU1, "",
     kInvalidArguments},

    // pins.add: the body before the credential; scopes as one text.
    {"PinBodyFirst", "POST", "/pins.add", kJSON, "{", Auth::kTwoBearers, kU1, "", kInvalidJSON},
    {"PinJSONNamedType", "POST", "/pins.add", kTextJSON, "{}", Auth::kTwoBearers, kU1, "",
     kInvalidJSON},
    {"PinPieceWithoutEquals", "POST", "/pins.add", kForm, "a=1&b", Auth::kTwoBearers, kU1, "",
     kInvalidForm},
    {"PinPieceBeginningEquals", "POST", "/pins.add", kForm, "=x&a=1", Auth::kTwoBearers, kU1, "",
     kInvalidAuth},
    {"PinScopeTextAsStored", "POST", "/pins.add", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":" chat:write ,,x "})", "",
     R"({"error":"missing_scope","needed":"pins:write","ok":false,"provided":" chat:write ,,x "})"},
    {"PinScopeListJoined", "POST", "/pins.add", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":["a","","b"]})", "",
     R"({"error":"missing_scope","needed":"pins:write","ok":false,"provided":"a,b"})"},
    {"PinTokenScopes", "POST", "/pins.add", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","token_scopes":"x"})", "",
     R"({"error":"missing_scope","needed":"pins:write","ok":false,"provided":"x"})"},
    {"PinNullScopesHideTokenScopes", "POST", "/pins.add", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":null,"token_scopes":"x"})", "",
     R"({"error":"invalid_arguments","ok":false,"response_metadata":)"
     R"({"messages":["[ERROR] missing required field: channel"]}})"},

    // pins.remove: the scope of the token record, after the body.
    {"UnpinUnusableCredential", "POST", "/pins.remove", kForm, "a=1", Auth::kTwoBearers, kU1, "",
     kInvalidAuth},
    {"UnpinInvalidJSON", "POST", "/pins.remove", kJSON, "{", Auth::kBearer, kU1, "", kInvalidJSON},
    {"UnpinJSONNamedType", "POST", "/pins.remove", kTextJSON, "{}", Auth::kBearer, kU1, "",
     kInvalidForm},
    {"UnpinFormLikeJSON", "POST", "/pins.remove", kForm, "{a=1}", Auth::kBearer, kU1, "",
     kInvalidForm},
    {"UnpinEmptyForm", "POST", "/pins.remove", kForm, "", Auth::kBearer, kU1, "", kChannelNotFound},
    {"UnpinJSONWithFormParameter", "POST", "/pins.remove",
     "application/json; x=x-www-form-urlencoded", R"({"a":1})", Auth::kBearer, kU1, "",
     kChannelNotFound},
    {"UnpinCallerScopesIgnored", "POST", "/pins.remove", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":["x"]})", "", kChannelNotFound},
    {"UnpinTokenScopes", "POST", "/pins.remove", kJSON, "{}", Auth::kBearer, kU1,
     R"({"token":"xoxb-1","scopes":"chat:write"})",
     R"({"error":"missing_scope","needed":"pins:write","ok":false,"provided":"chat:write"})"},

    // reactions.add: only "application/json" labels.
    {"AddReactionUnusableCredential", "POST", "/reactions.add", kForm, "a=1", Auth::kTwoBearers,
     kU1, "", kInvalidAuth},
    {"AddReactionScopeBeforeBody", "POST", "/reactions.add", kJSON, "{", Auth::kBearer,
     R"({"id":"U1","scopes":""})", "",
     R"({"error":"missing_scope","needed":"reactions:write","ok":false,"provided":""})"},
    {"AddReactionScopeTrimmed", "POST", "/reactions.add", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":[" reactions:write "]})", "", kInvalidArgumentsMeta},
    {"AddReactionInvalidJSON", "POST", "/reactions.add", kJSON, "{", Auth::kBearer, kU1, "",
     kInvalidJSON},
    {"AddReactionJSONNamedType", "POST", "/reactions.add", kTextJSON, "{}", Auth::kBearer, kU1, "",
     kInvalidForm},
    {"AddReactionEmptyForm", "POST", "/reactions.add", kForm, "", Auth::kBearer, kU1, "",
     kInvalidForm},
    {"AddReactionPieceBeginningEquals", "POST", "/reactions.add", kForm, "=x", Auth::kBearer, kU1,
     "", kInvalidArgumentsMeta},

    // reactions.remove: scopes as one text; the label by media type.
    {"RemoveReactionUnusableCredential", "POST", "/reactions.remove", kForm, "a=1",
     Auth::kTwoBearers, kU1, "", kInvalidAuth},
    {"RemoveReactionScopeTextAsStored", "POST", "/reactions.remove", kJSON, "{", Auth::kBearer,
     R"({"id":"U1","scopes":" reactions:read , x"})", "",
     R"({"error":"missing_scope","needed":"reactions:write","ok":false,)"
     R"("provided":" reactions:read , x"})"},
    {"RemoveReactionEmptyListSkips", "POST", "/reactions.remove", kForm, "a=1", Auth::kBearer,
     R"({"id":"U1","scopes":[]})", "", R"({"error":"no_item_specified","ok":false})"},
    {"RemoveReactionInvalidJSON", "POST", "/reactions.remove", kJSON, "{", Auth::kBearer, kU1, "",
     kInvalidJSON},
    {"RemoveReactionFormWithoutEquals", "POST", "/reactions.remove", kForm, "x", Auth::kBearer, kU1,
     "", kInvalidForm},
    {"RemoveReactionJSONWithFormParameter", "POST", "/reactions.remove",
     "application/json; x=multipart/form-data", "[]", Auth::kBearer, kU1, "", kNotObject},
};

// Builds the request headers for a row. Content-Type is added only when the row names a type.
// kBearer sends the token that the row's token record, when given, is stored for. kTwoBearers
// sends two Authorization headers, so a credential is present but cannot be used.
Fields Headers(const Case& c) {
  Fields h;
  if (*c.content_type) h.push_back({"Content-Type", c.content_type});
  if (c.auth == Auth::kBearer) {
    h.push_back({"Authorization", "Bearer xoxb-1"});
  } else {
    h.push_back({"Authorization", "Bearer a"});
    h.push_back({"Authorization", "Bearer b"});
  }
  return h;
}

// Each instance receives one Case from kCases.
class ItemsPreamble : public ::testing::TestWithParam<Case> {};

// Each row gets a fresh twin holding the caller under "member" and a channel C1, so "channel=C1"
// in a target names a channel that exists.
TEST_P(ItemsPreamble, AnswersAsTheRowSays) {
  const Case& c = GetParam();
  SlackTwin t;
  t.Put("state_user", "member", c.caller);
  t.Put("state_channel", "C1", R"({"id":"C1"})");
  if (*c.token) t.Put("state_token", "t1", c.token);
  Answer a = t.Call(c.method, c.target, c.body, Headers(c));
  // Every answer in the table, error or not, comes back with status 200; the outcome is read only
  // from the body.
  EXPECT_EQ(a.status, 200);
  // The twin ends each answer body with a newline, which the table leaves out.
  EXPECT_EQ(a.body, std::string(c.want) + "\n");
}

// Test names come from each row's name field, so a duplicate or non-identifier name would fail at
// instantiation.
INSTANTIATE_TEST_SUITE_P(All, ItemsPreamble, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Every row of the family has its cases in the table.
TEST(ItemsPreambleTable, CoversEveryRow) {
  // Each row is keyed as "METHOD path" with any query cut off. When there is no "?", find gives
  // npos and substr keeps the whole target.
  std::set<std::string> covered;
  for (const Case& c : kCases) {
    std::string target = c.target;
    covered.insert(std::string(c.method) + " " + target.substr(0, target.find('?')));
  }
  // Each method of the items family must appear in the table under the same verb and path. Rows
  // for methods outside the family are not checked here.
  for (const slack::preamble::Method& m : slack::ItemsMethods()) {
    EXPECT_TRUE(covered.contains(std::string(m.method) + " " + m.path)) << m.path;
  }
}

}  // namespace
}  // namespace twin::testing
