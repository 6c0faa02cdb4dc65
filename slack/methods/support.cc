/*
 * Shared helpers for the method handlers. The typed readers turn a field that is absent or of the
 * wrong type into empty text, zero, null or a given default, so handlers can read records without
 * checking types first. The failure helpers each send one JSON reply with HTTP status 200 and "ok"
 * false, so errors are reported in the body. The other functions parse scope and array arguments,
 * build or try candidate store keys, and do small text tasks. No function here keeps state, and
 * only the Ctx overload of MessageTs reads the clock.
 */
#include "slack/methods/support.h"

#include <twin/json.h>
#include <twin/page.h>
#include <twin/text.h>

#include <memory>

namespace slack::support {

void Fail(twin::Ctx& ctx, std::string_view code) {
  ctx.JSON(200, twin::Value(twin::Object({{"ok", false}, {"error", std::string(code)}})));
}

const twin::Value* Field(const twin::Map& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// An absent field gives empty text; any present value is converted by twin::AsString, so numbers
// and bools come back as text too.
std::string Text(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  return v ? twin::AsString(*v) : std::string();
}

// Unlike Text, this converts nothing: a present field that is not a string also yields an empty
// string Value.
twin::Value TextValue(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  return v && v->is_string() ? *v : twin::Value(std::string());
}

twin::MapRef Object(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  return v && v->is_map() ? v->map() : nullptr;
}

bool IsTrue(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  return v && v->is_bool() && v->bool_value();
}

// IsTrue and IsFalse are both false for an absent or non-bool field, so IsFalse is not the same as
// !IsTrue.
bool IsFalse(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  return v != nullptr && v->is_bool() && !v->bool_value();
}

bool BoolOr(const twin::Map& m, std::string_view key, bool absent) {
  const twin::Value* v = Field(m, key);
  return v != nullptr && v->is_bool() ? v->bool_value() : absent;
}

// A list keeps its trimmed, non-blank string elements and skips other types. A non-blank string is
// split on commas, so " a, ,b " gives {"a","b"}. Anything else, including a blank string, gives
// nullopt, while an empty list gives an empty vector.
std::optional<std::vector<std::string>> ScopeList(const twin::Value& v) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view piece) {
    std::string_view t = twin::text::TrimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  };
  if (v.is_list()) {
    for (const twin::Value& e : *v.list()) {
      if (e.is_string()) add(e.string_value());
    }
    return out;
  }
  if (v.is_string() && !twin::text::IsBlank(v.string_value())) {
    for (std::string_view piece : twin::text::Split(v.string_value(), ",")) add(piece);
    return out;
  }
  return std::nullopt;
}

// Absent, null or blank input gives the default result. A list, or a string that parses as a JSON
// array, gives {true, true, list}. Anything else, such as "abc" or "{}", gives {true, false,
// nullptr}.
ArrayArg ReadArrayArg(const twin::Map& args, std::string_view name) {
  const twin::Value* v = Field(args, name);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_list()) return {true, true, v->list()};
  if (v->is_string()) {
    std::string_view t = twin::text::TrimSpace(v->string_value());
    if (t.empty()) return {};
    twin::json::ReadResult r = twin::json::Read(t);
    if (r.ok && r.value.is_list()) return {true, true, r.value.list()};
  }
  return {true, false, nullptr};
}

// Builds one key per separator, in separator order, by joining all parts with it. For example,
// parts {"C1","5.1"} with {":","/"} give "C1:5.1" and "C1/5.1". No separators give no keys.
std::vector<std::string> KeyForms(const std::vector<std::string_view>& parts,
                                  const std::vector<std::string_view>& separators) {
  std::vector<std::string> out;
  out.reserve(separators.size());
  for (std::string_view sep : separators) {
    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) key.append(sep);
      key.append(parts[i]);
    }
    out.push_back(std::move(key));
  }
  return out;
}

// --- conversations: reading ---

