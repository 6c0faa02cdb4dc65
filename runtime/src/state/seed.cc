/*
 * Turns seed documents into register-to-key-to-record maps, checks them against a manifest, and
 * applies them to the store. ParseSeed and ParseSeedValue collect every error rather than stopping
 * at the first, and hand back a document only when there are none. applySeed runs the gate first:
 * SeedGaps finds records missing required fields using the store's post-merge field sets, then the
 * gap list either rejects the seed, is warned about once per gap through warnGaps, or is skipped
 * when the gate is off. When a seed_applied callback is set and the seed is not quiet, records are
 * copied before and after store.Seed so the callback sees each change; otherwise reseed_gen is
 * raised.
 */
#include "state/seed.h"

#include <ctime>
#include <iostream>
#include <utility>

#include "twin/json.h"
#include "twin/page.h"
#include "twin/text.h"

namespace twin {
namespace {

// limit defaults to the largest size_t, so every name is joined; with limit 3 and names a, b, c, d
// it gives "a, b, c".
std::string JoinNames(const std::vector<std::string>& names, std::string_view sep,
                      std::size_t limit = static_cast<std::size_t>(-1)) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < limit; ++i) {
    if (i > 0) out.append(sep);
    out.append(names[i]);
  }
  return out;
}

// Linear scan; with duplicate IDs the first register in manifest order wins, and the pointer lives
// only as long as manifest.
const RegisterSpec* FindRegister(const SeedManifest& manifest, std::string_view id) {
  for (const RegisterSpec& r : manifest.Registers) {
    if (r.ID == id) return &r;
  }
  return nullptr;
}

bool HasRequiredField(const RegisterSpec& spec) {
  for (const FieldSpec& f : spec.Fields) {
    if (f.Required) return true;
  }
  return false;
}

std::string KnownRegisters(const SeedManifest& manifest) {
  // The set sorts and dedupes the IDs, so the listing is ascending with each ID once, whatever the
  // manifest order.
  std::set<std::string> ids;
  for (const RegisterSpec& r : manifest.Registers) ids.insert(r.ID);
  return JoinNames(std::vector<std::string>(ids.begin(), ids.end()), ", ");
}

// The standard logger's form: local date and time, a blank, the message, one newline.
void StandardLog(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  // The prefix is 20 characters plus the terminator, so 32 bytes leave room.
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = prefix + message;
  // A message that already ends in a newline is not given a second one.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::cerr << line << std::flush;
}

}  // namespace

MapRef SeedErrorJSON(const SeedError& e) {
  auto m = std::make_shared<Map>();
  (*m)["error"] = Value(e.Message);
  // The key is left out when empty, while "register" is always written, even as "".
  if (!e.Key.empty()) (*m)["key"] = Value(e.Key);
  (*m)["register"] = Value(e.Register);
  return m;
}

ParseSeedResult ParseSeed(const SeedManifest& manifest, std::string_view body) {
  // A blank body yields neither a document nor errors, unlike a JSON null, which yields an empty
  // document.
  if (text::IsBlank(body)) return {};
  json::ReadResult read = json::Read(body);
  // Unreadable JSON is reported as one error with an empty register and key.
  if (!read.ok) return {std::nullopt, {{"", "", std::string(kSeedBodyNotObject)}}};
  return ParseSeedValue(manifest, read.value);
}

ParseSeedResult ParseSeedValue(const SeedManifest& manifest, const Value& doc) {
  ParseSeedResult result;
  if (doc.is_null()) {
    // A null document counts as present and empty, so seeding it changes nothing.
    result.document.emplace();
    return result;
  }
  if (!doc.is_map()) {
    result.errors.push_back({"", "", std::string(kSeedBodyNotObject)});
    return result;
  }
  // out becomes the result only when no error was found, so a partial document never escapes.
  SeedDocument out;
  // Map keys come in ascending byte order, the order errors are reported in.
  for (const auto& [id, value] : *doc.map()) {
    const RegisterSpec* spec = FindRegister(manifest, id);
    if (spec == nullptr) {
      result.errors.push_back(
          {id, "",
           "unknown register " + text::Quote(id) + "; this twin has: " + KnownRegisters(manifest)});
      continue;
    }
    if (!spec->Keyed()) {
      result.errors.push_back({id, "",
                               "register " + text::Quote(id) + " of kind " +
                                   text::Quote(spec->Kind) + " is not filled by seed documents"});
      continue;
    }
    if (!value.is_null() && !value.is_map()) {
      result.errors.push_back({id, "", id + " value must be an object of key -> record"});
      continue;
    }
    // The register is created before the null check, so {"reg": null} lists reg with zero records.
    auto& records = out[id];  // a register enters the document even with no record
    if (value.is_null()) continue;
    for (const auto& [key, record] : *value.map()) {
      if (key.empty()) {
        result.errors.push_back({id, "", std::string(kSeedEmptyKey)});
        continue;
      }
      if (!record.is_map()) {
        result.errors.push_back({id, key, "record " + text::Quote(key) + " must be a JSON object"});
        continue;
      }
      // The record's own map is stored, not a copy.
      records[key] = record.map();
    }
  }
  if (result.errors.empty()) result.document = std::move(out);
  return result;
}

SeedGateMode parseSeedGateMode(std::string_view text_in) {
  // Input is trimmed and lowered first: " Strict " becomes "strict" and so kReject.
  std::string mode = text::ToLower(text::TrimSpace(text_in));
  if (mode == "off" || mode == "none") return SeedGateMode::kOff;
  if (mode == "reject" || mode == "strict") return SeedGateMode::kReject;
  // Anything else, the empty string included, falls back to kWarn.
  return SeedGateMode::kWarn;
}

