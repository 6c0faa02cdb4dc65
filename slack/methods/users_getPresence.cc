#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/value.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;

constexpr std::string_view kUsers = "state_user";

bool BoolOr(const twin::Map& r, std::string_view key, bool absent) {
  const twin::Value* v = Field(r, key);
  return v != nullptr && v->is_bool() ? v->bool_value() : absent;
}

}  // namespace

void Handle_iv_op_get_users_getPresence(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  // Taken as sent: a padded id names nobody.
  const std::string user = ctx.Query.Get("user");
  if (user.empty()) return support::Fail(ctx, "invalid_arguments");
  twin::MapRef found = ctx.Store->Lookup(kUsers, "id", user);
  if (found == nullptr) return support::Fail(ctx, "invalid_arguments");
  const twin::Map& r = *found;
  const std::string stored = support::Text(r, "presence");
  const std::string presence = stored == "away" ? "away" : "active";
  twin::MapRef answer = twin::Object({{"ok", true}, {"presence", presence}});

  const twin::KeyResult login = ctx.CallerLogin();
  const twin::Value* id = Field(r, "id");
  const bool self =
      login.ok &&
      ((id != nullptr && id->is_string() && id->string_value() == login.key) || user == login.key);
  if (self) {
    const bool online = BoolOr(r, "online", presence == "active");
    (*answer)["online"] = online;
    (*answer)["auto_away"] = BoolOr(r, "auto_away", presence == "away");
    (*answer)["manual_away"] = BoolOr(r, "manual_away", false);
    const twin::Value* count = Field(r, "connection_count");
    (*answer)["connection_count"] = count ? twin::AsInt64(*count) : std::int64_t{online ? 1 : 0};
    std::int64_t last = ctx.Now().UnixSeconds();
    if (const twin::Value* v = Field(r, "last_activity")) {
      if (twin::IntResult parsed = twin::ParseUnixSeconds(*v); parsed.ok) last = parsed.value;
    }
    (*answer)["last_activity"] = last;
  }
  ctx.JSON(200, twin::Value(answer));
}

}  // namespace slack
