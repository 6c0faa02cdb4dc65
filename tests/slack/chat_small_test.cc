// GET /chat.getPermalink, POST /chat.meMessage and POST /chat.postEphemeral
// through the real pipeline.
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

// Renders a stored record as JSON text, or "null" for an empty reference.
std::string Text(const MapRef& record) { return record ? json::ToString(Value(record)) : "null"; }

// The caller U1 belongs to C1 by a membership record; U2 is listed in D5's
// members; C3 admits nobody; K9 is keyed apart from its id C9.
class ChatSmallWorld : public ::testing::Test {
 protected:
  // Two membership rows use different key forms, "C1:U1" and "C1|U2". The second row's fields name
  // neither party, yet it still grants U2 membership. The parent message's thread_ts equals its
  // own ts, while the reply points at the parent. "K9/5.5" is a message keyed by the channel
  // argument rather than by channel id.
  ChatSmallWorld() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"bot"})");
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general","is_member":false})");
    t_.Put("state_channel", "C2", R"({"id":"C2","name":"old","is_archived":true})");
    t_.Put("state_channel", "C3", R"({"id":"C3","name":"#hashed"})");
    t_.Put("state_channel", "D5", R"({"id":"D5","members":["U1","U2"]})");
    t_.Put("state_channel", "K9", R"({"id":"C9","name":"apart"})");
    t_.Put("state_membership", "C1:U1", R"({"channel":"C1","user":"U1"})");
    t_.Put("state_membership", "C1|U2", R"({"note":"fields are not compared"})");
    t_.Put("state_message", "C1:1772000000.000100",
           R"({"channel":"C1","ts":"1772000000.000100","text":"parent",)"
           R"("thread_ts":"1772000000.000100"})");
    t_.Put("state_message", "C1:1772000000.000200",
           R"({"channel":"C1","ts":"1772000000.000200","thread_ts":"1772000000.000100"})");
    t_.Put("state_message", "K9/5.5", R"({"text":"keyed under the argument"})");
  }

  // The Content-Type header is sent only when non-empty, and the token is passed separately to
  // Post.
  Answer Call(const std::string& path, const std::string& content_type, const std::string& body,
              const std::string& token = "xoxb-test") {
    Fields h;
    if (!content_type.empty()) h.push_back({"Content-Type", content_type});
    return t_.Post(path, body, h, token);
  }
  Answer Permalink(const std::string& channel, const std::string& ts) {
    return t_.Get("/chat.getPermalink", {{"channel", channel}, {"message_ts", ts}});
  }

  SlackTwin t_;
};

// ---- chat.getPermalink ----

TEST_F(ChatSmallWorld, PermalinkOfPlainParentAndReplyOnTheRequestOrigin) {
  // The host comes from the request origin. The permalink path is "p" plus the ts with its point
  // removed, so 1772000000.000100 becomes p1772000000000100. A parent whose thread_ts equals its
  // ts gets no query.
  EXPECT_EQ(Permalink("C1", "1772000000.000100").body,
            R"({"channel":"C1","ok":true,"permalink":"http://127.0.0.1:8080/archives/C1/)"
            R"(p1772000000000100"})"
            "\n");
  // A reply gets thread_ts set to its parent's ts and cid set to the channel.
  EXPECT_EQ(AsString(*Permalink("C1", "1772000000.000200").json.Find("permalink")),
            "http://127.0.0.1:8080/archives/C1/p1772000000000200?thread_ts=1772000000.000100"
            "&cid=C1");
  // A channel keyed apart answers its id, and the message is still found
  // under the argument's key forms.
  Answer apart = Permalink("K9", "5.5");
  ASSERT_THAT(apart, IsOk()) << apart.body;
  EXPECT_EQ(AsString(*apart.json.Find("channel")), "C9");
  EXPECT_EQ(AsString(*apart.json.Find("permalink")), "http://127.0.0.1:8080/archives/C9/p55");
  // A point-less ts that matches a stored one is kept unchanged.
  t_.Put("state_message", "C1#77", R"({"ts":"77"})");
  EXPECT_EQ(AsString(*Permalink("C1", "77").json.Find("permalink")),
            "http://127.0.0.1:8080/archives/C1/p77");
}

