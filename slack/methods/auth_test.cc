#include <twin/ctx.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/methods.h"

namespace slack {
namespace {

constexpr std::string_view kTeams = "state_team";

// The workspace URL is "https://<domain>.<API host>/". The API host is a
// service host, so the answer writer serves this URL on the request origin.
// Keep in step with the twin's API host setting.
constexpr std::string_view kWorkspaceHostSuffix = ".slack.com";

twin::Value ErrorAnswer(std::string_view code) {
  return twin::Value(twin::Object({{"ok", false}, {"error", std::string(code)}}));
}

// The field's text when it holds a text, else "".
std::string NonEmptyText(const twin::Value& record, std::string_view field) {
  const twin::Value* v = record.Find(field);
  return v != nullptr && v->is_string() ? v->string_value() : std::string();
}

const twin::Value* BoolField(const twin::Value& record, std::string_view field) {
  const twin::Value* v = record.Find(field);
  return v != nullptr && v->is_bool() ? v : nullptr;
}

// The caller's team by its "team_id" (key, then "id" in key order); else the
// team with the smallest key. Null when the register is empty.
twin::MapRef CallerTeam(twin::Ctx& ctx, const std::string& team_id) {
  if (!team_id.empty()) {
    if (twin::MapRef team = ctx.Store->Lookup(kTeams, "id", team_id)) return team;
  }
  const auto* table = ctx.Store->Table(kTeams);
  if (table == nullptr || table->empty()) return nullptr;
  return table->begin()->second;
}

std::string UserName(const twin::Value& caller) {
  if (std::string name = NonEmptyText(caller, "name"); !name.empty()) return name;
  if (const twin::Value* profile = caller.Find("profile"); profile && profile->is_map()) {
    if (std::string name = NonEmptyText(*profile, "display_name"); !name.empty()) return name;
    if (std::string name = NonEmptyText(*profile, "real_name"); !name.empty()) return name;
  }
  return NonEmptyText(caller, "real_name");
}

}  // namespace

void Handle_iv_op_post_auth_test(twin::Ctx& ctx) {
  // The body carries no arguments, but a body that does not decode is refused
  // before the credential is looked at.
  switch (ctx.BodyResult().decode) {
    case twin::BodyDecode::kInvalidJSON:
    case twin::BodyDecode::kUnaccepted:
      return ctx.JSON(200, ErrorAnswer("invalid_json"));
    case twin::BodyDecode::kNotObject:
      return ctx.JSON(200, ErrorAnswer("json_not_object"));
    case twin::BodyDecode::kDecoded:
      break;
  }
  if (!ctx.APIKey().ok) return ctx.JSON(200, ErrorAnswer("not_authed"));
  twin::CallerResult found = ctx.CallerIdentity();
  if (!found.found) return ctx.JSON(200, ErrorAnswer("invalid_auth"));
  const twin::Value caller(found.record);
  const std::string user_id = NonEmptyText(caller, "id");
  if (user_id.empty()) return ctx.JSON(200, ErrorAnswer("invalid_auth"));
  const std::string caller_team_id = NonEmptyText(caller, "team_id");
  twin::MapRef team_record = CallerTeam(ctx, caller_team_id);
  if (!team_record) return ctx.JSON(200, ErrorAnswer("invalid_auth"));
  const twin::Value team(team_record);

  twin::MapRef answer = twin::Object({{"ok", true}, {"user_id", user_id}});
  (*answer)["team_id"] = caller_team_id.empty() ? NonEmptyText(team, "id") : caller_team_id;
  if (std::string user = UserName(caller); !user.empty()) (*answer)["user"] = user;
  if (std::string name = NonEmptyText(team, "name"); !name.empty()) (*answer)["team"] = name;
  std::string url = NonEmptyText(team, "url");
  if (url.empty()) {
    if (std::string domain = NonEmptyText(team, "domain"); !domain.empty()) {
      url = "https://" + domain + std::string(kWorkspaceHostSuffix) + "/";
    }
  }
  if (!url.empty()) (*answer)["url"] = url;
  if (std::string enterprise = NonEmptyText(team, "enterprise_id"); !enterprise.empty()) {
    (*answer)["enterprise_id"] = enterprise;
  }
  const twin::Value* install = BoolField(team, "is_enterprise_install");
  if (install == nullptr) install = BoolField(caller, "is_enterprise_install");
  (*answer)["is_enterprise_install"] = install != nullptr && install->bool_value();
  if (const twin::Value* is_bot = BoolField(caller, "is_bot"); is_bot && is_bot->bool_value()) {
    for (std::string_view key : {"bot_id", "app_id", "app_name"}) {
      if (std::string v = NonEmptyText(caller, key); !v.empty()) (*answer)[std::string(key)] = v;
    }
  }
  ctx.JSON(200, twin::Value(answer));
}

}  // namespace slack
