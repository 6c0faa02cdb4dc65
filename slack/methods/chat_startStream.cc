// POST /chat.startStream: creates a message in the streaming state. Behind a
// gate that admits bot tokens; user tokens never reach it.
#include <twin/ctx.h>
#include <twin/json.h>
#include <twin/text.h>
#include <twin/value.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "slack/methods/chat.h"
#include "slack/methods/chat_lookup.h"
#include "slack/methods/messages.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

// The four accepted chunk types; ChunksValid also uses them as the key names that a chunk without
// a "type" must carry.
constexpr std::array<std::string_view, 4> kChunkTypes = {"markdown_text", "task_update",
                                                         "plan_update", "blocks"};

// The comparison is exact and case-sensitive, so "Blocks" or " blocks" is rejected.
bool IsChunkType(std::string_view t) {
  for (std::string_view k : kChunkTypes) {
    if (k == t) return true;
  }
  return false;
}

// A field counts as given only when it carries content. Null, a blank text, an empty list and an
// empty object all count as absent. Any other value counts as present, so false or 0 does. For
// example, "  " is absent and false is present.
bool Present(const Map& args, std::string_view key) {
  const Value* v = support::Field(args, key);
  if (v == nullptr || v->is_null()) return false;
  if (v->is_string()) return !twin::text::IsBlank(v->string_value());
  if (v->is_list()) return !v->list()->empty();
  if (v->is_map()) return !v->map()->empty();
  return true;
}

// The chunk list, empty when absent; nullopt when unreadable.
std::optional<ListRef> ReadChunks(const Map& args) {
  // This is the parser's view, not Present's: a blank text or an empty list gives an empty list,
  // not a failure. Only a value of another type (number, bool, object) or a text that is not a
  // JSON array gives nullopt. For example, "{}" gives nullopt and the caller answers
  // invalid_arguments.
  const Value* v = support::Field(args, "chunks");
  if (v == nullptr || v->is_null()) return std::make_shared<twin::List>();
  if (v->is_list()) return v->list();
  if (!v->is_string()) return std::nullopt;
  std::string_view t = twin::text::TrimSpace(v->string_value());
  if (t.empty()) return std::make_shared<twin::List>();
  twin::json::ReadResult r = twin::json::Read(t);
  if (r.ok && r.value.is_list()) return r.value.list();
  return std::nullopt;
}

// An empty list is valid. Each element must be an object. When its "type" is non-empty it must be
// one of the four names; otherwise the object must hold at least one key spelled like a chunk
// type.
bool ChunksValid(const twin::List& chunks) {
  for (const Value& c : chunks) {
    if (!c.is_map()) return false;
    const Map& chunk = *c.map();
    std::string type = support::Text(chunk, "type");
    if (!type.empty()) {
      if (!IsChunkType(type)) return false;
      continue;
    }
    bool named = false;
    for (std::string_view k : kChunkTypes) named = named || chunk.contains(k);
    if (!named) return false;
  }
  return true;
}

// An empty channel or login is never a member. Each key form of the channel and login, joined by
// ":", "/" or "#", is looked up in the memberships table before falling back to
// chat::HasMembershipRecord.
bool IsMember(twin::Ctx& ctx, const std::string& channel, const std::string& login) {
  if (channel.empty() || login.empty()) return false;
  for (const std::string& key : support::KeyForms({channel, login}, {":", "/", "#"})) {
    if (ctx.Store->Get(world::kMemberships, key)) return true;
  }
  return chat::HasMembershipRecord(*ctx.Store, channel, login);
}

}  // namespace

// Checks run in this order and the first failure answers: channel exists, caller is a member,
// channel not archived, chunks readable and valid, not both markdown and chunks, both recipients
// given. Nothing is stored until every check passes.
void ChatStartStream(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();

  const std::string channel_arg = support::Text(args, "channel");
  // The channel is looked up only by the argument used as a key, with no search by id.
  MapRef channel = channel_arg.empty() ? nullptr : ctx.Store->Get(world::kChannels, channel_arg);
  if (!channel) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  const std::string login = ctx.CallerLogin().key;
  if (!IsMember(ctx, channel_arg, login)) {
    support::Fail(ctx, "not_in_channel");
    return;
  }
  if (support::IsTrue(*channel, "is_archived")) {
    support::Fail(ctx, "is_archived");
    return;
  }
  const bool has_markdown = Present(args, "markdown_text");
  const bool has_chunks = Present(args, "chunks");
  // ReadChunks runs even when has_chunks is false, so a value like 5 for "chunks" still fails as
  // invalid_arguments, while a blank text or an empty list passes and stores no chunks.
  std::optional<ListRef> chunks = ReadChunks(args);
  if (!chunks || (has_chunks && !ChunksValid(**chunks))) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  // This comes after the validity check, so invalid chunks sent together with markdown report
  // invalid_arguments, not the conflict.
  if (has_markdown && has_chunks) {
    support::Fail(ctx, "cannot_provide_both_markdown_text_and_chunks");
    return;
  }
  if (!Present(args, "recipient_user_id")) {
    support::Fail(ctx, "missing_recipient_user_id");
    return;
  }
  if (!Present(args, "recipient_team_id")) {
    support::Fail(ctx, "missing_recipient_team_id");
    return;
  }

  // One ts serves as both the store key and the answer, so the caller can address this message in
  // later stream calls.
  const std::string ts = world::NewTsWrapped(ctx);
  // The stored message and the answer carry the record's channel id, but the store key at the Put
  // below is built from the raw argument.
  std::string channel_id = world::ChannelIdOr(*channel, channel_arg);
  const std::string markdown = support::Text(args, "markdown_text");
  MapRef message = twin::Object({
      {"type", "message"},
      {"channel", channel_id},
      {"ts", ts},
      {"user", login},
      {"streaming_state", "streaming"},
      {"recipient_user_id", support::Text(args, "recipient_user_id")},
      {"recipient_team_id", support::Text(args, "recipient_team_id")},
      {"text", has_markdown ? markdown : std::string()},
  });
  if (has_markdown) (*message)["markdown_text"] = markdown;
  if (has_chunks) (*message)["chunks"] = *chunks;
  // A thread_ts of "0" means no thread and is not stored.
  if (std::string thread_ts = support::Text(args, "thread_ts");
      !thread_ts.empty() && thread_ts != "0") {
    (*message)["thread_ts"] = thread_ts;
  }
  // Optional display fields are copied only when they have non-empty text.
  for (std::string_view key : {"username", "icon_emoji", "icon_url", "task_display_mode"}) {
    if (std::string v = support::Text(args, key); !v.empty()) (*message)[std::string(key)] = v;
  }
  ctx.Store->Put(world::kMessages, world::MessageKey(channel_arg, ts), message);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", channel_id}, {"ts", ts}})));
}

}  // namespace slack
