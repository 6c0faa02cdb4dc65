// The reactions family through the real pipeline: reactions.add and
// reactions.remove keep the reaction records and the message's "reactions"
// mirror in step and write nothing when they refuse; reactions.get reads one
// item; reactions.list pages a user's items.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"

namespace twin::testing {
namespace {

// Drives the reactions.add, reactions.remove, reactions.get and reactions.list endpoints of the
// Slack twin end to end through SlackTwin requests, checking the JSON answers and the stored
// registers. ReactionsWorld seeds users, channels, memberships, messages and reaction records, and
// reads the state_reaction and state_message registers back as JSON text through Snapshot, Stored
// and Field. Refusal tables run as parameterized suites in which each case compares a Snapshot
// taken before and after, so a refused call must leave both registers unchanged. Later suites
// plant odd records and check that lookups take the first match in key order.
constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJSON[] = "application/json";

// The Content-Type header of a request, none for "".
Fields ContentType(const std::string& content_type) {
  // An empty type yields no header at all rather than an empty Content-Type value.
  if (content_type.empty()) return {};
  return {{"Content-Type", content_type}};
}

// A channel with plain, reacted, locked and limited messages; a channel the
// caller (U1) has no membership in; one whose "is_member" flag is false.
class ReactionsWorld : public ::testing::Test {
 protected:
  // U1 is stored both under its id and under "member"; tests that rewrite the "member" record
  // change the caller's scopes and rate limit, while the U1 record is what lookups by user id
  // find.
  ReactionsWorld() {
    t_.Put("state_user", "member", R"({"id":"U1","team_id":"T1"})");
    t_.Put("state_user", "U1", R"({"id":"U1","team_id":"T1"})");
    t_.Put("state_user", "U2", R"({"id":"U2","team_id":"T1"})");
    // C1 is a joined channel, C2 is archived, C3 carries is_member false and C4 carries is_member
    // true.
    t_.Put("state_channel", "C1", R"({"id":"C1","is_member":true})");
    t_.Put("state_channel", "C2", R"({"id":"C2","is_archived":true})");
    t_.Put("state_channel", "C3", R"({"id":"C3","is_member":false})");
    t_.Put("state_channel", "C4", R"({"id":"C4","is_member":true})");
    // Membership records exist for C1, C2 and C3 but not for C4, which is why adding on C4 refuses
    // with no_permission until every membership record is deleted.
    for (const char* c : {"C1", "C2", "C3"}) {
      t_.Put("state_membership", std::string(c) + ":U1",
             std::string(R"({"channel":")") + c + R"(","user":"U1"})");
    }
    Message("C1", "100.000001", "");
    // The message's own reactions mirror and the separate reaction record below describe the same
    // eyes reaction; the writers must keep both in step.
    Message("C1", "100.000002", R"(,"reactions":[{"name":"eyes","users":["U2"],"count":1}])");
    Reaction("C1", "100.000002", "eyes", R"(["U2"])");
    // This reply points at 100.000004, whose record is locked, so adding on the reply refuses as
    // thread_locked just as adding on the parent does.
    Message("C1", "100.000003", R"(,"thread_ts":"100.000004")");
    Message("C1", "100.000004", R"(,"locked":true)");
    Message("C1", "100.000005", R"(,"not_reactable":true)");
    // With max_reactions_per_user 1 and U1 already holding ok, any new name from U1 answers
    // too_many_reactions; max_distinct_reactions is stored as the text "2" and is still honoured.
    Message("C1", "100.000006",
            R"(,"max_reactions_per_user":1,"max_distinct_reactions":"2",)"
            R"("reactions":[{"name":"ok","users":["U1"],"count":1},)"
            R"({"name":"fire","users":["U2"],"count":1}])");
    Reaction("C1", "100.000006", "ok", R"(["U1"])");
    Reaction("C1", "100.000006", "fire", R"(["U2"])");
    // U1 holds tada on C3, so removing it passes the item and reaction lookups and reaches the
    // membership flag, which refuses with no_permission.
    Message("C3", "100.000001", R"(,"reactions":[{"name":"tada","users":["U1"],"count":1}])");
    Reaction("C3", "100.000001", "tada", R"(["U1"])");
    Message("C4", "100.000001", "");
  }

  // Keys the record as channel:ts with U2 as author; extra is spliced just before the closing
  // brace, so it must be empty or begin with a comma.
  void Message(const std::string& c, const std::string& ts, const std::string& extra) {
    t_.Put("state_message", c + ":" + ts,
           R"({"type":"message","channel":")" + c + R"(","ts":")" + ts +
               R"(","user":"U2","text":"hi")" + extra + "}");
  }
  void Reaction(const std::string& c, const std::string& ts, const std::string& name,
                const std::string& users) {
    // Keys the record as channel:ts:name; count is written as 1 whatever the users list holds.
    t_.Put("state_reaction", c + ":" + ts + ":" + name,
           R"({"channel":")" + c + R"(","timestamp":")" + ts + R"(","name":")" + name +
               R"(","users":)" + users + R"(,"count":1})");
  }

  // Every record of the two registers the writers touch, as one text.
  std::string Snapshot() {
    // Walks both registers in the store's key order, so two equal snapshots mean the same keys
    // holding the same JSON, and any write by a refused call shows up as a difference.
    std::string out;
    for (const char* reg : {"state_reaction", "state_message"}) {
      for (const std::string& k : t_.store().Keys(reg)) {
        out += k + "=" + json::ToString(Value(t_.store().Get(reg, k))) + "\n";
      }
    }
    return out;
  }
  std::string Stored(const std::string& reg, const std::string& key) {
    MapRef r = t_.store().Get(reg, key);
    // "null" stands for a missing record, which lets a test tell a deleted reaction from an
    // emptied one.
    return r ? json::ToString(Value(r)) : "null";
  }
  std::string Field(const std::string& reg, const std::string& key, const std::string& field) {
    MapRef r = t_.store().Get(reg, key);
    // "absent" covers both a missing record and a record without the field.
    const Value* v = r ? Value(r).Find(field) : nullptr;
    return v ? json::ToString(*v) : "absent";
  }
  // A POST with the Content-Type given ("" for none) and the test bearer.
  Answer Post(const std::string& path, const std::string& content_type, const std::string& body) {
    // Every call from this helper carries the same bearer, which resolves to U1.
    return t_.Post(path, body, ContentType(content_type), "xoxb-test");
  }

  SlackTwin t_;
};

// name also becomes the suffix of the generated test name, so it must be a valid identifier.
struct Refusal {
  std::string name;
  std::string content_type;
  std::string body;
  std::string want;
};

// ---- reactions.add ----

