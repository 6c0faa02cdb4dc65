/*
 * An in-memory record store: each register is a table of key to shared record map, and a register
 * listed as owner-scoped keeps one such table per owner, the owner being the text a named field of
 * the record holds. Each table carries secondary indexes, declared up front or built on the first
 * lookup that needs them, whose buckets list entries sorted by key, or by a time field when one is
 * given. Every write draws a stamp from one process-wide counter for its register and for each
 * bucket it changes, and memos are handed back only while their stamp still matches. Seed merges
 * incoming records into copies of the stored ones, and Clear hands the old tables and memos to
 * Retire and renews the base stamp.
 */
#include "twin/store.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "state/reclaim.h"
#include "state/store_rep.h"

namespace twin {

namespace {

// The actor a new store starts with, and the one SetActor falls back to when given an empty name.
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
  // fetch_add hands each caller a distinct value, so relaxed order is enough; starting at 1 means
  // no stamp is ever 0.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// A record that must name owner in field: itself when it does, else a copy
// that does, so that a map the caller still holds (a scenario's record, an
// answer) never changes.
MapRef NamingOwner(MapRef record, const std::string& field, const std::string& owner) {
  // Example: with field "user" and owner "U1", {"user":"U1"} comes back as it is, while {"user":5}
  // or {} comes back as a copy holding "user":"U1".
  auto it = record->find(field);
  if (it != record->end() && it->second.is_string() && it->second.string_value() == owner) {
    return record;
  }
  record = std::make_shared<Map>(*record);
  (*record)[field] = Value(owner);
  return record;
}

}  // namespace

Store::Store() : rep_(std::make_unique<Rep>()) {
  rep_->actor = std::string(kDefaultActor);
  // Registers that have never been written report this stamp through Stamp.
  rep_->base_stamp = NextStamp();
}

Store::~Store() = default;

const std::string& Store::actor() const { return rep_->actor; }

const std::vector<std::string>& Store::UndeclaredIndexes() const { return rep_->undeclared; }

void Store::Rep::touch(std::string_view reg) {
  auto it = stamps.find(reg);
  // The placeholder 0 is overwritten at once, so each write, the first one included, leaves a
  // fresh stamp.
  if (it == stamps.end()) it = stamps.emplace(std::string(reg), 0).first;
  it->second = NextStamp();
}

std::uint64_t Store::Stamp(std::string_view reg) const {
  auto it = rep_->stamps.find(reg);
  // After Clear empties stamps and renews base_stamp, every register reads a stamp it has never
  // had before, so memos kept under old stamps no longer match.
  return it == rep_->stamps.end() ? rep_->base_stamp : it->second;
}

std::shared_ptr<void> Store::Memo(std::string_view name, std::uint64_t stamp) const {
  auto it = rep_->memos.find(name);
  // A memo is returned only for the exact stamp it was stored under; a caller passing the
  // register's current stamp gets null once a later write has moved that stamp on.
  if (it == rep_->memos.end() || it->second.stamp != stamp) return nullptr;
  return it->second.data;
}

void Store::SetMemo(std::string_view name, std::uint64_t stamp, std::shared_ptr<void> data) {
  auto it = rep_->memos.find(name);
  // Storing again under the same name replaces the earlier memo whatever its stamp.
  if (it == rep_->memos.end()) it = rep_->memos.emplace(std::string(name), Rep::memo{}).first;
  it->second = Rep::memo{stamp, std::move(data)};
}

void Store::SetActor(std::string_view name) {
  rep_->actor = name.empty() ? std::string(kDefaultActor) : std::string(name);
}

// True when reg is owner-scoped; field, when not null, receives the name of the field that holds
// the owner.
bool Store::Rep::ownerField(std::string_view reg, std::string* field) const {
  if (owner_scoped.empty()) return false;
  auto it = owner_scoped.find(reg);
  if (it == owner_scoped.end()) return false;
  if (field != nullptr) *field = it->second;
  return true;
}

// Example: with field "owner", {"owner":"U2"} gives "U2", while {"owner":""}, {"owner":3}, a
// record without it or a null record gives the current actor.
std::string Store::Rep::asOwner(const MapRef& record, const std::string& field) const {
  if (record) {
    auto it = record->find(field);
    if (it != record->end() && it->second.is_string() && !it->second.string_value().empty()) {
      return it->second.string_value();
    }
  }
  return actor;
}

// For owner-scoped registers the owner picks the table; other registers ignore it. Reads never
// create a table: null means nothing was stored there yet.
const Store::Rep::table* Store::Rep::readTable(std::string_view reg, std::string_view owner) const {
  if (ownerField(reg, nullptr)) {
    auto r = owner_data.find(reg);
    if (r == owner_data.end()) return nullptr;
    auto o = r->second.find(owner);
    return o == r->second.end() ? nullptr : &o->second;
  }
  auto it = data.find(reg);
  return it == data.end() ? nullptr : &it->second;
}

Store::Rep::table* Store::Rep::mutableTable(std::string_view reg, std::string_view owner) {
  // The same lookup as readTable; like it, returns null instead of creating a table.
  return const_cast<table*>(readTable(reg, owner));
}

// A table created later, for example for a new owner, starts with one empty index per definition
// already recorded for reg, so every table of a register carries the same indexes.
Store::Rep::table Store::Rep::newTable(std::string_view reg) const {
  table t;
  auto defs = index_defs.find(reg);
  if (defs != index_defs.end()) {
    for (const indexDef& d : defs->second) {
      t.indexes.push_back(fieldIndex{d.field, d.time_field, d.derive, {}});
    }
  }
  return t;
}

// May replace record with a copy naming its owner, which is why it takes the record by reference;
// the caller must store the record as changed here.
Store::Rep::table* Store::Rep::writeTable(std::string_view reg, MapRef& record) {
  std::string field;
  if (ownerField(reg, &field)) {
    std::string owner = asOwner(record, field);
    // The stored record always names its owner, replacing a non-text field.
    record = NamingOwner(std::move(record), field, owner);
    auto r = owner_data.try_emplace(std::string(reg)).first;
    auto o = r->second.find(owner);
    if (o == r->second.end()) o = r->second.emplace(std::move(owner), newTable(reg)).first;
    return &o->second;
  }
  auto it = data.find(reg);
  if (it == data.end()) it = data.emplace(std::string(reg), newTable(reg)).first;
  return &it->second;
}

namespace {

// The text a record's field holds, or null.
const std::string* IndexedText(const Map& record, const std::string& field) {
  auto it = record.find(field);
  if (it == record.end() || !it->second.is_string()) return nullptr;
  return &it->second.string_value();
}

}  // namespace

const std::string* Store::Rep::filedUnder(const fieldIndex& ix, const Entry& e,
                                          std::optional<std::string>* derived) {
  // An index files an entry under the text of its field, or under the key derived from key and
  // record; derived holds that string so the returned pointer stays valid. Null means the entry is
  // not filed.
  if (!ix.derive) return IndexedText(*e.second, ix.field);
  *derived = (*ix.derive)(e.first, *e.second);
  return *derived ? &**derived : nullptr;
}

void Store::Rep::indexEntry(fieldIndex& ix, const Entry& e, bool add) {
  std::optional<std::string> derived;
  const std::string* value = filedUnder(ix, e, &derived);
  // Adding skips records with no value, and a time index also skips records whose time field is
  // absent or does not parse at scale 6, since micros starts out not ok.
  if (add) {
    if (value == nullptr) return;
    auto b = ix.buckets.find(*value);
    if (b == ix.buckets.end()) b = ix.buckets.emplace(*value, bucket{}).first;
    if (ix.time_field.empty()) {
      // New keys mostly sort last (message keys grow with their ts).
      KeyIndex& rows = b->second.by_key;
      // The cheap case is a key after the bucket's last one: one comparison and an append instead
      // of a binary search and a shift.
      if (rows.empty() || KeyOrder{}(rows.back(), &e)) {
        rows.push_back(&e);
      } else {
        rows.insert(std::lower_bound(rows.begin(), rows.end(), &e, KeyOrder{}), &e);
      }
    } else {
      IntResult micros{};
      auto t = e.second->find(ix.time_field);
      if (t != e.second->end()) micros = ParseScaled(t->second, 6);
      if (!micros.ok) return;
      auto& by_time = b->second.by_time;
      if (!by_time) by_time = std::make_unique<TimeIndex>();
      // Newest first: a new record mostly goes in front.
      by_time->emplace_hint(by_time->begin(), micros.value, &e);
    }
    // Every change to a bucket renews its stamp, which WhereStamp reports to readers caching per
    // bucket.
    b->second.stamp = NextStamp();
    return;
  }
  // Removal finds the entry under the value its record holds now. A stored
  // map changed in place (which the store's contract forbids) may have moved
  // away from the bucket it was indexed under; the slow path then looks in
  // every bucket, so that no index ever keeps an entry the register dropped.
  // A record whose value does not index was never filed, as a stored map
  // never changes: nothing to look for, however large the index.
  if (value == nullptr) return;
  // Linear search through one bucket's key list and time index, used only when the direct lookup
  // by key order or by time misses.
  auto erase_from = [&e](bucket& b) {
    bool found = false;
    if (auto it = std::find(b.by_key.begin(), b.by_key.end(), &e); it != b.by_key.end()) {
      b.by_key.erase(it);
      found = true;
    }
    if (b.by_time) {
      for (auto it = b.by_time->begin(); !found && it != b.by_time->end(); ++it) {
        if (it->second == &e) {
          b.by_time->erase(it);
          found = true;
        }
      }
    }
    if (found) b.stamp = NextStamp();
    return found;
  };
  auto b = ix.buckets.find(*value);
  if (b != ix.buckets.end()) {
    if (ix.time_field.empty()) {
      KeyIndex& rows = b->second.by_key;
      // by_key is sorted by KeyOrder, so a binary search finds the entry in the common case.
      auto it = std::lower_bound(rows.begin(), rows.end(), &e, KeyOrder{});
      if (it != rows.end() && *it == &e) {
        rows.erase(it);
        b->second.stamp = NextStamp();
        return;
      }
    } else {
      auto t = e.second->find(ix.time_field);
      IntResult micros{};
      if (t != e.second->end()) micros = ParseScaled(t->second, 6);
      // The exact (time, entry) pair is erased when the time field still parses to the value
      // filed; otherwise the bucket is searched entry by entry before every other bucket is.
      if (micros.ok && b->second.by_time && b->second.by_time->erase({micros.value, &e}) > 0) {
        b->second.stamp = NextStamp();
        return;
      }
      if (erase_from(b->second)) return;
    }
  }
  // Last resort: the entry may sit under a value the record no longer holds.
  for (auto& [v, other] : ix.buckets) {
    if (erase_from(other)) return;
  }
}

bool Store::Rep::sameBucket(const fieldIndex& ix, std::string_view key, const Map& a,
                            const Map& b) {
  // Time-indexed entries never count as kept, since their place depends on a time the new record
  // may have changed; for other indexes two records that both file nowhere also count as the same
  // bucket. Example: {"channel":"C1"} replaced by {"channel":"C1","text":"x"} keeps its place.
  if (!ix.time_field.empty()) return false;
  if (ix.derive) return (*ix.derive)(key, a) == (*ix.derive)(key, b);
  const std::string* x = IndexedText(a, ix.field);
  const std::string* y = IndexedText(b, ix.field);
  return x == nullptr ? y == nullptr : y != nullptr && *x == *y;
}

void Store::Rep::indexEntry(table& t, const Entry& e, bool add) {
  // Applies one add or one removal to every index of the table, in declaration order.
  for (fieldIndex& ix : t.indexes) indexEntry(ix, e, add);
}

void Store::Rep::putRow(table& t, std::string_view key, MapRef record) {
  // Where key belongs: right after the last row put when it sorts there (two
  // comparisons), else found by walking down the tree.
  auto it = t.rows.end();
  if (t.last_put != t.rows.end() && t.last_put->first < key) {
    auto next = std::next(t.last_put);
    // Example: last put "a", next row "c", key "b": since "b" <= "c" the hint is "c" and the
    // emplace lands just before it without a tree walk; key "d" instead takes the lower_bound
    // walk.
    it = next == t.rows.end() || key <= next->first ? next : t.rows.lower_bound(key);
  } else {
    it = t.rows.lower_bound(key);
  }
  if (it != t.rows.end() && it->first == key) {
    // A replacement: an index that files the new record where it filed the
    // old one keeps the entry in place (a large bucket is not shifted twice)
    // and only renews that bucket's stamp.
    const Entry& e = *it;
    // Decided against the old record before it is replaced, since sameBucket compares the old
    // record with the new one.
    std::vector<bool> kept(t.indexes.size());
    for (std::size_t i = 0; i < t.indexes.size(); ++i) {
      kept[i] = sameBucket(t.indexes[i], key, *e.second, *record);
      // Removal must run while the entry still holds the old record, because indexEntry finds the
      // bucket by the record the entry holds now.
      if (!kept[i]) indexEntry(t.indexes[i], e, false);
    }
    // The entry is the map node itself, so index pointers to it stay valid and from here on see
    // the new record.
    it->second = std::move(record);
    for (std::size_t i = 0; i < t.indexes.size(); ++i) {
      if (!kept[i]) {
        indexEntry(t.indexes[i], e, true);
        continue;
      }
      fieldIndex& ix = t.indexes[i];
      std::optional<std::string> derived;
      const std::string* value = filedUnder(ix, e, &derived);
      if (value == nullptr) continue;
      // A kept entry stays where it is; only its bucket's stamp is renewed so readers notice the
      // changed record.
      if (auto b = ix.buckets.find(*value); b != ix.buckets.end()) b->second.stamp = NextStamp();
    }
    t.last_put = it;
    return;
  } else {
    it = t.rows.emplace_hint(it, std::string(key), std::move(record));
  }
  t.last_put = it;
  // New rows are filed in every index after insertion, so the indexes hold pointers to the node in
  // rows.
  indexEntry(t, *it, true);
}

// One index per (field, time_field) pair: a second request for the same pair returns at once, and
// its derive is ignored.
void Store::Rep::ensureIndex(std::string_view reg, std::string_view field,
                             std::string_view time_field, std::shared_ptr<const IndexKey> derive,
                             bool declared) {
  auto defs = index_defs.find(reg);
  if (defs == index_defs.end()) defs = index_defs.emplace(std::string(reg), indexDefs{}).first;
  for (const indexDef& d : defs->second) {
    if (d.field == field && d.time_field == time_field) return;
  }
  if (!declared) {
    // Indexes built on demand by a lookup are recorded as "reg field" or "reg field time_field" in
    // undeclared, which UndeclaredIndexes reports.
    std::string name = std::string(reg) + " " + std::string(field);
    if (!time_field.empty()) name.append(" ").append(time_field);
    undeclared.push_back(std::move(name));
  }
  defs->second.push_back(indexDef{std::string(field), std::string(time_field), derive});
  auto build = [&](table& t) {
    t.indexes.push_back(fieldIndex{std::string(field), std::string(time_field), derive, {}});
    for (const Entry& e : t.rows) indexEntry(t.indexes.back(), e, true);
  };
  // A new index is built over every existing table of the register, the unscoped one and each
  // owner's, so a lookup right after finds every row already stored.
  if (auto it = data.find(reg); it != data.end()) build(it->second);
  if (auto r = owner_data.find(reg); r != owner_data.end()) {
    for (auto& [owner, t] : r->second) build(t);
  }
}

void Store::DeclareIndex(std::string_view reg, std::string_view field,
                         std::string_view time_field) {
  rep_->ensureIndex(reg, field, time_field, nullptr, /*declared=*/true);
}

void Store::DeclareIndex(std::string_view reg, std::string_view name, IndexKey derive,
                         std::string_view time_field) {
  rep_->ensureIndex(reg, name, time_field, std::make_shared<const IndexKey>(std::move(derive)),
                    /*declared=*/true);
}

void Store::DeclareIndex(const StoreIndex& ix) {
  // A set Derive selects the derived-key form; otherwise the index files records by the text of
  // Field.
  if (ix.Derive) {
    DeclareIndex(ix.Register, ix.Field, ix.Derive, ix.TimeField);
  } else {
    DeclareIndex(ix.Register, ix.Field, ix.TimeField);
  }
}

const Store::Rep::bucket* Store::Rep::findBucket(std::string_view reg, std::string_view field,
                                                 std::string_view time_field,
                                                 std::string_view value) {
  // Lookups declare the index they need, so the first Where on a new field builds it by scanning
  // the table, while later ones only look up buckets.
  ensureIndex(reg, field, time_field, nullptr, /*declared=*/false);
  const table* t = readTable(reg);
  if (t == nullptr) return nullptr;
  for (const fieldIndex& ix : t->indexes) {
    if (ix.field != field || ix.time_field != time_field) continue;
    auto b = ix.buckets.find(value);
    return b == ix.buckets.end() ? nullptr : &b->second;
  }
  return nullptr;
}

const Store::KeyIndex* Store::Where(std::string_view reg, std::string_view field,
                                    std::string_view value) const {
  const Rep::bucket* b = rep_->findBucket(reg, field, {}, value);
  // Buckets stay in place once emptied, so an empty one is reported like a missing one.
  return b == nullptr || b->by_key.empty() ? nullptr : &b->by_key;
}

// Union of several buckets of one register, in key order: each bucket's sorted run is merged in,
// and since a key names one entry per table, an entry found in two buckets ends up adjacent and is
// kept once.
std::vector<const Store::Entry*> Store::WhereAny(
    std::string_view reg,
    std::initializer_list<std::pair<std::string_view, std::string_view>> buckets) const {
  std::vector<const Entry*> out;
  for (const auto& [index, value] : buckets) {
    const KeyIndex* rows = Where(reg, index, value);
    if (rows == nullptr) continue;
    const std::size_t mid = out.size();
    out.insert(out.end(), rows->begin(), rows->end());
    std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(mid), out.end(),
                       KeyOrder{});
  }
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<MapRef> Store::RecordsWhere(std::string_view reg, std::string_view field,
                                        std::string_view value) const {
  std::vector<MapRef> out;
  if (const KeyIndex* rows = Where(reg, field, value)) {
    out.reserve(rows->size());
    for (const Entry* e : *rows) out.push_back(e->second);
  }
  return out;
}

const Store::TimeIndex* Store::WhereByTime(std::string_view reg, std::string_view field,
                                           std::string_view value,
                                           std::string_view time_field) const {
  // Key-ordered buckets have no time index, so an empty time_field never matches.
  if (time_field.empty()) return nullptr;
  const Rep::bucket* b = rep_->findBucket(reg, field, time_field, value);
  return b == nullptr || !b->by_time || b->by_time->empty() ? nullptr : b->by_time.get();
}

std::uint64_t Store::WhereStamp(std::string_view reg, std::string_view field,
                                std::string_view value) const {
  const Rep::bucket* b = rep_->findBucket(reg, field, {}, value);
  // A bucket never emptied away keeps its stamp; one that never existed since
  // the last Clear reads the store's base stamp, which Clear renews.
  return b == nullptr ? rep_->base_stamp : b->stamp;
}

MapRef Store::Get(std::string_view reg, std::string_view key) const {
  const Rep::table* t = rep_->readTable(reg);
  if (t == nullptr) return nullptr;
  auto it = t->rows.find(key);
  return it == t->rows.end() ? nullptr : it->second;
}

void Store::Put(std::string_view reg, std::string_view key, MapRef record) {
  // Order matters: the null record becomes an empty map, the register's stamp is renewed,
  // writeTable may swap in a copy naming the owner, and putRow then stores that copy.
  record = OrEmpty(std::move(record));
  rep_->touch(reg);
  Rep::table* t = rep_->writeTable(reg, record);
  rep_->putRow(*t, key, std::move(record));
}

void Store::Delete(std::string_view reg, std::string_view key) {
  // For owner-scoped registers only the current actor's table is searched; deleting a key another
  // owner holds does nothing.
  Rep::table* t = rep_->mutableTable(reg, rep_->actor);
  if (t == nullptr) return;
  auto it = t->rows.find(key);
  if (it == t->rows.end()) return;
  // The entry leaves the indexes before the node is erased, since the indexes point at the node,
  // and last_put is cleared so the hint never names an erased node.
  rep_->indexEntry(*t, *it, false);
  if (it == t->last_put) t->last_put = t->rows.end();
  t->rows.erase(it);
  // The stamp is renewed only when a row was removed.
  rep_->touch(reg);
}

std::vector<MapRef> Store::All(std::string_view reg) const { return AllFor(reg, rep_->actor); }

std::vector<std::string> Store::Keys(std::string_view reg) const {
  std::vector<std::string> keys;
  const Rep::table* t = rep_->readTable(reg);
  if (t == nullptr) return keys;
  keys.reserve(t->rows.size());
  // Keys come out ascending, the order of the table's map.
  for (const auto& [key, record] : t->rows) keys.push_back(key);
  return keys;
}

MapRef Store::Lookup(std::string_view reg, std::string_view field, std::string_view value) const {
  // An exact key wins over the field: Lookup("users", "name", "ann") returns the row keyed "ann"
  // even when its name differs; otherwise the first match in key order. An empty value finds
  // nothing.
  if (value.empty()) return nullptr;
  const Rep::table* t = rep_->readTable(reg);
  if (t == nullptr) return nullptr;
  auto exact = t->rows.find(value);
  if (exact != t->rows.end()) return exact->second;
  // The field's index holds the matches in key order: the first has the
  // smallest key.
  const KeyIndex* rows = Where(reg, field, value);
  // Where never returns an empty bucket, so the first element exists.
  return rows == nullptr ? nullptr : (*rows->begin())->second;
}

std::vector<MapRef> Store::Query(std::string_view reg,
                                 const std::function<bool(const MapRef&)>& pred) const {
  std::vector<MapRef> out;
  const Rep::table* t = rep_->readTable(reg);
  if (t == nullptr) return out;
  for (const auto& [key, record] : t->rows) {
    if (pred(record)) out.push_back(record);
  }
  return out;
}

std::size_t Store::Count(std::string_view reg) const {
  const Rep::table* t = rep_->readTable(reg);
  return t == nullptr ? 0 : t->rows.size();
}

// The stored record a seed record will merge into: for owner-scoped registers the owner named by
// the incoming record, or the actor when it names none.
MapRef Store::seedTarget(std::string_view reg, std::string_view key, const MapRef& record) const {
  std::string field;
  if (rep_->ownerField(reg, &field)) return GetFor(reg, rep_->asOwner(record, field), key);
  return Get(reg, key);
}

// Field names the record will have after Seed merges it: the union of the stored record's and the
// incoming record's, as a FieldSetFunc needs.
std::set<std::string> Store::PostMergeFields(std::string_view reg, std::string_view key,
                                             const MapRef& record) const {
  std::set<std::string> fields;
  if (MapRef target = seedTarget(reg, key, record)) {
    for (const auto& [name, value] : *target) fields.insert(name);
  }
  if (record) {
    for (const auto& [name, value] : *record) fields.insert(name);
  }
  return fields;
}

// Registers and keys are merged in document order; a key with no stored record is put as given, a
// null record becoming an empty map.
void Store::Seed(const SeedDocument& doc) {
  for (const auto& [reg, records] : doc) {
    for (const auto& [key, incoming] : records) {
      MapRef target = seedTarget(reg, key, incoming);
      if (!target) {
        Put(reg, key, incoming);
        continue;
      }
      // The merge lands in a copy that replaces the stored map: an answer still
      // being encoded may hold the old one.
      MapRef merged = std::make_shared<Map>(*target);
      if (incoming) {
        // Incoming fields overwrite the stored ones, and fields the incoming record lacks keep
        // their stored values.
        for (const auto& [name, value] : *incoming) (*merged)[name] = value;
      }
      Put(reg, key, std::move(merged));
    }
  }
}

void Store::Clear() {
  // However much the world grew, the reset's share is a few moves: the
  // records, their indexes and the memos are destroyed on the reclaiming task.
  struct retired {
    std::map<std::string, Rep::table, std::less<>> data;
    std::map<std::string, std::map<std::string, Rep::table, std::less<>>, std::less<>> owner_data;
    std::map<std::string, Rep::memo, std::less<>> memos;
  };
  // The moved-from maps are cleared so they are certainly empty, as a move leaves them in an
  // unspecified state. Index definitions, owner scoping and the actor survive, so tables built
  // after the reset get the same indexes.
  Retire(retired{std::move(rep_->data), std::move(rep_->owner_data), std::move(rep_->memos)});
  rep_->data.clear();
  rep_->owner_data.clear();
  rep_->memos.clear();
  rep_->stamps.clear();
  rep_->base_stamp = NextStamp();
}

// Replaces the whole register-to-field mapping; records already stored stay in the tables where
// they were put.
void Store::SetOwnerScoped(std::map<std::string, std::string> table) {
  rep_->owner_scoped.clear();
  for (auto& [reg, field] : table) rep_->owner_scoped.emplace(reg, std::move(field));
}

const std::map<std::string, MapRef, std::less<>>* Store::Table(std::string_view reg) const {
  const Rep::table* t = rep_->readTable(reg);
  return t == nullptr ? nullptr : &t->rows;
}

MapRef Store::GetFor(std::string_view reg, std::string_view owner, std::string_view key) const {
  const Rep::table* t = rep_->readTable(reg, owner);
  if (t == nullptr) return nullptr;
  auto it = t->rows.find(key);
  return it == t->rows.end() ? nullptr : it->second;
}

// An owner given here overrides whatever owner the record names, since NamingOwner writes owner
// into the field; a register that is not owner-scoped ignores owner and goes through Put.
void Store::PutFor(std::string_view reg, std::string_view owner, std::string_view key,
                   MapRef record) {
  std::string field;
  if (!rep_->ownerField(reg, &field)) {
    Put(reg, key, std::move(record));
    return;
  }
  record = NamingOwner(OrEmpty(std::move(record)), field, std::string(owner));
  rep_->touch(reg);
  auto r = rep_->owner_data.try_emplace(std::string(reg)).first;
  auto o = r->second.find(owner);
  if (o == r->second.end()) o = r->second.emplace(std::string(owner), rep_->newTable(reg)).first;
  rep_->putRow(o->second, key, std::move(record));
}

// The owner's records in ascending key order; empty when that owner has no table.
std::vector<MapRef> Store::AllFor(std::string_view reg, std::string_view owner) const {
  std::vector<MapRef> out;
  const Rep::table* t = rep_->readTable(reg, owner);
  if (t == nullptr) return out;
  out.reserve(t->rows.size());
  for (const auto& [key, record] : t->rows) out.push_back(record);
  return out;
}

}  // namespace twin
