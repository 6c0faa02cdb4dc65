#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <memory>
#include <string>
#include <string_view>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;
using support::Text;

constexpr std::string_view kUsers = "state_user";

bool BoolOr(const twin::Map& p, std::string_view key, bool absent) {
  const twin::Value* v = Field(p, key);
  return v != nullptr && v->is_bool() ? v->bool_value() : absent;
}

twin::Value TextOrNull(const twin::Map& p, std::string_view key) {
  const twin::Value* v = Field(p, key);
  return v != nullptr && v->is_string() ? *v : twin::Value();
}

twin::Value Fields(const twin::Map& p, bool labels) {
  twin::MapRef out = twin::Object();
  twin::MapRef stored = support::Object(p, "fields");
  if (stored == nullptr) return twin::Value(out);
  for (const auto& [key, entry] : *stored) {
    if (!entry.is_map()) continue;
    const twin::Map& e = *entry.map();
    twin::MapRef f = twin::Object({{"alt", Text(e, "alt")}, {"value", Text(e, "value")}});
    if (labels) (*f)["label"] = Text(e, "label");
    (*out)[key] = twin::Value(f);
  }
  return twin::Value(out);
}

twin::Value Profile(const twin::Map& r, bool labels) {
  static const twin::Map kEmpty;
  twin::MapRef stored = support::Object(r, "profile");
  const twin::Map& p = stored ? *stored : kEmpty;
  twin::MapRef out = twin::Object();
  for (std::string_view key : {"avatar_hash", "first_name", "image_24", "image_32", "image_48",
                               "image_72", "image_192", "image_512", "last_name", "phone", "skype",
                               "status_emoji", "status_text", "status_text_canonical", "title"}) {
    (*out)[std::string(key)] = Text(p, key);
  }
  (*out)["always_active"] = BoolOr(p, "always_active", false);
  (*out)["status_clear_on_focus_end"] = BoolOr(p, "status_clear_on_focus_end", false);
  std::string display = Text(p, "display_name");
  if (display.empty()) display = Text(r, "name");
  (*out)["display_name"] = display;
  std::string display_normalized = Text(p, "display_name_normalized");
  (*out)["display_name_normalized"] = display_normalized.empty() ? display : display_normalized;
  std::string real = Text(p, "real_name");
  if (real.empty()) real = Text(r, "real_name");
  (*out)["real_name"] = real;
  std::string real_normalized = Text(p, "real_name_normalized");
  (*out)["real_name_normalized"] = real_normalized.empty() ? real : real_normalized;
  for (std::string_view key : {"email", "huddle_state", "pronouns", "start_date"}) {
    (*out)[std::string(key)] = TextOrNull(p, key);
  }
  const twin::Value* expiration = Field(p, "huddle_state_expiration_ts");
  (*out)["huddle_state_expiration_ts"] = expiration != nullptr && !expiration->is_null()
                                             ? twin::Value(twin::AsInt64(*expiration))
                                             : twin::Value();
  const twin::Value* status_expiration = Field(p, "status_expiration");
  (*out)["status_expiration"] = status_expiration ? twin::AsInt64(*status_expiration) : 0;
  const twin::Value* info = Field(p, "status_emoji_display_info");
  (*out)["status_emoji_display_info"] =
      info != nullptr && info->is_list() ? *info : twin::Value::EmptyList();
  (*out)["fields"] = Fields(p, labels);
  for (std::string_view key :
       {"api_app_id", "bot_id", "image_1024", "image_original", "status_emoji_url"}) {
    if (std::string v = Text(p, key); !v.empty()) (*out)[std::string(key)] = v;
  }
  if (const twin::Value* v = Field(p, "is_custom_image"); v && v->is_bool()) {
    (*out)["is_custom_image"] = *v;
  }
  return twin::Value(out);
}

}  // namespace

void Handle_iv_op_get_users_profile_get(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "not_authed");
  if (ctx.Query.Values("user").size() > 1 || ctx.Query.Values("include_labels").size() > 1) {
    return support::Fail(ctx, "invalid_arguments");
  }
  const std::string labels =
      twin::text::AsciiLower(twin::text::TrimSpace(ctx.Query.Get("include_labels")));
  if (!labels.empty() && labels != "1" && labels != "true" && labels != "0" && labels != "false") {
    return support::Fail(ctx, "invalid_arguments");
  }
  const std::string user(twin::text::TrimSpace(ctx.Query.Get("user")));
  twin::MapRef record;
  if (!user.empty()) {
    record = ctx.Store->Lookup(kUsers, "id", user);
  } else if (twin::CallerResult caller = ctx.CallerIdentity(); caller.found) {
    record = caller.record;
  }
  if (record == nullptr) return support::Fail(ctx, "user_not_found");
  ctx.JSON(200,
           twin::Value(twin::Object(
               {{"ok", true}, {"profile", Profile(*record, labels == "1" || labels == "true")}})));
}

}  // namespace slack
