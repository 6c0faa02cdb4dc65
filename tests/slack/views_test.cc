// The views family through the real pipeline: publishing home tabs and other
// views, updating stored views, and exchanging triggers for modals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"

namespace twin::testing {
namespace {

// Each request in this file goes to one of these three routes, under the bot token the fixture
// supplies.
constexpr char kPublish[] = "/views.publish";
constexpr char kUpdate[] = "/views.update";
constexpr char kOpen[] = "/views.open";
// The smallest modal the success paths below accept: views.update refuses a modal whose title is
// missing, has empty text or is a bare string, so this one carries a title object with text.
constexpr char kModal[] = R"({"type":"modal","title":{"type":"plain_text","text":"Hi"}})";

// Renders a value for exact comparison. The expected texts in this file list keys in alphabetical
// order, so they depend on the order ToString writes them in.
std::string Json(const Value& v) { return json::ToString(v); }

class ViewsWorld : public ::testing::Test {
 protected:
  // Seeds three users. The records under "member" and "U1" describe the same user in team T1;
  // ExternalIdsPerTeam relies on that team. U2 has no team_id, which is why its published view
  // falls back to T0000001 further down.
  ViewsWorld() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"me","team_id":"T1"})");
    t_.Put("state_user", "U1", R"({"id":"U1","name":"me","team_id":"T1"})");
    t_.Put("state_user", "U2", R"({"id":"U2","name":"ana"})");
  }
  // Sends the fields as a form under the bot token xoxb-test. Every success case in this file goes
  // through here or through Publish.
  Answer Form(const char* path, const Fields& f, const Fields& headers = {}) {
    return t_.PostForm(path, f, "xoxb-test", headers);
  }
  // Posts the body byte for byte. It serves cases that no Fields list could produce, such as
  // broken JSON, a bad percent escape or a JSON array.
  Answer Raw(const char* path, const std::string& body, const std::string& content_type,
             const Fields& extra = {}) {
    Fields h = extra;
    // An empty type adds no Content-Type header at all, and that is a case of its own. Publish
    // answers an untyped empty body with invalid `user_id`, and it reads an untyped JSON body as a
    // broken form.
    if (!content_type.empty()) h.push_back({"Content-Type", content_type});
    return t_.Post(path, body, h, "xoxb-test");
  }
  // Puts user_id and view first, then appends any further fields, such as hash, after them.
  Answer Publish(const std::string& user, const std::string& view, const Fields& more = {}) {
    Fields f = {{"user_id", user}, {"view", view}};
    f.insert(f.end(), more.begin(), more.end());
    return Form(kPublish, f);
  }
  // Dereferences the answer's view without checking that it exists, so call it only on answers
  // already asserted ok.
  const Value& ViewOf(const Answer& a) { return *a.json.Find("view"); }
  std::string Field(const Answer& a, const char* k) { return AsString(*ViewOf(a).Find(k)); }
  // Keys of every stored view. The tests compare them as whole lists, which shows both which views
  // survive and that refusals stored none.
  std::vector<std::string> ViewKeys() { return t_.store().Keys("state_view"); }
  // gtest builds a fresh fixture for each test, so every test starts with a new twin whose id and
  // hash counters begin again at 1.
  SlackTwin t_;
};

// ---- views.publish ----

using ViewsPublish = ViewsWorld;

