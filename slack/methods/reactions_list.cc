// GET /reactions.list: pages the items (messages and files) one user reacted
// to, each with every reaction it carries, built from the reaction records
// alone. Writes nothing and never reads the clock.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/items.h"
#include "slack/methods/items_lookup.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

// Message fields the item's message object carries when non-empty text.
constexpr std::string_view kMessageFields[] = {"text",    "user",      "bot_id", "username",
                                               "subtype", "thread_ts", "ts"};

struct Group {
  std::string channel;
  std::string ts;
  std::string file;
  // Each name once and each name's users once, in ascending order.
  std::map<std::string, std::set<std::string>> users;
};

// Records without a name belong to no group.
bool Named(const Map& r) { return !support::Text(r, "name").empty(); }

// The record's item: its "channel", its "timestamp" (else "ts") and its
// "file" (else "file_id") texts.
Group GroupOf(const Map& r) {
  Group g;
  g.channel = support::Text(r, "channel");
  g.ts = items::TextOr(r, "timestamp", "ts");
  g.file = items::TextOr(r, "file", "file_id");
  return g;
}

std::string GroupKey(const Group& g) { return g.channel + '\0' + g.ts + '\0' + g.file; }

// True when the record's "user" text or a text of its "users" is login.
// REQUIRES: !login.empty().
bool HeldBy(const Map& r, const std::string& login) {
  if (support::Text(r, "user") == login) return true;
  const Value* list = support::Field(r, "users");
  if (!list || !list->is_list()) return false;
  for (const Value& id : *list->list()) {
    if (id.is_string() && id.string_value() == login) return true;
  }
  return false;
}

void Ratelimited(twin::Ctx& ctx) {
  ctx.JSONWithHeaders(429, Value(twin::Object({{"ok", false}, {"error", "ratelimited"}})),
                      {{"Retry-After", "30"}});
}

MapRef FindMessage(twin::Ctx& ctx, const Group& g) {
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(world::kMessages, "ts", g.ts)) {
    for (const twin::Store::Entry* e : *rows) {
      const Value* c = support::Field(*e->second, "channel");
      if (c && c->is_string() && c->string_value() == g.channel) return e->second;
    }
  }
  return nullptr;
}

std::string ItemKey(const Value& item) {
  const Map& m = *item.map();
  std::string id;
  if (MapRef message = support::Object(m, "message")) id = support::Text(*message, "ts");
  if (id.empty()) {
    if (MapRef file = support::Object(m, "file")) id = support::Text(*file, "id");
  }
  return support::Text(m, "channel") + "/" + id;
}

ListRef Entries(const Group& g) {
  auto out = std::make_shared<List>();
  for (const auto& [name, users] : g.users) {
    out->emplace_back(
        twin::Object({{"name", name},
                      {"count", static_cast<std::int64_t>(users.size())},
                      {"users", Value(std::make_shared<List>(users.begin(), users.end()))}}));
  }
  return out;
}

Value Item(twin::Ctx& ctx, const Group& g) {
  if (!g.file.empty()) {
    MapRef file;
    if (MapRef stored = ctx.Store->Lookup(world::kFiles, "id", g.file)) {
      file = twin::CopyRecord(stored);
      if (support::Text(*file, "id").empty()) (*file)["id"] = g.file;
    } else {
      file = twin::Object({{"id", g.file}});
    }
    (*file)["reactions"] = Entries(g);
    MapRef item = twin::Object({{"type", "file"}, {"file", Value(file)}});
    if (!g.channel.empty()) (*item)["channel"] = g.channel;
    return Value(item);
  }
  MapRef message = twin::Object({{"ts", g.ts}});
  if (MapRef stored = FindMessage(ctx, g)) {
    for (std::string_view field : kMessageFields) {
      std::string v = support::Text(*stored, field);
      if (!v.empty()) (*message)[std::string(field)] = v;
    }
  }
  (*message)["reactions"] = Entries(g);
  return Value(
      twin::Object({{"type", "message"}, {"channel", g.channel}, {"message", Value(message)}}));
}

// A non-blank integer argument of at least 0; nullopt when blank; false in
// *ok when it is no such integer.
std::optional<std::int64_t> IntArg(const std::string& text, bool* ok) {
  if (text.empty()) return std::nullopt;
  std::optional<std::int64_t> n = twin::text::ParseInt(text);
  if (!n || *n < 0) *ok = false;
  return n;
}

