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

// A double truncated toward zero (saturating, NaN 0); an integer unchanged; a
// text as an integer, else as a float truncated; anything else 0.
std::int64_t AsInt64(const Value& v);

struct FloatResult {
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
// A number truncated; a text as RFC 3339, else as an integer.
IntResult ParseUnixSeconds(const Value& v);
// value x 10^places as an integer, rounded half away from zero.
IntResult ParseScaled(const Value& v, int places);
IntResult scaledInt64(double v, std::int64_t factor);

using KeyFunc = std::function<std::string(const Value&)>;

struct [[nodiscard]] PageResult {
  std::vector<Value> page;
  std::string next_cursor;
  bool ok = false;
};
// items sorted ascending by key; limit < 1 means everything.
PageResult Page(const std::vector<Value>& items, const KeyFunc& key, std::int64_t limit,
                std::string_view cursor);
std::string encodeCursor(std::string_view key);
// Returns false when the cursor does not decode or check.
bool decodeCursor(std::string_view cursor, std::string* key);
std::string cursorSum(std::string_view key);

// Stable ascending sort by key bytes.
void SortByKey(std::vector<Value>& items, const KeyFunc& key);

// A new record with every field of the source; nested values stay shared.
// A null record gives an empty record.
MapRef CopyRecord(const MapRef& record);

}  // namespace twin

#endif  // TWIN_PAGE_H_
