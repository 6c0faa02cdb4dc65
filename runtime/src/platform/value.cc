#include "twin/value.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/compact_list.h"
#include "twin/text.h"
#include "twin/time.h"

namespace twin {

namespace {
std::atomic<bool> any_non_finite{false};
}  // namespace

void Value::NoteNonFinite() noexcept { any_non_finite.store(true, std::memory_order_relaxed); }

bool Value::AnyNonFinite() noexcept { return any_non_finite.load(std::memory_order_relaxed); }

// Tears nested containers down from an explicit work list, so that a value
// nested thousands of levels deep never recurses in its destructor.
class ValueTeardown {
 public:
  static constexpr int kRecursiveDepth = 48;

  static bool Owns(const Value& v) {
    if (auto* l = std::get_if<ListRef>(&v.v_)) return *l && l->use_count() == 1;
    if (auto* m = std::get_if<MapRef>(&v.v_)) return *m && m->use_count() == 1;
    if (auto* c = std::get_if<CompactRef>(&v.v_)) return c->get() && c->get()->sole();
    return false;
  }

  // Destroys what root owns: by recursion down to kRecursiveDepth levels,
  // where a tree is shallow (the rule), and from a work list below that.
  static void Release(Value& root) noexcept {
    thread_local int depth = 0;
    if (depth >= kRecursiveDepth) {
      Run(root);
      return;
    }
    ++depth;
    root.v_.emplace<std::monostate>();
    --depth;
  }

  static void Run(Value& root) {
    std::vector<ListRef> lists;
    std::vector<MapRef> maps;
    auto take = [&](Value& v) {
      if (auto* l = std::get_if<ListRef>(&v.v_)) {
        if (*l && l->use_count() == 1) lists.push_back(std::move(*l));
      } else if (auto* m = std::get_if<MapRef>(&v.v_)) {
        if (*m && m->use_count() == 1) maps.push_back(std::move(*m));
      }
    };
    take(root);
    while (!lists.empty() || !maps.empty()) {
      if (!lists.empty()) {
        ListRef l = std::move(lists.back());
        lists.pop_back();
        for (Value& c : *l) take(c);
      } else {
        MapRef m = std::move(maps.back());
        maps.pop_back();
        for (auto& [k, c] : *m) take(c);
      }
    }
  }
};

Value::Value(ListRef l) noexcept {
  if (l) v_ = std::move(l);
}
Value::Value(MapRef m) noexcept {
  if (m) v_ = std::move(m);
}
Value::Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
Value::Value(Map m) : v_(std::make_shared<Map>(std::move(m))) {}

Value::Value(CompactRef c) noexcept {
  if (c) v_ = std::move(c);
}

const ListRef& Value::compactList() const { return std::get<CompactRef>(v_)->list(); }

Value Value::NumberText(std::string text) {
  Value v;
  v.v_ = NumberTextBox{std::move(text)};
  return v;
}

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value tmp(o);
    std::swap(v_, tmp.v_);
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this == &o) return *this;
  if (ValueTeardown::Owns(*this)) {
    // What this holds may hold o: take o first, then let the old tree go.
    Value tmp(std::move(o));
    std::swap(v_, tmp.v_);
  } else {
    v_ = std::move(o.v_);
  }
  return *this;
}

Value::~Value() {
  if (ValueTeardown::Owns(*this)) ValueTeardown::Release(*this);
}

const Value* Value::Find(std::string_view key) const {
  auto* m = std::get_if<MapRef>(&v_);
  if (!m) return nullptr;
  auto it = (*m)->find(key);
  return it == (*m)->end() ? nullptr : &it->second;
}