struct Arguments {
  std::string user;
  bool ints_ok = true;
  std::optional<std::int64_t> limit, count, page;
};

// The query arguments, trimmed; each integer read only while the earlier
// ones are readable.
Arguments ReadArguments(twin::Ctx& ctx) {
  auto arg = [&ctx](std::string_view name) {
    return std::string(twin::text::TrimSpace(ctx.Query.Get(name)));
  };
  Arguments a;
  a.user = arg("user");
  a.limit = IntArg(arg("limit"), &a.ints_ok);
  a.count = a.ints_ok ? IntArg(arg("count"), &a.ints_ok) : std::nullopt;
  a.page = a.ints_ok ? IntArg(arg("page"), &a.ints_ok) : std::nullopt;
  return a;
}

}  // namespace

bool ReactionsListArguments(twin::Ctx& ctx, preamble::Call&) {
  Arguments args = ReadArguments(ctx);
  if (!args.user.empty() && !ctx.Store->Lookup(world::kUsers, "id", args.user)) {
    support::Fail(ctx, "user_not_found");
    return false;
  }
  if (!args.ints_ok) {
    support::Fail(ctx, "invalid_arguments");
    return false;
  }
  return true;
}

void ReactionsList(twin::Ctx& ctx, preamble::Call& call) {
  auto [user, ints_ok, limit, count, page] = ReadArguments(ctx);
  twin::MapRef caller_record = call.caller_record();
  if (caller_record && support::IsTrue(*caller_record, "rate_limited")) {
    Ratelimited(ctx);
    return;
  }

  // Every record is read (the list answers the listed user's items with all
  // their reactions), but only the groups that user reacted in are built.
  std::string listed = user.empty() ? ctx.CallerLogin().key : user;
  std::vector<MapRef> records = ctx.Store->All(world::kReactions);
  std::set<std::string> marked;
  if (!listed.empty()) {
    for (const MapRef& r : records) {
      if (Named(*r) && HeldBy(*r, listed)) {
        marked.insert(GroupKey(GroupOf(*r)));
      }
    }
  }
  std::map<std::string, Group> groups;
  for (std::size_t i = 0; i < records.size() && !marked.empty(); ++i) {
    const Map& r = *records[i];
    if (!Named(r)) continue;
    Group key_parts = GroupOf(r);
    std::string group_key = GroupKey(key_parts);
    if (!marked.contains(group_key)) continue;
    auto [it, fresh] = groups.try_emplace(group_key, std::move(key_parts));
    std::set<std::string>& users = it->second.users[support::Text(r, "name")];
    if (std::string one = support::Text(r, "user"); !one.empty()) users.insert(std::move(one));
    if (const Value* list = support::Field(r, "users"); list && list->is_list()) {
      for (const Value& id : *list->list()) {
        if (id.is_string() && !id.string_value().empty()) users.insert(id.string_value());
      }
    }
  }
  std::vector<Value> items;
  for (const auto& [key, g] : groups) items.push_back(Item(ctx, g));

  std::int64_t size = limit ? *limit : count ? *count : 0;
  twin::SortByKey(items, ItemKey);
  twin::PageResult paged = twin::Page(items, ItemKey, size, ctx.Query.Get("cursor"));
  if (!paged.ok) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  MapRef answer = twin::Object(
      {{"ok", true},
       {"items", Value(std::make_shared<List>(std::move(paged.page)))},
       {"response_metadata", Value(twin::Object({{"next_cursor", paged.next_cursor}}))}});
  if (count || page) {
    auto total = static_cast<std::int64_t>(items.size());
    std::int64_t per_page = size > 0 ? size : total;
    std::int64_t pages = per_page > 0 ? total / per_page + (total % per_page != 0) : 0;
    (*answer)["paging"] =
        twin::Object({{"count", static_cast<std::int64_t>((*answer)["items"].list()->size())},
                      {"page", page && *page >= 1 ? *page : 1},
                      {"pages", std::max<std::int64_t>(pages, 1)},
                      {"total", total}});
  }
  ctx.JSON(200, Value(answer));
}

}  // namespace slack
