// POST /chat.stopStream: writes a streamed message's final text and state and
// answers the finished message. "chunks" is read only as a JSON list.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/value.h>

#include <array>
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

using twin::Map;
using twin::MapRef;
using twin::Value;

// Compared exactly.
constexpr std::array<std::string_view, 5> kStreamingWords = {"start", "started", "streaming",
                                                             "active_stream", "streaming_started"};
// Compared exactly as well, so "Final" or "done" matches neither list.
constexpr std::array<std::string_view, 6> kFinishedWords = {"ended",    "final",     "stopped",
                                                            "complete", "completed", "finalized"};

// Unlike a content check, an empty text or an empty list counts as given. So markdown_text "" sent
// together with chunks already triggers the conflict error.
bool Given(const Map& args, std::string_view key) {
  const Value* v = support::Field(args, key);
  return v && !v->is_null();
}

// Some record whose "channel" text is channel, and, with a login, whose user
// ("user" text, else "user_id" text) is the login or empty.
bool HasRecord(const twin::Store& store, const std::string& channel, const std::string& login) {
  // An empty channel never matches. With no login, any membership indexed under that "channel"
  // text is enough.
  if (channel.empty()) return false;
  if (login.empty()) return store.Where(world::kMemberships, "channel", channel) != nullptr;
  // These buckets also hold records that name the channel only by
  // "channel_id", which do not count here.
  for (const std::string& bucket :
       {chat::MemberBucket(channel, login), chat::UserlessMemberBucket(channel)}) {
    if (const twin::Store::KeyIndex* rows =
            store.Where(world::kMemberships, chat::kMembershipsByMember, bucket)) {
      for (const twin::Store::Entry* e : *rows) {
        // The row must name the channel in "channel" exactly; rows naming it only through
        // "channel_id" are skipped.
        if (support::Text(*e->second, "channel") == channel) return true;
      }
    }
  }
  return false;
}

// The record's id is tried first, then the raw argument. The key-form lookup, with separators "/",
// ":" and "#", uses the id only, and runs only when there is a login.
bool IsMember(twin::Ctx& ctx, const std::string& channel_id, const std::string& channel_arg,
              const std::string& login) {
  if (HasRecord(*ctx.Store, channel_id, login) || HasRecord(*ctx.Store, channel_arg, login)) {
    return true;
  }
  if (login.empty()) return false;
  for (const std::string& key : support::KeyForms({channel_id, login}, {"/", ":", "#"})) {
    if (ctx.Store->Get(world::kMemberships, key)) return true;
  }
  return false;
}

// The caller owns the message when any of its non-empty ids (login, bot_id, app_id) equals the
// same field of the message. Example: login "U1", message user "U2" with bot_id "B1", caller
// bot_id "" → not owned. Only a caller with none of the three ids falls through, and then any
// message with a bot_id is owned.
bool Owned(const Map& message, const std::string& login, const std::string& bot_id,
           const std::string& app_id) {
  if (!login.empty() && login == support::Text(message, "user")) return true;
  if (!bot_id.empty() && bot_id == support::Text(message, "bot_id")) return true;
  if (!app_id.empty() && app_id == support::Text(message, "app_id")) return true;
  if (!login.empty() || !bot_id.empty() || !app_id.empty()) return false;
  return !support::Text(message, "bot_id").empty();
}

// Fields are tried in this order. The first one whose word appears in either list decides; an
// empty or unknown word passes on to the next field. Example: streaming_state "" and state
// "stopped" → false. With no decisive word anywhere, the boolean is_streaming decides.
bool Streaming(const Map& message) {
  for (std::string_view field : {"streaming_state", "lifecycle_state", "state", "status"}) {
    std::string word = support::Text(message, field);
    for (std::string_view w : kStreamingWords) {
      if (word == w) return true;
    }
    for (std::string_view w : kFinishedWords) {
      if (word == w) return false;
    }
  }
  return support::IsTrue(message, "is_streaming");
}

// Builds the answer's view of the message: ts, the given text and state "final", plus the identity
// fields that have non-empty text. A stored subtype wins; otherwise a message with a bot_id gets
// "bot_message". Blocks appear only when the stored value is a list.
MapRef AnswerMessage(const Map& stored, const std::string& ts, const std::string& text) {
  MapRef m =
      twin::Object({{"type", "message"}, {"ts", ts}, {"text", text}, {"streaming_state", "final"}});
  for (std::string_view key : {"bot_id", "app_id", "team", "user", "thread_ts"}) {
    if (std::string v = support::Text(stored, key); !v.empty()) (*m)[std::string(key)] = v;
  }
  if (std::string subtype = support::Text(stored, "subtype"); !subtype.empty()) {
    (*m)["subtype"] = subtype;
  } else if (!support::Text(stored, "bot_id").empty()) {
    (*m)["subtype"] = "bot_message";
  }
  if (const Value* blocks = support::Field(stored, "blocks"); blocks && blocks->is_list()) {
    (*m)["blocks"] = *blocks;
  }
  return m;
}

}  // namespace

