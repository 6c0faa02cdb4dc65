/*
 * Answers the caller's identity: the user from IdentityUser and the team from the user's
 * "team_id", else from OnlyRecord over the teams. It fails with "account_inactive" when the user,
 * or a team that was found, looks inactive. UserBody and TeamBody keep only a few members each,
 * and empty texts are left out.
 */
#include <twin/ctx.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/support.h"
#include "slack/methods/users.h"
#include "slack/methods/users_rules.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Field;
using support::Text;

constexpr std::string_view kImages[] = {"image_24", "image_32",  "image_48",
                                        "image_72", "image_192", "image_512"};

// An unknown "team_id" falls through to OnlyRecord rather than failing.
twin::MapRef Team(twin::Ctx& ctx, const twin::Map& user) {
  if (std::string team_id = Text(user, "team_id"); !team_id.empty()) {
    if (twin::MapRef team = ctx.Store->Lookup(world::kTeams, "id", team_id)) return team;
  }
  return users::OnlyRecord(*ctx.Store, world::kTeams);
}

// An absent or non-boolean "is_active" counts as active; only a boolean false counts as inactive.
bool Inactive(const twin::Map& r) {
  for (std::string_view key : {"deleted", "is_deleted", "account_inactive"}) {
    if (support::IsTrue(r, key)) return true;
  }
  if (const twin::Value* v = Field(r, "is_active"); v && v->is_bool() && !v->bool_value()) {
    return true;
  }
  const twin::Value* status = Field(r, "status");
  if (status == nullptr || !status->is_string()) return false;
  const std::string& s = status->string_value();
  return s == "deleted" || s == "inactive" || s == "deactivated";
}

twin::Value UserBody(const twin::Map& user) {
  const twin::Map& p = users::ProfileOf(user);
  // The name is the first non-empty text among user "name", user "real_name", profile "real_name"
  // and profile "display_name".
  const std::string name = users::FirstNonEmpty(
      {Text(user, "name"), Text(user, "real_name"), Text(p, "real_name"), Text(p, "display_name")});
  twin::MapRef out = twin::Object({{"id", Text(user, "id")}, {"name", name}});
  // A top-level member wins over the profile's.
  auto either = [&](std::string_view key) {
    return users::FirstNonEmpty({Text(user, key), Text(p, key)});
  };
  if (std::string email = either("email"); !email.empty()) (*out)["email"] = email;
  for (std::string_view key : kImages) {
    if (std::string v = either(key); !v.empty()) (*out)[std::string(key)] = v;
  }
  return twin::Value(out);
}

twin::Value TeamBody(const twin::MapRef& team, const twin::Map& user) {
  // The id falls back to the user's "team_id" when there is no team or the team has no id; "name"
  // is added only when non-empty.
  std::string id = team ? Text(*team, "id") : std::string();
  if (id.empty()) id = Text(user, "team_id");
  twin::MapRef out = twin::Object({{"id", id}});
  if (team != nullptr) {
    if (std::string name = Text(*team, "name"); !name.empty()) (*out)["name"] = name;
  }
  return twin::Value(out);
}

}  // namespace

void UsersIdentity(twin::Ctx& ctx, preamble::Call& call) {
  twin::MapRef user = users::IdentityUser(ctx, call);
  twin::MapRef team = Team(ctx, *user);
  if (Inactive(*user) || (team != nullptr && Inactive(*team))) {
    return support::Fail(ctx, "account_inactive");
  }
  ctx.JSON(200, twin::Value(twin::Object(
                    {{"ok", true}, {"user", UserBody(*user)}, {"team", TeamBody(team, *user)}})));
}

}  // namespace slack
