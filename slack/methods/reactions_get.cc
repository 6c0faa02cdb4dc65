// GET /reactions.get: one message, file or file comment with its reactions.
// The item's own "reactions" list is trusted first; only when it yields no
// entry are the reaction records gathered. Writes nothing.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "slack/methods/items.h"
#include "slack/methods/items_lookup.h"
#include "slack/methods/items_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

// Placeholders answered when the message has no "user" and the caller no login, or no team can be
// found.
constexpr std::string_view kNoUser = "U00000000";
constexpr std::string_view kNoTeam = "T00000000";

// Message fields answered as stored when present and not null.
constexpr std::string_view kCopiedFields[] = {
    "bot_id", "app_id",      "bot_profile", "thread_ts", "subtype",
    "blocks", "attachments", "edited",      "room",      "assistant_app_thread"};

// Entries from an item's own list.
ListRef OwnReactions(const Map& item) {
  // Normalises the item's own list: entries that are not maps or have no name are dropped, and
  // users keep only non-empty texts. A count below 1 becomes the number of users kept, so
  // {name:"smile", users:["U1",""], count:0} gives count 1; a larger stored count stays.
  auto out = std::make_shared<List>();
  const Value* list = support::Field(item, "reactions");
  if (!list || !list->is_list()) return out;
  for (const Value& e : *list->list()) {
    if (!e.is_map()) continue;
    std::string name = support::Text(*e.map(), "name");
    if (name.empty()) continue;
    auto users = std::make_shared<List>();
    if (const Value* u = support::Field(*e.map(), "users"); u && u->is_list()) {
      for (const Value& id : *u->list()) {
        if (id.is_string() && !id.string_value().empty()) users->push_back(id);
      }
    }
    const Value* count = support::Field(*e.map(), "count");
    std::int64_t n = count ? twin::AsInt64(*count) : 0;
    if (n < 1) n = static_cast<std::int64_t>(users->size());
    out->emplace_back(twin::Object({{"name", name}, {"count", n}, {"users", Value(users)}}));
  }
  return out;
}

// Entries gathered from the records of rows (the item's bucket of an index,
// in key order; null for none) that the predicate selects: names in the order
// first met, each user once per name. Stored counts are not read.
ListRef Gathered(const twin::Store::KeyIndex* rows,
                 const std::function<bool(const Map&)>& of_item) {
  // Parallel vectors indexed through name_at keep names in first-met order, while seen holds each
  // name's users for deduplication.
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> users;
  std::unordered_map<std::string, std::size_t> name_at;
  std::vector<std::unordered_set<std::string>> seen;
  if (rows) {
    for (const twin::Store::Entry* e : *rows) {
      const Map& r = *e->second;
      if (!of_item(r)) continue;
      std::string name = support::Text(r, "name");
      if (name.empty()) continue;
      auto [at, fresh] = name_at.try_emplace(name, names.size());
      std::size_t i = at->second;
      if (fresh) {
        names.push_back(name);
        users.emplace_back();
        seen.emplace_back();
      }
      std::vector<std::string> ids;
      const Value* list = support::Field(r, "users");
      // A non-empty "users" list is read; otherwise the single "user" field stands in.
      if (list && list->is_list() && !list->list()->empty()) {
        for (const Value& id : *list->list()) {
          if (id.is_string() && !id.string_value().empty()) ids.push_back(id.string_value());
        }
      } else if (std::string user = support::Text(r, "user"); !user.empty()) {
        ids.push_back(user);
      }
      for (std::string& id : ids) {
        // Two "smile" records with users ["U1"] and ["U1","U2"] merge into one entry with users
        // ["U1","U2"] and count 2.
        if (seen[i].insert(id).second) users[i].push_back(std::move(id));
      }
    }
  }
  auto out = std::make_shared<List>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    out->emplace_back(
        twin::Object({{"name", names[i]},
                      {"count", static_cast<std::int64_t>(users[i].size())},
                      {"users", Value(std::make_shared<List>(users[i].begin(), users[i].end()))}}));
  }
  return out;
}

ListRef OwnElseGathered(const Map& item, const twin::Store::KeyIndex* rows,
                        const std::function<bool(const Map&)>& of_item) {
  ListRef own = OwnReactions(item);
  // The own list wins whenever it has any entry, even when the records hold more users.
  return own->empty() ? Gathered(rows, of_item) : own;
}

// A message in the channel (or naming none) whose "ts" (else "timestamp") is ts.
bool MessageMatches(const Map& m, const std::string& channel, const std::string& ts) {
  return items::ChannelFits(m, channel) && items::TextOr(m, "ts", "timestamp") == ts;
}

MapRef FindMessage(twin::Ctx& ctx, const std::string& channel, const std::string& ts) {
  std::vector<std::string> keys = support::KeyForms({channel, ts}, {":", "/", "#"});
  keys.push_back(ts);
  // Every candidate, by key or by index, must pass MessageMatches, so a record stored under a
  // fitting key but carrying another ts is passed over.
  for (const std::string& key : keys) {
    MapRef m = ctx.Store->Get(world::kMessages, key);
    if (m && MessageMatches(*m, channel, ts)) return m;
  }
  // Only a message whose "ts" (else "timestamp") is ts can match.
  for (const twin::Store::Entry* e : items::MessagesAt(*ctx.Store, ts)) {
    if (MessageMatches(*e->second, channel, ts)) return e->second;
  }
  return nullptr;
}

MapRef FindFile(twin::Ctx& ctx, const std::string& id) {
  MapRef file = ctx.Store->Lookup(world::kFiles, "id", id);
  // A deleted file counts as missing, both when asked for directly and when linked from a comment.
  return file && !support::IsTrue(*file, "deleted") ? file : nullptr;
}

