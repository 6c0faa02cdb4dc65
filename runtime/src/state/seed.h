// Seed documents: validation against the seed manifest, the seed gate and
// the merge into the store.
//
// A seed document is a JSON object of register id -> {record key -> record}.
// ParseSeed checks its shape against the manifest and collects every problem
// in the order found; applySeed merges a checked document into the Store.
//
// Thread safety: ParseSeed, parseSeedGateMode and SeedGaps are pure.
// applySeed and warnGaps run under the server's state lock; only
// SeedState::reseed_gen may be read without it.
#ifndef TWIN_SRC_SEED_H_
#define TWIN_SRC_SEED_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "twin/registers.h"
#include "twin/seed_manifest.h"
#include "twin/store.h"
#include "twin/value.h"

namespace twin {

// The single error of a body that is not an object of register id -> value.
inline constexpr std::string_view kSeedBodyNotObject =
    "seed body must be a JSON object of register id -> {key -> record}";
inline constexpr std::string_view kSeedEmptyKey = "record key must be a non-empty string";

// One problem of a seed document. Intentionally copyable.
struct SeedError {
  std::string Register;
  std::string Key;  // empty when the problem is not about one record
  std::string Message;
  friend bool operator==(const SeedError&, const SeedError&) = default;
};

// {"error": Message, "key": Key (left out when empty), "register": Register}.
MapRef SeedErrorJSON(const SeedError& e);

struct [[nodiscard]] ParseSeedResult {
  std::optional<SeedDocument> document;  // none for a blank body or when errors were found
  std::vector<SeedError> errors;         // every problem, in the order found
};

// Checks a seed document against the manifest. A blank body gives no
// document and no error; the text null gives an empty document; a null
// register value gives a register with no record.
ParseSeedResult ParseSeed(const SeedManifest& manifest, std::string_view body);

// The same checks on a document already read as JSON (numbers as doubles).
// The returned records are doc's own maps, shared, not copied.
ParseSeedResult ParseSeedValue(const SeedManifest& manifest, const Value& doc);

enum class SeedGateMode : int { kWarn = 0, kReject = 1, kOff = 2 };

// Trimmed and lower-cased: "off" or "none" -> off, "reject" or "strict" ->
// reject, anything else (the empty text included) -> warn.
SeedGateMode parseSeedGateMode(std::string_view text);
// "warn", "reject" or "off".
std::string_view String(SeedGateMode mode);

// A record that will lack required fields once merged. Intentionally copyable.
struct SeedGap {
  std::string Register;
  std::string Key;
  std::vector<std::string> MissingRequired;  // manifest order
  std::vector<std::string> MissingOptional;  // manifest order

  // "record %q is missing %d required field(s): %s", then
  // " (and %d optional, e.g. %s)" naming at most three optional fields.
  std::string message() const;
  // Register, NUL, key, NUL, the missing required names joined by ",".
  std::string id() const;
  SeedError seedError() const { return {Register, Key, message()}; }
};

// The fields a record will have once merged: (register, key, record) -> names.
using FieldSetFunc =
    std::function<std::set<std::string>(const std::string&, const std::string&, const MapRef&)>;

// Records of doc that lack required fields of the manifest, registers and
// keys in ascending order. A null manifest gives no gaps; registers missing
// from the manifest, without fields or not keyed are skipped.
std::vector<SeedGap> SeedGaps(const SeedManifest* manifest, const SeedDocument& doc,
                              const FieldSetFunc& fields);

// A seed value read as a document once, for every later seeding of the same
// value (a scenario's seed is applied again on each reset). The document's
// records are the value's own maps, shared. Intentionally copyable.
struct CheckedSeed {
  Value raw;  // holds the value's containers, whose address identifies it
  const SeedManifest* manifest = nullptr;  // checked against this; null: shape only
  std::optional<SeedDocument> document;    // none: nothing to seed, or refused
  std::vector<SeedError> errors;           // the manifest's findings, in order
  std::string cause;                       // without a manifest: why it is no document
};

// Seeding state kept by the server. Not copyable.
struct SeedState {
  SeedState() = default;
  SeedState(const SeedState&) = delete;
  SeedState& operator=(const SeedState&) = delete;

  SeedGateMode gate = SeedGateMode::kWarn;
  // Identities of the gaps already warned about; a reset empties it.
  std::set<std::string> warned_gaps;
  // Raised by each seed applied without a hook (and by every reset); the
  // WebSocket gateway reads it without the state lock.
  std::atomic<std::uint64_t> reseed_gen{0};
  // On while the world boots at start-up: the hook is not called.
  bool quiet_seed = false;
  // The seed-applied hook, or null. The server wraps the configured hook so
  // that it runs in a request-less step over the same store and registers.
  std::function<void(Store&, Registers&, const std::vector<SeedChange>&)> seed_applied;
  // Where warnings go; null means standard error with the standard logger's
  // local "YYYY/MM/DD HH:MM:SS " prefix. Receives the message without newline.
  std::function<void(const std::string&)> log;
  // Scenario seeds already read, newest last; a few at most. Kept across
  // resets: the values they were read from never change.
  std::vector<std::shared_ptr<const CheckedSeed>> checked_seeds;
};

// "quelvo: WARNING — incomplete seed: <register> <message>. ..." for one gap.
std::string GapWarning(const SeedGap& gap);

// Logs each gap whose identity is not yet in state.warned_gaps, once.
void warnGaps(SeedState& state, const std::vector<SeedGap>& gaps);

// For every register and key of doc (ascending): a copy of the record stored
// where that record will be merged as Before, or null.
std::vector<SeedChange> seedBefore(const Store& store, const SeedDocument& doc);

// Applies a checked document. Unless the gate is off, finds the gaps: under
// reject returns one error per gap and merges nothing; under warn logs each
// new gap. Then merges doc into the store; calls the hook with before/after
// copies when a hook is set and quiet_seed is off, else raises reseed_gen.
// doc's records may be shared with a scenario's value: the store keeps them
// as they are and merges into copies. Returns no errors on success.
// REQUIRES: the state lock is held.
[[nodiscard]] std::vector<SeedError> applySeed(const SeedManifest* manifest, SeedState& state,
                                               Store& store, Registers& regs,
                                               const SeedDocument& doc);

}  // namespace twin

#endif  // TWIN_SRC_SEED_H_
