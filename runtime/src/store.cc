/*
 * Keeps records as key-to-record tables, one per register, and for an owner-scoped register one
 * per owner. Reads pick the partition of the current actor by default, and writes pick the
 * partition of the owner the record names. Each change to a register gives it a fresh stamp from a
 * process-wide counter, and a memo saved under a stamp reads back only while that stamp still
 * holds. Seed merges incoming fields into stored records through Put, and the For methods address
 * one owner's partition directly.
 */
#include "twin/store.h"

#include <atomic>
#include <memory>
#include <utility>

namespace twin {

namespace {

// The actor used until SetActor names one, and the one SetActor falls back to on an empty name.
constexpr std::string_view kDefaultActor = "member";

// Null records would read back as absent; keep the invariant that every stored
// pointer is non-null.
MapRef OrEmpty(MapRef record) {
  if (!record) record = std::make_shared<Map>();
  return record;
}

// Stamps come from one process-wide sequence, so that a stamp never names two
// states, not even of two stores.
std::uint64_t NextStamp() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// A record that must name owner in field: itself when it does, else a copy
// that does, so that a map the caller still holds (a scenario's record, an
// answer) never changes.
MapRef NamingOwner(MapRef record, const std::string& field, const std::string& owner) {
  auto it = record->find(field);
  if (it != record->end() && it->second.is_string() && it->second.string_value() == owner) {
    return record;
  }
  // The copy is made only when needed, so a record that already names its owner stays shared.
  record = std::make_shared<Map>(*record);
  (*record)[field] = Value(owner);
  return record;
}

}  // namespace

// Every register reads base_stamp_ until its first write, so two fresh stores never share a stamp.
Store::Store() : actor_(kDefaultActor), base_stamp_(NextStamp()) {}

void Store::touch(std::string_view reg) {
  auto it = stamps_.find(reg);
  if (it == stamps_.end()) it = stamps_.emplace(std::string(reg), 0).first;
  it->second = NextStamp();
}

// Example: if Clear set the base to 7 and a later Put on reg drew 9, Stamp(reg) is 9 and an
// unwritten register still reads 7.
std::uint64_t Store::Stamp(std::string_view reg) const {
  auto it = stamps_.find(reg);
  return it == stamps_.end() ? base_stamp_ : it->second;
}

std::shared_ptr<void> Store::Memo(std::string_view name, std::uint64_t stamp) const {
  auto it = memos_.find(name);
  // A memo saved under an older stamp reads as absent, so a caller passing Stamp(reg) gets null
  // once reg has been written after SetMemo.
  if (it == memos_.end() || it->second.stamp != stamp) return nullptr;
  return it->second.data;
}

void Store::SetMemo(std::string_view name, std::uint64_t stamp, std::shared_ptr<void> data) {
  auto it = memos_.find(name);
  if (it == memos_.end()) it = memos_.emplace(std::string(name), memo{}).first;
  it->second = memo{stamp, std::move(data)};
}

void Store::SetActor(std::string_view name) {
  actor_ = name.empty() ? std::string(kDefaultActor) : std::string(name);
}

bool Store::ownerField(std::string_view reg, std::string* field) const {
  if (owner_scoped_.empty()) return false;
  auto it = owner_scoped_.find(reg);
  if (it == owner_scoped_.end()) return false;
  if (field != nullptr) *field = it->second;
  return true;
}

std::string Store::asOwner(const MapRef& record, const std::string& field) const {
  if (record) {
    auto it = record->find(field);
    // A missing, non-text or empty owner field falls back to the current actor, and so does a null
    // record.
    if (it != record->end() && it->second.is_string() && !it->second.string_value().empty()) {
      return it->second.string_value();
    }
  }
  return actor_;
}

const Store::Table_* Store::readTable(std::string_view reg, std::string_view owner) const {
  // An owner-scoped register is looked up only in owner_data_, and a missing register or owner
  // partition reads as null.
  if (ownerField(reg, nullptr)) {
    auto r = owner_data_.find(reg);
    if (r == owner_data_.end()) return nullptr;
    auto o = r->second.find(owner);
    return o == r->second.end() ? nullptr : &o->second;
  }
  auto it = data_.find(reg);
  return it == data_.end() ? nullptr : &it->second;
}

Store::Table_* Store::mutableTable(std::string_view reg, std::string_view owner) {
  // Never creates a table, so Delete treats a null result as nothing to do.
  return const_cast<Table_*>(readTable(reg, owner));
}

Store::Table_* Store::writeTable(std::string_view reg, MapRef& record) {
  std::string field;
  if (ownerField(reg, &field)) {
    std::string owner = asOwner(record, field);
    // The stored record always names its owner, replacing a non-text field.
    record = NamingOwner(std::move(record), field, owner);
    // try_emplace creates the register's map and the owner's partition on the first write and
    // finds them on later ones.
    auto r = owner_data_.try_emplace(std::string(reg)).first;
    return &r->second.try_emplace(std::move(owner)).first->second;
  }
  auto it = data_.find(reg);
  if (it == data_.end()) it = data_.try_emplace(std::string(reg)).first;
  return &it->second;
}

MapRef Store::Get(std::string_view reg, std::string_view key) const {
  const Table_* t = readTable(reg);
  if (t == nullptr) return nullptr;
  auto it = t->find(key);
  return it == t->end() ? nullptr : it->second;
}

void Store::Put(std::string_view reg, std::string_view key, MapRef record) {
  // A null record is stored as an empty map, and the register's fresh stamp invalidates any memo
  // saved under its old one.
  record = OrEmpty(std::move(record));
  touch(reg);
  // May swap record for a copy that names its owner, and returns that owner's partition rather
  // than the actor's.
  Table_* t = writeTable(reg, record);
  auto it = t->find(key);
  if (it != t->end()) {
    it->second = std::move(record);
  } else {
    t->emplace(std::string(key), std::move(record));
  }
}

void Store::Delete(std::string_view reg, std::string_view key) {
  // Deletes only from the current actor's partition of an owner-scoped register. A missing key
  // leaves the stamp unchanged, so memos stay valid.
  Table_* t = mutableTable(reg, actor_);
  if (t == nullptr) return;
  auto it = t->find(key);
  if (it == t->end()) return;
  t->erase(it);
  touch(reg);
}

std::vector<MapRef> Store::All(std::string_view reg) const { return AllFor(reg, actor_); }

std::vector<std::string> Store::Keys(std::string_view reg) const {
  std::vector<std::string> keys;
  const Table_* t = readTable(reg);
  if (t == nullptr) return keys;
  keys.reserve(t->size());
  for (const auto& [key, record] : *t) keys.push_back(key);
  return keys;
}

MapRef Store::Lookup(std::string_view reg, std::string_view field, std::string_view value) const {
  if (value.empty()) return nullptr;
  const Table_* t = readTable(reg);
  if (t == nullptr) return nullptr;
  // A key equal to value wins before any field is compared, even when that record's field holds
  // something else.
  auto exact = t->find(value);
  if (exact != t->end()) return exact->second;
  // The table iterates in ascending key order, so the first match is the one
  // with the smallest key. Only a text field can match.
  for (const auto& [key, record] : *t) {
    auto it = record->find(field);
    if (it != record->end() && it->second.is_string() && it->second.string_value() == value) {
      return record;
    }
  }
  return nullptr;
}

std::vector<MapRef> Store::Query(std::string_view reg,
                                 const std::function<bool(const MapRef&)>& pred) const {
  std::vector<MapRef> out;
  const Table_* t = readTable(reg);
  if (t == nullptr) return out;
  for (const auto& [key, record] : *t) {
    if (pred(record)) out.push_back(record);
  }
  return out;
}

std::size_t Store::Count(std::string_view reg) const {
  const Table_* t = readTable(reg);
  return t == nullptr ? 0 : t->size();
}

MapRef Store::seedTarget(std::string_view reg, std::string_view key, const MapRef& record) const {
  std::string field;
  // A seed of an owner-scoped register merges into the partition the incoming record names, not
  // the actor's.
  if (ownerField(reg, &field)) return GetFor(reg, asOwner(record, field), key);
  return Get(reg, key);
}

std::set<std::string> Store::PostMergeFields(std::string_view reg, std::string_view key,
                                             const MapRef& record) const {
  std::set<std::string> fields;
  // Example: a stored record {a, b} and an incoming {b, c} give {a, b, c}, the fields Seed's merge
  // leaves.
  if (MapRef target = seedTarget(reg, key, record)) {
    for (const auto& [name, value] : *target) fields.insert(name);
  }
  if (record) {
    for (const auto& [name, value] : *record) fields.insert(name);
  }
  return fields;
}

void Store::Seed(const SeedDocument& doc) {
  for (const auto& [reg, records] : doc) {
    for (const auto& [key, incoming] : records) {
      MapRef target = seedTarget(reg, key, incoming);
      // With no stored record the incoming one is put as is, and a null one becomes an empty map.
      if (!target) {
        Put(reg, key, incoming);
        continue;
      }
      // The merge lands in a copy that replaces the stored map: an answer still
      // being encoded may hold the old one.
      MapRef merged = std::make_shared<Map>(*target);
      if (incoming) {
        // Incoming fields overwrite stored ones of the same name, and fields it lacks keep their
        // stored values.
        for (const auto& [name, value] : *incoming) (*merged)[name] = value;
      }
      Put(reg, key, std::move(merged));
    }
  }
}

void Store::Clear() {
  data_.clear();
  owner_data_.clear();
  stamps_.clear();
  // A new base stamp makes every register's Stamp differ from any stamp taken before the Clear.
  base_stamp_ = NextStamp();
  memos_.clear();
}

// Replaces the whole set, and tables already written stay where they were stored.
void Store::SetOwnerScoped(std::map<std::string, std::string> table) {
  owner_scoped_.clear();
  for (auto& [reg, field] : table) owner_scoped_.emplace(reg, std::move(field));
}

const std::map<std::string, MapRef, std::less<>>* Store::Table(std::string_view reg) const {
  return readTable(reg);
}

MapRef Store::GetFor(std::string_view reg, std::string_view owner, std::string_view key) const {
  const Table_* t = readTable(reg, owner);
  if (t == nullptr) return nullptr;
  auto it = t->find(key);
  return it == t->end() ? nullptr : it->second;
}

void Store::PutFor(std::string_view reg, std::string_view owner, std::string_view key,
                   MapRef record) {
  std::string field;
  if (!ownerField(reg, &field)) {
    Put(reg, key, std::move(record));
    return;
  }
  // Files the record under the given owner whatever the actor is, rewriting the owner field when
  // it differs. A register that is not owner-scoped goes through Put instead.
  record = NamingOwner(OrEmpty(std::move(record)), field, std::string(owner));
  touch(reg);
  auto r = owner_data_.try_emplace(std::string(reg)).first;
  auto o = r->second.try_emplace(std::string(owner)).first;
  o->second.insert_or_assign(std::string(key), std::move(record));
}

// An unknown register or owner yields an empty list, and the records come out in ascending key
// order.
std::vector<MapRef> Store::AllFor(std::string_view reg, std::string_view owner) const {
  std::vector<MapRef> out;
  const Table_* t = readTable(reg, owner);
  if (t == nullptr) return out;
  out.reserve(t->size());
  for (const auto& [key, record] : *t) out.push_back(record);
  return out;
}

}  // namespace twin
