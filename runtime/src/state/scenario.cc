#include "state/scenario.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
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
  std::optional<Scenario> Find(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void Put(const std::string& key, const Scenario& s) {
    std::lock_guard<std::mutex> lock(mu_);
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

std::string CacheKey(const std::string& name, std::string_view bytes) {
  std::array<std::uint8_t, 32> digest = text::Sha256(bytes);
  std::string key = name;
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return key;
}

std::string PackDir(const ScenarioPack& pack) { return pack.Dir.empty() ? "." : pack.Dir; }

std::string PackPrefix(const std::string& dir) { return dir == "." ? "" : dir + "/"; }

// Lists the names directly inside dir, each with whether it is a directory.
bool ListDir(const ScenarioPack& pack, std::map<std::string, bool>* entries, std::string* error) {
  const std::string dir = PackDir(pack);
  const std::string prefix = PackPrefix(dir);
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
  if (ret == Z_MEM_ERROR) return "out of memory";
  if (ret == Z_BUF_ERROR) return "unexpected EOF";
  std::string_view msg = zs.msg != nullptr ? zs.msg : "";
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

std::string DecodeUnchecked(const Value& doc, SeedDocument* out) {
  if (doc.is_null()) return "";
  if (!doc.is_map()) return std::string(kSeedBodyNotObject);
  for (const auto& [reg, records] : *doc.map()) {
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

constexpr std::string_view kKnownKeys[] = {"name",     "summary", "capability", "seed", "clock",
                                           "rng_seed", "network", "tape",       "loop"};

// Turns a raw seed text into a value; "" means absent.
bool ReadSeed(std::string_view raw, Value* out, bool* present, std::string* error) {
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

// Whether a decoded member key selects the "seed" field: the typed decoder
// matches names under simple case folding, where U+017F (long s) folds to s.
bool IsSeedKey(std::string_view key) { return text::EqualFold(key, "seed"); }

// Seed values nested deeper than this take the ordinary road, which applies
// the reader's depth limit to the document as a whole.
constexpr int kSkimDepth = 512;

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splitting a document around its seeds. The seed holds nearly all of a
// world's bytes, and the typed decoder builds a node for every value of the
// text it is given before the seed is read again as a value. So every
// container value of a top-level member selecting the seed field is cut out
// into *spans and replaced by the placeholder "[i]" (its index, with blanks
// around it so that it cannot run into a neighbouring token); the typed
// decoder then reads only the rest, and each seed is read once, as a value.
// A placeholder is told apart from a real value because a real container
// under such a key is always cut out, and scalars are left in place.
//
// Returns nullopt when no seed was cut out, or when the text does not have
// the plain shape of an object whose members this skim can follow; the
// caller then reads the whole text the ordinary way, which also gives the
// exact error texts of malformed documents.
std::optional<std::string> CutSeeds(std::string_view text, std::vector<std::string_view>* spans) {
  const std::size_t n = text.size();
  std::size_t pos = 0;
  const auto skip_blanks = [&] {
    while (pos < n && IsJsonBlank(text[pos])) ++pos;
  };
  // From an opening quote to one past the closing quote; npos when unclosed.
  const auto string_end = [&](std::size_t at) -> std::size_t {
    for (std::size_t i = at + 1; i < n; ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        return i + 1;
      }
    }
    return std::string_view::npos;
  };
  std::string lite;
  std::size_t copied = 0;  // text[copied..] is not yet in lite
  skip_blanks();
  if (pos >= n || text[pos] != '{') return std::nullopt;
  ++pos;
  for (;;) {
    skip_blanks();
    if (pos >= n || text[pos] != '"') return std::nullopt;
    const std::size_t key_end = string_end(pos);
    if (key_end == std::string_view::npos) return std::nullopt;
    const std::string_view quoted_key = text.substr(pos, key_end - pos);
    pos = key_end;
    skip_blanks();
    if (pos >= n || text[pos] != ':') return std::nullopt;
    ++pos;
    skip_blanks();
    if (pos >= n) return std::nullopt;
    const std::size_t value = pos;
    const char c = text[pos];
    if (c == '{' || c == '[') {
      int depth = 0;
      int deepest = 0;
      std::size_t end = std::string_view::npos;
      for (std::size_t i = pos; i < n; ++i) {
        const char d = text[i];
        if (d == '"') {
          const std::size_t e = string_end(i);
          if (e == std::string_view::npos) return std::nullopt;
          i = e - 1;
        } else if (d == '{' || d == '[') {
          deepest = std::max(deepest, ++depth);
        } else if ((d == '}' || d == ']') && --depth == 0) {
          end = i + 1;
          break;
        }
      }
      if (end == std::string_view::npos) return std::nullopt;
      pos = end;
      // Only a key without escapes is compared as it stands: its bytes are
      // its decoded text, up to invalid UTF-8 (which never selects a field).
      std::string_view key = quoted_key.substr(1, quoted_key.size() - 2);
      std::string decoded;
      if (key.find('\\') != std::string_view::npos) {
        json::ReadResult r = json::Read(quoted_key);
        if (!r.ok || !r.value.is_string()) return std::nullopt;
        decoded = r.value.string_value();
        key = decoded;
      }
      if (IsSeedKey(key)) {
        if (deepest > kSkimDepth) return std::nullopt;
        lite.append(text.substr(copied, value - copied));
        lite.append(" [" + std::to_string(spans->size()) + "] ");
        copied = end;
        spans->push_back(text.substr(value, end - value));
      }
    } else if (c == '"') {
      pos = string_end(pos);
      if (pos == std::string_view::npos) return std::nullopt;
    } else {
      while (pos < n && text[pos] != ',' && text[pos] != '}' && !IsJsonBlank(text[pos])) ++pos;
    }
    skip_blanks();
    if (pos >= n) return std::nullopt;
    if (text[pos] == '}') break;
    if (text[pos] != ',') return std::nullopt;
    ++pos;
  }
  if (spans->empty()) return std::nullopt;
  lite.append(text.substr(copied));
  return lite;
}

// The text a raw member of a cut-out document stands for: the cut-out span
// for a placeholder (*index set to its number), else the raw text itself.
// False for a placeholder that names no span.
bool Uncut(const std::vector<std::string_view>& spans, std::string_view raw, std::string_view* out,
           std::size_t* index) {
  *out = raw;
  if (raw.empty() || raw.front() != '[') return true;
  std::size_t i = 0;
  const char* first = raw.data() + 1;
  const char* last = raw.data() + raw.size() - 1;
  auto [ptr, ec] = std::from_chars(first, last, i);
  if (ec != std::errc() || ptr != last || *last != ']' || i >= spans.size()) return false;
  *out = spans[i];
  *index = i;
  return true;
}

// Reads a scenario document. With spans, text is a document whose seeds were
// cut out by CutSeeds; any failure then only means "take the ordinary road"
// (the caller reads the original text again for the exact error).
bool DecodeScenario(std::string_view text, const std::vector<std::string_view>* spans,
                    Scenario* out, std::string* error) {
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
  // Only the exact lower-case spellings leave: a key such as "Seed" fills the
  // seed and stays among the extras.
  for (std::string_view known : kKnownKeys) {
    auto it = members.find(std::string(known));
    if (it != members.end()) members.erase(it);
  }
  std::string_view seed_text = seed_raw;
  if (spans != nullptr) {
    std::size_t read = spans->size();  // the span read below as the seed, if any
    if (!Uncut(*spans, seed_raw, &seed_text, &read)) return false;
    for (auto& [key, raw] : members) {
      if (!IsSeedKey(key)) continue;
      std::string_view original;
      std::size_t ignored = 0;
      if (!Uncut(*spans, raw, &original, &ignored)) return false;
      if (original.data() != raw.data()) raw = std::string(original);
    }
    // Seeds that a later duplicate overrode must still be valid JSON, as
    // they are when the whole text is read.
    for (std::size_t i = 0; i < spans->size(); ++i) {
      if (i != read && !json::Read((*spans)[i]).ok) return false;
    }
  }
  if (!ReadSeed(seed_text, &s.Seed, &s.HasSeed, error) ||
      !ReadNetwork(std::move(network_raw), &s.NetworkRaw, &s.Network, &s.HasNetwork, error)) {
    return false;
  }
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
  s.Extra = std::move(members);
  *out = std::move(s);
  return true;
}

}  // namespace

bool ParseScenarioDocument(std::string_view text, Scenario* out, std::string* error) {
  std::vector<std::string_view> spans;
  if (std::optional<std::string> lite = CutSeeds(text, &spans)) {
    std::string ignored;
    if (DecodeScenario(*lite, &spans, out, &ignored)) return true;
  }
  return DecodeScenario(text, nullptr, out, error);
}

bool IsScenarioFile(std::string_view name) {
  return EndsWith(name, ".json") || EndsWith(name, ".json.gz");
}

std::string ScenarioName(std::string_view file_name) {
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
  if (bytes.size() < 10) return not_gzip("unexpected EOF");
  if (static_cast<unsigned char>(bytes[0]) != 0x1f ||
      static_cast<unsigned char>(bytes[1]) != 0x8b || static_cast<unsigned char>(bytes[2]) != 8) {
    return not_gzip("gzip: invalid header");
  }
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return not_gzip("out of memory");
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  const auto refill = [&]() {
    if (zs.avail_in != 0 || left == 0) return;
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
    result.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
    if (ret == Z_STREAM_END) {
      refill();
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
  const std::string path = PackPrefix(PackDir(pack)) + name;
  auto it = pack.Files.find(path);
  if (it == pack.Files.end()) return {std::nullopt, "open " + path + ": file does not exist"};
  const std::string& stored = it->second;
  const std::string key = CacheKey(name, stored);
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
  if (s.Name.empty()) s.Name = ScenarioName(name);
  Cache().Put(key, s);
  return {std::move(s), ""};
}

std::uint64_t ScenarioFileParses() { return Cache().parses(); }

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
  return "unknown scenario " + text::Quote(name) + " (have: " + have + ")";
}

namespace {

// Reads raw as a seed document: checked against the manifest when there is
// one, else only decoded. The document shares raw's maps.
CheckedSeed CheckSeed(const SeedManifest* manifest, const Value& raw) {
  CheckedSeed checked;
  checked.raw = raw;
  checked.manifest = manifest;
  if (manifest != nullptr) {
    ParseSeedResult parsed = ParseSeedValue(*manifest, raw);
    checked.document = std::move(parsed.document);
    checked.errors = std::move(parsed.errors);
  } else {
    SeedDocument document;
    checked.cause = DecodeUnchecked(raw, &document);
    if (checked.cause.empty()) checked.document = std::move(document);
  }
  return checked;
}

// The container that identifies a seed value, or null for a scalar.
const void* Identity(const Value& v) {
  if (v.is_map()) return v.map().get();
  if (v.is_list()) return v.list().get();
  return nullptr;
}

constexpr std::size_t kCheckedSeedsKept = 16;

// CheckSeed through state.checked_seeds: a value seen before with the same
// manifest is not read again.
std::shared_ptr<const CheckedSeed> CheckSeedOnce(const SeedTarget& target, const Value& raw) {
  const void* id = Identity(raw);
  if (id == nullptr) return std::make_shared<const CheckedSeed>(CheckSeed(target.manifest, raw));
  std::vector<std::shared_ptr<const CheckedSeed>>& kept = target.state->checked_seeds;
  for (const auto& c : kept) {
    if (Identity(c->raw) == id && c->manifest == target.manifest) return c;
  }
  auto checked = std::make_shared<const CheckedSeed>(CheckSeed(target.manifest, raw));
  if (kept.size() >= kCheckedSeedsKept) kept.erase(kept.begin());
  kept.push_back(checked);
  return checked;
}

std::string SeedChecked(const SeedTarget& target, std::string_view label,
                        const CheckedSeed& checked) {
  if (!checked.errors.empty()) {
    const SeedError& first = checked.errors.front();
    return std::string(label) + " rejected: " + std::to_string(checked.errors.size()) +
           " invalid entries (first: " + first.Register + "/" + first.Key + ": " + first.Message +
           ")";
  }
  if (!checked.cause.empty()) return std::string(label) + ": " + checked.cause;
  if (!checked.document) return "";
  std::vector<SeedError> errors =
      applySeed(target.manifest, *target.state, *target.store, *target.regs, *checked.document);
  if (!errors.empty()) {
    const SeedError& first = errors.front();
    return std::string(label) + " rejected: " + std::to_string(errors.size()) +
           " incomplete record(s) (first: " + first.Register + "/" + first.Key + ": " +
           first.Message + ")";
  }
  return "";
}

}  // namespace

std::string seedRaw(const SeedTarget& target, std::string_view label, const Value& raw) {
  return SeedChecked(target, label, CheckSeed(target.manifest, raw));
}

std::string applyScenarioDoc(const SeedTarget& target, const Scenario& s) {
  if (!s.Clock.empty()) {
    std::optional<Time> t = ParseRFC3339(s.Clock);
    if (!t) {
      return "scenario " + s.Name + ": bad clock: parsing time " + text::Quote(s.Clock) +
             ": not an RFC 3339 time with a zone";
    }
    target.regs->SetClock(*t);
  }
  if (s.RngSeed) target.regs->Seed(*s.RngSeed);
  if (s.HasSeed) return SeedChecked(target, s.Name, *CheckSeedOnce(target, s.Seed));
  return "";
}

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
    run->gen = ++gen_;
  }
  run->pass_start = now_();
  // Always through the scheduler: the caller holds the state lock, which the
  // callbacks take.
  if (run->scenario.Tape.empty()) {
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
  TapeFrameResult r = apply_(run->gen, run->scenario.Tape[run->next]);
  if (!r.live) return;
  if (!r.error.empty()) {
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
  if (!player.IsLive(gen)) return {false, ""};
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
  if (player.IsLive(gen)) control(op, std::move(detail));
}

}  // namespace twin
