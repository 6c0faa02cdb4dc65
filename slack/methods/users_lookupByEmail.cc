#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "slack/methods/directory_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;
using support::Text;

constexpr std::string_view kUsers = "state_user";

std::string NonEmptyOr(std::string first, std::string second) {
  return first.empty() ? second : first;
}

twin::Value iv_op_get_users_lookupByEmail_profile(const twin::Map& r) {
  static const twin::Map kEmpty;
  twin::MapRef stored = support::Object(r, "profile");
  const twin::Map& p = stored ? *stored : kEmpty;
  twin::MapRef out = twin::Object();
  for (std::string_view key : {"avatar_hash", "image_24", "image_32", "image_48", "image_72",
                               "image_192", "image_512", "status_emoji", "status_text"}) {
    (*out)[std::string(key)] = Text(p, key);
  }
  const std::string display = NonEmptyOr(Text(p, "display_name"), Text(r, "name"));
  (*out)["display_name"] = display;
  (*out)["display_name_normalized"] = NonEmptyOr(Text(p, "display_name_normalized"), display);
  const std::string real = NonEmptyOr(Text(p, "real_name"), Text(r, "real_name"));
  (*out)["real_name"] = real;
  (*out)["real_name_normalized"] = NonEmptyOr(Text(p, "real_name_normalized"), real);
  (*out)["team"] = NonEmptyOr(Text(p, "team"), Text(r, "team_id"));
  (*out)["email"] = NonEmptyOr(Text(p, "email"), Text(r, "email"));
  if (const twin::Value* info = Field(p, "status_emoji_display_info"); info && info->is_list()) {
    auto list = std::make_shared<twin::List>();
    for (const twin::Value& item : *info->list()) {
      if (!item.is_map()) continue;
      const twin::Map& e = *item.map();
      list->push_back(twin::Value(twin::Object({{"emoji_name", Text(e, "emoji_name")},
                                                {"display_alias", Text(e, "display_alias")},
                                                {"display_url", Text(e, "display_url")},
                                                {"unicode", Text(e, "unicode")}})));
    }
    (*out)["status_emoji_display_info"] = twin::Value(list);
  }
  return twin::Value(out);
}

twin::Value iv_op_get_users_lookupByEmail_user(const twin::Map& r) {
  twin::MapRef u = twin::Object();
  for (std::string_view key : {"id", "team_id", "name", "color", "tz", "tz_label"}) {
    (*u)[std::string(key)] = Text(r, key);
  }
  std::string real = Text(r, "real_name");
  if (real.empty()) {
    if (twin::MapRef p = support::Object(r, "profile")) real = Text(*p, "real_name");
  }
  (*u)["real_name"] = real;
  for (std::string_view key :
       {"deleted", "is_admin", "is_owner", "is_primary_owner", "is_restricted",
        "is_ultra_restricted", "is_bot", "is_app_user", "has_2fa"}) {
    (*u)[std::string(key)] = support::IsTrue(r, key);
  }
  for (std::string_view key : {"tz_offset", "updated"}) {
    const twin::Value* v = Field(r, key);
    (*u)[std::string(key)] = v ? twin::AsInt64(*v) : std::int64_t{0};
  }
  (*u)["profile"] = iv_op_get_users_lookupByEmail_profile(r);
  return twin::Value(u);
}

}  // namespace

void Handle_iv_op_get_users_lookupByEmail(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  const std::string email(twin::text::TrimSpace(ctx.Query.Get("email")));
  if (email.empty()) return support::Fail(ctx, "invalid_arguments");
  // The addresses equal to email ignoring case are those whose folding is
  // email's. Of several matches (a user and its copy under another key) the
  // smallest key answers.
  if (const twin::Store::KeyIndex* rows =
          ctx.Store->Where(kUsers, directory::kUsersByFoldedEmail, twin::text::FoldKey(email))) {
    const twin::Map& record = *(*rows->begin())->second;
    return ctx.JSON(200,
                    twin::Value(twin::Object(
                        {{"ok", true}, {"user", iv_op_get_users_lookupByEmail_user(record)}})));
  }
  support::Fail(ctx, "users_not_found");
}

}  // namespace slack
