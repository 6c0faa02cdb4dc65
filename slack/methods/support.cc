#include "slack/methods/support.h"

#include <twin/json.h>
#include <twin/page.h>
#include <twin/text.h>

#include <memory>

namespace slack::support {

void Fail(twin::Ctx& ctx, std::string_view code) {
  ctx.JSON(200, twin::Value(twin::Object({{"ok", false}, {"error", std::string(code)}})));
}

std::optional<std::string> CredentialError(twin::Ctx& ctx) {
  if (ctx.APIKey().ok) return std::nullopt;
  return std::string(ctx.CredentialPresented() ? "invalid_auth" : "not_authed");
}

const twin::Value* Field(const twin::Map& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

std::string Text(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  return v ? twin::AsString(*v) : std::string();
}

twin::MapRef Object(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  return v && v->is_map() ? v->map() : nullptr;
}

bool IsTrue(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  return v && v->is_bool() && v->bool_value();
}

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

// --- users family ---

FoundRecord FindByKeyOrId(const twin::Store& store, std::string_view reg, std::string_view id) {
  if (id.empty()) return {};
  if (twin::MapRef r = store.Get(reg, id)) return {std::string(id), r};
  if (const auto* table = store.Table(reg)) {
    for (const auto& [key, record] : *table) {
      const twin::Value* v = Field(*record, "id");
      if (v != nullptr && v->is_string() && v->string_value() == id) return {key, record};
    }
  }
  return {};
}

}  // namespace slack::support
