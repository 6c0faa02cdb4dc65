// Boot, scenario application, the plain reset and the tape player as the
// server wires them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/server_impl.h"
#include "slack/twin_config.h"
#include "tests/testing/fixture.h"
#include "twin/json.h"
#include "twin/page.h"

namespace twin {
namespace {

using testing::Twin;

// Builds a pack whose directory is "scenarios", prefixing each file name with "scenarios/" as the
// key.
ScenarioPack Pack(std::map<std::string, std::string> files) {
  ScenarioPack p;
  p.Dir = "scenarios";
  for (auto& [name, text] : files) p.Files["scenarios/" + name] = text;
  return p;
}

// The world scenario boot loads by name: its summary goes into the log line, its clock sets the
// registers' time, and its seed adds one user record.
constexpr char kWorld[] = R"({
  "name": "design_studio",
  "summary": "A tiny studio",
  "clock": "2026-03-01T00:00:00Z",
  "seed": {"state_user": {"U1": {"id": "U1", "name": "ann", "roles": ["a"]}}}
})";

// A spec with one pack holding the given files and nothing else set.
TwinSpec SpecWith(std::map<std::string, std::string> files) {
  TwinSpec spec;
  spec.ScenarioPacks.push_back(Pack(std::move(files)));
  return spec;
}

// A server with its log captured.
struct Booted {
  // The log hook appends to lines and captures this, so a Booted must stay where it was built and
  // not be copied or moved.
  explicit Booted(TwinSpec spec) : twin(std::move(spec)) {
    impl().log = [this](const std::string& line) { lines.push_back(line); };
  }
  ServerImpl& impl() { return ImplOf(twin.server()); }
  // Collects the op of each control event in order, giving the sequence of resets, scenarios and
  // tape steps the tests compare.
  std::vector<std::string> Ops() {
    std::vector<std::string> ops;
    for (const Event& e : impl().activity.Events()) {
      if (e.Kind == kEventControl) ops.push_back(e.Data->at("op").string_value());
    }
    return ops;
  }
  Twin twin;
  std::vector<std::string> lines;
};

TEST(Boot, LoadsTheWorldAndLogsItsLine) {
  Booted b(SpecWith({{"design_studio.json", kWorld}}));
  // bootWorld returns an empty string on success and the error text otherwise.
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  EXPECT_EQ(b.lines,
            std::vector<std::string>{"quelvo: world \"design_studio\" loaded — A tiny studio"});
  EXPECT_EQ(b.impl().store.Count("state_user"), 1u);
  EXPECT_EQ(FormatRFC3339(b.impl().regs.Now()), "2026-03-01T00:00:00Z");
  // Boot records a reset and then a scenario, in that order.
  EXPECT_EQ(b.Ops(), (std::vector<std::string>{"reset", "scenario"}));
}

// Even with other named as the scenario and a seed given, boot loads design_studio and seeds none
// of other's records.
TEST(Boot, ScenarioAndSeedArgumentsChangeNothing) {
  Booted b(SpecWith({{"design_studio.json", kWorld},
                     {"other.json", R"({"summary":"x","seed":{"r":{"k":{}}}})"}}));
  BootArgs args;
  args.scenario = "other";
  args.seed = "42";
  ASSERT_EQ(b.impl().bootWorld(args), "");
  EXPECT_EQ(b.impl().Active()->Name, "design_studio");
  EXPECT_EQ(b.impl().store.Count("r"), 0u);
}

// With no summary, the capability text fills the log line.
TEST(Boot, CapabilityStandsInForAnEmptySummary) {
  Booted b(SpecWith({{"design_studio.json", R"({"capability":"can do"})"}}));
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  EXPECT_EQ(b.lines.back(), "quelvo: world \"design_studio\" loaded — can do");
}

// Each failure returns its message and logs nothing. A missing world lists the known names sorted,
// skipping files such as README; a broken gzip file fails boot even though the world file is
// present.
TEST(Boot, Failures) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* want;
  };
  const Case cases[] = {
      {"world_missing",
       {{"other.json", "{}"}, {"b.json", "{}"}},
       "unknown scenario \"design_studio\" (have: b, other)"},
      {"packs_empty", {{"README", "x"}}, "unknown scenario \"design_studio\" (have: )"},
      {"pack_error",
       {{"design_studio.json", kWorld}, {"bad.json.gz", "not gzip at all"}},
       "scenario bad.json.gz: bad.json.gz: not gzip: gzip: invalid header"},
      {"bad_clock",
       {{"design_studio.json", R"({"clock":"2026-03-01"})"}},
       "scenario design_studio: bad clock: parsing time \"2026-03-01\": not an RFC 3339 time "
       "with a zone"},
      {"bad_network",
       {{"design_studio.json", R"({"network":{"enabled":true}})"}},
       "scenario design_studio: network: cannot enable shaping: no network profile installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Booted b(SpecWith(c.files));
    EXPECT_EQ(b.impl().bootWorld(BootArgs{}), c.want);
    EXPECT_TRUE(b.lines.empty());
  }
}

