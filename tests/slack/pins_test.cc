// The pins family through the real pipeline: pins.add writes a pin record
// and the message's "pinned_to" together, pins.remove deletes only the pin,
// pins.list reads a channel's pins oldest first; refusals write nothing.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "slack/methods/items_lookup.h"
#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"
#include "twin/text.h"

namespace twin::testing {
namespace {

constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJSON[] = "application/json";

// The Content-Type header of a request, none for "".
Fields ContentType(const std::string& content_type) {
  // An empty content type sends no header, so a request can reach the method with no Content-Type
  // at all.
  if (content_type.empty()) return {};
  return {{"Content-Type", content_type}};
}
// pins.add stores this clock value in seconds as "created", and pins.list shows it in place of a
// zero creation time.
constexpr std::int64_t kClockSeconds = 1772323200;  // the fixture's 2026-03-01T00:00:00Z

// Each test starts from this world: caller U1, channels C1 to C5 each carrying the trait some
// check reads, messages by U2 under "channel:ts" keys, and two seeded pins.
class PinsWorld : public ::testing::Test {
 protected:
  PinsWorld() {
    t_.Put("state_user", "member", R"({"id":"U1","team_id":"T1"})");
    t_.Put("state_channel", "C1", R"({"id":"C1"})");
    // The refusal row LimitFromMaxPins finds C2 already full with its one seeded pin,
    // C2:100.000009.
    t_.Put("state_channel", "C2", R"({"id":"C2","pin_limit":"0","max_pins":1.9})");
    // Private with no membership: pins.list refuses U1 here with restricted_action.
    t_.Put("state_channel", "C3", R"({"id":"C3","is_private":true,"is_member":false})");
    // pins.add refuses this channel with restricted_action once the earlier checks pass.
    t_.Put("state_channel", "C4", R"({"id":"C4","pins_restricted":true})");
    // Private, but its members list holds U1, so pins.list answers U1 and refuses an actor who is
    // not a member.
    t_.Put("state_channel", "C5", R"({"id":"C5","is_private":true,"members":["U1"]})");
    // Messages 1 to 5 in C1 are plain, already pinned, unpinnable, ephemeral, and marked
    // unpinnable only by the text "false"; the last is still pinned when asked.
    Message("C1", "100.000001", "");
    Message("C1", "100.000002", R"(,"pinned_to":["C1"])");
    Message("C1", "100.000003", R"(,"pinnable":false)");
    Message("C1", "100.000004", R"(,"subtype":"ephemeral")");
    Message("C1", "100.000005", R"(,"pinnable":"false")");
    Message("C2", "100.000001", "");
    // C4 holds 100.000001 for the restricted add and 200.000001, which lives only here, so asking
    // for it in C1 answers "item is not in the specified channel".
    Message("C4", "100.000001", "");
    Message("C4", "200.000001", "");
    // Stored under the colon key while pins.add writes "C1/ts", yet it still makes message 2
    // already pinned.
    t_.Put("state_pin", "C1:100.000002",
           R"({"channel":"C1","ts":"100.000002","type":"message","created":1700000000,)"
           R"("created_by":"U2"})");
    // A pin whose message does not exist; it is what fills C2.
    t_.Put("state_pin", "C2:100.000009",
           R"({"channel":"C2","ts":"100.000009","type":"message","created":1700000000})");
  }
  // extra is pasted before the closing brace, so it must be empty or start with a comma.
  void Message(const std::string& c, const std::string& ts, const std::string& extra) {
    t_.Put("state_message", c + ":" + ts,
           R"({"type":"message","channel":")" + c + R"(","ts":")" + ts +
               R"(","user":"U2","text":"hi")" + extra + "}");
  }
  // The clock comes first, so a request that moved it differs even when no record did; pins, then
  // messages, follow in key order.
  std::string Snapshot() {
    std::string out = std::to_string(t_.regs().Now().UnixMillis()) + "\n";
    for (const char* reg : {"state_pin", "state_message"}) {
      for (const std::string& k : t_.store().Keys(reg)) {
        out += k + "=" + json::ToString(Value(t_.store().Get(reg, k))) + "\n";
      }
    }
    return out;
  }
  // A missing record reads as "null", so tests compare absence as text.
  std::string Stored(const std::string& reg, const std::string& key) {
    MapRef r = t_.store().Get(reg, key);
    return r ? json::ToString(Value(r)) : "null";
  }
  // With no auth headers the test bearer is sent; given any, they go out with the content type and
  // no bearer, so a test can send duplicate Authorization headers or an actor header alone.
  Answer Post(const std::string& path, const std::string& content_type, const std::string& body,
              const Fields& auth = {}) {  // auth: headers instead of the test bearer
    if (auth.empty()) return t_.Post(path, body, ContentType(content_type), "xoxb-test");
    Fields h = auth;
    for (const auto& field : ContentType(content_type)) h.push_back(field);
    return t_.Post(path, body, h, "");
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

// Each row expects the answer of the first check its body fails; rows such as
// UnknownChannelBeforeTimestamp carry two faults to show which check comes first.
const std::vector<Refusal>& AddRefusals() {
  // An empty piece and "=x" leave the form valid, so that row reaches the lookup and misses on
  // 1.1. "%20" decodes to a leading space that is not trimmed, so that ts matches no message. A
  // non-text channel counts as missing.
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

// The two snapshots must match: a refusal writes no pin or message and leaves the clock alone.
TEST_P(PinsAddRefusals, AnswersTheFirstFailingCheckAndWritesNothing) {
  const Refusal& c = GetParam();
  std::string before = Snapshot();
  Answer a = Post("/pins.add", c.content_type, c.body);
  EXPECT_THAT(a, HasError(c.want)) << a.body;
  // Rows with a message also require response_metadata to hold exactly that one message.
  if (!c.message.empty()) {
    EXPECT_EQ(json::ToString(*a.json.Find("response_metadata")),
              R"({"messages":[")" + c.message + R"("]})");
  }
  EXPECT_EQ(Snapshot(), before);
}

// Each row's name becomes the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(All, PinsAddRefusals, ::testing::ValuesIn(AddRefusals()),
                         [](const auto& i) { return i.param.name; });

TEST_F(PinsWorld, AddCredentialAndScopes) {
  EXPECT_THAT(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001",
                   {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}}),
              HasError("invalid_auth"));
  // "scopes" present (even null) hides "token_scopes".
  t_.Put("state_user", "member", R"({"id":"U1","scopes":null,"token_scopes":"chat:write"})");
  // Even with "scopes" null the call passes the scope check, and message 5 is pinned, since only a
  // JSON false refuses.
  EXPECT_THAT(Post("/pins.add", kForm, "channel=C1&timestamp=100.000005"), IsOk());
  // Without "scopes", "token_scopes" is read; chat:write alone lacks pins:write, and the answer
  // names both the needed and the provided scopes.
  t_.Put("state_user", "member", R"({"id":"U1","token_scopes":"chat:write"})");
  EXPECT_EQ(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001").body,
            R"({"error":"missing_scope","needed":"pins:write","ok":false,"provided":"chat:write"})"
            "\n");
}

