#include "twin/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "twin/value.h"

namespace twin {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

MapRef User(std::string_view id) { return Object({{"id", id}}); }

TEST(Store, GetHandsOutTheStoredMapItself) {
  Store s;
  MapRef rec = Object({{"name", "alice"}});
  s.Put("state_user", "U1", rec);
  MapRef got = s.Get("state_user", "U1");
  ASSERT_EQ(got, rec);
  // Changing the handed-out map changes the stored record without another Put.
  (*got)["name"] = Value("bob");
  EXPECT_EQ(s.Get("state_user", "U1")->at("name"), Value("bob"));

  MapRef replacement = Object({{"name", "carol"}});
  s.Put("state_user", "U1", replacement);
  EXPECT_EQ(s.Get("state_user", "U1"), replacement);
  EXPECT_EQ(s.Count("state_user"), 1u);
}

TEST(Store, AbsentRegistersReadAsEmpty) {
  Store s;
  EXPECT_EQ(s.Get("nope", "k"), nullptr);
  EXPECT_THAT(s.Keys("nope"), IsEmpty());
  EXPECT_EQ(s.Count("nope"), 0u);
  EXPECT_THAT(s.All("nope"), IsEmpty());
  EXPECT_THAT(s.Query("nope", [](const MapRef&) { return true; }), IsEmpty());
  EXPECT_EQ(s.Lookup("nope", "id", "U1"), nullptr);
  EXPECT_EQ(s.Table("nope"), nullptr);
  s.Delete("nope", "k");
  EXPECT_EQ(s.Table("nope"), nullptr);

  s.Put("state_user", "U1", User("U1"));
  s.Delete("state_user", "missing");
  EXPECT_EQ(s.Count("state_user"), 1u);
  s.Delete("state_user", "U1");
  EXPECT_EQ(s.Get("state_user", "U1"), nullptr);
  EXPECT_EQ(s.Count("state_user"), 0u);
}

TEST(Store, KeysAscendByBytes) {
  Store s;
  for (std::string_view k : {"b", "\xc3\xa9", "B", "a", "", "ab", "z"}) s.Put("r", k, User(k));
  EXPECT_THAT(s.Keys("r"), ElementsAre("", "B", "a", "ab", "b", "z", "\xc3\xa9"));
  std::vector<MapRef> all = s.All("r");
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all.front(), s.Get("r", ""));
}

// Puts in every order a register sees: ascending runs (a channel's
// messages), a key before the last one put, a replacement and a delete of the
// last row put, and puts after each.
TEST(Store, PutsInAnyOrderKeepEveryRow) {
  Store s;
  const char* order[] = {"c:1", "c:2", "c:3", "a:1", "c:4", "b:1", "c:5", "c:35",
                         "c:4", "d:1", "c:6", "0", "c:7", "c:8"};
  for (const char* k : order) s.Put("m", k, User(k));
  s.Delete("m", "c:8");  // the last row put
  s.Put("m", "c:9", User("c:9"));
  s.Put("m", "c:85", User("c:85"));
  s.Delete("m", "c:85");
  s.Delete("m", "c:9");
  s.Put("m", "c:8", User("c:8"));
  EXPECT_THAT(s.Keys("m"), ElementsAre("0", "a:1", "b:1", "c:1", "c:2", "c:3", "c:35", "c:4",
                                       "c:5", "c:6", "c:7", "c:8", "d:1"));
  for (const std::string& k : s.Keys("m")) {
    ASSERT_NE(s.Get("m", k), nullptr) << k;
    EXPECT_EQ(s.Get("m", k)->at("id"), Value(k));
  }
  // A replacement of the last row put keeps one row under that key.
  s.Put("m", "c:8", Object({{"id", "again"}}));
  s.Put("m", "c:8", Object({{"id", "third"}}));
  EXPECT_EQ(s.Count("m"), 13u);
  EXPECT_EQ(s.Get("m", "c:8")->at("id"), Value("third"));
  s.Clear();
  s.Put("m", "c:1", User("c:1"));
  s.Put("m", "c:0", User("c:0"));
  EXPECT_THAT(s.Keys("m"), ElementsAre("c:0", "c:1"));
}

TEST(Store, NullRecordIsStoredAsEmptyRecord) {
  Store s;
  s.Put("r", "k", nullptr);
  MapRef got = s.Get("r", "k");
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(got->empty());
}

