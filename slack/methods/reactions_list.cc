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

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::List;
using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kUsers = "state_user";
constexpr std::string_view kMessages = "state_message";
constexpr std::string_view kReactions = "state_reaction";
constexpr std::string_view kFiles = "state_file";

// Message fields the item's message object carries when non-empty text.
constexpr std::string_view kMessageFields[] = {"text",    "user",      "bot_id", "username",
                                               "subtype", "thread_ts", "ts"};

struct reactionGroup {
  std::string channel;
  std::string ts;
  std::string file;
  // Each name once and each name's users once, in ascending order.
  std::map<std::string, std::set<std::string>> users;
};

// Records without a name belong to no group.
bool ivGetReactionsList_named(const Map& r) { return !support::Text(r, "name").empty(); }

// The record's item: its "channel", its "timestamp" (else "ts") and its
// "file" (else "file_id") texts.
reactionGroup ivGetReactionsList_group(const Map& r) {
  reactionGroup g;
  g.channel = support::Text(r, "channel");
  g.ts = support::Text(r, "timestamp");
  if (g.ts.empty()) g.ts = support::Text(r, "ts");
  g.file = support::Text(r, "file");
  if (g.file.empty()) g.file = support::Text(r, "file_id");
  return g;
}

std::string GroupKey(const reactionGroup& g) { return g.channel + '\0' + g.ts + '\0' + g.file; }

// True when the record's "user" text or a text of its "users" is login.
// REQUIRES: !login.empty().
bool ivGetReactionsList_heldBy(const Map& r, const std::string& login) {
  if (support::Text(r, "user") == login) return true;
  const Value* list = support::Field(r, "users");
  if (!list || !list->is_list()) return false;
  for (const Value& id : *list->list()) {
    if (id.is_string() && id.string_value() == login) return true;
  }
  return false;
}

// The caller scopes, or nullopt when there is no test (no record, no
// readable field, or nothing in it).
std::optional<std::vector<std::string>> ivGetReactionsList_scopeList(const MapRef& caller) {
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

void ivGetReactionsList_missingScope(twin::Ctx& ctx, const std::vector<std::string>& scopes) {
  support::FailMissingScope(ctx, "reactions:read", support::Join(scopes, ","));
}

void ivGetReactionsList_ratelimited(twin::Ctx& ctx) {
  ctx.JSONWithHeaders(429, Value(twin::Object({{"ok", false}, {"error", "ratelimited"}})),
                      {{"Retry-After", "30"}});
}

MapRef ivGetReactionsList_findMessage(twin::Ctx& ctx, const reactionGroup& g) {
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kMessages, "ts", g.ts)) {
    for (const twin::Store::Entry* e : *rows) {
      const Value* c = support::Field(*e->second, "channel");
      if (c && c->is_string() && c->string_value() == g.channel) return e->second;
    }
  }
  return nullptr;
}

std::string ivGetReactionsList_itemKey(const Value& item) {
  const Map& m = *item.map();
  std::string id;
  if (MapRef message = support::Object(m, "message")) id = support::Text(*message, "ts");
  if (id.empty()) {
    if (MapRef file = support::Object(m, "file")) id = support::Text(*file, "id");
  }
  return support::Text(m, "channel") + "/" + id;
}

ListRef Entries(const reactionGroup& g) {
  auto out = std::make_shared<List>();
  for (const auto& [name, users] : g.users) {
    out->emplace_back(
        twin::Object({{"name", name},
                      {"count", static_cast<std::int64_t>(users.size())},
                      {"users", Value(std::make_shared<List>(users.begin(), users.end()))}}));
  }
  return out;
}

Value Item(twin::Ctx& ctx, const reactionGroup& g) {
  if (!g.file.empty()) {
    MapRef file;
    if (MapRef stored = ctx.Store->Lookup(kFiles, "id", g.file)) {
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
  if (MapRef stored = ivGetReactionsList_findMessage(ctx, g)) {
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

}  // namespace

void Handle_iv_op_get_reactions_list(twin::Ctx& ctx) {
  std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
  if (!raw.empty()) {
    bool json_label =
        twin::text::ToLower(ctx.Headers.Get("Content-Type")).find("application/json") !=
        std::string::npos;
    std::optional<std::string> code =
        support::BodyCodeError(ctx.BodyResult().decode, json_label, /*unaccepted_as_json=*/false);
    if (!code && !json_label && raw.find('=') == std::string_view::npos) {
      code = "invalid_form_data";
    }
    if (code) {
      support::Fail(ctx, *code);
      return;
    }
  }
  auto arg = [&ctx](std::string_view name) {
    return std::string(twin::text::TrimSpace(ctx.Query.Get(name)));
  };
  std::string user = arg("user");
  if (!user.empty() && !ctx.Store->Lookup(kUsers, "id", user)) {
    support::Fail(ctx, "user_not_found");
    return;
  }
  bool ints_ok = true;
  std::optional<std::int64_t> limit = IntArg(arg("limit"), &ints_ok);
  std::optional<std::int64_t> count = ints_ok ? IntArg(arg("count"), &ints_ok) : std::nullopt;
  std::optional<std::int64_t> page = ints_ok ? IntArg(arg("page"), &ints_ok) : std::nullopt;
  if (!ints_ok) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.APIKey().ok) {
    support::Fail(
        ctx, twin::text::IsBlank(ctx.Headers.Get("Authorization")) ? "not_authed" : "invalid_auth");
    return;
  }
  twin::CallerResult caller = ctx.CallerIdentity();
  MapRef caller_record = caller.found ? caller.record : nullptr;
  if (std::optional<std::vector<std::string>> scopes =
          ivGetReactionsList_scopeList(caller_record)) {
    if (std::find(scopes->begin(), scopes->end(), "reactions:read") == scopes->end()) {
      ivGetReactionsList_missingScope(ctx, *scopes);
      return;
    }
  }
  if (caller_record && support::IsTrue(*caller_record, "rate_limited")) {
    ivGetReactionsList_ratelimited(ctx);
    return;
  }

  // Every record is read (the list answers the listed user's items with all
  // their reactions), but only the groups that user reacted in are built.
  std::string listed = user.empty() ? ctx.CallerLogin().key : user;
  std::vector<MapRef> records = ctx.Store->All(kReactions);
  std::set<std::string> marked;
  if (!listed.empty()) {
    for (const MapRef& r : records) {
      if (ivGetReactionsList_named(*r) && ivGetReactionsList_heldBy(*r, listed)) {
        marked.insert(GroupKey(ivGetReactionsList_group(*r)));
      }
    }
  }
  std::map<std::string, reactionGroup> groups;
  for (std::size_t i = 0; i < records.size() && !marked.empty(); ++i) {
    const Map& r = *records[i];
    if (!ivGetReactionsList_named(r)) continue;
    reactionGroup key_parts = ivGetReactionsList_group(r);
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
  twin::SortByKey(items, ivGetReactionsList_itemKey);
  twin::PageResult paged =
      twin::Page(items, ivGetReactionsList_itemKey, size, ctx.Query.Get("cursor"));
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
