// GET /chat.getPermalink: a web link to a stored message. Writes nothing and
// reads no clock.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>

#include "slack/methods/chat.h"
#include "slack/methods/messages.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

// The ts loses its dots, so channel "C1" and ts "123.456" give ".../archives/C1/p123456". A reply,
// whose "thread_ts" differs from ts, also carries the thread ts and the channel as query
// parameters.
std::string Permalink(const std::string& channel_id, const std::string& ts, const Map& message) {
  std::string bare_ts;
  for (char c : ts) {
    if (c != '.') bare_ts.push_back(c);
  }
  std::string url = "https://" + std::string(support::kWorkspaceHost) + "/archives/" + channel_id +
                    "/p" + bare_ts;
  std::string thread_ts = support::Text(message, "thread_ts");
  if (!thread_ts.empty() && thread_ts != ts) {
    url += "?thread_ts=" + thread_ts + "&cid=" + channel_id;
  }
  return url;
}

}  // namespace

// Arguments come from the query string. When world::Target gives nothing, the handler returns
// without an answer of its own.
void ChatGetPermalink(twin::Ctx& ctx, preamble::Call&) {
  const std::string channel_arg = ctx.Query.Get("channel");
  const std::string ts = ctx.Query.Get("message_ts");
  if (twin::text::IsBlank(channel_arg) || twin::text::IsBlank(ts)) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  std::optional<world::TargetChannel> target =
      world::Target(ctx, support::FindByKeyOrId(*ctx.Store, world::kChannels, channel_arg).record,
                    channel_arg, /*archived_refuses=*/false);
  if (!target) return;
  const MapRef channel = target->record;
  const std::string& channel_id = target->id;
  // The message may also be keyed under the argument that named the channel.
  MapRef message =
      world::FindMessageAt(*ctx.Store, channel_id, ts, world::kColonSlashHashPipe).record;
  // For example, a channel found under the key "general" with id "C1" has messages under "general"
  // tried only when none is found under "C1".
  if (!message && channel_arg != channel_id) {
    message = world::FindMessageAt(*ctx.Store, channel_arg, ts, world::kColonSlashHashPipe).record;
  }
  if (!message) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  // The answer names the resolved channel id, not the argument as given.
  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"channel", channel_id},
                                    {"permalink", Permalink(channel_id, ts, *message)}})));
}

}  // namespace slack