class StoreLookup : public testing::Test {
 protected:
  void SetUp() override {
    // Under the key U1 a record whose id says otherwise; two records elsewhere
    // whose id is U2, the smaller key first in byte order.
    s_.Put("state_user", "U1", User("somebody_else"));
    s_.Put("state_user", "m_z", User("U2"));
    s_.Put("state_user", "m_b", User("U2"));
    s_.Put("state_user", "num", Object({{"id", 5}}));
    s_.Put("state_user", "dbl", Object({{"id", 7.0}}));
    s_.Put("state_user", "", User("empty_key"));
    s_.Put("state_user", "no_id", Object({{"name", "U3"}}));
  }
  Store s_;
};

TEST_F(StoreLookup, KeyWinsThenSmallestKeyWithEqualText) {
  EXPECT_EQ(s_.Lookup("state_user", "id", "U1"), s_.Get("state_user", "U1"));
  EXPECT_EQ(s_.Lookup("state_user", "id", "somebody_else"), s_.Get("state_user", "U1"));
  EXPECT_EQ(s_.Lookup("state_user", "id", "U2"), s_.Get("state_user", "m_b"));
  EXPECT_EQ(s_.Lookup("state_user", "name", "U3"), s_.Get("state_user", "no_id"));
}

TEST_F(StoreLookup, FindsNothing) {
  struct Case {
    std::string_view name, field, value;
  };
  const Case kCases[] = {
      {"empty_value_even_with_empty_key", "id", ""},
      {"number_never_matches_text", "id", "5"},
      {"double_never_matches_text", "id", "7"},
      {"case_differs", "id", "u2"},
      {"prefix_only", "id", "U"},
      {"other_field", "name", "U2"},
      {"no_match", "id", "U9"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(s_.Lookup("state_user", c.field, c.value), nullptr) << c.name;
  }
}

TEST(Store, QueryPassesStoredMaps) {
  Store s;
  s.Put("r", "a", Object({{"n", 1}}));
  s.Put("r", "b", Object({{"n", 2}}));
  s.Put("r", "c", Object({{"n", 3}}));
  std::vector<MapRef> odd =
      s.Query("r", [](const MapRef& m) { return m->at("n").int_value() % 2 == 1; });
  ASSERT_EQ(odd.size(), 2u);
  // No order is promised: compare as a set of stored pointers.
  EXPECT_THAT(odd, testing::UnorderedElementsAre(s.Get("r", "a"), s.Get("r", "c")));
}

TEST(Store, SeedMergesIntoACopyThatReplacesTheStoredMap) {
  Store s;
  MapRef first = Object({{"a", 1}, {"b", 2}});
  s.Seed({{"state_x", {{"k", first}}}});
  // An absent record is put as given.
  ASSERT_EQ(s.Get("state_x", "k"), first);

  MapRef second = Object({{"b", 3}, {"c", 4}});
  EXPECT_EQ(s.seedTarget("state_x", "k", second), first);
  EXPECT_EQ(s.PostMergeFields("state_x", "k", second), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(s.PostMergeFields("state_x", "other", second), (std::set<std::string>{"b", "c"}));
  EXPECT_EQ(s.seedTarget("state_x", "other", second), nullptr);

  s.Seed({{"state_x", {{"k", second}}}});
  MapRef got = s.Get("state_x", "k");
  EXPECT_EQ(Value(got), Value(Object({{"a", 1}, {"b", 3}, {"c", 4}})));
  // A map handed out before the merge never changes under its holder.
  EXPECT_NE(got, first);
  EXPECT_EQ(Value(first), Value(Object({{"a", 1}, {"b", 2}})));
  EXPECT_EQ(s.Count("state_x"), 1u);
  // The incoming map itself is left as it was.
  EXPECT_EQ(second->size(), 2u);
}

TEST(Store, ClearKeepsActorAndOwnerTable) {
  Store s;
  s.SetOwnerScoped({{"state_draft", "user"}});
  s.SetActor("U1");
  s.Put("state_user", "U1", User("U1"));
  s.Put("state_draft", "d1", Object());
  s.Clear();
  EXPECT_EQ(s.Count("state_user"), 0u);
  EXPECT_EQ(s.Count("state_draft"), 0u);
  EXPECT_EQ(s.actor(), "U1");
  s.Put("state_draft", "d2", Object());
  EXPECT_EQ(s.GetFor("state_draft", "U1", "d2")->at("user"), Value("U1"));
}

TEST(Store, ActorDefaultsToMember) {
  Store s;
  EXPECT_EQ(s.actor(), "member");
  s.SetActor("U7");
  EXPECT_EQ(s.actor(), "U7");
  s.SetActor("");
  EXPECT_EQ(s.actor(), "member");
}

class OwnerScopedStore : public testing::Test {
 protected:
  void SetUp() override {
    s_.SetOwnerScoped({{"state_draft", "user"}});
    s_.SetActor("U1");
  }
  Store s_;
};

TEST_F(OwnerScopedStore, PutFilesUnderTheNamedOwner) {
  s_.Put("state_draft", "mine", Object({{"text", "a"}}));
  s_.Put("state_draft", "theirs", Object({{"user", "U2"}}));
  s_.Put("state_draft", "odd", Object({{"user", 5}}));
  s_.Put("state_draft", "blank", Object({{"user", ""}}));

  // A missing, non-text or empty owner field becomes the actor.
  EXPECT_EQ(s_.Get("state_draft", "mine")->at("user"), Value("U1"));
  EXPECT_EQ(s_.Get("state_draft", "odd")->at("user"), Value("U1"));
  EXPECT_EQ(s_.Get("state_draft", "blank")->at("user"), Value("U1"));
  EXPECT_THAT(s_.Keys("state_draft"), ElementsAre("blank", "mine", "odd"));
  EXPECT_EQ(s_.Get("state_draft", "theirs"), nullptr);
  EXPECT_EQ(s_.GetFor("state_draft", "U2", "theirs")->at("user"), Value("U2"));

  s_.SetActor("U2");
  EXPECT_EQ(s_.Count("state_draft"), 1u);
  EXPECT_EQ(s_.Lookup("state_draft", "user", "U2"), s_.Get("state_draft", "theirs"));
  s_.Delete("state_draft", "mine");  // only the current partition
  EXPECT_NE(s_.GetFor("state_draft", "U1", "mine"), nullptr);
  EXPECT_EQ(s_.AllFor("state_draft", "U1").size(), 3u);

  // Ordinary registers ignore the actor.
  s_.Put("state_user", "U1", User("U1"));
  s_.SetActor("U1");
  EXPECT_NE(s_.Get("state_user", "U1"), nullptr);
}

TEST_F(OwnerScopedStore, PutNeverChangesTheMapItIsGiven) {
  // A record naming another owner, or none, is stored as a copy naming the
  // owner; the caller's map stays as it was.
  MapRef given = Object({{"v", 1}});
  s_.PutFor("state_draft", "U3", "d", given);
  EXPECT_EQ(given->count("user"), 0u);
  EXPECT_EQ(s_.GetFor("state_draft", "U3", "d")->at("user"), Value("U3"));

  MapRef named = Object({{"user", "U3"}, {"v", 2}});
  s_.Put("state_draft", "e", named);
  // A record that already names its owner is stored itself.
  EXPECT_EQ(s_.GetFor("state_draft", "U3", "e"), named);
}

TEST_F(OwnerScopedStore, PutForAndSeedUseTheOwnersPartition) {
  s_.PutFor("state_draft", "U3", "d", Object({{"user", "U1"}, {"v", 1}}));
  EXPECT_EQ(s_.Get("state_draft", "d"), nullptr);
  MapRef stored = s_.GetFor("state_draft", "U3", "d");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->at("user"), Value("U3"));

  MapRef incoming = Object({{"user", "U3"}, {"v", 2}});
  EXPECT_EQ(s_.seedTarget("state_draft", "d", incoming), stored);
  s_.Seed({{"state_draft", {{"d", incoming}}}});
  MapRef merged = s_.GetFor("state_draft", "U3", "d");
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->at("v"), Value(2));

  // Without an owner field the seed goes to the actor's partition.
  s_.Seed({{"state_draft", {{"d", Object({{"v", 3}})}}}});
  EXPECT_EQ(s_.Get("state_draft", "d")->at("user"), Value("U1"));
  EXPECT_EQ(s_.GetFor("state_draft", "U3", "d")->at("v"), Value(2));
}

