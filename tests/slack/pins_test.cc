// The pins family through the real pipeline: pins.add writes a pin record
// and the message's "pinned_to" together, pins.remove deletes only the pin,
// pins.list reads a channel's pins oldest first; refusals write nothing.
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
constexpr std::int64_t kClockSeconds = 1772323200;  // the fixture's 2026-03-01T00:00:00Z

class PinsWorld : public ::testing::Test {
 protected:
  PinsWorld() {
    t_.Put("state_user", "member", R"({"id":"U1","team_id":"T1"})");
    t_.Put("state_channel", "C1", R"({"id":"C1"})");
    t_.Put("state_channel", "C2", R"({"id":"C2","pin_limit":"0","max_pins":1.9})");
    t_.Put("state_channel", "C3", R"({"id":"C3","is_private":true,"is_member":false})");
    t_.Put("state_channel", "C4", R"({"id":"C4","pins_restricted":true})");
    t_.Put("state_channel", "C5", R"({"id":"C5","is_private":true,"members":["U1"]})");
    Message("C1", "100.000001", "");
    Message("C1", "100.000002", R"(,"pinned_to":["C1"])");
    Message("C1", "100.000003", R"(,"pinnable":false)");
    Message("C1", "100.000004", R"(,"subtype":"ephemeral")");
    Message("C1", "100.000005", R"(,"pinnable":"false")");
    Message("C2", "100.000001", "");
    Message("C4", "100.000001", "");
    Message("C4", "200.000001", "");
    t_.Put("state_pin", "C1:100.000002",
           R"({"channel":"C1","ts":"100.000002","type":"message","created":1700000000,)"
           R"("created_by":"U2"})");
    t_.Put("state_pin", "C2:100.000009",
           R"({"channel":"C2","ts":"100.000009","type":"message","created":1700000000})");
  }
  void Message(const std::string& c, const std::string& ts, const std::string& extra) {
    t_.Put("state_message", c + ":" + ts,
           R"({"type":"message","channel":")" + c + R"(","ts":")" + ts +
               R"(","user":"U2","text":"hi")" + extra + "}");
  }
  std::string Snapshot() {
    std::string out = std::to_string(t_.regs().Now().UnixMillis()) + "\n";
    for (const char* reg : {"state_pin", "state_message"}) {
      for (const std::string& k : t_.store().Keys(reg)) {
        out += k + "=" + json::ToString(Value(t_.store().Get(reg, k))) + "\n";
      }
    }
    return out;
  }
  std::string Stored(const std::string& reg, const std::string& key) {
    MapRef r = t_.store().Get(reg, key);
    return r ? json::ToString(Value(r)) : "null";
  }
  Answer Post(const std::string& path, const std::string& content_type, const std::string& body,
              const Fields& extra = {{"Authorization", "Bearer xoxb-test"}}) {
    Fields h = extra;
    if (!content_type.empty()) h.push_back({"Content-Type", content_type});
    return t_.Call("POST", path, body, h);
  }

  SlackTwin t_;
};

struct Refusal {
  std::string name;
  std::string content_type;
  std::string body;
  std::string want;
  std::string message = "";  // the one response_metadata message, when any
};

const std::vector<Refusal>& AddRefusals() {
  static const std::vector<Refusal> cases = {
      {"InvalidJSON", kJSON, "{", "invalid_json"},
      {"UnacceptedUnderJSONLabel", "text/json", "x", "invalid_json"},
      {"JSONNotObject", kJSON, "[1]", "json_not_object"},
      {"UnacceptedUnderFormLabel", "text/plain", "x", "invalid_form_data"},
      {"PieceWithoutEquals", kForm, "channel=C1&timestamp", "invalid_form_data"},
      {"EmptyAndEqualsPiecesPass", kForm, "=x&&channel=C1&timestamp=1.1", "message_not_found"},
      {"NonTextChannel", kJSON, R"({"channel":5})", "invalid_arguments",
       "[ERROR] missing required field: channel"},
      {"UnknownChannelBeforeTimestamp", kForm, "channel=CX", "channel_not_found"},
      {"NoTimestamp", kForm, "channel=C1", "no_item_specified"},
      {"UntrimmedTimestamp", kForm, "channel=C1&timestamp=%20100.000001", "message_not_found"},
      {"ItemElsewhere", kForm, "channel=C1&timestamp=200.000001", "invalid_arguments",
       "[ERROR] item is not in the specified channel"},
      {"PinnableFalse", kForm, "channel=C1&timestamp=100.000003", "not_pinnable"},
      {"Ephemeral", kForm, "channel=C1&timestamp=100.000004", "not_pinnable"},
      {"SeededPinUnderColonKey", kForm, "channel=C1&timestamp=100.000002", "already_pinned"},
      {"LimitFromMaxPins", kForm, "channel=C2&timestamp=100.000001", "too_many_pins"},
      {"Restricted", kForm, "channel=C4&timestamp=100.000001", "restricted_action"},
  };
  return cases;
}

