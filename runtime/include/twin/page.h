// Cursor pagination shared by every handler. The value helpers it builds on
// (AsInt64, ParseScaled, CopyRecord, ...) are in twin/value.h.
#ifndef TWIN_PAGE_H_
#define TWIN_PAGE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "twin/value.h"

namespace twin {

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

}  // namespace twin

#endif  // TWIN_PAGE_H_