TEST_F(PinsWorld, AddStoresThePinAndAppendsTheChannelOnce) {
  EXPECT_EQ(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001").body, "{\"ok\":true}\n");
  // The new pin goes under "C1/ts", with created as the clock in seconds and created_by as the
  // caller's id.
  EXPECT_EQ(Stored("state_pin", "C1/100.000001"),
            R"({"channel":"C1","created":)" + std::to_string(kClockSeconds) +
                R"(,"created_by":"U1","ts":"100.000001","type":"message"})");
  EXPECT_EQ(
      json::ToString(*Value(t_.store().Get("state_message", "C1:100.000001")).Find("pinned_to")),
      R"(["C1"])");
  // The second add finds the pin the first one just wrote.
  EXPECT_THAT(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001"),
              HasError("already_pinned"));

  // Unpinned and pinned again, the list still holds the channel once.
  EXPECT_THAT(Post("/pins.remove", kForm, "channel=C1&timestamp=100.000001"), IsOk());
  EXPECT_THAT(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001"), IsOk());
  // pins.remove left "pinned_to" in place, so the re-add had to skip the channel already listed.
  EXPECT_EQ(
      json::ToString(*Value(t_.store().Get("state_message", "C1:100.000001")).Find("pinned_to")),
      R"(["C1"])");
}

TEST_F(PinsWorld, AddWithoutCallerRecordStoresNoAuthor) {
  // The actor header names no user record, so the pin is stored and "created_by" is left out.
  EXPECT_THAT(Post("/pins.add", kForm, "channel=C1&timestamp=100.000001",
                   {{"Authorization", "Bearer x"}, {"X-Quelvo-Actor", "nobody"}}),
              IsOk());
  EXPECT_EQ(Value(t_.store().Get("state_pin", "C1/100.000001")).Find("created_by"), nullptr);
}

TEST_F(PinsWorld, RemoveRefusalsInOrderWriteNothing) {
  // Set up for the last row: a pin in C4 and a membership that cannot remove pins.
  t_.Put("state_membership", "C4:U1", R"({"channel":"C4","user":"U1","can_remove_pins":false})");
  t_.Put("state_pin", "C4:100.000001", R"({"channel":"C4","ts":"100.000001"})");
  struct Case {
    const char* content_type;
    std::string body;
    const char* want;
  };
  // Under the form label "{}" fails for having no '='; an empty body or one with no channel gives
  // channel_not_found; a file item and a plain unpinned message both give not_pinned.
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
  // A charset parameter still counts as JSON, and duplicate Authorization headers answer
  // invalid_auth for a body that otherwise succeeds.
  EXPECT_THAT(Post("/pins.remove", "application/json; charset=utf-8",
                   R"({"channel":"C1","timestamp":"100.000002"})",
                   {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}}),
              HasError("invalid_auth"));
}

TEST_F(PinsWorld, RemoveDeletesOnlyThePin) {
  EXPECT_THAT(Post("/pins.remove", "application/json; charset=utf-8",
                   R"({"channel":"C1","timestamp":"100.000002"})"),
              IsOk());
  // The pin record is gone, but the message keeps "pinned_to".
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
  // The channel argument is trimmed before lookup.
  Answer a = t_.Get("/pins.list", {{"channel", " C1 "}});
  ASSERT_THAT(a, IsOk());
  const List& items = *a.json.Find("items")->list();
  ASSERT_EQ(items.size(), 3u);
  // Items come ordered by ts, not by creation; this built message takes the pin's text and ts and
  // the queried channel "C1", and its created is the clock's seconds.
  EXPECT_EQ(json::ToString(items[0]),
            R"({"channel":"C1","created":)" + std::to_string(kClockSeconds) +
                R"(,"message":{"permalink":"http://127.0.0.1:8080/archives/C1/p099000001",)"
                R"("pinned_to":["C1"],"text":"gone","ts":"099.000001","type":"message"},)"
                R"("type":"message"})");
  EXPECT_EQ(AsString(*items[1].Find("message")->Find("ts")), "100.000001");
  // A pin with a message record gets that record plus a permalink and "pinned_to", while created
  // and created_by come from the pin.
  EXPECT_EQ(json::ToString(items[2]),
            R"({"channel":"C1","created":1700000000,"created_by":"U2","message":{)"
            R"("permalink":"http://127.0.0.1:8080/archives/C1/p100000002","pinned_to":["C1"],)"
            R"("text":"hi","ts":"100.000002","type":"message","user":"U2"},"type":"message"})");
  // Only the zero creation time read the clock.
  EXPECT_EQ(t_.regs().Now().UnixMillis(), before + 1);
}

TEST_F(PinsWorld, ListRefusalsInOrder) {
  // A blank channel answers invalid_arguments even with duplicate Authorization headers, so for
  // pins.list the argument check comes before authentication.
  EXPECT_THAT(t_.Call("GET", "/pins.list?channel=%20", "",
                      {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}}),
              HasError("invalid_arguments"));
  EXPECT_THAT(t_.Call("GET", "/pins.list?channel=C1", "",
                      {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}}),
              HasError("invalid_auth"));
  EXPECT_THAT(t_.Get("/pins.list", {{"channel", "CX"}}), HasError("channel_not_found"));
  // C3 is private and U1 not a member; C5 lists U1, and an actor named "nobody" is refused there.
  EXPECT_THAT(t_.Get("/pins.list", {{"channel", "C3"}}), HasError("restricted_action"));
  EXPECT_THAT(t_.Get("/pins.list", {{"channel", "C5"}}), IsOk());
  EXPECT_THAT(
      t_.Get("/pins.list", {{"channel", "C5"}}, "xoxb-test", {{"X-Quelvo-Actor", "nobody"}}),
      HasError("restricted_action"));
  // A "scopes" text without pins:read refuses, naming the needed and provided scopes.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":"chat:write"})");
  EXPECT_EQ(t_.Get("/pins.list", {{"channel", "C1"}}).body,
            R"({"error":"missing_scope","needed":"pins:read","ok":false,"provided":"chat:write"})"
            "\n");
  t_.Put("state_user", "member", R"({"id":"U1","scopes":"pins:read"})");
  EXPECT_THAT(t_.Get("/pins.list", {{"channel", "C1"}}), IsOk());
}

