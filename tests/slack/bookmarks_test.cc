// The bookmarks family through the real pipeline: add draws ids without
// gaps, edit writes back where it found the record, list sorts by id, remove
// deletes through the bookmark's own channel only; refusals write nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"

namespace twin::testing {
namespace {

constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJSON[] = "application/json";

// The Content-Type header of a request, none for "".
Fields ContentType(const std::string& content_type) {
  if (content_type.empty()) return {};
  return {{"Content-Type", content_type}};
}
constexpr std::int64_t kClockSeconds = 1772323200;  // the fixture's 2026-03-01T00:00:00Z

constexpr char kSeeded[] =
    R"({"id":"BkSEEDaaaaa","channel_id":"C1","title":"Docs","type":"link",)"
    R"("link":"https://docs.example.com/x","emoji":":book:",)"
    R"("icon_url":"https://docs.example.com/favicon.ico","entity_id":null,"rank":"g",)"
    R"("date_created":1700000000,"date_updated":0,"last_updated_by_user_id":"U2",)"
    R"("last_updated_by_team_id":"T1","app_id":null,"app_action_id":null,"shortcut_id":null})";

class BookmarksWorld : public ::testing::Test {
 public:
  BookmarksWorld() {
    t_.Put("state_user", "member", R"({"id":"U1","team_id":"T1"})");
    t_.Put("state_channel", "C1", R"({"id":"C1","context_team_id":"T9","team_id":"T8"})");
    t_.Put("state_channel", "C2", R"({"id":"C2","team_id":"T8"})");
    t_.Put("state_bookmark", "BkSEEDaaaaa", kSeeded);
    // A record kept under a key other than its id.
    t_.Put("state_bookmark", "legacy-key",
           R"({"id":"BkFOLDERaaa","channel_id":"C1","type":"Folder","title":"F",)"
           R"("icon_url":"https://old.example.com/favicon.ico"})");
  }
  std::string Snapshot() {
    std::string out = std::to_string(t_.regs().Now().UnixMillis()) + "\n";
    for (const std::string& k : t_.store().Keys("state_bookmark")) {
      out += k + "=" + json::ToString(Value(t_.store().Get("state_bookmark", k))) + "\n";
    }
    return out;
  }
  std::string Stored(const std::string& key) {
    MapRef r = t_.store().Get("state_bookmark", key);
    return r ? json::ToString(Value(r)) : "null";
  }
  Answer Post(const std::string& path, const std::string& content_type, const std::string& body,
              const Fields& auth = {}) {  // auth: headers instead of the test bearer
    if (auth.empty()) return t_.Post(path, body, ContentType(content_type), "xoxb-test");
    Fields h = auth;
    for (const auto& field : ContentType(content_type)) h.push_back(field);
    return t_.Post(path, body, h, "");
  }
  static Fields TwoBearers() {
    return {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}};
  }