TEST(Store, StampChangesWithEveryWriteToItsRegisterOnly) {
  Store a;
  Store b;
  // Two fresh stores never share a stamp.
  EXPECT_NE(a.Stamp("r"), b.Stamp("r"));

  struct Case {
    const char* name;
    std::function<void(Store&)> write;
    bool changes;
  };
  const std::vector<Case> cases = {
      {"put", [](Store& s) { s.Put("r", "k", Object({{"n", 1}})); }, true},
      {"put again", [](Store& s) { s.Put("r", "k", Object({{"n", 2}})); }, true},
      {"seed", [](Store& s) { s.Seed({{"r", {{"k", Object({{"n", 3}})}}}}); }, true},
      {"delete", [](Store& s) { s.Delete("r", "k"); }, true},
      {"delete of an absent key", [](Store& s) { s.Delete("r", "k"); }, false},
      {"put elsewhere", [](Store& s) { s.Put("other", "k", nullptr); }, false},
      {"reads", [](Store& s) { (void)s.Get("r", "k"); (void)s.All("r"); }, false},
      {"clear", [](Store& s) { s.Clear(); }, true},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = a.Stamp("r");
    c.write(a);
    EXPECT_EQ(a.Stamp("r") != before, c.changes) << c.name;
  }
}

TEST(Store, StampCoversEveryOwnerPartition) {
  Store s;
  s.SetOwnerScoped({{"state_dnd", "user"}});
  const std::uint64_t before = s.Stamp("state_dnd");
  s.PutFor("state_dnd", "U2", "k", Object({{"x", 1}}));
  const std::uint64_t after_other = s.Stamp("state_dnd");
  EXPECT_NE(after_other, before);
  s.Put("state_dnd", "k", Object({{"x", 2}}));
  EXPECT_NE(s.Stamp("state_dnd"), after_other);
}

