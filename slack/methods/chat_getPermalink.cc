// GET /chat.getPermalink: a web link to a stored message. Writes nothing and
// reads no clock.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/chat_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMessages = "state_message";


MapRef getpermalink_findChannel(twin::Ctx& ctx, const std::string& arg) {
  if (MapRef c = ctx.Store->Get(kChannels, arg)) return c;
  return ctx.Store->Lookup(kChannels, "id", arg);
}

// The first record under a key form, else the smallest key whose record
// carries this channel and ts.
MapRef getpermalink_search(twin::Ctx& ctx, const std::string& channel, const std::string& ts) {
  support::FoundRecord found = support::FindUnderKeys(
      *ctx.Store, kMessages, support::KeyForms({channel, ts}, {":", "/", "#", "|"}),
      [](const Map&) { return true; });
  if (found.record) return found.record;
  return chat::FirstMessageAt(*ctx.Store, channel, ts).record;
}

MapRef getpermalink_findMessage(twin::Ctx& ctx, const std::string& channel_id,
                                const std::string& channel_arg, const std::string& ts) {
  if (MapRef m = getpermalink_search(ctx, channel_id, ts)) return m;
  if (channel_arg != channel_id) return getpermalink_search(ctx, channel_arg, ts);
  return nullptr;
}

std::string getpermalink_url(const std::string& channel_id, const std::string& ts,
                             const Map& message) {
  std::string bare_ts;
  for (char c : ts) {
    if (c != '.') bare_ts.push_back(c);
  }
  std::string url =
      "https://" + std::string(support::kWorkspaceHost) + "/archives/" + channel_id + "/p" + bare_ts;
  std::string thread_ts = support::Text(message, "thread_ts");
  if (!thread_ts.empty() && thread_ts != ts) {
    url += "?thread_ts=" + thread_ts + "&cid=" + channel_id;
  }
  return url;
}

}  // namespace

void Handle_iv_op_get_chat_getPermalink(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  const std::string channel_arg = ctx.Query.Get("channel");
  const std::string ts = ctx.Query.Get("message_ts");
  if (twin::text::IsBlank(channel_arg) || twin::text::IsBlank(ts)) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  MapRef channel = getpermalink_findChannel(ctx, channel_arg);
  if (!channel) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  std::string channel_id = support::Text(*channel, "id");
  if (channel_id.empty()) channel_id = channel_arg;
  MapRef message = getpermalink_findMessage(ctx, channel_id, channel_arg, ts);
  if (!message) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"channel", channel_id},
                                    {"permalink", getpermalink_url(channel_id, ts, *message)}})));
}

}  // namespace slack