// Epoch names are matched exactly, so a capital letter or a leading blank makes New return null
// with the error filled; the empty string, fixed and startup are accepted.
TEST(Boot, InvalidClockEpochStopsAssembly) {
  for (const char* epoch : {"Startup", "now", " startup"}) {
    TwinSpec spec;
    spec.ClockEpoch = epoch;
    std::string error;
    EXPECT_EQ(New(std::move(spec), &error), nullptr);
    EXPECT_EQ(error, std::string("invalid clock epoch: ") + epoch);
  }
  for (const char* epoch : {"", "fixed", "startup"}) {
    TwinSpec spec;
    spec.ClockEpoch = epoch;
    std::string error;
    EXPECT_NE(New(std::move(spec), &error), nullptr) << epoch;
  }
}

// resetLocked runs under mu, which the guard holds. The steps first dirty a sequence, a sample
// step, egress, a warned gap and the activity log, so each can be checked as cleared: the store is
// empty, sequences restart at 1, the clock returns to its initial value, no scenario is active,
// the reseed generation rises by one, and the log holds one reset event numbered after the last
// one.
TEST(Reset, PlainResetStepsInOrder) {
  Booted b(SpecWith({{"design_studio.json", kWorld}}));
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  ServerImpl& d = b.impl();
  std::lock_guard<twin::StateLock> lock(d.mu);
  d.regs.NextSeq("message:ts");
  d.regs.SampleStep();
  d.egress.Emit("post", "message", "", Object({{"x", 1}}));
  d.seed.warned_gaps.insert("gap");
  const std::int64_t seq = d.activity.LastSeq();
  const std::uint64_t gen = d.seed.reseed_gen.load();
  d.resetLocked();
  EXPECT_EQ(d.store.Count("state_user"), 0u);
  EXPECT_EQ(d.regs.NextSeq("message:ts"), 1);
  EXPECT_EQ(FormatRFC3339(d.regs.Now()), "2026-01-01T00:00:00Z");
  EXPECT_EQ(d.egress.Len(), 0);
  EXPECT_TRUE(d.seed.warned_gaps.empty());
  EXPECT_EQ(d.Active(), nullptr);
  EXPECT_EQ(d.seed.reseed_gen.load(), gen + 1);
  std::vector<Event> ev = d.activity.Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Seq, seq + 1);
  EXPECT_EQ(json::ToString(Value(ev[0].Data)), "{\"detail\":null,\"op\":\"reset\"}");
}

// Reset takes the lock itself and, unlike the baseline reset, leaves no scenario applied: only the
// reset event remains.
TEST(Reset, TheLockingResetLeavesTheStoreEmpty) {
  Booted b(SpecWith({{"design_studio.json", kWorld}}));
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  b.impl().Reset();
  EXPECT_EQ(b.impl().store.Count("state_user"), 0u);
  EXPECT_EQ(b.Ops(), std::vector<std::string>{"reset"});
}

