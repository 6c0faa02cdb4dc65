#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;

constexpr std::string_view kTeams = "state_team";

// The workspace URL is "https://<domain>.<API host>/". The API host is a
// service host, so the answer writer serves this URL on the request origin.
// Keep in step with the twin's API host setting.
constexpr std::string_view kWorkspaceHostSuffix = ".slack.com";

// The caller's "scopes": a list's non-empty texts joined with ",", or a
// non-empty text as stored (blanks included). nullopt skips the test.
std::optional<std::string> ivOpGetTeamInfo_scopes(const twin::CallerResult& caller) {
  if (!caller.found) return std::nullopt;
  const twin::Value* v = Field(*caller.record, "scopes");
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
  if (v->is_string() && !v->string_value().empty()) return v->string_value();
  return std::nullopt;
}

bool ivOpGetTeamInfo_hasScope(std::string_view scopes, std::string_view scope) {
  for (std::string_view piece : twin::text::Split(scopes, ",")) {
    if (twin::text::TrimSpace(piece) == scope) return true;
  }
  return false;
}

twin::MapRef ivOpGetTeamInfo_currentTeam(twin::Ctx& ctx, const twin::CallerResult& caller) {
  if (caller.found) {
    if (std::string team_id = support::Text(*caller.record, "team_id"); !team_id.empty()) {
      if (twin::MapRef team = ctx.Store->Lookup(kTeams, "id", team_id)) return team;
    }
  }
  const auto* table = ctx.Store->Table(kTeams);
  if (table == nullptr || table->empty()) return nullptr;
  return table->begin()->second;
}

// Of several teams with the domain, the smallest key.
twin::MapRef ivOpGetTeamInfo_lookupByDomain(twin::Ctx& ctx, std::string_view domain) {
  const twin::Store::KeyIndex* rows = ctx.Store->Where(kTeams, "domain", domain);
  return rows == nullptr ? nullptr : (*rows->begin())->second;
}

twin::Value ivOpGetTeamInfo_teamBody(const twin::Map& team) {
  twin::MapRef out = twin::Object();
  for (std::string_view key : {"id", "name", "domain", "email_domain", "enterprise_id",
                               "enterprise_name", "locale", "avatar_base_url"}) {
    if (const twin::Value* v = Field(team, key)) (*out)[std::string(key)] = *v;
  }
  if (const twin::Value* url = Field(team, "url")) {
    (*out)["url"] = *url;
  } else if (std::string domain = support::Text(team, "domain"); !domain.empty()) {
    (*out)["url"] = "https://" + domain + std::string(kWorkspaceHostSuffix) + "/";
  }
  const twin::Value* icon = Field(team, "icon");
  (*out)["icon"] = icon ? *icon : twin::Value(twin::Object({{"image_default", true}}));
  for (std::string_view key : {"is_verified", "is_sfdc_auto_slack", "lob_sales_home_enabled"}) {
    const twin::Value* v = Field(team, key);
    (*out)[std::string(key)] = v ? *v : twin::Value(false);
  }
  return twin::Value(out);
}

}  // namespace

void Handle_iv_op_get_team_info(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found && support::IsTrue(*caller.record, "deleted")) {
    return support::Fail(ctx, "invalid_auth");
  }
  if (auto scopes = ivOpGetTeamInfo_scopes(caller);
      scopes && !ivOpGetTeamInfo_hasScope(*scopes, "team:read")) {
    return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                   {"error", "missing_scope"},
                                                   {"needed", "team:read"},
                                                   {"provided", *scopes}})));
  }
  const std::string team_arg(twin::text::TrimSpace(ctx.Query.Get("team")));
  const std::string domain(twin::text::TrimSpace(ctx.Query.Get("domain")));
  twin::MapRef team;
  if (!team_arg.empty()) {
    team = ctx.Store->Lookup(kTeams, "id", team_arg);
    if (team == nullptr) return support::Fail(ctx, "team_not_found");
  } else if (!domain.empty()) {
    twin::MapRef own = ivOpGetTeamInfo_currentTeam(ctx, caller);
    if (own == nullptr || support::Text(*own, "enterprise_id").empty()) {
      return support::Fail(ctx, "team_not_on_enterprise");
    }
    team = ivOpGetTeamInfo_lookupByDomain(ctx, domain);
    if (team == nullptr) return support::Fail(ctx, "team_not_found");
  } else {
    team = ivOpGetTeamInfo_currentTeam(ctx, caller);
    if (team == nullptr) return support::Fail(ctx, "team_not_found");
  }
  ctx.JSON(200,
           twin::Value(twin::Object({{"ok", true}, {"team", ivOpGetTeamInfo_teamBody(*team)}})));
}

}  // namespace slack
