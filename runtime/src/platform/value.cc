#include "twin/value.h"

#include <atomic>
#include <cassert>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "platform/compact_list.h"
#include "twin/json.h"
#include "twin/text.h"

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

CompactRef::CompactRef(const CompactRef& o) noexcept : p_(o.p_) {
  if (p_) p_->Hold();
}

CompactRef::~CompactRef() {
  if (p_) p_->Drop();
}

namespace {

// The phrases a kept text replaces, by the byte that stands for each (1 to
// 31). Keys come in ascending order in the writer's text; the long phrases
// are whole runs of the blocks a plain-text message gets.
constexpr std::string_view kPhrases[] = {
    {},
    R"(","elements":[{"elements":[{"text":")",
    R"(","type":"text"}],"type":"rich_text_section"}],"type":"rich_text"}])",
    R"([{"block_id":")",
    R"("type":"rich_text_section")",
    R"("type":"rich_text")",
    R"("type":"text")",
    R"("type":"mrkdwn")",
    R"("type":"plain_text")",
    R"("type":"section")",
    R"("type":"link")",
    R"("type":"user")",
    R"("type":"emoji")",
    R"("type":")",
    R"("elements":[)",
    R"("block_id":")",
    R"("text":")",
    R"("text":{)",
    R"("style":{)",
    R"("bold":true)",
    R"("italic":true)",
    R"("code":true)",
    R"("url":"https://)",
    R"("user_id":")",
    R"("name":")",
    R"("verbatim":false)",
    R"("emoji":true)",
    R"("fields":[)",
    R"("accessory":{)",
    R"("image_url":"https://)",
    R"("alt_text":")",
    R"("value":")",
};
static_assert(std::size(kPhrases) == 32);
static_assert([] {
  for (std::size_t b = 1; b < std::size(kPhrases); ++b) {
    if (kPhrases[b].size() < 2) return false;
  }
  return true;
}());

// The phrase bytes to try at a byte of the writer's text, longest phrase first.
struct PhraseIndex {
  std::vector<std::uint8_t> by_first[256];
  PhraseIndex() {
    for (std::uint8_t b = 1; b < 32; ++b) by_first[static_cast<unsigned char>(kPhrases[b][0])].push_back(b);
    for (auto& list : by_first) {
      std::stable_sort(list.begin(), list.end(), [](std::uint8_t a, std::uint8_t b) {
        return kPhrases[a].size() > kPhrases[b].size();
      });
    }
  }
};

const PhraseIndex& Phrases() {
  static const PhraseIndex index;
  return index;
}

// Guards the reading of compacted lists: rare, and short.
std::mutex& ReadMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

CompactList* CompactList::Allocate(std::string_view kept, const Traits& traits, bool phrased,
                                   bool encoded) {
  void* mem = ::operator new(sizeof(CompactList) + kept.size());
  auto* c = new (mem) CompactList(static_cast<std::uint32_t>(kept.size()), traits, phrased, encoded);
  if (!kept.empty()) {
    std::memcpy(static_cast<char*>(mem) + sizeof(CompactList), kept.data(), kept.size());
  }
  return c;
}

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

const CompactList* CompactList::Make(std::string_view json, const Traits& traits) {
  const PhraseIndex& phrases = Phrases();
  // Kept bytes are never more than the text's; most texts fit on the stack.
  char small[512];
  std::string large;
  char* kept = small;
  if (json.size() > sizeof(small)) {
    large.resize(json.size());
    kept = large.data();
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < json.size();) {
    std::uint8_t found = 0;
    const std::size_t rest = json.size() - i;
    for (std::uint8_t b : phrases.by_first[static_cast<unsigned char>(json[i])]) {
      const std::string_view p = kPhrases[b];
      // Every phrase is longer than one byte: its second settles most tries.
      if (p.size() <= rest && json[i + 1] == p[1] &&
          std::memcmp(json.data() + i + 2, p.data() + 2, p.size() - 2) == 0) {
        found = b;
        break;
      }
    }
    if (found != 0) {
      kept[n++] = static_cast<char>(found);
      i += kPhrases[found].size();
    } else {
      kept[n++] = json[i++];
    }
  }
  return Allocate(std::string_view(kept, n), traits, /*phrased=*/true, /*encoded=*/false);
}