class PinsAddRefusals : public PinsWorld, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PinsAddRefusals, AnswersTheFirstFailingCheckAndWritesNothing) {
  const Refusal& c = GetParam();
  std::string before = Snapshot();
  Answer a = Post("/pins.add", c.content_type, c.body);
  EXPECT_THAT(a, HasError(c.want)) << a.body;
  if (!c.message.empty()) {
    EXPECT_EQ(json::ToString(*a.json.Find("response_metadata")),
              R"({"messages":[")" + c.message + R"("]})");
  }
  EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(All, PinsAddRefusals, ::testing::ValuesIn(AddRefusals()),
                         [](const auto& i) { return i.param.name; });

TEST_F(PinsWorld, AddCredentialAndScopes) {
  EXPECT_THAT(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001",
                   {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}}),
              HasError("invalid_auth"));
  // "scopes" present (even null) hides "token_scopes".
  t_.Put("state_user", "member", R"({"id":"U1","scopes":null,"token_scopes":"chat:write"})");
  EXPECT_THAT(Post("/pins.add", kForm, "channel=C1&timestamp=100.000005"), IsOk());
  t_.Put("state_user", "member", R"({"id":"U1","token_scopes":"chat:write"})");
  EXPECT_EQ(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001").body,
            R"({"error":"missing_scope","needed":"pins:write","ok":false,"provided":"chat:write"})"
            "\n");
}

