// POST /reactions.add: adds the caller to the users of one emoji name on one
// message, writing the reaction record and the message's "reactions" mirror
// together.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/items.h"
#include "slack/methods/items_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

// Caps used when the message holds no positive "max_reactions_per_user" or
// "max_distinct_reactions" (see Limit).
constexpr std::int64_t kPerUserLimit = 23;
constexpr std::int64_t kDistinctLimit = 50;

// The message under its usual key forms (one naming another channel is
// passed over), else the first in key order with that ts and a fitting
// channel.
std::optional<support::FoundRecord> FindMessage(twin::Ctx& ctx, const std::string& channel,
                                                const std::string& ts) {
  // A hit under a key form whose record names another channel is skipped, and the search goes on
  // to the next form, then the bare ts, then the "ts" index.
  for (const std::string& key : support::KeyForms({channel, ts}, {":", "/", "#"})) {
    if (MapRef m = ctx.Store->Get(world::kMessages, key); m && items::ChannelFits(*m, channel)) {
      return support::FoundRecord{key, m};
    }
  }
  if (MapRef m = ctx.Store->Get(world::kMessages, ts); m && items::ChannelFits(*m, channel)) {
    return support::FoundRecord{ts, m};
  }
  const twin::Store::KeyIndex* rows = ctx.Store->Where(world::kMessages, "ts", ts);
  if (!rows) return std::nullopt;
  // Index entries come in key order, so the first fitting record is returned.
  for (const twin::Store::Entry* e : *rows) {
    if (items::ChannelFits(*e->second, channel)) return support::FoundRecord{e->first, e->second};
  }
  return std::nullopt;
}

std::string ReactionKey(const std::string& channel, const std::string& ts,
                        const std::string& name) {
  // Channel "C1", ts "123.456" and name "smile" give "C1:123.456:smile"; this key is where the
  // reaction record is written.
  return channel + ":" + ts + ":" + name;
}

