// POST /chat.deleteScheduledMessage: removes one scheduled message, new or
// seeded, named with its channel.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>

#include "slack/methods/chat.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {

void ChatDeleteScheduledMessage(twin::Ctx& ctx, preamble::Call& call) {
  const twin::Map& args = call.args();
  // Both arguments are trimmed, so " C1 " names "C1" and a blank text counts as missing.
  const std::string channel(twin::text::TrimSpace(support::Text(args, "channel")));
  const std::string id(twin::text::TrimSpace(support::Text(args, "scheduled_message_id")));
  if (channel.empty() || id.empty()) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.Store->Lookup(world::kChannels, "id", channel)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  // The id is tried first as the record's key, then as a "scheduled_message_id" field, where the
  // first record in that index bucket is taken.
  support::FoundRecord found{id, ctx.Store->Get(world::kScheduledMessages, id)};
  if (!found.record) {
    if (const twin::Store::KeyIndex* rows =
            ctx.Store->Where(world::kScheduledMessages, "scheduled_message_id", id);
        rows && !rows->empty()) {
      const twin::Store::Entry* first = *rows->begin();
      found = {first->first, first->second};
    }
  }
  if (!found.record) {
    support::Fail(ctx, "invalid_scheduled_message_id");
    return;
  }
  std::string owner = support::Text(*found.record, "channel_id");
  if (owner.empty()) owner = support::Text(*found.record, "channel");
  // A record naming no channel is deleted under any existing channel. One naming another channel
  // answers the same code as an unknown id.
  if (!owner.empty() && owner != channel) {
    support::Fail(ctx, "invalid_scheduled_message_id");
    return;
  }
  ctx.Store->Delete(world::kScheduledMessages, found.key);
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
