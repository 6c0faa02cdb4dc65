/*
 * Implements the JSON value's mutators and the printer that turns a value tree into text. Objects
 * are vectors of key/value pairs searched linearly, and arrays are plain vectors. Set, Get, Erase
 * and Push abort when called on the wrong kind of value. PrettyPrint walks the tree recursively
 * and sorts each object's members by key only while printing. AppendQuoted writes both keys and
 * string values, so the same tree yields the same text.
 */
#include "tools/worldgen/doc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace worldgen {

Doc Doc::Array(std::initializer_list<Doc> items) {
  Doc d = Array();
  for (const Doc& i : items) d.a_.push_back(i);
  return d;
}

Doc Doc::StringArray(const std::vector<std::string>& items) {
  Doc d = Array();
  for (const std::string& s : items) d.a_.emplace_back(s);
  return d;
}

// Replacing an existing key keeps its slot in the member list, and only a new key is appended, so
// an object never holds the same key twice.
Doc& Doc::Set(std::string_view key, Doc value) {
  if (type_ != Type::kObject) std::abort();
  for (auto& [k, v] : o_) {
    if (k == key) {
      v = std::move(value);
      return v;
    }
  }
  o_.emplace_back(std::string(key), std::move(value));
  return o_.back().second;
}

const Doc* Doc::Get(std::string_view key) const {
  if (type_ != Type::kObject) std::abort();
  for (const auto& [k, v] : o_) {
    if (k == key) return &v;
  }
  return nullptr;
}

void Doc::Erase(std::string_view key) {
  if (type_ != Type::kObject) std::abort();
  // This removes every member with that key, although Set never stores duplicates.
  std::erase_if(o_, [&](const auto& m) { return m.first == key; });
}

Doc& Doc::Push(Doc value) {
  if (type_ != Type::kArray) std::abort();
  a_.push_back(std::move(value));
  return a_.back();
}

void AppendQuoted(std::string_view s, std::string* out) {
  out->push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out->append(buf);
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          // These are the three-byte UTF-8 forms of U+2028 and U+2029, which are escaped so the
          // text is also valid inside JavaScript source. Advancing i by two skips the continuation
          // bytes already consumed.
          out->append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
          i += 2;
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

namespace {

void Indent(int depth, std::string* out) { out->append(static_cast<std::size_t>(depth) * 2, ' '); }

// The generator's documents are a handful of levels deep, so plain recursion is fine.
void Print(const Doc& d, int depth, std::string* out) {
  switch (d.type()) {
    case Doc::Type::kNull:
      out->append("null");
      return;
    case Doc::Type::kBool:
      out->append(d.boolean() ? "true" : "false");
      return;
    case Doc::Type::kInt:
      // Every number prints as a plain decimal integer; there is no floating-point case.
      out->append(std::to_string(d.num()));
      return;
    case Doc::Type::kString:
      AppendQuoted(d.str(), out);
      return;
    case Doc::Type::kArray: {
      if (d.items().empty()) {
        out->append("[]");
        return;
      }
      // For the array [1, 2] at depth 0 this writes "[", a newline, "  1,", a newline, "  2", a
      // newline and "]". Elements sit one level deeper than their brackets.
      out->append("[\n");
      for (std::size_t i = 0; i < d.items().size(); ++i) {
        Indent(depth + 1, out);
        Print(d.items()[i], depth + 1, out);
        out->append(i + 1 < d.items().size() ? ",\n" : "\n");
      }
      Indent(depth, out);
      out->push_back(']');
      return;
    }
    case Doc::Type::kObject: {
      if (d.members().empty()) {
        out->append("{}");
        return;
      }
      // Sorting pointers to the members orders the keys without copying each member's subtree.
      std::vector<const std::pair<std::string, Doc>*> sorted;
      sorted.reserve(d.members().size());
      for (const auto& m : d.members()) sorted.push_back(&m);
      std::sort(sorted.begin(), sorted.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      out->append("{\n");
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        Indent(depth + 1, out);
        AppendQuoted(sorted[i]->first, out);
        out->append(": ");
        Print(sorted[i]->second, depth + 1, out);
        out->append(i + 1 < sorted.size() ? ",\n" : "\n");
      }
      Indent(depth, out);
      out->push_back('}');
      return;
    }
  }
}

}  // namespace

// One newline follows the top-level value, so the written file ends with a newline.
void PrettyPrint(const Doc& d, std::string* out) {
  Print(d, 0, out);
  out->push_back('\n');
}

}  // namespace worldgen
