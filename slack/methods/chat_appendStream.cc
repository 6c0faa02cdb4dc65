// POST /chat.appendStream: joins text to the end of a message its app is
// streaming. Reads no clock and draws no counter.
#include <twin/ctx.h>
#include <twin/json.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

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

using twin::Map;
using twin::MapRef;
using twin::Value;

// True when "markdown_text" is present and not null, and is a non-blank text or any value of
// another kind.
bool HasMarkdown(const Map& args) {
  const Value* v = support::Field(args, "markdown_text");
  if (v == nullptr || v->is_null()) return false;
  return !v->is_string() || !twin::text::IsBlank(v->string_value());
}

// True when "chunks" is present, not null and not empty: a non-empty list, a non-blank text, or
// any other non-null kind. With HasMarkdown it decides the two first refusals of ChatAppendStream,
// for neither given and for both given.
bool HasChunks(const Map& args) {
  const Value* v = support::Field(args, "chunks");
  if (v == nullptr || v->is_null()) return false;
  if (v->is_list()) return !v->list()->empty();
  if (v->is_string()) return !twin::text::IsBlank(v->string_value());
  return true;
}

// An exact key or "id" match through support::FindByKeyOrId is tried first, so it wins over a
// case-folded one. An empty argument finds nothing.
MapRef FindChannelFoldingCase(twin::Ctx& ctx, const std::string& arg) {
  if (arg.empty()) return nullptr;
  if (MapRef c = support::FindByKeyOrId(*ctx.Store, world::kChannels, arg).record) return c;
  // The smallest key equal to the argument ignoring case.
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(
          world::kChannels, chat::kChannelsByFoldedKey, twin::text::FoldKey(arg))) {
    return (*rows->begin())->second;
  }
  return nullptr;
}

// A membership record's user: its "user" text, else its "user_id" text,
// else its key less the channel argument at its start and any leading
// separators.
std::string UserOf(const std::string& key, const Map& record, const std::string& channel_arg) {
  std::string user = support::Text(record, "user");
  if (user.empty()) user = support::Text(record, "user_id");
  if (!user.empty()) return user;
  std::string_view rest = key;
  if (rest.starts_with(channel_arg)) rest.remove_prefix(channel_arg.size());
  // With channel argument "C1" and key "C1:U2", the prefix cut leaves ":U2" and this loop strips
  // the ":" to give "U2". A key that does not start with the argument is only stripped of leading
  // separators.
  while (!rest.empty() && std::string_view(":/|#-").find(rest.front()) != std::string_view::npos) {
    rest.remove_prefix(1);
  }
  return std::string(rest);
}

// A boolean "is_member" on the channel decides alone. Otherwise a caller
// belongs unless it has a login, the channel has membership records (those
// naming it, and those naming no channel whose key holds the argument) and
// none of them has the login or no user at all.
bool IsMember(twin::Ctx& ctx, const std::string& channel_arg, const Map& channel) {
  if (std::optional<bool> flag = world::BoolFlag(channel, "is_member")) return *flag;
  twin::KeyResult login = ctx.CallerLogin();
  // Without a login there is nothing to match, so the caller counts as a member.
  if (!login.ok) return true;
  const twin::Store& store = *ctx.Store;
  // A record in this bucket names this channel and this login through "channel"/"channel_id" and
  // "user"/"user_id", so its existence alone admits the caller.
  if (store.Where(world::kMemberships, chat::kMembershipsByMember,
                  chat::MemberBucket(channel_arg, login.key))) {
    return true;
  }
  // These records name the channel but no user, so UserOf reads the user from the key; a key that
  // yields no user admits any caller.
  if (const twin::Store::KeyIndex* rows =
          store.Where(world::kMemberships, chat::kMembershipsByMember,
                      chat::UserlessMemberBucket(channel_arg))) {
    for (const twin::Store::Entry* e : *rows) {
      std::string user = UserOf(e->first, *e->second, channel_arg);
      if (user.empty() || user == login.key) return true;
    }
  }
  // Records whether the channel has any placed membership at all; the unplaced records below can
  // set it too.
  bool any = store.Where(world::kMemberships, chat::kMembershipsByChannel, channel_arg) != nullptr;
  if (const twin::Store::KeyIndex* rows =
          store.Where(world::kMemberships, chat::kUnplacedMemberships, "")) {
    for (const twin::Store::Entry* e : *rows) {
      // A record naming no channel is matched when its key holds the argument anywhere, e.g. "C1"
      // matches the key "C1|U2".
      if (e->first.find(channel_arg) == std::string::npos) continue;
      any = true;
      std::string user = UserOf(e->first, *e->second, channel_arg);
      if (user.empty() || user == login.key) return true;
    }
  }
  // Reached only when no record admitted the caller: a channel with membership records refuses,
  // one without any admits.
  return !any;
}

