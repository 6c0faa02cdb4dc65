// GET /pins.list: the pinned items of a channel, oldest ts first, each with
// its message or file. A pin whose message is gone is still listed, built
// from what the pin holds.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
constexpr std::string_view kFiles = "state_file";

// The kept scopes, or nullopt when there is no test.
std::optional<std::vector<std::string>> pinsList_scopes(const MapRef& caller) {
  if (!caller) return std::nullopt;
  const Value* v = support::Field(*caller, "scopes");
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) {
    for (const Value& e : *v->list()) {
      if (e.is_string() && !e.string_value().empty()) out.push_back(e.string_value());
    }
  } else if (v->is_string()) {
    for (std::string_view piece : twin::text::Split(v->string_value(), ",")) {
      std::string_view t = twin::text::TrimSpace(piece);
      if (!t.empty()) out.emplace_back(t);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool pinsList_hasScope(const std::vector<std::string>& scopes) {
  return std::find(scopes.begin(), scopes.end(), "pins:read") != scopes.end();
}

bool pinsList_viewable(const Map& channel, const std::string& login) {
  const Value* viewable = support::Field(channel, "is_viewable");
  if (viewable && viewable->is_bool() && !viewable->bool_value()) return false;
  if (support::IsTrue(channel, "restricted")) return false;
  if (!support::IsTrue(channel, "is_private")) return true;
  const Value* member = support::Field(channel, "is_member");
  if (member && member->is_bool()) return member->bool_value();
  const Value* members = support::Field(channel, "members");
  if (!members || !members->is_list()) return !login.empty();
  if (login.empty()) return false;
  for (const Value& m : *members->list()) {
    if (m.is_string() && m.string_value() == login) return true;
  }
  return false;
}

std::string TsOf(const Map& pin) {
  std::string ts = support::Text(pin, "ts");
  return ts.empty() ? support::Text(pin, "timestamp") : ts;
}

MapRef pinsList_lookupFile(twin::Ctx& ctx, const std::string& id) {
  if (id.empty()) return nullptr;
  MapRef file = ctx.Store->Lookup(kFiles, "id", id);
  return file ? twin::CopyRecord(file) : nullptr;
}

MapRef pinsList_message(twin::Ctx& ctx, const Map& pin, const std::string& channel,
                        const std::string& ts) {
  MapRef stored = ctx.Store->Get(kMessages, channel + ":" + ts);
  if (!stored) {
    if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kMessages, "ts", ts)) {
      for (const twin::Store::Entry* e : *rows) {
        if (twin::text::EqualFold(support::Text(*e->second, "channel"), channel)) {
          stored = e->second;
          break;
        }
      }
    }
  }
  MapRef m = twin::CopyRecord(stored);
  m->erase("channel");
  (*m)["type"] = "message";
  if (!ts.empty()) (*m)["ts"] = ts;
  if (support::Text(*m, "text").empty()) {
    const Value* text = support::Field(pin, "text");
    (*m)["text"] = text && text->is_string() ? *text : Value("");
  }
  if (support::Text(*m, "user").empty()) {
    std::string by = support::Text(pin, "created_by");
    if (by.empty()) {
      m->erase("user");
    } else {
      (*m)["user"] = by;
    }
  }
  if (!m->contains("pinned_to")) (*m)["pinned_to"] = twin::Array({channel});
  if (support::Text(*m, "permalink").empty()) {
    std::string digits;
    for (char c : ts) {
      if (c != '.') digits.push_back(c);
    }
    (*m)["permalink"] = "https://" + std::string(support::kExampleWorkspaceHost) + "/archives/" +
                        channel + "/p" + digits;
  }
  return m;
}

Value pinsList_item(twin::Ctx& ctx, const Map& pin, const std::string& channel) {
  std::string ts = TsOf(pin);
  MapRef embedded;
  std::string file_id;
  if (const Value* f = support::Field(pin, "file"); f && f->is_string()) {
    file_id = f->string_value();
  } else if (f && f->is_map()) {
    embedded = twin::CopyRecord(f->map());
    file_id = support::Text(*f->map(), "id");
  }
  if (file_id.empty()) file_id = support::Text(pin, "file_id");

  std::string type = support::Text(pin, "type");
  if (type.empty()) type = embedded || !file_id.empty() ? "file" : "message";
  const Value* created = support::Field(pin, "created");
  std::int64_t at = created ? twin::AsInt64(*created) : 0;
  if (at == 0) at = ctx.Now().UnixSeconds();

  MapRef item = twin::Object({{"channel", channel}, {"type", type}, {"created", at}});
  for (std::string_view field : {"created_by", "comment"}) {
    if (std::string v = support::Text(pin, field); !v.empty()) (*item)[std::string(field)] = v;
  }
  if (type != "file") {
    (*item)["message"] = pinsList_message(ctx, pin, channel, ts);
  } else {
    MapRef file = embedded ? embedded : pinsList_lookupFile(ctx, file_id);
    if (!file && !file_id.empty()) file = twin::Object({{"id", file_id}});
    if (file) (*item)["file"] = file;
  }
  return Value(item);
}

}  // namespace

void Handle_iv_op_get_pins_list(twin::Ctx& ctx) {
  std::string channel(twin::text::TrimSpace(ctx.Query.Get("channel")));
  if (channel.empty()) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  twin::CallerResult caller = ctx.CallerIdentity();
  if (std::optional<std::vector<std::string>> scopes =
          pinsList_scopes(caller.found ? caller.record : nullptr)) {
    if (!pinsList_hasScope(*scopes)) {
      support::FailMissingScope(ctx, "pins:read", support::Join(*scopes, ","));
      return;
    }
  }
  MapRef channel_record = ctx.Store->Lookup(kChannels, "id", channel);
  if (!channel_record) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  if (!pinsList_viewable(*channel_record, ctx.CallerLogin().key)) {
    support::Fail(ctx, "restricted_action");
    return;
  }

  // The pins whose channel equals this one ignoring case, in key order: the
  // folded channel's bucket holds exactly those.
  std::vector<MapRef> pins;
  if (const twin::Store::KeyIndex* rows =
          ctx.Store->Where(kPins, items::kPinsByFoldedChannel, twin::text::FoldKey(channel))) {
    for (const twin::Store::Entry* e : *rows) {
      if (twin::text::EqualFold(support::Text(*e->second, "channel"), channel)) {
        pins.push_back(e->second);
      }
    }
  }
  std::stable_sort(pins.begin(), pins.end(),
                   [](const MapRef& a, const MapRef& b) { return TsOf(*a) < TsOf(*b); });
  auto items = std::make_shared<List>();
  for (const MapRef& p : pins) items->push_back(pinsList_item(ctx, *p, channel));
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"items", Value(items)}})));
}

}  // namespace slack