TEST_F(ViewsPublish, PublishesAndReplacesTheUsersView) {
  // Blocks without a usable block_id are numbered in turn. The section gets 00001 and the object
  // with an empty block_id gets 00002. The divider keeps "keep", and the bare string "x" passes
  // untouched and uses up no number.
  Answer a =
      Publish("U1", R"({"type":"home","blocks":[{"type":"section"},)"
                    R"({"block_id":"keep","type":"divider"},"x",{"type":"a","block_id":""}]})");
  ASSERT_THAT(a, IsOk());
  // Fields the request left out are filled in: the default title, empty callback and metadata,
  // null close, submit and previous_view_id, and team T1 taken from U1's record. The id and
  // root_view_id are both V00000001, and the hash is 1772323200 followed by the first counter
  // value.
  EXPECT_EQ(Json(ViewOf(a)),
            R"({"app_id":"A0000001","app_installed_team_id":"T1","blocks":[{"block_id":"00001",)"
            R"("type":"section"},{"block_id":"keep","type":"divider"},"x",{"block_id":"00002",)"
            R"("type":"a"}],"bot_id":"B0000001","callback_id":"","clear_on_close":false,)"
            R"("close":null,"external_id":"","hash":"1772323200.0000001","id":"V00000001",)"
            R"("notify_on_close":false,"previous_view_id":null,"private_metadata":"",)"
            R"("root_view_id":"V00000001","state":{"values":{}},"submit":null,"team_id":"T1",)"
            R"("title":{"emoji":true,"text":"View Title","type":"plain_text"},"type":"home"})");
  // The stored record carries user_id even though the answer does not show it.
  EXPECT_EQ(AsString(t_.store().Get("state_view", "V00000001")->at("user_id")), "U1");
  // Passing the current view's hash lets this publish replace that view. The string "true" for
  // clear_on_close still yields false.
  Answer b =
      Publish("U1", R"({"type":"home","clear_on_close":"true"})", {{"hash", "1772323200.0000001"}});
  ASSERT_THAT(b, IsOk());
  EXPECT_EQ(Field(b, "id"), "V00000002");
  EXPECT_EQ(Json(*ViewOf(b).Find("clear_on_close")), "false");
  // The replacement took a fresh id, V00000002, and the old record under V00000001 is gone.
  EXPECT_EQ(ViewKeys(), std::vector<std::string>{"V00000002"});
  // Another user's view lives beside it; that user has no team.
  Answer c = Publish("U2", R"({"type":"profile","profile_id":"P1"})");
  ASSERT_THAT(c, IsOk());
  // U2 has no team_id, so the team becomes T0000001 rather than the caller's T1.
  EXPECT_EQ(Field(c, "team_id"), "T0000001");
  EXPECT_EQ(ViewKeys(), (std::vector<std::string>{"V00000002", "V00000003"}));
}

// Of several stored views naming the user, the one under the smallest key is
// the user's current view, whatever order they were stored in.
TEST_F(ViewsPublish, CurrentViewIsTheSmallestKeyNamingTheUser) {
  // Vb is written first and Va second. Va still counts as current because its key sorts first, so
  // only its hash, h1, matches.
  t_.Put("state_view", "Vb", R"({"user_id":"U1","hash":"h2"})");
  t_.Put("state_view", "Va", R"({"user_id":"U1","hash":"h1"})");
  EXPECT_THAT(Publish("U1", R"({"type":"home"})", {{"hash", "h2"}}), HasError("hash_conflict"));
  EXPECT_THAT(Publish("U1", R"({"type":"home"})", {{"hash", "h1"}}), IsOk());
}

