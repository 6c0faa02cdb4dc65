/*
 * Loads scenario packs, which are in-memory maps from file path to stored bytes. It also applies a
 * scenario's clock, random seed and seed records, and replays its timed tape. LoadScenarioPacks
 * lists a pack's directory from the flat paths. It then runs each ".json" or ".json.gz" file
 * through gunzip when needed and through ParseScenarioDocument. Successful parses go into a
 * process-wide cache keyed by file name and content hash. TapePlayer keeps one Run per Start,
 * shared by the callbacks it schedules. A generation counter bumped by Start and Stop turns any
 * older Run's pending callbacks into no-ops.
 */
#include "scenario.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "twin/json.h"
#include "twin/text.h"
#include "twin/time.h"

namespace twin {
namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The process-wide cache of parsed scenario files, keyed by file name and the
// SHA-256 of the stored bytes. Never emptied: packs are fixed data.
class ScenarioCache {
 public:
  // Returns a copy of the cached Scenario, so the caller may move from it without touching the
  // cache.
  std::optional<Scenario> Find(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void Put(const std::string& key, const Scenario& s) {
    std::lock_guard<std::mutex> lock(mu_);
    // Only successful parses are stored, so parses_ counts cache misses that parsed cleanly; a
    // file that fails is parsed again on every request.
    entries_[key] = s;
    ++parses_;
  }
  std::uint64_t parses() {
    std::lock_guard<std::mutex> lock(mu_);
    return parses_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Scenario> entries_;
  std::uint64_t parses_ = 0;
};

ScenarioCache& Cache() {
  static ScenarioCache* cache = new ScenarioCache();  // never destroyed: tasks may outlive exit
  return *cache;
}

// The key is the name, a NUL, then the 32 raw digest bytes. The same name with edited bytes gives
// a new key and is parsed again; identical bytes under one name share an entry across packs.
std::string CacheKey(const std::string& name, std::string_view bytes) {
  std::array<std::uint8_t, 32> digest = text::Sha256(bytes);
  std::string key = name;
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return key;
}

// An empty Dir means the pack root, spelled ".". Its prefix is "", so root files keep their bare
// names, while a dir "s" gives the prefix "s/".
std::string PackDir(const ScenarioPack& pack) { return pack.Dir.empty() ? "." : pack.Dir; }

std::string PackPrefix(const std::string& dir) { return dir == "." ? "" : dir + "/"; }

// Lists the names directly inside dir, each with whether it is a directory.
bool ListDir(const ScenarioPack& pack, std::map<std::string, bool>* entries, std::string* error) {
  const std::string dir = PackDir(pack);
  const std::string prefix = PackPrefix(dir);
  // The root always exists, even when the pack has no files; any other dir exists only if some
  // path lies under it.
  bool exists = dir == ".";
  for (const auto& [path, bytes] : pack.Files) {
    if (path == dir) {
      *error = "readdir " + dir + ": not a directory";
      return false;
    }
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = path.substr(prefix.size());
    if (rest.empty()) continue;
    exists = true;
    std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      // emplace never overwrites, while the directory branch assigns true. A name seen both as a
      // file and as a path's first segment therefore ends up marked as a directory.
      entries->emplace(rest, false);
    } else {
      (*entries)[rest.substr(0, slash)] = true;
    }
  }
  if (!exists) {
    *error = "open " + dir + ": file does not exist";
    return false;
  }
  return true;
}

// Platform-style causes for zlib's complaints.
std::string InflateCause(int ret, const z_stream& zs) {
  // Z_BUF_ERROR here means inflate could make no progress because the input ran out before the
  // stream ended.
  if (ret == Z_MEM_ERROR) return "out of memory";
  if (ret == Z_BUF_ERROR) return "unexpected EOF";
  std::string_view msg = zs.msg != nullptr ? zs.msg : "";
  // zlib's texts "incorrect data check" and "incorrect length check" map to a checksum cause.
  // "incorrect header check" has "check" but neither "data" nor "length", so it falls through to
  // the header test. A null message is read as empty and gives the corrupt-input cause.
  if (msg.find("check") != std::string_view::npos &&
      (msg.find("data") != std::string_view::npos ||
       msg.find("length") != std::string_view::npos)) {
    return "gzip: invalid checksum";
  }
  if (msg.find("header") != std::string_view::npos ||
      msg.find("unknown compression") != std::string_view::npos) {
    return "gzip: invalid header";
  }
  return "flate: corrupt input";
}

// Used when no manifest is present: the document must be an object of registers, each an object of
// records, each an object or null. A null document adds nothing; a null record becomes an empty
// map. The first non-object returns kSeedBodyNotObject, leaving out partly filled.
std::string DecodeUnchecked(const Value& doc, SeedDocument* out) {
  if (doc.is_null()) return "";
  if (!doc.is_map()) return std::string(kSeedBodyNotObject);
  for (const auto& [reg, records] : *doc.map()) {
    // operator[] creates the register's table before the null check, so a null register still
    // appears as an empty table.
    auto& table = (*out)[reg];
    if (records.is_null()) continue;
    if (!records.is_map()) return std::string(kSeedBodyNotObject);
    for (const auto& [key, record] : *records.map()) {
      if (record.is_null()) {
        table[key] = std::make_shared<Map>();
      } else if (record.is_map()) {
        table[key] = record.map();
      } else {
        return std::string(kSeedBodyNotObject);
      }
    }
  }
  return "";
}

// Offsets are taken from the pass start, not from the previous frame. A zero or negative offset
// means the start itself, and 1500 gives start plus 1.5 s.
TapePlayer::TimePoint AtOffset(TapePlayer::TimePoint start, std::int64_t ms) {
  if (ms <= 0) return start;
  // Saturate rather than wrap for offsets beyond the clock's range.
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(TapePlayer::TimePoint::max() - start);
  if (ms >= room.count()) return TapePlayer::TimePoint::max();
  return start + std::chrono::milliseconds(ms);
}

// A frame as written, before its raw members are read as values.
struct FrameDoc {
  std::int64_t at_ms = 0;
  std::string seed;
  std::string network;
};

// These exact spellings are the members decoded into fields, and they are removed from the extras.
constexpr std::string_view kKnownKeys[] = {"name",     "summary", "capability", "seed", "clock",
                                           "rng_seed", "network", "tape",       "loop"};

// Turns a raw seed text into a value; "" means absent.
bool ReadSeed(const std::string& raw, Value* out, bool* present, std::string* error) {
  // An absent seed leaves out and present untouched, so a scenario without a seed keeps its
  // defaults.
  if (raw.empty()) return true;
  json::ReadResult r = json::Read(raw);
  if (!r.ok) {
    *error = r.error;
    return false;
  }
  *out = std::move(r.value);
  *present = true;
  return true;
}

// raw is taken by value and moved into raw_out only on success. The raw text is kept alongside the
// value so the network can later be applied from the text as written, with numbers kept as read.
bool ReadNetwork(std::string raw, std::string* raw_out, Value* out, bool* present,
                 std::string* error) {
  if (raw.empty()) return true;
  json::ReadResult r = json::ReadKeepingNumbers(raw);
  if (!r.ok) {
    *error = r.error;
    return false;
  }
  *out = std::move(r.value);
  *raw_out = std::move(raw);
  *present = true;
  return true;
}

}  // namespace

// Everything is built in a local Scenario and moved into out only on success, so out is unchanged
// after any error. All members are decoded in one pass; seed and network texts are read
// afterwards, top level first, then each frame in file order. A bad frame fails the whole
// document.
bool ParseScenarioDocument(std::string_view text, Scenario* out, std::string* error) {
  Scenario s;
  std::string seed_raw;
  std::string network_raw;
  std::optional<std::vector<FrameDoc>> tape;
  std::map<std::string, std::string> members;
  json::FieldSet f;
  f.String("name", &s.Name);
  f.String("summary", &s.Summary);
  f.String("capability", &s.Capability);
  f.Raw("seed", &seed_raw);
  f.String("clock", &s.Clock);
  f.Int("rng_seed", &s.RngSeed);
  f.Raw("network", &network_raw);
  f.ObjectList("tape", &tape, [](json::FieldSet& ff, FrameDoc* frame) {
    ff.Int("at_ms", &frame->at_ms);
    ff.Raw("seed", &frame->seed);
    ff.Raw("network", &frame->network);
  });
  f.Bool("loop", &s.Loop);
  f.RawMembers(&members);
  if (std::string err = f.Decode(text); !err.empty()) {
    *error = std::move(err);
    return false;
  }
  if (!ReadSeed(seed_raw, &s.Seed, &s.HasSeed, error) ||
      !ReadNetwork(std::move(network_raw), &s.NetworkRaw, &s.Network, &s.HasNetwork, error)) {
    return false;
  }
  // Frames keep their file order and are not sorted by at_ms; an absent tape and an empty one both
  // leave Tape empty.
  if (tape) {
    s.Tape.reserve(tape->size());
    for (FrameDoc& doc : *tape) {
      ScenarioFrame frame;
      frame.AtMs = doc.at_ms;
      if (!ReadSeed(doc.seed, &frame.Seed, &frame.HasSeed, error) ||
          !ReadNetwork(std::move(doc.network), &frame.NetworkRaw, &frame.Network, &frame.HasNetwork,
                       error)) {
        return false;
      }
      s.Tape.push_back(std::move(frame));
    }
  }
  // Only the exact lower-case spellings leave: a key such as "Seed" fills the
  // seed and stays among the extras.
  for (std::string_view known : kKnownKeys) {
    auto it = members.find(std::string(known));
    if (it != members.end()) members.erase(it);
  }
  s.Extra = std::move(members);
  *out = std::move(s);
  return true;
}

bool IsScenarioFile(std::string_view name) {
  // "a.json" and "a.json.gz" qualify; "a.gz" and "a.json.bak" do not.
  return EndsWith(name, ".json") || EndsWith(name, ".json.gz");
}

std::string ScenarioName(std::string_view file_name) {
  // ".gz" is cut before ".json", so "town.json.gz" gives "town", "town.gz" gives "town" and
  // "notes.txt" stays as it is.
  if (EndsWith(file_name, ".gz")) file_name.remove_suffix(3);
  if (EndsWith(file_name, ".json")) file_name.remove_suffix(5);
  return std::string(file_name);
}

bool InflateScenario(std::string_view name, std::string_view bytes, std::string* out,
                     std::string* error) {
  const auto not_gzip = [&](std::string_view cause) {
    *error = std::string(name) + ": not gzip: " + std::string(cause);
    return false;
  };
  // The member header is checked here so that a stream that is not gzip at
  // all is told apart from one that breaks while decompressing.
  if (bytes.empty()) return not_gzip("EOF");
  // A gzip member header is at least 10 bytes; the first three must be the magic 0x1f 0x8b and the
  // deflate method 8.
  if (bytes.size() < 10) return not_gzip("unexpected EOF");
  if (static_cast<unsigned char>(bytes[0]) != 0x1f ||
      static_cast<unsigned char>(bytes[1]) != 0x8b || static_cast<unsigned char>(bytes[2]) != 8) {
    return not_gzip("gzip: invalid header");
  }
  z_stream zs{};
  // windowBits of 16 plus MAX_WBITS makes zlib accept only gzip framing with the largest window.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return not_gzip("out of memory");
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  const auto refill = [&]() {
    if (zs.avail_in != 0 || left == 0) return;
    // avail_in is a uInt, so large inputs are fed in chunks of at most 1 GiB, topped up only once
    // zlib has used the previous chunk.
    const std::size_t n = std::min<std::size_t>(left, 1u << 30);
    zs.next_in = const_cast<unsigned char*>(in);
    zs.avail_in = static_cast<uInt>(n);
    in += n;
    left -= n;
  };
  std::string result;
  std::array<unsigned char, 1 << 16> buf;
  for (;;) {
    refill();
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    const int ret = inflate(&zs, Z_NO_FLUSH);
    // Output is appended before ret is checked, so the bytes of a member that later fails are
    // collected but then dropped with result.
    result.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
    if (ret == Z_STREAM_END) {
      refill();
      // Any bytes after a member's end are read as a new member. Trailing non-gzip bytes therefore
      // fail with an inflate error rather than being ignored.
      if (zs.avail_in == 0) break;
      // Concatenated members form one stream.
      inflateReset(&zs);
      continue;
    }
    if (ret == Z_OK) continue;
    *error = std::string(name) + ": inflate: " + InflateCause(ret, zs);
    inflateEnd(&zs);
    return false;
  }
  inflateEnd(&zs);
  *out = std::move(result);
  return true;
}

ScenarioFileResult ParseScenarioFile(const ScenarioPack& pack, const std::string& name) {
  // The file is looked up under the pack's prefix, but the cache key uses only the bare name.
  const std::string path = PackPrefix(PackDir(pack)) + name;
  auto it = pack.Files.find(path);
  if (it == pack.Files.end()) return {std::nullopt, "open " + path + ": file does not exist"};
  const std::string& stored = it->second;
  const std::string key = CacheKey(name, stored);
  // A hit skips both inflating and parsing and does not raise the parse count.
  if (std::optional<Scenario> hit = Cache().Find(key)) return {std::move(hit), ""};

  std::string inflated;
  std::string_view text = stored;
  if (EndsWith(name, ".gz")) {
    std::string error;
    if (!InflateScenario(name, stored, &inflated, &error)) return {std::nullopt, error};
    text = inflated;
  }
  Scenario s;
  std::string error;
  if (!ParseScenarioDocument(text, &s, &error)) return {std::nullopt, error};
  // The default name is set before caching, so hits already carry it.
  if (s.Name.empty()) s.Name = ScenarioName(name);
  Cache().Put(key, s);
  return {std::move(s), ""};
}

std::uint64_t ScenarioFileParses() { return Cache().parses(); }

// Packs are read in order and each pack's entries in sorted name order. Scenarios are keyed by
// their Name, so a later file or pack with the same name replaces an earlier one. The first
// listing or parse error stops the load, and the returned result then holds only that error.
ScenarioPacksResult LoadScenarioPacks(const std::vector<ScenarioPack>& packs) {
  ScenarioPacksResult result;
  std::map<std::string, Scenario> scenarios;
  for (const ScenarioPack& pack : packs) {
    std::map<std::string, bool> entries;
    std::string error;
    if (!ListDir(pack, &entries, &error)) {
      result.error = "scenario pack " + PackDir(pack) + ": " + error;
      return result;
    }
    for (const auto& [name, is_dir] : entries) {
      if (is_dir || !IsScenarioFile(name)) continue;
      ScenarioFileResult file = ParseScenarioFile(pack, name);
      if (!file.scenario) {
        result.error = "scenario " + name + ": " + file.error;
        return result;
      }
      std::string scenario_name = file.scenario->Name;
      scenarios[scenario_name] = std::move(*file.scenario);
    }
  }
  // Names come out of the map already sorted in byte order.
  for (const auto& [name, s] : scenarios) result.names.push_back(name);
  result.scenarios = std::move(scenarios);
  return result;
}

std::string UnknownScenarioError(std::string_view name, const std::vector<std::string>& names) {
  std::string have;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) have += ", ";
    have += names[i];
  }
  // An empty list gives "(have: )".
  return "unknown scenario " + text::Quote(name) + " (have: " + have + ")";
}