// ---- lookups by fields and key shapes ----

// A record a case puts into one register before its request.
struct Rec {
  std::string key;
  std::string json;
};

// The keys of reg whose records differ between two snapshots of it.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  // Keys added or changed come first in after's key order, then removed keys; before {a:1, b:2}
  // and after {a:1, b:3, c:4} give {b, c}.
  std::vector<std::string> out;
  for (const auto& [k, v] : after) {
    auto it = before.find(k);
    if (it == before.end() || it->second != v) out.push_back(k);
  }
  for (const auto& [k, v] : before) {
    if (!after.contains(k)) out.push_back(k);
  }
  return out;
}

std::map<std::string, std::string> Records(SlackTwin& t, const std::string& reg) {
  std::map<std::string, std::string> out;
  for (const std::string& k : t.store().Keys(reg)) {
    out[k] = json::ToString(Value(t.store().Get(reg, k)));
  }
  return out;
}

// Among matches the smallest key wins, but a record in C1 beats a smaller key in another channel,
// and untimed and timed records compete on key order alone.
struct AddLookupCase {
  std::string name;
  std::vector<Rec> messages;
  std::string ts;
  std::string pinned;  // the message key that gains "pinned_to"; empty for a refusal
  std::string error = "";
};

// In C1 unless a case says otherwise; every ts here is new to the world.
const std::vector<AddLookupCase>& AddLookupCases() {
  // An untimed record, or one with a numeric or empty ts, is taken when its key ends with the ts
  // ("a:300.1x" does not); a record's own text ts overrides its key; a record with no channel is
  // taken when its key holds "C1", else the answer is invalid_arguments.
  static const std::vector<AddLookupCase> cases = {
      {"UntimedByKeySuffix",
       {{"zz-300.000001", R"({"channel":"C1"})"}},
       "300.000001",
       "zz-300.000001"},
      {"NumericTsIsMatchedByKey",
       {{"m/300.5", R"({"channel":"C1","ts":300.5})"}},
       "300.5",
       "m/300.5"},
      {"EmptyTsTextIsMatchedByKey", {{"q300.1", R"({"channel":"C1","ts":""})"}}, "300.1", "q300.1"},
      {"UntimedKeyWithoutTheSuffix",
       {{"a:300.1x", R"({"channel":"C1"})"}},
       "300.1",
       "",
       "message_not_found"},
      {"OwnTsHidesTheKey",
       {{"C1:300.1", R"({"channel":"C1","ts":"300.2"})"}},
       "300.1",
       "",
       "message_not_found"},
      {"UnplacedByKeySubstring", {{"xC1x:300.1", R"({"ts":"300.1"})"}}, "300.1", "xC1x:300.1"},
      {"UnplacedKeyNamingNoChannel",
       {{"C9:300.1", R"({"ts":"300.1"})"}},
       "300.1",
       "",
       "invalid_arguments"},
      {"SmallestKeyWins",
       {{"b:300.1", R"({"channel":"C1","ts":"300.1"})"},
        {"a:300.1", R"({"channel":"C1","ts":"300.1"})"}},
       "300.1",
       "a:300.1"},
      {"InChannelBeatsASmallerKeyElsewhere",
       {{"a:300.1", R"({"channel":"C4","ts":"300.1"})"},
        {"b:300.1", R"({"channel":"C1","ts":"300.1"})"}},
       "300.1",
       "b:300.1"},
      {"UntimedBeforeTimed",
       {{"b:300.1", R"({"channel":"C1","ts":"300.1"})"}, {"a-300.1", R"({"channel":"C1"})"}},
       "300.1",
       "a-300.1"},
      {"TimedBeforeUntimed",
       {{"b:300.1", R"({"channel":"C1","ts":"300.1"})"}, {"c-300.1", R"({"channel":"C1"})"}},
       "300.1",
       "b:300.1"},
      {"UntimedElsewhereThenTimedHere",
       {{"a-300.1", R"({"channel":"C4"})"}, {"b:300.1", R"({"ts":"300.1","channel":"C1"})"}},
       "300.1",
       "b:300.1"},
  };
  return cases;
}