TEST_F(ViewsPublish, RefusalsInOrderWriteNothing) {
  // The JSON around the padding takes 37 bytes, 35 before the a's and 2 after, so big is exactly
  // 256000 bytes.
  const std::string big =
      R"({"type":"home","private_metadata":")" + std::string(256000 - 37, 'a') + R"("})";
  // Each row pairs one malformed request with the error it must get. HashWithoutView fails because
  // U1 has no stored view yet for any hash to match. JsonWithoutType shows that an untyped JSON
  // body is read as a form.
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    const char* want;
    const char* message;
  } cases[] = {
      {"JsonArray", "[1]", "application/json", "json_not_object", ""},
      {"BadJson", "{", "application/json", "invalid_json", ""},
      {"BadFormInText", "{", "text/plain", "invalid_form_data", ""},
      {"EmptyForm", "", "application/x-www-form-urlencoded", "invalid_form_data", ""},
      {"NoTypeEmptyBody", "", "", "invalid_arguments", "invalid `user_id`"},
      {"JsonWithoutType", R"({"user_id":"U1"})", "", "invalid_form_data", ""},
      {"BadEscape", "user_id=U1&view=%zz", "application/x-www-form-urlencoded", "invalid_form_data",
       ""},
      {"ShortUser", "user_id=U&view=x", "application/x-www-form-urlencoded", "invalid_arguments",
       "invalid `user_id`"},
      {"LowerUser", "user_id=Ua1&view=x", "application/x-www-form-urlencoded", "invalid_arguments",
       "invalid `user_id`"},
      {"OtherLetter", "user_id=X1&view=x", "application/x-www-form-urlencoded", "invalid_arguments",
       "invalid `user_id`"},
      {"NoSuchUser", "user_id=U404&view=x", "application/x-www-form-urlencoded",
       "invalid_arguments", "invalid `user_id`"},
      {"ViewArray", "user_id=U1&view=%5B%5D", "application/x-www-form-urlencoded",
       "invalid_arguments", "invalid `view`"},
      {"ViewNull", "user_id=U1&view=null", "application/x-www-form-urlencoded", "invalid_arguments",
       "invalid `view`"},
      {"ViewNoType", R"({"user_id":"U1","view":{"type":""}})", "application/json",
       "invalid_arguments", "invalid `view`"},
      {"Profile", R"({"user_id":"U1","view":{"type":"profile"}})", "application/json",
       "missing_profile_id", ""},
      {"TooLarge", R"({"user_id":"U1","view":)" + big.substr(0, big.size() - 2) + R"(a"}})",
       "application/json", "view_too_large", ""},
      {"HashWithoutView", R"({"user_id":"U1","view":{"type":"home"},"hash":"h"})",
       "application/json", "hash_conflict", ""},
  };
  for (const Case& c : cases) {
    Answer a = Raw(kPublish, c.body, c.content_type);
    EXPECT_THAT(a, HasError(c.want)) << c.name;
    // An empty message means the row does not check response_metadata.
    if (*c.message) {
      EXPECT_EQ(Json(*a.json.Find("response_metadata")),
                std::string(R"({"messages":[")") + c.message + R"("]})")
          << c.name;
    }
  }
  // A form that parses, sent with a second Authorization header next to the fixture's token, fails
  // on the credential with invalid_auth.
  EXPECT_THAT(Raw(kPublish, "user_id=U1", "application/x-www-form-urlencoded",
                  {{"Authorization", "Bearer xoxb-x"}}),
              HasError("invalid_auth"));
  // None of the refusals above stored a view.
  EXPECT_TRUE(ViewKeys().empty());
  // Exactly 256000 bytes pass, and no counter moved before.
  ASSERT_EQ(json::ToString(json::Read(big).value).size(), 256000u);
  Answer ok = Raw(kPublish, R"({"user_id":"U1","view":)" + big + "}", "application/json");
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(Field(ok, "id"), "V00000001");
}

TEST_F(ViewsPublish, ExternalIdsAreUniqueAcrossUsers) {
  // Publishing e1 again for U1 replaces U1's own view, so it is no duplicate. Only another user's
  // view holding e1 is refused.
  ASSERT_THAT(Publish("U1", R"({"type":"home","external_id":"e1"})"), IsOk());
  EXPECT_THAT(Publish("U1", R"({"type":"home","external_id":"e1"})"), IsOk());
  EXPECT_THAT(Publish("U2", R"({"type":"home","external_id":"e1"})"),
              HasError("duplicate_external_id"));
}

// Base 36 here and hexadecimal in views.open meet at V00000010: the id is
// drawn again rather than replacing the other view.
TEST_F(ViewsPublish, IdClashDrawsAgain) {
  t_.Put("state_view", "V00000010", R"({"id":"V00000010","type":"modal"})");
  // Thirty-five draws use up 1 to 35, so publish draws 36. In base 36 that is 10, giving
  // V00000010, a key already taken. Drawing again gives 37, which is V00000011.
  for (int i = 0; i < 35; ++i) t_.regs().NextSeq("view:id");
  Answer a = Publish("U1", R"({"type":"home"})");
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(Field(a, "id"), "V00000011");
  // The modal under the clashing key is left as it was.
  EXPECT_EQ(AsString(t_.store().Get("state_view", "V00000010")->at("type")), "modal");
}

