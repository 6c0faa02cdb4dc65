// POST /chat.meMessage: stores a message of subtype "me_message".
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "slack/methods/chat.h"
#include "slack/methods/chat_lookup.h"
#include "slack/methods/messages.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

// Code points, not bytes.
constexpr std::size_t kMaxTextCodePoints = 40000;

}  // namespace

// Validates the text, resolves the channel, checks that the caller belongs to it, then stores a
// "me_message" record keyed by channel and a new ts, and answers with the channel and ts.
void ChatMeMessage(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const std::string text = support::Text(args, "text");
  if (text.empty()) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  // The limit counts code points, so 40000 characters of two bytes each pass even though they take
  // 80000 bytes.
  if (twin::text::CountCodePoints(text) > kMaxTextCodePoints) {
    support::Fail(ctx, "msg_too_long");
    return;
  }
  const std::string channel_arg = support::Text(args, "channel");
  std::optional<world::TargetChannel> target =
      world::Target(ctx, world::FindChannel(*ctx.Store, channel_arg), channel_arg);
  // On nullopt this method sends no answer of its own.
  if (!target) return;
  const MapRef channel = target->record;
  const std::string& channel_id = target->id;
  const std::string caller_id = ctx.CallerLogin().key;
  // With no caller login key, the channel record's "is_member" field decides. Otherwise a
  // membership record for this channel id and caller must exist.
  const bool member = caller_id.empty()
                          ? world::NotFalse(*channel, "is_member")
                          : chat::HasMembershipRecord(*ctx.Store, channel_id, caller_id);
  if (!member) {
    support::Fail(ctx, "not_in_channel");
    return;
  }

  const std::string ts = world::NewTsWrapped(ctx);
  MapRef message = twin::Object({
      {"type", "message"},
      {"subtype", "me_message"},
      {"channel", channel_id},
      {"ts", ts},
      {"text", text},
  });
  // "user" is set only for a caller with a login key, so a message stored without one has no user
  // field.
  if (!caller_id.empty()) (*message)["user"] = caller_id;
  ctx.Store->Put(world::kMessages, world::MessageKey(channel_id, ts), message);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", channel_id}, {"ts", ts}})));
}

}  // namespace slack
