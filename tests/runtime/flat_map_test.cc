/*
 * Checks FlatMap<int> against a std::map with a transparent comparator. One list of steps is
 * replayed on both maps, and after each step the test requires the same reported result, the same
 * members in iteration order and the same size. A second test builds maps from lists that repeat
 * keys. Range construction, inserting one by one and an initializer list keep the first member for
 * a key, while FromMembers and TakeMembers keep the last. Other tests check that arguments
 * referring into the map survive its growth, and that the record Map of values iterates in key
 * order and compares by contents.
 */
#include "twin/flat_map.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "twin/value.h"

namespace twin {
namespace {

using Model = std::map<std::string, int, std::less<>>;
using Flat = FlatMap<int>;

// The members of m in iteration order.
template <class M>
std::vector<std::pair<std::string, int>> Members(const M& m) {
  // Both map types are copied into plain std::pair<std::string, int>, so they can be compared with
  // == and printed by gtest even though their element types may differ.
  std::vector<std::pair<std::string, int>> out;
  for (const auto& [k, v] : m) out.emplace_back(k, v);
  return out;
}

// One step applied alike to the flat map and to std::map; each returns what
// the operation reports, so that results as well as contents must agree.
struct Step {
  std::string_view name;
  // Both pointers run the same body, so any difference between their strings, or between the maps
  // afterwards, comes from FlatMap.
  std::string (*flat)(Flat&);
  std::string (*model)(Model&);
};

// On a repeated key the returned iterator shows the old value, so inserting b=9 over b=1 reports
// "b=1 kept".
template <class M>
std::string Insert(M& m, std::string k, int v) {
  auto [it, inserted] = m.insert({k, v});
  return it->first + "=" + std::to_string(it->second) + (inserted ? " new" : " kept");
}
template <class M>
std::string Emplace(M& m, std::string k, int v) {
  auto [it, inserted] = m.emplace(k, v);
  return it->first + "=" + std::to_string(it->second) + (inserted ? " new" : " kept");
}
// try_emplace leaves an existing member untouched, so the second c step reports "c=4 kept" rather
// than 7.
template <class M>
std::string TryEmplace(M& m, std::string k, int v) {
  auto [it, inserted] = m.try_emplace(k, v);
  return it->first + "=" + std::to_string(it->second) + (inserted ? " new" : " kept");
}
// Only the key is reported because insert_or_assign always stores v; the flag alone tells a new
// member from an overwritten one.
template <class M>
std::string Assign(M& m, std::string k, int v) {
  auto [it, inserted] = m.insert_or_assign(k, v);
  return it->first + (inserted ? " new" : " assigned");
}
// operator[] value-initializes a missing value to 0, so the new "bb" reports 100 and the existing
// a=2 reports 102.
template <class M>
std::string Index(M& m, std::string k) {
  int& v = m[k];
  v += 100;
  return std::to_string(v);
}
template <class M>
std::string EraseKey(M& m, std::string k) {
  return std::to_string(m.erase(k));
}
// The map must not be empty. The erase returns the member after the erased one, which is the new
// first key, or "end" once the last member is gone.
template <class M>
std::string EraseFirst(M& m) {
  auto next = m.erase(m.begin());
  return next == m.end() ? "end" : next->first;
}
// In the replay, "b" is present and gives "b,ba,1y". "bc" is absent, so both bounds land on the
// next key and the step gives "c,c,0n".
template <class M>
std::string Bounds(M& m, std::string k) {
  auto lo = m.lower_bound(k);
  auto hi = m.upper_bound(k);
  return (lo == m.end() ? "end" : lo->first) + "," + (hi == m.end() ? "end" : hi->first) + "," +
         std::to_string(m.count(k)) + (m.contains(k) ? "y" : "n");
}
// Passing a string_view checks heterogeneous lookup; the model accepts it only because its
// comparator is std::less<>.
template <class M>
std::string Find(M& m, std::string k) {
  auto it = m.find(std::string_view(k));
  return it == m.end() ? "absent" : std::to_string(it->second);
}
// The exception is turned into a string, so both maps must throw std::out_of_range and not some
// other type.
template <class M>
std::string At(M& m, std::string k) {
  try {
    return std::to_string(m.at(k));
  } catch (const std::out_of_range&) {
    return "out_of_range";
  }
}
// The hint is always end(). The "ba" step gives a hint in the wrong place and must still put the
// member in order. The "a" step names an existing key and must return the old a=102 unchanged.
template <class M>
std::string Hinted(M& m, std::string k, int v) {
  auto it = m.emplace_hint(m.end(), k, v);
  return it->first + "=" + std::to_string(it->second);
}

// The body is expanded twice, once in each lambda. Inside the body, m is a Flat& in one lambda and
// a Model& in the other, so each template above is instantiated for both types.
#define BOTH(name, body)                               \
  Step {                                               \
    name, [](Flat& m) -> std::string { return body; }, \
        [](Model& m) -> std::string { return body; }   \
  }

// The steps run in order and build on each other. Before the bounds steps, the keys in order are
// "", "Z", "a", "b", "ba", "bb", "c", "d" and then the high-byte keys; uppercase "Z" sorts before
// lowercase. The first-key erasures then remove "" and "Z" and report "Z" and then "a".
const Step kSteps[] = {
    BOTH("insert_b", Insert(m, "b", 1)),
    BOTH("insert_a", Insert(m, "a", 2)),
    BOTH("insert_b_again_keeps", Insert(m, "b", 9)),
    BOTH("emplace_d", Emplace(m, "d", 3)),
    BOTH("emplace_d_again_keeps", Emplace(m, "d", 8)),
    BOTH("try_emplace_c", TryEmplace(m, "c", 4)),
    BOTH("try_emplace_c_keeps", TryEmplace(m, "c", 7)),
    BOTH("assign_c", Assign(m, "c", 5)),
    BOTH("assign_empty_key", Assign(m, "", 6)),
    BOTH("index_existing", Index(m, "a")),
    BOTH("index_new", Index(m, "bb")),
    BOTH("bytes_not_chars", Insert(m, "\xc3\xa9", 10)),
    BOTH("upper_case_first", Insert(m, "Z", 11)),
    BOTH("hint_append", Hinted(m, "\xff", 12)),
    BOTH("hint_wrong_place", Hinted(m, "ba", 13)),
    BOTH("hint_existing", Hinted(m, "a", 14)),
    BOTH("bounds_present", Bounds(m, "b")),
    BOTH("bounds_between", Bounds(m, "bc")),
    BOTH("bounds_past_end", Bounds(m, "\xff\xff")),
    BOTH("find_present", Find(m, "bb")),
    BOTH("find_prefix_only", Find(m, "bbb")),
    BOTH("at_present", At(m, "d")),
    BOTH("at_absent", At(m, "q")),
    BOTH("erase_present", EraseKey(m, "c")),
    BOTH("erase_absent", EraseKey(m, "c")),
    BOTH("erase_first", EraseFirst(m)),
    BOTH("erase_first_again", EraseFirst(m)),
};

#undef BOTH

// The member check is an ASSERT, so the test stops at the first divergence instead of repeating it
// through every later step.
TEST(FlatMap, AgreesWithStdMapStepByStep) {
  Flat flat;
  Model model;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.flat(flat), s.model(model));
    ASSERT_EQ(Members(flat), Members(model));
    EXPECT_EQ(flat.size(), model.size());
  }
  // The loop is bounded by the model's size. A flat map holding extra members therefore survives
  // the loop and fails the final empty check.
  while (!model.empty()) {
    ASSERT_EQ(EraseFirst(flat), EraseFirst(model));
  }
  EXPECT_TRUE(flat.empty());
}

