#include "twin/page.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

#include "twin/text.h"
#include "twin/time.h"

namespace twin {

namespace {

// A number of any kind as a double. Numbers kept as their JSON text read the
// way a JSON-born double does.
std::optional<double> NumberAsDouble(const Value& v) {
  switch (v.kind()) {
    case Kind::kDouble:
      return v.double_value();
    case Kind::kInt:
      return static_cast<double>(v.int_value());
    case Kind::kNumberText:
      return text::ParseFloat(v.number_text());
    default:
      return std::nullopt;
  }
}

// 10^places, 1 for places <= 0; nullopt once it no longer fits 64 bits.
std::optional<std::int64_t> Pow10(int places) {
  std::int64_t factor = 1;
  for (int i = 0; i < places; ++i) {
    if (__builtin_mul_overflow(factor, std::int64_t{10}, &factor)) return std::nullopt;
  }
  return factor;
}

IntResult ScaledExact(std::int64_t v, std::int64_t factor) {
  IntResult r;
  r.ok = !__builtin_mul_overflow(v, factor, &r.value);
  if (!r.ok) r.value = 0;
  return r;
}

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

std::int64_t AsInt64(const Value& v) {
  switch (v.kind()) {
    case Kind::kInt:
      return v.int_value();
    case Kind::kDouble:
      return text::SaturatingInt64(v.double_value());
    case Kind::kNumberText: {
      auto d = text::ParseFloat(v.number_text());
      return d ? text::SaturatingInt64(*d) : 0;
    }
    case Kind::kString: {
      const std::string& s = v.string_value();
      if (auto i = text::ParseInt(s)) return *i;
      if (auto d = text::ParseFloat(s)) return text::SaturatingInt64(*d);
      return 0;
    }
    default:
      return 0;
  }
}

FloatResult AsFloat(const Value& v) {
  if (v.is_string()) {
    if (v.string_value().empty()) return {};
    auto d = text::ParseFloat(v.string_value());
    if (!d) return {};
    return {*d, true};
  }
  auto d = NumberAsDouble(v);
  if (!d) return {};
  return {*d, true};
}

std::string AsString(const Value& v) { return v.is_string() ? v.string_value() : std::string(); }

IntResult ParseUnixSeconds(const Value& v) {
  switch (v.kind()) {
    case Kind::kInt:
      return {v.int_value(), true};
    case Kind::kDouble:
      return {text::SaturatingInt64(v.double_value()), true};
    case Kind::kNumberText: {
      auto d = text::ParseFloat(v.number_text());
      if (!d) return {};
      return {text::SaturatingInt64(*d), true};
    }
    case Kind::kString: {
      const std::string& s = v.string_value();
      if (s.empty()) return {};
      if (auto t = ParseRFC3339(s)) return {t->UnixSeconds(), true};
      if (auto i = text::ParseInt(s)) return {*i, true};
      return {};
    }
    default:
      return {};
  }
}

IntResult scaledInt64(double v, std::int64_t factor) {
  if (std::isnan(v) || std::isinf(v)) return {};
  // Exactly one rounded IEEE multiplication: the store through a volatile
  // keeps the compiler from fusing or widening it, so 1.005 x 100 stays just
  // below 100.5 and rounds to 100.
  volatile double product = v * static_cast<double>(factor);
  const double p = std::round(product);
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!(p < kTwo63) || p < -kTwo63) return {};
  return {static_cast<std::int64_t>(p), true};
}

IntResult ParseScaled(const Value& v, int places) {
  // Beyond 18 places the factor does not fit; no caller asks for that.
  auto factor = Pow10(places);
  if (!factor) return {};
  switch (v.kind()) {
    case Kind::kInt:
      return ScaledExact(v.int_value(), *factor);
    case Kind::kDouble:
      return scaledInt64(v.double_value(), *factor);
    case Kind::kNumberText: {
      auto d = text::ParseFloat(v.number_text());
      if (!d) return {};
      return scaledInt64(*d, *factor);
    }
    case Kind::kString: {
      if (v.string_value().empty()) return {};
      auto d = text::ParseFloat(v.string_value());
      if (!d) return {};
      return scaledInt64(*d, *factor);
    }
    default:
      return {};
  }
}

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

MapRef CopyRecord(const MapRef& record) {
  if (!record) return std::make_shared<Map>();
  return std::make_shared<Map>(*record);
}

}  // namespace twin
