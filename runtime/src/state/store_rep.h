// The store's own structures behind twin/store.h: the tables of records per
// register (or per owner of an owner-scoped register), the indexes kept over
// each table, the change stamps and the memos. Only store.cc uses this.
//
// Thread safety: none, as the Store's; every use happens under the server's
// state lock. Indexes are built on a read, so a const Store's reads change
// what this holds.
#ifndef TWIN_SRC_STATE_STORE_REP_H_
#define TWIN_SRC_STATE_STORE_REP_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "twin/store.h"

namespace twin {

struct Store::Rep {
  using Rows = std::map<std::string, MapRef, std::less<>>;
  struct bucket {
    KeyIndex by_key;                     // a key-ordered index's records
    std::unique_ptr<TimeIndex> by_time;  // a time-ordered index's records
    std::uint64_t stamp = 0;
  };
  // One index of one table: its definition and its buckets by field value.
  struct fieldIndex {
    std::string field;                       // the field, or a derived index's name
    std::string time_field;                  // empty for a key-ordered index
    std::shared_ptr<const IndexKey> derive;  // set for a derived index
    std::map<std::string, bucket, std::less<>> buckets;
  };
  // A register's rows (or one owner's partition) and the indexes over them.
  struct table {
    table() = default;
    table(table&& o) noexcept : rows(std::move(o.rows)), indexes(std::move(o.indexes)) {
      o.last_put = o.rows.end();
    }
    table(const table&) = delete;
    table& operator=(const table&) = delete;

    Rows rows;
    std::vector<fieldIndex> indexes;
    // The row the last put stored, or rows.end(): keys put in ascending
    // order (a channel's messages) land right after it.
    Rows::iterator last_put = rows.end();
  };
  // The index definitions of a register.
  struct indexDef {
    std::string field;
    std::string time_field;
    std::shared_ptr<const IndexKey> derive;
  };
  using indexDefs = std::vector<indexDef>;
  struct memo {
    std::uint64_t stamp = 0;
    std::shared_ptr<void> data;
  };

  // True for an owner-scoped register, with its owner field in *field.
  bool ownerField(std::string_view reg, std::string* field) const;
  // The owner a record names: its field when that holds a non-empty text,
  // else the current actor.
  std::string asOwner(const MapRef& record, const std::string& field) const;
  // The table reads use: the register's table, or for an owner-scoped
  // register the given owner's partition. Null when absent.
  const table* readTable(std::string_view reg, std::string_view owner) const;
  const table* readTable(std::string_view reg) const { return readTable(reg, actor); }
  table* mutableTable(std::string_view reg, std::string_view owner);
  // Creates what it needs; for an owner-scoped register, makes record name
  // its owner (in a copy when it names another) and returns that owner's
  // partition.
  table* writeTable(std::string_view reg, MapRef& record);
  // A new table of reg, with the register's indexes (empty).
  table newTable(std::string_view reg) const;
  // Stores record under key in t, keeping t's indexes.
  void putRow(table& t, std::string_view key, MapRef record);
  // Adds (or, with add false, removes) the entry in every index of t.
  static void indexEntry(table& t, const Entry& e, bool add);
  static void indexEntry(fieldIndex& ix, const Entry& e, bool add);
  // The value ix files e under, or null; a derived one is kept in *derived.
  static const std::string* filedUnder(const fieldIndex& ix, const Entry& e,
                                       std::optional<std::string>* derived);
  // True when a key-ordered index files key's record the same whether it
  // holds a or b, so a replacement leaves its entry where it is.
  static bool sameBucket(const fieldIndex& ix, std::string_view key, const Map& a, const Map& b);
  // Makes sure (reg, field, time_field) is indexed in every table of reg;
  // derive, when set, makes a new index a derived one. declared tells a
  // declaration from a read.
  void ensureIndex(std::string_view reg, std::string_view field, std::string_view time_field,
                   std::shared_ptr<const IndexKey> derive, bool declared);
  // The bucket of value in reg's current table, or null. Builds the index
  // when nobody declared it.
  const bucket* findBucket(std::string_view reg, std::string_view field,
                           std::string_view time_field, std::string_view value);
  // A fresh stamp for the register (any owner partition).
  void touch(std::string_view reg);

  std::string actor;
  std::map<std::string, table, std::less<>> data;
  // register -> owner -> table
  std::map<std::string, std::map<std::string, table, std::less<>>, std::less<>> owner_data;
  std::map<std::string, indexDefs, std::less<>> index_defs;
  std::vector<std::string> undeclared;
  std::map<std::string, std::string, std::less<>> owner_scoped;
  // Registers written since the last Clear; every other one reads base_stamp.
  std::map<std::string, std::uint64_t, std::less<>> stamps;
  std::uint64_t base_stamp = 0;
  std::map<std::string, memo, std::less<>> memos;
};

}  // namespace twin

#endif  // TWIN_SRC_STATE_STORE_REP_H_
