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
constexpr std::string_view kMemberships = "state_membership";
constexpr std::string_view kReactions = "state_reaction";

constexpr std::int64_t kPerUserLimit = 23;
constexpr std::int64_t kDistinctLimit = 50;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool reactionsAdd_nameChar(char c) {
  return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '+' || c == '\'' || c == '-';
}

// ^[a-z0-9_+'\-]+(::skin-tone-[2-6])?$ as a single pass. No character of the
// suffix but its digit is a name character, so the suffix is either there
// whole or the name must be all name characters.
bool reactionsAdd_validName(std::string_view name) {
  constexpr std::string_view kTone = "::skin-tone-";
  std::string_view base = name;
  if (name.size() > kTone.size() + 1) {
    std::string_view tail = name.substr(name.size() - kTone.size() - 1);
    char digit = tail.back();
    if (tail.starts_with(kTone) && digit >= '2' && digit <= '6') {
      base = name.substr(0, name.size() - kTone.size() - 1);
    }
  }
  if (base.empty()) return false;
  for (char c : base) {
    if (!reactionsAdd_nameChar(c)) return false;
  }
  return true;
}

// ^[0-9]{1,12}\.[0-9]{1,6}$
bool reactionsAdd_validTs(std::string_view ts) {
  std::size_t dot = ts.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 12) return false;
  std::string_view frac = ts.substr(dot + 1);
  if (frac.empty() || frac.size() > 6) return false;
  for (char c : ts.substr(0, dot)) {
    if (!IsDigit(c)) return false;
  }
  for (char c : frac) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// The caller scopes, or nullopt when there is no test: only a list or a text
// "scopes" is read, and a blank text is an empty list.
std::optional<std::vector<std::string>> reactionsAdd_scopes(const MapRef& caller) {
  if (!caller) return std::nullopt;
  const Value* v = support::Field(*caller, "scopes");
  if (!v || !(v->is_list() || v->is_string())) return std::nullopt;
  return support::ScopeList(*v).value_or(std::vector<std::string>{});
}

struct FoundMessage {
  std::string key;
  MapRef record;
};

bool reactionsAdd_channelFits(const Map& m, const std::string& channel) {
  const Value* c = support::Field(m, "channel");
  return !c || !c->is_string() || c->string_value().empty() || c->string_value() == channel;
}

// The message under its usual key forms (one naming another channel is
// passed over), else the first in key order with that ts and a fitting
// channel.
std::optional<FoundMessage> reactionsAdd_findMessage(twin::Ctx& ctx, const std::string& channel,
                                                     const std::string& ts) {
  for (const std::string& key : support::KeyForms({channel, ts}, {":", "/", "#"})) {
    if (MapRef m = ctx.Store->Get(kMessages, key); m && reactionsAdd_channelFits(*m, channel)) {
      return FoundMessage{key, m};
    }
  }
  if (MapRef m = ctx.Store->Get(kMessages, ts); m && reactionsAdd_channelFits(*m, channel)) {
    return FoundMessage{ts, m};
  }
  const twin::Store::KeyIndex* rows = ctx.Store->Where(kMessages, "ts", ts);
  if (!rows) return std::nullopt;
  for (const twin::Store::Entry* e : *rows) {
    if (reactionsAdd_channelFits(*e->second, channel)) return FoundMessage{e->first, e->second};
  }
  return std::nullopt;
}

bool reactionsAdd_locked(const Map& m) {
  return support::IsTrue(m, "thread_locked") || support::IsTrue(m, "locked");
}

std::string reactionsAdd_reactionKey(const std::string& channel, const std::string& ts,
                                     const std::string& name) {
  return channel + ":" + ts + ":" + name;
}