TEST(Store, MemoLivesWhileItsStampHolds) {
  Store s;
  s.Put("r", "k", Object({{"n", 1}}));
  const std::uint64_t stamp = s.Stamp("r");
  auto data = std::make_shared<int>(7);
  s.SetMemo("count", stamp, data);
  EXPECT_EQ(s.Memo("count", stamp), data);
  EXPECT_EQ(s.Memo("other", stamp), nullptr);

  s.Put("r", "k", Object({{"n", 2}}));
  EXPECT_EQ(s.Memo("count", s.Stamp("r")), nullptr);
  // A memo set again replaces the old one.
  s.SetMemo("count", s.Stamp("r"), std::make_shared<int>(8));
  EXPECT_EQ(*std::static_pointer_cast<int>(s.Memo("count", s.Stamp("r"))), 8);

  const std::uint64_t kept = s.Stamp("r");
  s.Clear();
  EXPECT_EQ(s.Memo("count", kept), nullptr);
}

// The keys Where gives for one value, in its order.
std::vector<std::string> KeysWhere(const Store& s, std::string_view reg, std::string_view field,
                                   std::string_view value) {
  std::vector<std::string> keys;
  if (const Store::KeyIndex* rows = s.Where(reg, field, value)) {
    for (const Store::Entry* e : *rows) keys.push_back(e->first);
  }
  return keys;
}

std::vector<std::string> KeysByTime(const Store& s, std::string_view value) {
  std::vector<std::string> keys;
  if (const Store::TimeIndex* rows = s.WhereByTime("m", "channel", value, "ts")) {
    for (const auto& [micros, e] : *rows) keys.push_back(e->first);
  }
  return keys;
}

MapRef Message(std::string_view channel, Value ts) {
  return Object({{"channel", channel}, {"ts", std::move(ts)}});
}

