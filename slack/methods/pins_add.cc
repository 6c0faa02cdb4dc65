// POST /pins.add: pins one message of a channel, storing a pin record and
// adding the channel to the message's "pinned_to" list.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/indexes.h"
#include "slack/methods/items.h"
#include "slack/methods/items_lookup.h"
#include "slack/methods/items_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

struct MessageHit {
  std::string key;
  MapRef record;
  bool elsewhere = false;  // only a match in another channel
};

// The first record in key order with the ts in this channel; else the first
// with the ts anywhere, marked elsewhere. A record without its own "ts" or
// "channel" is matched by its key. Only records whose own ts is this one, or
// that have none, can match, so those two buckets are all that is read.
std::optional<MessageHit> FindMessage(twin::Ctx& ctx, const std::string& channel,
                                      const std::string& ts) {
  std::optional<MessageHit> elsewhere;
  for (const twin::Store::Entry* e :
       ctx.Store->WhereAny(world::kMessages, {{"ts", ts}, {kUntimedMessages, ""}})) {
    const std::string& key = e->first;
    const MapRef& m = e->second;
    std::string own_ts = support::Text(*m, "ts");
    bool ts_match = own_ts.empty() ? key.ends_with(ts) : own_ts == ts;
    if (!ts_match) continue;
    std::string own_channel = support::Text(*m, "channel");
    if (own_channel.empty() ? key.find(channel) != std::string::npos : own_channel == channel) {
      return MessageHit{key, m, false};
    }
    if (!elsewhere) elsewhere = MessageHit{key, m, true};
  }
  return elsewhere;
}

// A pin of this channel and ts, matched by its fields; a pin with neither
// field only under the key pins.add writes. REQUIRES: !ts.empty().
bool PinExists(twin::Ctx& ctx, const std::string& channel, const std::string& ts) {
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(world::kPins, "ts", ts)) {
    for (const twin::Store::Entry* e : *rows) {
      std::string pin_channel = support::Text(*e->second, "channel");
      if (pin_channel == channel ||
          (pin_channel.empty() && e->first.find(channel) != std::string::npos)) {
        return true;
      }
    }
  }
  MapRef bare = ctx.Store->Get(world::kPins, channel + "/" + ts);
  return bare && support::Text(*bare, "ts").empty() && support::Text(*bare, "channel").empty();
}

// The pins naming the channel, and those naming none whose key begins with
// it. REQUIRES: !channel.empty().
std::int64_t CountPins(twin::Ctx& ctx, const std::string& channel) {
  const twin::Store::KeyIndex* placed = ctx.Store->Where(world::kPins, "channel", channel);
  std::size_t n = placed ? placed->size() : 0;
  n += items::WithKeyPrefix(ctx.Store->Where(world::kPins, items::kUnplacedPins, ""), channel)
           .size();
  return static_cast<std::int64_t>(n);
}

}  // namespace

void PinsAdd(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  std::string channel = support::Text(args, "channel");
  std::string ts = support::Text(args, "timestamp");
  auto fail_with_message = [&ctx](std::string_view text) {
    support::FailWithMetadata(ctx, "invalid_arguments",
                              twin::Object({{"messages", Value(twin::Array({Value(text)}))}}));
  };
  if (channel.empty()) {
    fail_with_message("[ERROR] missing required field: channel");
    return;
  }
  MapRef channel_record = ctx.Store->Lookup(world::kChannels, "id", channel);
  if (!channel_record) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  if (ts.empty()) {
    support::Fail(ctx, "no_item_specified");
    return;
  }
  std::optional<MessageHit> hit = FindMessage(ctx, channel, ts);
  if (!hit) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  if (hit->elsewhere) {
    fail_with_message("[ERROR] item is not in the specified channel");
    return;
  }
  if (items::IsFalse(*hit->record, "pinnable") ||
      support::Text(*hit->record, "subtype") == "ephemeral") {
    support::Fail(ctx, "not_pinnable");
    return;
  }
  if (PinExists(ctx, channel, ts)) {
    support::Fail(ctx, "already_pinned");
    return;
  }
  std::int64_t limit = support::Int(*channel_record, "pin_limit");
  if (limit < 1) limit = support::Int(*channel_record, "max_pins");
  if (limit >= 1 && CountPins(ctx, channel) >= limit) {
    support::Fail(ctx, "too_many_pins");
    return;
  }
  if (support::IsTrue(*channel_record, "pins_restricted")) {
    support::Fail(ctx, "restricted_action");
    return;
  }

  MapRef pin = twin::Object({{"channel", channel},
                             {"ts", ts},
                             {"type", "message"},
                             {"created", ctx.Now().UnixSeconds()}});
  if (std::string login = ctx.CallerLogin().key; !login.empty()) (*pin)["created_by"] = login;
  ctx.Store->Put(world::kPins, channel + "/" + ts, pin);

  MapRef message = twin::CopyRecord(hit->record);
  auto pinned_to = std::make_shared<List>();
  const Value* stored = support::Field(*message, "pinned_to");
  bool present = false;
  if (stored && stored->is_list()) {
    *pinned_to = *stored->list();
    for (const Value& c : *pinned_to)
      present = present || (c.is_string() && c.string_value() == channel);
  }
  if (!present) pinned_to->emplace_back(channel);
  (*message)["pinned_to"] = pinned_to;
  ctx.Store->Put(world::kMessages, hit->key, message);

  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
