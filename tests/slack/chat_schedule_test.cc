// POST /chat.scheduleMessage, /chat.scheduledMessages.list and
// /chat.deleteScheduledMessage through the real pipeline.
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
constexpr std::int64_t kNow = 1772323200;  // the fixture's clock, in seconds

// Renders a stored record as JSON text, or "null" when the store hands back an empty reference, so
// whole records can be compared as strings; the expected strings list keys in alphabetical order.
std::string Text(const MapRef& record) { return record ? json::ToString(Value(record)) : "null"; }
// Decimal text of the fixture clock plus an offset, used both for post_at values and for the
// date_created the twin stamps; for example, At(60) is "1772323260".
std::string At(std::int64_t offset) { return std::to_string(kNow + offset); }

// The caller U1 (bot B1 with a profile), a channel it belongs to by a keyed
// membership row, and two seeded records of the other shape.
class ChatScheduleWorld : public ::testing::Test {
 protected:
  // C1 has is_member false, but the "U1:C1" membership row still makes the caller a member. C2 is
  // joined by its flag and carries team T2. C3 is archived and C4 has no membership at all. The
  // two seeded records use the listing shape ("id", "channel_id") rather than the stored
  // "scheduled_message_id" shape. They are inserted out of id order, so the listing's sort is
  // really exercised.
  ChatScheduleWorld() {
    t_.Put("state_user", "member",
           R"({"id":"U1","team_id":"T1","bot_id":"B1","bot_profile":{"id":"B1","app_id":"A1"}})");
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general","is_member":false})");
    t_.Put("state_channel", "C2", R"({"id":"C2","name":"other","is_member":true,"team_id":"T2"})");
    t_.Put("state_channel", "C3", R"({"id":"C3","name":"closed","is_archived":true})");
    t_.Put("state_channel", "C4", R"({"id":"C4","name":"outside"})");
    t_.Put("state_membership", "U1:C1", R"({})");
    t_.Put("state_scheduled_message", "QSEED00002",
           R"({"id":"QSEED00002","channel_id":"C2","post_at":1772400000,)"
           R"("date_created":1772300000,"text":"seeded two"})");
    t_.Put("state_scheduled_message", "QSEED00001",
           R"({"id":"QSEED00001","channel_id":"C1","post_at":1772500000,)"
           R"("date_created":1772300000,"text":"seeded one"})");
  }

  // With usable_token false, two Authorization headers are sent; the suites below expect this to
  // yield invalid_auth at whatever point each endpoint tests the credential.
  Answer Call(const std::string& path, const std::string& content_type, const std::string& body,
              bool usable_token = true) {
    Fields h = {{"Content-Type", content_type}};
    if (usable_token) {
      h.push_back({"Authorization", "Bearer xoxb-test"});
    } else {
      h.push_back({"Authorization", "Bearer a"});
      h.push_back({"Authorization", "Bearer b"});
    }
    return t_.Call("POST", path, body, h);
  }
  Answer Schedule(const std::string& json_body) {
    return Call("/chat.scheduleMessage", kJSON, json_body);
  }
  Answer List(const std::string& json_body) {
    return Call("/chat.scheduledMessages.list", kJSON, json_body);
  }

  // The twin exposes its record store and its sequence registry, and the assertions inspect both
  // after each call.
  SlackTwin t_;
};

// ---- chat.scheduleMessage ----

TEST_F(ChatScheduleWorld, ScheduleStoresTheRecordAndAnswersTheMessage) {
  // The form value "%23general" decodes to "#general", and the hash is dropped so the name
  // resolves to C1. The answered message gets a synthesized rich_text block with block_id b1, bot
  // and app fields from the caller's bot_profile, and team T1 from the caller. The id Q0000000001
  // is the first draw of the scheduled id sequence.
  Answer a = Call("/chat.scheduleMessage", kForm, "channel=%23general&text=hi&post_at=" + At(60));
  EXPECT_EQ(a.body,
            R"({"channel":"C1","message":{"app_id":"A1","blocks":[{"block_id":"b1","elements":[)"
            R"({"elements":[{"text":"hi","type":"text"}],"type":"rich_text_section"}],)"
            R"("type":"rich_text"}],"bot_id":"B1","bot_profile":{"app_id":"A1","id":"B1"},)"
            R"("team":"T1","text":"hi","type":"message","user":"U1"},"ok":true,)"
            R"("post_at":)" +
                At(60) + R"(,"scheduled_message_id":"Q0000000001"})" + "\n");
  // The stored record keeps only the channel, the times, the text and the id under
  // "scheduled_message_id". Its date_created is the fixture clock, At(0).
  EXPECT_EQ(Text(t_.store().Get("state_scheduled_message", "Q0000000001")),
            R"({"channel_id":"C1","date_created":)" + At(0) + R"(,"post_at":)" + At(60) +
                R"(,"scheduled_message_id":"Q0000000001","text":"hi"})");
}

