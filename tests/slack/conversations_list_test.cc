/*
 * Exercises the twin's /conversations.list answer against a store seeded with one caller and five
 * channels of different kinds. Each test queries through List and reads the answer with Ids,
 * NextCursor or Channel, which are static and so share no state with the fixture. The tests cover
 * the shape and defaults of a listed record, the kind flags, how types and limit are read, paging
 * by cursor, the order in which argument and credential errors win, the caller's scopes,
 * membership counts and the archived filter. Several tests rewrite store records partway through,
 * so later calls see the new state.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"

namespace twin::testing {
namespace {

constexpr char kPath[] = "/conversations.list";
// An empty token sent with these two Authorization headers leaves the call with no usable
// credential. The error-order test pairs this with bad arguments to show which check runs first.
const Fields kTwoKeys = {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}};

// Seeds the caller record under key "member" with id U1, public channels C1 and C2, private
// channel G1, direct message D1 and group message M1. Only C1 and C2 answer the default listing.
class ListTest : public ::testing::Test {
 protected:
  ListTest() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"bot"})");
    t_.Put("state_channel", "C2", R"({"id":"C2","name":"Random","is_private":false})");
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general","is_general":true})");
    t_.Put("state_channel", "G1", R"({"id":"G1","name":"secret","is_private":true})");
    t_.Put("state_channel", "D1", R"({"id":"D1","is_im":true,"user":"U2"})");
    t_.Put("state_channel", "M1", R"({"id":"M1","name":"mpdm-a","is_mpim":true})");
  }

  // Sends the query with the bot token "xoxb-test". Extra headers, such as an actor override, are
  // sent alongside it.
  Answer List(Fields query, const Fields& headers = {}) {
    return t_.Get(kPath, query, "xoxb-test", headers);
  }

  // Returns the ids in answer order, and an empty vector for an error answer with no channels
  // list. Find("id") is dereferenced, so every listed channel must carry an id key.
  static std::vector<std::string> Ids(const Answer& a) {
    std::vector<std::string> out;
    const Value* channels = a.json.Find("channels");
    if (channels == nullptr || !channels->is_list()) return out;
    for (const Value& c : *channels->list()) out.push_back(c.Find("id")->string_value());
    return out;
  }

  // "<absent>" tells a missing or non-text cursor apart from the empty cursor that ends a listing.
  static std::string NextCursor(const Answer& a) {
    const Value* meta = a.json.Find("response_metadata");
    const Value* next = meta ? meta->Find("next_cursor") : nullptr;
    return next && next->is_string() ? next->string_value() : "<absent>";
  }

  // The listed channel with the id, as compact JSON.
  static std::string Channel(const Answer& a, const std::string& id) {
    // The expected texts in the tests list map keys alphabetically, as json::ToString writes them.
    for (const Value& c : *a.json.Find("channels")->list()) {
      if (c.Find("id")->string_value() == id) return json::ToString(c);
    }
    return "<not listed>";
  }

  SlackTwin t_;
};

TEST_F(ListTest, PublicChannelsByIdWithTheFixedKeys) {
  Answer a = List({});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(Ids(a), (std::vector<std::string>{"C1", "C2"}));
  // A listing that fits in one page still carries response_metadata, with an empty next_cursor.
  EXPECT_EQ(NextCursor(a), "");
  // Every default of a record that holds almost nothing; extra keys are not answered.
  t_.Put("state_channel", "C3",
         R"({"id":"C3","name":"X","unlinked":"2","created":1.7e9,"updated":1769731200000,
             "priority":0,"last_read":"1.0","topic":{"value":"t","creator":"U1","last_set":5},
             "previous_names":["old",1],"pending_shared":"no"})");
  // Traces the defaults. The text "2" for unlinked becomes the number 2, and 1.7e9 becomes the
  // whole number 1700000000. The name "X" gives name_normalized "x", and the text pending_shared
  // becomes an empty list. Topic and previous_names pass through as stored, purpose gets an empty
  // default, and priority and last_read are dropped. No membership record names C3, so is_member
  // is false and num_members is 0.
  EXPECT_EQ(Channel(List({}), "C3"),
            R"({"created":1700000000,"creator":"","id":"C3","is_archived":false,)"
            R"("is_channel":true,"is_ext_shared":false,"is_general":false,"is_group":false,)"
            R"("is_im":false,"is_member":false,"is_mpim":false,"is_org_shared":false,)"
            R"("is_pending_ext_shared":false,"is_private":false,"is_shared":false,"name":"X",)"
            R"("name_normalized":"x","num_members":0,"pending_shared":[],)"
            R"("previous_names":["old",1],"purpose":{"creator":"","last_set":0,"value":""},)"
            R"("topic":{"creator":"U1","last_set":5,"value":"t"},"unlinked":2,)"
            R"("updated":1769731200000})");
}

TEST_F(ListTest, KindFlagsFallBackOnTheKind) {
  Answer a = List({{"types", "im,mpim,private_channel"}});
  ASSERT_THAT(a, IsOk()) << a.body;
  // Ids come back sorted across kinds, so the indexes 0, 1 and 2 below are the im, the private
  // channel and the group message.
  EXPECT_EQ(Ids(a), (std::vector<std::string>{"D1", "G1", "M1"}));
  const Value& im = a.json.Find("channels")->list()->at(0);
  const Value& group = a.json.Find("channels")->list()->at(1);
  const Value& mpim = a.json.Find("channels")->list()->at(2);
  auto flags = [](const Value& c) {
    std::string out;
    for (const char* k : {"is_channel", "is_group", "is_im", "is_mpim", "is_private"}) {
      out += json::ToString(*c.Find(k)) + " ";
    }
    return out;
  };
  // With no stored flags the kind decides. An im is neither channel nor group, a private channel
  // reads is_channel true and a group message reads is_group true. All three read private.
  EXPECT_EQ(flags(im), "false false true false true ");
  EXPECT_EQ(flags(group), "true false false false true ");
  EXPECT_EQ(flags(mpim), "false true false true true ");
  // The stored flag wins over the kind's default.
  t_.Put("state_channel", "M1",
         R"({"id":"M1","is_mpim":true,"is_group":false,"is_private":false})");
  // M1's stored false for is_group and is_private overrides the mpim defaults, while is_mpim stays
  // true.
  EXPECT_EQ(flags(List({{"types", "mpim"}}).json.Find("channels")->list()->at(0)),
            "false false false true false ");
}

TEST_F(ListTest, TypesAreTrimmedPiecesOfKnownKinds) {
  struct Case {
    const char* name;
    const char* types;
    std::vector<std::string> want;  // empty: invalid_types
  };
  // Types are split on commas, each piece is trimmed and blank pieces are skipped. A list of only
  // blanks falls back on public_channel. Names match case-sensitively, and repeats are harmless.
  // One unknown name fails the whole call, even after valid ones.
  const Case kCases[] = {
      {"im_and_mpim_with_blank", "im, mpim", {"D1", "M1"}},
      {"doubled_commas", "im,,", {"D1"}},
      {"commas_and_blanks", " , ,", {"C1", "C2"}},
      {"empty", "", {"C1", "C2"}},
      {"repeated", "im,im,public_channel", {"C1", "C2", "D1"}},
      {"all", "public_channel,private_channel,mpim,im", {"C1", "C2", "D1", "G1", "M1"}},
      {"capitals", "IM", {}},
      {"word_channel", "channel", {}},
      {"unknown_after_good", "im,group", {}},
  };
  for (const Case& c : kCases) {
    Answer a = List({{"types", c.types}});
    if (c.want.empty()) {
      EXPECT_THAT(a, HasError("invalid_types")) << c.name;
    } else {
      ASSERT_THAT(a, IsOk()) << c.name << a.body;
      EXPECT_EQ(Ids(a), c.want) << c.name;
    }
  }
}

TEST_F(ListTest, LimitReading) {
  // Adds 110 public channels, C10 to C119. With C1 and C2 that makes 112, so a limit above 100 can
  // be told apart from the default.
  for (int i = 10; i < 120; ++i) {
    t_.Put("state_channel", "C" + std::to_string(i), R"({"id":"C)" + std::to_string(i) + "\"}");
  }
  struct Case {
    const char* limit;
    int size;  // -1: invalid_limit
  };
  // "0" and "" take the default of 100. The value is trimmed and may carry a plus sign, and 999
  // returns all 112. Negatives, 1000, fractions, exponents, infinity, NaN and values beyond
  // integer range are refused.
  const Case kCases[] = {
      {"0", 100},   {"", 100},
      {" 5 ", 5},   {"+3", 3},
      {"999", 112}, {"1", 1},
      {"-1", -1},   {"1000", -1},
      {"abc", -1},  {"1e30", -1},
      {"Inf", -1},  {"NaN", -1},
      {"2.5", -1},  {"99999999999999999999", -1},
  };
  for (const Case& c : kCases) {
    Answer a = List({{"limit", c.limit}});
    if (c.size < 0) {
      EXPECT_THAT(a, HasError("invalid_limit")) << c.limit;
    } else {
      ASSERT_THAT(a, IsOk()) << c.limit;
      EXPECT_EQ(static_cast<int>(Ids(a).size()), c.size) << c.limit;
    }
  }
}

TEST_F(ListTest, PagesWithTheSharedCursor) {
  // Across all four kinds the id order is C1, C2, D1, G1, M1, so pages of two split as C1 C2, then
  // D1 G1, then M1.
  Answer first = List({{"types", "public_channel,private_channel,im,mpim"}, {"limit", "2"}});
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(Ids(first), (std::vector<std::string>{"C1", "C2"}));
  // The cursor encodes the last id on the page, and the next page starts after that id.
  EXPECT_EQ(NextCursor(first), encodeCursor("C2"));
  Answer second = List({{"types", "public_channel,private_channel,im,mpim"},
                        {"limit", "2"},
                        {"cursor", NextCursor(first)}});
  EXPECT_EQ(Ids(second), (std::vector<std::string>{"D1", "G1"}));
  Answer last = List({{"types", "public_channel,private_channel,im,mpim"},
                      {"limit", "2"},
                      {"cursor", NextCursor(second)}});
  EXPECT_EQ(Ids(last), (std::vector<std::string>{"M1"}));
  // The last page carries an empty cursor rather than none.
  EXPECT_EQ(NextCursor(last), "");
  // A cursor naming no channel starts after where the id would stand; past
  // the end the page is empty, still a list, with the empty cursor.
  EXPECT_EQ(Ids(List({{"cursor", encodeCursor("C15")}})), (std::vector<std::string>{"C2"}));
  Answer past = List({{"cursor", encodeCursor("zzz")}});
  ASSERT_THAT(past, IsOk());
  EXPECT_EQ(json::ToString(*past.json.Find("channels")), "[]");
  EXPECT_EQ(NextCursor(past), "");
}

TEST_F(ListTest, ErrorsComeInTheirOrder) {
  struct Case {
    const char* name;
    Fields query;
    bool unusable_credential;
    const char* error;
  };
  // Cursor errors win over limit errors, limit errors win over types errors, and argument errors
  // win over a missing credential. invalid_auth appears only when every argument reads well. A
  // cursor is refused when it is not base64, lacks the expected form, carries a wrong sum or uses
  // padding. It is also refused with a leading blank, because the cursor is not trimmed.
  const Case kCases[] = {
      {"cursor_not_base64", {{"cursor", "!!!"}}, false, "invalid_cursor"},
      {"cursor_garbage", {{"cursor", "Z2FyYmFnZQ"}}, false, "invalid_cursor"},
      {"cursor_bad_sum", {{"cursor", "QzI.00000000"}}, false, "invalid_cursor"},
      {"cursor_padded", {{"cursor", "QzI=." + cursorSum("C2")}}, false, "invalid_cursor"},
      {"cursor_trimmed_not", {{"cursor", " " + encodeCursor("C2")}}, false, "invalid_cursor"},
      {"cursor_before_limit", {{"cursor", "!"}, {"limit", "x"}}, false, "invalid_cursor"},
      {"limit_before_types", {{"limit", "x"}, {"types", "x"}}, false, "invalid_limit"},
      {"limit_before_credential", {{"limit", "-1"}}, true, "invalid_limit"},
      {"types_before_credential", {{"types", "x"}}, true, "invalid_types"},
      {"credential", {}, true, "invalid_auth"},
  };
  for (const Case& c : kCases) {
    // Cases marked unusable_credential send an empty token together with two Authorization
    // headers.
    Answer a = t_.Get(kPath, c.query, c.unusable_credential ? "" : "xoxb-test",
                      c.unusable_credential ? kTwoKeys : Fields{});
    EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
    // Errors still answer with HTTP status 200.
    EXPECT_EQ(a.status, 200) << c.name;
  }
}

TEST_F(ListTest, ScopeTestReadsOnlyScopes) {
  struct Case {
    const char* name;
    const char* caller;
    const char* types;
    const char* want;  // "" passes
  };
  // Needed scopes follow the types in order: channels:read for public_channel, im:read for im,
  // mpim:read for mpim and groups:read for private_channel. The first missing one is reported.
  // Text scopes are split on commas and trimmed, with blanks dropped. A list keeps its texts
  // untrimmed, and drops empty and non-text entries only when some entry is not text. A numeric
  // scopes value, or no scopes key, skips the check.
  const Case kCases[] = {
      {"second_kind_missing", R"({"id":"U1","scopes":["channels:read"]})", "public_channel,im",
       R"({"error":"missing_scope","needed":"im:read","ok":false,"provided":"channels:read"})"},
      {"empty_text", R"({"id":"U1","scopes":""})", "",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":""})"},
      {"empty_list", R"({"id":"U1","scopes":[]})", "mpim",
       R"({"error":"missing_scope","needed":"mpim:read","ok":false,"provided":""})"},
      {"text_pieces", R"({"id":"U1","scopes":" groups:read , channels:read,"})",
       "private_channel,public_channel", ""},
      {"text_missing", R"({"id":"U1","scopes":"a, ,b"})", "private_channel",
       R"({"error":"missing_scope","needed":"groups:read","ok":false,"provided":"a,b"})"},
      {"mixed_list", R"({"id":"U1","scopes":["",5,"x"]})", "",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":"x"})"},
      {"text_list_kept_whole", R"({"id":"U1","scopes":["","x"]})", "",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":",x"})"},
      {"untrimmed_list", R"({"id":"U1","scopes":[" channels:read"]})", "",
       R"({"error":"missing_scope","needed":"channels:read","ok":false,"provided":" channels:read"})"},
      {"number_skips", R"({"id":"U1","scopes":5})", "im", ""},
      {"other_field_ignored", R"({"id":"U1","token_scopes":""})", "im", ""},
  };
  for (const Case& c : kCases) {
    t_.Put("state_user", "member", c.caller);
    Answer a = List({{"types", c.types}});
    // An empty want means the call must succeed. Otherwise the whole body, with its trailing
    // newline, is compared.
    if (*c.want == '\0') {
      EXPECT_THAT(a, IsOk()) << c.name << a.body;
    } else {
      EXPECT_EQ(a.body, std::string(c.want) + "\n") << c.name;
    }
  }
}

TEST_F(ListTest, MembershipRecordsDecideMemberAndCount) {
  // The stored values disagree with the records on purpose. C1 says non-member with count 9, and
  // C2 says member with the text "4".
  t_.Put("state_channel", "C1", R"({"id":"C1","is_member":false,"num_members":9})");
  t_.Put("state_channel", "C2", R"({"id":"C2","is_member":true,"num_members":"4"})");
  t_.Put("state_membership", "C1:U1", R"({"channel":"C1","user":"U1"})");
  t_.Put("state_membership", "x", R"({"channel":"C1","user":"U7"})");
  // Key "C2:U1" names channel C9, so it counts for no listed channel. The record's texts decide,
  // not its key.
  t_.Put("state_membership", "C2:U1", R"({"channel":"C9","user":"U1"})");
  auto pick = [](const Answer& a, int i, const char* key) {
    return json::ToString(*a.json.Find("channels")->list()->at(i).Find(key));
  };
  Answer a = List({});
  // Two records name C1, one of them for the caller U1, so C1 reads member with count 2 despite
  // its stored values.
  EXPECT_EQ(pick(a, 0, "is_member"), "true");
  EXPECT_EQ(pick(a, 0, "num_members"), "2");
  // No record names C2, so its stored flag and count answer, and the text "4" becomes the number
  // 4.
  EXPECT_EQ(pick(a, 1, "is_member"), "true");
  EXPECT_EQ(pick(a, 1, "num_members"), "4");
  // Without a caller record the stored flag answers.
  Answer b = List({}, {{"X-Quelvo-Actor", "nobody"}});
  ASSERT_THAT(b, IsOk());
  // C1's records no longer make this caller a member, so C1's stored false shows.
  EXPECT_EQ(pick(b, 0, "is_member"), "false");
  EXPECT_EQ(pick(b, 1, "is_member"), "true");
}

// Only a membership whose "channel" text is the listed id counts, and only
// one whose "user" text is the caller's login makes the caller a member.
TEST_F(ListTest, MembershipRecordsCountByTheirTexts) {
  // E1 has an empty id and E2 a number id. Ids reads both as empty texts, which is why two "" lead
  // the expected ids.
  t_.Put("state_channel", "E1", R"({"id":"","name":"no-id"})");
  t_.Put("state_channel", "E2", R"({"id":7,"name":"number-id","num_members":3})");
  const std::vector<std::pair<std::string, std::string>> memberships = {
      {"a", R"({"channel":5,"user":"U1"})"},       {"b", R"({"user":"U1"})"},
      {"c", R"({"channel":"C2","user":5})"},       {"d", R"({"channel":"C2","user":"U1 "})"},
      {"e", R"({"channel":"C2 ","user":"U1"})"},   {"f", R"({"channel":"","user":"U1"})"},
      {"g", R"({"channel":"C1","user_id":"U1"})"},
  };
  for (const auto& [key, json] : memberships) t_.Put("state_membership", key, json);
  // The first listed channel with the id, as "is_member num_members".
  auto member_and_count = [](const Answer& a, std::string_view id) {
    for (const Value& c : *a.json.Find("channels")->list()) {
      if (c.Find("id")->string_value() == id) {
        return json::ToString(*c.Find("is_member")) + " " + json::ToString(*c.Find("num_members"));
      }
    }
    return std::string("<not listed>");
  };
  Answer a = List({});
  ASSERT_THAT(a, IsOk()) << a.body;
  EXPECT_EQ(Ids(a), (std::vector<std::string>{"", "", "C1", "C2"}));
  // Only g names C1, and its user sits under user_id rather than user, so C1 counts 1 but the
  // caller is not a member.
  EXPECT_EQ(member_and_count(a, "C1"), "false 1");
  // c and d count for C2, but neither user text is exactly "U1", so the caller is not a member.
  // e's channel text carries a trailing blank and counts for no channel.
  EXPECT_EQ(member_and_count(a, "C2"), "false 2");
  // E1's empty id counts the record with an empty "channel"; E2's number
  // counts none and answers its stored count.
  EXPECT_EQ(member_and_count(a, ""), "true 1");
  EXPECT_EQ(json::ToString(*a.json.Find("channels")->list()->at(1).Find("num_members")), "3");
  // A record with exactly these texts makes the caller a member and raises C2's count from 2 to 3.
  t_.Put("state_membership", "h", R"({"channel":"C2","user":"U1"})");
  EXPECT_EQ(member_and_count(List({}), "C2"), "true 3");
}

TEST_F(ListTest, ExcludeArchivedTakesOnlyTheBoolTrue) {
  t_.Put("state_channel", "C1", R"({"id":"C1","is_archived":true})");
  t_.Put("state_channel", "C2", R"({"id":"C2","is_archived":"true"})");
  // The argument reads " Yes " and "1" as true and "on" as false. Only C1, whose is_archived is
  // the bool true, is dropped. C2's text "true" keeps it listed.
  EXPECT_EQ(Ids(List({{"exclude_archived", " Yes "}})), (std::vector<std::string>{"C2"}));
  EXPECT_EQ(Ids(List({{"exclude_archived", "1"}})), (std::vector<std::string>{"C2"}));
  EXPECT_EQ(Ids(List({{"exclude_archived", "on"}})), (std::vector<std::string>{"C1", "C2"}));
  EXPECT_EQ(Ids(List({})), (std::vector<std::string>{"C1", "C2"}));
}

TEST_F(ListTest, NothingMatchingIsAnEmptyList) {
  // Empties the store, caller record included. The call still succeeds, and a listing with no
  // matches still answers an empty list with the empty cursor.
  t_.store().Clear();
  Answer a = List({{"types", "im"}});
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(a.body, R"({"channels":[],"ok":true,"response_metadata":{"next_cursor":""}})"
                    "\n");
}

}  // namespace
}  // namespace twin::testing