twin::Value TextObject(const twin::Map& record, std::string_view key) {
  twin::MapRef stored = Object(record, key);
  // A missing or non-object field still yields all three keys, with zeroed values.
  if (!stored) return twin::Object({{"value", ""}, {"creator", ""}, {"last_set", 0}});
  return twin::Object({{"value", Text(*stored, "value")},
                       {"creator", Text(*stored, "creator")},
                       {"last_set", Int(*stored, "last_set")}});
}

twin::Value TextList(const twin::Map& record, std::string_view key) {
  auto out = std::make_shared<twin::List>();
  const twin::Value* v = Field(record, key);
  if (v != nullptr && v->is_list()) {
    out->reserve(v->list()->size());
    for (const twin::Value& e : *v->list()) out->emplace_back(twin::AsString(e));
  }
  return twin::Value(std::move(out));
}

std::int64_t Int(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  return v ? twin::AsInt64(*v) : 0;
}

// The value is trimmed and lowercased before an exact comparison, so words match only when they
// are given in lowercase.
bool QueryFlag(std::string_view value, std::initializer_list<std::string_view> words) {
  const std::string folded = twin::text::ToLower(twin::text::TrimSpace(value));
  for (std::string_view w : words) {
    if (folded == w) return true;
  }
  return false;
}

// ---- Reactions, pins and bookmarks ----

std::optional<std::string> BodyCodeError(twin::BodyDecode code, bool json_label,
                                         bool unaccepted_as_json) {
  // kDecoded gives nullopt. json_label picks the JSON-specific codes. kUnaccepted, and any value
  // not listed, fall through to the final return, which gives invalid_json only when both flags
  // are true.
  switch (code) {
    case twin::BodyDecode::kDecoded:
      return std::nullopt;
    case twin::BodyDecode::kInvalidJSON:
      return std::string(json_label ? "invalid_json" : "invalid_form_data");
    case twin::BodyDecode::kNotObject:
      return std::string(json_label ? "json_not_object" : "invalid_form_data");
    case twin::BodyDecode::kUnaccepted:
      break;
  }
  return std::string(json_label && unaccepted_as_json ? "invalid_json" : "invalid_form_data");
}

void FailMissingScope(twin::Ctx& ctx, std::string_view needed, std::string_view provided) {
  ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                          {"error", "missing_scope"},
                                          {"needed", std::string(needed)},
                                          {"provided", std::string(provided)}})));
}

void FailWithMetadata(twin::Ctx& ctx, std::string_view code, twin::MapRef metadata) {
  // A null metadata is replaced by an empty object, so "response_metadata" is always present in
  // the reply.
  if (!metadata) metadata = twin::Object();
  ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                          {"error", std::string(code)},
                                          {"response_metadata", twin::Value(metadata)}})));
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// ---- files and views ----

bool ViewTooLarge(const twin::Value& view) {
  std::string text;
  // A view that fails to serialize is reported as not too large. Otherwise the written JSON counts
  // as too large only when its length is strictly above kMaxViewBytes.
  if (!twin::json::Write(view, &text, {true, false}).ok) return false;
  return text.size() > kMaxViewBytes;
}

// ---- chat family ----

std::string LowerContentType(twin::Ctx& ctx) {
  return twin::text::ToLower(ctx.Headers.Get("Content-Type"));
}

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}