// ---- views.update ----

using ViewsUpdate = ViewsWorld;

TEST_F(ViewsUpdate, UpdatesByViewIdAndExternalId) {
  // The published state values must survive the update below.
  Answer pub = Publish("U1", R"({"type":"home","external_id":"e1","state":{"values":{"a":1}}})");
  ASSERT_THAT(pub, IsOk());
  // The hash is the one publish returned, so the update is allowed. The view sent also carries a
  // state of its own.
  Answer a = Form(kUpdate, {{"view_id", "V00000001"},
                            {"hash", "1772323200.0000001"},
                            {"view", R"({"type":"modal","title":{"text":"T"},"state":{"x":1}})"}});
  ASSERT_THAT(a, IsOk());
  // The stored view is replaced by the modal. Blocks default to empty, external_id drops back to
  // empty and the title is taken as sent, but state keeps the published values and ignores the one
  // sent. The hash suffix moves from 0000001 to 00000002, written with one more digit than publish
  // used.
  EXPECT_EQ(Json(ViewOf(a)),
            R"({"app_id":"A0000001","blocks":[],"bot_id":"B0000001","callback_id":"",)"
            R"("clear_on_close":false,"close":null,"external_id":"","hash":"1772323200.00000002",)"
            R"("id":"V00000001","notify_on_close":false,"previous_view_id":null,)"
            R"("private_metadata":"","root_view_id":"V00000001","state":{"values":{"a":1}},)"
            R"("submit":null,"team_id":"T1","title":{"text":"T"},"type":"modal"})");
  MapRef stored = t_.store().Get("state_view", "V00000001");
  EXPECT_EQ(AsString(stored->at("user_id")), "U1");
  // app_installed_team_id stays on the stored record, though the update's answer leaves it out.
  EXPECT_EQ(AsString(stored->at("app_installed_team_id")), "T1");
  // Once the update has changed the hash, the first hash no longer matches.
  EXPECT_THAT(
      Form(kUpdate, {{"view_id", "V00000001"}, {"hash", "1772323200.0000001"}, {"view", kModal}}),
      HasError("hash_conflict"));
  // By the external id argument equal to the record key, whatever the field holds.
  Answer b =
      Form(kUpdate, {{"view_id", "V9"},
                     {"external_id", "V00000001"},
                     {"view", R"({"type":"modal","title":{"text":"T"},"external_id":"e2"})"}});
  // V9 matches no view, so the external_id argument alone found the view, and no hash was needed.
  ASSERT_THAT(b, IsOk());
  EXPECT_EQ(Field(b, "external_id"), "e2");
  Answer c = Form(kUpdate, {{"external_id", "e2"}, {"view", kModal}});
  ASSERT_THAT(c, IsOk());
  // Here the view is found by its field value e2, with no view_id and no hash. The hash suffix
  // counts 2, 3 and 4 over the three updates.
  EXPECT_EQ(Field(c, "hash"), "1772323200.00000004");
}