class PinsAddLookup : public PinsWorld, public ::testing::WithParamInterface<AddLookupCase> {};

TEST_P(PinsAddLookup, PinsTheFirstMatchInKeyOrder) {
  const AddLookupCase& c = GetParam();
  for (const Rec& m : c.messages) t_.Put("state_message", m.key, m.json);
  // The baseline is taken after seeding, so only the request's writes show up as changes.
  std::map<std::string, std::string> before = Records(t_, "state_message");
  Answer a = Post("/pins.add", kForm, "channel=C1&timestamp=" + c.ts);
  std::vector<std::string> changed = Changed(before, Records(t_, "state_message"));
  if (!c.error.empty()) {
    EXPECT_THAT(a, HasError(c.error)) << a.body;
    EXPECT_TRUE(changed.empty());
    return;
  }
  ASSERT_THAT(a, IsOk()) << a.body;
  // Exactly one message changes: the one that gained "pinned_to".
  EXPECT_EQ(changed, std::vector<std::string>{c.pinned});
  const Value* pinned_to = Value(t_.store().Get("state_message", c.pinned)).Find("pinned_to");
  ASSERT_NE(pinned_to, nullptr);
  EXPECT_EQ(json::ToString(*pinned_to), R"(["C1"])");
}

INSTANTIATE_TEST_SUITE_P(All, PinsAddLookup, ::testing::ValuesIn(AddLookupCases()),
                         [](const auto& i) { return i.param.name; });

