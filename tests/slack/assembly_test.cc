// The service assembly: route table, alias rows, credential rules, the
// no-route answer and the seed manifest.
#include <gtest/gtest.h>

#include <set>

#include "slack/manifest.h"
#include "slack/routes.h"
#include "slack/twin_config.h"

namespace slack {
namespace {

TEST(RouteTable, HoldsEveryMethodInRegistrationOrder) {
  const auto& table = RouteTable();
  ASSERT_EQ(table.size(), 67u);
  int gets = 0;
  std::set<std::string> gated;
  for (size_t i = 0; i < table.size(); ++i) {
    if (std::string(table[i].method) == "GET") ++gets;
    if (*table[i].gate) gated.insert(std::string(table[i].path) + ":" + table[i].gate);
    if (i > 0 && std::string(table[i].method) == table[i - 1].method) {
      EXPECT_LT(std::string(table[i - 1].path), std::string(table[i].path));
    }
  }
  EXPECT_EQ(gets, 23);
  EXPECT_EQ(gated, (std::set<std::string>{
                       "/chat.appendStream:bot", "/chat.startStream:bot", "/chat.stopStream:bot",
                       "/users.deletePhoto:user", "/users.identity:user",
                       "/users.profile.set:user", "/users.setPhoto:user"}));
}

TEST(RouteTable, AliasRowsAndCredentialKeysOfTheWholeTable) {
  const auto& table = RouteTable();
  std::vector<twin::RouteAlias> rows = AliasRows(table);
  ASSERT_EQ(rows.size(), 201u);
  size_t get_rows = 0;
  for (const auto& r : rows) get_rows += r.Method == "GET";
  EXPECT_EQ(get_rows, 111u);
  EXPECT_EQ(rows.front().Method, "GET");
  EXPECT_EQ(rows.front().Template, "/api.test");
  EXPECT_EQ(rows.front().Target, "/api.test");
  EXPECT_EQ(rows.front().TargetMethod, "POST");
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_LT(std::tie(rows[i - 1].Method, rows[i - 1].Template),
              std::tie(rows[i].Method, rows[i].Template));
  }
  std::vector<std::string> keys = CredentialRequiredKeys(table);
  EXPECT_EQ(keys.size(), 66u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "POST /api.test"), 0);
}

TEST(NoRouteAnswer, NamesTheMethodFromThePath) {
  struct Case {
    const char* path;
    const char* want;
  };
  for (Case c : {Case{"/chat.nothing", "chat.nothing"}, Case{"/api/chat.nothing", "chat.nothing"},
                 Case{"/api", "api"}, Case{"/api//x", "x"}, Case{"//x", "/x"}, Case{"/", ""}}) {
    twin::NoRouteAnswer a = NoRoute("PUT", c.path);
    EXPECT_EQ(a.Status, 200);
    ASSERT_TRUE(a.Body.is_map());
    EXPECT_EQ(*a.Body.Find("req_method"), twin::Value(c.want)) << c.path;
    EXPECT_EQ(*a.Body.Find("error"), twin::Value("unknown_method"));
    EXPECT_EQ(*a.Body.Find("ok"), twin::Value(false));
  }
}

TEST(Manifest, TwelveRegistersWithTheirFields) {
  struct Case {
    const char* id;
    const char* kind;
    size_t fields;
  };
  const Case cases[] = {
      {"state_bookmark", "document_collection", 15}, {"state_channel", "document_collection", 34},
      {"state_file", "document_collection", 29},     {"state_membership", "database_table", 3},
      {"state_message", "document_collection", 31},  {"state_pin", "document_collection", 5},
      {"state_reaction", "document_collection", 6},  {"state_scheduled_message", "queue", 5},
      {"state_team", "config", 9},                   {"state_trigger", "event_log", 1},
      {"state_user", "document_collection", 26},     {"state_view", "document_collection", 18},
  };
  auto m = Manifest();
  ASSERT_EQ(m->Registers.size(), std::size(cases));
  int formats = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const twin::RegisterSpec& r = m->Registers[i];
    EXPECT_EQ(r.ID, cases[i].id);
    EXPECT_EQ(r.Kind, cases[i].kind);
    EXPECT_EQ(r.Fields.size(), cases[i].fields) << r.ID;
    EXPECT_TRUE(r.Keyed());
    for (size_t f = 0; f < r.Fields.size(); ++f) {
      EXPECT_FALSE(r.Fields[f].Required);
      if (!r.Fields[f].Format.empty()) ++formats;
      if (f > 0) {
        EXPECT_LT(r.Fields[f - 1].Name, r.Fields[f].Name) << r.ID;
      }
    }
  }
  EXPECT_EQ(formats, 1);
}

TEST(Spec, ServiceValues) {
  twin::TwinSpec spec = Spec();
  EXPECT_EQ(spec.ServiceHosts, (std::vector<std::string>{"files.slack.com", "slack.com"}));
  EXPECT_EQ(spec.ClockEpoch, "startup");
  EXPECT_EQ(spec.ModelHash.size(), 7u + 64u);
  EXPECT_EQ(spec.Auth.Kinds.size(), 2u);
  EXPECT_EQ(spec.Auth.Kinds[0].Prefix, "xoxb-");
  EXPECT_EQ(spec.Auth.Kinds[1].Prefix, "xoxp-");
  ASSERT_EQ(spec.ScenarioPacks.size(), 1u);
  EXPECT_EQ(spec.ScenarioPacks[0].Dir, "scenarios");
  EXPECT_FALSE(spec.ScenarioPacks[0].Files.at("scenarios/design_studio.json").empty());
}

}  // namespace
}  // namespace slack