// Each pass changes the seeded U1 twice, by a tape frame merging new roles and by a direct Put of
// a changed name, then calls resetBaselineLocked; the seeded record returns both times.
TEST(Reset, BaselineComesBackAfterWritesAndMerges) {
  Booted b(SpecWith({{"design_studio.json", kWorld}}));
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  ServerImpl& d = b.impl();
  std::lock_guard<twin::StateLock> lock(d.mu);
  const char kSeeded[] = "{\"id\":\"U1\",\"name\":\"ann\",\"roles\":[\"a\"]}";
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(d.store.Get("state_user", "U1"), nullptr);
    EXPECT_EQ(json::ToString(Value(d.store.Get("state_user", "U1"))), kSeeded);
    // A tape frame merging into the seeded record, then a handler's write.
    json::ReadResult frame = json::Read(R"({"state_user":{"U1":{"roles":["admin"]}}})");
    ASSERT_EQ(seedRaw(d.seedTarget(), kTapeFrameLabel, frame.value), "");
    // The change goes to the record from CopyRecord, which Put then stores.
    MapRef u = CopyRecord(d.store.Get("state_user", "U1"));
    (*u)["name"] = "bob";
    d.store.Put("state_user", "U1", u);
    EXPECT_EQ(json::ToString(Value(d.store.Get("state_user", "U1"))),
              "{\"id\":\"U1\",\"name\":\"bob\",\"roles\":[\"admin\"]}");
    ASSERT_EQ(d.resetBaselineLocked(), "");
  }
  EXPECT_EQ(json::ToString(Value(d.store.Get("state_user", "U1"))), kSeeded);
  // The scenario's own seed document still holds the original record, so the frame merge did not
  // write into it.
  EXPECT_EQ(
      json::ToString(*d.scenarios.at("design_studio").Seed.map()->at("state_user").Find("U1")),
      kSeeded);
}

// The configuration's indexes exist before the world is seeded and stay
// through resets, so no read ever builds one over the seeded records.
TEST(Reset, DeclaredIndexesServeFromBootAndAfterEveryReset) {
  TwinSpec spec = SpecWith({{"design_studio.json", kWorld}});
  spec.Indexes.push_back({"state_user", "name", "", {}});
  // An index may carry a function that derives its key from the record; this one takes the first
  // role and gives no key when roles is absent, not a list, or empty.
  spec.Indexes.push_back({"state_user", "first_role", "",
                          [](std::string_view, const Map& m) -> std::optional<std::string> {
                            auto it = m.find("roles");
                            if (it == m.end() || !it->second.is_list() ||
                                it->second.list()->empty()) {
                              return std::nullopt;
                            }
                            return it->second.list()->front().string_value();
                          }});
  Booted b(std::move(spec));
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  ServerImpl& d = b.impl();
  std::lock_guard<twin::StateLock> lock(d.mu);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(d.store.Where("state_user", "name", "ann"), nullptr) << i;
    ASSERT_NE(d.store.Where("state_user", "first_role", "a"), nullptr) << i;
    EXPECT_EQ(d.store.Lookup("state_user", "name", "ann"), d.store.Get("state_user", "U1"));
    ASSERT_EQ(d.resetBaselineLocked(), "");
  }
  // No index was built on demand, since UndeclaredIndexes is empty.
  EXPECT_TRUE(d.store.UndeclaredIndexes().empty());
}

// A network setting from a scenario is undone by the baseline reset, leaving shaping off, source
// "none" and no profile. Once the control channel has changed the setting, the reset keeps it:
// enabled stays off while source stays "scenario" with its profile.
TEST(Reset, ScenarioNetworkIsRolledBackButAnOperatorSettingStays) {
  Booted b(SpecWith(
      {{"design_studio.json", kWorld},
       {"slow.json", R"({"network":{"enabled":true,"profile":{"id":"slow","default":{}}}})"}}));
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  ServerImpl& d = b.impl();
  std::lock_guard<twin::StateLock> lock(d.mu);
  ASSERT_EQ(d.applyScenarioLocked("slow"), "");
  EXPECT_TRUE(d.net.enabled());
  EXPECT_EQ(d.net.source(), "scenario");
  ASSERT_EQ(d.resetBaselineLocked(), "");
  EXPECT_FALSE(d.net.enabled());
  EXPECT_EQ(d.net.source(), "none");
  EXPECT_EQ(d.net.profile(), nullptr);

  ASSERT_EQ(d.applyScenarioLocked("slow"), "");
  ASSERT_EQ(d.net.setNetworkJSON(R"({"enabled":false})", "control"), "");
  ASSERT_EQ(d.resetBaselineLocked(), "");
  EXPECT_FALSE(d.net.enabled());
  EXPECT_EQ(d.net.source(), "scenario");
  EXPECT_NE(d.net.profile(), nullptr);
}

// An unknown name returns the error before any change: no event is added and the seeded user
// remains.
TEST(Scenario, UnknownNameChangesNothing) {
  Booted b(SpecWith({{"design_studio.json", kWorld}}));
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  const std::size_t events = b.impl().activity.Events().size();
  EXPECT_EQ(b.impl().ApplyScenario("nope"), "unknown scenario \"nope\" (have: design_studio)");
  EXPECT_EQ(b.impl().activity.Events().size(), events);
  EXPECT_EQ(b.impl().store.Count("state_user"), 1u);
}

