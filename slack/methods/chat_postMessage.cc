// POST /chat.postMessage: stores a message (or a thread reply, updating its
// parent) and answers the stored message.
#include <twin/ctx.h>
#include <twin/json.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/chat.h"
#include "slack/methods/chat_lookup.h"
#include "slack/methods/messages.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

// The bot icons live on the static-asset host, which is no service host, so
// answers carry these URLs unchanged.
constexpr std::string_view kStaticAssetOrigin = "https://a.slack-edge.com";

constexpr std::size_t kMaxAttachments = 100;

constexpr std::array<std::string_view, 12> kBlockTypes = {
    "actions", "call",  "context",  "divider",   "file",    "header",
    "image",   "input", "markdown", "rich_text", "section", "video"};

std::int64_t PlusOne(std::int64_t v) {
  return v == std::numeric_limits<std::int64_t>::max() ? v : v + 1;
}

bool BlocksValid(const List& blocks) {
  for (const Value& b : blocks) {
    if (!b.is_map()) return false;
    std::string type = support::Text(*b.map(), "type");
    if (type.empty()) return false;
    bool known = false;
    for (std::string_view t : kBlockTypes) known = known || t == type;
    if (!known) return false;
  }
  return true;
}

// The text of a single section block's mrkdwn or plain_text object, even when
// empty; nullopt for any other list.
std::optional<std::string> BlockFallbackText(const List& blocks) {
  if (blocks.size() != 1 || !blocks[0].is_map()) return std::nullopt;
  const Map& block = *blocks[0].map();
  if (support::Text(block, "type") != "section") return std::nullopt;
  MapRef text = support::Object(block, "text");
  if (!text) return std::nullopt;
  std::string kind = support::Text(*text, "type");
  if (kind != "mrkdwn" && kind != "plain_text") return std::nullopt;
  auto it = text->find("text");
  if (it == text->end() || !it->second.is_string()) return std::nullopt;
  return it->second.string_value();
}

// A one-letter prefix and the padded number. (Appending to a string rather
// than "X" + text keeps g++ 12's optimiser from a false -Wrestrict warning.)
std::string Prefixed(char prefix, std::int64_t n, int width) {
  std::string id(1, prefix);
  id += twin::text::PadInt(n, width);
  return id;
}

std::string BlockId(twin::Ctx& ctx) { return Prefixed('b', ctx.NextSeq("block:id"), 5); }

// Copies of the client's blocks with block ids filled in and mrkdwn section
// texts marked non-verbatim. The client's objects stay as they were.
// REQUIRES: every element is an object (blocksValid).
ListRef AugmentBlocks(twin::Ctx& ctx, const List& blocks) {
  auto out = std::make_shared<List>();
  out->reserve(blocks.size());
  for (const Value& b : blocks) {
    MapRef copy = twin::CopyRecord(b.map());
    if (support::Text(*copy, "block_id").empty()) {
      (*copy)["block_id"] = BlockId(ctx);
    }
    if (support::Text(*copy, "type") == "section") {
      MapRef text = support::Object(*copy, "text");
      if (text && support::Text(*text, "type") == "mrkdwn" && !text->contains("verbatim")) {
        MapRef marked = twin::CopyRecord(text);
        (*marked)["verbatim"] = false;
        (*copy)["text"] = marked;
      }
    }
    out->emplace_back(copy);
  }
  return out;
}

// The poster belongs to the channel by a membership record, by the channel's
// "members" list, or by its "is_member" flag.
bool IsMember(twin::Ctx& ctx, const Map& channel, const std::string& channel_id,
              const std::string& user_id) {
  // Both ids are non-empty here, so equal texts mean text fields.
  auto matches = [&](const MapRef& m) {
    return support::Text(*m, "channel") == channel_id && support::Text(*m, "user") == user_id;
  };
  // The usual key first: a record there with both fields settles it with
  // one read.
  if (MapRef usual = ctx.Store->Get(world::kMemberships, channel_id + ":" + user_id);
      usual && matches(usual)) {
    return true;
  }
  if (chat::HasMembershipRecord(*ctx.Store, channel_id, user_id)) return true;
  auto members = channel.find("members");
  if (members != channel.end() && members->second.is_list()) {
    for (const Value& m : *members->second.list()) {
      if (m.is_string() && m.string_value() == user_id) return true;
    }
  }
  return support::IsTrue(channel, "is_member");
}

struct PosterIdentity {
  std::string user_id;
  std::string team_id;
  std::string bot_id;
  std::string app_id;
  MapRef bot_profile;
};

