#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <initializer_list>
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
using support::Text;

constexpr std::string_view kUsers = "state_user";

// This method's reading of a flag: a boolean as it is, a text true when it
// is "true" in any letter case; anything else false. found says whether the
// field held a boolean or a text at all.
struct Flag {
  bool value = false;
  bool found = false;
};
Flag ivUsersInfoBool(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  if (v == nullptr) return {};
  if (v->is_bool()) return {v->bool_value(), true};
  if (v->is_string()) return {twin::text::AsciiLower(v->string_value()) == "true", true};
  return {};
}

// The integer reading of a field the record has, whatever its value; the
// default when it has no such field.
std::int64_t ivUsersInfoInt(const twin::Map& m, std::string_view key, std::int64_t absent) {
  const twin::Value* v = Field(m, key);
  return v == nullptr ? absent : twin::AsInt64(*v);
}

std::string ivUsersInfoColor(std::string_view id) {
  return twin::text::PadHex(twin::text::Fnv1a32(id) & 0xFFFFFFu, 6);
}

// The first of the scope fields holding a text or a list, as trimmed
// non-empty pieces; nullopt when none does (the test is skipped).
std::optional<std::vector<std::string>> ivUsersInfoScopes(const twin::Map& caller) {
  for (std::string_view name : {"scopes", "token_scopes", "granted_scopes"}) {
    const twin::Value* v = Field(caller, name);
    if (v == nullptr || !(v->is_string() || v->is_list())) continue;
    std::vector<std::string> out;
    auto add = [&out](std::string_view piece) {
      piece = twin::text::TrimSpace(piece);
      if (!piece.empty()) out.emplace_back(piece);
    };
    if (v->is_string()) {
      for (std::string_view piece : twin::text::Split(v->string_value(), ",")) add(piece);
    } else {
      for (const twin::Value& item : *v->list()) add(twin::AsString(item));
    }
    return out;
  }
  return std::nullopt;
}

void ivUsersInfoMissingScope(twin::Ctx& ctx, const std::vector<std::string>& provided) {
  std::string joined;
  for (const std::string& s : provided) {
    if (!joined.empty()) joined.push_back(',');
    joined += s;
  }
  ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                          {"error", "missing_scope"},
                                          {"needed", "users:read"},
                                          {"provided", joined}})));
}

bool ivUsersInfoVisible(const twin::Map& user, const twin::MapRef& caller) {
  for (std::string_view key : {"is_visible", "visible"}) {
    Flag f = ivUsersInfoBool(user, key);
    if (f.found && !f.value) return false;
  }
  for (std::string_view key : {"is_hidden", "hidden"}) {
    if (ivUsersInfoBool(user, key).value) return false;
  }
  const std::string team = Text(user, "team_id");
  if (team.empty() || caller == nullptr) return true;
  const std::string caller_team = Text(*caller, "team_id");
  if (caller_team.empty() || caller_team == team) return true;
  twin::MapRef enterprise = support::Object(user, "enterprise_user");
  if (enterprise == nullptr) return false;
  const twin::Value* teams = Field(*enterprise, "teams");
  if (teams == nullptr || !teams->is_list()) return false;
  for (const twin::Value& t : *teams->list()) {
    if (t.is_string() && t.string_value() == caller_team) return true;
  }
  return false;
}

// The first non-empty of the texts.
std::string FirstNonEmpty(std::initializer_list<std::string> texts) {
  for (const std::string& t : texts) {
    if (!t.empty()) return t;
  }
  return {};
}

