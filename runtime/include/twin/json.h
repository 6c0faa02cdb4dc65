// JSON reading and writing with the service's exact rules.
//
// Reader: strict RFC 8259; every number becomes a correctly rounded double (a
// number beyond the double range makes the whole text invalid; one too small
// for a double reads as zero); invalid UTF-8 and lone surrogates become
// U+FFFD; the last duplicate key wins; more than 10,000 nested levels is
// invalid; a byte order mark or anything but blanks after the value is invalid.
//
// Writer: compact; map keys in ascending byte order; doubles in the shortest
// round-trip form (fixed notation from 1e-6 up to 1e21, exponent form outside);
// short escapes for \" \\ \n \r \t \b \f, \u00xx for other control bytes,
// U+2028 and U+2029 always escaped, each invalid UTF-8 byte written as \ufffd;
// optional HTML escaping of < > &. NaN and infinities cannot be written.
//
// Typed decoding (FieldSet): an object decoded into fixed fields, for control
// bodies, scenario documents and gateway commands.
//
// Reading, writing and destroying are stack-safe at any admitted depth: the
// underlying parser recurses once per nesting level, so a text nested deeper
// than 128 levels is parsed on a short-lived helper thread with a large stack
// while the caller waits.
// All functions are thread-compatible (no shared state).
#ifndef TWIN_JSON_H_
#define TWIN_JSON_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "twin/value.h"

namespace twin::json {

inline constexpr int kMaxDepth = 10000;

// The writer's error texts.
inline constexpr std::string_view kUnsupportedNaN = "json: unsupported value: NaN";
inline constexpr std::string_view kUnsupportedPosInf = "json: unsupported value: +Inf";
inline constexpr std::string_view kUnsupportedNegInf = "json: unsupported value: -Inf";

struct [[nodiscard]] ReadResult {
  bool ok = false;
  Value value;        // null unless ok
  std::string error;  // a short description when not ok
};

// Reads one JSON text. Numbers become doubles.
ReadResult Read(std::string_view text);

// Reads one JSON text, keeping every number as its literal text
// (Kind::kNumberText), so that writing it again gives the same digits. A number
// beyond the double range still fails the text.
ReadResult ReadKeepingNumbers(std::string_view text);

struct WriteOptions {
  bool html_escape = false;  // < > & as \u003c \u003e \u0026
  bool newline = true;       // one "\n" after the value
  // When set, every text (not a key) is offered to rewrite, which returns
  // true with the text to write instead in *out. The texts written then
  // carry U+FFFD itself for each invalid UTF-8 byte rather than its escape,
  // and a key of invalid UTF-8 or a container nested kMaxDepth levels deep
  // stops the writing with WriteResult::declined.
  std::function<bool(const std::string& text, std::string* out)> rewrite = nullptr;
};

struct [[nodiscard]] WriteResult {
  bool ok = false;
  std::string error;      // kUnsupportedNaN, kUnsupportedPosInf or kUnsupportedNegInf
  bool declined = false;  // with rewrite: a value it does not take (error empty)
};

// Appends the JSON text of v to *out. On failure *out holds a partial text.
WriteResult Write(const Value& v, std::string* out, const WriteOptions& opts = {});

// Convenience: the JSON text, or "" when the value cannot be encoded.
std::string ToString(const Value& v, const WriteOptions& opts = {false, false});

// Appends a JSON string literal (with quotes) for s.
void AppendString(std::string_view s, std::string* out, bool html_escape = false);

// Appends the shortest round-trip form of a finite double.
// REQUIRES: d is finite.
void AppendDouble(double d, std::string* out);

// A streaming writer for records whose fields come out in declared order
// (route listings, the network profile, usage reports). Keys are written as
// given (escaped, not sorted); nested Values are written with the rules above.
// After the first failure ok() is false and error() holds the first error text.
class Writer {
 public:
  explicit Writer(std::string* out, bool html_escape = false) : out_(out), html_(html_escape) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view k);
  void String(std::string_view s);
  void Int(std::int64_t i);
  // Fails (see ok()) on NaN or infinities, writing nothing.
  void Double(double d);
  void Bool(bool b);
  void Null();
  // Any value; fails (see ok()) on NaN or infinities.
  void Raw(const Value& v);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void Separate();
  std::string* out_;
  bool html_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool after_key_ = false;
  std::string error_;
};

// Typed decoding of a JSON object into fixed fields. Declare each field with a
// pointer to its target, then Decode:
//
//   bool all = false;
//   std::optional<std::vector<std::int64_t>> connections;
//   json::FieldSet f;
//   f.Bool("all", &all);
//   f.IntList("connections", &connections);
//   if (std::string err = f.Decode(body); !err.empty()) return BadBody(err);
//
// Rules:
// - A member's key matches a field whose name equals it, else one whose name
//   equals it under simple case folding (ASCII letters, plus U+212A KELVIN SIGN
//   for k and U+017F LATIN SMALL LETTER LONG S for s). Unknown keys are ignored.
// - Members are applied in document order, so the last duplicate wins whatever
//   its letter case; a duplicate nested object replaces the earlier one whole.
// - A member of the wrong JSON type fails the whole decode, even when a later
//   duplicate would have been fine.
// - A JSON null leaves a plain target unchanged and resets an optional one
//   (scalars declared through std::optional, lists, maps and nested objects);
//   a null list element becomes 0, "" or a default-constructed record.
// - Integer fields take only integer literals within int64: 1.0, 1e3, 1.5 and
//   9223372036854775808 fail. Double fields take any number.
// - At the top level null decodes and sets nothing; any other non-object fails.
// Field names must be ASCII. Targets must outlive Decode.
class FieldSet {
 public:
  FieldSet() = default;
  FieldSet(const FieldSet&) = delete;
  FieldSet& operator=(const FieldSet&) = delete;