TEST_F(ViewsUpdate, RefusalsInOrder) {
  ASSERT_THAT(Publish("U1", R"({"type":"home","external_id":"e1"})"), IsOk());
  ASSERT_THAT(Publish("U2", R"({"type":"home","external_id":"e2"})"), IsOk());
  // Stored under the key Vother with Vghost only in its id field. The IdOnlyInField row shows that
  // view_id is matched against keys, not against this field.
  t_.Put("state_view", "Vother", R"({"id":"Vghost","type":"modal"})");
  // 256000 a's of metadata alone push the view over the limit.
  const std::string big = R"({"type":"modal","title":{"text":"T"},"private_metadata":")" +
                          std::string(256000, 'a') + "\"}";
  // Unlike publish, this route answers an empty form with invalid_arguments rather than
  // invalid_form_data. A home view is refused, and a modal title must be an object with non-empty
  // text. DuplicateExternal asks for e2, which U2's view holds.
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    const char* want;
  } cases[] = {
      {"JsonArray", "[1]", "application/json", "json_not_object"},
      {"BadJson", "{", "application/json", "invalid_json"},
      {"TextPlain", "x", "text/plain", "invalid_form_data"},
      {"PieceWithoutEquals", "view_id=V1&x", "application/x-www-form-urlencoded",
       "invalid_form_data"},
      {"PieceStartsWithEquals", "view_id=V1&=x", "application/x-www-form-urlencoded",
       "invalid_form_data"},
      {"EmptyForm", "", "application/x-www-form-urlencoded", "invalid_arguments"},
      {"Home", R"({"view_id":"V00000001","view":{"type":"home","title":{"text":"T"}}})",
       "application/json", "invalid_arguments"},
      {"EmptyTitle", R"({"view_id":"V00000001","view":{"type":"modal","title":{"text":""}}})",
       "application/json", "invalid_arguments"},
      {"TitleText", R"({"view_id":"V00000001","view":{"type":"modal","title":"T"}})",
       "application/json", "invalid_arguments"},
      {"BlocksObject",
       R"({"view_id":"V00000001","view":{"type":"modal","title":{"text":"T"},"blocks":{}}})",
       "application/json", "invalid_arguments"},
      {"NoIds", std::string(R"({"view":)") + kModal + "}", "application/json", "invalid_arguments"},
      {"TooLarge", R"({"view_id":"V00000001","view":)" + big + "}", "application/json",
       "view_too_large"},
      {"IdOnlyInField", std::string(R"({"view_id":"Vghost","view":)") + kModal + "}",
       "application/json", "not_found"},
      {"DuplicateExternal",
       R"({"view_id":"V00000001","view":{"type":"modal","title":{"text":"T"},"external_id":"e2"}})",
       "application/json", "duplicate_external_id"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Raw(kUpdate, c.body, c.content_type), HasError(c.want)) << c.name;
  }
  // With the same extra Authorization header, update answers not_authed where publish answered
  // invalid_auth.
  EXPECT_THAT(Raw(kUpdate, "x=1", "application/x-www-form-urlencoded",
                  {{"Authorization", "Bearer xoxb-x"}}),
              HasError("not_authed"));
  // No refusal above touched the published view, which is still a home view.
  EXPECT_EQ(AsString(t_.store().Get("state_view", "V00000001")->at("type")), "home");
  // Its own external id is no conflict.
  EXPECT_THAT(Raw(kUpdate,
                  R"({"view_id":"V00000001","view":{"type":"modal","title":{"text":"T"},)"
                  R"("external_id":"e1"}})",
                  "application/json"),
              IsOk());
}

// ---- views.open ----

using ViewsOpen = ViewsWorld;

