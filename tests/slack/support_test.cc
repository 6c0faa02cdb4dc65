#include "slack/methods/support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "twin/json.h"

namespace slack::support {
namespace {

twin::Map Args(std::string_view json_text) {
  twin::json::ReadResult r = twin::json::Read(json_text);
  EXPECT_TRUE(r.ok && r.value.is_map()) << json_text;
  return r.ok && r.value.is_map() ? *r.value.map() : twin::Map();
}

TEST(SupportFields, ReadOnlyTheirOwnKinds) {
  twin::Map m = Args(R"({"t":"x","n":5,"o":{"a":1},"b":true,"f":"true"})");
  EXPECT_EQ(Text(m, "t"), "x");
  EXPECT_EQ(Text(m, "n"), "");
  EXPECT_EQ(Text(m, "absent"), "");
  ASSERT_NE(Object(m, "o"), nullptr);
  EXPECT_EQ(Object(m, "t"), nullptr);
  EXPECT_TRUE(IsTrue(m, "b"));
  EXPECT_FALSE(IsTrue(m, "f"));
  EXPECT_EQ(Field(m, "absent"), nullptr);
  ASSERT_NE(Field(m, "n"), nullptr);
}

TEST(SupportScopeList, ListsTextsAndUnreadableFields) {
  struct Case {
    const char* json;
    bool readable;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {R"(["a:b", " c ", "", 3])", true, {"a:b", "c"}},
      {R"(" a , ,b ")", true, {"a", "b"}},
      {R"([])", true, {}},
      {R"("  ")", false, {}},
      {R"(7)", false, {}},
      {R"(null)", false, {}},
  };
  for (const Case& c : kCases) {
    twin::json::ReadResult r = twin::json::Read(c.json);
    ASSERT_TRUE(r.ok) << c.json;
    auto got = ScopeList(r.value);
    EXPECT_EQ(got.has_value(), c.readable) << c.json;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.json;
    }
  }
}

TEST(SupportArrayArg, GivenReadableAndNot) {
  struct Case {
    const char* json;
    bool given, readable;
    std::size_t size;
  };
  const Case kCases[] = {
      {R"({})", false, false, 0},
      {R"({"a":null})", false, false, 0},
      {R"({"a":"  "})", false, false, 0},
      {R"({"a":[1,2]})", true, true, 2},
      {R"({"a":" [1] "})", true, true, 1},
      {R"({"a":"{}"})", true, false, 0},
      {R"({"a":"[1,"})", true, false, 0},
      {R"({"a":4})", true, false, 0},
  };
  for (const Case& c : kCases) {
    ArrayArg got = ReadArrayArg(Args(c.json), "a");
    EXPECT_EQ(got.given, c.given) << c.json;
    EXPECT_EQ(got.readable, c.readable) << c.json;
    EXPECT_EQ(got.list ? got.list->size() : 0u, c.size) << c.json;
  }
}

TEST(SupportKeyForms, JoinsThePartsBySeparatorInOrder) {
  EXPECT_EQ(KeyForms({"C1", "1.0", "smile"}, {":", "-"}),
            (std::vector<std::string>{"C1:1.0:smile", "C1-1.0-smile"}));
  EXPECT_EQ(KeyForms({"U1"}, {":", "/"}), (std::vector<std::string>{"U1", "U1"}));
}


// --- users family ---

TEST(SupportFindByKeyOrId, KeyFirstThenIdInKeyOrder) {
  twin::Store store;
  auto put = [&store](std::string_view key, std::string_view json_text) {
    store.Put("state_user", key, std::make_shared<twin::Map>(Args(json_text)));
  };
  put("b", R"({"id":"U1"})");
  put("a", R"({"id":"U1","n":1})");
  put("U2", R"({"id":"U9"})");
  put("c", R"({"id":5})");
  FoundRecord by_id = FindByKeyOrId(store, "state_user", "U1");
  EXPECT_EQ(by_id.key, "a");
  FoundRecord by_key = FindByKeyOrId(store, "state_user", "U2");
  EXPECT_EQ(by_key.key, "U2");
  EXPECT_EQ(FindByKeyOrId(store, "state_user", "U9").key, "U2");
  EXPECT_EQ(FindByKeyOrId(store, "state_user", "5").record, nullptr);
  EXPECT_EQ(FindByKeyOrId(store, "state_user", "").record, nullptr);
  EXPECT_EQ(FindByKeyOrId(store, "state_none", "U1").record, nullptr);
}

}  // namespace
}  // namespace slack::support