// A copy of the record with its id defaulted and its reactions set.
MapRef WithReactions(const MapRef& record, const std::string& id, ListRef reactions) {
  // The copy is answered; the requested id fills in an empty "id".
  MapRef copy = twin::CopyRecord(record);
  if (support::Text(*copy, "id").empty()) (*copy)["id"] = id;
  (*copy)["reactions"] = std::move(reactions);
  return copy;
}

void AnswerMessage(twin::Ctx& ctx, const MapRef& caller, const std::string& channel,
                   const std::string& ts) {
  // The channel must exist before any message search.
  if (!ctx.Store->Lookup(world::kChannels, "id", channel)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  MapRef found = FindMessage(ctx, channel, ts);
  if (!found) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  const Map& m = *found;
  ListRef reactions = OwnElseGathered(
      m, ctx.Store->Where(world::kReactions, items::kReactionsByTs, ts), [&](const Map& r) {
        const Value* c = support::Field(r, "channel");
        return c && c->is_string() && c->string_value() == channel &&
               items::TextOr(r, "timestamp", "ts") == ts;
      });

  std::string login = ctx.CallerLogin().key;
  std::string type = support::Text(m, "type");
  std::string user = support::Text(m, "user");
  // The user falls back from the message's "user" to the caller's login, then to kNoUser; the team
  // from the message's "team" to the caller's "team_id", then to kNoTeam.
  if (user.empty()) user = login.empty() ? std::string(kNoUser) : login;
  std::string team = support::Text(m, "team");
  if (team.empty() && caller) team = support::Text(*caller, "team_id");
  if (team.empty()) team = kNoTeam;
  std::string permalink = support::Text(m, "permalink");
  // The timestamp rule leaves one "." to drop.
  if (permalink.empty()) permalink = items::Permalink(support::kWorkspaceHost, channel, ts);
  const Value* text = support::Field(m, "text");
  // The answered "ts" is the requested ts rather than the stored field, and "text" becomes "" when
  // it is not a text.
  MapRef message = twin::Object({{"type", type.empty() ? std::string("message") : type},
                                 {"ts", ts},
                                 {"user", user},
                                 {"team", team},
                                 {"text", text && text->is_string() ? *text : Value("")},
                                 {"permalink", permalink},
                                 {"reactions", Value(reactions)}});
  // Copied fields are added after the fixed ones; a null value is left out.
  for (std::string_view field : kCopiedFields) {
    const Value* v = support::Field(m, field);
    if (v && !v->is_null()) (*message)[std::string(field)] = *v;
  }
  ctx.JSON(
      200,
      Value(twin::Object(
          {{"ok", true}, {"type", "message"}, {"channel", channel}, {"message", Value(message)}})));
}

void AnswerFile(twin::Ctx& ctx, const std::string& id) {
  MapRef file = FindFile(ctx, id);
  if (!file) {
    support::Fail(ctx, "file_not_found");
    return;
  }
  // File reactions are gathered from the "file" index, with each record's "file" checked again.
  ListRef reactions = OwnElseGathered(*file, ctx.Store->Where(world::kReactions, "file", id),
                                      [&](const Map& r) { return support::Text(r, "file") == id; });
  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"type", "file"},
                                    {"file", Value(WithReactions(file, id, reactions))}})));
}

void AnswerFileComment(twin::Ctx& ctx, const std::string& id) {
  MapRef comment = ctx.Store->Lookup(world::kFileComments, "id", id);
  if (!comment) {
    support::Fail(ctx, "file_comment_not_found");
    return;
  }
  ListRef reactions =
      OwnElseGathered(*comment, ctx.Store->Where(world::kReactions, "file_comment", id),
                      [&](const Map& r) { return support::Text(r, "file_comment") == id; });
  MapRef answer = twin::Object({{"ok", true},
                                {"type", "file_comment"},
                                {"comment", Value(WithReactions(comment, id, reactions))}});
  std::string file_id = support::Text(*comment, "file");
  // The linked file is added only when the comment names one that exists and is not deleted.
  if (MapRef file = file_id.empty() ? nullptr : FindFile(ctx, file_id)) {
    (*answer)["file"] = twin::CopyRecord(file);
  }
  ctx.JSON(200, Value(answer));
}

}  // namespace

void ReactionsGet(twin::Ctx& ctx, preamble::Call& call) {
  auto arg = [&ctx](std::string_view name) {
    // Query values are trimmed, so a blank parameter counts as absent.
    return std::string(twin::text::TrimSpace(ctx.Query.Get(name)));
  };
  std::string channel = arg("channel");
  std::string ts = arg("timestamp");
  std::string file = arg("file");
  std::string file_comment = arg("file_comment");

  // Channel and timestamp are needed only when neither file nor file_comment is given.
  if (file.empty() && file_comment.empty() && (channel.empty() || ts.empty())) {
    support::Fail(ctx, "no_item_specified");
    return;
  }
  // The timestamp is checked even when a file is named, so a malformed one refuses a file request
  // too. After that, file goes before file_comment, which goes before the message.
  if (!ts.empty() && !items::IsDigitsDotDigits(ts)) {
    support::Fail(ctx, "bad_timestamp");
    return;
  }
  if (!file.empty()) {
    AnswerFile(ctx, file);
  } else if (!file_comment.empty()) {
    AnswerFileComment(ctx, file_comment);
  } else {
    AnswerMessage(ctx, call.caller_record(), channel, ts);
  }
}

}  // namespace slack
