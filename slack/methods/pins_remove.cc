// POST /pins.remove: deletes the pin of a message from a channel. The
// message's "pinned_to" list is left as it is.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/items.h"
#include "slack/methods/items_lookup.h"
#include "slack/methods/items_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

// A record that names the channel and ts by its fields: "channel" (else
// "channel_id") and "ts" (else "timestamp").
bool NamesItem(const Map& r, const std::string& channel, const std::string& ts) {
  return items::TextOr(r, "channel", "channel_id") == channel &&
         items::TextOr(r, "ts", "timestamp") == ts;
}

// The record of a channel and ts: under the usual key forms (the channel
// also lower-cased), else the first in key order whose fields name both.
// The fields are read from the records filed under ts alone: the message
// register by its "ts" and "timestamp" indexes, the pins by their item.
std::optional<support::FoundRecord> Find(twin::Ctx& ctx, std::string_view reg,
                                         const std::string& channel, const std::string& ts) {
  if (channel.empty() || ts.empty()) return std::nullopt;
  std::vector<std::string> keys = support::KeyForms({channel, ts}, {":", "/", "|", "#"});
  std::string lower = twin::text::ToLower(channel);
  for (const std::string& key : support::KeyForms({lower, ts}, {":", "/"})) keys.push_back(key);
  for (const std::string& key : keys) {
    if (MapRef r = ctx.Store->Get(reg, key)) return support::FoundRecord{key, r};
  }
  std::vector<const twin::Store::Entry*> candidates;
  if (reg == world::kPins) {
    if (const twin::Store::KeyIndex* rows =
            ctx.Store->Where(world::kPins, items::kPinsByItem, items::ItemKey(channel, ts))) {
      candidates.assign(rows->begin(), rows->end());
    }
  } else {
    candidates = items::MessagesAt(*ctx.Store, ts);
  }
  for (const twin::Store::Entry* e : candidates) {
    if (NamesItem(*e->second, channel, ts)) {
      return support::FoundRecord{e->first, e->second};
    }
  }
  return std::nullopt;
}

bool Restricted(twin::Ctx& ctx, const std::string& channel) {
  std::string login = ctx.CallerLogin().key;
  std::vector<std::string> keys;
  if (!login.empty()) {
    keys.push_back(channel + ":" + login);
    keys.push_back(channel + "/" + login);
  }
  keys.push_back(channel);
  for (const std::string& key : keys) {
    MapRef m = ctx.Store->Get(world::kMemberships, key);
    if (m && (support::IsTrue(*m, "restricted") || items::IsFalse(*m, "can_remove_pins") ||
              items::IsFalse(*m, "can_pin"))) {
      return true;
    }
  }
  return false;
}

}  // namespace

void PinsRemove(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  std::string channel = support::Text(args, "channel");
  std::string ts = support::Text(args, "timestamp");
  bool names_file =
      !support::Text(args, "file").empty() || !support::Text(args, "file_comment").empty();

  if (channel.empty() || !ctx.Store->Lookup(world::kChannels, "id", channel)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  if (ts.empty() && !names_file) {
    support::Fail(ctx, "no_item_specified");
    return;
  }
  if (!ts.empty() && !Find(ctx, world::kMessages, channel, ts)) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  std::optional<support::FoundRecord> pin = Find(ctx, world::kPins, channel, ts);
  if (!pin) {
    support::Fail(ctx, "not_pinned");
    return;
  }
  if (Restricted(ctx, channel)) {
    support::Fail(ctx, "restricted_action");
    return;
  }
  ctx.Store->Delete(world::kPins, pin->key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
