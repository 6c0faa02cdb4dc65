#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;

constexpr std::string_view kTeams = "state_team";

// "scopes" when the record has it, else "token_scopes": a list's non-empty
// texts as they are, a blank text as no scopes, another text as its trimmed
// comma pieces with empty pieces kept. nullopt (no test) for other values.
std::optional<std::vector<std::string>> iv_op_get_team_profile_get_scopes(const twin::Map& caller) {
  const twin::Value* v = Field(caller, "scopes");
  if (v == nullptr) v = Field(caller, "token_scopes");
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) {
    for (const twin::Value& item : *v->list()) {
      if (item.is_string() && !item.string_value().empty()) out.push_back(item.string_value());
    }
    return out;
  }
  if (!v->is_string()) return std::nullopt;
  if (twin::text::IsBlank(v->string_value())) return out;
  for (std::string_view piece : twin::text::Split(v->string_value(), ",")) {
    out.emplace_back(twin::text::TrimSpace(piece));
  }
  return out;
}

twin::MapRef iv_op_get_team_profile_get_team(twin::Ctx& ctx, const twin::CallerResult& caller) {
  if (caller.found) {
    if (std::string team_id = support::Text(*caller.record, "team_id"); !team_id.empty()) {
      if (twin::MapRef team = ctx.Store->Lookup(kTeams, "id", team_id)) return team;
    }
  }
  const auto* table = ctx.Store->Table(kTeams);
  if (table == nullptr || table->empty()) return nullptr;
  return table->begin()->second;
}

twin::Value iv_op_get_team_profile_get_filter(const twin::Value* v, std::string_view visibility) {
  auto out = std::make_shared<twin::List>();
  if (v == nullptr || !v->is_list()) return twin::Value(out);
  for (const twin::Value& item : *v->list()) {
    if (!item.is_map()) continue;
    const bool hidden = support::IsTrue(*item.map(), "is_hidden");
    if ((visibility == "hidden" && !hidden) || (visibility == "visible" && hidden)) continue;
    out->push_back(item);
  }
  return twin::Value(out);
}

}  // namespace

void Handle_iv_op_get_team_profile_get(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found) {
    const twin::Map& r = *caller.record;
    if (support::IsTrue(r, "token_revoked")) return support::Fail(ctx, "token_revoked");
    for (std::string_view key : {"deleted", "is_inactive", "account_inactive"}) {
      if (support::IsTrue(r, key)) return support::Fail(ctx, "account_inactive");
    }
    if (support::IsTrue(r, "invalid_auth")) return support::Fail(ctx, "invalid_auth");
    if (auto scopes = iv_op_get_team_profile_get_scopes(r)) {
      bool granted = false;
      std::string joined;
      for (std::size_t i = 0; i < scopes->size(); ++i) {
        granted = granted || (*scopes)[i] == "users.profile:read";
        if (i > 0) joined.push_back(',');
        joined += (*scopes)[i];
      }
      if (!granted) {
        return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                       {"error", "missing_scope"},
                                                       {"needed", "users.profile:read"},
                                                       {"provided", joined}})));
      }
    }
  }
  std::string visibility = ctx.Query.Get("visibility");
  if (visibility.empty()) visibility = "all";
  if (visibility != "all" && visibility != "visible" && visibility != "hidden") {
    return support::Fail(ctx, "invalid_arguments");
  }
  const twin::Value* fields = nullptr;
  const twin::Value* sections = nullptr;
  twin::MapRef team = iv_op_get_team_profile_get_team(ctx, caller);
  if (team != nullptr) {
    if (twin::MapRef profile = support::Object(*team, "profile")) {
      fields = Field(*profile, "fields");
      sections = Field(*profile, "sections");
    } else {
      fields = Field(*team, "profile_fields");
      sections = Field(*team, "profile_sections");
    }
  }
  ctx.JSON(200,
           twin::Value(twin::Object(
               {{"ok", true},
                {"profile",
                 twin::Value(twin::Object(
                     {{"fields", iv_op_get_team_profile_get_filter(fields, visibility)},
                      {"sections", iv_op_get_team_profile_get_filter(sections, visibility)}}))}})));
}

}  // namespace slack
