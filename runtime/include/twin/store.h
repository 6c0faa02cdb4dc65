// The record store: register name -> record key -> record.
//
// The store keeps the maps it is given and hands out the stored maps
// themselves, never copies. A stored map never changes once it is stored, nor
// does anything it holds: a caller that changes a record copies it first
// (CopyRecord), changes the copy (giving a changed nested list or map a new
// container of its own) and puts the whole copy back. Answers may therefore
// hold stored values while they are encoded after the state lock is released.
//
// Indexes: reads that select records by a text field (Where, WhereByTime,
// Lookup) are answered from indexes the store keeps in Put, PutFor, Delete,
// Seed and Clear, so they never walk the register and a write to one value's
// records leaves every other value's WhereStamp alone. An index covers one
// (register, field) pair, one (register, field, time field) triple, or one
// derived text of a register (a name and a function of a record's key and
// fields). Only text field values index: a record whose field holds anything
// else is in no bucket of that index. An index is declared (DeclareIndex) or
// built on its first read, from what the register holds then, and kept from
// there on, across Clear; a server declares every index its handlers read
// before it seeds, so that no request pays for building one.
//
// Thread safety: none. Every use happens under the server's state lock.
#ifndef TWIN_STORE_H_
#define TWIN_STORE_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "twin/value.h"

namespace twin {

// A seed document: register -> key -> record.
using SeedDocument = std::map<std::string, std::map<std::string, MapRef>>;

// The bucket a derived index files a record under, from its key and fields;
// nullopt leaves the record out of the index. Must depend on nothing but its
// arguments, since a record is filed and unfiled by calling it again.
using IndexKey = std::function<std::optional<std::string>(std::string_view key, const Map& record)>;

// One index a server declares before it seeds: Field (with TimeField, the
// time-ordered form) or, with Derive set, a derived index named Field (with
// TimeField, ordered by that field's time like a field's).
struct StoreIndex {
  std::string Register;
  std::string Field;
  std::string TimeField;
  IndexKey Derive;
};

class Store {
 public:
  Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // The current actor; "member" when name is empty.
  void SetActor(std::string_view name);
  const std::string& actor() const;

  // Returns the stored map itself, or null if absent. The pointer shares the
  // map: it stays valid, and unchanged, for as long as the caller holds it,
  // even after the key is written again or deleted (the store then holds
  // another map or none, and the caller's is what the key held when read).
  MapRef Get(std::string_view reg, std::string_view key) const;
  // Stores the map itself under key, replacing any record there. A null
  // record is stored as a new empty record. In an owner-scoped register the
  // record lands in the partition of the owner its owner field names (else the
  // current actor's), and the stored record names that owner (a copy of
  // record when record itself does not).
  void Put(std::string_view reg, std::string_view key, MapRef record);
  // A missing register or key is no error.
  void Delete(std::string_view reg, std::string_view key);
  // Every record of the register, in ascending key order (callers must not
  // rely on any order).
  std::vector<MapRef> All(std::string_view reg) const;
  // Keys in ascending byte order.
  std::vector<std::string> Keys(std::string_view reg) const;
  // The record under key == value, else the first record in key order whose
  // field holds a text equal to value; null for an empty value or no match.
  MapRef Lookup(std::string_view reg, std::string_view field, std::string_view value) const;
  std::vector<MapRef> Query(std::string_view reg,
                            const std::function<bool(const MapRef&)>& pred) const;
  std::size_t Count(std::string_view reg) const;

  // Merges a seed document: fields of an incoming record replace those of the
  // stored one (in a merged copy that takes its place, so that a map handed
  // out earlier never changes); an absent record is put as given.
  void Seed(const SeedDocument& doc);
  // The record already stored where record would be seeded, or null.
  MapRef seedTarget(std::string_view reg, std::string_view key, const MapRef& record) const;
  // Field names the stored record will have once record is merged.
  std::set<std::string> PostMergeFields(std::string_view reg, std::string_view key,
                                        const MapRef& record) const;
  // Drops every record; the actor and the owner-scoped table stay.
  void Clear();

  // Registers whose records are kept per owner: register -> owner field.
  // Every read of such a register uses the current actor's partition only.
  void SetOwnerScoped(std::map<std::string, std::string> table);