// Every write path keeps the index, whether the index was built before the
// records arrived or after.
TEST(StoreIndex, EveryWriteKeepsTheIndex) {
  for (bool declared_first : {true, false}) {
    Store s;
    if (declared_first) s.DeclareIndex("m", "channel");
    s.Put("m", "b", Message("C1", "2.0"));
    s.Put("m", "a", Message("C1", "1.0"));
    s.Put("m", "c", Message("C2", "3.0"));
    s.Put("m", "d", Object({{"channel", 5}}));  // not a text: in no bucket
    EXPECT_THAT(KeysWhere(s, "m", "channel", "C1"), ElementsAre("a", "b")) << declared_first;
    EXPECT_THAT(KeysWhere(s, "m", "channel", "C2"), ElementsAre("c"));
    EXPECT_EQ(s.Where("m", "channel", "C3"), nullptr);
    EXPECT_EQ(s.Where("m", "channel", "5"), nullptr);

    // A replacement moves the record to its new value's bucket.
    s.Put("m", "b", Message("C2", "2.0"));
    EXPECT_THAT(KeysWhere(s, "m", "channel", "C1"), ElementsAre("a"));
    EXPECT_THAT(KeysWhere(s, "m", "channel", "C2"), ElementsAre("b", "c"));
    s.Delete("m", "a");
    EXPECT_EQ(s.Where("m", "channel", "C1"), nullptr);
    s.Seed({{"m", {{"c", Object({{"channel", "C1"}})}, {"e", Message("C2", "4.0")}}}});
    EXPECT_THAT(KeysWhere(s, "m", "channel", "C1"), ElementsAre("c"));
    EXPECT_THAT(KeysWhere(s, "m", "channel", "C2"), ElementsAre("b", "e"));
    // The index hands out the stored maps themselves.
    EXPECT_EQ(s.RecordsWhere("m", "channel", "C1"), std::vector<MapRef>{s.Get("m", "c")});

    s.Clear();
    EXPECT_EQ(s.Where("m", "channel", "C1"), nullptr);
    s.Put("m", "z", Message("C1", "9.0"));
    EXPECT_THAT(KeysWhere(s, "m", "channel", "C1"), ElementsAre("z"));
  }
}

TEST(StoreIndex, TimeOrderIsNewestFirstWithTiesInKeyOrder) {
  Store s;
  s.Put("m", "k1", Message("C1", "10.000001"));
  s.Put("m", "k2", Message("C1", "10.5"));
  s.Put("m", "k0", Message("C1", "10.5"));
  s.Put("m", "k3", Message("C1", 11));          // a number reads as seconds
  s.Put("m", "k4", Message("C1", "not a time"));  // left out of the time view
  s.Put("m", "k5", Message("C2", "12"));
  EXPECT_THAT(KeysByTime(s, "C1"), ElementsAre("k3", "k0", "k2", "k1"));
  EXPECT_THAT(KeysWhere(s, "m", "channel", "C1"), ElementsAre("k0", "k1", "k2", "k3", "k4"));

  // A new time re-sorts the record; a delete takes it out.
  s.Put("m", "k1", Message("C1", "20"));
  s.Delete("m", "k3");
  EXPECT_THAT(KeysByTime(s, "C1"), ElementsAre("k1", "k0", "k2"));
  EXPECT_THAT(KeysByTime(s, "C2"), ElementsAre("k5"));
}

TEST(StoreIndex, StampMovesOnlyForItsOwnValue) {
  Store s;
  s.Put("m", "a", Message("C1", "1"));
  s.Put("m", "b", Message("C2", "1"));
  const std::uint64_t c1 = s.WhereStamp("m", "channel", "C1");
  const std::uint64_t c2 = s.WhereStamp("m", "channel", "C2");
  const std::uint64_t none = s.WhereStamp("m", "channel", "C9");

  s.Put("m", "c", Message("C2", "2"));
  s.Put("other", "a", Message("C1", "1"));
  EXPECT_EQ(s.WhereStamp("m", "channel", "C1"), c1);
  EXPECT_NE(s.WhereStamp("m", "channel", "C2"), c2);
  EXPECT_EQ(s.WhereStamp("m", "channel", "C9"), none);

  // Moving a record out of C1 changes C1's stamp, and so does a replacement.
  s.Put("m", "a", Message("C2", "1"));
  const std::uint64_t moved = s.WhereStamp("m", "channel", "C1");
  EXPECT_NE(moved, c1);
  s.Put("m", "d", Message("C1", "1"));
  const std::uint64_t added = s.WhereStamp("m", "channel", "C1");
  EXPECT_NE(added, moved);
  s.Put("m", "d", Message("C1", "2"));
  EXPECT_NE(s.WhereStamp("m", "channel", "C1"), added);

  const std::uint64_t before_clear = s.WhereStamp("m", "channel", "C9");
  s.Clear();
  EXPECT_NE(s.WhereStamp("m", "channel", "C9"), before_clear);
}

