// POST /chat.delete: removes a stored message its caller wrote. The thread
// parent's counters, reactions and pins that point at it are left as they are.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMessages = "state_message";

bool iv_op_post_chat_delete_channelFits(const Map& m, const std::string& channel) {
  const Value* c = support::Field(m, "channel");
  return c == nullptr || !c->is_string() || c->string_value().empty() ||
         c->string_value() == channel;
}

// Under a key form, a record without a ts of its own is taken whatever its
// channel; one with a ts must carry the requested ts and fit the channel.
support::FoundRecord iv_op_post_chat_delete_findMessage(twin::Ctx& ctx, const std::string& channel,
                                                        const std::string& ts) {
  std::vector<std::string> keys = support::KeyForms({channel, ts}, {":", "/", "#"});
  keys.push_back(ts);
  support::FoundRecord found =
      support::FindUnderKeys(*ctx.Store, kMessages, keys, [&](const Map& m) {
        std::string own_ts = support::Text(m, "ts");
        if (own_ts.empty()) return true;
        return own_ts == ts && iv_op_post_chat_delete_channelFits(m, channel);
      });
  if (found.record) return found;
  // The caller has refused an empty ts, so only text ts fields can match.
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kMessages, "ts", ts)) {
    for (const twin::Store::Entry* e : *rows) {
      if (iv_op_post_chat_delete_channelFits(*e->second, channel)) return {e->first, e->second};
    }
  }
  return {};
}

// A message without any author may be deleted by anyone; otherwise the
// caller's id must be its user, bot or app id.
bool iv_op_post_chat_delete_authored(twin::Ctx& ctx, const Map& message) {
  std::string user = support::Text(message, "user");
  std::string bot = support::Text(message, "bot_id");
  std::string app = support::Text(message, "app_id");
  if (user.empty() && bot.empty() && app.empty()) return true;
  std::string caller = ctx.CallerLogin().key;
  return !caller.empty() && (caller == user || caller == bot || caller == app);
}

}  // namespace

void Handle_iv_op_post_chat_delete(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  bool form_label = support::ContainsAny(support::LowerContentType(ctx),
                                         {"x-www-form-urlencoded", "multipart/form-data"});
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      support::Fail(ctx, form_label ? "invalid_form_data" : "invalid_json");
      return;
    case twin::BodyDecode::kNotObject:
      support::Fail(ctx, form_label ? "invalid_form_data" : "json_not_object");
      return;
    case twin::BodyDecode::kUnaccepted:
      support::Fail(ctx, "invalid_form_data");
      return;
    case twin::BodyDecode::kDecoded:
      break;
  }
  if (form_label) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    if (raw.empty() || raw.find('=') == std::string_view::npos) {
      support::Fail(ctx, "invalid_form_data");
      return;
    }
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;
  const std::string channel = support::Text(args, "channel");
  const std::string ts = support::Text(args, "ts");
  if (channel.empty() || ts.empty()) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.Store->Lookup(kChannels, "id", channel)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  support::FoundRecord found = iv_op_post_chat_delete_findMessage(ctx, channel, ts);
  if (!found.record) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  if (!iv_op_post_chat_delete_authored(ctx, *found.record)) {
    support::Fail(ctx, "cant_delete_message");
    return;
  }
  ctx.Store->Delete(kMessages, found.key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", channel}, {"ts", ts}})));
}

}  // namespace slack
