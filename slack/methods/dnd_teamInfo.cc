#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;

constexpr std::string_view kUsers = "state_user";

// "scopes" only: a list's non-empty texts joined with ",", or a non-blank
// text as stored. nullopt (no test) otherwise.
std::optional<std::string> iv_op_get_dnd_teamInfo_scopes(const twin::Map& caller) {
  const twin::Value* v = Field(caller, "scopes");
  if (v == nullptr) return std::nullopt;
  if (v->is_list()) {
    std::string joined;
    bool any = false;
    for (const twin::Value& item : *v->list()) {
      if (!item.is_string() || item.string_value().empty()) continue;
      if (any) joined.push_back(',');
      joined += item.string_value();
      any = true;
    }
    if (!any) return std::nullopt;
    return joined;
  }
  if (v->is_string() && !twin::text::IsBlank(v->string_value())) return v->string_value();
  return std::nullopt;
}

bool iv_op_get_dnd_teamInfo_hasScope(std::string_view scopes, std::string_view scope) {
  for (std::string_view piece : twin::text::Split(scopes, ",")) {
    if (twin::text::TrimSpace(piece) == scope) return true;
  }
  return false;
}

twin::MapRef iv_op_get_dnd_teamInfo_lookup(twin::Ctx& ctx, std::string_view id) {
  return ctx.Store->Lookup(kUsers, "id", id);
}

bool BoolIs(const twin::Map& r, std::string_view key, bool want) {
  const twin::Value* v = Field(r, key);
  return v != nullptr && v->is_bool() && v->bool_value() == want;
}

bool iv_op_get_dnd_teamInfo_visible(const twin::Map& r) {
  return !BoolIs(r, "is_visible", false) && !BoolIs(r, "visible", false) &&
         !BoolIs(r, "deleted", true);
}

// The top-level field first, then the "dnd" object's.
bool iv_op_get_dnd_teamInfo_bool(const twin::Map& r, std::string_view name) {
  if (const twin::Value* v = Field(r, name); v && v->is_bool()) return v->bool_value();
  if (twin::MapRef dnd = support::Object(r, "dnd")) return support::IsTrue(*dnd, name);
  return false;
}

std::int64_t iv_op_get_dnd_teamInfo_ts(const twin::Map& r, std::string_view name) {
  if (const twin::Value* v = Field(r, name)) return twin::AsInt64(*v);
  if (twin::MapRef dnd = support::Object(r, "dnd")) {
    if (const twin::Value* v = Field(*dnd, name)) return twin::AsInt64(*v);
  }
  return 1;
}

}  // namespace

void Handle_iv_op_get_dnd_teamInfo(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  if (twin::CallerResult caller = ctx.CallerIdentity(); caller.found) {
    if (auto scopes = iv_op_get_dnd_teamInfo_scopes(*caller.record);
        scopes && !iv_op_get_dnd_teamInfo_hasScope(*scopes, "dnd:read")) {
      return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                     {"error", "missing_scope"},
                                                     {"needed", "dnd:read"},
                                                     {"provided", *scopes}})));
    }
  }
  std::vector<std::string> ids;
  const std::string users_arg = ctx.Query.Get("users");
  for (std::string_view piece : twin::text::Split(users_arg, ",")) {
    piece = twin::text::TrimSpace(piece);
    if (!piece.empty()) ids.emplace_back(piece);
  }
  if (ids.empty()) return support::Fail(ctx, "no_users_provided");
  std::vector<std::pair<std::string, twin::MapRef>> found;
  for (const std::string& id : ids) {
    twin::MapRef r = iv_op_get_dnd_teamInfo_lookup(ctx, id);
    if (r == nullptr || !iv_op_get_dnd_teamInfo_visible(*r)) {
      return support::Fail(ctx, "user_not_visible");
    }
    std::string name = support::Text(*r, "id");
    found.emplace_back(name.empty() ? id : std::move(name), std::move(r));
  }
  // Of ids that name one user the last one's record answers, as assigning
  // the entries in turn would leave it: walking back, the first of each name.
  twin::Map::storage entries;
  std::unordered_set<std::string_view> named;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const auto& [name, r] = *it;
    if (!named.insert(name).second) continue;
    entries.emplace_back(
        name, twin::Value(twin::Object(
                  {{"dnd_enabled", iv_op_get_dnd_teamInfo_bool(*r, "dnd_enabled")},
                   {"next_dnd_end_ts", iv_op_get_dnd_teamInfo_ts(*r, "next_dnd_end_ts")},
                   {"next_dnd_start_ts", iv_op_get_dnd_teamInfo_ts(*r, "next_dnd_start_ts")},
                   {"snooze_enabled", iv_op_get_dnd_teamInfo_bool(*r, "snooze_enabled")}})));
  }
  auto users = std::make_shared<twin::Map>(twin::Map::FromMembers(std::move(entries)));
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}, {"users", twin::Value(users)}})));
}

}  // namespace slack