MapRef BotProfile(twin::Ctx& ctx, const PosterIdentity& id, const std::string& name) {
  std::string icons = std::string(kStaticAssetOrigin) + "/80588/img/plugins/app/";
  return twin::Object({
      {"id", id.bot_id},
      {"app_id", id.app_id},
      {"name", name.empty() ? std::string("bot") : name},
      {"deleted", false},
      {"icons", Value(twin::Object({{"image_36", icons + "bot_36.png"},
                                    {"image_48", icons + "bot_48.png"},
                                    {"image_72", icons + "service_72.png"}}))},
      {"team_id", id.team_id},
      {"updated", ctx.Now().UnixSeconds()},
      {"user_id", id.user_id},
  });
}

// The user record to store under one key: a copy of what that key already
// holds (else of base), with only the missing identity fields added, so that
// changes other methods made to that record survive.
MapRef Completed(const MapRef& stored, const MapRef& base, const PosterIdentity& id) {
  MapRef rec = twin::CopyRecord(stored ? stored : base);
  auto fill = [&rec](std::string_view key, const std::string& value) {
    if (support::Text(*rec, key).empty()) {
      rec->insert_or_assign(std::string(key), Value(value));
    }
  };
  fill("id", id.user_id);
  fill("bot_id", id.bot_id);
  fill("app_id", id.app_id);
  if (!support::Object(*rec, "bot_profile")) {
    (*rec)["bot_profile"] = id.bot_profile;
  }
  fill("team_id", id.team_id);
  return rec;
}

// Gives the caller a complete bot identity. An incomplete one is filled from
// one "user:id" draw and written back to the caller's user records; those
// writes stay whatever the post answers later.
PosterIdentity Identity(twin::Ctx& ctx, const preamble::Call& call) {
  MapRef record = call.caller_record();
  PosterIdentity id;
  std::string name;
  if (record) {
    id.user_id = support::Text(*record, "id");
    id.team_id = support::Text(*record, "team_id");
    id.bot_id = support::Text(*record, "bot_id");
    id.app_id = support::Text(*record, "app_id");
    name = support::Text(*record, "name");
    id.bot_profile = support::Object(*record, "bot_profile");
  }
  bool complete = !id.user_id.empty() && !id.bot_id.empty() && !id.app_id.empty() && id.bot_profile;
  if (!complete) {
    std::int64_t n = ctx.NextSeq("user:id");
    if (id.user_id.empty()) id.user_id = Prefixed('U', n, 8);
    if (id.bot_id.empty()) id.bot_id = Prefixed('B', n, 9);
    if (id.app_id.empty()) id.app_id = Prefixed('A', n, 8);
    if (id.team_id.empty()) id.team_id = Prefixed('T', n, 8);
    if (!id.bot_profile) id.bot_profile = BotProfile(ctx, id, name);

    MapRef base = record ? record : twin::Object({{"name", "bot"}, {"is_bot", true}});
    MapRef at_id = ctx.Store->Get(world::kUsers, id.user_id);
    MapRef id_record = Completed(at_id, base, id);
    ctx.Store->Put(world::kUsers, id.user_id, id_record);

    std::string actor = ctx.Actor();
    MapRef at_actor = ctx.Store->Get(world::kUsers, actor);
    if (!actor.empty() && actor != id.user_id && (at_actor || !record)) {
      // With nothing stored under either key both copies come from the same
      // base, and one map serves both.
      MapRef actor_record = !at_actor && !at_id ? id_record : Completed(at_actor, base, id);
      ctx.Store->Put(world::kUsers, actor, actor_record);
    }
  }
  if (id.team_id.empty()) id.team_id = support::Text(*id.bot_profile, "team_id");
  return id;
}

// Updates the thread parent's reply fields after a reply. The user count is
// incremented with the list, never recounted from it.
void ApplyReply(twin::Ctx& ctx, const std::string& channel_id, const std::string& thread_ts,
                const std::string& reply_ts, const std::string& replier) {
  support::FoundRecord parent =
      world::FindMessageAt(*ctx.Store, channel_id, thread_ts, world::kStoredForm);
  if (!parent.record) return;
  MapRef copy = twin::CopyRecord(parent.record);
  std::string own_ts = support::Text(*copy, "ts");
  (*copy)["thread_ts"] = own_ts.empty() ? thread_ts : own_ts;
  (*copy)["latest_reply"] = reply_ts;
  auto count = copy->find("reply_count");
  (*copy)["reply_count"] = PlusOne(count == copy->end() ? 0 : twin::AsInt64(count->second));

  auto users = std::make_shared<List>();
  auto old_users = copy->find("reply_users");
  if (old_users != copy->end() && old_users->second.is_list()) *users = *old_users->second.list();
  bool seen = false;
  for (const Value& u : *users) seen = seen || (u.is_string() && u.string_value() == replier);
  if (!seen) users->emplace_back(replier);
  (*copy)["reply_users"] = users;

  auto users_count = copy->find("reply_users_count");
  std::int64_t n = users_count == copy->end() ? 0 : twin::AsInt64(users_count->second);
  (*copy)["reply_users_count"] = seen ? n : PlusOne(n);
  ctx.Store->Put(world::kMessages, parent.key, copy);
}

}  // namespace

