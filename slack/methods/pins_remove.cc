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

#include "slack/methods/items_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMessages = "state_message";
constexpr std::string_view kPins = "state_pin";
constexpr std::string_view kMemberships = "state_membership";
constexpr std::string_view kTokens = "state_token";

enum class CtKind { kNone, kJSON, kForm };

CtKind iv_op_post_pins_remove_ctKind(twin::Ctx& ctx) {
  std::string ct = twin::text::ToLower(ctx.Headers.Get("Content-Type"));
  if (ct.find("application/json") != std::string::npos) return CtKind::kJSON;
  if (ct.find("x-www-form-urlencoded") != std::string::npos ||
      ct.find("multipart/form-data") != std::string::npos) {
    return CtKind::kForm;
  }
  return CtKind::kNone;
}

struct Found {
  std::string key;
  MapRef record;
};

// A record that names the channel and ts by its fields: "channel" (else
// "channel_id") and "ts" (else "timestamp").
bool iv_op_post_pins_remove_namesItem(const Map& r, const std::string& channel,
                                      const std::string& ts) {
  return items::TextOr(r, "channel", "channel_id") == channel &&
         items::TextOr(r, "ts", "timestamp") == ts;
}

// The record of a channel and ts: under the usual key forms (the channel
// also lower-cased), else the first in key order whose fields name both.
// The fields are read from the records filed under ts alone: the message
// register by its "ts" and "timestamp" indexes, the pins by their item.
std::optional<Found> iv_op_post_pins_remove_find(twin::Ctx& ctx, std::string_view reg,
                                                 const std::string& channel,
                                                 const std::string& ts) {
  if (channel.empty() || ts.empty()) return std::nullopt;
  std::vector<std::string> keys = support::KeyForms({channel, ts}, {":", "/", "|", "#"});
  std::string lower = twin::text::ToLower(channel);
  for (const std::string& key : support::KeyForms({lower, ts}, {":", "/"})) keys.push_back(key);
  for (const std::string& key : keys) {
    if (MapRef r = ctx.Store->Get(reg, key)) return Found{key, r};
  }
  std::vector<const twin::Store::Entry*> candidates;
  if (reg == kPins) {
    if (const twin::Store::KeyIndex* rows =
            ctx.Store->Where(kPins, items::kPinsByItem, items::ItemKey(channel, ts))) {
      candidates.assign(rows->begin(), rows->end());
    }
  } else {
    candidates = items::MessagesAt(*ctx.Store, ts);
  }
  for (const twin::Store::Entry* e : candidates) {
    if (iv_op_post_pins_remove_namesItem(*e->second, channel, ts)) {
      return Found{e->first, e->second};
    }
  }
  return std::nullopt;
}

bool iv_op_post_pins_remove_restricted(twin::Ctx& ctx, const std::string& channel) {
  std::string login = ctx.CallerLogin().key;
  std::vector<std::string> keys;
  if (!login.empty()) {
    keys.push_back(channel + ":" + login);
    keys.push_back(channel + "/" + login);
  }
  keys.push_back(channel);
  auto is_false = [](const Map& m, std::string_view key) {
    const Value* v = support::Field(m, key);
    return v && v->is_bool() && !v->bool_value();
  };
  for (const std::string& key : keys) {
    MapRef m = ctx.Store->Get(kMemberships, key);
    if (m && (support::IsTrue(*m, "restricted") || is_false(*m, "can_remove_pins") ||
              is_false(*m, "can_pin"))) {
      return true;
    }
  }
  return false;
}

}  // namespace

void Handle_iv_op_post_pins_remove(twin::Ctx& ctx) {
  twin::KeyResult key = ctx.APIKey();
  if (!key.ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  CtKind kind = iv_op_post_pins_remove_ctKind(ctx);
  twin::BodyResultValue body = ctx.BodyResult();
  if (std::optional<std::string> code = support::BodyCodeError(body.decode, kind == CtKind::kJSON,
                                                               /*unaccepted_as_json=*/false)) {
    support::Fail(ctx, *code);
    return;
  }
  if (kind == CtKind::kForm) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    if (!raw.empty() &&
        (raw.front() == '{' || raw.front() == '[' || raw.find('=') == std::string_view::npos)) {
      support::Fail(ctx, "invalid_form_data");
      return;
    }
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;
  std::string channel = support::Text(args, "channel");
  std::string ts = support::Text(args, "timestamp");
  bool names_file =
      !support::Text(args, "file").empty() || !support::Text(args, "file_comment").empty();

  if (MapRef token = ctx.Store->Lookup(kTokens, "token", key.key)) {
    std::string scopes = support::Text(*token, "scopes");
    if (!scopes.empty()) {
      bool has = false;
      for (std::string_view piece : twin::text::Split(scopes, ",")) {
        has = has || twin::text::TrimSpace(piece) == "pins:write";
      }
      if (!has) {
        support::FailMissingScope(ctx, "pins:write", scopes);
        return;
      }
    }
  }
  if (channel.empty() || !ctx.Store->Lookup(kChannels, "id", channel)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  if (ts.empty() && !names_file) {
    support::Fail(ctx, "no_item_specified");
    return;
  }
  if (!ts.empty() && !iv_op_post_pins_remove_find(ctx, kMessages, channel, ts)) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  std::optional<Found> pin = iv_op_post_pins_remove_find(ctx, kPins, channel, ts);
  if (!pin) {
    support::Fail(ctx, "not_pinned");
    return;
  }
  if (iv_op_post_pins_remove_restricted(ctx, channel)) {
    support::Fail(ctx, "restricted_action");
    return;
  }
  ctx.Store->Delete(kPins, pin->key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