TEST_F(ViewsOpen, TriggerIdsWithoutTriggers) {
  // A well-formed id that no stored trigger carries counts as expired rather than invalid.
  EXPECT_THAT(Form(kOpen, {{"view", kModal}, {"trigger_id", "12345.67890.abcXYZ"}}),
              HasError("expired_trigger_id"));
  // Refused shapes: two or four parts, an empty part, a letter in the first part, and a hyphen or
  // non-ASCII bytes in the last part. The accepted id above mixes letters of both cases in its
  // last part.
  for (const char* bad : {"1.2", "1.2.3.4", "1..3", "a.2.3", "1.2.x-y", "1.2.\xc3\xa9"}) {
    EXPECT_THAT(Form(kOpen, {{"view", kModal}, {"trigger_id", bad}}),
                HasError("invalid_trigger_id"))
        << bad;
  }
  // An empty trigger_id lets interactivity_pointer stand in, and that well-formed but unknown
  // value is expired.
  EXPECT_THAT(
      Form(kOpen, {{"view", kModal}, {"trigger_id", ""}, {"interactivity_pointer", "1.2.a"}}),
      HasError("expired_trigger_id"));
  // A non-empty trigger_id is used even when a valid pointer is present.
  EXPECT_THAT(
      Form(kOpen, {{"view", kModal}, {"trigger_id", "bad"}, {"interactivity_pointer", "1.2.a"}}),
      HasError("invalid_trigger_id"));
  // The missing view is reported before the malformed trigger id is looked at.
  Answer missing = Form(kOpen, {{"trigger_id", "bad"}});
  EXPECT_THAT(missing, HasError("invalid_arguments"));
  EXPECT_EQ(Json(*missing.json.Find("response_metadata")),
            R"({"messages":["missing required field: view"]})");
  // A view made only of whitespace is present but is not a usable view.
  Answer blank = Form(kOpen, {{"view", " "}, {"trigger_id", "1.2.a"}});
  EXPECT_EQ(Json(*blank.json.Find("response_metadata")), R"({"messages":["invalid `view`"]})");
  EXPECT_THAT(Raw(kOpen, "", "application/x-www-form-urlencoded"), HasError("invalid_form_data"));
  // text/json is not taken as JSON: the body is read as a form and fails.
  EXPECT_THAT(Raw(kOpen, "{", "text/json"), HasError("invalid_form_data"));
  EXPECT_THAT(Raw(kOpen, "{", "application/json"), HasError("invalid_json"));
  EXPECT_THAT(Raw(kOpen, "[]", "application/json"), HasError("json_not_object"));
  EXPECT_THAT(
      Raw(kOpen, "x=1", "application/x-www-form-urlencoded", {{"Authorization", "Bearer xoxb-x"}}),
      HasError("invalid_auth"));
}

TEST_F(ViewsOpen, ExchangesAStoredTriggerOnce) {
  // Stored under another key than its id: found by its field, written back
  // under the key it was found under.
  t_.Put("state_trigger", "k1", R"({"trigger_id":"1.2.a","id":"other","team_id":"T7"})");
  // Nine draws use up 1 to 9, so open draws 10, written in hexadecimal as V0000000A. The hash
  // shows the same 10 in decimal, padded to six digits.
  for (int i = 0; i < 9; ++i) t_.regs().NextSeq("view:id");
  Answer a = Form(
      kOpen, {{"view", R"({"title":{"text":"T"},"clear_on_close":"1"})"}, {"trigger_id", "1.2.a"}});
  ASSERT_THAT(a, IsOk());
  // Open makes a modal when type is absent, takes team_id T7 from the trigger and reads
  // clear_on_close "1" as true. Unlike publish and update, its answer has no close, submit or
  // previous_view_id.
  EXPECT_EQ(Json(ViewOf(a)),
            R"({"app_id":"A0000001","blocks":[],"bot_id":"B0000001","callback_id":"",)"
            R"("clear_on_close":true,"external_id":"","hash":"1772323200.000010","id":"V0000000A",)"
            R"("notify_on_close":false,"private_metadata":"","root_view_id":"V0000000A",)"
            R"("state":{"values":{}},"team_id":"T7","title":{"text":"T"},"type":"modal"})");
  // The trigger is marked exchanged at 1772323200, the same second that begins every hash in these
  // tests.
  MapRef trigger = t_.store().Get("state_trigger", "k1");
  EXPECT_EQ(Json(trigger->at("exchanged")), "true");
  EXPECT_EQ(AsInt64(trigger->at("exchanged_at")), 1772323200);
  // Nothing is written under the trigger's id field.
  EXPECT_EQ(t_.store().Get("state_trigger", "other"), nullptr);
  // A second exchange of the same trigger is refused.
  EXPECT_THAT(Form(kOpen, {{"view", kModal}, {"trigger_id", "1.2.a"}}),
              HasError("exchanged_trigger_id"));
}

