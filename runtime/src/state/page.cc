#include "twin/page.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>

#include "twin/text.h"

namespace twin {

namespace {

// Index of the first item whose key sorts after key. REQUIRES: items sorted
// ascending by key_of.
std::size_t FirstAfter(const std::vector<Value>& items, const KeyFunc& key_of,
                       std::string_view key) {
  std::size_t lo = 0;
  std::size_t hi = items.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (key_of(items[mid]) <= key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

std::string cursorSum(std::string_view key) { return text::PadHex(text::Fnv1a32(key), 8); }

std::string encodeCursor(std::string_view key) {
  std::string out = text::Base64RawURLEncode(key);
  out += '.';
  out += cursorSum(key);
  return out;
}

bool decodeCursor(std::string_view cursor, std::string* key) {
  const std::size_t dot = cursor.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Lenient on purpose, as the base64 decoder is elsewhere: CR and LF are
  // skipped and non-zero trailing bits accepted. The checksum still has to
  // match the decoded key byte for byte.
  auto decoded = text::Base64RawURLDecode(cursor.substr(0, dot));
  if (!decoded) return false;
  if (cursor.substr(dot + 1) != cursorSum(*decoded)) return false;
  if (key != nullptr) *key = std::move(*decoded);
  return true;
}

PageResult Page(const std::vector<Value>& items, const KeyFunc& key, std::int64_t limit,
                std::string_view cursor) {
  PageResult r;
  std::size_t start = 0;
  if (!cursor.empty()) {
    std::string after;
    if (!decodeCursor(cursor, &after)) return r;
    start = FirstAfter(items, key, after);
  }
  const std::size_t rest = items.size() - start;
  std::size_t take = rest;
  if (limit >= 1 && static_cast<std::uint64_t>(limit) < rest)
    take = static_cast<std::size_t>(limit);
  r.page.assign(items.begin() + static_cast<std::ptrdiff_t>(start),
                items.begin() + static_cast<std::ptrdiff_t>(start + take));
  // A page that ends exactly at the last item carries no cursor.
  if (take < rest) r.next_cursor = encodeCursor(key(r.page.back()));
  r.ok = true;
  return r;
}

void SortByKey(std::vector<Value>& items, const KeyFunc& key) {
  // Each key is computed once; the sort then moves indices, not values.
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const Value& item : items) keys.push_back(key(item));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Value> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace twin