TEST_F(ChatScheduleWorld, ScheduleKeepsGivenBlocksAndFillsTheTeamFromTheChannel) {
  // The caller is replaced by a bare record with no team or bot fields. The answer therefore omits
  // app and bot keys and takes team T2 from channel C2.
  t_.Put("state_user", "member", R"({"id":"U1"})");
  // A numeric post_at of kNow+10.9 is accepted and truncated, so the answer carries kNow+10.
  Answer a =
      Schedule(R"({"channel":"C2","post_at":)" + At(10) + R"(.9,"blocks":[{"type":"divider"}]})");
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(json::ToString(*a.json.Find("message")),
            R"({"blocks":[{"type":"divider"}],"team":"T2","text":"","type":"message",)"
            R"("user":"U1"})");
  EXPECT_EQ(AsInt64(*a.json.Find("post_at")), kNow + 10);
  // Attachments alone are content; markdown alone is the stored text.
  ASSERT_THAT(Schedule(R"({"channel":"C2","post_at":")" + At(10) + R"(","attachments":[{}]})"),
              IsOk());
  // An ISO-8601 post_at is accepted. It is stored as 1772409600, which is kNow plus 86400. This
  // call draws id 3, so its record is Q0000000003, and the markdown text becomes the stored text.
  ASSERT_THAT(
      Schedule(R"({"channel":"C2","post_at":"2026-03-02T00:00:00Z","markdown_text":"*m*"})"),
      IsOk());
  EXPECT_EQ(Text(t_.store().Get("state_scheduled_message", "Q0000000003")),
            R"({"channel_id":"C2","date_created":)" + At(0) +
                R"(,"post_at":1772409600,"scheduled_message_id":"Q0000000003","text":"*m*"})");
}

// The name becomes the gtest parameter name, so each one must be unique and made of identifier
// characters.
struct Refusal {
  std::string name;
  std::string content_type;
  std::string body;
  std::string want;
};

// A function-local static builds the cases once, on first use, when the suite is instantiated.
const std::vector<Refusal>& ScheduleRefusals() {
  // Cases worth noting: a multipart label turns bad JSON into invalid_form_data, and an empty form
  // goes on to the channel check. A post_at string with a fraction is refused, though a numeric
  // fraction is accepted above. post_at equal to now gives invalid_arguments. One second past
  // 10368000 seconds ahead is too far. A blocks value given as the text "[]" leaves no content.
  // Block types are matched case-sensitively.
  static const std::vector<Refusal> cases = {
      {"InvalidJSON", kJSON, "{", "invalid_json"},
      {"InvalidJSONUnderFormLabel", "multipart/form-data; x", "{", "invalid_form_data"},
      {"NotObject", kJSON, "[1]", "json_not_object"},
      {"UnacceptedPlainText", "text/plain", "x", "invalid_post_type"},
      {"FormPieceWithoutEquals", kForm, "channel=C1&text", "invalid_form_data"},
      {"EmptyFormGoesOn", kForm, "", "channel_not_found"},
      {"NoChannel", kJSON, R"({"text":"x"})", "channel_not_found"},
      {"Archived", kJSON, R"({"channel":"C3"})", "is_archived"},
      {"NotMember", kJSON, R"({"channel":"C4"})", "not_in_channel"},
      {"NoPostAt", kJSON, R"({"channel":"C1","text":"x"})", "invalid_time"},
      {"NullPostAt", kJSON, R"({"channel":"C1","post_at":null})", "invalid_time"},
      {"PostAtAsTs", kJSON, R"({"channel":"C1","post_at":")" + At(60) + R"(.5"})", "invalid_time"},
      {"PostAtNaNText", kForm, "channel=C1&post_at=NaN", "invalid_time"},
      {"PostAtInfText", kForm, "channel=C1&post_at=Inf", "invalid_time"},
      {"PostAtNow", kJSON, R"({"channel":"C1","post_at":)" + At(0) + "}", "invalid_arguments"},
      {"PostAtTooFar", kJSON, R"({"channel":"C1","post_at":)" + At(10368001) + "}", "time_too_far"},
      {"PostAtHuge", kJSON, R"({"channel":"C1","post_at":1e300})", "time_too_far"},
      {"NoText", kJSON, R"({"channel":"C1","post_at":)" + At(9) + R"(,"blocks":"[]"})", "no_text"},
      {"MarkdownWithText", kJSON,
       R"({"channel":"C1","post_at":)" + At(9) + R"(,"text":"a","markdown_text":"b"})",
       "markdown_text_conflict"},
      {"TooManyBytes", kJSON,
       R"({"channel":"C1","post_at":)" + At(9) + R"(,"markdown_text":")" + std::string(40001, 'a') +
           "\"}",
       "msg_too_long"},
      {"BlocksObjectText", kJSON, R"({"channel":"C1","post_at":)" + At(9) + R"(,"blocks":"{}"})",
       "invalid_blocks"},
      {"BlockUnknownType", kJSON,
       R"({"channel":"C1","post_at":)" + At(9) + R"(,"blocks":[{"type":"Divider"}]})",
       "invalid_blocks"},
  };
  return cases;
}