std::vector<MapRef> ItemReactions(twin::Ctx& ctx, const std::string& channel,
                                  const std::string& ts) {
  std::vector<MapRef> out;
  // Only records whose "channel" is a text equal to channel are kept; a missing or non-text
  // channel drops the record.
  for (MapRef& r : ctx.Store->RecordsWhere(world::kReactions, "timestamp", ts)) {
    const Value* c = support::Field(*r, "channel");
    if (c && c->is_string() && c->string_value() == channel) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> UsersOf(const Map& m) {
  std::vector<std::string> out;
  const Value* users = support::Field(m, "users");
  if (!users || !users->is_list()) return out;
  // Each element is converted with AsString, so non-text users are kept in converted form; a
  // missing or non-list "users" gives an empty list.
  for (const Value& u : *users->list()) out.push_back(twin::AsString(u));
  return out;
}

bool ContainsUser(const std::vector<std::string>& users, const std::string& login) {
  for (const std::string& u : users) {
    if (u == login) return true;
  }
  return false;
}

std::int64_t Limit(const Map& message, std::string_view field, std::int64_t fallback) {
  const Value* v = support::Field(message, field);
  if (!v) return fallback;
  std::int64_t n = twin::AsInt64(*v);
  // Zero or a negative value also falls back, so "max_reactions_per_user": 0 gives 23.
  return n > 0 ? n : fallback;
}

// Rebuilds the mirror: other entries are copied in order, each entry with the name gets login
// added once and its count recomputed from its users, and {name, [login], 1} is appended when none
// matched. [{name:"smile", users:["U1"], count:1}] with "U2" becomes users ["U1","U2"], count 2.
Value MergeMessageReactions(const Map& message, const std::string& name, const std::string& login) {
  auto out = std::make_shared<List>();
  const Value* current = support::Field(message, "reactions");
  bool matched = false;
  if (current && current->is_list()) {
    for (const Value& e : *current->list()) {
      // The name is never empty, so an equal text is a text "name".
      if (!e.is_map() || support::Text(*e.map(), "name") != name) {
        out->push_back(e);
        continue;
      }
      matched = true;
      MapRef entry = twin::CopyRecord(e.map());
      std::vector<std::string> users = UsersOf(*entry);
      if (!ContainsUser(users, login)) users.push_back(login);
      auto list = std::make_shared<List>(users.begin(), users.end());
      (*entry)["users"] = list;
      (*entry)["count"] = static_cast<std::int64_t>(users.size());
      (*entry)["name"] = name;
      out->emplace_back(entry);
    }
  }
  if (!matched) {
    out->emplace_back(
        twin::Object({{"name", name}, {"users", Value(twin::Array({login}))}, {"count", 1}}));
  }
  return Value(out);
}

}  // namespace

void ReactionsAdd(twin::Ctx& ctx, preamble::Call& call) {
  std::string login = ctx.CallerLogin().key;
  const Map& args = call.args();

  // Channel and timestamp are trimmed, so the stored key and fields use the trimmed forms.
  std::string channel(twin::text::TrimSpace(support::Text(args, "channel")));
  std::string ts(twin::text::TrimSpace(support::Text(args, "timestamp")));
  if (channel.empty() || ts.empty()) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  std::string name_arg = support::Text(args, "name");
  // The name is trimmed, then its colons are stripped by StripColons, and only then validated.
  std::string name(items::StripColons(twin::text::TrimSpace(name_arg)));
  if (!items::IsReactionName(name)) {
    support::Fail(ctx, "invalid_name");
    return;
  }
  // The order of these checks decides which error a request with several faults gets: arguments,
  // then name, then ts form, then channel, archive and message.
  if (!items::IsBoundedTs(ts)) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }

  MapRef channel_record = ctx.Store->Lookup(world::kChannels, "id", channel);
  if (!channel_record) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  if (support::IsTrue(*channel_record, "is_archived")) {
    support::Fail(ctx, "is_archived");
    return;
  }
  std::optional<support::FoundRecord> message = FindMessage(ctx, channel, ts);
  if (!message) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  const Map& msg = *message->record;
  std::string type = support::Text(msg, "type");
  if (support::IsTrue(msg, "not_reactable") || items::IsFalse(msg, "reactable") || type == "file" ||
      type == "file_comment") {
    support::Fail(ctx, "not_reactable");
    return;
  }
  bool locked = items::Locked(msg);
  std::string thread_ts = support::Text(msg, "thread_ts");
  // A reply whose thread_ts differs from ts is also locked when its parent in the same channel is
  // locked; a missing parent does not lock it.
  if (!locked && !thread_ts.empty() && thread_ts != ts) {
    std::optional<support::FoundRecord> parent = FindMessage(ctx, channel, thread_ts);
    locked = parent && items::Locked(*parent->record);
  }
  if (locked) {
    support::Fail(ctx, "thread_locked");
    return;
  }
  // Membership is enforced only when the membership register holds any record. A row's "user" is
  // read, else its "user_id" when "user" is missing, empty or not a text.
  if (ctx.Store->Count(world::kMemberships) > 0) {
    bool member = false;
    if (const twin::Store::KeyIndex* rows =
            ctx.Store->Where(world::kMemberships, "channel", channel)) {
      for (const twin::Store::Entry* e : *rows) {
        const Value* u = support::Field(*e->second, "user");
        std::string user = u && u->is_string() && !u->string_value().empty()
                               ? u->string_value()
                               : support::Text(*e->second, "user_id");
        if (user == login) {
          member = true;
          break;
        }
      }
    }
    if (!member) {
      support::Fail(ctx, "no_permission");
      return;
    }
  }

  std::string key = ReactionKey(channel, ts, name);
  MapRef existing = ctx.Store->Get(world::kReactions, key);
  std::vector<MapRef> item = ItemReactions(ctx, channel, ts);
  auto has_name = [&name](const MapRef& r) {
    const Value* n = support::Field(*r, "name");
    return n && n->is_string() && n->string_value() == name;
  };
  // Without a record under the canonical key, the first record of the item with the same name is
  // taken, and its users carry into the new record.
  if (!existing) {
    for (const MapRef& r : item) {
      if (has_name(r)) {
        existing = r;
        break;
      }
    }
  }
  std::vector<std::string> users = existing ? UsersOf(*existing) : std::vector<std::string>{};
  if (existing && ContainsUser(users, login)) {
    support::Fail(ctx, "already_reacted");
    return;
  }
  std::int64_t held = 0;
  std::set<std::string> names;
  bool name_present = false;
  // held counts this item's records that already list the caller; names collects the distinct
  // names. With the default 23, a caller already in 23 names is refused.
  for (const MapRef& r : item) {
    if (ContainsUser(UsersOf(*r), login)) ++held;
    if (const Value* n = support::Field(*r, "name"); n && n->is_string()) {
      names.insert(n->string_value());
    }
    name_present = name_present || has_name(r);
  }
  if (held >= Limit(msg, "max_reactions_per_user", kPerUserLimit)) {
    support::Fail(ctx, "too_many_reactions");
    return;
  }
  // The distinct cap applies only to a new name: with 50 names present, a 51st is refused, but
  // joining an existing name still passes.
  if (!name_present && static_cast<std::int64_t>(names.size()) >=
                           Limit(msg, "max_distinct_reactions", kDistinctLimit)) {
    support::Fail(ctx, "too_many_emoji");
    return;
  }

  // The record is written under the canonical key with count equal to the number of users after
  // the caller is appended.
  MapRef record = twin::CopyRecord(existing);
  users.push_back(login);
  (*record)["channel"] = channel;
  (*record)["timestamp"] = ts;
  (*record)["name"] = name;
  (*record)["users"] = std::make_shared<List>(users.begin(), users.end());
  (*record)["count"] = static_cast<std::int64_t>(users.size());
  ctx.Store->Put(world::kReactions, key, record);

  // The message mirror is written after the reaction record, with "channel" set and "ts" filled in
  // only when empty.
  MapRef updated = twin::CopyRecord(message->record);
  (*updated)["channel"] = channel;
  if (support::Text(*updated, "ts").empty()) (*updated)["ts"] = ts;
  (*updated)["reactions"] = MergeMessageReactions(msg, name, login);
  ctx.Store->Put(world::kMessages, message->key, updated);

  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
