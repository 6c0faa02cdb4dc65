// A small JSON document model and its pretty-printer, private to the world
// generator. Standard library only, so the generator builds without the
// runtime and always prints the same bytes.
#ifndef TOOLS_WORLDGEN_DOC_H_
#define TOOLS_WORLDGEN_DOC_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace worldgen {

// A JSON value. Objects keep their members in insertion order and are sorted
// only when printed. Intentionally copyable (deep copy).
class Doc {
 public:
  enum class Type { kNull, kBool, kInt, kString, kArray, kObject };

  Doc() = default;
  Doc(std::nullptr_t) {}
  Doc(bool b) : type_(Type::kBool), b_(b) {}
  Doc(int i) : type_(Type::kInt), i_(i) {}
  Doc(std::int64_t i) : type_(Type::kInt), i_(i) {}
  Doc(const char* s) : type_(Type::kString), s_(s) {}
  Doc(std::string s) : type_(Type::kString), s_(std::move(s)) {}
  Doc(std::string_view s) : type_(Type::kString), s_(s) {}

  static Doc Array() {
    Doc d;
    d.type_ = Type::kArray;
    return d;
  }
  static Doc Object() {
    Doc d;
    d.type_ = Type::kObject;
    return d;
  }
  static Doc Array(std::initializer_list<Doc> items);
  static Doc StringArray(const std::vector<std::string>& items);

  Type type() const { return type_; }

  // Object member: sets or replaces. REQUIRES: an object.
  Doc& Set(std::string_view key, Doc value);
  // Object member or null when absent. REQUIRES: an object.
  const Doc* Get(std::string_view key) const;
  // Removes a member if present. REQUIRES: an object.
  void Erase(std::string_view key);
  // Array element append. REQUIRES: an array.
  Doc& Push(Doc value);

  const std::vector<Doc>& items() const { return a_; }
  const std::vector<std::pair<std::string, Doc>>& members() const { return o_; }
  const std::string& str() const { return s_; }
  std::int64_t num() const { return i_; }
  bool boolean() const { return b_; }

 private:
  Type type_ = Type::kNull;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::string s_;
  std::vector<Doc> a_;
  std::vector<std::pair<std::string, Doc>> o_;
};

// Appends d as JSON with two-space indentation, one member or element per
// line, ": " after keys and the keys of every object in ascending byte order.
// Empty containers print as {} and []. Strings escape only what JSON demands
// (quote, backslash, control bytes; U+2028 and U+2029); other UTF-8 is raw.
void PrettyPrint(const Doc& d, std::string* out);

// Appends s as a JSON string literal.
void AppendQuoted(std::string_view s, std::string* out);

}  // namespace worldgen

#endif  // TOOLS_WORLDGEN_DOC_H_