// Empty pieces are kept, and a string with n separator characters gives n+1 pieces. For example,
// "a,,b" with "," gives "a", "" and "b", and an empty string gives one empty piece.
std::vector<std::string_view> SplitAnyOf(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (separators.find(s[i]) != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

FoundRecord FindUnderKeys(const twin::Store& store, std::string_view reg,
                          const std::vector<std::string>& keys,
                          const std::function<bool(const twin::Map&)>& accept) {
  // Keys are tried in the order given. A record that exists but fails accept does not stop the
  // search, and no match gives a default FoundRecord.
  for (const std::string& key : keys) {
    twin::MapRef rec = store.Get(reg, key);
    if (rec && accept(*rec)) return {key, rec};
  }
  return {};
}

FoundRecord FindByWalk(const twin::Store& store, std::string_view reg,
                       const std::function<bool(const std::string&, const twin::Map&)>& accept) {
  // Walks the table in its own iteration order and returns the first record that accept passes.
  // Null records are skipped, and a missing table gives a default FoundRecord.
  const auto* table = store.Table(reg);
  if (table == nullptr) return {};
  for (const auto& [key, rec] : *table) {
    if (rec && accept(key, *rec)) return {key, rec};
  }
  return {};
}

std::vector<std::string> UntrimmedScopeList(const twin::List& list) {
  // When every element is a string, empty strings are kept: ["a",""] gives {"a",""}. When any
  // element is not a string, non-strings and empty strings are both dropped: ["a","",1] gives
  // {"a"}.
  bool all_text = true;
  for (const twin::Value& e : list) all_text = all_text && e.is_string();
  std::vector<std::string> out;
  for (const twin::Value& e : list) {
    if (e.is_string() && (all_text || !e.string_value().empty())) out.push_back(e.string_value());
  }
  return out;
}

bool HasScope(const std::vector<std::string>& scopes, std::string_view scope) {
  for (const std::string& s : scopes) {
    if (s == scope) return true;
  }
  return false;
}

// Current Unix seconds, a dot, then n formatted by PadInt to width 6.
std::string MessageTs(twin::Ctx& ctx, std::int64_t n) {
  return std::to_string(ctx.Now().UnixSeconds()) + "." + twin::text::PadInt(n, 6);
}

// --- users family ---

FoundRecord FindByKeyOrId(const twin::Store& store, std::string_view reg, std::string_view id) {
  if (id.empty()) return {};
  // A record stored under the id as its key wins, even if its own "id" field says something else.
  if (twin::MapRef r = store.Get(reg, id)) return {std::string(id), r};
  // The smallest key among the records whose "id" is this text.
  if (const twin::Store::KeyIndex* rows = store.Where(reg, "id", id)) {
    const twin::Store::Entry* first = *rows->begin();
    return {first->first, first->second};
  }
  return {};
}

// ---- conversations: lifecycle and membership ----

void FailWith(twin::Ctx& ctx, std::string_view code, twin::Map extra) {
  // "ok" and "error" overwrite any keys of the same name in extra.
  extra.insert_or_assign("ok", false);
  extra.insert_or_assign("error", std::string(code));
  ctx.JSON(200, twin::Value(std::move(extra)));
}

void MissingFields(twin::Ctx& ctx, const std::vector<std::string_view>& names) {
  auto messages = std::make_shared<twin::List>();
  for (std::string_view n : names) {
    // One message per name, in the order given; all of them go into response_metadata.messages of
    // the invalid_arguments reply.
    messages->emplace_back("[ERROR] missing required field: " + std::string(n));
  }
  FailWith(ctx, "invalid_arguments",
           {{"response_metadata", twin::Value(twin::Object({{"messages", messages}}))}});
}

std::string AsciiLowerContentType(const twin::Ctx& ctx) {
  return twin::text::AsciiLower(ctx.Headers.Get("Content-Type"));
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The same format as the Ctx overload, but built from the seconds passed in, without reading the
// clock.
std::string MessageTs(std::int64_t seconds, std::int64_t seq) {
  return std::to_string(seconds) + "." + twin::text::PadInt(seq, 6);
}

// Forwards to twin::text, so callers need only include support.h.
bool IsUpperRune(char32_t c) { return twin::text::IsUpperRune(c); }
bool IsLetterRune(char32_t c) { return twin::text::IsLetterRune(c); }
bool IsDecimalDigitRune(char32_t c) { return twin::text::IsDecimalDigitRune(c); }

}  // namespace slack::support
