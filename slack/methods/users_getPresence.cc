/*
 * Answers a user's presence, found by the "user" argument's exact id. When the user is the caller,
 * it adds connection details, each taken from the record or derived from the presence.
 */
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/value.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "slack/methods/support.h"
#include "slack/methods/users.h"
#include "slack/methods/users_rules.h"
#include "slack/methods/world.h"

namespace slack {

void UsersGetPresence(twin::Ctx& ctx, preamble::Call&) {
  // Taken as sent: a padded id names nobody.
  const std::string user = ctx.Query.Get("user");
  // Both a missing argument and an unknown user give "invalid_arguments".
  if (user.empty()) return support::Fail(ctx, "invalid_arguments");
  twin::MapRef found = ctx.Store->Lookup(world::kUsers, "id", user);
  if (found == nullptr) return support::Fail(ctx, "invalid_arguments");
  const twin::Map& r = *found;
  const std::string presence = users::PresenceOf(r);
  twin::MapRef answer = twin::Object({{"ok", true}, {"presence", presence}});

  const twin::KeyResult login = ctx.CallerLogin();
  const twin::Value* id = support::Field(r, "id");
  // The user counts as the caller when the login succeeded and either the record's text "id" or
  // the raw argument equals the login key.
  const bool self =
      login.ok &&
      ((id != nullptr && id->is_string() && id->string_value() == login.key) || user == login.key);
  if (self) {
    // "online" defaults to true only for "active", and "auto_away" only for "away".
    const bool online = users::BoolOr(r, "online", presence == "active");
    (*answer)["online"] = online;
    (*answer)["auto_away"] = users::BoolOr(r, "auto_away", presence == "away");
    (*answer)["manual_away"] = users::BoolOr(r, "manual_away", false);
    const twin::Value* count = support::Field(r, "connection_count");
    (*answer)["connection_count"] = count ? twin::AsInt64(*count) : std::int64_t{online ? 1 : 0};
    // Starts at now; a stored value that ParseUnixSeconds rejects also leaves it at now.
    std::int64_t last = ctx.Now().UnixSeconds();
    if (const twin::Value* v = support::Field(r, "last_activity")) {
      if (twin::IntResult parsed = twin::ParseUnixSeconds(*v); parsed.ok) last = parsed.value;
    }
    (*answer)["last_activity"] = last;
  }
  ctx.JSON(200, twin::Value(answer));
}

}  // namespace slack