TEST_F(PinsWorld, AddStoresThePinAndAppendsTheChannelOnce) {
  EXPECT_EQ(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001").body, "{\"ok\":true}\n");
  EXPECT_EQ(Stored("state_pin", "C1/100.000001"),
            R"({"channel":"C1","created":)" + std::to_string(kClockSeconds) +
                R"(,"created_by":"U1","ts":"100.000001","type":"message"})");
  EXPECT_EQ(
      json::ToString(*Value(t_.store().Get("state_message", "C1:100.000001")).Find("pinned_to")),
      R"(["C1"])");
  EXPECT_THAT(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001"),
              HasError("already_pinned"));

  // Unpinned and pinned again, the list still holds the channel once.
  EXPECT_THAT(Post("/pins.remove", kForm, "channel=C1&timestamp=100.000001"), IsOk());
  EXPECT_THAT(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001"), IsOk());
  EXPECT_EQ(
      json::ToString(*Value(t_.store().Get("state_message", "C1:100.000001")).Find("pinned_to")),
      R"(["C1"])");
}

TEST_F(PinsWorld, AddWithoutCallerRecordStoresNoAuthor) {
  EXPECT_THAT(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001",
                   {{"Authorization", "Bearer x"}, {"X-Quelvo-Actor", "nobody"}}),
              IsOk());
  EXPECT_EQ(Value(t_.store().Get("state_pin", "C1/100.000001")).Find("created_by"), nullptr);
}

TEST_F(PinsWorld, RemoveRefusalsInOrderWriteNothing) {
  t_.Put("state_membership", "C4:U1", R"({"channel":"C4","user":"U1","can_remove_pins":false})");
  t_.Put("state_pin", "C4:100.000001", R"({"channel":"C4","ts":"100.000001"})");
  struct Case {
    const char* content_type;
    std::string body;
    const char* want;
  };
  const Case cases[] = {
      {kJSON, "{", "invalid_json"},
      {"text/plain", "x", "invalid_form_data"},
      {kForm, "{}", "invalid_form_data"},
      {kForm, "", "channel_not_found"},
      {kForm, "timestamp=100.000002", "channel_not_found"},
      {kForm, "channel=C1", "no_item_specified"},
      {kForm, "channel=C1&file=F1", "not_pinned"},
      {kForm, "channel=C1&timestamp=1.1", "message_not_found"},
      {kForm, "channel=C1&timestamp=100.000001", "not_pinned"},
      {kForm, "channel=C4&timestamp=100.000001", "restricted_action"},
  };
  for (const Case& c : cases) {
    std::string before = Snapshot();
    EXPECT_THAT(Post("/pins.remove", c.content_type, c.body), HasError(c.want)) << c.body;
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_THAT(Post("/pins.remove", "application/json; charset=utf-8",
                   R"({"channel":"C1","timestamp":"100.000002"})",
                   {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}}),
              HasError("invalid_auth"));
}

TEST_F(PinsWorld, RemoveDeletesOnlyThePin) {
  EXPECT_THAT(Post("/pins.remove", "application/json; charset=utf-8",
                   R"({"channel":"C1","timestamp":"100.000002"})"),
              IsOk());
  EXPECT_EQ(Stored("state_pin", "C1:100.000002"), "null");
  EXPECT_EQ(
      json::ToString(*Value(t_.store().Get("state_message", "C1:100.000002")).Find("pinned_to")),
      R"(["C1"])");
  EXPECT_THAT(Post("/pins.remove", kForm, "channel=C1&timestamp=100.000002"),
              HasError("not_pinned"));
}

TEST_F(PinsWorld, ListShowsPinsOldestFirst) {
  ASSERT_THAT(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001"), IsOk());
  // A pin whose message is gone, with no creation time.
  t_.Put("state_pin", "C1:099.000001",
         R"({"channel":"c1","ts":"099.000001","created":0,"text":"gone"})");
  std::int64_t before = t_.regs().Now().UnixMillis();
  Answer a = t_.Get("/pins.list", {{"channel", " C1 "}});
  ASSERT_THAT(a, IsOk());
  const List& items = *a.json.Find("items")->list();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(json::ToString(items[0]),
            R"({"channel":"C1","created":)" + std::to_string(kClockSeconds) +
                R"(,"message":{"permalink":"http://127.0.0.1:8080/archives/C1/p099000001",)"
                R"("pinned_to":["C1"],"text":"gone","ts":"099.000001","type":"message"},)"
                R"("type":"message"})");
  EXPECT_EQ(AsString(*items[1].Find("message")->Find("ts")), "100.000001");
  EXPECT_EQ(json::ToString(items[2]),
            R"({"channel":"C1","created":1700000000,"created_by":"U2","message":{)"
            R"("permalink":"http://127.0.0.1:8080/archives/C1/p100000002","pinned_to":["C1"],)"
            R"("text":"hi","ts":"100.000002","type":"message","user":"U2"},"type":"message"})");
  // Only the zero creation time read the clock.
  EXPECT_EQ(t_.regs().Now().UnixMillis(), before + 1);
}

TEST_F(PinsWorld, ListRefusalsInOrder) {
  EXPECT_THAT(t_.Call("GET", "/pins.list?channel=%20", "",
                      {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}}),
              HasError("invalid_arguments"));
  EXPECT_THAT(t_.Call("GET", "/pins.list?channel=C1", "",
                      {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}}),
              HasError("invalid_auth"));
  EXPECT_THAT(t_.Get("/pins.list", {{"channel", "CX"}}), HasError("channel_not_found"));
  EXPECT_THAT(t_.Get("/pins.list", {{"channel", "C3"}}), HasError("restricted_action"));
  EXPECT_THAT(t_.Get("/pins.list", {{"channel", "C5"}}), IsOk());
  EXPECT_THAT(
      t_.Get("/pins.list", {{"channel", "C5"}}, "xoxb-test", {{"X-Quelvo-Actor", "nobody"}}),
      HasError("restricted_action"));
  t_.Put("state_user", "member", R"({"id":"U1","scopes":"chat:write"})");
  EXPECT_EQ(t_.Get("/pins.list", {{"channel", "C1"}}).body,
            R"({"error":"missing_scope","needed":"pins:read","ok":false,"provided":"chat:write"})"
            "\n");
  t_.Put("state_user", "member", R"({"id":"U1","scopes":"pins:read"})");
  EXPECT_THAT(t_.Get("/pins.list", {{"channel", "C1"}}), IsOk());
}

}  // namespace
}  // namespace twin::testing
