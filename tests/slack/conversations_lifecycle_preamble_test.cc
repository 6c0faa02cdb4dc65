// The preambles of the conversations lifecycle rows, one table over the rows:
// for each method the requests its credential, scope and body steps refuse,
// in their order, with the exact answer bytes; and the near misses that the
// steps let through to the handler's own first refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"

namespace twin::testing {
namespace {

constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJSON[] = "application/json";
constexpr char kText[] = "text/plain";
// Content types whose Unicode lower-casing differs from the ASCII one: "İ"
// (U+0130) lowers to "i".
constexpr char kDottedMultipart[] = "mult\xC4\xB0part/form-data";
constexpr char kDottedJSON[] =
    "appl\xC4\xB0"
    "cation/json";

// Two bearer tokens make a credential that is presented but unusable.
enum class Token { kBearer, kTwo };

struct PreambleCase {
  std::string name;
  std::string method;
  std::string content_type;
  std::string body;
  std::string want;  // the whole answer body
  Token token = Token::kBearer;
  std::string caller = "";  // the caller record, when the case sets one
};

std::string Error(const std::string& code) { return "{\"error\":\"" + code + "\",\"ok\":false}\n"; }
std::string MissingScope(const std::string& needed, const std::string& provided) {
  return "{\"error\":\"missing_scope\",\"needed\":\"" + needed + "\",\"ok\":false,\"provided\":\"" +
         provided + "\"}\n";
}
std::string MissingChannel() {
  return "{\"error\":\"invalid_arguments\",\"ok\":false,\"response_metadata\":{\"messages\":"
         "[\"[ERROR] missing required field: channel\"]}}\n";
}

const std::vector<PreambleCase>& Cases() {
  static const std::vector<PreambleCase> cases = {
      // archive: credential, scopes (three fields, cut at commas and blanks), body.
      {"ArchiveUnusableToken", "archive", kForm, "channel=C2", Error("invalid_auth"), Token::kTwo},
      {"ArchiveScopeCutAtBlanks", "archive", kJSON, "{",
       MissingScope("channels:manage", "chat:write,users:read"), Token::kBearer,
       R"({"id":"U1","token_scopes":"chat:write\tusers:read"})"},
      {"ArchiveEmptyScopesAreNoTest", "archive", kForm, "channel=CX", Error("channel_not_found"),
       Token::kBearer, R"({"id":"U1","scopes":" , "})"},
      {"ArchivePlainTextIsJSON", "archive", kText, "channel=C2", Error("invalid_json")},
      {"ArchiveAsciiLabel", "archive", kDottedMultipart, "channel=C2", Error("invalid_json")},
      {"ArchiveEmptyForm", "archive", kForm, "", Error("invalid_form_data")},

      // create: credential, a non-object JSON body, body; scopes in the handler.
      {"CreateUnusableToken", "create", kForm, "name=x", Error("not_authed"), Token::kTwo},
      {"CreateNotObjectWhateverTheLabel", "create", "application/json; x=multipart/form-data",
       "[1]", Error("json_not_object")},
      {"CreateInvalidJSONUnderFormMarks", "create", "application/json; x=multipart/form-data", "{",
       Error("invalid_form_data")},
      {"CreatePieceWithoutEquals", "create", kForm, "name=x&&y", Error("invalid_form_data")},
      {"CreateScopesAfterTheNameRules", "create", kForm, "name=A", Error("invalid_name_specials"),
       Token::kBearer, R"({"id":"U1","scopes":[]})"},
      {"CreateScopesCutAtSpaces", "create", kForm, "name=x",
       MissingScope("channels:manage", "a,b\\tc"), Token::kBearer,
       R"({"id":"U1","scopes":"a b\tc"})"},

      // invite: credential, scopes (trimmed texts, none is no test), body by media type.
      {"InviteUnusableToken", "invite", kForm, "channel=C2&users=U3", Error("not_authed"),
       Token::kTwo},
      {"InviteScope", "invite", kJSON, "{", MissingScope("channels:write.invites", "a,b"),
       Token::kBearer, R"({"id":"U1","scopes":[" a ",3,"b"]})"},
      {"InviteBlankScopesAreNoTest", "invite", kForm, "users=U3", Error("channel_not_found"),
       Token::kBearer, R"({"id":"U1","scopes":" , "})"},
      {"InviteJSONByMediaTypeOnly", "invite", kDottedJSON, "{", Error("invalid_form_data")},
      {"InviteBlankUnacceptedPasses", "invite", kText, "  ", Error("channel_not_found")},
      {"InviteTrimmedPieceWithoutEquals", "invite", kForm, "users=U3& x ",
       Error("invalid_form_data")},

      // join: credential, scopes (needed by "is_bot"), body.
      {"JoinUnusableToken", "join", kForm, "channel=C2", Error("invalid_auth"), Token::kTwo},
      {"JoinScopeOfAPerson", "join", kJSON, "{", MissingScope("channels:write", "x"),
       Token::kBearer, R"({"id":"U1","scopes":"x","is_bot":false})"},
      {"JoinScopeOfABot", "join", kJSON, "{", MissingScope("channels:join", ""), Token::kBearer,
       R"({"id":"U1","scopes":null,"token_scopes":" "})"},
      {"JoinAsciiLabel", "join", kDottedJSON, "", Error("invalid_form_data")},
      {"JoinOnlyAmpersands", "join", kForm, "&&", Error("invalid_form_data")},

      // kick: credential, the caller's scope switch, body.
      {"KickUnusableToken", "kick", kForm, "channel=C2&user=U2", Error("invalid_auth"),
       Token::kTwo},
      {"KickScopeSwitch", "kick", kJSON, "{", MissingScope("n", "p"), Token::kBearer,
       R"({"id":"U1","missing_scope":true,"needed_scope":"n","scopes":"p"})"},
      {"KickFormLikeJSON", "kick", kForm, "[user=U2", Error("invalid_form_data")},
      {"KickMultipartWithoutEquals", "kick", "multipart/form-data; boundary=x", "user",
       Error("invalid_form_data")},

      // leave: body, the channel argument, credential, scopes.
      {"LeaveBodyFirst", "leave", kJSON, "[1]", Error("json_not_object"), Token::kTwo},
      {"LeaveArgumentBeforeCredential", "leave", kJSON, R"({"channel":""})",
       Error("invalid_arguments"), Token::kTwo},
      {"LeaveUnusableToken", "leave", kForm, "channel=C2", Error("invalid_auth"), Token::kTwo},
      {"LeaveAsciiLabel", "leave", kDottedMultipart, "channel=C2", Error("invalid_json")},
      {"LeaveMixedListTrimmed", "leave", kForm, "channel=C2", MissingScope("channels:write", "a"),
       Token::kBearer, R"({"id":"U1","scopes":[" a ",1]})"},
      {"LeaveTextListUntrimmed", "leave", kForm, "channel=C2",
       MissingScope("channels:write", " a ,"), Token::kBearer,
       R"({"id":"U1","scopes":[" a ",""]})"},

      // rename: credential by presence, scopes, body, a form media type's "=".
      {"RenameTwoTokens", "rename", kForm, "channel=C2&name=x", Error("invalid_auth"), Token::kTwo},
      {"RenameScope", "rename", kJSON, "{", MissingScope("channels:manage", "a"), Token::kBearer,
       R"({"id":"U1","scopes":{},"token_scopes":[" a ",true]})"},
      {"RenameFormMediaWithoutEquals", "rename", "multipart/form-data; boundary=x", "",
       Error("invalid_form_data")},
      {"RenameFormMarkOutsideTheMediaType", "rename", "text/plain; x=multipart/form-data", "",
       Error("invalid_arguments")},

      // setPurpose: credential, scopes (a list only), non-object body, body.
      {"SetPurposeUnusableToken", "setPurpose", kForm, "channel=C2&purpose=a",
       Error("invalid_auth"), Token::kTwo},
      {"SetPurposeScopeList", "setPurpose", kJSON, "{",
       MissingScope("channels:write.topic", "chat:write"), Token::kBearer,
       R"({"id":"U1","scopes":["chat:write",""]})"},
      {"SetPurposeScopeTextIsNoTest", "setPurpose", kJSON, "{", Error("invalid_json"),
       Token::kBearer, R"({"id":"U1","scopes":"chat:write"})"},
      {"SetPurposeNotObjectWhateverTheLabel", "setPurpose", "application/json; x=form", "[1]",
       Error("json_not_object")},
      {"SetPurposeInvalidJSONUnderAFormMark", "setPurpose", "application/json; x=form", "{",
       Error("invalid_form_data")},

      // setTopic: credential, the unaccepted word, body.
      {"SetTopicUnusableToken", "setTopic", kForm, "channel=C2&topic=a", Error("not_authed"),
       Token::kTwo},
      {"SetTopicUnaccepted", "setTopic", kText, "channel=C2", Error("invalid_post_type")},
      {"SetTopicAsciiLabel", "setTopic", kDottedJSON, "{}", Error("invalid_form_data")},
      {"SetTopicBlankForm", "setTopic", kForm, " ", MissingChannel()},

      // unarchive: the unaccepted word, body, form media test, credential; scopes in the handler.
      {"UnarchiveBodyFirst", "unarchive", kJSON, "[1]", Error("json_not_object"), Token::kTwo},
      {"UnarchiveUnacceptedFirst", "unarchive", kText, "channel=C3", Error("invalid_post_type"),
       Token::kTwo},
      {"UnarchiveFormWithoutEquals", "unarchive", kForm, "channel", Error("invalid_form_data"),
       Token::kTwo},
      {"UnarchiveUnusableToken", "unarchive", kForm, "channel=C3", Error("invalid_auth"),
       Token::kTwo},
      {"UnarchiveScopesLast", "unarchive", kForm, "channel=C2", Error("not_archived"),
       Token::kBearer, R"({"id":"U1","scopes":"x"})"},
      {"UnarchiveScopesCutAtSpaces", "unarchive", kForm, "channel=C3",
       MissingScope("channels:manage", ""), Token::kBearer, R"({"id":"U1","scopes":" "})"},
  };
  return cases;
}

class LifecyclePreamble : public ::testing::TestWithParam<PreambleCase> {};

TEST_P(LifecyclePreamble, RefusesInItsOrderWithTheExactAnswer) {
  const PreambleCase& c = GetParam();
  SlackTwin t;
  t.Put("state_team", "T1", R"({"id":"T1","name":"Studio"})");
  t.Put("state_user", "member",
        c.caller.empty() ? R"({"id":"U1","name":"studio-bot","is_bot":true})" : c.caller);
  t.Put("state_channel", "C2", R"({"id":"C2","name":"design","is_channel":true,"is_member":true})");
  t.Put("state_channel", "C3",
        R"({"id":"C3","name":"old","is_channel":true,"is_archived":true,"is_member":true})");
  t.Put("state_membership", "C2:U1", R"({"channel":"C2","user":"U1"})");
  Fields headers = {{"Content-Type", c.content_type}};
  if (c.token == Token::kTwo) {
    headers.push_back({"Authorization", "Bearer xoxb-a"});
    headers.push_back({"Authorization", "Bearer xoxb-b"});
  }
  Answer a = t.Post("/conversations." + c.method, c.body, headers,
                    c.token == Token::kBearer ? "xoxb-test" : "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, c.want);
  EXPECT_EQ(t.regs().NextSeq("message:ts"), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, LifecyclePreamble, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace twin::testing
