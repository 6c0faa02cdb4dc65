#include <twin/ctx.h>
#include <twin/value.h>

#include "slack/methods/users.h"

namespace slack {

// The row's steps refuse the media types and bodies this method does not take.
void UsersSetActive(twin::Ctx& ctx, preamble::Call&) {
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
