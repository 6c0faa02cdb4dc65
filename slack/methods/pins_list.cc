// GET /pins.list: the pinned items of a channel, oldest ts first, each with
// its message or file. A pin whose message is gone is still listed, built
// from what the pin holds.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <cstdint>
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

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

// PinsListChannel and PinsList both read the channel through this, so surrounding spaces are
// trimmed the same way for the check and the lookup.
std::string Channel(twin::Ctx& ctx) {
  return std::string(twin::text::TrimSpace(ctx.Query.Get("channel")));
}

// Whether the caller may see the channel's pins.
bool Viewable(const Map& channel, const std::string& login) {
  // The checks run in order: an explicit "is_viewable" false or a true "restricted" refuses first,
  // and a public channel is then visible to anyone.
  if (items::IsFalse(channel, "is_viewable")) return false;
  if (support::IsTrue(channel, "restricted")) return false;
  if (!support::IsTrue(channel, "is_private")) return true;
  const Value* member = support::Field(channel, "is_member");
  // On a private channel a boolean "is_member" settles the answer before any members list is read.
  if (member && member->is_bool()) return member->bool_value();
  const Value* members = support::Field(channel, "members");
  // With no members list, any caller with a login may see the pins; with a list, the login must
  // appear in it as text.
  if (!members || !members->is_list()) return !login.empty();
  if (login.empty()) return false;
  for (const Value& m : *members->list()) {
    if (m.is_string() && m.string_value() == login) return true;
  }
  return false;
}

MapRef FileCopy(twin::Ctx& ctx, const std::string& id) {
  if (id.empty()) return nullptr;
  MapRef file = ctx.Store->Lookup(world::kFiles, "id", id);
  return file ? twin::CopyRecord(file) : nullptr;
}

MapRef MessageOf(twin::Ctx& ctx, const Map& pin, const std::string& channel,
                 const std::string& ts) {
  // The exact stored form "channel:ts" is tried first. Failing that, the ts bucket is searched for
  // a record whose channel matches ignoring case.
  MapRef stored = ctx.Store->Get(world::kMessages, channel + ":" + ts);
  if (!stored) {
    if (const twin::Store::KeyIndex* rows = ctx.Store->Where(world::kMessages, "ts", ts)) {
      for (const twin::Store::Entry* e : *rows) {
        if (twin::text::EqualFold(support::Text(*e->second, "channel"), channel)) {
          stored = e->second;
          break;
        }
      }
    }
  }
  MapRef m = twin::CopyRecord(stored);
  // The item already carries the channel, so the message copy drops its own.
  m->erase("channel");
  (*m)["type"] = "message";
  if (!ts.empty()) (*m)["ts"] = ts;
  if (support::Text(*m, "text").empty()) {
    const Value* text = support::Field(pin, "text");
    (*m)["text"] = text && text->is_string() ? *text : Value("");
  }
  if (support::Text(*m, "user").empty()) {
    std::string by = support::Text(pin, "created_by");
    // With no user on the message and no creator on the pin, the "user" member is removed entirely
    // rather than left empty.
    if (by.empty()) {
      m->erase("user");
    } else {
      (*m)["user"] = by;
    }
  }
  // A message without a pinned_to list reports only this channel.
  if (!m->contains("pinned_to")) (*m)["pinned_to"] = twin::Array({channel});
  if (support::Text(*m, "permalink").empty()) {
    (*m)["permalink"] = items::Permalink(support::kExampleWorkspaceHost, channel, ts);
  }
  return m;
}

Value ItemOf(twin::Ctx& ctx, const Map& pin, const std::string& channel) {
  // This is the same ts reading the sort in PinsList uses.
  std::string ts = items::TextOr(pin, "ts", "timestamp");
  MapRef embedded;
  std::string file_id;
  // "file" may be an id text or an embedded object. Only when neither yields an id is "file_id"
  // read.
  if (const Value* f = support::Field(pin, "file"); f && f->is_string()) {
    file_id = f->string_value();
  } else if (f && f->is_map()) {
    embedded = twin::CopyRecord(f->map());
    file_id = support::Text(*f->map(), "id");
  }
  if (file_id.empty()) file_id = support::Text(pin, "file_id");

  std::string type = support::Text(pin, "type");
  // An untyped pin counts as a file when it names or embeds one; otherwise it counts as a message.
  if (type.empty()) type = embedded || !file_id.empty() ? "file" : "message";
  const Value* created = support::Field(pin, "created");
  std::int64_t at = created ? twin::AsInt64(*created) : 0;
  // A missing or zero "created" reports the current time.
  if (at == 0) at = ctx.Now().UnixSeconds();

  MapRef item = twin::Object({{"channel", channel}, {"type", type}, {"created", at}});
  for (std::string_view field : {"created_by", "comment"}) {
    if (std::string v = support::Text(pin, field); !v.empty()) (*item)[std::string(field)] = v;
  }
  if (type != "file") {
    (*item)["message"] = MessageOf(ctx, pin, channel, ts);
  } else {
    MapRef file = embedded ? embedded : FileCopy(ctx, file_id);
    // An id with no stored file still yields a file object holding just that id; with no id at
    // all, "file" is left out.
    if (!file && !file_id.empty()) file = twin::Object({{"id", file_id}});
    if (file) (*item)["file"] = file;
  }
  return Value(item);
}

}  // namespace

bool PinsListChannel(twin::Ctx& ctx, preamble::Call&) {
  // Only emptiness is checked here; whether the channel exists is left to PinsList.
  if (!Channel(ctx).empty()) return true;
  support::Fail(ctx, "invalid_arguments");
  return false;
}

void PinsList(twin::Ctx& ctx, preamble::Call&) {
  std::string channel = Channel(ctx);
  MapRef channel_record = ctx.Store->Lookup(world::kChannels, "id", channel);
  if (!channel_record) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  if (!Viewable(*channel_record, ctx.CallerLogin().key)) {
    support::Fail(ctx, "restricted_action");
    return;
  }

  // The pins whose channel equals this one ignoring case, in key order: the
  // folded channel's bucket holds exactly those.
  std::vector<MapRef> pins;
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(
          world::kPins, items::kPinsByFoldedChannel, twin::text::FoldKey(channel))) {
    for (const twin::Store::Entry* e : *rows) {
      // The folded bucket is rechecked against the pin's own channel text before a pin is kept.
      if (twin::text::EqualFold(support::Text(*e->second, "channel"), channel)) {
        pins.push_back(e->second);
      }
    }
  }
  // Timestamps compare as text, so "10.0" sorts before "9.0". The stable sort keeps key order
  // among pins with equal ts.
  std::stable_sort(pins.begin(), pins.end(), [](const MapRef& a, const MapRef& b) {
    return items::TextOr(*a, "ts", "timestamp") < items::TextOr(*b, "ts", "timestamp");
  });
  auto listed = std::make_shared<List>();
  for (const MapRef& p : pins) listed->push_back(ItemOf(ctx, *p, channel));
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"items", Value(listed)}})));
}

}  // namespace slack
