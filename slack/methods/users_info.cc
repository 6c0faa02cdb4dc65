/*
 * Answers one user's object, found by the trimmed "user" argument, after checks for argument
 * count, existence and visibility to the caller. Most members are always present: texts default to
 * "", flags come from TextFlag, and "color", "tz", "tz_label" and "who_can_share_contact_card" get
 * fixed or derived defaults. The profile is rebuilt field by field by Profile; "enterprise_user"
 * and "locale" are added only when present and, for "locale", asked for.
 */
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/support.h"
#include "slack/methods/users.h"
#include "slack/methods/users_rules.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Field;
using support::Text;
using users::FirstNonEmpty;

// The integer reading of a field the record has, whatever its value; the
// default when it has no such field.
std::int64_t IntOr(const twin::Map& m, std::string_view key, std::int64_t absent) {
  const twin::Value* v = Field(m, key);
  return v == nullptr ? absent : twin::AsInt64(*v);
}

// Keeps the low 24 bits of the FNV-1a hash of the id as six hex digits; for example, a hash of
// 0x12ABCDEF keeps 0xABCDEF.
std::string Color(std::string_view id) {
  return twin::text::PadHex(twin::text::Fnv1a32(id) & 0xFFFFFFu, 6);
}

twin::Value Profile(const twin::Map& r) {
  const twin::Map& p = users::ProfileOf(r);
  twin::MapRef out = twin::Object();
  (*out)["always_active"] = users::TextFlag(p, "always_active").value;
  // Each of these keys is always written, as "" when the profile lacks it.
  for (std::string_view key :
       {"avatar_hash", "first_name", "last_name", "phone", "skype", "status_emoji", "status_text",
        "status_text_canonical", "title", "image_24", "image_32", "image_48", "image_72",
        "image_192", "image_512", "image_original"}) {
    (*out)[std::string(key)] = Text(p, key);
  }
  users::PutProfileNames(*out, r);
  (*out)["team"] = FirstNonEmpty({Text(p, "team"), Text(r, "team_id")});
  // An empty email becomes null rather than "".
  const std::string email = Text(p, "email");
  (*out)["email"] = email.empty() ? twin::Value() : twin::Value(email);
  const twin::Value* info = Field(p, "status_emoji_display_info");
  (*out)["status_emoji_display_info"] =
      info != nullptr && info->is_list() ? *info : twin::Value::EmptyList();
  (*out)["status_expiration"] = support::Int(p, "status_expiration");
  for (std::string_view key : {"api_app_id", "bot_id"}) {
    if (std::string v = Text(p, key); !v.empty()) (*out)[std::string(key)] = v;
  }
  return twin::Value(out);
}

}  // namespace

void UsersInfo(twin::Ctx& ctx, preamble::Call& call) {
  const std::vector<std::string>& given = ctx.Query.Values("user");
  // Exactly one "user" value is needed; two values fail even when they are equal.
  if (given.size() != 1) return support::Fail(ctx, "invalid_arguments");
  const std::string arg(twin::text::TrimSpace(given[0]));
  if (arg.empty()) return support::Fail(ctx, "invalid_arguments");
  twin::MapRef found = ctx.Store->Lookup(world::kUsers, "id", arg);
  if (found == nullptr) return support::Fail(ctx, "user_not_found");
  const twin::Map& r = *found;
  // Checked after the lookup, so an unknown id answers "user_not_found" and a hidden user answers
  // "user_not_visible".
  if (!users::VisibleTo(r, call.caller_record())) return support::Fail(ctx, "user_not_visible");
  const bool include_locale = support::QueryFlag(ctx.Query.Get("include_locale"), {"true", "1"});

  // The record's own id wins; the trimmed argument is used only when the record's "id" is empty.
  const std::string id = FirstNonEmpty({Text(r, "id"), arg});
  twin::MapRef user = twin::Object({{"id", id}});
  for (std::string_view key : {"team_id", "name", "real_name"}) {
    (*user)[std::string(key)] = Text(r, key);
  }
  (*user)["color"] = FirstNonEmpty({Text(r, "color"), Color(id)});
  for (std::string_view key :
       {"deleted", "has_2fa", "is_admin", "is_app_user", "is_bot", "is_email_confirmed", "is_owner",
        "is_primary_owner", "is_restricted", "is_ultra_restricted"}) {
    (*user)[std::string(key)] = users::TextFlag(r, key).value;
  }
  (*user)["tz"] = FirstNonEmpty({Text(r, "tz"), "UTC"});
  (*user)["tz_label"] = FirstNonEmpty({Text(r, "tz_label"), "Coordinated Universal Time"});
  (*user)["tz_offset"] = support::Int(r, "tz_offset");
  // Every success reads the clock, whether or not the record carries "updated".
  const std::int64_t now = ctx.Now().UnixSeconds();
  (*user)["updated"] = IntOr(r, "updated", now);
  (*user)["who_can_share_contact_card"] =
      FirstNonEmpty({Text(r, "who_can_share_contact_card"), "EVERYONE"});
  (*user)["profile"] = Profile(r);
  // Copied into a new map, and only when the member is an object.
  if (twin::MapRef enterprise = support::Object(r, "enterprise_user")) {
    (*user)["enterprise_user"] = twin::Value(std::make_shared<twin::Map>(*enterprise));
  }
  // "locale" is added only when "include_locale" is "true" or "1" and the record's locale is
  // non-empty.
  if (include_locale) {
    if (std::string locale = Text(r, "locale"); !locale.empty()) (*user)["locale"] = locale;
  }
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}, {"user", twin::Value(user)}})));
}

}  // namespace slack