namespace {

// Compares scalars; for containers reports whether sizes and keys agree and
// queues the children.
bool ScalarEqual(const Value& a, const Value& b) {
  switch (a.kind()) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return a.bool_value() == b.bool_value();
    case Kind::kInt:
      return a.int_value() == b.int_value();
    case Kind::kDouble:
      return a.double_value() == b.double_value();
    case Kind::kNumberText:
      return a.number_text() == b.number_text();
    case Kind::kString:
      return a.string_value() == b.string_value();
    default:
      return true;
  }
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->kind() != y->kind()) return false;
    if (const CompactList* cx = x->compact()) {
      const CompactList* cy = y->compact();
      if (cy && (cx == cy || cx->SameText(*cy))) continue;
    }
    if (x->is_list()) {
      const List& lx = *x->list();
      const List& ly = *y->list();
      if (&lx == &ly) continue;
      if (lx.size() != ly.size()) return false;
      for (size_t i = 0; i < lx.size(); ++i) work.push_back({&lx[i], &ly[i]});
    } else if (x->is_map()) {
      const Map& mx = *x->map();
      const Map& my = *y->map();
      if (&mx == &my) continue;
      if (mx.size() != my.size()) return false;
      for (auto ix = mx.begin(), iy = my.begin(); ix != mx.end(); ++ix, ++iy) {
        if (ix->first != iy->first) return false;
        work.push_back({&ix->second, &iy->second});
      }
    } else if (!ScalarEqual(*x, *y)) {
      return false;
    }
  }
  return true;
}

namespace {

// A list kept as text alone, which a deep copy reads afresh; an encoded list
// is copied through its tree like any other.
const CompactList* textOnly(const Value& v) {
  const CompactList* c = v.compact();
  return c && !c->encoded() ? c : nullptr;
}

}  // namespace

namespace {

// A scalar that shares nothing with its source: a shared text is copied.
Value ScalarCopy(const Value& v) {
  return v.shares_text() ? Value(std::string(v.string_value())) : v;
}

}  // namespace

Value DeepCopy(const Value& v) {
  if (!v.is_list() && !v.is_map()) return ScalarCopy(v);
  if (const CompactList* c = textOnly(v)) return c->ReadFresh();
  // Each work item copies one source container into its already-placed copy.
  struct Item {
    const Value* src;
    Value* dst;
  };
  Value root = v.is_list() ? Value::EmptyList() : Value::EmptyMap();
  std::vector<Item> work{{&v, &root}};
  while (!work.empty()) {
    Item it = work.back();
    work.pop_back();
    if (it.src->is_list()) {
      const List& src = *it.src->list();
      List& dst = *it.dst->list();
      dst.reserve(src.size());
      for (const Value& c : src) {
        if (const CompactList* compact = textOnly(c)) {
          dst.push_back(compact->ReadFresh());
          continue;
        }
        if (c.is_list()) {
          dst.push_back(Value::EmptyList());
        } else if (c.is_map()) {
          dst.push_back(Value::EmptyMap());
        } else {
          dst.push_back(ScalarCopy(c));
          continue;
        }
        work.push_back({&c, &dst.back()});
      }
      // Elements were queued by address; the reserve above keeps them stable.
    } else {
      const Map& src = *it.src->map();
      Map& dst = *it.dst->map();
      // A shallow copy first, then fresh containers in place of the shared
      // ones: dst changes no more in shape, so the queued addresses hold.
      dst = src;
      auto d = dst.begin();
      for (auto s = src.begin(); s != src.end(); ++s, ++d) {
        const Value& c = s->second;
        if (const CompactList* compact = textOnly(c)) {
          d->second = compact->ReadFresh();
          continue;
        }
        if (c.is_list()) {
          d->second = Value::EmptyList();
        } else if (c.is_map()) {
          d->second = Value::EmptyMap();
        } else {
          if (c.shares_text()) d->second = ScalarCopy(c);
          continue;
        }
        work.push_back({&c, &d->second});
      }
    }
  }
  return root;
}

MapRef DeepCopyRecord(const MapRef& record) {
  if (!record) return std::make_shared<Map>();
  return DeepCopy(Value(record)).map();
}

MapRef Object(std::initializer_list<ObjectMember> members) {
  Map::storage items;
  items.reserve(members.size());
  for (const ObjectMember& m : members) items.emplace_back(std::move(m.first), std::move(m.second));
  return std::make_shared<Map>(Map::FromMembers(std::move(items), /*keep_last=*/false));
}

ListRef Array(std::initializer_list<Value> items) { return std::make_shared<List>(items); }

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

MapRef CopyRecord(const MapRef& record) {
  if (!record) return std::make_shared<Map>();
  return std::make_shared<Map>(*record);
}

}  // namespace twin
