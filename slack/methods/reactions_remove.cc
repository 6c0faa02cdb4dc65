// POST /reactions.remove: takes the caller off one emoji name of a message,
// file or file comment; the reaction record goes with its last user, and a
// message's "reactions" mirror is stripped in the same request.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/url.h>
#include <twin/value.h>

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
using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMessages = "state_message";
constexpr std::string_view kMemberships = "state_membership";
constexpr std::string_view kReactions = "state_reaction";
constexpr std::string_view kFiles = "state_file";
constexpr std::string_view kFileComments = "state_file_comment";

constexpr std::size_t kMaxNameBytes = 100;

// The scope text, or nullopt when there is no test: a list's non-empty text
// elements joined untrimmed, or a non-blank text as stored.
std::optional<std::string> ivReactionsRemoveScopes(const MapRef& caller) {
  if (!caller) return std::nullopt;
  const Value* v = support::Field(*caller, "scopes");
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

bool ivReactionsRemoveHasScope(std::string_view scopes) {
  for (std::string_view piece : twin::text::Split(scopes, ",")) {
    if (twin::text::TrimSpace(piece) == "reactions:write") return true;
  }
  return false;
}

std::string ivReactionsRemoveContentType(twin::Ctx& ctx) {
  return twin::MediaTypeLax(ctx.Headers.Get("Content-Type"));
}

bool ivReactionsRemoveIsFormLabel(std::string_view media_type) {
  return media_type == "application/x-www-form-urlencoded" ||
         media_type.starts_with("multipart/form-data");
}

std::string_view StripColons(std::string_view s) {
  while (!s.empty() && s.front() == ':') s.remove_prefix(1);
  while (!s.empty() && s.back() == ':') s.remove_suffix(1);
  return s;
}

bool ivReactionsRemoveValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  std::string_view core = StripColons(name);
  if (core.empty()) return false;
  for (char c : core) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '+' || c == ':' || c == '.' || c == '\'';
    if (!ok) return false;
  }
  return true;
}

MapRef ivReactionsRemoveFindChannel(twin::Ctx& ctx, const std::string& channel) {
  if (channel.empty()) return nullptr;
  return ctx.Store->Lookup(kChannels, "id", channel);
}

// The message's "ts", or its "timestamp" when "ts" is empty or not text.
std::string TsOf(const Map& m) {
  std::string ts = support::Text(m, "ts");
  return ts.empty() ? support::Text(m, "timestamp") : ts;
}

bool ChannelFits(const Map& m, const std::string& channel) {
  const Value* c = support::Field(m, "channel");
  return !c || !c->is_string() || c->string_value().empty() || c->string_value() == channel;
}

struct FoundMessage {
  std::string key;
  MapRef record;
};

std::optional<FoundMessage> ivReactionsRemoveFindMessage(twin::Ctx& ctx, const std::string& channel,
                                                         const std::string& ts) {
  for (const std::string& key : support::KeyForms({channel, ts}, {":", "/", "|", "#"})) {
    if (MapRef m = ctx.Store->Get(kMessages, key)) return FoundMessage{key, m};
  }
  // Only a message whose "ts" (else "timestamp") is ts can match.
  for (const twin::Store::Entry* e : items::MessagesAt(*ctx.Store, ts)) {
    if (TsOf(*e->second) == ts && ChannelFits(*e->second, channel)) {
      return FoundMessage{e->first, e->second};
    }
  }
  return std::nullopt;
}

struct Item {
  std::string channel;
  std::string ts;
  std::string file;
  std::string file_comment;
};

bool ivReactionsRemoveReactionMatches(const Map& r, const Item& item, std::string_view name) {
  if (!twin::text::EqualFold(StripColons(support::Text(r, "name")), StripColons(name))) {
    return false;
  }
  if (!item.file.empty()) return support::Text(r, "file") == item.file;
  if (!item.file_comment.empty()) return support::Text(r, "file_comment") == item.file_comment;
  std::string ts = support::Text(r, "timestamp");
  if (ts.empty()) ts = support::Text(r, "ts");
  return ts == item.ts && ChannelFits(r, item.channel);
}

bool ivReactionsRemoveIsAuthor(const Map& r, const std::string& login) {
  const Value* users = support::Field(r, "users");
  if (users && users->is_list()) {
    for (const Value& u : *users->list()) {
      if (twin::AsString(u) == login) return true;
    }
    return false;
  }
  const Value* user = support::Field(r, "user");
  if (!user) return true;
  return user->is_string() && user->string_value() == login;
}

// The users left once login is taken out; nullopt when the field is no list.
std::optional<std::vector<Value>> UsersWithout(const Map& m, const std::string& login) {
  const Value* users = support::Field(m, "users");
  if (!users || !users->is_list()) return std::nullopt;
  std::vector<Value> left;
  for (const Value& u : *users->list()) {
    if (twin::AsString(u) != login) left.push_back(u);
  }
  return left;
}

// Every entry of the name loses the caller and has its count brought in line
// with its users; entries left without users go.
ListRef ivReactionsRemoveStripMessageReaction(const List& reactions, std::string_view name,
                                              const std::string& login) {
  auto out = std::make_shared<List>();
  for (const Value& e : reactions) {
    if (!e.is_map() ||
        !twin::text::EqualFold(StripColons(support::Text(*e.map(), "name")), StripColons(name))) {
      out->push_back(e);
      continue;
    }
    std::optional<std::vector<Value>> left = UsersWithout(*e.map(), login);
    if (!left || left->empty()) continue;
    MapRef entry = twin::CopyRecord(e.map());
    (*entry)["count"] = static_cast<std::int64_t>(left->size());
    (*entry)["users"] = std::make_shared<List>(std::move(*left));
    out->emplace_back(entry);
  }
  return out;
}