std::string seedRaw(const SeedTarget& target, std::string_view label, const Value& raw) {
  // The store keeps what it is given, and handlers change stored records in
  // place; a deep copy keeps the scenario's own value untouched for the next reset.
  const Value doc = DeepCopy(raw);
  SeedDocument document;
  if (target.manifest != nullptr) {
    // With a manifest the whole document is checked first, and nothing is applied if any entry is
    // invalid. The message counts every invalid entry but names only the first; a parse that
    // yields neither errors nor a document applies nothing.
    ParseSeedResult parsed = ParseSeedValue(*target.manifest, doc);
    if (!parsed.errors.empty()) {
      const SeedError& first = parsed.errors.front();
      return std::string(label) + " rejected: " + std::to_string(parsed.errors.size()) +
             " invalid entries (first: " + first.Register + "/" + first.Key + ": " + first.Message +
             ")";
    }
    if (!parsed.document) return "";
    document = std::move(*parsed.document);
  } else {
    std::string cause = DecodeUnchecked(doc, &document);
    if (!cause.empty()) return std::string(label) + ": " + cause;
  }
  // Records that passed parsing can still be rejected here; applySeed's errors are reported the
  // same way, counting all and naming the first.
  std::vector<SeedError> errors =
      applySeed(target.manifest, *target.state, *target.store, *target.regs, document);
  if (!errors.empty()) {
    const SeedError& first = errors.front();
    return std::string(label) + " rejected: " + std::to_string(errors.size()) +
           " incomplete record(s) (first: " + first.Register + "/" + first.Key + ": " +
           first.Message + ")";
  }
  return "";
}

