// Store operations at the built-in world's sizes: 45 user records and about
// 3,000 message records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "twin/page.h"
#include "twin/store.h"
#include "twin/value.h"

namespace twin {
namespace {

constexpr int kUsers = 45;
constexpr int kMessages = 3000;

std::string UserKey(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U%08d", i);
  return buf;
}

std::string MessageKey(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "C%03d/1772323200.%06d", i % 12, i);
  return buf;
}

// A store filled the way the world fills it: users with a nested profile,
// messages with a few text fields.
Store& World() {
  static Store* store = [] {
    auto* s = new Store();
    for (int i = 0; i < kUsers; ++i) {
      std::string key = UserKey(i);
      MapRef profile = Object({{"real_name", "User " + std::to_string(i)},
                               {"display_name", "user" + std::to_string(i)},
                               {"email", "user" + std::to_string(i) + "@example.com"}});
      s->Put("state_user", key,
             Object({{"id", key},
                     {"name", "login" + std::to_string(i)},
                     {"team_id", "T00000001"},
                     {"presence", "active"},
                     {"profile", Value(profile)}}));
    }
    for (int i = 0; i < kMessages; ++i) {
      std::string key = MessageKey(i);
      s->Put("state_message", key,
             Object({{"ts", key.substr(5)},
                     {"channel", key.substr(0, 4)},
                     {"user", UserKey(i % kUsers)},
                     {"text", "message number " + std::to_string(i)}}));
    }
    return s;
  }();
  return *store;
}

void BM_Get(benchmark::State& state) {
  Store& s = World();
  const std::string key = UserKey(kUsers / 2);
  for (auto _ : state) benchmark::DoNotOptimize(s.Get("state_user", key));
}
BENCHMARK(BM_Get);

void BM_LookupByKey(benchmark::State& state) {
  Store& s = World();
  const std::string key = UserKey(kUsers / 2);
  for (auto _ : state) benchmark::DoNotOptimize(s.Lookup("state_user", "id", key));
}
BENCHMARK(BM_LookupByKey);

// The worst case of the fallback: the match is the last of 45 records.
void BM_LookupByFieldScan(benchmark::State& state) {
  Store& s = World();
  const std::string login = "login" + std::to_string(kUsers - 1);
  for (auto _ : state) {
    MapRef r = s.Lookup("state_user", "name", login);
    if (!r) state.SkipWithError("no match");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LookupByFieldScan);

// A handler's write: copy the stored record, change one field, put it back.
void BM_PutCopiedRecord(benchmark::State& state) {
  Store& s = World();
  const std::string key = UserKey(kUsers / 2);
  bool away = false;
  for (auto _ : state) {
    MapRef copy = CopyRecord(s.Get("state_user", key));
    (*copy)["presence"] = Value(away ? "away" : "active");
    away = !away;
    s.Put("state_user", key, std::move(copy));
  }
}
BENCHMARK(BM_PutCopiedRecord);

void BM_KeysMessages(benchmark::State& state) {
  Store& s = World();
  for (auto _ : state) benchmark::DoNotOptimize(s.Keys("state_message"));
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_KeysMessages);

}  // namespace
}  // namespace twin
