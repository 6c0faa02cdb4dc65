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

#include "slack/methods/chat_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMessages = "state_message";
constexpr std::string_view kMemberships = "state_membership";

// The caller's first present scope field as one text; nullopt when the test
// does not apply.
std::optional<std::string> iv_op_post_chat_appendStream_callerScopes(twin::Ctx& ctx) {
  twin::CallerResult caller = ctx.CallerIdentity();
  if (!caller.found) return std::nullopt;
  for (std::string_view field : {"scopes", "token_scopes", "oauth_scopes"}) {
    const Value* v = support::Field(*caller.record, field);
    if (v == nullptr || v->is_null()) continue;
    if (v->is_list()) {
      std::vector<std::string> texts;
      for (const Value& e : *v->list()) {
        if (e.is_string() && !e.string_value().empty()) texts.push_back(e.string_value());
      }
      return support::Join(texts, ",");
    }
    if (v->is_string()) {
      return twin::text::IsBlank(v->string_value()) ? std::string() : v->string_value();
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool iv_op_post_chat_appendStream_hasScope(std::string_view scopes) {
  for (std::string_view piece : support::SplitAnyOf(scopes, "\t ,\n")) {
    if (twin::text::EqualFold(twin::text::TrimSpace(piece), "chat:write")) return true;
  }
  return false;
}

bool iv_op_post_chat_appendStream_hasMarkdown(const Map& args) {
  const Value* v = support::Field(args, "markdown_text");
  if (v == nullptr || v->is_null()) return false;
  return !v->is_string() || !twin::text::IsBlank(v->string_value());
}

bool iv_op_post_chat_appendStream_hasChunks(const Map& args) {
  const Value* v = support::Field(args, "chunks");
  if (v == nullptr || v->is_null()) return false;
  if (v->is_list()) return !v->list()->empty();
  if (v->is_string()) return !twin::text::IsBlank(v->string_value());
  return true;
}

MapRef iv_op_post_chat_appendStream_findChannel(twin::Ctx& ctx, const std::string& arg) {
  if (arg.empty()) return nullptr;
  if (MapRef c = ctx.Store->Get(kChannels, arg)) return c;
  if (MapRef c = ctx.Store->Lookup(kChannels, "id", arg)) return c;
  // The smallest key equal to the argument ignoring case.
  if (const twin::Store::KeyIndex* rows =
          ctx.Store->Where(kChannels, chat::kChannelsByFoldedKey, twin::text::FoldKey(arg))) {
    return (*rows->begin())->second;
  }
  return nullptr;
}

// A record's channel: its "channel" text, else its "channel_id" text.
std::string iv_op_post_chat_appendStream_channelOf(const Map& m) {
  std::string c = support::Text(m, "channel");
  return c.empty() ? support::Text(m, "channel_id") : c;
}

// A membership record's user: its "user" text, else its "user_id" text,
// else its key less the channel argument at its start and any leading
// separators.
std::string iv_op_post_chat_appendStream_userOf(const std::string& key, const Map& record,
                                                const std::string& channel_arg) {
  std::string user = support::Text(record, "user");
  if (user.empty()) user = support::Text(record, "user_id");
  if (!user.empty()) return user;
  std::string_view rest = key;
  if (rest.starts_with(channel_arg)) rest.remove_prefix(channel_arg.size());
  while (!rest.empty() && std::string_view(":/|#-").find(rest.front()) != std::string_view::npos) {
    rest.remove_prefix(1);
  }
  return std::string(rest);
}

// A boolean "is_member" on the channel decides alone. Otherwise a caller
// belongs unless it has a login, the channel has membership records (those
// naming it, and those naming no channel whose key holds the argument) and
// none of them has the login or no user at all.
bool iv_op_post_chat_appendStream_isMember(twin::Ctx& ctx, const std::string& channel_arg,
                                           const Map& channel) {
  if (const Value* flag = support::Field(channel, "is_member"); flag && flag->is_bool()) {
    return flag->bool_value();
  }
  twin::KeyResult login = ctx.CallerLogin();
  if (!login.ok) return true;
  const twin::Store& store = *ctx.Store;
  if (store.Where(kMemberships, chat::kMembershipsByMember,
                  chat::MemberBucket(channel_arg, login.key))) {
    return true;
  }
  if (const twin::Store::KeyIndex* rows = store.Where(kMemberships, chat::kMembershipsByMember,
                                                      chat::UserlessMemberBucket(channel_arg))) {
    for (const twin::Store::Entry* e : *rows) {
      std::string user = iv_op_post_chat_appendStream_userOf(e->first, *e->second, channel_arg);
      if (user.empty() || user == login.key) return true;
    }
  }
  bool any = store.Where(kMemberships, chat::kMembershipsByChannel, channel_arg) != nullptr;
  if (const twin::Store::KeyIndex* rows =
          store.Where(kMemberships, chat::kUnplacedMemberships, "")) {
    for (const twin::Store::Entry* e : *rows) {
      if (e->first.find(channel_arg) == std::string::npos) continue;
      any = true;
      std::string user = iv_op_post_chat_appendStream_userOf(e->first, *e->second, channel_arg);
      if (user.empty() || user == login.key) return true;
    }
  }
  return !any;
}

support::FoundRecord iv_op_post_chat_appendStream_findMessage(twin::Ctx& ctx,
                                                              const std::string& channel,
                                                              const std::string& ts) {
  if (ts.empty()) return {};
  std::vector<std::string> keys = support::KeyForms({channel, ts}, {":", "/", "|", "#"});
  keys.push_back(ts);
  support::FoundRecord found =
      support::FindUnderKeys(*ctx.Store, kMessages, keys, [&](const Map& m) {
        std::string own_ts = support::Text(m, "ts");
        std::string own_channel = iv_op_post_chat_appendStream_channelOf(m);
        return (own_ts.empty() || own_ts == ts) && (own_channel.empty() || own_channel == channel);
      });
  if (found.record) return found;
  // Only a record whose ts is this one, or that has none, can fit.
  for (const twin::Store::Entry* e : chat::MessagesAtOrUntimed(*ctx.Store, ts)) {
    const std::string& key = e->first;
    std::string own_ts = support::Text(*e->second, "ts");
    bool ts_fits = own_ts.empty() ? key.find(ts) != std::string::npos : own_ts == ts;
    std::string own_channel = iv_op_post_chat_appendStream_channelOf(*e->second);
    bool channel_fits = own_channel.empty()
                            ? channel.empty() || key.find(channel) != std::string::npos
                            : own_channel == channel;
    if (ts_fits && channel_fits) return {key, e->second};
  }
  return {};
}

bool iv_op_post_chat_appendStream_ownedByApp(twin::Ctx& ctx, const Map& message) {
  if (const Value* owned = support::Field(message, "owned_by_app"); owned && owned->is_bool()) {
    return owned->bool_value();
  }
  twin::CallerResult caller = ctx.CallerIdentity();
  std::string bot_id, app_id;
  if (caller.found) {
    bot_id = support::Text(*caller.record, "bot_id");
    app_id = support::Text(*caller.record, "app_id");
    if (MapRef profile = support::Object(*caller.record, "profile"); bot_id.empty() && profile) {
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

struct StreamMode {
  bool streaming = false;
  std::string mode;  // lower-cased, "" when none
};

StreamMode iv_op_post_chat_appendStream_streamMode(const Map& message) {
  StreamMode out;
  const Value* state = support::Field(message, "streaming_state");
  if (state == nullptr) {
    if (const Value* flag = support::Field(message, "is_streaming"); flag && flag->is_bool()) {
      out.streaming = flag->bool_value();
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

std::string iv_op_post_chat_appendStream_listText(const twin::List& chunks) {
  std::string out;
  for (const Value& c : chunks) {
    if (c.is_string()) {
      out += c.string_value();
    } else if (c.is_map()) {
      std::string md = support::Text(*c.map(), "markdown_text");
      out += md.empty() ? support::Text(*c.map(), "text") : md;
    }
  }
  return out;
}

// A text that is no JSON list is appended as it was sent.
std::string iv_op_post_chat_appendStream_chunkText(const Value& chunks) {
  if (chunks.is_list()) return iv_op_post_chat_appendStream_listText(*chunks.list());
  if (chunks.is_string()) {
    twin::json::ReadResult r = twin::json::Read(chunks.string_value());
    if (r.ok && r.value.is_list()) return iv_op_post_chat_appendStream_listText(*r.value.list());
    return chunks.string_value();
  }
  return "";
}

}  // namespace

void Handle_iv_op_post_chat_appendStream(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  if (std::optional<std::string> scopes = iv_op_post_chat_appendStream_callerScopes(ctx);
      scopes && !iv_op_post_chat_appendStream_hasScope(*scopes)) {
    support::FailMissingScope(ctx, "chat:write", *scopes);
    return;
  }
  std::string content_type = support::LowerContentType(ctx);
  bool json_label = support::ContainsAny(content_type, {"json"});
  bool form_label = support::ContainsAny(content_type, {"x-www-form-urlencoded"});
  twin::BodyResultValue body = ctx.BodyResult();
  if (std::optional<std::string> bad =
          support::BodyCodeError(body.decode, json_label, /*unaccepted_as_json=*/false)) {
    support::Fail(ctx, *bad);
    return;
  }
  if (form_label) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    bool ok = !raw.empty();
    for (std::string_view piece : twin::text::Split(raw, "&")) {
      ok = ok && !piece.empty() && piece.find('=') != std::string_view::npos;
    }
    if (!ok) {
      support::Fail(ctx, "invalid_form_data");
      return;
    }
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;

  const bool has_markdown = iv_op_post_chat_appendStream_hasMarkdown(args);
  const bool has_chunks = iv_op_post_chat_appendStream_hasChunks(args);
  if (!has_markdown && !has_chunks) {
    support::Fail(ctx, "markdown_text_or_chunks_required");
    return;
  }
  if (has_markdown && has_chunks) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  const std::string channel_arg = support::Text(args, "channel");
  MapRef channel = iv_op_post_chat_appendStream_findChannel(ctx, channel_arg);
  if (!channel) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  if (support::IsTrue(*channel, "is_archived")) {
    support::Fail(ctx, "is_archived");
    return;
  }
  if (!iv_op_post_chat_appendStream_isMember(ctx, channel_arg, *channel)) {
    support::Fail(ctx, "not_in_channel");
    return;
  }
  const std::string ts = support::Text(args, "ts");
  support::FoundRecord found = iv_op_post_chat_appendStream_findMessage(ctx, channel_arg, ts);
  if (!found.record) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  if (!iv_op_post_chat_appendStream_ownedByApp(ctx, *found.record)) {
    support::Fail(ctx, "message_not_owned_by_app");
    return;
  }
  StreamMode state = iv_op_post_chat_appendStream_streamMode(*found.record);
  if (!state.streaming) {
    support::Fail(ctx, "message_not_in_streaming_state");
    return;
  }
  if ((has_chunks && state.mode == "markdown_text") || (has_markdown && state.mode == "chunks")) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  std::string appended =
      has_markdown ? support::Text(args, "markdown_text")
                   : iv_op_post_chat_appendStream_chunkText(*support::Field(args, "chunks"));

  MapRef updated = twin::CopyRecord(found.record);
  (*updated)["text"] = support::Text(*found.record, "text") + appended;
  if (!updated->contains("channel")) (*updated)["channel"] = channel_arg;
  if (!updated->contains("ts")) (*updated)["ts"] = ts;
  ctx.Store->Put(kMessages, found.key, updated);

  std::string answer_channel = iv_op_post_chat_appendStream_channelOf(*found.record);
  if (answer_channel.empty()) answer_channel = channel_arg;
  std::string answer_ts = support::Text(*found.record, "ts");
  if (answer_ts.empty()) answer_ts = ts;
  ctx.JSON(200,
           Value(twin::Object({{"ok", true}, {"channel", answer_channel}, {"ts", answer_ts}})));
}

}  // namespace slack