std::string applyScenarioDoc(const SeedTarget& target, const Scenario& s) {
  // The clock is checked before anything else is touched, so a bad clock leaves the random seed
  // and records as they were.
  if (!s.Clock.empty()) {
    std::optional<Time> t = ParseRFC3339(s.Clock);
    if (!t) {
      return "scenario " + s.Name + ": bad clock: parsing time " + text::Quote(s.Clock) +
             ": not an RFC 3339 time with a zone";
    }
    target.regs->SetClock(*t);
  }
  if (s.RngSeed) target.regs->Seed(*s.RngSeed);
  // The scenario's name serves as the label in seed error texts.
  if (s.HasSeed) return seedRaw(target, s.Name, s.Seed);
  return "";
}

// One tape run: its own copy of the scenario, the generation it belongs to, when the current pass
// began, and the index of the next frame. Every scheduled callback shares it through a shared_ptr.
struct TapePlayer::Run {
  Scenario scenario;
  std::uint64_t gen = 0;
  TimePoint pass_start;
  std::size_t next = 0;
};

TapePlayer::TapePlayer(ScheduleFunc schedule, ApplyFunc apply, ControlFunc control, NowFunc now)
    : schedule_(std::move(schedule)),
      apply_(std::move(apply)),
      control_(std::move(control)),
      now_(std::move(now)) {}