// Keys the scenario format does not use go into Extra as JSON text, so "s" keeps its quotes and
// the capitalised Summary counts as one of them. Gen rises by one per application and rng_seed
// sets the generator seed.
TEST(Scenario, ActiveRecordAndGeneratorSeed) {
  Booted b(SpecWith({{"design_studio.json", kWorld},
                     {"x.json", R"({"rng_seed":7,"note":{"a":1},"Summary":"s"})"}}));
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  const std::uint64_t gen = b.impl().Active()->Gen;
  ASSERT_EQ(b.impl().ApplyScenario("x"), "");
  auto active = b.impl().Active();
  EXPECT_EQ(active->Name, "x");
  EXPECT_EQ(active->Gen, gen + 1);
  EXPECT_EQ(active->Extra,
            (std::map<std::string, std::string>{{"Summary", "\"s\""}, {"note", "{\"a\":1}"}}));
  EXPECT_EQ(b.impl().regs.seed(), 7);
  // Without a clock the scenario starts from the initial clock.
  EXPECT_EQ(FormatRFC3339(b.impl().regs.Now()), "2026-01-01T00:00:00Z");
}

TEST(Scenario, SeedHookRunsOutsideBootOnly) {
  TwinSpec spec = SpecWith({{"design_studio.json", kWorld}});
  std::vector<std::size_t> calls;
  // The hook records how many changes each call brings and checks that the Ctx has a store.
  spec.SeedApplied = [&calls](Ctx& c, const std::vector<SeedChange>& changes) {
    EXPECT_NE(c.Store, nullptr);
    calls.push_back(changes.size());
  };
  Booted b(std::move(spec));
  // With quiet_seed set during boot the hook is not called.
  b.impl().seed.quiet_seed = true;
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  EXPECT_TRUE(calls.empty());
  b.impl().seed.quiet_seed = false;
  const std::uint64_t gen = b.impl().seed.reseed_gen.load();
  ASSERT_EQ(b.impl().ApplyScenario("design_studio"), "");
  // Applying the world afterwards calls the hook once with one change.
  EXPECT_EQ(calls, std::vector<std::size_t>{1});
  // With a hook the seeding itself raises no generation: only the reset does.
  EXPECT_EQ(b.impl().seed.reseed_gen.load(), gen + 1);
}

// The gate value is trimmed and read without case, so " Strict " selects kReject. It is read when
// the Twin is built, so unsetting it right after still leaves t rejecting while u gets the kWarn
// default.
TEST(Scenario, SeedGateFromTheEnvironment) {
  setenv("QUELVO_SEED_GATE", " Strict ", 1);
  Twin t{TwinSpec{}};
  unsetenv("QUELVO_SEED_GATE");
  EXPECT_EQ(ImplOf(t.server()).seed.gate, SeedGateMode::kReject);
  Twin u{TwinSpec{}};
  EXPECT_EQ(ImplOf(u.server()).seed.gate, SeedGateMode::kWarn);
}

// Waits up to 3 s for pred.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // pred is tried once more after the deadline, so a result that arrives during the last sleep is
  // not missed.
  return pred();
}

// Frames are listed out of time order and play by at_ms, the last at 40 ms, so completion takes at
// least that long. The expected ops hold two scenario_frame entries for the three frames, followed
// by scenario_tape_done whose detail names the tape.
TEST(Tape, FramesPlayOnTheTimerAndEnd) {
  Booted b(SpecWith({{"design_studio.json", kWorld},
                     {"tape.json", R"({"tape":[{"at_ms":40,"seed":{"r":{"b":{"v":2}}}},
                                 {"at_ms":10,"seed":{"r":{"a":{"v":1}}}},
                                 {"at_ms":0,"network":{"enabled":false}}]})"}}));
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(b.impl().ApplyScenario("tape"), "");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<twin::StateLock> lock(b.impl().mu);
    return b.Ops().size() >= 5;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  std::lock_guard<twin::StateLock> lock(b.impl().mu);
  EXPECT_EQ(b.Ops(), (std::vector<std::string>{"reset", "scenario", "scenario_frame",
                                               "scenario_frame", "scenario_tape_done"}));
  EXPECT_EQ(b.impl().store.Count("r"), 2u);
  const Event last = b.impl().activity.Events().back();
  EXPECT_EQ(json::ToString(last.Data->at("detail")), "{\"name\":\"tape\"}");
}

// The first frame cannot enable shaping without a profile, so the tape ends with
// scenario_tape_error carrying that message and the second frame never runs.
TEST(Tape, AFailingFrameEndsTheTape) {
  Booted b(SpecWith({{"design_studio.json", kWorld},
                     {"bad.json", R"({"tape":[{"network":{"enabled":true}},{"seed":{}}]})"}}));
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  ASSERT_EQ(b.impl().ApplyScenario("bad"), "");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<twin::StateLock> lock(b.impl().mu);
    return b.Ops().size() >= 3;
  }));
  // The extra wait leaves time for any further frame to show up before the ops are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::lock_guard<twin::StateLock> lock(b.impl().mu);
  EXPECT_EQ(b.Ops(), (std::vector<std::string>{"reset", "scenario", "scenario_tape_error"}));
  EXPECT_EQ(json::ToString(b.impl().activity.Events().back().Data->at("detail")),
            "{\"error\":\"cannot enable shaping: no network profile installed\"}");
}

