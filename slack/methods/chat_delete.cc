// POST /chat.delete: removes a stored message its caller wrote. The thread
// parent's counters, reactions and pins that point at it are left as they are.
#include <twin/ctx.h>
#include <twin/value.h>

#include <string>

#include "slack/methods/chat.h"
#include "slack/methods/messages.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::Value;

// A message without any author may be deleted by anyone; otherwise the
// caller's id must be its user, bot or app id.
bool Authored(twin::Ctx& ctx, const Map& message) {
  std::string user = support::Text(message, "user");
  std::string bot = support::Text(message, "bot_id");
  std::string app = support::Text(message, "app_id");
  if (user.empty() && bot.empty() && app.empty()) return true;
  std::string caller = ctx.CallerLogin().key;
  return !caller.empty() && (caller == user || caller == bot || caller == app);
}

}  // namespace

void ChatDelete(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const std::string channel = support::Text(args, "channel");
  const std::string ts = support::Text(args, "ts");
  if (channel.empty() || ts.empty()) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.Store->Lookup(world::kChannels, "id", channel)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  support::FoundRecord found = world::FindMessageTakingUntimed(*ctx.Store, channel, ts);
  if (!found.record) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  if (!Authored(ctx, *found.record)) {
    support::Fail(ctx, "cant_delete_message");
    return;
  }
  ctx.Store->Delete(world::kMessages, found.key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", channel}, {"ts", ts}})));
}

}  // namespace slack
