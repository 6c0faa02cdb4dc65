/*
 * Answers one user's profile, either for the "user" argument looked up by id or for the caller's
 * own record. The handler first checks that each argument appears at most once and that
 * include_labels is a recognised boolean text. Profile then renders a fixed set of text fields and
 * typed defaults, Fields renders custom fields with optional labels, and a few extra fields are
 * included only when present.
 */
#include <twin/ctx.h>
#include <twin/text.h>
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
using users::BoolOr;

// Keeps a stored text as is, including an empty one; a missing field or any other type answers
// null.
twin::Value TextOrNull(const twin::Map& p, std::string_view key) {
  const twin::Value* v = Field(p, key);
  return v != nullptr && v->is_string() ? *v : twin::Value();
}

// Renders stored custom fields under their own keys, each with only alt and value, plus label when
// labels are asked for. Entries that are not objects are dropped; a missing "fields" answers an
// empty object.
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
  const twin::Map& p = users::ProfileOf(r);
  twin::MapRef out = twin::Object();
  for (std::string_view key : {"avatar_hash", "first_name", "image_24", "image_32", "image_48",
                               "image_72", "image_192", "image_512", "last_name", "phone", "skype",
                               "status_emoji", "status_text", "status_text_canonical", "title"}) {
    (*out)[std::string(key)] = Text(p, key);
  }
  (*out)["always_active"] = BoolOr(p, "always_active", false);
  (*out)["status_clear_on_focus_end"] = BoolOr(p, "status_clear_on_focus_end", false);
  users::PutProfileNames(*out, r);
  for (std::string_view key : {"email", "huddle_state", "pronouns", "start_date"}) {
    (*out)[std::string(key)] = TextOrNull(p, key);
  }
  // A missing or null expiration answers null; any other value is passed through twin::AsInt64.
  const twin::Value* expiration = Field(p, "huddle_state_expiration_ts");
  (*out)["huddle_state_expiration_ts"] = expiration != nullptr && !expiration->is_null()
                                             ? twin::Value(twin::AsInt64(*expiration))
                                             : twin::Value();
  (*out)["status_expiration"] = support::Int(p, "status_expiration");
  // Anything but a list answers an empty list, so readers always get a list here.
  const twin::Value* info = Field(p, "status_emoji_display_info");
  (*out)["status_emoji_display_info"] =
      info != nullptr && info->is_list() ? *info : twin::Value::EmptyList();
  (*out)["fields"] = Fields(p, labels);
  // These fields appear only when the profile holds them as non-empty text.
  for (std::string_view key :
       {"api_app_id", "bot_id", "image_1024", "image_original", "status_emoji_url"}) {
    if (std::string v = Text(p, key); !v.empty()) (*out)[std::string(key)] = v;
  }
  // is_custom_image is passed through only when it is stored as a boolean.
  if (const twin::Value* v = Field(p, "is_custom_image"); v && v->is_bool()) {
    (*out)["is_custom_image"] = *v;
  }
  return twin::Value(out);
}

}  // namespace

void UsersProfileGet(twin::Ctx& ctx, preamble::Call& call) {
  // Repeating either argument is refused before its value is read.
  if (ctx.Query.Values("user").size() > 1 || ctx.Query.Values("include_labels").size() > 1) {
    return support::Fail(ctx, "invalid_arguments");
  }
  // The labels text is trimmed and lower-cased, so " True " reads as "true". Any text outside the
  // four accepted forms, such as "yes", is refused.
  const std::string labels = twin::text::AsciiLower(users::TrimmedArg(ctx, "include_labels"));
  if (!labels.empty() && labels != "1" && labels != "true" && labels != "0" && labels != "false") {
    return support::Fail(ctx, "invalid_arguments");
  }
  const std::string user = users::TrimmedArg(ctx, "user");
  twin::MapRef record =
      !user.empty() ? ctx.Store->Lookup(world::kUsers, "id", user) : call.caller_record();
  if (record == nullptr) return support::Fail(ctx, "user_not_found");
  ctx.JSON(200,
           twin::Value(twin::Object(
               {{"ok", true}, {"profile", Profile(*record, labels == "1" || labels == "true")}})));
}

}  // namespace slack
