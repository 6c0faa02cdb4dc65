#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;
using support::Text;

constexpr std::string_view kUsers = "state_user";
constexpr std::string_view kTeams = "state_team";
constexpr std::string_view kIdentityScopes[] = {
    "identity.basic", "identity.email", "identity.avatar", "identity.team", "identity:read"};
constexpr std::string_view kImages[] = {"image_24", "image_32",  "image_48",
                                        "image_72", "image_192", "image_512"};

// The only record of a register, or null when it holds another number.
twin::MapRef OnlyRecord(twin::Ctx& ctx, std::string_view reg) {
  const auto* table = ctx.Store->Table(reg);
  if (table == nullptr || table->size() != 1) return nullptr;
  return table->begin()->second;
}

twin::MapRef usersIdentity_resolveUser(twin::Ctx& ctx) {
  if (twin::CallerResult caller = ctx.CallerIdentity(); caller.found) return caller.record;
  return OnlyRecord(ctx, kUsers);
}

twin::MapRef usersIdentity_resolveTeam(twin::Ctx& ctx, const twin::Map& user) {
  if (std::string team_id = Text(user, "team_id"); !team_id.empty()) {
    if (twin::MapRef team = ctx.Store->Lookup(kTeams, "id", team_id)) return team;
  }
  return OnlyRecord(ctx, kTeams);
}

bool usersIdentity_inactive(const twin::Map& r) {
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

// The first of the scope fields holding a text or a list; nullopt (the test
// passes) when none does.
std::optional<std::vector<std::string>> usersIdentity_scopeList(const twin::Map& user) {
  for (std::string_view name : {"scopes", "token_scopes", "oauth_scopes"}) {
    const twin::Value* v = Field(user, name);
    if (v == nullptr) continue;
    std::vector<std::string> out;
    if (v->is_list()) {
      for (const twin::Value& item : *v->list()) {
        if (item.is_string() && !item.string_value().empty()) out.push_back(item.string_value());
      }
      return out;
    }
    if (!v->is_string()) continue;
    for (std::string_view piece : twin::text::Split(v->string_value(), ",")) {
      piece = twin::text::TrimSpace(piece);
      if (!piece.empty()) out.emplace_back(piece);
    }
    return out;
  }
  return std::nullopt;
}

bool usersIdentity_hasIdentityReadScope(const std::vector<std::string>& scopes) {
  for (const std::string& s : scopes) {
    for (std::string_view want : kIdentityScopes) {
      if (s == want) return true;
    }
  }
  return false;
}

std::string usersIdentity_providedScopes(const std::vector<std::string>& scopes) {
  std::string joined;
  for (const std::string& s : scopes) {
    if (!joined.empty()) joined.push_back(',');
    joined += s;
  }
  return joined;
}

twin::Value usersIdentity_userBody(const twin::Map& user) {
  static const twin::Map kEmpty;
  twin::MapRef stored = support::Object(user, "profile");
  const twin::Map& p = stored ? *stored : kEmpty;
  std::string name;
  for (std::string candidate : {Text(user, "name"), Text(user, "real_name"), Text(p, "real_name"),
                                Text(p, "display_name")}) {
    if (!candidate.empty()) {
      name = std::move(candidate);
      break;
    }
  }
  twin::MapRef out = twin::Object({{"id", Text(user, "id")}, {"name", name}});
  auto either = [&](std::string_view key) {
    std::string v = Text(user, key);
    return v.empty() ? Text(p, key) : v;
  };
  if (std::string email = either("email"); !email.empty()) (*out)["email"] = email;
  for (std::string_view key : kImages) {
    if (std::string v = either(key); !v.empty()) (*out)[std::string(key)] = v;
  }
  return twin::Value(out);
}

twin::Value usersIdentity_teamBody(const twin::MapRef& team, const twin::Map& user) {
  std::string id = team ? Text(*team, "id") : std::string();
  if (id.empty()) id = Text(user, "team_id");
  twin::MapRef out = twin::Object({{"id", id}});
  if (team != nullptr) {
    if (std::string name = Text(*team, "name"); !name.empty()) (*out)["name"] = name;
  }
  return twin::Value(out);
}

}  // namespace

void Handle_iv_op_get_users_identity(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  twin::MapRef user = usersIdentity_resolveUser(ctx);
  if (user == nullptr) return support::Fail(ctx, "invalid_auth");
  if (auto scopes = usersIdentity_scopeList(*user);
      scopes && !usersIdentity_hasIdentityReadScope(*scopes)) {
    return ctx.JSON(
        200, twin::Value(twin::Object({{"ok", false},
                                       {"error", "missing_scope"},
                                       {"needed", "identity:read"},
                                       {"provided", usersIdentity_providedScopes(*scopes)}})));
  }
  twin::MapRef team = usersIdentity_resolveTeam(ctx, *user);
  if (usersIdentity_inactive(*user) || (team != nullptr && usersIdentity_inactive(*team))) {
    return support::Fail(ctx, "account_inactive");
  }
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true},
                                          {"user", usersIdentity_userBody(*user)},
                                          {"team", usersIdentity_teamBody(team, *user)}})));
}

}  // namespace slack