bool IsFalse(const Map& m, std::string_view key) {
  const Value* v = support::Field(m, key);
  return v && v->is_bool() && !v->bool_value();
}

}  // namespace

void Handle_iv_op_post_reactions_remove(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  twin::CallerResult caller = ctx.CallerIdentity();
  if (std::optional<std::string> scopes =
          ivReactionsRemoveScopes(caller.found ? caller.record : nullptr)) {
    if (!ivReactionsRemoveHasScope(*scopes)) {
      support::FailMissingScope(ctx, "reactions:write", *scopes);
      return;
    }
  }

  bool form_label = ivReactionsRemoveIsFormLabel(ivReactionsRemoveContentType(ctx));
  twin::BodyResultValue body = ctx.BodyResult();
  if (std::optional<std::string> code =
          support::BodyCodeError(body.decode, !form_label, /*unaccepted_as_json=*/false)) {
    support::Fail(ctx, *code);
    return;
  }
  if (form_label) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    if (!raw.empty() && raw.find('=') == std::string_view::npos) {
      support::Fail(ctx, "invalid_form_data");
      return;
    }
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;
  auto arg = [&args](std::string_view name) {
    return std::string(twin::text::TrimSpace(support::Text(args, name)));
  };
  Item item{arg("channel"), arg("timestamp"), arg("file"), arg("file_comment")};
  std::string name = arg("name");

  bool names_file = !item.file.empty() || !item.file_comment.empty();
  if (!names_file && (item.channel.empty() || item.ts.empty())) {
    support::Fail(ctx, "no_item_specified");
    return;
  }
  if (!ivReactionsRemoveValidName(name)) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  MapRef channel = ivReactionsRemoveFindChannel(ctx, item.channel);
  std::optional<FoundMessage> message;
  if (!names_file) {
    if (!channel) {
      support::Fail(ctx, "channel_not_found");
      return;
    }
    message = ivReactionsRemoveFindMessage(ctx, item.channel, item.ts);
    if (!message) {
      support::Fail(ctx, "message_not_found");
      return;
    }
  }
  if (!item.file.empty() && !ctx.Store->Lookup(kFiles, "id", item.file)) {
    support::Fail(ctx, "file_not_found");
    return;
  }
  if (!item.file_comment.empty() && !ctx.Store->Lookup(kFileComments, "id", item.file_comment)) {
    support::Fail(ctx, "file_comment_not_found");
    return;
  }
  if (message && (support::IsTrue(*message->record, "locked") ||
                  support::IsTrue(*message->record, "thread_locked"))) {
    support::Fail(ctx, "thread_locked");
    return;
  }

  std::string login = ctx.CallerLogin().key;
  std::string reaction_key;
  MapRef reaction;
  // The item's records: by file, by file comment, else by ts (the message
  // branch has one). The name, ignoring case, picks among those few.
  const twin::Store::KeyIndex* rows =
      !item.file.empty()           ? ctx.Store->Where(kReactions, "file", item.file)
      : !item.file_comment.empty() ? ctx.Store->Where(kReactions, "file_comment", item.file_comment)
                                   : ctx.Store->Where(kReactions, items::kReactionsByTs, item.ts);
  if (rows) {
    for (const twin::Store::Entry* e : *rows) {
      if (ivReactionsRemoveReactionMatches(*e->second, item, name) &&
          ivReactionsRemoveIsAuthor(*e->second, login)) {
        reaction_key = e->first;
        reaction = e->second;
        break;
      }
    }
  }
  if (!reaction) {
    support::Fail(ctx, "no_reaction");
    return;
  }

  if (!item.channel.empty()) {
    MapRef membership;
    for (const std::string& key :
         {item.channel + ":" + login, item.channel + "/" + login, login + ":" + item.channel}) {
      if ((membership = ctx.Store->Get(kMemberships, key))) break;
    }
    if ((membership && IsFalse(*membership, "is_member")) ||
        (channel && IsFalse(*channel, "is_member"))) {
      support::Fail(ctx, "no_permission");
      return;
    }
  }

  std::optional<std::vector<Value>> left = UsersWithout(*reaction, login);
  if (left && !left->empty()) {
    MapRef copy = twin::CopyRecord(reaction);
    (*copy)["count"] = static_cast<std::int64_t>(left->size());
    (*copy)["users"] = std::make_shared<List>(std::move(*left));
    ctx.Store->Put(kReactions, reaction_key, copy);
  } else {
    ctx.Store->Delete(kReactions, reaction_key);
  }

  if (message) {
    const Value* reactions = support::Field(*message->record, "reactions");
    if (reactions && reactions->is_list()) {
      ListRef stripped = ivReactionsRemoveStripMessageReaction(*reactions->list(), name, login);
      MapRef copy = twin::CopyRecord(message->record);
      if (stripped->empty()) {
        copy->erase("reactions");
      } else {
        (*copy)["reactions"] = stripped;
      }
      ctx.Store->Put(kMessages, message->key, copy);
    }
  }
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
