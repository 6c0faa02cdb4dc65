// Scenarios: named worlds read from scenario packs, and the tape player that
// keeps changing the world with timed frames.
//
// A scenario document is a JSON object; every key is optional. Raw members
// carry a presence flag, and an explicit null is present. A seed is kept as a
// parsed value (numbers as doubles, as seeding wants them); a network setting
// both as its exact JSON text (the body the shaper decodes) and as a value
// with numbers kept as their literal text; unknown keys as their JSON text.
//
// Thread safety: LoadScenarioPacks, ParseScenarioFile and the file cache are
// safe to use from several threads. seedRaw and applyScenarioDoc run under
// the server's state lock. TapePlayer states its own rules below.
#ifndef TWIN_SRC_SCENARIO_H_
#define TWIN_SRC_SCENARIO_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/seed.h"
#include "twin/registers.h"
#include "twin/config.h"
#include "twin/store.h"
#include "twin/value.h"

namespace twin {

// The label seedRaw reports a tape frame's seed under.
inline constexpr std::string_view kTapeFrameLabel = "scenario tape frame";

// One tape frame. Intentionally copyable.
struct ScenarioFrame {
  std::int64_t AtMs = 0;  // milliseconds after the start of the current pass
  Value Seed;             // a seed document merged without a reset
  bool HasSeed = false;
  std::string NetworkRaw;  // a network setting body, as written
  Value Network;           // the same, numbers as their literal text
  bool HasNetwork = false;
};

// One scenario document. Intentionally copyable (raw values share their
// nested containers; treat them as immutable).
struct Scenario {
  std::string Name;
  std::string Summary;
  std::string Capability;
  Value Seed;
  bool HasSeed = false;
  std::string Clock;  // RFC 3339 with a zone; empty: keep the reset clock
  std::optional<std::int64_t> RngSeed;
  std::string NetworkRaw;
  Value Network;
  bool HasNetwork = false;
  std::vector<ScenarioFrame> Tape;
  bool Loop = false;
  // Every key other than the nine above (exact, lower-case), as its JSON text;
  // empty when there is none.
  std::map<std::string, std::string> Extra;