TEST_F(ViewsOpen, TriggerStates) {
  // Each row stores one trigger record. Only the text "1" counts as expired, and "yes" or "TRUE"
  // do not. An expires_at at or before 1772323200 expires the trigger, and a non-number is
  // ignored. used true, or exchanged_at holding any non-empty text, counts as exchanged; an empty
  // text or a number does not.
  struct Case {
    const char* trigger;
    const char* want;  // "" for success
  } cases[] = {
      {R"({"expired":"1"})", "expired_trigger_id"},
      {R"({"expired":"yes"})", ""},
      {R"({"expired":"TRUE"})", ""},
      {R"({"expires_at":1772323200})", "expired_trigger_id"},
      {R"({"expires_at":1772323201})", ""},
      {R"({"expires_at":"soon"})", ""},
      {R"({"used":true})", "exchanged_trigger_id"},
      {R"({"exchanged_at":"x"})", "exchanged_trigger_id"},
      {R"({"exchanged_at":""})", ""},
      {R"({"exchanged_at":5})", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each row gets a fresh id, from 1.2.t0 onward, so no row meets a trigger that an earlier row
    // exchanged.
    const std::string id = "1.2.t" + std::to_string(n++);
    t_.Put("state_trigger", id, c.trigger);
    Answer a = Form(kOpen, {{"view", kModal}, {"trigger_id", id}});
    if (*c.want) {
      EXPECT_THAT(a, HasError(c.want)) << c.trigger;
    } else {
      EXPECT_THAT(a, IsOk()) << c.trigger;
    }
  }
}

TEST_F(ViewsOpen, ExternalIdsPerTeam) {
  // Three stored views, one per team case, each holding an external id that a view opened below
  // will ask for.
  t_.Put("state_view", "Va", R"({"id":"Va","external_id":"other-team","team_id":"T9"})");
  t_.Put("state_view", "Vb", R"({"id":"Vb","external_id":"no-team"})");
  t_.Put("state_view", "Vc", R"({"id":"Vc","external_id":"same-team","team_id":"T1"})");
  // The caller's team is T1, from the member record. A view in T9 is no clash, while a view in T1
  // or with no team at all is.
  const std::pair<const char*, const char*> cases[] = {{"other-team", ""},
                                                       {"no-team", "duplicate_external_id"},
                                                       {"same-team", "duplicate_external_id"}};
  int n = 0;
  for (const auto& [external, want] : cases) {
    const std::string id = "1.2.x" + std::to_string(n++);
    // An empty trigger record is usable.
    t_.Put("state_trigger", id, "{}");
    // The view carries only external_id. As the other-team row shows, open needs no title or type
    // to accept it.
    Answer a = Form(kOpen, {{"view", std::string(R"({"external_id":")") + external + "\"}"},
                            {"trigger_id", id}});
    if (*want) {
      EXPECT_THAT(a, HasError(want)) << external;
    } else {
      EXPECT_THAT(a, IsOk()) << external;
    }
  }
}

// The same clash from the other side: a hexadecimal id that publish already
// wrote in base 36 is drawn again.
TEST_F(ViewsOpen, IdClashDrawsAgain) {
  t_.Put("state_view", "V00000010", R"({"id":"V00000010","type":"home","user_id":"U1"})");
  t_.Put("state_trigger", "1.2.a", "{}");
  // Fifteen draws use up 1 to 15, so open draws 16, hexadecimal 10, which clashes with V00000010.
  // Drawing 17 gives V00000011, and the hash suffix 000017 shows that the redraw used a counter
  // value.
  for (int i = 0; i < 15; ++i) t_.regs().NextSeq("view:id");
  Answer a = Form(kOpen, {{"view", kModal}, {"trigger_id", "1.2.a"}});
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(Field(a, "id"), "V00000011");
  EXPECT_EQ(Field(a, "hash"), "1772323200.000017");
  // The home view under the clashing key is not replaced.
  EXPECT_EQ(AsString(t_.store().Get("state_view", "V00000010")->at("type")), "home");
}

}  // namespace
}  // namespace twin::testing