TEST(StoreIndex, OwnerScopedReadsTheActorsPartition) {
  Store s;
  s.SetOwnerScoped({{"state_draft", "user"}});
  s.PutFor("state_draft", "U1", "a", Object({{"channel", "C1"}}));
  s.PutFor("state_draft", "U2", "b", Object({{"channel", "C1"}}));
  s.SetActor("U1");
  EXPECT_THAT(KeysWhere(s, "state_draft", "channel", "C1"), ElementsAre("a"));
  s.Put("state_draft", "c", Object({{"channel", "C1"}}));
  EXPECT_THAT(KeysWhere(s, "state_draft", "channel", "C1"), ElementsAre("a", "c"));
  s.SetActor("U2");
  EXPECT_THAT(KeysWhere(s, "state_draft", "channel", "C1"), ElementsAre("b"));
  s.Delete("state_draft", "b");
  EXPECT_EQ(s.Where("state_draft", "channel", "C1"), nullptr);
}

// A stored map changed in place (against the store's contract) must never
// leave the index holding an entry the register no longer has.
TEST(StoreIndex, DeleteAfterAnInPlaceChangeLeavesNoEntryBehind) {
  Store s;
  s.Put("m", "a", Message("C1", "1"));
  s.Put("m", "b", Message("C1", "2"));
  (void)s.WhereByTime("m", "channel", "C1", "ts");
  (*s.Get("m", "a"))["channel"] = Value("C2");
  (*s.Get("m", "a"))["ts"] = Value("7");
  s.Delete("m", "a");
  EXPECT_THAT(KeysWhere(s, "m", "channel", "C1"), ElementsAre("b"));
  EXPECT_THAT(KeysByTime(s, "C1"), ElementsAre("b"));
  EXPECT_EQ(s.Where("m", "channel", "C2"), nullptr);
}

TEST(StoreIndex, LookupUsesAnExistingIndex) {
  Store s;
  s.Put("state_channel", "k2", Object({{"name", "general"}}));
  s.Put("state_channel", "k1", Object({{"name", "general"}}));
  s.DeclareIndex("state_channel", "name");
  EXPECT_EQ(s.Lookup("state_channel", "name", "general"), s.Get("state_channel", "k1"));
  s.Delete("state_channel", "k1");
  EXPECT_EQ(s.Lookup("state_channel", "name", "general"), s.Get("state_channel", "k2"));
  EXPECT_EQ(s.Lookup("state_channel", "name", "random"), nullptr);
}

// A derived index files each record under what its function makes of the
// key and the fields, and every write path refiles it.
TEST(StoreIndex, DerivedIndexFollowsEveryWrite) {
  // The channel before the key's colon, for records that carry none.
  auto key_channel = [](std::string_view key, const Map& m) -> std::optional<std::string> {
    if (m.contains("channel")) return std::nullopt;
    std::size_t at = key.find(':');
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(key.substr(0, at));
  };
  for (bool declared_first : {true, false}) {
    Store s;
    if (declared_first) s.DeclareIndex("m", "keyed", key_channel);
    s.Put("m", "C1:2", Object({{"text", "x"}}));
    s.Put("m", "C1:1", Object({{"text", "y"}}));
    s.Put("m", "C2:1", Message("C2", "1"));  // carries its channel: left out
    s.Put("m", "loose", Object({}));          // no colon: left out
    if (!declared_first) s.DeclareIndex("m", "keyed", key_channel);
    EXPECT_THAT(KeysWhere(s, "m", "keyed", "C1"), ElementsAre("C1:1", "C1:2")) << declared_first;
    EXPECT_EQ(s.Where("m", "keyed", "C2"), nullptr);

    s.Put("m", "C1:1", Message("C1", "1"));  // now carries its channel
    EXPECT_THAT(KeysWhere(s, "m", "keyed", "C1"), ElementsAre("C1:2"));
    s.Put("m", "C2:1", Object({}));
    EXPECT_THAT(KeysWhere(s, "m", "keyed", "C2"), ElementsAre("C2:1"));
    s.Delete("m", "C1:2");
    EXPECT_EQ(s.Where("m", "keyed", "C1"), nullptr);
    s.Seed({{"m", {{"C3:9", Object({})}}}});
    EXPECT_THAT(KeysWhere(s, "m", "keyed", "C3"), ElementsAre("C3:9"));

    // Clear keeps the definition: records put afterwards are filed again.
    s.Clear();
    EXPECT_EQ(s.Where("m", "keyed", "C3"), nullptr);
    s.Put("m", "C4:1", Object({}));
    EXPECT_THAT(KeysWhere(s, "m", "keyed", "C4"), ElementsAre("C4:1"));
    EXPECT_TRUE(s.UndeclaredIndexes().empty());
  }
}

