#include <twin/ctx.h>
#include <twin/value.h>

#include <string>

#include "slack/methods/support.h"
#include "slack/methods/users.h"
#include "slack/methods/users_rules.h"
#include "slack/methods/world.h"

namespace slack {

void UsersSetPresence(twin::Ctx& ctx, preamble::Call& call) {
  const twin::Value* given = support::Field(call.args(), "presence");
  if (given == nullptr) return support::Fail(ctx, "invalid_arguments");
  const std::string presence = twin::AsString(*given);
  if (!users::SettablePresence(presence)) return support::Fail(ctx, "invalid_presence");

  // The write lands on the record stored under the caller's id, not on the
  // copy that named the caller.
  const twin::KeyResult login = ctx.CallerLogin();
  if (login.ok) {
    if (twin::MapRef found = ctx.Store->Lookup(world::kUsers, "id", login.key)) {
      twin::MapRef record = twin::CopyRecord(found);
      (*record)["presence"] = presence;
      std::string key = support::Text(*record, "id");
      if (key.empty()) key = login.key;
      ctx.Store->Put(world::kUsers, key, record);
    }
  }
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
