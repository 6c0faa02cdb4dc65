// POST /reactions.remove: takes the caller off one emoji name of a message,
// file or file comment; the reaction record goes with its last user, and a
// message's "reactions" mirror is stripped in the same request.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <optional>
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
using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

// The message under one of its key forms (whatever channel it names), else
// the first in key order with that ts and a fitting channel.
std::optional<support::FoundRecord> FindMessage(twin::Ctx& ctx, const std::string& channel,
                                                const std::string& ts) {
  for (const std::string& key : support::KeyForms({channel, ts}, {":", "/", "|", "#"})) {
    if (MapRef m = ctx.Store->Get(world::kMessages, key)) return support::FoundRecord{key, m};
  }
  // Only a message whose "ts" (else "timestamp") is ts can match.
  for (const twin::Store::Entry* e : items::MessagesAt(*ctx.Store, ts)) {
    if (items::TextOr(*e->second, "ts", "timestamp") == ts &&
        items::ChannelFits(*e->second, channel)) {
      return support::FoundRecord{e->first, e->second};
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

bool ReactionMatches(const Map& r, const Item& item, std::string_view name) {
  if (!items::SameReactionName(support::Text(r, "name"), name)) return false;
  if (!item.file.empty()) return support::Text(r, "file") == item.file;
  if (!item.file_comment.empty()) return support::Text(r, "file_comment") == item.file_comment;
  return items::TextOr(r, "timestamp", "ts") == item.ts && items::ChannelFits(r, item.channel);
}

bool IsAuthor(const Map& r, const std::string& login) {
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
ListRef StripMessageReaction(const List& reactions, std::string_view name,
                             const std::string& login) {
  auto out = std::make_shared<List>();
  for (const Value& e : reactions) {
    if (!e.is_map() || !items::SameReactionName(support::Text(*e.map(), "name"), name)) {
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

}  // namespace

void ReactionsRemove(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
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
  if (!items::IsLooseReactionName(name)) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  MapRef channel =
      item.channel.empty() ? nullptr : ctx.Store->Lookup(world::kChannels, "id", item.channel);
  std::optional<support::FoundRecord> message;
  if (!names_file) {
    if (!channel) {
      support::Fail(ctx, "channel_not_found");
      return;
    }
    message = FindMessage(ctx, item.channel, item.ts);
    if (!message) {
      support::Fail(ctx, "message_not_found");
      return;
    }
  }
  if (!item.file.empty() && !ctx.Store->Lookup(world::kFiles, "id", item.file)) {
    support::Fail(ctx, "file_not_found");
    return;
  }
  if (!item.file_comment.empty() &&
      !ctx.Store->Lookup(world::kFileComments, "id", item.file_comment)) {
    support::Fail(ctx, "file_comment_not_found");
    return;
  }
  if (message && items::Locked(*message->record)) {
    support::Fail(ctx, "thread_locked");
    return;
  }

  std::string login = ctx.CallerLogin().key;
  std::string reaction_key;
  MapRef reaction;
  // The item's records: by file, by file comment, else by ts (the message
  // branch has one). The name, ignoring case, picks among those few.
  const twin::Store::KeyIndex* rows =
      !item.file.empty() ? ctx.Store->Where(world::kReactions, "file", item.file)
      : !item.file_comment.empty()
          ? ctx.Store->Where(world::kReactions, "file_comment", item.file_comment)
          : ctx.Store->Where(world::kReactions, items::kReactionsByTs, item.ts);
  if (rows) {
    for (const twin::Store::Entry* e : *rows) {
      if (ReactionMatches(*e->second, item, name) && IsAuthor(*e->second, login)) {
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
      if ((membership = ctx.Store->Get(world::kMemberships, key))) break;
    }
    if ((membership && items::IsFalse(*membership, "is_member")) ||
        (channel && items::IsFalse(*channel, "is_member"))) {
      support::Fail(ctx, "no_permission");
      return;
    }
  }

  std::optional<std::vector<Value>> left = UsersWithout(*reaction, login);
  if (left && !left->empty()) {
    MapRef copy = twin::CopyRecord(reaction);
    (*copy)["count"] = static_cast<std::int64_t>(left->size());
    (*copy)["users"] = std::make_shared<List>(std::move(*left));
    ctx.Store->Put(world::kReactions, reaction_key, copy);
  } else {
    ctx.Store->Delete(world::kReactions, reaction_key);
  }

  if (message) {
    const Value* reactions = support::Field(*message->record, "reactions");
    if (reactions && reactions->is_list()) {
      ListRef stripped = StripMessageReaction(*reactions->list(), name, login);
      MapRef copy = twin::CopyRecord(message->record);
      if (stripped->empty()) {
        copy->erase("reactions");
      } else {
        (*copy)["reactions"] = stripped;
      }
      ctx.Store->Put(world::kMessages, message->key, copy);
    }
  }
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