class ChatScheduleRefusals : public ChatScheduleWorld,
                             public ::testing::WithParamInterface<Refusal> {};

// Whatever the failing check, the two seeded records remain, and neither the scheduled id nor the
// block id sequence has been drawn. NextSeq itself draws, so these reads must come last.
TEST_P(ChatScheduleRefusals, AnswersTheFirstFailingCheckAndDrawsNothing) {
  const Refusal& c = GetParam();
  Answer a = Call("/chat.scheduleMessage", c.content_type, c.body);
  EXPECT_THAT(a, HasError(c.want)) << a.body;
  EXPECT_EQ(t_.store().Count("state_scheduled_message"), 2u);
  EXPECT_EQ(t_.regs().NextSeq("scheduled_message:scheduled_message_id"), 1);
  EXPECT_EQ(t_.regs().NextSeq("block:id"), 1);
}

// The third argument names each instance after its Refusal::name.
INSTANTIATE_TEST_SUITE_P(ChatSchedule, ChatScheduleRefusals,
                         ::testing::ValuesIn(ScheduleRefusals()),
                         [](const auto& i) { return i.param.name; });

// The credential is refused even before the unparsable body is read. With only "scope" set to
// chat:write, the call gets as far as JSON parsing. A blank "scopes" text is refused even though
// "scope" holds chat:write, and the refusal reports needed and provided. A null "scopes" lets the
// call reach parsing despite "scope" being "x".
TEST_F(ChatScheduleWorld, ScheduleCredentialScopeAndLimits) {
  EXPECT_THAT(Call("/chat.scheduleMessage", kJSON, "{", false), HasError("invalid_auth"));
  t_.Put("state_user", "member", R"({"id":"U1","scope":"chat:write"})");
  EXPECT_THAT(Schedule("{"), HasError("invalid_json"));
  t_.Put("state_user", "member", R"({"id":"U1","scopes":" ","scope":"chat:write"})");
  EXPECT_EQ(Schedule("{").body,
            R"({"error":"missing_scope","needed":"chat:write","ok":false,"provided":""})"
            "\n");
  t_.Put("state_user", "member", R"({"id":"U1","scopes":null,"scope":"x"})");
  EXPECT_THAT(Schedule("{"), HasError("invalid_json"));
  t_.Put("state_user", "member", R"({"id":"U1"})");
  // invalid_arguments answers also carry an empty response_metadata object.
  EXPECT_EQ(Schedule(R"({"channel":"C1","post_at":)" + At(0) + "}").body,
            R"({"error":"invalid_arguments","ok":false,"response_metadata":{}})"
            "\n");

  // The boundary second is accepted; 40,000 bytes are accepted.
  ASSERT_THAT(Schedule(R"({"channel":"C1","post_at":)" + At(10368000) + R"(,"text":")" +
                       std::string(40000, 'a') + "\"}"),
              IsOk());
  // Thirty records in C1 (one seeded, one above, 28 more), then a refusal.
  for (int i = 0; i < 28; ++i) {
    // These 28 records, the seeded QSEED00001 and the 40,000-byte boundary record bring C1 to
    // thirty.
    ASSERT_THAT(Schedule(R"({"channel":"C1","post_at":)" + At(100) + R"(,"text":"x"})"), IsOk());
  }
  // The thirty-first record in C1 is refused. The limit is per channel, since C2 still accepts.
  EXPECT_THAT(Schedule(R"({"channel":"C1","post_at":)" + At(100) + R"(,"text":"x"})"),
              HasError("restricted_too_many"));
  EXPECT_THAT(Schedule(R"({"channel":"C2","post_at":)" + At(100) + R"(,"text":"x"})"), IsOk());
}

