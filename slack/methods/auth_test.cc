/*
 * Answers auth.test by identifying the caller from their stored user record and the team that
 * record points to. AuthTest fails with invalid_auth when there is no caller record, when that
 * record has no id, or when no team is found for it. Otherwise it builds the answer from caller
 * and team fields and leaves out any member whose text is empty. UserName picks a display name,
 * and BoolField reads only flags that are real booleans.
 */
#include <twin/ctx.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/files_views_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/workspace.h"

namespace slack {
namespace {

// Returns the field only when it holds a boolean. A text "true" or a number counts as absent, so
// callers fall back as though the field were missing.
const twin::Value* BoolField(const twin::Map& record, std::string_view field) {
  const twin::Value* v = support::Field(record, field);
  return v != nullptr && v->is_bool() ? v : nullptr;
}

// Tries name, then profile.display_name, then profile.real_name, then the record's own real_name.
// So a user with only a profile real_name still gets a "user" member.
std::string UserName(const twin::Map& caller) {
  if (std::string name = support::Text(caller, "name"); !name.empty()) return name;
  if (twin::MapRef profile = support::Object(caller, "profile")) {
    if (std::string name = support::Text(*profile, "display_name"); !name.empty()) return name;
    if (std::string name = support::Text(*profile, "real_name"); !name.empty()) return name;
  }
  return support::Text(caller, "real_name");
}

}  // namespace

void AuthTest(twin::Ctx& ctx, preamble::Call& call) {
  twin::MapRef caller_record = call.caller_record();
  if (!caller_record) return support::Fail(ctx, "invalid_auth");
  const twin::Map& caller = *caller_record;
  const std::string user_id = support::Text(caller, "id");
  if (user_id.empty()) return support::Fail(ctx, "invalid_auth");
  const std::string caller_team_id = support::Text(caller, "team_id");
  twin::MapRef team_record = files_views::CallerTeam(*ctx.Store, caller_team_id);
  if (!team_record) return support::Fail(ctx, "invalid_auth");
  const twin::Map& team = *team_record;

  twin::MapRef answer = twin::Object({{"ok", true}, {"user_id", user_id}});
  (*answer)["team_id"] = caller_team_id.empty() ? support::Text(team, "id") : caller_team_id;
  if (std::string user = UserName(caller); !user.empty()) (*answer)["user"] = user;
  if (std::string name = support::Text(team, "name"); !name.empty()) (*answer)["team"] = name;
  // When the team has no url, one is built from its domain. With neither, the url member is left
  // out.
  std::string url = support::Text(team, "url");
  if (url.empty()) {
    if (std::string domain = support::Text(team, "domain"); !domain.empty()) {
      url = files_views::WorkspaceURL(domain);
    }
  }
  if (!url.empty()) (*answer)["url"] = url;
  if (std::string enterprise = support::Text(team, "enterprise_id"); !enterprise.empty()) {
    (*answer)["enterprise_id"] = enterprise;
  }
  // The team's flag wins over the caller's even when it is false. Only a team without a boolean
  // flag lets the caller's flag decide; with neither, the answer says false.
  const twin::Value* install = BoolField(team, "is_enterprise_install");
  if (install == nullptr) install = BoolField(caller, "is_enterprise_install");
  (*answer)["is_enterprise_install"] = install != nullptr && install->bool_value();
  // bot_id, app_id and app_name are added only for callers whose is_bot is true, and each only
  // when it is non-empty.
  if (const twin::Value* is_bot = BoolField(caller, "is_bot"); is_bot && is_bot->bool_value()) {
    for (std::string_view key : {"bot_id", "app_id", "app_name"}) {
      if (std::string v = support::Text(caller, key); !v.empty()) (*answer)[std::string(key)] = v;
    }
  }
  ctx.JSON(200, twin::Value(answer));
}

}  // namespace slack