// WhereAny merges several buckets into one walk in key order, each record
// once, whichever indexes they come from.
TEST(StoreIndex, WhereAnyMergesBucketsInKeyOrder) {
  Store s;
  s.DeclareIndex("m", "channel");
  s.DeclareIndex("m", "ts");
  s.Put("m", "d", Message("C1", "1"));
  s.Put("m", "b", Message("C2", "1"));
  s.Put("m", "a", Message("C1", "2"));
  s.Put("m", "c", Message("C3", "3"));
  auto keys = [](const std::vector<const Store::Entry*>& rows) {
    std::vector<std::string> out;
    for (const Store::Entry* e : rows) out.push_back(e->first);
    return out;
  };
  EXPECT_THAT(keys(s.WhereAny("m", {{"channel", "C1"}, {"ts", "1"}})), ElementsAre("a", "b", "d"));
  EXPECT_THAT(keys(s.WhereAny("m", {{"ts", "3"}, {"channel", "C9"}, {"channel", "C2"}})),
              ElementsAre("b", "c"));
  EXPECT_TRUE(s.WhereAny("m", {{"ts", "9"}}).empty());
  EXPECT_TRUE(s.WhereAny("absent", {{"ts", "1"}}).empty());
}

// A replacement filed where its record already was keeps its place in the
// bucket and still renews the bucket's stamp; one filed elsewhere moves.
TEST(StoreIndex, ReplacementsInPlaceRenewTheStamp) {
  Store s;
  s.DeclareIndex("m", "channel");
  s.DeclareIndex("m", "channel", "ts");
  for (const char* key : {"a", "b", "c"}) s.Put("m", key, Message("C1", "1"));
  s.Put("m", "z", Object({{"text", "no channel"}}));
  const std::uint64_t before = s.WhereStamp("m", "channel", "C1");
  s.Put("m", "b", Message("C1", "5"));
  EXPECT_THAT(KeysWhere(s, "m", "channel", "C1"), ElementsAre("a", "b", "c"));
  EXPECT_THAT(KeysByTime(s, "C1"), ElementsAre("b", "a", "c"));
  EXPECT_NE(s.WhereStamp("m", "channel", "C1"), before);
  // Records the index never filed come and go without touching it.
  const std::uint64_t filed = s.WhereStamp("m", "channel", "C1");
  s.Put("m", "z", Object({{"text", "still none"}}));
  s.Delete("m", "z");
  EXPECT_EQ(s.WhereStamp("m", "channel", "C1"), filed);
  s.Put("m", "a", Message("C2", "1"));
  EXPECT_THAT(KeysWhere(s, "m", "channel", "C1"), ElementsAre("b", "c"));
  EXPECT_THAT(KeysWhere(s, "m", "channel", "C2"), ElementsAre("a"));
}

// A read of an index that was never declared still answers, and is named.
TEST(StoreIndex, ReadsOfUndeclaredIndexesAreNamed) {
  Store s;
  s.DeclareIndex(StoreIndex{"m", "channel", "", {}});
  s.DeclareIndex(StoreIndex{"m", "channel", "ts", {}});
  s.Put("m", "a", Message("C1", "1.5"));
  s.Put("m", "b", Message("C2", "1.5"));
  ASSERT_NE(s.Where("m", "channel", "C1"), nullptr);
  ASSERT_NE(s.WhereByTime("m", "channel", "C1", "ts"), nullptr);
  EXPECT_TRUE(s.UndeclaredIndexes().empty());
  EXPECT_EQ(s.Lookup("m", "ts", "1.5"), s.Get("m", "a"));
  EXPECT_EQ(s.Lookup("m", "ts", "2.5"), nullptr);
  EXPECT_EQ(s.Lookup("m", "zzz", "a"), s.Get("m", "a"));  // the key itself: no index read
  ASSERT_NE(s.WhereByTime("m", "ts", "1.5", "ts"), nullptr);
  EXPECT_THAT(s.UndeclaredIndexes(), ElementsAre("m ts", "m ts ts"));
}

}  // namespace
}  // namespace twin