TEST(FlatMap, BuildsSortedKeepingTheFirstOfRepeatedKeys) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, int>> given;
  };
  const Case cases[] = {
      {"empty", {}},
      {"ascending", {{"a", 1}, {"b", 2}, {"c", 3}}},
      {"descending", {{"c", 1}, {"b", 2}, {"a", 3}}},
      {"repeated_adjacent", {{"a", 1}, {"a", 2}, {"b", 3}}},
      {"repeated_apart", {{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}, {"b", 5}}},
      {"prefixes", {{"ab", 1}, {"a", 2}, {"abc", 3}, {"", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Range construction keeps the first of each repeated key, as std::map does. For example,
    // "repeated_apart" gives a=2 and b=1.
    Flat flat(c.given.begin(), c.given.end());
    Model model(c.given.begin(), c.given.end());
    EXPECT_EQ(Members(flat), Members(model));
    Flat listed;
    // Inserting the pairs one at a time must produce a map equal under FlatMap's own ==.
    for (const auto& member : c.given) listed.insert(member);
    EXPECT_TRUE(listed == flat);

    // Taken whole, the last of repeated keys stays, as assigning one by one.
    Model assigned;
    for (const auto& [k, v] : c.given) assigned.insert_or_assign(k, v);
    // FromMembers takes unsorted storage that may repeat keys. For "repeated_apart" it must give
    // a=4 and b=5, the last value of each key.
    Flat taken = Flat::FromMembers(Flat::storage(c.given.begin(), c.given.end()));
    EXPECT_EQ(Members(taken), Members(assigned));
    // TakeMembers moves the sorted storage out and leaves the map empty; the storage it returns
    // iterates in key order.
    Flat::storage back = taken.TakeMembers();
    EXPECT_TRUE(taken.empty());
    std::vector<std::pair<std::string, int>> taken_out;
    for (const auto& [k, v] : back) taken_out.emplace_back(k, v);
    EXPECT_EQ(taken_out, Members(assigned));
  }
  // Small and large maps are sorted apart; both keep the same member of a
  // repeated key. Keys come in a scrambled order with every third repeated.
  for (int n : {2, 31, 32, 33, 80}) {
    SCOPED_TRACE(n);
    std::vector<std::pair<std::string, int>> given;
    for (int i = 0; i < n; ++i)
      given.emplace_back("k" + std::to_string((i * 7919) % (n - n / 3)), i);
    Flat flat(given.begin(), given.end());
    EXPECT_EQ(Members(flat), Members(Model(given.begin(), given.end())));
    Model assigned;
    for (const auto& [k, v] : given) assigned.insert_or_assign(k, v);
    EXPECT_EQ(Members(Flat::FromMembers(Flat::storage(given.begin(), given.end()))),
              Members(assigned));
  }
  // An initializer list behaves like range construction, so the first y=1 stays and y=3 is
  // dropped.
  Flat literal{{"y", 1}, {"x", 2}, {"y", 3}};
  EXPECT_EQ(Members(literal), (std::vector<std::pair<std::string, int>>{{"x", 2}, {"y", 1}}));
}

// An argument that refers into the map itself survives the map's growth.
TEST(FlatMap, ArgumentsFromTheSameMapSurviveGrowth) {
  // Each value in the map is a 100-character string, so a changed or dangling copy shows up as a
  // mismatch.
  FlatMap<std::string> m;
  m.try_emplace("a", std::string(100, 'x'));
  for (int i = 0; i < 40; ++i) {
    std::string key = std::string("k") += std::to_string(i);
    // m.at("a") is a reference into m that is passed to a call which may add a member. By the end
    // the map holds 81 members, so some of these calls must read the argument across a growth of
    // the storage.
    m.insert_or_assign(key, m.at("a"));
    // This copies from the member that was just assigned, so the reference passed is to a member
    // added in the same round.
    m.try_emplace(key + "t", m.at(key));
  }
  for (const auto& [k, v] : m) EXPECT_EQ(v, std::string(100, 'x')) << k;
}

// Records are maps of values: the order they keep is the order JSON writes.
TEST(FlatMap, RecordsOfValues) {
  Map record{{"ts", "1.2"}, {"channel", "C1"}, {"blocks", Value::EmptyList()}};
  record["type"] = "message";
  record.erase("channel");
  std::vector<std::string> keys;
  for (const auto& [k, v] : record) keys.push_back(k);
  // Iteration gives "blocks", "ts", "type", which is byte order and not insertion order; "type"
  // was added last and "channel" is gone.
  EXPECT_EQ(keys, (std::vector<std::string>{"blocks", "ts", "type"}));
  // The copy must be independent: changing the copy's "ts" must leave the original unchanged, so
  // the two maps stop comparing equal.
  Map copy = record;
  EXPECT_TRUE(copy == record);
  copy["ts"] = "1.3";
  EXPECT_FALSE(copy == record);
}

}  // namespace
}  // namespace twin