// Once the looping tape has played at least twice, a baseline reset stops it: 60 ms later no frame
// has run, the log starts over with reset and scenario, and the r records are gone.
TEST(Tape, AResetStopsALoopingTape) {
  Booted b(
      SpecWith({{"design_studio.json", kWorld},
                {"loop.json", R"({"loop":true,"tape":[{"at_ms":5,"seed":{"r":{"a":{}}}}]})"}}));
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  ASSERT_EQ(b.impl().ApplyScenario("loop"), "");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<twin::StateLock> lock(b.impl().mu);
    return b.Ops().size() >= 4;
  }));
  {
    std::lock_guard<twin::StateLock> lock(b.impl().mu);
    ASSERT_EQ(b.impl().resetBaselineLocked(), "");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  std::lock_guard<twin::StateLock> lock(b.impl().mu);
  EXPECT_EQ(b.Ops(), (std::vector<std::string>{"reset", "scenario"}));
  EXPECT_EQ(b.impl().store.Count("r"), 0u);
}

// Callbacks scheduled out of order run by due time; the one due in an hour is still pending when
// the TimerThread is destroyed, and destruction drops it without running it.
TEST(TimerThread, RunsInTimeOrderAndDropsPendingOnDestruction) {
  std::vector<int> order;
  std::mutex mu;
  bool late_ran = false;
  {
    TimerThread t;
    const auto now = std::chrono::steady_clock::now();
    // Due at 30, 10 and 20 ms, so they run as 1, 2, 3.
    for (int i : {3, 1, 2}) {
      t.At(now + std::chrono::milliseconds(10 * i), [&, i] {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(i);
      });
    }
    t.At(now + std::chrono::hours(1), [&] { late_ran = true; });
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> lock(mu);
      return order.size() == 3;
    }));
    EXPECT_EQ(t.pending(), 1u);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(late_ran);
}

// The real built-in world, once its document is in the build.
TEST(BuiltInWorld, BootsAndResetsToTheSameRecords) {
  TwinSpec spec = slack::Spec();
  const std::string& doc = spec.ScenarioPacks.at(0).Files.begin()->second;
  // A document under 1000 bytes is taken as not built in yet, and the test skips.
  if (doc.size() < 1000) GTEST_SKIP() << "the built-in world is not in this build yet";
  Booted b(std::move(spec));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(b.impl().bootWorld(BootArgs{}), "");
  const auto t1 = std::chrono::steady_clock::now();
  std::map<std::string, std::size_t> counts;
  for (const char* reg : {"state_channel", "state_message", "state_user", "state_membership"}) {
    counts[reg] = b.impl().store.Count(reg);
    EXPECT_GT(counts[reg], 0u) << reg;
  }
  std::lock_guard<twin::StateLock> lock(b.impl().mu);
  ASSERT_EQ(b.impl().resetBaselineLocked(), "");
  const auto t2 = std::chrono::steady_clock::now();
  // After the baseline reset every register holds as many records as boot produced.
  for (const auto& [reg, n] : counts) EXPECT_EQ(b.impl().store.Count(reg), n) << reg;
  ASSERT_EQ(b.lines.size(), 1u);
  EXPECT_EQ(b.lines[0].rfind("quelvo: world \"design_studio\" loaded — ", 0), 0u);
  // Boot and reset times are printed, not asserted.
  std::printf("boot %lld ms, reset %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count()));
}

}  // namespace
}  // namespace twin
