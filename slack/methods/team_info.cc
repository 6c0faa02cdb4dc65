/*
 * Answers a team lookup in one of three modes, picked by which trimmed query argument is
 * non-empty: "team" looks the team up by id, "domain" finds a team by domain, and neither uses the
 * caller's own team. A domain lookup is allowed only when the caller's own team carries a
 * non-empty "enterprise_id". TeamBody builds the answer from a fixed set of members and fills
 * defaults for the icon and the three flags. TeamInfoCallerActive is a separate check: it answers
 * "invalid_auth" and returns false for a caller record marked deleted.
 */
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/files_views_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/workspace.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Field;

// The caller's own team: by its "team_id", else the first team.
twin::MapRef OwnTeam(const twin::Ctx& ctx, const preamble::Call& call) {
  twin::MapRef caller = call.caller_record();
  // With no caller record an empty team id is passed, and CallerTeam chooses the team by its own
  // rule.
  return files_views::CallerTeam(*ctx.Store, caller ? support::Text(*caller, "team_id") : "");
}

// Of several teams with the domain, the smallest key.
twin::MapRef TeamByDomain(const twin::Ctx& ctx, std::string_view domain) {
  const twin::Store::KeyIndex* rows = ctx.Store->Where(world::kTeams, "domain", domain);
  // A null index means no team has that domain.
  return rows == nullptr ? nullptr : (*rows->begin())->second;
}

twin::Value TeamBody(const twin::Map& team) {
  twin::MapRef out = twin::Object();
  // Only members the team holds are copied, so an absent one is left out of the answer rather than
  // set to null.
  for (std::string_view key : {"id", "name", "domain", "email_domain", "enterprise_id",
                               "enterprise_name", "locale", "avatar_base_url"}) {
    if (const twin::Value* v = Field(team, key)) (*out)[std::string(key)] = *v;
  }
  // A stored "url" wins even when it is not text. Otherwise the url is built from a non-empty
  // domain, and with neither the answer has no "url".
  if (const twin::Value* url = Field(team, "url")) {
    (*out)["url"] = *url;
  } else if (std::string domain = support::Text(team, "domain"); !domain.empty()) {
    (*out)["url"] = files_views::WorkspaceURL(domain);
  }
  const twin::Value* icon = Field(team, "icon");
  (*out)["icon"] = icon ? *icon : twin::Value(twin::Object({{"image_default", true}}));
  // These three flags are always present and false when missing; stored values are copied as they
  // are, even when they are not booleans.
  for (std::string_view key : {"is_verified", "is_sfdc_auto_slack", "lob_sales_home_enabled"}) {
    const twin::Value* v = Field(team, key);
    (*out)[std::string(key)] = v ? *v : twin::Value(false);
  }
  return twin::Value(out);
}

}  // namespace

bool TeamInfoCallerActive(twin::Ctx& ctx, preamble::Call& call) {
  twin::MapRef caller = call.caller_record();
  if (caller && support::IsTrue(*caller, "deleted")) {
    support::Fail(ctx, "invalid_auth");
    return false;
  }
  return true;
}

void TeamInfo(twin::Ctx& ctx, preamble::Call& call) {
  const std::string team_arg(twin::text::TrimSpace(ctx.Query.Get("team")));
  const std::string domain(twin::text::TrimSpace(ctx.Query.Get("domain")));
  twin::MapRef team;
  // When both are given, "team" wins and the domain is ignored.
  if (!team_arg.empty()) {
    team = ctx.Store->Lookup(world::kTeams, "id", team_arg);
    if (team == nullptr) return support::Fail(ctx, "team_not_found");
  } else if (!domain.empty()) {
    twin::MapRef own = OwnTeam(ctx, call);
    // The enterprise check runs before the domain lookup, so a caller outside an enterprise gets
    // "team_not_on_enterprise" even for an unknown domain.
    if (own == nullptr || support::Text(*own, "enterprise_id").empty()) {
      return support::Fail(ctx, "team_not_on_enterprise");
    }
    team = TeamByDomain(ctx, domain);
    if (team == nullptr) return support::Fail(ctx, "team_not_found");
  } else {
    team = OwnTeam(ctx, call);
    if (team == nullptr) return support::Fail(ctx, "team_not_found");
  }
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}, {"team", TeamBody(*team)}})));
}

}  // namespace slack