// Check order: channel and ts given, not both markdown and chunks, channel resolves, caller is a
// member, message found, caller owns it, message is streaming, kind matches the recorded mode.
// Only then is anything written.
void ChatStopStream(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const std::string channel_arg = support::Text(args, "channel");
  const std::string ts = support::Text(args, "ts");
  if (channel_arg.empty() || ts.empty()) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  const bool has_markdown = Given(args, "markdown_text");
  const bool has_chunks = Given(args, "chunks");
  if (has_markdown && has_chunks) {
    support::Fail(ctx, "cannot_provide_both_markdown_text_and_chunks");
    return;
  }
  std::optional<world::TargetChannel> target = world::Target(
      ctx, support::FindByKeyOrId(*ctx.Store, world::kChannels, channel_arg).record, channel_arg);
  // When no target is found the handler returns here and writes no answer of its own.
  if (!target) return;
  const MapRef channel = target->record;
  const std::string& channel_id = target->id;
  const std::string login = ctx.CallerLogin().key;
  std::string bot_id, app_id;
  // Without a caller record, bot_id and app_id stay empty, so Owned can match by login only.
  if (twin::MapRef caller = call.caller_record()) {
    bot_id = support::Text(*caller, "bot_id");
    app_id = support::Text(*caller, "app_id");
  }
  if (!IsMember(ctx, channel_id, channel_arg, login)) {
    support::Fail(ctx, "not_in_channel");
    return;
  }
  // The message may be keyed under the channel id or the raw argument; found.key is reused at the
  // Put so the same entry is overwritten.
  support::FoundRecord found =
      world::FindMessageOfEitherChannel(*ctx.Store, channel_id, channel_arg, ts);
  if (!found.record) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  const Map& message = *found.record;
  if (!Owned(message, login, bot_id, app_id)) {
    support::Fail(ctx, "message_not_owned_by_app");
    return;
  }
  if (!Streaming(message)) {
    support::Fail(ctx, "message_not_in_streaming_state");
    return;
  }
  // "streaming_mode" wins over "stream_mode". With no recorded mode either kind is accepted;
  // otherwise the kind supplied must match. Example: mode "chunks" with markdown_text →
  // streaming_mode_mismatch.
  std::string mode = support::Text(message, "streaming_mode");
  if (mode.empty()) mode = support::Text(message, "stream_mode");
  if (!mode.empty() &&
      ((has_chunks && mode != "chunks") || (has_markdown && mode != "markdown_text"))) {
    support::Fail(ctx, "streaming_mode_mismatch");
    return;
  }
  // The text starts as the stored text, is replaced by markdown_text, or has the chunk-list text
  // from world::ChunkListText appended. Example: stored "Hi" plus chunks yielding " there" → "Hi
  // there".
  std::string text = support::Text(message, "text");
  if (has_markdown) text = support::Text(args, "markdown_text");
  if (has_chunks) {
    // Only a list yields text.
    const Value& chunks = *support::Field(args, "chunks");
    if (chunks.is_list()) text += world::ChunkListText(*chunks.list());
  }

  // Changes go to a copy; the stored record changes only through the Put below.
  MapRef updated = twin::CopyRecord(found.record);
  (*updated)["channel"] = channel_id;
  (*updated)["ts"] = ts;
  // The type is filled in only when the stored message lacks one.
  if (support::Text(message, "type").empty()) (*updated)["type"] = "message";
  (*updated)["text"] = text;
  // Blocks and metadata are stored as given, of any type, with no parsing or validation.
  for (std::string_view key : {"blocks", "metadata"}) {
    if (Given(args, key)) (*updated)[std::string(key)] = *support::Field(args, key);
  }
  if (Given(args, "session_status")) {
    (*updated)["session_status"] = support::Text(args, "session_status");
  }
  (*updated)["streaming_state"] = "final";
  (*updated)["stopped_at"] = ctx.Now().UnixSeconds();
  ctx.Store->Put(world::kMessages, found.key, updated);

  // The answer's message takes its text from the local text, not from the stored record.
  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"channel", channel_id},
                                    {"ts", ts},
                                    {"message", AnswerMessage(*updated, ts, text)}})));
}

}  // namespace slack