std::string_view String(SeedGateMode mode) {
  switch (mode) {
    case SeedGateMode::kReject:
      return "reject";
    case SeedGateMode::kOff:
      return "off";
    case SeedGateMode::kWarn:
      break;
  }
  // kWarn, and any value outside the enum, both give "warn".
  return "warn";
}

std::string SeedGap::message() const {
  // With required a, b and optional c, d, e, f this reads: record "k" is missing 2 required
  // field(s): a, b (and 4 optional, e.g. c, d, e).
  std::string m = "record " + text::Quote(Key) + " is missing " +
                  std::to_string(MissingRequired.size()) +
                  " required field(s): " + JoinNames(MissingRequired, ", ");
  if (!MissingOptional.empty()) {
    m += " (and " + std::to_string(MissingOptional.size()) + " optional, e.g. " +
         JoinNames(MissingOptional, ", ", 3) + ")";
  }
  return m;
}

// NUL separators keep the parts from running together; optional fields are left out, so a gap
// whose optional list differs keeps the same id.
std::string SeedGap::id() const {
  std::string s = Register;
  s.push_back('\0');
  s += Key;
  s.push_back('\0');
  s += JoinNames(MissingRequired, ",");
  return s;
}

std::vector<SeedGap> SeedGaps(const SeedManifest* manifest, const SeedDocument& doc,
                              const FieldSetFunc& fields) {
  std::vector<SeedGap> gaps;
  // Without a manifest nothing is checked and no gap is ever reported.
  if (manifest == nullptr) return gaps;
  for (const auto& [reg, records] : doc) {
    const RegisterSpec* spec = FindRegister(*manifest, reg);
    // Only a missing required field makes a gap, so a register without one
    // has none, and its records need no field sets.
    if (spec == nullptr || !spec->Keyed() || !HasRequiredField(*spec)) continue;
    for (const auto& [key, record] : records) {
      const std::set<std::string> present = fields(reg, key, record);
      SeedGap gap{reg, key, {}, {}};
      for (const FieldSpec& f : spec->Fields) {
        if (present.count(f.Name) != 0) continue;
        (f.Required ? gap.MissingRequired : gap.MissingOptional).push_back(f.Name);
      }
      // A record missing only optional fields is not a gap.
      if (!gap.MissingRequired.empty()) gaps.push_back(std::move(gap));
    }
  }
  return gaps;
}

std::string GapWarning(const SeedGap& gap) {
  return "quelvo: WARNING — incomplete seed: " + gap.Register + " " + gap.message() +
         ". The twin will serve this record as though it were whole; a client that assumes the "
         "model's shape will fail on the missing keys. QUELVO_SEED_GATE=reject refuses such a "
         "seed instead.";
}

void warnGaps(SeedState& state, const std::vector<SeedGap>& gaps) {
  for (const SeedGap& gap : gaps) {
    // warned_gaps remembers each id for the life of the state, so a gap repeated in later seeds is
    // logged only once.
    if (!state.warned_gaps.insert(gap.id()).second) continue;
    const std::string line = GapWarning(gap);
    if (state.log) {
      state.log(line);
    } else {
      StandardLog(line);
    }
  }
}

std::vector<SeedChange> seedBefore(const Store& store, const SeedDocument& doc) {
  std::vector<SeedChange> changes;
  for (const auto& [reg, records] : doc) {
    for (const auto& [key, record] : records) {
      MapRef stored = store.seedTarget(reg, key, record);
      // CopyRecord keeps the snapshot apart from the stored record that Seed may change; nullptr
      // means no record was stored.
      changes.push_back({reg, key, stored ? CopyRecord(stored) : nullptr, nullptr});
    }
  }
  return changes;
}

std::vector<SeedError> applySeed(const SeedManifest* manifest, SeedState& state, Store& store,
                                 Registers& regs, const SeedDocument& doc) {
  // With the gate off, no field sets are computed at all.
  if (state.gate != SeedGateMode::kOff) {
    std::vector<SeedGap> gaps =
        SeedGaps(manifest, doc,
                 [&store](const std::string& reg, const std::string& key, const MapRef& record) {
                   return store.PostMergeFields(reg, key, record);
                 });
    // In reject mode any gap returns one error per gap and the store is left untouched.
    if (!gaps.empty() && state.gate == SeedGateMode::kReject) {
      std::vector<SeedError> errors;
      errors.reserve(gaps.size());
      for (const SeedGap& gap : gaps) errors.push_back(gap.seedError());
      return errors;
    }
    warnGaps(state, gaps);
  }
  const bool notify = state.seed_applied != nullptr && !state.quiet_seed;
  std::vector<SeedChange> changes;
  // The before-snapshot must be taken ahead of store.Seed, or it would show the merged records.
  if (notify) changes = seedBefore(store, doc);
  store.Seed(doc);
  if (notify) {
    // Each change names a record of doc, so the lookup walks the document in step.
    std::size_t i = 0;
    for (const auto& [reg, records] : doc) {
      for (const auto& [key, record] : records) {
        MapRef stored = store.seedTarget(reg, key, record);
        changes[i++].After = stored ? CopyRecord(stored) : nullptr;
      }
    }
    state.seed_applied(store, regs, changes);
  } else {
    // The counter is raised only on the branch where no callback was told.
    state.reseed_gen.fetch_add(1);
  }
  return {};
}

}  // namespace twin