void TapePlayer::Start(const Scenario& s) {
  auto run = std::make_shared<Run>();
  run->scenario = s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taking a new generation makes every earlier run stale; their pending callbacks find IsLive
    // false and stop.
    run->gen = ++gen_;
  }
  run->pass_start = now_();
  // Always through the scheduler: the caller holds the state lock, which the
  // callbacks take.
  if (run->scenario.Tape.empty()) {
    // An empty tape still goes through ScheduleNext: without Loop it reports done, and with Loop
    // it ends quietly.
    schedule_(run->pass_start, [this, run] { ScheduleNext(run); });
    return;
  }
  schedule_(AtOffset(run->pass_start, run->scenario.Tape.front().AtMs), [this, run] { Step(run); });
}

void TapePlayer::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  ++gen_;
}

bool TapePlayer::IsLive(std::uint64_t gen) const {
  std::lock_guard<std::mutex> lock(mu_);
  return gen == gen_;
}

std::uint64_t TapePlayer::generation() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gen_;
}

void TapePlayer::Step(const std::shared_ptr<Run>& run) {
  // apply_ decides liveness under its own locking. A stale run returns live false and simply
  // stops, scheduling nothing further.
  TapeFrameResult r = apply_(run->gen, run->scenario.Tape[run->next]);
  if (!r.live) return;
  if (!r.error.empty()) {
    // An error ends this run: the frame is reported through control_ and no later frame is
    // scheduled.
    control_(run->gen, "scenario_tape_error", Object({{"error", Value(r.error)}}));
    return;
  }
  ++run->next;
  ScheduleNext(run);
}