// A boolean "owned_by_app" decides alone. Otherwise the caller's profile fills in "bot_id" and
// "api_app_id" only when the record has no "bot_id". Bot ids are compared when both sides have
// one, then app ids, then the message's user against the login. A message without a user, or one
// whose ids cannot be compared, counts as owned.
bool OwnedByApp(twin::Ctx& ctx, const preamble::Call& call, const Map& message) {
  if (std::optional<bool> owned = world::BoolFlag(message, "owned_by_app")) return *owned;
  std::string bot_id, app_id;
  if (MapRef caller = call.caller_record()) {
    bot_id = support::Text(*caller, "bot_id");
    app_id = support::Text(*caller, "app_id");
    if (MapRef profile = support::Object(*caller, "profile"); bot_id.empty() && profile) {
      bot_id = support::Text(*profile, "bot_id");
      if (app_id.empty()) app_id = support::Text(*profile, "api_app_id");
    }
  }
  std::string msg_bot = support::Text(message, "bot_id");
  std::string msg_app = support::Text(message, "app_id");
  std::string msg_user = support::Text(message, "user");
  if (!msg_bot.empty() && !bot_id.empty()) return msg_bot == bot_id;
  if (!msg_app.empty() && !app_id.empty()) return msg_app == app_id;
  if (msg_user.empty()) return true;
  twin::KeyResult login = ctx.CallerLogin();
  if (login.ok && msg_bot.empty() && msg_app.empty()) return msg_user == login.key;
  return true;
}

// ChatAppendStream refuses a message that is not streaming, and content whose kind conflicts with
// the lower-cased mode.
struct StreamMode {
  bool streaming = false;
  std::string mode;  // lower-cased, "" when none
};

// A present "streaming_state" decides: a boolean as it is, a text when it equals "streaming"
// ignoring case, a map when its "state" is empty or "streaming". A value of any other kind leaves
// streaming false. Without that field, "is_streaming" decides, else the "state" text. The mode is
// read from the map, else from "streaming_mode", then "stream_mode".
StreamMode ReadStreamMode(const Map& message) {
  StreamMode out;
  const Value* state = support::Field(message, "streaming_state");
  if (state == nullptr) {
    if (std::optional<bool> flag = world::BoolFlag(message, "is_streaming")) {
      out.streaming = *flag;
    } else {
      out.streaming = twin::text::EqualFold(support::Text(message, "state"), "streaming");
    }
  } else if (state->is_bool()) {
    out.streaming = state->bool_value();
  } else if (state->is_string()) {
    out.streaming = twin::text::EqualFold(state->string_value(), "streaming");
  } else if (state->is_map()) {
    std::string s = support::Text(*state->map(), "state");
    out.streaming = s.empty() || twin::text::EqualFold(s, "streaming");
    out.mode = support::Text(*state->map(), "mode");
    if (out.mode.empty()) out.mode = support::Text(*state->map(), "streaming_mode");
  }
  if (out.mode.empty()) out.mode = support::Text(message, "streaming_mode");
  if (out.mode.empty()) out.mode = support::Text(message, "stream_mode");
  out.mode = twin::text::ToLower(out.mode);
  return out;
}

// A text that is no JSON list is appended as it was sent.
std::string ChunkText(const Value& chunks) {
  if (chunks.is_list()) return world::ChunkListText(*chunks.list());
  if (chunks.is_string()) {
    twin::json::ReadResult r = twin::json::Read(chunks.string_value());
    if (r.ok && r.value.is_list()) return world::ChunkListText(*r.value.list());
    return chunks.string_value();
  }
  return "";
}

}  // namespace

// Each failed check answers its own code, in this order: content, channel, archive, membership,
// message, ownership, streaming, mode. The message is written only when all pass.
void ChatAppendStream(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();

  const bool has_markdown = HasMarkdown(args);
  const bool has_chunks = HasChunks(args);
  if (!has_markdown && !has_chunks) {
    support::Fail(ctx, "markdown_text_or_chunks_required");
    return;
  }
  if (has_markdown && has_chunks) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  const std::string channel_arg = support::Text(args, "channel");
  MapRef channel = FindChannelFoldingCase(ctx, channel_arg);
  if (!channel) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  if (support::IsTrue(*channel, "is_archived")) {
    support::Fail(ctx, "is_archived");
    return;
  }
  if (!IsMember(ctx, channel_arg, *channel)) {
    support::Fail(ctx, "not_in_channel");
    return;
  }
  // The message is looked up under the channel argument as given, not under the resolved channel's
  // id.
  const std::string ts = support::Text(args, "ts");
  support::FoundRecord found = world::FindMessageNamedByKey(*ctx.Store, channel_arg, ts);
  if (!found.record) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  if (!OwnedByApp(ctx, call, *found.record)) {
    support::Fail(ctx, "message_not_owned_by_app");
    return;
  }
  StreamMode state = ReadStreamMode(*found.record);
  if (!state.streaming) {
    support::Fail(ctx, "message_not_in_streaming_state");
    return;
  }
  // A message with no mode takes either kind. A "markdown_text" mode refuses chunks, and a
  // "chunks" mode refuses markdown.
  if ((has_chunks && state.mode == "markdown_text") || (has_markdown && state.mode == "chunks")) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  std::string appended = has_markdown ? support::Text(args, "markdown_text")
                                      : ChunkText(*support::Field(args, "chunks"));

  MapRef updated = twin::CopyRecord(found.record);
  (*updated)["text"] = support::Text(*found.record, "text") + appended;
  if (!updated->contains("channel")) (*updated)["channel"] = channel_arg;
  if (!updated->contains("ts")) (*updated)["ts"] = ts;
  ctx.Store->Put(world::kMessages, found.key, updated);

  // The answer prefers the message's own channel and ts, and falls back to the arguments.
  std::string answer_channel = world::ChannelOf(*found.record);
  if (answer_channel.empty()) answer_channel = channel_arg;
  std::string answer_ts = support::Text(*found.record, "ts");
  if (answer_ts.empty()) answer_ts = ts;
  ctx.JSON(200,
           Value(twin::Object({{"ok", true}, {"channel", answer_channel}, {"ts", answer_ts}})));
}

}  // namespace slack