struct PinShapeCase {
  std::string name;
  std::vector<Rec> pins;
  std::string want;  // "ok" or an error code
};

// The channel C6 allows three pins; its message 400.1 is not pinned by key.
const std::vector<PinShapeCase>& PinShapeCases() {
  // A pin with no channel counts when its key holds "C6", or when, as a bare record, it sits under
  // "C6/400.1"; the bare colon key does not count. Under the slash key a pin with only channel_id,
  // or with a numeric ts, still counts, but its own channel C7 hides it.
  static const std::vector<PinShapeCase> cases = {
      {"PinByTsUnderAKeyNamingTheChannel", {{"xC6x", R"({"ts":"400.1"})"}}, "already_pinned"},
      {"PinByTsInAnotherChannel", {{"C7:400.1", R"({"ts":"400.1","channel":"C7"})"}}, "ok"},
      {"PinByTsUnderAKeyNamingNoChannel", {{"C7:400.1", R"({"ts":"400.1"})"}}, "ok"},
      {"BarePinUnderTheSlashKey", {{"C6/400.1", "{}"}}, "already_pinned"},
      {"BarePinUnderTheColonKey", {{"C6:400.1", "{}"}}, "ok"},
      {"PinWithOnlyChannelIdUnderTheSlashKey",
       {{"C6/400.1", R"({"channel_id":"C6"})"}},
       "already_pinned"},
      {"PinWithNumericTsUnderTheSlashKey", {{"C6/400.1", R"({"ts":400.1})"}}, "already_pinned"},
      {"PinWithOwnChannelUnderTheSlashKey", {{"C6/400.1", R"({"channel":"C7"})"}}, "ok"},
      {"ThreePinsByFieldAndKeyPrefix",
       {{"p1", R"({"channel":"C6","ts":"1.1"})"},
        {"C6:1.2", "{}"},
        {"C60:1.3", R"({"ts":"1.3","channel_id":"C7"})"}},
       "too_many_pins"},
      {"OnlyOwnChannelTextCounts",
       {{"p1", R"({"channel":"C6","ts":"1.1"})"},
        {"C6:1.2", R"({"ts":"1.2"})"},
        {"p2", R"({"channel":"c6","ts":"1.3"})"},
        {"C6x", R"({"channel":"C7","ts":"1.4"})"},
        {"xC6:1.5", R"({"ts":"1.5"})"},
        {"C6:1.6", R"({"channel":5,"ts":"1.6"})"}},
       "too_many_pins"},
      {"TwoPinsLeaveRoom",
       {{"p1", R"({"channel":"C6","ts":"1.1"})"},
        {"C6:1.2", R"({"ts":"1.2"})"},
        {"p2", R"({"channel":"c6","ts":"1.3"})"},
        {"C6x", R"({"channel":"C7","ts":"1.4"})"},
        {"xC6:1.5", R"({"ts":"1.5"})"},
        {"C", R"({"ts":"1.6"})"}},
       "ok"},
  };
  return cases;
}