  void Bool(std::string_view name, bool* out);
  void Bool(std::string_view name, std::optional<bool>* out);
  void Int(std::string_view name, std::int64_t* out);
  void Int(std::string_view name, std::optional<std::int64_t>* out);
  void Double(std::string_view name, double* out);
  void Double(std::string_view name, std::optional<double>* out);
  void String(std::string_view name, std::string* out);
  void String(std::string_view name, std::optional<std::string>* out);
  void IntList(std::string_view name, std::optional<std::vector<std::int64_t>>* out);
  void StringList(std::string_view name, std::optional<std::vector<std::string>>* out);
  // An object of numbers; its keys are exact and its last duplicate wins.
  void DoubleMap(std::string_view name, std::optional<std::map<std::string, double>>* out);
  // The member's JSON text exactly as received, blanks inside included; a JSON
  // null gives "null". An absent member leaves *out unchanged.
  void Raw(std::string_view name, std::string* out);
  // The member's value, numbers kept as their literal text; null gives null.
  void Any(std::string_view name, Value* out);
  // Every member of this object as raw JSON text under its exact key (the last
  // duplicate wins), whether or not a field matches it.
  void RawMembers(std::map<std::string, std::string>* out);

  // Nested records. `declare(FieldSet& f, T* record)` declares the fields of
  // one record into f; it is called with a fresh record for each object met.
  template <typename T, typename Declare>
  void Object(std::string_view name, std::optional<T>* out, Declare declare);
  template <typename T, typename Declare>
  void ObjectList(std::string_view name, std::optional<std::vector<T>>* out, Declare declare);
  // An object of records; keys are exact and the last duplicate wins.
  template <typename T, typename Declare>
  void ObjectMap(std::string_view name, std::optional<std::map<std::string, T>>* out,
                 Declare declare);

  // Decodes one JSON text into the declared fields. Returns "" on success,
  // else a short error text (a read error, or e.g. `json: field "status" must
  // be an integer`). On failure the targets may be partly written.
  [[nodiscard]] std::string Decode(std::string_view text);

 private:
  friend class FieldDecoder;

  enum class Shape : std::uint8_t { kObject, kList, kMap };
  struct Nested {
    Shape shape;
    std::function<void()> reset;             // the member is null
    std::function<void(std::size_t)> begin;  // the member holds n elements
    // Element i (key for maps); declares its fields into f unless it is null.
    std::function<void(FieldSet& f, std::size_t i, const std::string& key, bool is_null)> element;
  };
  struct RawText {
    std::string* out;
  };
  using Target =
      std::variant<bool*, std::optional<bool>*, std::int64_t*, std::optional<std::int64_t>*,
                   double*, std::optional<double>*, std::string*, std::optional<std::string>*,
                   std::optional<std::vector<std::int64_t>>*,
                   std::optional<std::vector<std::string>>*,
                   std::optional<std::map<std::string, double>>*, RawText, Value*, Nested>;
  struct Field {
    std::string name;
    Target target;
  };
  void Add(std::string_view name, Target target);

  std::vector<Field> fields_;
  std::map<std::string, std::string>* raw_members_ = nullptr;
};

template <typename T, typename Declare>
void FieldSet::Object(std::string_view name, std::optional<T>* out, Declare declare) {
  Add(name, Nested{Shape::kObject, [out] { out->reset(); }, [out](std::size_t) { out->emplace(); },
                   [out, declare](FieldSet& f, std::size_t, const std::string&, bool is_null) {
                     if (!is_null) declare(f, &**out);
                   }});
}

template <typename T, typename Declare>
void FieldSet::ObjectList(std::string_view name, std::optional<std::vector<T>>* out,
                          Declare declare) {
  Add(name, Nested{Shape::kList, [out] { out->reset(); }, [out](std::size_t n) { out->emplace(n); },
                   [out, declare](FieldSet& f, std::size_t i, const std::string&, bool is_null) {
                     if (!is_null) declare(f, &(**out)[i]);
                   }});
}

template <typename T, typename Declare>
void FieldSet::ObjectMap(std::string_view name, std::optional<std::map<std::string, T>>* out,
                         Declare declare) {
  Add(name, Nested{Shape::kMap, [out] { out->reset(); }, [out](std::size_t) { out->emplace(); },
                   [out, declare](FieldSet& f, std::size_t, const std::string& key, bool is_null) {
                     T& record = (**out)[key] = T{};
                     if (!is_null) declare(f, &record);
                   }});
}

}  // namespace twin::json

#endif  // TWIN_JSON_H_
