// The record value: what requests, seed documents and handlers exchange.
//
// A Value is null, a boolean, a 64-bit integer, a double, a number kept as its
// JSON text, a text, a list or a map. JSON-born numbers are doubles; numbers a
// handler computes are integers; both print alike when integral. Lists and maps
// are held through shared pointers: copying a Value shares its nested
// containers, which is what records rely on (a shallow record copy shares its
// nested lists and maps with the stored record).
//
// Copying, destroying and deep-copying are stack-safe at any depth.
//
// Thread safety: a Value is not synchronised; the runtime only touches stored
// values under the server's state lock.
#ifndef TWIN_VALUE_H_
#define TWIN_VALUE_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "twin/flat_map.h"

namespace twin {

class Value;
class CompactList;

// Keys in ascending byte order, the order JSON maps are written in. Any
// insertion or erasure invalidates iterators and references into the map (see
// flat_map.h); nested maps and lists, held by pointer, stay where they are.
using Map = FlatMap<Value>;
using List = std::vector<Value>;
using MapRef = std::shared_ptr<Map>;
using ListRef = std::shared_ptr<List>;

// A record is a shared map; the store hands out and keeps these pointers.
using Record = MapRef;
// A shared hold on a list kept as its JSON text (see Compacted).
class CompactRef {
 public:
  CompactRef() noexcept = default;
  // Takes over the one hold a newly made list comes with.
  explicit CompactRef(const CompactList* adopted) noexcept : p_(adopted) {}
  CompactRef(const CompactRef& o) noexcept;
  CompactRef(CompactRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  CompactRef& operator=(CompactRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~CompactRef();
  const CompactList* get() const noexcept { return p_; }
  const CompactList* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  const CompactList* p_ = nullptr;
};

enum class Kind : std::uint8_t {
  kNull,
  kBool,
  kInt,
  kDouble,
  kNumberText,  // a JSON number kept as its literal text (the rewriting round trip)
  kString,
  kList,
  kMap,
};

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  Value(int i) noexcept : v_(std::int64_t{i}) {}
  Value(long i) noexcept : v_(std::int64_t{i}) {}
  Value(long long i) noexcept : v_(std::int64_t{i}) {}
  Value(unsigned i) noexcept : v_(std::int64_t{i}) {}
  Value(double d) noexcept : v_(d) {
    if (!std::isfinite(d)) NoteNonFinite();
  }
  // A text of kSharedTextBytes or more is kept in one shared, immutable
  // buffer, so copying the Value (into a record, an answer) never copies the
  // text itself.
  Value(std::string s) : v_(TextRep(std::move(s))) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(const Key& k) : v_(k.str()) {}
  // A null pointer gives null.
  Value(ListRef l) noexcept;
  Value(MapRef m) noexcept;
  Value(List l);
  Value(Map m);

  // A number written verbatim by the JSON writer.
  static Value NumberText(std::string text);
  static Value EmptyList() { return Value(std::make_shared<List>()); }
  static Value EmptyMap() { return Value(std::make_shared<Map>()); }

  Value(const Value& o) = default;
  Value(Value&& o) noexcept = default;
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept;
  // Releases nested containers without recursion.
  ~Value();

  Kind kind() const {
    const std::size_t i = v_.index();
    if (i < kCompactIndex) return static_cast<Kind>(i);
    return i == kCompactIndex ? Kind::kList : Kind::kString;
  }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_int() const { return kind() == Kind::kInt; }
  bool is_double() const { return kind() == Kind::kDouble; }
  bool is_number_text() const { return kind() == Kind::kNumberText; }
  bool is_number() const { return is_int() || is_double() || is_number_text(); }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_list() const { return kind() == Kind::kList; }
  bool is_map() const { return kind() == Kind::kMap; }

  // REQUIRES: the matching kind (std::get throws otherwise: a programmer error).
  bool bool_value() const { return std::get<bool>(v_); }
  std::int64_t int_value() const { return std::get<std::int64_t>(v_); }
  double double_value() const { return std::get<double>(v_); }
  // The text of a kString.
  const std::string& string_value() const {
    if (const SharedText* t = std::get_if<SharedText>(&v_)) return *t->text;
    return std::get<std::string>(v_);
  }
  // True for a text kept in a shared buffer (see the string constructor).
  bool shares_text() const { return v_.index() == kSharedTextIndex; }
  // Texts this long or longer are shared between copies.
  static constexpr std::size_t kSharedTextBytes = 64 * 1024;
  // The literal of a kNumberText.
  const std::string& number_text() const { return std::get<NumberTextBox>(v_).text; }
  // The shared container itself, never a copy (never null). Valid while this Value holds it.
  // A compacted list is read back from its text the first time (once, from
  // any thread).
  const ListRef& list() const {
    if (v_.index() == kCompactIndex) return compactList();
    return std::get<ListRef>(v_);
  }
  const MapRef& map() const { return std::get<MapRef>(v_); }

  // Map member lookup. Returns null when this is not a map or has no such key.
  const Value* Find(std::string_view key) const;

  // The text form of a compacted or encoded list (see Compacted, Encoded), else null.
  const CompactList* compact() const {
    const CompactRef* c = std::get_if<CompactRef>(&v_);
    return c ? c->get() : nullptr;
  }
  // Holds a compacted list. A null pointer gives null.
  explicit Value(CompactRef c) noexcept;

  // Structural equality (deep). Numbers of different kinds are different values.
  friend bool operator==(const Value& a, const Value& b);

  // Whether any Value of this process has ever held a NaN or an infinity. Only
  // such a number makes a value impossible to write as JSON, so until one is
  // made, writers need not look for one.
  static bool AnyNonFinite() noexcept;

 private:
  struct NumberTextBox {
    std::string text;
  };
  struct SharedText {
    std::shared_ptr<const std::string> text;  // never null
  };
  friend class ValueTeardown;
  static void NoteNonFinite() noexcept;
  const ListRef& compactList() const;

  // The variant's index order is the order of Kind; a compacted list and a
  // shared text come last, and are a list and a text to every reader.
  static constexpr std::size_t kCompactIndex = 8;
  static constexpr std::size_t kSharedTextIndex = 9;
  using Rep = std::variant<std::monostate, bool, std::int64_t, double, NumberTextBox, std::string,
                           ListRef, MapRef, CompactRef, SharedText>;
  static Rep TextRep(std::string s) {
    if (s.size() >= kSharedTextBytes) {
      return SharedText{std::make_shared<const std::string>(std::move(s))};
    }
    return Rep(std::in_place_type<std::string>, std::move(s));
  }
  Rep v_;
};

// The same list held as its JSON text alone: a fraction of the memory of the tree,
// and written out by copying the text. For lists a record keeps and seldom
// looks into (a message's blocks). Reading it (list()) builds the tree once
// and keeps it beside the text; like any stored value, that tree must not be
// changed in place. Returns v unchanged when it is not a non-empty list or
// holds what its text would not give back exactly: an integer or a number
// kept as text, a non-finite number, invalid UTF-8 in a text or key, another
// compacted list, more than 64 levels of nesting, or a text long enough to be
// shared (which the tree keeps shared rather than copied into its text).
Value Compacted(Value v);

// The same list with the writer's text of it kept beside the tree, so that
// writing it copies the text: for a list written again and again unchanged
// (a page of history answered from a memo). The first writer that needs the
// text makes it (for an answer, after the state lock is released); a tree
// the writer refuses (a non-finite number) is written from the tree, failing
// as it would. Neither may be changed in place. Returns v unchanged when it
// is not a list or already keeps a text.
Value Encoded(Value v);

// A copy that shares nothing with the source, at any depth.
Value DeepCopy(const Value& v);
MapRef DeepCopyRecord(const MapRef& record);

// One member of an Object literal. Its parts are mutable so that Object can
// move them out of the initializer list, whose elements are const.
struct ObjectMember {
  ObjectMember(Key key, Value value) noexcept : first(std::move(key)), second(std::move(value)) {}
  mutable Key first;
  mutable Value second;
};

// Convenience builders for answers: Object({{"ok", true}, {"channel", id}}).
// Of repeated keys the first one given stays.
MapRef Object(std::initializer_list<ObjectMember> members = {});
ListRef Array(std::initializer_list<Value> items = {});

// Reading values. Numbers kept as their JSON text read as doubles throughout.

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

// A new record with every field of the source; nested values stay shared.
// A null record gives an empty record.
MapRef CopyRecord(const MapRef& record);

}  // namespace twin

#endif  // TWIN_VALUE_H_