class PinsAddPinShapes : public PinsWorld, public ::testing::WithParamInterface<PinShapeCase> {};

// The count takes pins whose "channel" text is exactly "C6", plus pins with no channel text keyed
// with the "C6" prefix, "C60:1.3" included; "c6", "xC6:1.5", own channel "C7" and key "C" do not
// count. The six-pin rows differ only in whether "C6:1.6", with its numeric channel, makes three.
TEST_P(PinsAddPinShapes, FindsAndCountsPinsByFieldsAndKey) {
  const PinShapeCase& c = GetParam();
  t_.Put("state_channel", "C6", R"({"id":"C6","pin_limit":3})");
  Message("C6", "400.1", "");
  for (const Rec& p : c.pins) t_.Put("state_pin", p.key, p.json);
  std::string before = Snapshot();
  Answer a = Post("/pins.add", kForm, "channel=C6&timestamp=400.1");
  if (c.want == "ok") {
    EXPECT_THAT(a, IsOk()) << a.body;
    // A success stores the new pin under "C6/400.1".
    EXPECT_NE(Stored("state_pin", "C6/400.1"), "null");
  } else {
    EXPECT_THAT(a, HasError(c.want)) << a.body;
    EXPECT_EQ(Snapshot(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(All, PinsAddPinShapes, ::testing::ValuesIn(PinShapeCases()),
                         [](const auto& i) { return i.param.name; });

// Pins under a key form such as "C1|ts" or lower-cased "c1/ts" are deleted ahead of a field match;
// among field matches the smallest key wins.
struct RemoveLookupCase {
  std::string name;
  std::vector<Rec> messages;
  std::vector<Rec> pins;
  std::string body;
  std::string deleted;  // the pin key deleted; empty for a refusal
  std::string error = "";
};

const std::vector<RemoveLookupCase>& RemoveLookupCases() {
  // A message or pin may match by "channel_id" and "timestamp" when its own "channel" and "ts" are
  // absent or, for ts, not text; text fields hide them. A message with neither channel field,
  // under a key without "C1", is not found, and a pin in another channel does not count.
  static const std::vector<RemoveLookupCase> cases = {
      {"MessageAndPinByFallbackFields",
       {{"m1", R"({"channel_id":"C1","timestamp":"300.1"})"}},
       {{"p1", R"({"channel_id":"C1","timestamp":"300.1"})"}},
       "channel=C1&timestamp=300.1",
       "p1"},
      {"MessageWithNumericTsByTimestamp",
       {{"m1", R"({"channel":"C1","ts":300.1,"timestamp":"300.1"})"}},
       {{"C1/300.1", "{}"}},
       "channel=C1&timestamp=300.1",
       "C1/300.1"},
      {"MessageOwnTsHidesTimestamp",
       {{"m1", R"({"channel":"C1","ts":"300.2","timestamp":"300.1"})"}},
       {{"C1/300.1", "{}"}},
       "channel=C1&timestamp=300.1",
       "",
       "message_not_found"},
      {"MessageOwnChannelHidesChannelId",
       {{"m1", R"({"channel":"C9","channel_id":"C1","ts":"300.1"})"}},
       {{"C1/300.1", "{}"}},
       "channel=C1&timestamp=300.1",
       "",
       "message_not_found"},
      {"MessageWithoutChannelIsNotFound",
       {{"m1", R"({"ts":"300.1"})"}},
       {{"C1/300.1", "{}"}},
       "channel=C1&timestamp=300.1",
       "",
       "message_not_found"},
      {"SmallestPinKeyWins",
       {},
       {{"p2", R"({"channel":"C1","ts":"100.000001"})"},
        {"p1", R"({"channel":"C1","ts":"100.000001"})"}},
       "channel=C1&timestamp=100.000001",
       "p1"},
      {"PinOwnTsHidesTimestamp",
       {},
       {{"p1", R"({"channel":"C1","ts":"100.000009","timestamp":"100.000001"})"}},
       "channel=C1&timestamp=100.000001",
       "",
       "not_pinned"},
      {"PinInAnotherChannel",
       {},
       {{"p1", R"({"channel":"C2","ts":"100.000001"})"}},
       "channel=C1&timestamp=100.000001",
       "",
       "not_pinned"},
      {"PinKeyFormBeforeFields",
       {},
       {{"C1|100.000001", "{}"}, {"a", R"({"channel":"C1","ts":"100.000001"})"}},
       "channel=C1&timestamp=100.000001",
       "C1|100.000001"},
      {"LowerCasedPinKey",
       {},
       {{"c1/100.000001", "{}"}, {"z", R"({"channel":"C1","ts":"100.000001"})"}},
       "channel=C1&timestamp=100.000001",
       "c1/100.000001"},
      {"MessageByFieldsAmongOthers",
       {{"m0", R"({"channel":"C2","ts":"300.1"})"}, {"m1", R"({"channel":"C1","ts":"300.1"})"}},
       {{"p1", R"({"channel":"C1","timestamp":"300.1"})"}},
       "channel=C1&timestamp=300.1",
       "p1"},
  };
  return cases;
}

class PinsRemoveLookup : public PinsWorld,
                         public ::testing::WithParamInterface<RemoveLookupCase> {};

TEST_P(PinsRemoveLookup, DeletesTheFirstMatchInKeyOrder) {
  const RemoveLookupCase& c = GetParam();
  for (const Rec& m : c.messages) t_.Put("state_message", m.key, m.json);
  for (const Rec& p : c.pins) t_.Put("state_pin", p.key, p.json);
  // Only the pin register is diffed, so exactly the deleted key may change there.
  std::map<std::string, std::string> before = Records(t_, "state_pin");
  std::string snapshot = Snapshot();
  Answer a = Post("/pins.remove", kForm, c.body);
  if (!c.error.empty()) {
    EXPECT_THAT(a, HasError(c.error)) << a.body;
    EXPECT_EQ(Snapshot(), snapshot);
    return;
  }
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(Changed(before, Records(t_, "state_pin")), std::vector<std::string>{c.deleted});
}

INSTANTIATE_TEST_SUITE_P(All, PinsRemoveLookup, ::testing::ValuesIn(RemoveLookupCases()),
                         [](const auto& i) { return i.param.name; });

// Listing matches a pin's "channel" to the argument under case folding, including non-ASCII
// letters that fold to ASCII; "channel_id", a trailing NUL, "K" and "K2" do not match. Equal ts
// keep key order, which the comment mark shows: b before c.
TEST_F(PinsWorld, ListMatchesTheChannelUnderCaseFolding) {
  t_.Put("state_channel", "K1", R"({"id":"K1"})");
  t_.Put("state_channel", "S1", R"({"id":"S1"})");
  const Rec pins[] = {
      {"a", R"({"channel":"\u212a1","ts":"5.1"})"},  // KELVIN SIGN folds to k
      {"b", R"({"channel":"k1","ts":"2.1"})"},
      {"c", R"({"channel":"K1","ts":"2.1","comment":"second of equal ts"})"},
      {"d", R"({"channel":"K2","ts":"1.1"})"},
      {"e", R"({"channel":"K","ts":"1.2"})"},
      {"f", R"({"channel":"\u017f1","ts":"3.1"})"},  // LONG S folds to s
      {"g", R"({"channel_id":"K1","ts":"1.3"})"},
      {"h", R"({"channel":"k1\u0000","ts":"1.4"})"},
  };
  for (const Rec& p : pins) t_.Put("state_pin", p.key, p.json);
  struct Case {
    std::string channel;
    std::vector<std::string> want;  // the listed pins' ts, with the comment's mark
  };
  // "k1" names no channel record, so the answer is channel_not_found with no items.
  const Case cases[] = {
      {"K1", {"2.1", "2.1*", "5.1"}},
      {"k1", {}},  // no channel record
      {"S1", {"3.1"}},
      {"C1", {"100.000002"}},
  };
  for (const Case& c : cases) {
    Answer a = t_.Get("/pins.list", {{"channel", c.channel}});
    std::vector<std::string> got;
    // No items means an error answer, and the only one expected is channel_not_found.
    if (const Value* items = a.json.Find("items")) {
      for (const Value& item : *items->list()) {
        std::string ts = AsString(*item.Find("message")->Find("ts"));
        got.push_back(item.Find("comment") ? ts + "*" : ts);
      }
    } else {
      EXPECT_THAT(a, HasError("channel_not_found")) << c.channel;
    }
    EXPECT_EQ(got, c.want) << c.channel;
  }
}

// A channel grown far past the small world answers a miss as the small world
// does, and writes nothing.
TEST_F(PinsWorld, MissesInAGrownChannelAnswerAsInASmallOne) {
  // 3000 messages from 500.100000 to 500.102999, every tenth pinned starting at 500.100000, give
  // 300 pins besides the seeded one.
  for (int i = 0; i < 3000; ++i) {
    std::string ts = "500." + std::to_string(100000 + i);
    t_.store().Put("state_message", "C1:" + ts,
                   SlackTwin::Record(R"({"type":"message","channel":"C1","ts":")" + ts + "\"}"));
    if (i % 10 == 0) {
      t_.store().Put("state_pin", "C1:" + ts,
                     SlackTwin::Record(R"({"channel":"C1","ts":")" + ts + "\"}"));
    }
  }
  struct Case {
    std::string path;
    std::string body;
    std::string want;
  };
  // 500.100001 exists in C1 but is not pinned; asking for it in C2 gives invalid_arguments, since
  // the item is elsewhere.
  const Case cases[] = {
      {"/pins.add", "channel=C1&timestamp=999.000001", "message_not_found"},
      {"/pins.add", "channel=C2&timestamp=500.100001", "invalid_arguments"},
      {"/pins.add", "channel=C1&timestamp=500.100000", "already_pinned"},
      {"/pins.remove", "channel=C1&timestamp=999.000001", "message_not_found"},
      {"/pins.remove", "channel=C1&timestamp=500.100001", "not_pinned"},
  };
  for (const Case& c : cases) {
    std::string before = Snapshot();
    EXPECT_THAT(Post(c.path, kForm, c.body), HasError(c.want)) << c.path << " " << c.body;
    EXPECT_EQ(Snapshot(), before) << c.body;
  }
  Answer a = t_.Get("/pins.list", {{"channel", "C1"}});
  ASSERT_THAT(a, IsOk());
  // The 300 added pins plus the seeded pin on 100.000002 make 301.
  EXPECT_EQ(a.json.Find("items")->list()->size(), 301u);
}

// ---- the shared lookups ----

TEST(ItemsLookup, ItemKeysOfDistinctPairsDiffer) {
  // Joining with a plain colon would make the first three pairs all "a:12"; ItemKey must keep all
  // six apart.
  const std::pair<std::string, std::string> pairs[] = {
      {"a:1", "2"}, {"a", ":12"}, {"a:", "12"}, {"1:a", "1"}, {"1", "a1"}, {"", "1:a1"},
  };
  std::set<std::string> keys;
  for (const auto& [channel, ts] : pairs) keys.insert(slack::items::ItemKey(channel, ts));
  EXPECT_EQ(keys.size(), std::size(pairs));
}

TEST(ItemsLookup, WithKeyPrefixReadsOneRangeInKeyOrder) {
  Store store;
  // An index sending every record to the same empty value, so one Where call over it covers every
  // entry of "r".
  store.DeclareIndex("r", "all", [](std::string_view, const Map&) -> std::optional<std::string> {
    return std::string();
  });
  for (const char* key : {"C", "C1", "C1:2", "C10", "C2", "B9", "C1\xff", "\xff"}) {
    // Records are null; only the keys matter here.
    store.Put("r", key, nullptr);
  }
  struct Case {
    std::string prefix;
    std::vector<std::string> want;
  };
  // Order is by bytes: "C10" comes before "C1:2" since '0' sorts below ':', and keys with a \xff
  // byte sort last, so a prefix range must still reach "C1\xff".
  const Case cases[] = {
      {"C1", {"C1", "C10", "C1:2", "C1\xff"}},
      {"C", {"C", "C1", "C10", "C1:2", "C1\xff", "C2"}},
      {"", {"B9", "C", "C1", "C10", "C1:2", "C1\xff", "C2", "\xff"}},
      {"C3", {}},
      {"\xff", {"\xff"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Store::Entry* e :
         slack::items::WithKeyPrefix(store.Where("r", "all", ""), c.prefix)) {
      got.push_back(e->first);
    }
    EXPECT_EQ(got, c.want) << c.prefix;
  }
  // A null range gives an empty result rather than failing.
  EXPECT_TRUE(slack::items::WithKeyPrefix(nullptr, "C").empty());
}

}  // namespace
}  // namespace twin::testing