void ChatPostMessage(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();

  std::string channel_arg(twin::text::TrimSpace(support::Text(args, "channel")));
  if (channel_arg.empty()) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  std::optional<world::TargetChannel> target =
      world::Target(ctx, world::FindChannel(*ctx.Store, channel_arg), channel_arg);
  if (!target) return;
  const MapRef channel = target->record;
  const std::string& channel_id = target->id;

  PosterIdentity poster = Identity(ctx, call);

  if (!IsMember(ctx, *channel, channel_id, poster.user_id)) {
    support::Fail(ctx, "not_in_channel");
    return;
  }

  bool has_markdown = args.contains("markdown_text");
  bool has_text = args.contains("text");
  support::ArrayArg blocks = support::ReadArrayArg(args, "blocks");
  support::ArrayArg attachments = support::ReadArrayArg(args, "attachments");
  if (has_markdown && (has_text || blocks.given)) {
    support::Fail(ctx, "markdown_text_conflict");
    return;
  }
  if (blocks.given && (!blocks.readable || !BlocksValid(*blocks.list))) {
    ctx.JSON(200,
             Value(twin::Object(
                 {{"ok", false}, {"error", "invalid_blocks"}, {"errors", Value::EmptyList()}})));
    return;
  }
  if (attachments.given && attachments.readable && attachments.list->size() > kMaxAttachments) {
    support::Fail(ctx, "too_many_attachments");
    return;
  }

  // A Value, so that a long text is shared by the argument, the block and
  // the record instead of copied into each under the lock.
  Value message_text;
  if (has_markdown) {
    message_text = support::TextValue(args, "markdown_text");
  } else if (has_text || !blocks.given) {
    message_text = support::TextValue(args, "text");
  } else {
    message_text = BlockFallbackText(*blocks.list).value_or("");
  }

  // The ts first, then the block ids.
  std::string ts = world::NewTs(ctx);
  ListRef stored_blocks;
  if (blocks.given) {
    stored_blocks = AugmentBlocks(ctx, *blocks.list);
  } else if (!message_text.string_value().empty()) {
    Value text_element(twin::Object({{"type", "text"}, {"text", message_text}}));
    Value section(twin::Object(
        {{"type", "rich_text_section"}, {"elements", Value(twin::Array({text_element}))}}));
    stored_blocks =
        twin::Array({Value(twin::Object({{"type", "rich_text"},
                                         {"block_id", BlockId(ctx)},
                                         {"elements", Value(twin::Array({section}))}}))});
  } else {
    stored_blocks = std::make_shared<List>();
  }

  std::string username = support::Text(args, "username");
  std::string thread_ts = support::Text(args, "thread_ts");
  MapRef message = twin::Object({
      {"channel", channel_id},
      {"ts", ts},
      {"type", "message"},
      {"text", message_text},
      {"user", poster.user_id},
      {"bot_id", poster.bot_id},
      {"app_id", poster.app_id},
      {"bot_profile", poster.bot_profile},
      {"team", poster.team_id},
      // Stored messages keep their blocks and attachments as text.
      {"blocks", twin::Compacted(Value(stored_blocks))},
  });
  if (!username.empty()) (*message)["username"] = username;
  if (!thread_ts.empty()) (*message)["thread_ts"] = thread_ts;
  if (attachments.given && attachments.readable) {
    (*message)["attachments"] = twin::Compacted(Value(attachments.list));
  }
  ctx.Store->Put(world::kMessages, world::MessageKey(channel_id, ts), message);

  if (!thread_ts.empty() && thread_ts != ts) {
    ApplyReply(ctx, channel_id, thread_ts, ts, poster.user_id);
  }

  MapRef answered = twin::CopyRecord(message);
  answered->erase("channel");
  if (username.empty()) (*answered)["username"] = nullptr;
  ctx.JSON(200, Value(twin::Object(
                    {{"ok", true}, {"channel", channel_id}, {"ts", ts}, {"message", answered}})));
}

}  // namespace slack