twin::Value ivUsersInfoProfile(const twin::Map& r) {
  static const twin::Map kEmpty;
  twin::MapRef stored = support::Object(r, "profile");
  const twin::Map& p = stored ? *stored : kEmpty;
  twin::MapRef out = twin::Object();
  (*out)["always_active"] = ivUsersInfoBool(p, "always_active").value;
  for (std::string_view key :
       {"avatar_hash", "first_name", "last_name", "phone", "skype", "status_emoji", "status_text",
        "status_text_canonical", "title", "image_24", "image_32", "image_48", "image_72",
        "image_192", "image_512", "image_original"}) {
    (*out)[std::string(key)] = Text(p, key);
  }
  const std::string display = FirstNonEmpty({Text(p, "display_name"), Text(r, "name")});
  (*out)["display_name"] = display;
  (*out)["display_name_normalized"] =
      FirstNonEmpty({Text(p, "display_name_normalized"), Text(p, "display_name"), Text(r, "name")});
  (*out)["real_name"] = FirstNonEmpty({Text(p, "real_name"), Text(r, "real_name")});
  (*out)["real_name_normalized"] =
      FirstNonEmpty({Text(p, "real_name_normalized"), Text(p, "real_name"), Text(r, "real_name")});
  (*out)["team"] = FirstNonEmpty({Text(p, "team"), Text(r, "team_id")});
  const std::string email = Text(p, "email");
  (*out)["email"] = email.empty() ? twin::Value() : twin::Value(email);
  const twin::Value* info = Field(p, "status_emoji_display_info");
  (*out)["status_emoji_display_info"] =
      info != nullptr && info->is_list() ? *info : twin::Value::EmptyList();
  (*out)["status_expiration"] = ivUsersInfoInt(p, "status_expiration", 0);
  for (std::string_view key : {"api_app_id", "bot_id"}) {
    if (std::string v = Text(p, key); !v.empty()) (*out)[std::string(key)] = v;
  }
  return twin::Value(out);
}

}  // namespace

void Handle_iv_op_get_users_info(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "not_authed");
  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found) {
    for (std::string_view key : {"deleted", "token_revoked", "token_expired"}) {
      if (ivUsersInfoBool(*caller.record, key).value) return support::Fail(ctx, "invalid_auth");
    }
    if (auto scopes = ivUsersInfoScopes(*caller.record)) {
      bool granted = false;
      for (const std::string& s : *scopes) granted = granted || s == "users:read";
      if (!granted) return ivUsersInfoMissingScope(ctx, *scopes);
    }
  }
  const std::vector<std::string>& users = ctx.Query.Values("user");
  if (users.size() != 1) return support::Fail(ctx, "invalid_arguments");
  const std::string arg(twin::text::TrimSpace(users[0]));
  if (arg.empty()) return support::Fail(ctx, "invalid_arguments");
  twin::MapRef found = ctx.Store->Lookup(kUsers, "id", arg);
  if (found == nullptr) return support::Fail(ctx, "user_not_found");
  const twin::Map& r = *found;
  if (!ivUsersInfoVisible(r, caller.found ? caller.record : nullptr)) {
    return support::Fail(ctx, "user_not_visible");
  }
  const bool include_locale = [&ctx] {
    const std::string v =
        twin::text::AsciiLower(twin::text::TrimSpace(ctx.Query.Get("include_locale")));
    return v == "true" || v == "1";
  }();

  const std::string id = FirstNonEmpty({Text(r, "id"), arg});
  twin::MapRef user = twin::Object({{"id", id}});
  for (std::string_view key : {"team_id", "name", "real_name"}) {
    (*user)[std::string(key)] = Text(r, key);
  }
  (*user)["color"] = FirstNonEmpty({Text(r, "color"), ivUsersInfoColor(id)});
  for (std::string_view key :
       {"deleted", "has_2fa", "is_admin", "is_app_user", "is_bot", "is_email_confirmed", "is_owner",
        "is_primary_owner", "is_restricted", "is_ultra_restricted"}) {
    (*user)[std::string(key)] = ivUsersInfoBool(r, key).value;
  }
  (*user)["tz"] = FirstNonEmpty({Text(r, "tz"), "UTC"});
  (*user)["tz_label"] = FirstNonEmpty({Text(r, "tz_label"), "Coordinated Universal Time"});
  (*user)["tz_offset"] = ivUsersInfoInt(r, "tz_offset", 0);
  // Every success reads the clock, whether or not the record carries "updated".
  const std::int64_t now = ctx.Now().UnixSeconds();
  (*user)["updated"] = ivUsersInfoInt(r, "updated", now);
  (*user)["who_can_share_contact_card"] =
      FirstNonEmpty({Text(r, "who_can_share_contact_card"), "EVERYONE"});
  (*user)["profile"] = ivUsersInfoProfile(r);
  if (twin::MapRef enterprise = support::Object(r, "enterprise_user")) {
    (*user)["enterprise_user"] = twin::Value(std::make_shared<twin::Map>(*enterprise));
  }
  if (include_locale) {
    if (std::string locale = Text(r, "locale"); !locale.empty()) (*user)["locale"] = locale;
  }
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}, {"user", twin::Value(user)}})));
}

}  // namespace slack
