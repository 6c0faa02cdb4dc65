// chat.postMessage under concurrent callers, through the real pipeline and
// the built-in world, in process: no acknowledged post is lost, and a reset
// in the middle of the load leaves the seeded world plus whole posts only.
//
// The benchmark's load is 64 connections for many seconds; here a few dozen
// callers post a few hundred messages each, which keeps each case to a few
// seconds under the sanitizers while still making the callers queue for the
// state lock all the time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/server_impl.h"
#include "slack/routes.h"
#include "slack/twin_config.h"
#include "tests/testing/fixture.h"
#include "twin/page.h"

namespace twin::testing {
namespace {

constexpr char kMessages[] = "state_message";
constexpr int kCallers = 24;
constexpr int kPostsEach = 60;

// The real configuration with its scenario packs: a reset re-seeds the world.
class LoadedWorld : public ::testing::Test {
 protected:
  LoadedWorld() : t_(slack::Spec()) {
    slack::registerRoutes(t_.server());
    Reset();
    if (MapRef general = World().Lookup("state_channel", "name", "general")) {
      general_ = AsString(general->at("id"));
    }
  }

  void Reset() { ASSERT_LT(t_.Call("POST", "/_quelvo/reset").status, 300); }
  Store& World() { return ImplOf(t_.server()).store; }
  // The message records, by key. REQUIRES: no load running.
  std::map<std::string, MapRef> Messages() {
    const auto* table = World().Table(kMessages);
    return table ? std::map<std::string, MapRef>(table->begin(), table->end())
                 : std::map<std::string, MapRef>();
  }

  struct Acked {
    std::set<std::string> ts;  // of every "ok":true answer
    int count = 0;             // "ok":true answers
  };
  // Runs kCallers threads of kPostsEach posts into #general (and, when given,
  // during_load once a third of them are answered).
  Acked PostFromAll(const std::function<void()>& during_load = nullptr) {
    std::mutex mu;
    Acked acked;
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        for (int i = 0; i < kPostsEach; ++i) {
          Answer a = t_.PostForm(
              "/chat.postMessage",
              {{"channel", general_}, {"text", std::to_string(c) + "/" + std::to_string(i)}});
          ++answered;
          const Value* ok = a.json.Find("ok");
          if (a.status != 200 || !ok || !ok->is_bool() || !ok->bool_value()) continue;
          std::lock_guard<std::mutex> lock(mu);
          acked.ts.insert(AsString(*a.json.Find("ts")));
          ++acked.count;
        }
      });
    }
    if (during_load) {
      while (answered.load() < kCallers * kPostsEach / 3) std::this_thread::yield();
      during_load();
    }
    for (std::thread& t : callers) t.join();
    return acked;
  }

  Twin t_;
  std::string general_;
};

// The fields every stored post carries.
bool WholePost(const Map& m, const std::string& channel) {
  for (const char* f : {"channel", "ts", "type", "text", "user", "bot_id", "app_id", "team"}) {
    auto it = m.find(f);
    if (it == m.end() || !it->second.is_string()) return false;
  }
  return AsString(m.at("channel")) == channel && m.contains("bot_profile") &&
         m.contains("blocks");
}

TEST_F(LoadedWorld, NoAcknowledgedPostIsLost) {
  ASSERT_FALSE(general_.empty());
  const std::size_t seeded = World().RecordsWhere(kMessages, "channel", general_).size();
  Acked acked = PostFromAll();
  EXPECT_EQ(acked.count, kCallers * kPostsEach);
  EXPECT_EQ(acked.ts.size(), static_cast<std::size_t>(acked.count));
  for (const std::string& ts : acked.ts) {
    MapRef stored = World().Get(kMessages, general_ + ":" + ts);
    ASSERT_TRUE(stored) << ts;
    EXPECT_TRUE(WholePost(*stored, general_)) << ts;
  }
  EXPECT_EQ(World().RecordsWhere(kMessages, "channel", general_).size(), seeded + acked.ts.size());
}

TEST_F(LoadedWorld, ResetDuringPostsLeavesTheSeedPlusWholePosts) {
  const std::map<std::string, MapRef> seed = Messages();
  // The first ts counter value a fresh world gives (the reset below restarts it).
  const std::int64_t first = ImplOf(t_.server()).regs.NextSeq("message:ts");
  Reset();

  Acked acked = PostFromAll([this] { Reset(); });
  const std::int64_t drawn = ImplOf(t_.server()).regs.NextSeq("message:ts") - first;

  std::size_t posted = 0;
  for (const auto& [key, record] : Messages()) {
    auto s = seed.find(key);
    if (s != seed.end() && Value(s->second) == Value(record)) continue;
    // Not a seeded record as seeded: a whole post, answered "ok":true.
    ++posted;
    ASSERT_TRUE(WholePost(*record, general_)) << key;
    EXPECT_TRUE(acked.ts.contains(AsString(record->at("ts")))) << key;
  }
  for (const auto& [key, record] : seed) EXPECT_TRUE(World().Get(kMessages, key)) << key;
  // Every ts drawn since the reset belongs to exactly one stored post.
  EXPECT_EQ(static_cast<std::int64_t>(posted), drawn);
  EXPECT_GT(posted, 0u);
  EXPECT_LT(static_cast<int>(posted), acked.count);
}

}  // namespace
}  // namespace twin::testing