// ---- chat.scheduledMessages.list ----

TEST_F(ChatScheduleWorld, ListSortsByIdAndPagesWithTheSharedCursor) {
  // The new record draws Q0000000001, which sorts before the seeded ids because '0' orders below
  // 'S'.
  ASSERT_THAT(Schedule(R"({"channel":"C1","post_at":)" + At(60) + R"(,"text":"new"})"), IsOk());
  // An empty form body is accepted and returns all three records with an empty next_cursor. Each
  // record's stored scheduled_message_id is listed as "id".
  Answer all = Call("/chat.scheduledMessages.list", kForm, "");
  EXPECT_EQ(all.body,
            R"({"ok":true,"response_metadata":{"next_cursor":""},"scheduled_messages":[)"
            R"({"channel_id":"C1","date_created":)" +
                At(0) + R"(,"id":"Q0000000001","post_at":)" + At(60) +
                R"(,"text":"new"},{"channel_id":"C1","date_created":1772300000,"id":"QSEED00001",)"
                R"("post_at":1772500000,"text":"seeded one"},{"channel_id":"C2",)"
                R"("date_created":1772300000,"id":"QSEED00002","post_at":1772400000,)"
                R"("text":"seeded two"}]})"
                "\n");
  // Page one holds Q0000000001 and QSEED00001. The cursor encodes the last id shown, so the next
  // page starts after QSEED00001.
  Answer first = List(R"({"limit":2})");
  ASSERT_THAT(first, IsOk());
  std::string cursor = AsString(*first.json.Find("response_metadata")->Find("next_cursor"));
  EXPECT_EQ(cursor, encodeCursor("QSEED00001"));
  // A limit given as the string "2" is accepted, and only QSEED00002 remains.
  Answer second = List(R"({"limit":"2","cursor":")" + cursor + R"("})");
  EXPECT_EQ(json::ToString(*second.json.Find("scheduled_messages")).find("QSEED00002") !=
                std::string::npos,
            true);
  EXPECT_EQ(second.json.Find("scheduled_messages")->list()->size(), 1u);

  struct Filter {
    std::string body;
    std::size_t want;
  };
  // oldest 1772450000 keeps only post_at 1772500000. latest 1772400000 is inclusive, keeping
  // QSEED00002 and the new record. A negative latest, a non-numeric oldest, and a zero, negative,
  // NaN, infinite or huge limit all leave the full three. team_id T9 filters nothing out.
  const Filter filters[] = {
      {R"({"channel":"C1"})", 2},
      {R"({"oldest":1772450000})", 1},
      {R"({"latest":"1772400000"})", 2},
      {R"({"oldest":0,"latest":-4})", 3},
      {R"({"oldest":"x"})", 3},
      {R"({"limit":0})", 3},
      {R"({"limit":-5})", 3},
      {R"({"limit":"NaN"})", 3},
      {R"({"limit":"Inf"})", 3},
      {R"({"limit":1e300})", 3},
      {R"({"limit":1,"team_id":"T9"})", 1},
  };
  for (const Filter& f : filters) {
    Answer a = List(f.body);
    ASSERT_THAT(a, IsOk()) << f.body << a.body;
    EXPECT_EQ(a.json.Find("scheduled_messages")->list()->size(), f.want) << f.body;
  }
}

TEST_F(ChatScheduleWorld, ListRefusalsInOrderWithTheCredentialLast) {
  struct Case {
    std::string content_type;
    std::string body;
    bool usable;
    std::string want;
  };
  // Body checks come first, even with a bad credential; only a fully valid body reaches
  // invalid_auth. Plain text gives invalid_form_data here, not schedule's invalid_post_type. A
  // channel name gets invalid_channel. Mistyped team_id, cursor and limit values, including an
  // empty limit, give invalid_arguments.
  const Case cases[] = {
      {kForm, "{\"a\":1}", false, "invalid_form_data"},
      {kForm, "limit", false, "invalid_form_data"},
      {"text/plain", "{", false, "invalid_form_data"},
      {kJSON, "{", false, "invalid_json"},
      {kJSON, "[]", false, "json_not_object"},
      {kJSON, R"({"channel":"general"})", false, "invalid_channel"},
      {kJSON, R"({"cursor":"nope"})", false, "invalid_cursor"},
      {kJSON, R"({"team_id":true})", false, "invalid_arguments"},
      {kJSON, R"({"cursor":["x"]})", false, "invalid_arguments"},
      {kJSON, R"({"limit":true})", false, "invalid_arguments"},
      {kJSON, R"({"limit":"ten"})", false, "invalid_arguments"},
      {kJSON, R"({"limit":""})", false, "invalid_arguments"},
      {kJSON, R"({"cursor":")" + encodeCursor("QSEED00001") + R"("})", false, "invalid_auth"},
  };
  for (const Case& c : cases) {
    Answer a = Call("/chat.scheduledMessages.list", c.content_type, c.body, c.usable);
    EXPECT_THAT(a, HasError(c.want)) << c.body << " " << a.body;
  }
}