  // Summary, or Capability when the summary is empty.
  const std::string& summary() const { return Summary.empty() ? Capability : Summary; }
};

// Reads a scenario document with the control-body rules: keys match
// case-insensitively, the last duplicate wins, a known key of the wrong type
// fails, null leaves a field unset (but makes a raw member present), integer
// fields take integer literals only, trailing data fails. On failure returns
// false and sets *error.
[[nodiscard]] bool ParseScenarioDocument(std::string_view text, Scenario* out, std::string* error);

// Ends in ".json" or ".json.gz".
bool IsScenarioFile(std::string_view name);
// The file name less a final ".gz", then less a final ".json".
std::string ScenarioName(std::string_view file_name);

// gunzips bytes (concatenated members included). On failure returns false and
// sets *error to "<name>: not gzip: <cause>" or "<name>: inflate: <cause>".
[[nodiscard]] bool InflateScenario(std::string_view name, std::string_view bytes, std::string* out,
                                   std::string* error);

struct [[nodiscard]] ScenarioFileResult {
  std::optional<Scenario> scenario;  // none on failure
  std::string error;
};

// Reads the file name in pack.Dir: through the process-wide cache keyed by
// (name, SHA-256 of the stored bytes), else gunzipped when the name ends in
// ".gz", parsed, named after the file when it names itself nothing, and cached.
ScenarioFileResult ParseScenarioFile(const ScenarioPack& pack, const std::string& name);

// How many scenario documents the process has parsed (cache misses).
std::uint64_t ScenarioFileParses();

struct [[nodiscard]] ScenarioPacksResult {
  std::map<std::string, Scenario> scenarios;  // by name
  std::vector<std::string> names;             // ascending
  std::string error;                          // non-empty: nothing loaded
};

// Reads every scenario file of every pack, packs in order, files in
// ascending name order; a later file of the same name wins. The first
// failure stops loading: "scenario pack <dir>: <cause>" for a directory that
// cannot be listed, "scenario <file>: <cause>" for a file.
ScenarioPacksResult LoadScenarioPacks(const std::vector<ScenarioPack>& packs);

// "unknown scenario %q (have: a, b)".
std::string UnknownScenarioError(std::string_view name, const std::vector<std::string>& names);

// What seeding a scenario or a frame works on. Intentionally copyable.
struct SeedTarget {
  const SeedManifest* manifest = nullptr;  // may be null: no validation
  SeedState* state = nullptr;
  Store* store = nullptr;
  Registers* regs = nullptr;
};

// Checks raw as a seed document and applies it. Returns "" on success, else
// "<label> rejected: N invalid entries (first: reg/key: message)",
// "<label> rejected: N incomplete record(s) (first: ...)" or, without a
// manifest, "<label>: <cause>"; nothing is seeded then. The store is given
// raw's own record maps, which nothing changes in place; raw must stay as it
// is while they are stored. REQUIRES: the state lock is held.
[[nodiscard]] std::string seedRaw(const SeedTarget& target, std::string_view label,
                                  const Value& raw);

// The clock, generator and seed steps of applying scenario s (the caller has
// reset the world): sets the clock when s.Clock is not empty (steps 0),
// re-seeds both generators when s.RngSeed is set, seeds when s.HasSeed.
// Returns "" or the first error ("scenario <name>: bad clock: <cause>", or
// seedRaw's text). The seed is read as a document once per target state and
// manifest (target.state keeps the reading), so s.Seed must never change.
// REQUIRES: the state lock is held.
[[nodiscard]] std::string applyScenarioDoc(const SeedTarget& target, const Scenario& s);

// A frame's outcome: live is false once the tape's generation has passed.
struct [[nodiscard]] TapeFrameResult {
  bool live = false;
  std::string error;  // non-empty: the frame failed
};

// Plays one scenario's tape at a time. Frames are applied in list order, each
// at the start of the current pass plus its "at_ms" (at once when that moment
// has passed); a looping tape starts a new pass after its last frame, no
// sooner than 1 ms after the previous pass began. Each Start or Stop raises
// the generation; a task whose generation has passed applies and reports
// nothing more.
//
// The player must outlive every callback it has scheduled.
// Thread safety: Start and Stop are called with the server's state lock held.
// The callbacks run on the scheduler's tasks without any lock of the player;
// apply and control take the state lock themselves. The generation has its own
// small mutex, taken inside the state lock, never the other way round.
class TapePlayer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Runs fn once at or after when, on another task. It must not run fn before
  // returning.
  using ScheduleFunc = std::function<void(TimePoint when, std::function<void()> fn)>;
  // Takes the state lock and applies the frame when gen is live (see
  // ApplyTapeFrameLocked).
  using ApplyFunc = std::function<TapeFrameResult(std::uint64_t gen, const ScenarioFrame& frame)>;
  // Takes the state lock and appends the control event when gen is still live
  // (see ControlIfLiveLocked). detail may be null.
  using ControlFunc = std::function<void(std::uint64_t gen, const std::string& op, MapRef detail)>;
  using NowFunc = std::function<TimePoint()>;

  TapePlayer(ScheduleFunc schedule, ApplyFunc apply, ControlFunc control,
             NowFunc now = &std::chrono::steady_clock::now);
  TapePlayer(const TapePlayer&) = delete;
  TapePlayer& operator=(const TapePlayer&) = delete;

  // Raises the generation and starts playing a copy of s's tape under it.
  // A tape with no frame ends at once ("scenario_tape_done" unless it loops).
  void Start(const Scenario& s);
  // Raises the generation: a playing tape stops at its next step.
  void Stop();
  // True while gen is the current generation.
  bool IsLive(std::uint64_t gen) const;
  std::uint64_t generation() const;

 private:
  struct Run;
  void Step(const std::shared_ptr<Run>& run);
  void ScheduleNext(const std::shared_ptr<Run>& run);

  ScheduleFunc schedule_;
  ApplyFunc apply_;
  ControlFunc control_;
  NowFunc now_;
  mutable std::mutex mu_;
  std::uint64_t gen_ = 0;  // guarded by mu_
};

// The body of a frame under the state lock: not live when gen has passed;
// else the frame's network (when present) through apply_network, then its seed through
// seed_raw (label kTapeFrameLabel) followed by the "scenario_frame" control
// event. The callbacks return "" on success or the error text.
// REQUIRES: the state lock is held.
TapeFrameResult ApplyTapeFrameLocked(
    const TapePlayer& player, std::uint64_t gen, const ScenarioFrame& frame,
    const std::function<std::string(const ScenarioFrame& frame)>& apply_network,
    const std::function<std::string(std::string_view label, const Value& seed)>& seed_raw,
    const std::function<void(const std::string& op, MapRef detail)>& control);

// Appends the control event only when gen is still live.
// REQUIRES: the state lock is held.
void ControlIfLiveLocked(const TapePlayer& player, std::uint64_t gen, const std::string& op,
                         MapRef detail,
                         const std::function<void(const std::string& op, MapRef detail)>& control);

}  // namespace twin

#endif  // TWIN_SRC_SCENARIO_H_
