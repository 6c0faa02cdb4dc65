// Value helpers and cursor pagination shared by every handler.
#ifndef TWIN_PAGE_H_
#define TWIN_PAGE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "twin/value.h"

namespace twin {

// Numbers kept as their JSON text read as doubles throughout.

// A double truncated toward zero (saturating, NaN 0); an integer unchanged; a
// text as an integer, else as a float text truncated; anything else (an
// unreadable text, booleans, null, lists, maps) 0.
std::int64_t AsInt64(const Value& v);

struct [[nodiscard]] FloatResult {
  double value = 0;
  bool found = false;
};
// A number, or a non-empty float text; anything else (0, false).
FloatResult AsFloat(const Value& v);

// The text of a text value; "" for anything else.
std::string AsString(const Value& v);

struct [[nodiscard]] IntResult {
  std::int64_t value = 0;
  bool ok = false;
};
// A number truncated toward zero; a non-empty text as an RFC 3339 time (its
// whole seconds), else as an integer text; anything else not ok.
IntResult ParseUnixSeconds(const Value& v);
// value x 10^places as an integer: an integer exactly (not ok on overflow); a
// double or non-empty float text through scaledInt64. Not ok for anything
// else, or when places > 18 (the factor would not fit).
IntResult ParseScaled(const Value& v, int places);
// v x factor as one double multiplication, rounded half away from zero; not ok
// for NaN, infinities and results outside the int64 range.
IntResult scaledInt64(double v, std::int64_t factor);

using KeyFunc = std::function<std::string(const Value&)>;

struct [[nodiscard]] PageResult {
  std::vector<Value> page;
  std::string next_cursor;
  bool ok = false;
};
// The items after the cursor's key (all of them for an empty cursor), at most
// limit of them (limit < 1: all); next_cursor names the page's last key when
// items remain, else "". A cursor that does not decode: empty page, not ok.
// REQUIRES: items sorted ascending by key.
PageResult Page(const std::vector<Value>& items, const KeyFunc& key, std::int64_t limit,
                std::string_view cursor);
// URL-safe unpadded base64 of key, ".", cursorSum(key).
std::string encodeCursor(std::string_view key);
// Returns false when the cursor does not decode or check; *key is set only
// on success (key may be null).
bool decodeCursor(std::string_view cursor, std::string* key);
// FNV-1a 32 of key as eight lower-case hex digits.
std::string cursorSum(std::string_view key);

// Stable ascending sort by key bytes; the key function runs once per item.
void SortByKey(std::vector<Value>& items, const KeyFunc& key);

// A new record with every field of the source; nested values stay shared.
// A null record gives an empty record.
MapRef CopyRecord(const MapRef& record);

}  // namespace twin

#endif  // TWIN_PAGE_H_