// ---- chat.deleteScheduledMessage ----

TEST_F(ChatScheduleWorld, DeleteRemovesSeededAndNewRecords) {
  const std::string del = "/chat.deleteScheduledMessage";
  // The id's surrounding spaces (%20) are trimmed before lookup, and a successful delete answers
  // only ok.
  EXPECT_EQ(Call(del, kForm, "channel=C1&scheduled_message_id=%20QSEED00001%20").body,
            "{\"ok\":true}\n");
  EXPECT_EQ(t_.store().Get("state_scheduled_message", "QSEED00001"), nullptr);
  // Once deleted, the same id is unknown.
  EXPECT_THAT(Call(del, kForm, "channel=C1&scheduled_message_id=QSEED00001"),
              HasError("invalid_scheduled_message_id"));
  // QSEED00002 exists but belongs to C2, so a C1 request does not find it.
  EXPECT_THAT(Call(del, kForm, "channel=C1&scheduled_message_id=QSEED00002"),
              HasError("invalid_scheduled_message_id"));
  // A record kept under another key is found by its scheduled_message_id.
  t_.Put("state_scheduled_message", "elsewhere",
         R"({"scheduled_message_id":"Q77","channel":"C2"})");
  ASSERT_THAT(Call(del, kJSON, R"({"channel":"C2","scheduled_message_id":"Q77"})"), IsOk());
  EXPECT_EQ(t_.store().Get("state_scheduled_message", "elsewhere"), nullptr);
  // A record without a channel matches any.
  t_.Put("state_scheduled_message", "Q78", R"({"text":"loose"})");
  // C4 has no membership for the caller, yet the delete succeeds, so membership is not required
  // here.
  ASSERT_THAT(Call(del, kJSON, R"({"channel":"C4","scheduled_message_id":"Q78"})"), IsOk());
}

// Unlike the list call, the credential is checked first here, then the scope, then the body.
TEST_F(ChatScheduleWorld, DeleteRefusalsInOrder) {
  struct Case {
    std::string caller;
    std::string content_type;
    std::string body;
    bool usable;
    std::string want;
  };
  const std::string u1 = R"({"id":"U1"})";
  // A scopes entry " chat:write" is refused, but in the array [" chat:write ",1] the call passes
  // the scope check. An empty form and a piece starting with "=" are both form errors here. A
  // missing id gives invalid_arguments, and an unknown channel is reported before an unknown id.
  const Case cases[] = {
      {u1, kForm, "channel=C1", false, "invalid_auth"},
      {R"({"id":"U1","scopes":[" chat:write"]})", kForm, "", true, "missing_scope"},
      {R"({"id":"U1","scopes":" "})", kForm, "", true, "missing_scope"},
      {R"({"id":"U1","scopes":[" chat:write ",1]})", kForm, "{", true, "invalid_form_data"},
      {u1, kJSON, "{", true, "invalid_json"},
      {u1, kForm, "[]", true, "invalid_form_data"},
      {u1, kJSON, "[]", true, "json_not_object"},
      {u1, "text/plain", "x", true, "invalid_form_data"},
      {u1, kForm, "", true, "invalid_form_data"},
      {u1, kForm, "=C1", true, "invalid_form_data"},
      {u1, kJSON, R"({"channel":"C1"})", true, "invalid_arguments"},
      {u1, kJSON, R"({"channel":"CX","scheduled_message_id":"QSEED00001"})", true,
       "channel_not_found"},
      {u1, kJSON, R"({"channel":"C1","scheduled_message_id":"Q404"})", true,
       "invalid_scheduled_message_id"},
  };
  for (const Case& c : cases) {
    // Each case installs its own caller record before the call.
    t_.Put("state_user", "member", c.caller);
    Answer a = Call("/chat.deleteScheduledMessage", c.content_type, c.body, c.usable);
    EXPECT_THAT(a, HasError(c.want)) << c.caller << " " << c.body << " " << a.body;
  }
  // No refused delete removed a seeded record.
  EXPECT_EQ(t_.store().Count("state_scheduled_message"), 2u);
}

}  // namespace
}  // namespace twin::testing