std::vector<MapRef> reactionsAdd_itemReactions(twin::Ctx& ctx, const std::string& channel,
                                               const std::string& ts) {
  std::vector<MapRef> out;
  for (MapRef& r : ctx.Store->RecordsWhere(kReactions, "timestamp", ts)) {
    const Value* c = support::Field(*r, "channel");
    if (c && c->is_string() && c->string_value() == channel) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> reactionsAdd_usersOf(const Map& m) {
  std::vector<std::string> out;
  const Value* users = support::Field(m, "users");
  if (!users || !users->is_list()) return out;
  for (const Value& u : *users->list()) out.push_back(twin::AsString(u));
  return out;
}

bool reactionsAdd_containsUser(const std::vector<std::string>& users, const std::string& login) {
  for (const std::string& u : users) {
    if (u == login) return true;
  }
  return false;
}

std::int64_t reactionsAdd_limit(const Map& message, std::string_view field, std::int64_t fallback) {
  const Value* v = support::Field(message, field);
  if (!v) return fallback;
  std::int64_t n = twin::AsInt64(*v);
  return n > 0 ? n : fallback;
}

Value reactionsAdd_mergeMessageReactions(const Map& message, const std::string& name,
                                         const std::string& login) {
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
      std::vector<std::string> users = reactionsAdd_usersOf(*entry);
      if (!reactionsAdd_containsUser(users, login)) users.push_back(login);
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

void Handle_iv_op_post_reactions_add(twin::Ctx& ctx) {
  twin::CallerResult caller = ctx.CallerIdentity();
  MapRef caller_record = caller.found ? caller.record : nullptr;
  std::string login = ctx.CallerLogin().key;

  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  if (std::optional<std::vector<std::string>> scopes = reactionsAdd_scopes(caller_record)) {
    if (!reactionsAdd_containsUser(*scopes, "reactions:write")) {
      support::FailMissingScope(ctx, "reactions:write", support::Join(*scopes, ","));
      return;
    }
  }

  std::string content_type = twin::text::ToLower(ctx.Headers.Get("Content-Type"));
  bool json_label = content_type.find("application/json") != std::string::npos;
  twin::BodyResultValue body = ctx.BodyResult();
  if (std::optional<std::string> code =
          support::BodyCodeError(body.decode, json_label, /*unaccepted_as_json=*/false)) {
    support::Fail(ctx, *code);
    return;
  }
  if (content_type.find("x-www-form-urlencoded") != std::string::npos) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    if (raw.empty() || raw.find('=') == std::string_view::npos) {
      support::Fail(ctx, "invalid_form_data");
      return;
    }
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;

  std::string channel(twin::text::TrimSpace(support::Text(args, "channel")));
  std::string ts(twin::text::TrimSpace(support::Text(args, "timestamp")));
  if (channel.empty() || ts.empty()) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  std::string name_arg = support::Text(args, "name");
  std::string_view name_view = twin::text::TrimSpace(name_arg);
  while (!name_view.empty() && name_view.front() == ':') name_view.remove_prefix(1);
  while (!name_view.empty() && name_view.back() == ':') name_view.remove_suffix(1);
  std::string name(name_view);
  if (!reactionsAdd_validName(name)) {
    support::Fail(ctx, "invalid_name");
    return;
  }
  if (!reactionsAdd_validTs(ts)) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }

  MapRef channel_record = ctx.Store->Lookup(kChannels, "id", channel);
  if (!channel_record) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  if (support::IsTrue(*channel_record, "is_archived")) {
    support::Fail(ctx, "is_archived");
    return;
  }
  std::optional<FoundMessage> message = reactionsAdd_findMessage(ctx, channel, ts);
  if (!message) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  const Map& msg = *message->record;
  std::string type = support::Text(msg, "type");
  const Value* reactable = support::Field(msg, "reactable");
  if (support::IsTrue(msg, "not_reactable") ||
      (reactable && reactable->is_bool() && !reactable->bool_value()) || type == "file" ||
      type == "file_comment") {
    support::Fail(ctx, "not_reactable");
    return;
  }
  bool locked = reactionsAdd_locked(msg);
  std::string thread_ts = support::Text(msg, "thread_ts");
  if (!locked && !thread_ts.empty() && thread_ts != ts) {
    std::optional<FoundMessage> parent = reactionsAdd_findMessage(ctx, channel, thread_ts);
    locked = parent && reactionsAdd_locked(*parent->record);
  }
  if (locked) {
    support::Fail(ctx, "thread_locked");
    return;
  }
  if (ctx.Store->Count(kMemberships) > 0) {
    bool member = false;
    if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kMemberships, "channel", channel)) {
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

  std::string key = reactionsAdd_reactionKey(channel, ts, name);
  MapRef existing = ctx.Store->Get(kReactions, key);
  std::vector<MapRef> item = reactionsAdd_itemReactions(ctx, channel, ts);
  auto has_name = [&name](const MapRef& r) {
    const Value* n = support::Field(*r, "name");
    return n && n->is_string() && n->string_value() == name;
  };
  if (!existing) {
    for (const MapRef& r : item) {
      if (has_name(r)) {
        existing = r;
        break;
      }
    }
  }
  std::vector<std::string> users =
      existing ? reactionsAdd_usersOf(*existing) : std::vector<std::string>{};
  if (existing && reactionsAdd_containsUser(users, login)) {
    support::Fail(ctx, "already_reacted");
    return;
  }
  std::int64_t held = 0;
  std::set<std::string> names;
  bool name_present = false;
  for (const MapRef& r : item) {
    if (reactionsAdd_containsUser(reactionsAdd_usersOf(*r), login)) ++held;
    if (const Value* n = support::Field(*r, "name"); n && n->is_string()) {
      names.insert(n->string_value());
    }
    name_present = name_present || has_name(r);
  }
  if (held >= reactionsAdd_limit(msg, "max_reactions_per_user", kPerUserLimit)) {
    support::Fail(ctx, "too_many_reactions");
    return;
  }
  if (!name_present && static_cast<std::int64_t>(names.size()) >=
                           reactionsAdd_limit(msg, "max_distinct_reactions", kDistinctLimit)) {
    support::Fail(ctx, "too_many_emoji");
    return;
  }

  MapRef record = twin::CopyRecord(existing);
  users.push_back(login);
  (*record)["channel"] = channel;
  (*record)["timestamp"] = ts;
  (*record)["name"] = name;
  (*record)["users"] = std::make_shared<List>(users.begin(), users.end());
  (*record)["count"] = static_cast<std::int64_t>(users.size());
  ctx.Store->Put(kReactions, key, record);

  MapRef updated = twin::CopyRecord(message->record);
  (*updated)["channel"] = channel;
  if (support::Text(*updated, "ts").empty()) (*updated)["ts"] = ts;
  (*updated)["reactions"] = reactionsAdd_mergeMessageReactions(msg, name, login);
  ctx.Store->Put(kMessages, message->key, updated);

  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