const std::vector<Refusal>& AddRefusals() {
  // Some rows pin the check order by failing two checks at once: NameBeforeTimestamp has a bad
  // name and a bad timestamp and wants invalid_name, and ArchivedBeforeMessage names an archived
  // channel and a missing message and wants is_archived. An empty JSON body reaches the argument
  // check while an empty form does not. A thirteen-digit integer part, a missing or repeated point
  // and seven fraction digits each fail the timestamp shape, while 1.1 passes it and only misses
  // the message.
  static const std::vector<Refusal> cases = {
      {"InvalidJSON", kJSON, "{", "invalid_json"},
      {"JSONNotObject", kJSON, "[1]", "json_not_object"},
      {"UnacceptedMediaType", "text/plain", "channel=C1", "invalid_form_data"},
      {"EmptyForm", kForm, "", "invalid_form_data"},
      {"FormWithoutEquals", kForm, "channel", "invalid_form_data"},
      {"EmptyJSONBody", kJSON, "", "invalid_arguments"},
      {"NoChannel", kForm, "timestamp=100.000001&name=eyes", "invalid_arguments"},
      {"NonTextTimestamp", kJSON, R"({"channel":"C1","timestamp":100.5,"name":"eyes"})",
       "invalid_arguments"},
      {"OnlyColons", kForm, "channel=C1&timestamp=100.000001&name=::", "invalid_name"},
      {"UpperCase", kForm, "channel=C1&timestamp=100.000001&name=Eyes", "invalid_name"},
      {"SkinToneOne", kForm, "channel=C1&timestamp=100.000001&name=eyes::skin-tone-1",
       "invalid_name"},
      {"SkinToneSeven", kForm, "channel=C1&timestamp=100.000001&name=eyes::skin-tone-7",
       "invalid_name"},
      {"TwoSkinTones", kForm, "channel=C1&timestamp=100.000001&name=eyes::skin-tone-2::skin-tone-3",
       "invalid_name"},
      {"SingleColonSuffix", kForm, "channel=C1&timestamp=100.000001&name=eyes:skin-tone-2",
       "invalid_name"},
      {"LongNameWithBadTail", kForm,
       "channel=C1&timestamp=100.000001&name=" + std::string(10000, 'a') + "!", "invalid_name"},
      {"NameBeforeTimestamp", kForm, "channel=C1&timestamp=x&name=", "invalid_name"},
      {"ThirteenDigits", kForm, "channel=C1&timestamp=1000000000000.000001&name=eyes",
       "invalid_arguments"},
      {"NoPoint", kForm, "channel=C1&timestamp=100&name=eyes", "invalid_arguments"},
      {"TwoPoints", kForm, "channel=C1&timestamp=100.000.001&name=eyes", "invalid_arguments"},
      {"SevenFractionDigits", kForm, "channel=C1&timestamp=100.0000001&name=eyes",
       "invalid_arguments"},
      {"UnknownChannel", kForm, "channel=CX&timestamp=100.000001&name=eyes", "channel_not_found"},
      {"ArchivedBeforeMessage", kForm, "channel=C2&timestamp=1.1&name=eyes", "is_archived"},
      {"NoMessage", kForm, "channel=C1&timestamp=1.1&name=eyes", "message_not_found"},
      {"MessageOfAnotherChannel", kForm, "channel=C4&timestamp=100.000002&name=eyes",
       "message_not_found"},
      {"NotReactable", kForm, "channel=C1&timestamp=100.000005&name=eyes", "not_reactable"},
      {"ThreadParentLocked", kForm, "channel=C1&timestamp=100.000003&name=eyes", "thread_locked"},
      {"MessageLocked", kForm, "channel=C1&timestamp=100.000004&name=eyes", "thread_locked"},
      {"NoMembership", kForm, "channel=C4&timestamp=100.000001&name=eyes", "no_permission"},
      {"AlreadyReacted", kForm, "channel=C1&timestamp=100.000006&name=ok", "already_reacted"},
      {"PerUserLimit", kForm, "channel=C1&timestamp=100.000006&name=new", "too_many_reactions"},
  };
  return cases;
}

class ReactionsAddRefusals : public ReactionsWorld,
                             public ::testing::WithParamInterface<Refusal> {};