  // Get, Put and All on one owner's partition of an owner-scoped register
  // (on an ordinary register, owner is ignored). PutFor stores a record
  // naming owner in its owner field (a copy when record names another).
  MapRef GetFor(std::string_view reg, std::string_view owner, std::string_view key) const;
  void PutFor(std::string_view reg, std::string_view owner, std::string_view key, MapRef record);
  std::vector<MapRef> AllFor(std::string_view reg, std::string_view owner) const;

  // A register's records in key order, for callers that walk them in place.
  // Returns null for an absent register. Valid until the register changes.
  const std::map<std::string, MapRef, std::less<>>* Table(std::string_view reg) const;

  // The register's change stamp: a new value after every Put, PutFor, Delete
  // or Seed that touches the register, and after Clear. No two states of any
  // store in this process share a stamp, so data derived from a register is
  // current exactly while the stamp it was built at is.
  std::uint64_t Stamp(std::string_view reg) const;

  // Data a caller derives from the records and keeps between requests under a
  // name of its own, with the stamp it was built at. Memo returns it only
  // while that stamp is given back, else null; Clear drops every memo.
  std::shared_ptr<void> Memo(std::string_view name, std::uint64_t stamp) const;
  void SetMemo(std::string_view name, std::uint64_t stamp, std::shared_ptr<void> data);

  // One stored record as an index holds it: the register's own (key, record)
  // entry, so an index read hands out the stored key and map themselves.
  using Entry = std::pair<const std::string, MapRef>;
  struct KeyOrder {
    bool operator()(const Entry* a, const Entry* b) const { return a->first < b->first; }
  };
  // Newest first (larger time first), equal times in ascending key order.
  struct TimeOrder {
    bool operator()(const std::pair<std::int64_t, const Entry*>& a,
                    const std::pair<std::int64_t, const Entry*>& b) const {
      if (a.first != b.first) return a.first > b.first;
      return a.second->first < b.second->first;
    }
  };
  // The records of one field value, in ascending key order (a sorted
  // vector: a new message's key mostly sorts last, and most values hold one).
  using KeyIndex = std::vector<const Entry*>;
  // The records of one field value with their times in microseconds.
  using TimeIndex = std::set<std::pair<std::int64_t, const Entry*>, TimeOrder>;

  // Builds the index of (reg, field), and with a non-empty time_field the
  // time-ordered one of (reg, field, time_field), unless it already exists.
  void DeclareIndex(std::string_view reg, std::string_view field,
                    std::string_view time_field = {});
  // Builds the derived index name of reg, read by Where(reg, name, value)
  // like a field's (with a time_field, by WhereByTime(reg, name, value,
  // time_field)), unless an index of that name and time field already exists
  // (the first declaration's function stays).
  void DeclareIndex(std::string_view reg, std::string_view name, IndexKey derive,
                    std::string_view time_field = {});
  void DeclareIndex(const StoreIndex& ix);
  // The indexes a read had to build because nobody declared them, as
  // "register field" or "register field time_field", in the order built.
  const std::vector<std::string>& UndeclaredIndexes() const;
  // The records of reg (the current actor's partition of an owner-scoped
  // register) whose field holds the text value, in ascending key order; null
  // when there are none. Valid until the register next changes.
  const KeyIndex* Where(std::string_view reg, std::string_view field,
                        std::string_view value) const;
  // The records of reg in any of the (index, value) buckets, each once, in
  // ascending key order. Valid until the register next changes.
  std::vector<const Entry*> WhereAny(
      std::string_view reg,
      std::initializer_list<std::pair<std::string_view, std::string_view>> buckets) const;
  // Where's records copied out, in the same order.
  std::vector<MapRef> RecordsWhere(std::string_view reg, std::string_view field,
                                   std::string_view value) const;
  // Where's records whose time_field reads as a time (a number of seconds or
  // its decimal text, as ParseScaled(..., 6) reads it), newest first, equal
  // times in key order; records without a readable time are left out. Null
  // when there are none. Valid until the register next changes.
  const TimeIndex* WhereByTime(std::string_view reg, std::string_view field,
                               std::string_view value, std::string_view time_field) const;
  // A stamp that changes whenever a record of reg enters, leaves or is
  // replaced among those whose field holds value (and after Clear), and only
  // then: data derived from Where(reg, field, value) is current exactly while
  // it holds. Builds the index like Where.
  std::uint64_t WhereStamp(std::string_view reg, std::string_view field,
                           std::string_view value) const;

 private:
  // The tables, their indexes, the stamps and the memos (state/store_rep.h).
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace twin

#endif  // TWIN_STORE_H_