TEST_F(ChatSmallWorld, PermalinkRefusalsInOrder) {
  Fields twice = {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}};
  // The credential is refused even though message_ts is a blank %20.
  EXPECT_THAT(t_.Call("GET", "/chat.getPermalink?channel=C1&message_ts=%20", "", twice),
              HasError("invalid_auth"));
  EXPECT_THAT(Permalink("C1", "  "), HasError("invalid_arguments"));
  EXPECT_THAT(Permalink("", "1"), HasError("invalid_arguments"));
  // "general" is not resolved as a name here, so it is reported as channel_not_found.
  EXPECT_THAT(Permalink("general", "1772000000.000100"), HasError("channel_not_found"));
  EXPECT_THAT(Permalink("C1", "1772000000.000999"), HasError("message_not_found"));
  // A NextSeq result of 1 shows that no refused permalink drew a message ts.
  EXPECT_EQ(t_.regs().NextSeq("message:ts"), 1);
}

// ---- chat.meMessage ----

TEST_F(ChatSmallWorld, MeMessageStoresItsOwnShapeWithTheReducedCounter) {
  // After 999,999 draws, the next ts suffix is .000000, showing the counter reduced to six digits.
  for (int i = 0; i < 999999; ++i) (void)t_.regs().NextSeq("message:ts");
  // The hash is stripped, so "#general" resolves to C1.
  Answer a = Call("/chat.meMessage", kForm, "channel=%23general&text=waves");
  EXPECT_EQ(a.body, R"({"channel":"C1","ok":true,"ts":"1772323200.000000"})"
                    "\n");
  // The record is keyed "C1:" plus the ts and stored with subtype me_message and the caller as
  // user.
  EXPECT_EQ(Text(t_.store().Get("state_message", "C1:1772323200.000000")),
            R"({"channel":"C1","subtype":"me_message","text":"waves","ts":"1772323200.000000",)"
            R"("type":"message","user":"U1"})");
}

TEST_F(ChatSmallWorld, MeMessageCountsCodePoints) {
  std::string wide;
  // 40,000 two-byte characters make 80,000 bytes. The call is accepted because the limit of 40,000
  // counts code points, not bytes.
  for (int i = 0; i < 40000; ++i) wide += "\xC3\xA9";  // 80,000 bytes
  ASSERT_THAT(Call("/chat.meMessage", kJSON, R"({"channel":"C1","text":")" + wide + R"("})"),
              IsOk());
  EXPECT_THAT(Call("/chat.meMessage", kJSON, R"({"channel":"C1","text":")" + wide + R"(x"})"),
              HasError("msg_too_long"));
  EXPECT_THAT(Call("/chat.meMessage", kJSON,
                   R"({"channel":"C1","text":")" + std::string(40001, 'a') + R"("})"),
              HasError("msg_too_long"));
}

struct Refusal {
  std::string name;
  std::string caller;  // the "member" record
  std::string content_type;
  std::string body;
  std::string want;
  // An empty token makes the parameterized tests send two Authorization headers instead of one.
  std::string token = "xoxb-test";
};

constexpr char kU1[] = R"({"id":"U1","name":"bot"})";

const std::vector<Refusal>& MeRefusals() {
  // Here the credential fails with not_authed, before the scope check. "chat:write:bot" does not
  // satisfy chat:write. A form label with a suffix is still form. The length is checked before any
  // channel lookup. D5's members list does not admit U1. A caller record with no id is refused by
  // the channel flag.
  static const std::vector<Refusal> cases = {
      {"NoUsableCredential", kU1, kForm, "channel=C1&text=x", "not_authed", ""},
      {"OtherChatScopeDoesNotCount", R"({"id":"U1","scopes":"chat:write:bot"})", kForm, "{",
       "missing_scope"},
      {"EmptyScopesText", R"({"id":"U1","scopes":""})", kForm, "", "missing_scope"},
      {"FormLabelMakesBadJSONFormData", kU1, "application/x-www-form-urlencoded; json", "{",
       "invalid_form_data"},
      {"InvalidJSON", kU1, kJSON, "{", "invalid_json"},
      {"NotObject", kU1, kJSON, "[]", "json_not_object"},
      {"Unaccepted", kU1, "text/plain", "x", "invalid_form_data"},
      {"EmptyForm", kU1, kForm, "", "invalid_form_data"},
      {"EmptyPiece", kU1, kForm, "channel=C1&&text=x", "invalid_form_data"},
      {"PieceStartingWithEquals", kU1, kForm, "=a&channel=C1&text=x", "invalid_form_data"},
      {"NoText", kU1, kForm, "channel=C1", "invalid_arguments"},
      {"TooLong", kU1, kJSON, R"({"text":")" + std::string(40001, 'a') + R"("})", "msg_too_long"},
      {"UnknownChannel", kU1, kForm, "channel=CX&text=x", "channel_not_found"},
      {"Archived", kU1, kForm, "channel=C2&text=x", "is_archived"},
      {"MembersListIsNotConsulted", kU1, kForm, "channel=D5&text=x", "not_in_channel"},
      {"NoLoginButFlagFalse", R"({"name":"anon"})", kForm, "channel=C1&text=x", "not_in_channel"},
  };
  return cases;
}