void TapePlayer::ScheduleNext(const std::shared_ptr<Run>& run) {
  const std::vector<ScenarioFrame>& tape = run->scenario.Tape;
  if (run->next >= tape.size()) {
    if (!run->scenario.Loop) {
      // control_ gets the run's generation, so a stopped run's done message can be dropped by the
      // callback.
      control_(run->gen, "scenario_tape_done", Object({{"name", Value(run->scenario.Name)}}));
      return;
    }
    // Nothing to replay, or a stopped tape: end quietly.
    if (tape.empty() || !IsLive(run->gen)) return;
    // A pass of frames at offset 0 would otherwise replay back to back
    // without pause.
    run->pass_start = std::max(now_(), run->pass_start + std::chrono::milliseconds(1));
    run->next = 0;
  }
  schedule_(AtOffset(run->pass_start, tape[run->next].AtMs), [this, run] { Step(run); });
}

TapeFrameResult ApplyTapeFrameLocked(
    const TapePlayer& player, std::uint64_t gen, const ScenarioFrame& frame,
    const std::function<std::string(const ScenarioFrame& frame)>& apply_network,
    const std::function<std::string(std::string_view label, const Value& seed)>& seed_raw,
    const std::function<void(const std::string& op, MapRef detail)>& control) {
  // Liveness is checked before any change, so a frame of a stopped tape leaves the world alone.
  if (!player.IsLive(gen)) return {false, ""};
  // The network is applied before the seed; a network error returns before the seed is read. Only
  // a seed emits "scenario_frame", so a network-only frame sends no control message.
  if (frame.HasNetwork) {
    std::string error = apply_network(frame);
    if (!error.empty()) return {true, error};
  }
  if (frame.HasSeed) {
    std::string error = seed_raw(kTapeFrameLabel, frame.Seed);
    if (!error.empty()) return {true, error};
    control("scenario_frame", nullptr);
  }
  return {true, ""};
}

void ControlIfLiveLocked(const TapePlayer& player, std::uint64_t gen, const std::string& op,
                         MapRef detail,
                         const std::function<void(const std::string& op, MapRef detail)>& control) {
  // Messages from a run whose generation is stale are dropped.
  if (player.IsLive(gen)) control(op, std::move(detail));
}

}  // namespace twin
