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
#include "slack/methods/items_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMessages = "state_message";
constexpr std::string_view kPins = "state_pin";

// Every non-empty piece between "&" holds a "="; empty pieces and pieces
// beginning with "=" pass.
bool pinsAdd_formWellFormed(std::string_view raw) {
  std::string_view body = twin::text::TrimSpace(raw);
  if (body.empty()) return true;
  for (std::string_view piece : twin::text::Split(body, "&")) {
    if (!piece.empty() && piece.find('=') == std::string_view::npos) return false;
  }
  return true;
}

// The scope text, or nullopt when there is no test. "scopes" is read whenever
// the record has that key, whatever it holds; "token_scopes" only otherwise.
std::optional<std::string> pinsAdd_scopeList(const MapRef& caller) {
  if (!caller) return std::nullopt;
  const Value* v = support::Field(*caller, "scopes");
  if (!v) v = support::Field(*caller, "token_scopes");
  if (!v) return std::nullopt;
  if (v->is_list()) {
    std::vector<std::string> parts;
    for (const Value& e : *v->list()) {
      if (e.is_string() && !e.string_value().empty()) parts.push_back(e.string_value());
    }
    if (parts.empty()) return std::nullopt;
    return support::Join(parts, ",");
  }
  if (v->is_string() && !twin::text::IsBlank(v->string_value())) return v->string_value();
  return std::nullopt;
}

bool pinsAdd_hasScope(std::string_view scopes) {
  for (std::string_view piece : twin::text::Split(scopes, ",")) {
    if (twin::text::TrimSpace(piece) == "pins:write") return true;
  }
  return false;
}

struct MessageHit {
  std::string key;
  MapRef record;
  bool elsewhere = false;  // only a match in another channel
};

// The first record in key order with the ts in this channel; else the first
// with the ts anywhere, marked elsewhere. A record without its own "ts" or
// "channel" is matched by its key. Only records whose own ts is this one, or
// that have none, can match, so those two buckets are all that is read.
std::optional<MessageHit> pinsAdd_lookupMessage(twin::Ctx& ctx, const std::string& channel,
                                                const std::string& ts) {
  std::optional<MessageHit> elsewhere;
  for (const twin::Store::Entry* e :
       ctx.Store->WhereAny(kMessages, {{"ts", ts}, {kUntimedMessages, ""}})) {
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
bool pinsAdd_pinExists(twin::Ctx& ctx, const std::string& channel, const std::string& ts) {
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kPins, "ts", ts)) {
    for (const twin::Store::Entry* e : *rows) {
      std::string pin_channel = support::Text(*e->second, "channel");
      if (pin_channel == channel ||
          (pin_channel.empty() && e->first.find(channel) != std::string::npos)) {
        return true;
      }
    }
  }
  MapRef bare = ctx.Store->Get(kPins, channel + "/" + ts);
  return bare && support::Text(*bare, "ts").empty() && support::Text(*bare, "channel").empty();
}

// The pins naming the channel, and those naming none whose key begins with
// it. REQUIRES: !channel.empty().
std::int64_t pinsAdd_countPins(twin::Ctx& ctx, const std::string& channel) {
  const twin::Store::KeyIndex* placed = ctx.Store->Where(kPins, "channel", channel);
  std::size_t n = placed ? placed->size() : 0;
  n += items::WithKeyPrefix(ctx.Store->Where(kPins, items::kUnplacedPins, ""), channel).size();
  return static_cast<std::int64_t>(n);
}

std::int64_t IntField(const Map& m, std::string_view key) {
  const Value* v = support::Field(m, key);
  return v ? twin::AsInt64(*v) : 0;
}

}  // namespace

void Handle_iv_op_post_pins_add(twin::Ctx& ctx) {
  bool json_label =
      twin::text::ToLower(ctx.Headers.Get("Content-Type")).find("json") != std::string::npos;
  twin::BodyResultValue body = ctx.BodyResult();
  if (std::optional<std::string> code =
          support::BodyCodeError(body.decode, json_label, /*unaccepted_as_json=*/true)) {
    support::Fail(ctx, *code);
    return;
  }
  if (!json_label && !pinsAdd_formWellFormed(ctx.RawBody())) {
    support::Fail(ctx, "invalid_form_data");
    return;
  }
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  twin::CallerResult caller = ctx.CallerIdentity();
  if (std::optional<std::string> scopes =
          pinsAdd_scopeList(caller.found ? caller.record : nullptr)) {
    if (!pinsAdd_hasScope(*scopes)) {
      support::FailMissingScope(ctx, "pins:write", *scopes);
      return;
    }
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;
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
  MapRef channel_record = ctx.Store->Lookup(kChannels, "id", channel);
  if (!channel_record) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  if (ts.empty()) {
    support::Fail(ctx, "no_item_specified");
    return;
  }
  std::optional<MessageHit> hit = pinsAdd_lookupMessage(ctx, channel, ts);
  if (!hit) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  if (hit->elsewhere) {
    fail_with_message("[ERROR] item is not in the specified channel");
    return;
  }
  const Value* pinnable = support::Field(*hit->record, "pinnable");
  if ((pinnable && pinnable->is_bool() && !pinnable->bool_value()) ||
      support::Text(*hit->record, "subtype") == "ephemeral") {
    support::Fail(ctx, "not_pinnable");
    return;
  }
  if (pinsAdd_pinExists(ctx, channel, ts)) {
    support::Fail(ctx, "already_pinned");
    return;
  }
  std::int64_t limit = IntField(*channel_record, "pin_limit");
  if (limit < 1) limit = IntField(*channel_record, "max_pins");
  if (limit >= 1 && pinsAdd_countPins(ctx, channel) >= limit) {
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
  ctx.Store->Put(kPins, channel + "/" + ts, pin);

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
  ctx.Store->Put(kMessages, hit->key, message);

  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