class ChatMeMessageRefusals : public ChatSmallWorld,
                              public ::testing::WithParamInterface<Refusal> {};

TEST_P(ChatMeMessageRefusals, AnswersTheFirstFailingCheckAndStoresNothing) {
  const Refusal& c = GetParam();
  // Installs the case's caller before sending, and the credential headers depend on c.token.
  t_.Put("state_user", "member", c.caller);
  Fields h = {{"Content-Type", c.content_type}};
  if (c.token.empty()) {
    h.push_back({"Authorization", "Bearer a"});
    h.push_back({"Authorization", "Bearer b"});
  } else {
    h.push_back({"Authorization", "Bearer " + c.token});
  }
  Answer a = t_.Call("POST", "/chat.meMessage", c.body, h);
  EXPECT_THAT(a, HasError(c.want)) << a.body;
  // The three seeded messages remain, and no ts has been drawn.
  EXPECT_EQ(t_.store().Count("state_message"), 3u);
  EXPECT_EQ(t_.regs().NextSeq("message:ts"), 1);
}

INSTANTIATE_TEST_SUITE_P(ChatMe, ChatMeMessageRefusals, ::testing::ValuesIn(MeRefusals()),
                         [](const auto& i) { return i.param.name; });

TEST_F(ChatSmallWorld, MeMessageRefusalKeys) {
  t_.Put("state_user", "member", R"({"id":"U1","scopes":["a", "b"]})");
  // The provided scopes are reported joined by a comma.
  EXPECT_EQ(Call("/chat.meMessage", kForm, "channel=C1&text=x").body,
            R"({"error":"missing_scope","needed":"chat:write","ok":false,"provided":"a,b"})"
            "\n");
  t_.Put("state_user", "member", kU1);
  EXPECT_EQ(Call("/chat.meMessage", kForm, "channel=C1").body,
            R"({"error":"invalid_arguments","ok":false,"response_metadata":{}})"
            "\n");
}

// ---- chat.postEphemeral ----

const std::vector<Refusal>& EphemeralRefusals() {
  // A JSON label with parameters, or any label containing "json", parses as JSON; without it, "{"
  // is a form error. Content checks precede the channel, which is matched as sent with no hash
  // stripping. A missing or non-member target user gives user_not_in_channel. The credential and
  // then the scope are tested only after every other check.
  static const std::vector<Refusal> cases = {
      {"InvalidJSON", kU1, "application/json; charset=utf-8", "{", "invalid_json"},
      {"UnacceptedUnderJSONLabel", kU1, "text/json-ish; x", "x", "invalid_json"},
      {"InvalidJSONWithoutLabel", kU1, "text/plain", "{", "invalid_form_data"},
      {"RawPieceWithoutEquals", kU1, kForm, "channel=C1&user", "invalid_form_data"},
      {"NotObject", kU1, kJSON, "[1]", "json_not_object"},
      {"MarkdownWithText", kU1, kJSON, R"({"markdown_text":"a","text":"b"})",
       "markdown_text_conflict"},
      {"BadBlocks", kU1, kJSON, R"({"markdown_text":"","text":"b","blocks":"{}"})",
       "invalid_blocks_format"},
      {"BlocksWithoutType", kU1, kJSON, R"({"blocks":[{"type":""}]})", "invalid_blocks_format"},
      {"EmptyFormGoesOnToChannel", kU1, kForm, "", "channel_not_found"},
      {"NoHashStripping", kU1, kForm, "channel=%23general&user=U1", "channel_not_found"},
      {"Archived", kU1, kForm, "channel=C2&user=U1", "is_archived"},
      {"CallerNotMember", kU1, kForm, "channel=C3&user=U1", "not_in_channel"},
      {"NoUser", kU1, kForm, "channel=C1", "user_not_in_channel"},
      {"UserNotMember", kU1, kForm, "channel=C1&user=U7", "user_not_in_channel"},
      {"TooManyBytes", kU1, kJSON,
       R"({"channel":"C1","user":"U1","text":")" + std::string(40001, 'a') + R"("})",
       "msg_too_long"},
      {"CredentialTestedLate", kU1, kForm, "channel=C1&user=U1&text=x", "invalid_auth", ""},
      {"ScopeLast", R"({"id":"U1","scopes":"chat:write:bot, users:read"})", kForm,
       "channel=C1&user=U1", "missing_scope"},
  };
  return cases;
}