const CompactList* CompactList::MakeEncoded(ListRef tree) {
  void* mem = ::operator new(sizeof(CompactList) + sizeof(std::atomic<const Written*>));
  auto* c = new (mem) CompactList(0, Traits{}, /*phrased=*/false, /*encoded=*/true);
  new (&c->writtenSlot()) std::atomic<const Written*>(nullptr);
  c->list_.store(new ListRef(std::move(tree)), std::memory_order_release);
  return c;
}

CompactList::~CompactList() {
  delete list_.load(std::memory_order_relaxed);
  if (encoded_) {
    delete writtenSlot().load(std::memory_order_relaxed);
    using Slot = std::atomic<const Written*>;
    writtenSlot().~Slot();
  }
}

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
  const Written* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return *made.release();
  }
  return *expected;
}

CompactList::Traits CompactList::traits() const {
  if (encoded_) return written().traits;
  Traits t;
  t.may_rewrite = may_rewrite_;
  t.html_bytes = html_bytes_;
  t.levels = levels_;
  return t;
}

bool CompactList::AppendText(std::string* out, bool html) const {
  std::string_view k;
  bool html_bytes = html_bytes_;
  if (encoded_) {
    const Written& w = written();
    if (!w.ok) return false;
    k = w.json;
    html_bytes = w.traits.html_bytes;
  } else {
    k = kept();
  }
  html = html && html_bytes;
  if (!html && !phrased_) {
    out->append(k);
    return true;
  }
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < k.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(k[i]);
    if (c >= 0x20 && (!html || (c != '<' && c != '>' && c != '&'))) continue;
    out->append(k.data() + run, i - run);
    run = i + 1;
    if (c < 0x20) {
      out->append(kPhrases[c]);
    } else {
      // In a writer's text < > & stand only inside strings and keys.
      out->append(c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026");
    }
  }
  out->append(k.data() + run, k.size() - run);
  return true;
}

void CompactList::Drop() const noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  CompactList* self = const_cast<CompactList*>(this);
  self->~CompactList();
  ::operator delete(static_cast<void*>(self));
}

const ListRef& CompactList::list() const {
  if (const ListRef* l = list_.load(std::memory_order_acquire)) return *l;
  std::lock_guard<std::mutex> lock(ReadMutex());
  if (const ListRef* l = list_.load(std::memory_order_relaxed)) return *l;
  Value v = ReadFresh();
  auto* l = new ListRef(v.is_list() ? v.list() : std::make_shared<List>());
  list_.store(l, std::memory_order_release);
  return *l;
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

Value Encoded(Value v) {
  if (!v.is_list() || v.compact()) return v;
  return Value(CompactRef(CompactList::MakeEncoded(v.list())));
}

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

Value DeepCopy(const Value& v) {
  if (!v.is_list() && !v.is_map()) return v;
  if (const CompactList* c = v.compact(); c && !c->encoded()) return c->ReadFresh();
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
        if (const CompactList* compact = c.compact(); compact && !compact->encoded()) {
          dst.push_back(compact->ReadFresh());
          continue;
        }
        if (c.is_list()) {
          dst.push_back(Value::EmptyList());
        } else if (c.is_map()) {
          dst.push_back(Value::EmptyMap());
        } else {
          dst.push_back(c);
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
        if (const CompactList* compact = c.compact(); compact && !compact->encoded()) {
          d->second = compact->ReadFresh();
          continue;
        }
        if (c.is_list()) {
          d->second = Value::EmptyList();
        } else if (c.is_map()) {
          d->second = Value::EmptyMap();
        } else {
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

}  // namespace twin