TEST_P(ReactionsAddRefusals, AnswersTheFirstFailingCheckAndWritesNothing) {
  const Refusal& c = GetParam();
  std::string before = Snapshot();
  Answer a = Post("/reactions.add", c.content_type, c.body);
  EXPECT_THAT(a, HasError(c.want)) << a.body;
  // Only invalid_arguments answers are also held to carry an empty response_metadata object.
  if (c.want == "invalid_arguments") {
    EXPECT_EQ(json::ToString(*a.json.Find("response_metadata")), "{}");
  }
  EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(All, ReactionsAddRefusals, ::testing::ValuesIn(AddRefusals()),
                         [](const auto& i) { return i.param.name; });

// Two Authorization headers refuse as invalid_auth even though each alone would name a bearer.
TEST_F(ReactionsWorld, AddRefusesUnusableCredentialsAndMissingScopes) {
  Answer two = t_.Call(
      "POST", "/reactions.add", "channel=C1&timestamp=100.000001&name=eyes",
      {{"Content-Type", kForm}, {"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}});
  EXPECT_THAT(two, HasError("invalid_auth"));

  // A present but empty scope text refuses; the scope test comes before the body.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":""})");
  // The body "{" would answer invalid_json if it were read first, and provided echoes the empty
  // scope text as it stands.
  EXPECT_EQ(Post("/reactions.add", kJSON, "{").body,
            R"({"error":"missing_scope","needed":"reactions:write","ok":false,"provided":""})"
            "\n");
  // The granted scope arrives with spaces around it and still passes, so list scopes are trimmed
  // before the grant test.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":[" reactions:write "]})");
  EXPECT_THAT(Post("/reactions.add", kForm, "channel=C1&timestamp=100.000001&name=eyes"), IsOk());
}

TEST_F(ReactionsWorld, AddJoinsAnExistingReactionAndItsMirror) {
  // The name arrives percent-encoded with colons around it; once they are stripped it matches the
  // existing eyes record, whose count goes from 1 to 2 with U1 appended after U2 in the record and
  // in the mirror alike.
  Answer a = Post("/reactions.add", kForm, "channel=C1&timestamp=100.000002&name=%3Aeyes%3A");
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  EXPECT_EQ(Stored("state_reaction", "C1:100.000002:eyes"),
            R"({"channel":"C1","count":2,"name":"eyes","timestamp":"100.000002",)"
            R"("users":["U2","U1"]})");
  EXPECT_EQ(Field("state_message", "C1:100.000002", "reactions"),
            R"([{"count":2,"name":"eyes","users":["U2","U1"]}])");
}

TEST_F(ReactionsWorld, AddStartsANewReactionAndMirrorEntry) {
  std::string name = "thumbsup::skin-tone-2";
  // The timestamp carries a leading non-breaking space and a trailing space, and the name a
  // leading space; the record still lands under C1:100.000001:name, so all three are trimmed while
  // the skin-tone suffix stays part of the name.
  EXPECT_THAT(
      Post("/reactions.add", kForm, "channel=C1&timestamp=%C2%A0100.000001%20&name=%20" + name),
      IsOk());
  EXPECT_EQ(Field("state_reaction", "C1:100.000001:" + name, "users"), R"(["U1"])");
  EXPECT_EQ(Field("state_message", "C1:100.000001", "reactions"),
            R"([{"count":1,"name":")" + name + R"(","users":["U1"]}])");

  // A long name is no problem for the name rule.
  std::string long_name(10000, 'a');
  EXPECT_THAT(Post("/reactions.add", kForm, "channel=C1&timestamp=100.000001&name=" + long_name),
              IsOk());
  // No length cap applies on add: the ten-thousand-character name is stored with count 1.
  EXPECT_EQ(Field("state_reaction", "C1:100.000001:" + long_name, "count"), "1");
}

TEST_F(ReactionsWorld, AddAcceptsSkinTonesTwoToSix) {
  // Tones 1 and 7 refuse as invalid_name and 2 to 6 are accepted, all on the same message.
  for (char tone = '1'; tone <= '7'; ++tone) {
    std::string name = std::string("wave::skin-tone-") + tone;
    Answer a = Post("/reactions.add", kForm, "channel=C1&timestamp=100.000001&name=" + name);
    if (tone >= '2' && tone <= '6') {
      EXPECT_THAT(a, IsOk()) << name;
    } else {
      EXPECT_THAT(a, HasError("invalid_name")) << name;
    }
  }
  // The refused tone-7 call wrote nothing, so its name never reaches the mirror.
  EXPECT_EQ(Field("state_message", "C1:100.000001", "reactions").find("skin-tone-7"),
            std::string::npos);
}

TEST_F(ReactionsWorld, AddDistinctNameLimitLetsKnownNamesThrough) {
  // "max_distinct_reactions" "2" and two names already there; U1 holds "ok".
  t_.Put("state_message", "C1:100.000006",
         R"({"channel":"C1","ts":"100.000006","max_distinct_reactions":"2"})");
  EXPECT_THAT(Post("/reactions.add", kForm, "channel=C1&timestamp=100.000006&name=third"),
              HasError("too_many_emoji"));
  EXPECT_THAT(Post("/reactions.add", kForm, "channel=C1&timestamp=100.000006&name=fire"), IsOk());
}

TEST_F(ReactionsWorld, AddWithNoMembershipRecordsSkipsTheTest) {
  // With no membership record left anywhere, the C4 add that NoMembership refuses now succeeds on
  // the channel flag alone.
  for (const char* c : {"C1", "C2", "C3"})
    t_.store().Delete("state_membership", std::string(c) + ":U1");
  EXPECT_THAT(Post("/reactions.add", kForm, "channel=C4&timestamp=100.000001&name=eyes"), IsOk());
}

// ---- reactions.remove ----

const std::vector<Refusal>& RemoveRefusals() {
  // Remove checks for an item before it checks the name, so an empty form or {} answers
  // no_item_specified; a name of 101 bytes or one holding a space answers invalid_arguments rather
  // than invalid_name. ReactionOfAnother targets U2's eyes on 100.000002, which the caller does
  // not hold, so it finds nothing to take away.
  static const std::vector<Refusal> cases = {
      {"InvalidJSON", kJSON, "{", "invalid_json"},
      {"InvalidJSONUnderFormLabel", "text/plain", "x", "invalid_form_data"},
      {"FormWithoutEquals", kForm, "channel", "invalid_form_data"},
      {"EmptyFormHasNoItem", kForm, "", "no_item_specified"},
      {"ChannelOnly", kForm, "channel=C1&name=eyes", "no_item_specified"},
      {"ItemBeforeName", kJSON, "{}", "no_item_specified"},
      {"NoName", kForm, "channel=C1&timestamp=100.000002", "invalid_arguments"},
      {"NameOf101Bytes", kForm, "channel=C1&timestamp=100.000002&name=" + std::string(101, 'a'),
       "invalid_arguments"},
      {"NameWithBlank", kForm, "channel=C1&timestamp=100.000002&name=a%20b", "invalid_arguments"},
      {"UnknownChannel", kForm, "channel=CX&timestamp=100.000002&name=eyes", "channel_not_found"},
      {"NoMessage", kForm, "channel=C1&timestamp=1.1&name=eyes", "message_not_found"},
      {"NoFile", kForm, "file=F1&name=eyes", "file_not_found"},
      {"NoFileComment", kForm, "file_comment=Fc1&name=eyes", "file_comment_not_found"},
      {"Locked", kForm, "channel=C1&timestamp=100.000004&name=eyes", "thread_locked"},
      {"ReactionOfAnother", kForm, "channel=C1&timestamp=100.000002&name=eyes", "no_reaction"},
      {"NoSuchName", kForm, "channel=C1&timestamp=100.000001&name=eyes", "no_reaction"},
      {"ChannelFlagFalse", kForm, "channel=C3&timestamp=100.000001&name=tada", "no_permission"},
  };
  return cases;
}

class ReactionsRemoveRefusals : public ReactionsWorld,
                                public ::testing::WithParamInterface<Refusal> {};

TEST_P(ReactionsRemoveRefusals, AnswersTheFirstFailingCheckAndWritesNothing) {
  const Refusal& c = GetParam();
  std::string before = Snapshot();
  Answer a = Post("/reactions.remove", c.content_type, c.body);
  EXPECT_THAT(a, HasError(c.want)) << a.body;
  // As for add, only invalid_arguments answers must also carry an empty response_metadata object.
  if (c.want == "invalid_arguments") {
    EXPECT_EQ(json::ToString(*a.json.Find("response_metadata")), "{}");
  }
  EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(All, ReactionsRemoveRefusals, ::testing::ValuesIn(RemoveRefusals()),
                         [](const auto& i) { return i.param.name; });

// The first add joins U2's eyes on 100.000002 and the second starts a new entry on 100.000001;
// removing both must give back the exact snapshot taken before, field order and user order
// included.
TEST_F(ReactionsWorld, RemoveUndoesAddExactly) {
  std::string before = Snapshot();
  ASSERT_THAT(Post("/reactions.add", kForm, "channel=C1&timestamp=100.000002&name=eyes"), IsOk());
  ASSERT_THAT(Post("/reactions.add", kForm, "channel=C1&timestamp=100.000001&name=eyes"), IsOk());
  // Names compare ignoring case and colons in remove.
  EXPECT_THAT(Post("/reactions.remove", kForm, "channel=C1&timestamp=100.000002&name=%3AEYES%3A"),
              IsOk());
  // The same removal also works from a JSON body with the plain name.
  EXPECT_THAT(Post("/reactions.remove", kJSON,
                   R"({"channel":"C1","timestamp":"100.000001","name":"eyes"})"),
              IsOk());
  // The only entry went with its only user, and "reactions" with its last entry.
  EXPECT_EQ(Stored("state_reaction", "C1:100.000001:eyes"), "null");
  EXPECT_EQ(Field("state_message", "C1:100.000001", "reactions"), "absent");
  // Equality with the first snapshot shows remove deletes a record emptied of users rather than
  // leaving one with count 0.
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ReactionsWorld, RemoveKeepsOtherUsersAndEntries) {
  ASSERT_THAT(Post("/reactions.add", kForm, "channel=C1&timestamp=100.000002&name=eyes"), IsOk());
  // With the actor header naming U2 and an empty body, remove refuses on the missing item before
  // any membership test.
  Answer a =
      t_.Call("POST", "/reactions.remove", "",
              {{"Authorization", "Bearer x"}, {"X-Quelvo-Actor", "U2"}, {"Content-Type", kForm}});
  EXPECT_THAT(a, HasError("no_item_specified"));
  // U2 needs its own C1 membership first; its removal then leaves U1 alone with count 1 in both
  // the record and the mirror.
  t_.Put("state_membership", "C1:U2", R"({"channel":"C1","user":"U2"})");
  a = t_.Call("POST", "/reactions.remove", "channel=C1&timestamp=100.000002&name=eyes",
              {{"Authorization", "Bearer x"}, {"X-Quelvo-Actor", "U2"}, {"Content-Type", kForm}});
  EXPECT_THAT(a, IsOk());
  EXPECT_EQ(Field("state_reaction", "C1:100.000002:eyes", "users"), R"(["U1"])");
  EXPECT_EQ(Field("state_reaction", "C1:100.000002:eyes", "count"), "1");
  EXPECT_EQ(Field("state_message", "C1:100.000002", "reactions"),
            R"([{"count":1,"name":"eyes","users":["U1"]}])");
}

TEST_F(ReactionsWorld, RemoveReadsTheMembershipFlagFirst) {
  // A membership record that exists but says is_member false refuses, even though U1 does hold ok
  // on 100.000006.
  t_.Put("state_membership", "C1:U1", R"({"channel":"C1","user":"U1","is_member":false})");
  EXPECT_THAT(Post("/reactions.remove", kForm, "channel=C1&timestamp=100.000006&name=ok"),
              HasError("no_permission"));
}

// ---- reactions.get ----

TEST_F(ReactionsWorld, GetAnswersTheMessageWithItsOwnList) {
  // The permalink ends in p followed by the timestamp without its point, and team is filled from
  // the author's user record, since the stored message has none.
  Answer a = t_.Get("/reactions.get", {{"channel", "C1"}, {"timestamp", "100.000002"}});
  EXPECT_EQ(
      a.body,
      R"({"channel":"C1","message":{"permalink":"http://127.0.0.1:8080/archives/C1/p100000002",)"
      R"("reactions":[{"count":1,"name":"eyes","users":["U2"]}],"team":"T1","text":"hi",)"
      R"("ts":"100.000002","type":"message","user":"U2"},"ok":true,"type":"message"})"
      "\n");
}

TEST_F(ReactionsWorld, GetGathersRecordsWhenTheOwnListHasNoEntry) {
  // The stored mirror has an entry without a name, so get does not use it and gathers reaction
  // records instead: the keyed eyes record with U2 and other-key, read through its ts and single
  // user fields, merge into one eyes entry with count 2.
  t_.Put("state_message", "C1:100.000002",
         R"({"channel":"C1","ts":"100.000002","reactions":[{"users":["U9"]}],"blocks":[]})");
  t_.Put("state_reaction", "other-key",
         R"({"channel":"C1","ts":"100.000002","name":"eyes","user":"U3"})");
  Answer a = t_.Get("/reactions.get", {{"channel", "C1"}, {"timestamp", "100.000002"}});
  ASSERT_THAT(a, IsOk());
  const Value& m = *a.json.Find("message");
  EXPECT_EQ(json::ToString(*m.Find("reactions")),
            R"([{"count":2,"name":"eyes","users":["U2","U3"]}])");
  EXPECT_EQ(json::ToString(*m.Find("blocks")), "[]");
  EXPECT_EQ(AsString(*m.Find("user")), "U1");  // the caller stands in for a missing author

  // With both records gone the reactions list is empty rather than absent, and an actor naming no
  // stored user changes the author and team that get fills in.
  t_.store().Delete("state_reaction", "other-key");
  t_.store().Delete("state_reaction", "C1:100.000002:eyes");
  a = t_.Get("/reactions.get", {{"channel", "C1"}, {"timestamp", "100.000002"}}, "xoxb-test",
             {{"X-Quelvo-Actor", "nobody"}});
  EXPECT_EQ(json::ToString(*a.json.Find("message")->Find("reactions")), "[]");
  EXPECT_EQ(AsString(*a.json.Find("message")->Find("user")), "U00000000");
  EXPECT_EQ(AsString(*a.json.Find("message")->Find("team")), "T00000000");
}

TEST_F(ReactionsWorld, GetRefusalsInOrder) {
  struct Case {
    Fields query;
    const char* want;
  };
  // Either half of a message item alone is no_item_specified; the timestamp shape is tested before
  // any lookup, even for a file item, and a twenty-digit integer part passes this shape test and
  // only misses the message.
  const Case cases[] = {
      {{{"channel", "C1"}}, "no_item_specified"},
      {{{"timestamp", "100.000002"}}, "no_item_specified"},
      {{{"channel", "C1"}, {"timestamp", "100000002"}}, "bad_timestamp"},
      {{{"channel", "C1"}, {"timestamp", "100.000.002"}}, "bad_timestamp"},
      {{{"channel", "C1"}, {"timestamp", ".1"}}, "bad_timestamp"},
      {{{"file", "F1"}, {"timestamp", "x"}}, "bad_timestamp"},
      {{{"channel", "CX"}, {"timestamp", "100.000002"}}, "channel_not_found"},
      {{{"channel", "C1"}, {"timestamp", "12345678901234567890.1"}}, "message_not_found"},
      {{{"file", "F1"}}, "file_not_found"},
      {{{"file", "FD"}}, "file_not_found"},
      {{{"file_comment", "Fc1"}}, "file_comment_not_found"},
  };
  // FD exists but is marked deleted, so it answers file_not_found like a missing file.
  t_.Put("state_file", "FD", R"({"id":"FD","deleted":true})");
  for (const Case& c : cases) {
    EXPECT_THAT(t_.Get("/reactions.get", c.query), HasError(c.want)) << c.want;
  }
  // The scope text is split at its comma and trimmed, and provided echoes it as
  // chat:write,users:read, reordered and without the space; the scope test also precedes the
  // empty-query item test.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":"users:read, chat:write"})");
  EXPECT_EQ(t_.Get("/reactions.get", {}).body,
            R"({"error":"missing_scope","needed":"reactions:read","ok":false,)"
            R"("provided":"chat:write,users:read"})"
            "\n");
}

TEST_F(ReactionsWorld, GetAnswersAFileWithGatheredReactions) {
  t_.Put("state_file", "F1", R"({"id":"F1","name":"a.txt"})");
  t_.Put("state_reaction", "F1:eyes", R"({"file":"F1","name":"eyes","users":["U2"]})");
  // With file, file_comment and an empty timestamp all given, the file is chosen and the answer is
  // typed file; the F1:eyes record has no count, so count 1 is taken from its single user.
  Answer a = t_.Get("/reactions.get", {{"file", "F1"}, {"file_comment", "Fc1"}, {"timestamp", ""}});
  EXPECT_EQ(a.body, R"({"file":{"id":"F1","name":"a.txt","reactions":[{"count":1,"name":"eyes",)"
                    R"("users":["U2"]}]},"ok":true,"type":"file"})"
                    "\n");
}

// ---- reactions.list ----

TEST_F(ReactionsWorld, ListShowsEveryReactionOfTheUsersItems) {
  // U2 holds eyes on 100.000002 and fire on 100.000006, giving two items; the second shows every
  // reaction on its message, U1's ok included, and lists fire before ok although the mirror stores
  // ok first.
  Answer a = t_.Get("/reactions.list", {{"user", "U2"}});
  ASSERT_THAT(a, IsOk());
  const List& items = *a.json.Find("items")->list();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(json::ToString(items[1]),
            R"({"channel":"C1","message":{"reactions":[{"count":1,"name":"fire","users":["U2"]},)"
            R"({"count":1,"name":"ok","users":["U1"]}],"text":"hi","ts":"100.000006","user":"U2"},)"
            R"("type":"message"})");
  // Without limit, count or page the answer carries no paging block.
  EXPECT_EQ(a.json.Find("paging"), nullptr);

  // A user record's key that is not its id lists nobody.
  a = t_.Get("/reactions.list", {{"user", "member"}});
  // Even with no items the answer carries an empty next_cursor.
  EXPECT_EQ(a.body, R"({"items":[],"ok":true,"response_metadata":{"next_cursor":""}})"
                    "\n");
}

TEST_F(ReactionsWorld, ListPagesWithTheSharedCursor) {
  // The file reaction names channel C9 and a single user field, giving U1 a third item beside ok
  // on C1 and tada on C3.
  t_.Put("state_reaction", "F1:x", R"({"file":"F1","channel":"C9","name":"x","user":"U1"})");
  // The caller holds "ok" on C1, "tada" on C3 and "x" on a file in C9.
  Answer a = t_.Get("/reactions.list", {{"limit", "+2"}, {"count", "10"}, {"page", "3"}});
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(a.json.Find("items")->list()->size(), 2u);
  EXPECT_EQ(json::ToString(*a.json.Find("paging")), R"({"count":2,"page":3,"pages":2,"total":3})");
  std::string cursor = AsString(*a.json.Find("response_metadata")->Find("next_cursor"));
  ASSERT_FALSE(cursor.empty());
  // The cursor carries on after the first two items, leaving only the file reaction, and the last
  // page answers an empty next_cursor.
  a = t_.Get("/reactions.list", {{"limit", "2"}, {"cursor", cursor}});
  const List& rest = *a.json.Find("items")->list();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(json::ToString(rest[0]),
            R"({"channel":"C9","file":{"id":"F1","reactions":[{"count":1,"name":"x",)"
            R"("users":["U1"]}]},"type":"file"})");
  EXPECT_EQ(AsString(*a.json.Find("response_metadata")->Find("next_cursor")), "");

  // Any change to the cursor text refuses as invalid_arguments.
  EXPECT_THAT(t_.Get("/reactions.list", {{"cursor", cursor + "x"}}), HasError("invalid_arguments"));
  t_.Put("state_user", "U3", R"({"id":"U3"})");
  // count 0 for a user with no reactions still reports page 1 of 1 with total 0.
  a = t_.Get("/reactions.list", {{"count", "0"}, {"user", "U3"}});
  EXPECT_EQ(json::ToString(*a.json.Find("paging")), R"({"count":0,"page":1,"pages":1,"total":0})");
}

TEST_F(ReactionsWorld, ListRefusalsInOrder) {
  // A POST body "x" with no Content-Type refuses as invalid_form_data before the credential is
  // looked at.
  EXPECT_THAT(t_.Call("POST", "/reactions.list", "x", {{"Authorization", "Bearer a"}}),
              HasError("invalid_form_data"));
  // The user test comes before the credential test.
  EXPECT_THAT(t_.Call("GET", "/reactions.list?user=U404", "",
                      {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}}),
              HasError("user_not_found"));
  // Negative, non-numeric, fractional and overflowing values each refuse, both as limit and as
  // page.
  for (const char* bad : {"-1", "abc", "5.0", "99999999999999999999"}) {
    EXPECT_THAT(t_.Get("/reactions.list", {{"limit", bad}}), HasError("invalid_arguments")) << bad;
    EXPECT_THAT(t_.Get("/reactions.list", {{"page", bad}}), HasError("invalid_arguments")) << bad;
  }
  EXPECT_THAT(t_.Call("GET", "/reactions.list", "",
                      {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}}),
              HasError("invalid_auth"));
  // Two token fields in a form read as no usable credential, which answers not_authed rather than
  // invalid_auth.
  EXPECT_THAT(t_.Call("POST", "/reactions.list", "token=a&token=b", {{"Content-Type", kForm}}),
              HasError("not_authed"));
  t_.Put("state_user", "member", R"({"id":"U1","scopes":["chat:write"]})");
  EXPECT_THAT(t_.Get("/reactions.list", {}), HasError("missing_scope"));
  // The scope list is empty and would refuse, so the 429 with Retry-After 30 shows the rate limit
  // test runs first.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":[],"rate_limited":true})");
  Answer a = t_.Get("/reactions.list", {});
  EXPECT_EQ(a.status, 429);
  EXPECT_EQ(a.headers.Get("Retry-After"), "30");
  EXPECT_EQ(a.body, R"({"error":"ratelimited","ok":false})"
                    "\n");
}

// ---- lookups by fields and key shapes ----

// A record a case puts into one register before its request.
struct Rec {
  std::string key;
  std::string json;
};

// Rows in the table below show the lookup order: a text ts is read before timestamp, and timestamp
// only when ts is not text; a record with no channel, an empty one or one that is not text fits
// any channel; otherwise records are taken in key order, whatever fields they carry.
struct MessageLookupCase {
  std::string name;
  std::vector<Rec> messages;
  std::string get;     // the text of the message reactions.get answers, or its error
  std::string remove;  // reactions.remove's error: thread_locked when it finds the locked record
};

// reactions.get and reactions.remove for C1 and 300.1; the record a lookup
// should find carries the text "found" (and, for remove, "locked").
const std::vector<MessageLookupCase>& MessageLookupCases() {
  // The key forms C1:300.1 and C1#300.1 are tried before the walk, which is why
  // KeyFormBeforeFields finds C1#300.1 although "A" sorts first. Get checks a keyed record's
  // channel and passes over C1:300.1 holding C4, while remove takes that record and ends in
  // no_reaction. Only get tries the bare 300.1 key; remove walks to "0z" first and finds it
  // locked.
  static const std::vector<MessageLookupCase> cases = {
      {"ByTimestampWithoutChannel",
       {{"odd", R"({"timestamp":"300.1","text":"found","locked":true})"}},
       "found",
       "thread_locked"},
      {"NonTextChannelFits",
       {{"odd", R"({"ts":"300.1","channel":5,"text":"found","locked":true})"}},
       "found",
       "thread_locked"},
      {"EmptyChannelFits",
       {{"odd", R"({"ts":"300.1","channel":"","text":"found","locked":true})"}},
       "found",
       "thread_locked"},
      {"OtherChannelPassedOver",
       {{"a", R"({"ts":"300.1","channel":"C4","text":"other"})"},
        {"b", R"({"ts":"300.1","channel":"C1","text":"found","locked":true})"}},
       "found",
       "thread_locked"},
      {"UntimedBeforeTimed",
       {{"b", R"({"ts":"300.1","channel":"C1","text":"timed"})"},
        {"a", R"({"timestamp":"300.1","text":"found","locked":true})"}},
       "found",
       "thread_locked"},
      {"TimedBeforeUntimed",
       {{"b", R"({"ts":"300.1","channel":"C1","text":"found","locked":true})"},
        {"c", R"({"timestamp":"300.1","text":"untimed"})"}},
       "found",
       "thread_locked"},
      {"NumericTsReadsTimestamp",
       {{"a", R"({"ts":300.1,"timestamp":"300.1","text":"found","locked":true})"}},
       "found",
       "thread_locked"},
      {"NumericTsWithoutTimestamp",
       {{"a", R"({"ts":300.1,"channel":"C1","text":"x","locked":true})"}},
       "message_not_found",
       "message_not_found"},
      {"OwnTsHidesTimestamp",
       {{"a", R"({"ts":"300.2","timestamp":"300.1","locked":true})"}},
       "message_not_found",
       "message_not_found"},
      {"TimestampOfAnotherChannel",
       {{"a", R"({"timestamp":"300.1","channel":"C4","locked":true})"}},
       "message_not_found",
       "message_not_found"},
      {"KeyFormBeforeFields",
       {{"C1#300.1", R"({"ts":"300.1","text":"found","locked":true})"},
        {"A", R"({"ts":"300.1","channel":"C1","text":"walked"})"}},
       "found",
       "thread_locked"},
      // get tests the key form's fields; remove takes any record under it.
      {"KeyFormOfAnotherChannel",
       {{"C1:300.1", R"({"ts":"300.1","channel":"C4","text":"keyed"})"},
        {"z", R"({"ts":"300.1","channel":"C1","text":"found","locked":true})"}},
       "found",
       "no_reaction"},
      {"BareTsKeyOnlyForGet",
       {{"300.1", R"({"ts":"300.1","text":"found"})"},
        {"0z", R"({"timestamp":"300.1","text":"walked","locked":true})"}},
       "found",
       "thread_locked"},
  };
  return cases;
}

class ReactionsMessageLookup : public ReactionsWorld,
                               public ::testing::WithParamInterface<MessageLookupCase> {};

// No eyes reaction exists for 300.1, so a remove that finds an unlocked message ends in
// no_reaction and the snapshot never changes.
TEST_P(ReactionsMessageLookup, GetAndRemoveFindTheFirstMatchInKeyOrder) {
  const MessageLookupCase& c = GetParam();
  for (const Rec& m : c.messages) t_.Put("state_message", m.key, m.json);
  std::string before = Snapshot();
  Answer a = t_.Get("/reactions.get", {{"channel", "C1"}, {"timestamp", "300.1"}});
  if (a.json.Find("message")) {
    EXPECT_EQ(AsString(*a.json.Find("message")->Find("text")), c.get);
  } else {
    EXPECT_THAT(a, HasError(c.get)) << a.body;
  }
  EXPECT_THAT(Post("/reactions.remove", kForm, "channel=C1&timestamp=300.1&name=eyes"),
              HasError(c.remove));
  EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(All, ReactionsMessageLookup, ::testing::ValuesIn(MessageLookupCases()),
                         [](const auto& i) { return i.param.name; });

TEST_F(ReactionsWorld, GetGathersTheItemsRecordsInKeyOrder) {
  t_.Put("state_message", "C1:300.1", R"({"channel":"C1","ts":"300.1"})");
  t_.Put("state_file", "F1", R"({"id":"F1"})");
  t_.Put("state_file_comment", "Fc1", R"({"id":"Fc1","file":"F1"})");
  // Gathering for the message traced: f1 gives p and comes first by key; r0 lacks a channel and r4
  // names C4, so both are left out; r1 and r2 merge into a with U3 then U4, the repeated U3 and
  // the empty id dropped; r5's empty timestamp falls back to ts; r6's text timestamp 300.2 hides
  // its ts; r7's numeric timestamp falls back to ts and gives d with count 0; r8 has an empty name
  // and is left out.
  const Rec reactions[] = {
      {"r3", R"({"channel":"C1","timestamp":"300.1","name":"b","users":["U2"]})"},
      {"r1", R"({"channel":"C1","ts":"300.1","name":"a","user":"U3"})"},
      {"r2",
       R"({"channel":"C1","timestamp":"300.1","ts":"9.9","name":"a","users":["U4","U3",""]})"},
      {"r0", R"({"timestamp":"300.1","name":"z","users":["U9"]})"},
      {"r4", R"({"channel":"C4","timestamp":"300.1","name":"y","users":["U9"]})"},
      {"r5", R"({"channel":"C1","timestamp":"","ts":"300.1","name":"c","users":["U5"]})"},
      {"r6", R"({"channel":"C1","timestamp":"300.2","ts":"300.1","name":"x","users":["U9"]})"},
      {"r7", R"({"channel":"C1","timestamp":300.1,"ts":"300.1","name":"d","users":[]})"},
      {"r8", R"({"channel":"C1","timestamp":"300.1","name":"","users":["U9"]})"},
      {"f2", R"({"file":"F1","name":"q","users":["U2"]})"},
      {"f1", R"({"file":"F1","channel":"C1","timestamp":"300.1","name":"p","users":["U1"]})"},
      {"f3", R"({"file":"F10","name":"w","users":["U9"]})"},
      {"f4", R"({"file_id":"F1","name":"w","users":["U9"]})"},
      {"g1", R"({"file_comment":"Fc1","name":"v","user":"U6"})"},
      {"g2", R"({"file_comment":"Fc","name":"w","user":"U9"})"},
  };
  // For the file, f1 and f2 match F1 exactly, while f3's F10 and f4's file_id field do not; for
  // the comment only g1 names Fc1 exactly.
  for (const Rec& r : reactions) t_.Put("state_reaction", r.key, r.json);
  struct Case {
    Fields query;
    std::string path;  // where the reactions sit in the answer
    std::string want;
  };
  const Case cases[] = {
      {{{"channel", "C1"}, {"timestamp", "300.1"}},
       "message",
       R"([{"count":1,"name":"p","users":["U1"]},{"count":2,"name":"a","users":["U3","U4"]},)"
       R"({"count":1,"name":"b","users":["U2"]},{"count":1,"name":"c","users":["U5"]},)"
       R"({"count":0,"name":"d","users":[]}])"},
      {{{"file", "F1"}},
       "file",
       R"([{"count":1,"name":"p","users":["U1"]},{"count":1,"name":"q","users":["U2"]}])"},
      {{{"file_comment", "Fc1"}}, "comment", R"([{"count":1,"name":"v","users":["U6"]}])"},
  };
  for (const Case& c : cases) {
    Answer a = t_.Get("/reactions.get", c.query);
    ASSERT_THAT(a, IsOk()) << a.body;
    EXPECT_EQ(json::ToString(*a.json.Find(c.path)->Find("reactions")), c.want) << c.path;
  }
}

struct ReactionLookupCase {
  std::string name;
  std::vector<Rec> reactions;
  std::string body;
  std::string changed;  // the one reaction key written or deleted; empty for a refusal
  std::string error = "";
};

// The caller U1 is a member of C1, whose message 300.1 carries no mirror.
const std::vector<ReactionLookupCase>& ReactionLookupCases() {
  // Every message row removes from C1 at 300.1, so only the name part changes between rows.
  static const std::string kItem = "channel=C1&timestamp=300.1&name=";
  // Names compare ignoring case and colons and fold the Kelvin sign to k. A text timestamp hides
  // ts, a record without a channel fits, and among matching records the first in key order that
  // the caller holds is taken, while a record without user fields fits any caller. A file item
  // matches only its exact file id, and when both file and file_comment are given the file is
  // used.
  static const std::vector<ReactionLookupCase> cases = {
      {"NameIgnoresCaseAndColons",
       {{"r1", R"({"channel":"C1","timestamp":"300.1","name":"::Eyes:","users":["U1"]})"}},
       kItem + "%3AEYES",
       "r1"},
      {"NameFoldsKelvinSign",
       {{"r1", R"({"channel":"C1","timestamp":"300.1","name":"\u212aey","users":["U1"]})"}},
       kItem + "key",
       "r1"},
      {"RecordWithoutChannelFits",
       {{"r1", R"({"timestamp":"300.1","name":"eyes","users":["U1","U2"]})"}},
       kItem + "eyes",
       "r1"},
      {"TsWhenNoTimestamp",
       {{"r1", R"({"channel":"C1","ts":"300.1","name":"eyes","user":"U1"})"}},
       kItem + "eyes",
       "r1"},
      {"TimestampHidesTs",
       {{"r1", R"({"channel":"C1","timestamp":"300.2","ts":"300.1","name":"eyes","user":"U1"})"}},
       kItem + "eyes",
       "",
       "no_reaction"},
      {"FirstRecordTheCallerHolds",
       {{"r1", R"({"channel":"C1","timestamp":"300.1","name":"eyes","users":["U2"]})"},
        {"r2", R"({"channel":"C1","timestamp":"300.1","name":"eyes","users":["U1"]})"}},
       kItem + "eyes",
       "r2"},
      {"SmallestKeyWins",
       {{"r2", R"({"channel":"C1","timestamp":"300.1","name":"eyes","users":["U1"]})"},
        {"r1", R"({"channel":"C1","ts":"300.1","name":"eyes","user":"U1"})"}},
       kItem + "eyes",
       "r1"},
      {"NoUserFieldsTakesAnyCaller",
       {{"r1", R"({"channel":"C1","timestamp":"300.1","name":"eyes"})"}},
       kItem + "eyes",
       "r1"},
      {"UserOfAnother",
       {{"r1", R"({"channel":"C1","timestamp":"300.1","name":"eyes","user":"U2"})"}},
       kItem + "eyes",
       "",
       "no_reaction"},
      {"OtherChannel",
       {{"r1", R"({"channel":"C4","timestamp":"300.1","name":"eyes","users":["U1"]})"}},
       kItem + "eyes",
       "",
       "no_reaction"},
      {"FileFieldIgnoredForAMessage",
       {{"r1", R"({"channel":"C1","timestamp":"300.1","file":"F1","name":"eyes","users":["U1"]})"}},
       kItem + "eyes",
       "r1"},
      {"FileReaction",
       {{"r2", R"({"file":"F1","name":"eyes","users":["U1"]})"},
        {"r1", R"({"channel":"C1","timestamp":"300.1","name":"eyes","users":["U1"]})"},
        {"r3", R"({"file":"F10","name":"eyes","users":["U1"]})"}},
       "file=F1&name=eyes",
       "r2"},
      {"FileBeforeFileComment",
       {{"r1", R"({"file_comment":"Fc1","name":"eyes","users":["U1"]})"},
        {"r2", R"({"file":"F1","name":"eyes","users":["U1"]})"}},
       "file=F1&file_comment=Fc1&name=eyes",
       "r2"},
      {"FileCommentReaction",
       {{"r1", R"({"file_comment":"Fc1","name":"eyes","users":["U1"]})"}},
       "file_comment=Fc1&name=eyes",
       "r1"},
  };
  return cases;
}

class ReactionsRemoveLookup : public ReactionsWorld,
                              public ::testing::WithParamInterface<ReactionLookupCase> {};

TEST_P(ReactionsRemoveLookup, TakesTheFirstMatchingRecordInKeyOrder) {
  const ReactionLookupCase& c = GetParam();
  t_.Put("state_message", "C1:300.1", R"({"channel":"C1","ts":"300.1"})");
  t_.Put("state_file", "F1", R"({"id":"F1"})");
  t_.Put("state_file_comment", "Fc1", R"({"id":"Fc1","file":"F1"})");
  for (const Rec& r : c.reactions) t_.Put("state_reaction", r.key, r.json);
  // The stored JSON of every key is kept before the call, so afterwards the test can name each key
  // that changed; a deleted record reads as "null" and so counts as changed.
  std::vector<std::string> keys = t_.store().Keys("state_reaction");
  std::vector<std::string> before;
  for (const std::string& k : keys) before.push_back(Stored("state_reaction", k));
  std::string snapshot = Snapshot();
  Answer a = Post("/reactions.remove", kForm, c.body);
  // A refusal must leave the registers untouched, so the changed-key check is skipped for it.
  if (!c.error.empty()) {
    EXPECT_THAT(a, HasError(c.error)) << a.body;
    EXPECT_EQ(Snapshot(), snapshot);
    return;
  }
  ASSERT_THAT(a, IsOk()) << a.body;
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (Stored("state_reaction", keys[i]) != before[i]) changed.push_back(keys[i]);
  }
  // Exactly one reaction record may change, and it must be the one the row names.
  EXPECT_EQ(changed, std::vector<std::string>{c.changed});
}

INSTANTIATE_TEST_SUITE_P(All, ReactionsRemoveLookup, ::testing::ValuesIn(ReactionLookupCases()),
                         [](const auto& i) { return i.param.name; });

// A record's users, many of them repeated, are answered once each: by get in
// the order first met, by list sorted.
TEST_F(ReactionsWorld, ManyRepeatedUsersAnswerEachOnce) {
  t_.Put("state_message", "C1:300.1", R"({"channel":"C1","ts":"300.1"})");
  auto users = std::make_shared<List>();
  auto more = std::make_shared<List>();
  std::vector<std::string> first_met;
  for (int round = 0; round < 3; ++round) {
    // Because 7 and 1000 share no factor, i*7 % 1000 visits each of 0 to 999 once per round, so
    // the 3000 entries hold 1000 distinct ids.
    for (int i = 999; i >= 0; --i) users->emplace_back("U" + std::to_string(i * 7 % 1000));
  }
  // first_met is one round in the same order, the order in which get must answer the U ids.
  for (int i = 999; i >= 0; --i) first_met.push_back("U" + std::to_string(i * 7 % 1000));
  // W0 to W249 each appear twice, adding 250 distinct ids after the U ids.
  for (int i = 0; i < 500; ++i) more->emplace_back("W" + std::to_string(i % 250));
  t_.store().Put(
      "state_reaction", "r1",
      twin::Object(
          {{"channel", "C1"}, {"timestamp", "300.1"}, {"name", "eyes"}, {"users", Value(users)}}));
  // r2 repeats the same name on the same message, so its users join the single eyes entry rather
  // than starting a second one.
  t_.store().Put("state_reaction", "r2",
                 twin::Object({{"channel", "C1"},
                               {"timestamp", "300.1"},
                               {"name", "eyes"},
                               {"user", "U1"},
                               {"users", Value(more)}}));
  // The one "eyes" entry with these users, as the answers write it.
  auto entries = [](const std::vector<std::string>& ids) {
    // Writes the one eyes entry with the count equal to the number of ids, matching the answer's
    // field order.
    std::string out = R"([{"count":)" + std::to_string(ids.size()) + R"(,"name":"eyes","users":[)";
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ",\"" : "\"") + ids[i] + "\"";
    return out + "]}]";
  };
  std::vector<std::string> want = first_met;
  for (int i = 0; i < 250; ++i) want.push_back("W" + std::to_string(i));
  ASSERT_EQ(want.size(), 1250u);

  Answer a = t_.Get("/reactions.get", {{"channel", "C1"}, {"timestamp", "300.1"}});
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(json::ToString(*a.json.Find("message")->Find("reactions")), entries(want));

  // U1 appears among r1's users and as r2's user, so U1's list includes the 300.1 item.
  a = t_.Get("/reactions.list", {{"user", "U1"}});
  ASSERT_THAT(a, IsOk());
  const Value* item = nullptr;
  for (const Value& i : *a.json.Find("items")->list()) {
    if (AsString(*i.Find("message")->Find("ts")) == "300.1") item = &i;
  }
  ASSERT_NE(item, nullptr);
  // The sort is by text, so the expected order puts U10 before U2, as list's sorted users must.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(json::ToString(*item->Find("message")->Find("reactions")), entries(want));
}

// A channel grown far past the small world answers a miss as the small world
// does, and writes nothing.
TEST_F(ReactionsWorld, MissesInAGrownChannelAnswerAsInASmallOne) {
  // Timestamps run from 500.100000 to 500.102999; every tenth message, i = 0, 10, 20 and so on,
  // gets an eyes record held by U2 alone.
  for (int i = 0; i < 3000; ++i) {
    std::string ts = "500." + std::to_string(100000 + i);
    t_.store().Put("state_message", "C1:" + ts,
                   SlackTwin::Record(R"({"type":"message","channel":"C1","ts":")" + ts + "\"}"));
    if (i % 10 == 0) {
      t_.store().Put("state_reaction", "C1:" + ts + ":eyes",
                     SlackTwin::Record(R"({"channel":"C1","timestamp":")" + ts +
                                       R"(","name":"eyes","users":["U2"]})"));
    }
  }
  struct Case {
    std::string path;
    std::string body;
    std::string want;
  };
  // C4 has no message at 500.100001; 500.100001 has no reaction at all, and 500.100000 has one
  // held only by U2, so both removals by U1 end in no_reaction.
  const Case cases[] = {
      {"/reactions.add", "channel=C1&timestamp=999.000001&name=eyes", "message_not_found"},
      {"/reactions.add", "channel=C4&timestamp=500.100001&name=eyes", "message_not_found"},
      {"/reactions.remove", "channel=C1&timestamp=999.000001&name=eyes", "message_not_found"},
      {"/reactions.remove", "channel=C4&timestamp=500.100001&name=eyes", "message_not_found"},
      {"/reactions.remove", "channel=C1&timestamp=500.100001&name=eyes", "no_reaction"},
      {"/reactions.remove", "channel=C1&timestamp=500.100000&name=eyes", "no_reaction"},
  };
  for (const Case& c : cases) {
    std::string before = Snapshot();
    EXPECT_THAT(Post(c.path, kForm, c.body), HasError(c.want)) << c.path << " " << c.body;
    EXPECT_EQ(Snapshot(), before) << c.body;
  }
  EXPECT_THAT(t_.Get("/reactions.get", {{"channel", "C1"}, {"timestamp", "999.000001"}}),
              HasError("message_not_found"));
  // 500.100010 is i = 10, one of the messages given an eyes record, so get finds exactly that one
  // entry.
  Answer a = t_.Get("/reactions.get", {{"channel", "C1"}, {"timestamp", "500.100010"}});
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(json::ToString(*a.json.Find("message")->Find("reactions")),
            R"([{"count":1,"name":"eyes","users":["U2"]}])");
  a = t_.Get("/reactions.list", {{"user", "U2"}, {"limit", "1"}});
  ASSERT_THAT(a, IsOk());
  const List& items = *a.json.Find("items")->list();
  ASSERT_EQ(items.size(), 1u);
  // Among U2's three hundred and more items, the first page of one still starts with the seeded
  // 100.000002.
  EXPECT_EQ(AsString(*items[0].Find("message")->Find("ts")), "100.000002");
}

}  // namespace
}  // namespace twin::testing