class ChatPostEphemeralRefusals : public ChatSmallWorld,
                                  public ::testing::WithParamInterface<Refusal> {};

TEST_P(ChatPostEphemeralRefusals, AnswersTheFirstFailingCheckAndDrawsNothing) {
  const Refusal& c = GetParam();
  // Installs the case's caller before sending; an empty token sends two Authorization headers.
  t_.Put("state_user", "member", c.caller);
  Fields h = {{"Content-Type", c.content_type}};
  if (c.token.empty()) {
    h.push_back({"Authorization", "Bearer a"});
    h.push_back({"Authorization", "Bearer b"});
  } else {
    h.push_back({"Authorization", "Bearer " + c.token});
  }
  Answer a = t_.Call("POST", "/chat.postEphemeral", c.body, h);
  EXPECT_THAT(a, HasError(c.want)) << a.body;
  // Refused calls leave the three seeded messages and draw no ts.
  EXPECT_EQ(t_.store().Count("state_message"), 3u);
  EXPECT_EQ(t_.regs().NextSeq("message:ts"), 1);
}

INSTANTIATE_TEST_SUITE_P(ChatEphemeral, ChatPostEphemeralRefusals,
                         ::testing::ValuesIn(EphemeralRefusals()),
                         [](const auto& i) { return i.param.name; });

TEST_F(ChatSmallWorld, EphemeralDrawsATsAndStoresNothing) {
  std::string text(40000, 'a');
  // The target belongs by a keyed row whose fields are not compared; the
  // caller by the channel's members list.
  Answer a = Call("/chat.postEphemeral", kJSON,
                  R"({"channel":"C1","user":"U2","text":")" + text + R"("})");
  // The ephemeral message takes the clock plus the first counter draw, .000001.
  EXPECT_EQ(a.body, R"({"message_ts":"1772323200.000001","ok":true})"
                    "\n");
  // The caller belongs to D5 only by its members list, which counts here. A "[]" blocks value with
  // no text is accepted.
  ASSERT_THAT(Call("/chat.postEphemeral", kForm, "channel=D5&user=U2&blocks=%5B%5D"), IsOk());
  // Bytes, not code points: 20,001 two-byte characters are too long.
  std::string wide;
  // 20,001 two-byte characters make 40,002 bytes, which is over the limit.
  for (int i = 0; i < 20001; ++i) wide += "\xC3\xA9";
  EXPECT_THAT(Call("/chat.postEphemeral", kJSON,
                   R"({"channel":"C1","user":"U2","text":")" + wide + R"("})"),
              HasError("msg_too_long"));
  EXPECT_EQ(t_.store().Count("state_message"), 3u);
  // A result of 3 shows that only the two successful calls drew a ts; the refused one did not.
  EXPECT_EQ(t_.regs().NextSeq("message:ts"), 3);
  // A name that itself begins with "#" is found as sent.
  t_.Put("state_membership", "C3:U1", R"({})");
  EXPECT_THAT(Call("/chat.postEphemeral", kForm, "channel=%23hashed&user=U1"), IsOk());
  // A scopes text is split on commas, and each piece is trimmed of spaces before matching
  // chat:write.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":" users:read , chat:write"})");
  EXPECT_THAT(Call("/chat.postEphemeral", kForm, "channel=C1&user=U1"), IsOk());
}

}  // namespace
}  // namespace twin::testing