  SlackTwin t_;
};

struct Case {
  std::string content_type;
  std::string body;
  std::string want;
};

void ExpectRefusals(BookmarksWorld* w, const std::string& path, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string before = w->Snapshot();
    Answer a = w->Post(path, c.content_type, c.body);
    EXPECT_THAT(a, HasError(c.want)) << path << " " << c.body << " " << a.body;
    EXPECT_EQ(w->Snapshot(), before) << c.body;
  }
}

TEST_F(BookmarksWorld, AddRefusalsInOrderDrawNoId) {
  EXPECT_THAT(Post("/bookmarks.add", kForm, "channel_id=C1&type=link", TwoBearers()),
              HasError("invalid_auth"));
  ExpectRefusals(this, "/bookmarks.add",
                 {{kJSON, "{", "invalid_json"},
                  {kJSON, "[]", "json_not_object"},
                  {"text/plain", "x", "invalid_form_data"},
                  {kForm, "=x&channel_id=C1&type=link", "invalid_form_data"},
                  {kForm, "channel_id", "invalid_form_data"},
                  {kForm, "type=link", "channel_not_found"},
                  {kForm, "channel_id=CX&type=link", "channel_not_found"},
                  {kForm, "channel_id=C1", "invalid_arguments"},
                  {kForm, "channel_id=C1&type=folder", "invalid_arguments"},
                  {kForm, "channel_id=C1&type=link&link=ftp%3A%2F%2Fx", "invalid_link"},
                  {kForm, "channel_id=C1&type=link&link=HTTPS%3A%2F%2Fx", "invalid_link"},
                  {kForm, "channel_id=C1&type=link&link=mailto%3Ax", "invalid_link"}});
  EXPECT_EQ(
      json::ToString(
          *Post("/bookmarks.add", kForm, "channel_id=C1&type=x").json.Find("response_metadata")),
      "{}");
  t_.Put("state_user", "member", R"({"id":"U1","scopes":[]})");
  EXPECT_EQ(Post("/bookmarks.add", kForm, "channel_id=C1&type=link").body,
            R"({"error":"missing_scope","needed":"bookmarks:write","ok":false,"provided":""})"
            "\n");
  // Nothing drew the counter.
  EXPECT_EQ(t_.regs().NextSeq("bookmark:id"), 1);
}

TEST_F(BookmarksWorld, AddStoresAndAnswersTheBookmark) {
  Answer a = Post("/bookmarks.add", kForm,
                  "channel_id=C1&type=link&title=T&emoji=%3Ax%3A&entity_id=&parent_id=P1&link="
                  "https%3A%2F%2Fuser%40Host.example%3A8443%2Fa%3Fq");
  EXPECT_EQ(a.body,
            R"({"bookmark":{"app_action_id":null,"app_id":null,"channel_id":"C1",)"
            R"("date_created":)" +
                std::to_string(kClockSeconds) +
                R"(,"date_updated":0,"emoji":":x:","entity_id":null,)"
                R"("icon_url":"https://Host.example:8443/favicon.ico","id":"Bk0000000001",)"
                R"("last_updated_by_team_id":"T1","last_updated_by_user_id":"U1",)"
                R"("link":"https://user@Host.example:8443/a?q","rank":"g","shortcut_id":null,)"
                R"("title":"T","type":"link"},"ok":true})"
                "\n");
  EXPECT_EQ(AsString(*Value(t_.store().Get("state_bookmark", "Bk0000000001")).Find("parent_id")),
            "P1");

  // No caller record: no login, the channel's context team; a hostless link
  // has no icon.
  a = Post("/bookmarks.add", kForm, "channel_id=C1&type=message&link=https%3A%2F%2F",
           {{"Authorization", "Bearer x"}, {"X-Quelvo-Actor", "nobody"}});
  ASSERT_THAT(a, IsOk());
  const Value& b = *a.json.Find("bookmark");
  EXPECT_EQ(AsString(*b.Find("id")), "Bk0000000002");
  EXPECT_EQ(AsString(*b.Find("icon_url")), "");
  EXPECT_EQ(AsString(*b.Find("last_updated_by_user_id")), "");
  EXPECT_EQ(AsString(*b.Find("last_updated_by_team_id")), "T9");
}

TEST_F(BookmarksWorld, EditRefusalsInOrder) {
  EXPECT_THAT(Post("/bookmarks.edit", kForm, "bookmark_id=BkSEEDaaaaa&channel_id=C1", TwoBearers()),
              HasError("not_authed"));
  ExpectRefusals(
      this, "/bookmarks.edit",
      {{kJSON, "{", "invalid_json"},
       {kJSON, "1", "json_not_object"},
       {"text/plain", "x", "invalid_form_data"},
       {kForm, "bookmark_id=BkSEEDaaaaa&channel_id", "invalid_form_data"},
       {kForm, "bookmark_id=BkSEEDaaaaa;channel_id=C1", "invalid_arguments"},
       {kForm, "bookmark_id=%20&channel_id=C1", "invalid_arguments"},
       {kForm, "bookmark_id=BkSEEDaaaaa&channel_id=CX", "channel_not_found"},
       {kForm, "bookmark_id=BkNONE&channel_id=C1", "not_found"},
       {kForm, "bookmark_id=BkSEEDaaaaa&channel_id=C2", "not_found"},
       {kForm, "bookmark_id=BkSEEDaaaaa&channel_id=C1&link=ftp%3A%2F%2Fx", "invalid_link"},
       {kForm, "bookmark_id=BkSEEDaaaaa&channel_id=C1&emoji=book", "invalid_emoji"},
       {kForm, "bookmark_id=BkSEEDaaaaa&channel_id=C1&emoji=%3A%3A", "invalid_emoji"},
       {kForm, "bookmark_id=BkSEEDaaaaa&channel_id=C1&emoji=%3Aa%20b%3A", "invalid_emoji"},
       {kForm, "bookmark_id=BkSEEDaaaaa&channel_id=C1&emoji=%3A%C3%A9%3A", "invalid_emoji"},
       {kForm, "bookmark_id=BkFOLDERaaa&channel_id=C1&link=https%3A%2F%2Fx", "parent_with_link"}});
}

TEST_F(BookmarksWorld, EditChangesOnlyTheGivenFields) {
  Answer a = Post("/bookmarks.edit", kForm,
                  "=x&bookmark_id=%20BkSEEDaaaaa&channel_id=C1&title=New&emoji=%3Aa.b-c%3A&link="
                  "https%3A%2F%2Fnew.example.com");
  ASSERT_THAT(a, IsOk()) << a.body;
  const Value& b = *a.json.Find("bookmark");
  EXPECT_EQ(AsString(*b.Find("title")), "New");
  EXPECT_EQ(AsString(*b.Find("emoji")), ":a.b-c:");
  EXPECT_EQ(AsString(*b.Find("link")), "https://new.example.com");
  EXPECT_EQ(AsString(*b.Find("icon_url")), "https://docs.example.com/favicon.ico");
  EXPECT_EQ(json::ToString(*b.Find("date_created")), "1700000000");
  EXPECT_EQ(json::ToString(*b.Find("date_updated")), std::to_string(kClockSeconds));
  EXPECT_EQ(AsString(*b.Find("last_updated_by_user_id")), "U1");
  EXPECT_EQ(b.map()->size(), 16u);
  // An empty emoji clears it.
  ASSERT_THAT(Post("/bookmarks.edit", kJSON,
                   R"({"bookmark_id":"BkSEEDaaaaa","channel_id":"C1","emoji":""})"),
              IsOk());
  EXPECT_EQ(AsString(*Value(t_.store().Get("state_bookmark", "BkSEEDaaaaa")).Find("emoji")), "");
}

TEST_F(BookmarksWorld, EditWritesBackWhereTheRecordWasFound) {
  ASSERT_THAT(Post("/bookmarks.edit", kForm, "bookmark_id=BkFOLDERaaa&channel_id=C1&title=G"),
              IsOk());
  EXPECT_EQ(Stored("BkFOLDERaaa"), "null");
  EXPECT_EQ(AsString(*Value(t_.store().Get("state_bookmark", "legacy-key")).Find("title")), "G");
  EXPECT_EQ(t_.store().Count("state_bookmark"), 2u);
}

TEST_F(BookmarksWorld, ListSortsEntriesById) {
  ASSERT_THAT(Post("/bookmarks.add", kForm, "channel_id=C1&type=link&entity_id="), IsOk());
  t_.Put("state_bookmark", "BkEMPTYTYPE", R"({"id":"BkEMPTYTYPE","channel_id":"C1","type":""})");
  Answer a = Post("/bookmarks.list", kForm, "channel_id=C1");
  ASSERT_THAT(a, IsOk());
  const List& list = *a.json.Find("bookmarks")->list();
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::string> ids;
  for (const Value& e : list) ids.push_back(AsString(*e.Find("id")));
  EXPECT_EQ(
      ids, (std::vector<std::string>{"Bk0000000001", "BkEMPTYTYPE", "BkFOLDERaaa", "BkSEEDaaaaa"}));
  EXPECT_EQ(json::ToString(list[1]),
            R"({"app_id":null,"channel_id":"C1","date_created":0,"date_updated":0,"emoji":"",)"
            R"("entity_id":null,"icon_url":"","id":"BkEMPTYTYPE","last_updated_by_team_id":"",)"
            R"("last_updated_by_user_id":"","link":"","rank":"","shortcut_id":null,"title":"",)"
            R"("type":"link"})");
  EXPECT_EQ(list[3].map()->size(), 15u);

  EXPECT_THAT(Post("/bookmarks.list", kForm, "channel_id=C1", TwoBearers()),
              HasError("not_authed"));
  ExpectRefusals(this, "/bookmarks.list",
                 {{kForm, "", "invalid_form_data"},
                  {"", "", "invalid_arguments"},
                  {kJSON, "{", "invalid_json"},
                  {"text/plain", "x", "invalid_json"},
                  {kJSON, R"({"channel_id":5})", "invalid_arguments"},
                  {kForm, "channel_id=%20C1", "channel_not_found"}});
  t_.Put("state_user", "member", R"({"id":"U1","scopes":[]})");
  EXPECT_EQ(Post("/bookmarks.list", kForm, "channel_id=C1").body,
            R"({"error":"missing_scope","needed":"bookmarks:read","ok":false,"provided":""})"
            "\n");
  t_.Put("state_user", "member", R"({"id":"U1","scopes":null})");
  EXPECT_THAT(Post("/bookmarks.list", kForm, "channel_id=C1"), IsOk());
}

TEST_F(BookmarksWorld, RemoveThroughTheBookmarksChannelOnly) {
  EXPECT_THAT(
      Post("/bookmarks.remove", kForm, "channel_id=C1&bookmark_id=BkSEEDaaaaa", TwoBearers()),
      HasError("invalid_auth"));
  ExpectRefusals(this, "/bookmarks.remove",
                 {{kJSON, "{", "invalid_json"},
                  {kJSON, "[]", "json_not_object"},
                  {"text/plain", "x", "invalid_form_data"},
                  {"application/x-www-form-urlencoded; charset=utf-8", "=x", "invalid_form_data"},
                  {kForm, "channel_id=C1&bookmark_id=%20", "invalid_arguments"},
                  {kJSON, R"({"channel_id":1,"bookmark_id":"BkSEEDaaaaa"})", "invalid_arguments"},
                  {kForm, "channel_id=CX&bookmark_id=BkNONE", "channel_not_found"},
                  {kForm, "channel_id=C2&bookmark_id=BkSEEDaaaaa", "not_found"}});
  // Needs no scope.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":["chat:write"]})");
  EXPECT_THAT(Post("/bookmarks.remove", kForm, "channel_id=C1&bookmark_id=BkSEEDaaaaa"), IsOk());
  EXPECT_EQ(Stored("BkSEEDaaaaa"), "null");
  EXPECT_THAT(Post("/bookmarks.remove", kForm, "channel_id=C1&bookmark_id=BkSEEDaaaaa"),
              HasError("not_found"));
  // Found by its id under another key, and deleted there.
  EXPECT_THAT(
      Post("/bookmarks.remove", kJSON, R"({"channel_id":"C1","bookmark_id":"BkFOLDERaaa"})"),
      IsOk());
  EXPECT_EQ(t_.store().Count("state_bookmark"), 0u);
}

// edit and remove find a bookmark under its id as key, else the smallest key
// whose record's "id" text is the id; a record of another channel stops them.
TEST(BookmarksLookup, EditAndRemoveFindTheSameRecord) {
  struct Rec {
    std::string key;
    std::string json;
  };
  struct Case {
    std::string name;
    std::vector<Rec> bookmarks;
    std::string found;  // the key written or deleted; empty for not_found
  };
  const Case cases[] = {
      {"UnderItsId", {{"BkX", R"({"id":"BkY","channel_id":"C1"})"}}, "BkX"},
      {"ByIdField", {{"k2", R"({"id":"BkX","channel_id":"C1"})"}}, "k2"},
      {"SmallestKeyWins",
       {{"k2", R"({"id":"BkX","channel_id":"C1"})"}, {"k1", R"({"id":"BkX","channel_id":"C1"})"}},
       "k1"},
      {"SmallestKeyInAnotherChannelStops",
       {{"k2", R"({"id":"BkX","channel_id":"C1"})"}, {"k1", R"({"id":"BkX","channel_id":"C2"})"}},
       ""},
      {"NonTextIdIsNoMatch", {{"k1", R"({"id":["BkX"],"channel_id":"C1"})"}}, ""},
      {"IdOfAnotherCase", {{"k1", R"({"id":"bkx","channel_id":"C1"})"}}, ""},
  };
  for (const Case& c : cases) {
    for (std::string path : {"/bookmarks.edit", "/bookmarks.remove"}) {
      bool removes = path == "/bookmarks.remove";
      SlackTwin t;
      t.Put("state_user", "member", R"({"id":"U1"})");
      t.Put("state_channel", "C1", R"({"id":"C1"})");
      t.Put("state_channel", "C2", R"({"id":"C2"})");
      for (const Rec& b : c.bookmarks) t.Put("state_bookmark", b.key, b.json);
      std::map<std::string, std::string> before;
      for (const std::string& k : t.store().Keys("state_bookmark")) {
        before[k] = json::ToString(Value(t.store().Get("state_bookmark", k)));
      }
      Answer a = t.Call("POST", path, "channel_id=C1&bookmark_id=BkX&title=T",
                        {{"Authorization", "Bearer x"}, {"Content-Type", kForm}});
      std::vector<std::string> changed;
      for (const auto& [k, v] : before) {
        MapRef now = t.store().Get("state_bookmark", k);
        if (!now || json::ToString(Value(now)) != v) changed.push_back(k);
      }
      EXPECT_EQ(t.store().Count("state_bookmark"),
                before.size() - (removes && !c.found.empty() ? 1 : 0))
          << c.name << " " << path;
      if (c.found.empty()) {
        EXPECT_THAT(a, HasError("not_found")) << c.name << " " << path;
        EXPECT_TRUE(changed.empty()) << c.name << " " << path;
      } else {
        EXPECT_THAT(a, IsOk()) << c.name << " " << path << " " << a.body;
        EXPECT_EQ(changed, std::vector<std::string>{c.found}) << c.name << " " << path;
      }
    }
  }
}

}  // namespace
}  // namespace twin::testing
