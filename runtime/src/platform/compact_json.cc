// The JSON side of CompactList: what reads a kept text back into a tree and
// writes a tree into a kept text. Kept apart from compact_list.cc so that the
// list's storage includes nothing of the JSON reader and writer: json.cc and
// this file include compact_list.h, never the other way round.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/compact_list.h"
#include "twin/json.h"
#include "twin/text.h"

namespace twin {

namespace {

// What a list kept as text must know of its tree, or nothing when it cannot
// be kept so. Only_text: the tree will be read back from the text, so
// everything in it must come back exactly.
std::optional<CompactList::Traits> TextTraits(const Value& v, bool only_text) {
  constexpr int kMaxCompactLevels = 64;
  CompactList::Traits traits;
  auto text_ok = [&](const std::string& s, bool is_key) {
    if (!text::IsValidUtf8(s)) {
      if (only_text) return false;
      traits.may_rewrite = true;
    }
    if (!is_key && s.starts_with("http")) traits.may_rewrite = true;
    if (s.find_first_of("<>&") != std::string::npos) traits.html_bytes = true;
    return true;
  };
  struct Item {
    const Value* v;
    int level;
  };
  int levels = 1;
  std::vector<Item> work{{&v, 1}};
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    const Value& x = *it.v;
    switch (x.kind()) {
      case Kind::kInt:
      case Kind::kNumberText:
        if (only_text) return std::nullopt;
        break;
      case Kind::kDouble:
        if (!std::isfinite(x.double_value())) return std::nullopt;
        break;
      case Kind::kString:
        // A shared text stays shared in the tree rather than copied into one.
        if (only_text && x.shares_text()) return std::nullopt;
        if (!text_ok(x.string_value(), false)) return std::nullopt;
        break;
      case Kind::kList:
        if (only_text && it.level > kMaxCompactLevels) return std::nullopt;
        if (const CompactList* c = x.compact(); c && it.v != &v) {
          // A text-only list holds no other kept as text.
          if (only_text) return std::nullopt;
          const CompactList::Traits inner = c->traits();
          traits.may_rewrite = traits.may_rewrite || inner.may_rewrite;
          traits.html_bytes = traits.html_bytes || inner.html_bytes;
          levels = std::max(levels, it.level - 1 + static_cast<int>(inner.levels));
          break;
        }
        levels = std::max(levels, it.level);
        for (const Value& c : *x.list()) work.push_back({&c, it.level + 1});
        break;
      case Kind::kMap:
        if (only_text && it.level > kMaxCompactLevels) return std::nullopt;
        levels = std::max(levels, it.level);
        for (const auto& [k, c] : *x.map()) {
          if (!text_ok(k, true)) return std::nullopt;
          work.push_back({&c, it.level + 1});
        }
        break;
      default:
        break;
    }
  }
  traits.levels = static_cast<std::uint16_t>(std::min(levels, 65535));
  return traits;
}

}  // namespace

const CompactList::Written& CompactList::written() const {
  std::atomic<const Written*>& slot = writtenSlot();
  if (const Written* w = slot.load(std::memory_order_acquire)) return *w;
  // Writers that race each make the text; the first to publish it wins.
  auto made = std::make_unique<Written>();
  const Value tree(*list_.load(std::memory_order_acquire));
  if (std::optional<Traits> t = TextTraits(tree, /*only_text=*/false)) {
    made->traits = *t;
    made->ok = json::Write(tree, &made->json, {false, false}).ok;
  }
  if (!made->ok) {
    // Every writer takes the tree, and fails on it as it would.
    made->json.clear();
    made->traits.may_rewrite = true;
  }
  return Publish(slot, std::move(made));
}

bool CompactList::TextServes(bool rewriting, std::size_t depth) const {
  if (!rewriting) return true;
  const Traits t = traits();
  return !t.may_rewrite && depth + t.levels < static_cast<std::size_t>(json::kMaxDepth);
}

Value CompactList::ReadFresh() const {
  if (encoded_) return DeepCopy(Value(list()));
  json::ReadResult r = json::Read(JSON());
  // The text was written from a list that reads back exactly.
  assert(r.ok && r.value.is_list());
  return r.ok ? std::move(r.value) : Value::EmptyList();
}

Value Compacted(Value v) {
  if (!v.is_list() || v.compact() || v.list()->empty()) return v;
  std::optional<CompactList::Traits> traits = TextTraits(v, /*only_text=*/true);
  if (!traits) return v;
  std::string text;
  if (!json::Write(v, &text, {false, false}).ok) return v;
  return Value(CompactRef(CompactList::Make(text, *traits)));
}

}  // namespace twin
