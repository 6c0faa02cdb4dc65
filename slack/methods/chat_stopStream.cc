// POST /chat.stopStream: writes a streamed message's final text and state and
// answers the finished message. "chunks" is read only as a JSON list.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <array>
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

// Compared exactly.
constexpr std::array<std::string_view, 5> kStreamingWords = {"start", "started", "streaming",
                                                             "active_stream", "streaming_started"};
constexpr std::array<std::string_view, 6> kFinishedWords = {"ended",    "final",     "stopped",
                                                            "complete", "completed", "finalized"};

std::optional<std::vector<std::string>> ivStopStream_scopes(twin::Ctx& ctx) {
  twin::CallerResult caller = ctx.CallerIdentity();
  if (!caller.found) return std::nullopt;
  const Value* v = support::Field(*caller.record, "scopes");
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) return support::UntrimmedScopeList(*v->list());
  if (!v->is_string()) return std::nullopt;
  if (twin::text::IsBlank(v->string_value())) return out;
  return support::ScopeList(*v);
}

// The media type, before any parameters, ends with "json".
bool ivStopStream_mediaType(twin::Ctx& ctx) {
  std::string header = twin::text::ToLower(twin::text::TrimSpace(ctx.Headers.Get("Content-Type")));
  std::string_view type = header;
  if (std::size_t semi = type.find(';'); semi != std::string_view::npos)
    type = type.substr(0, semi);
  type = twin::text::TrimSpace(type);
  return type.size() >= 4 && type.ends_with("json");
}

bool ivStopStream_given(const Map& args, std::string_view key) {
  const Value* v = support::Field(args, key);
  return v && !v->is_null();
}

// Some record whose "channel" text is channel, and, with a login, whose user
// ("user" text, else "user_id" text) is the login or empty.
bool ivStopStream_hasRecord(const twin::Store& store, const std::string& channel,
                            const std::string& login) {
  if (channel.empty()) return false;
  if (login.empty()) return store.Where(kMemberships, "channel", channel) != nullptr;
  // These buckets also hold records that name the channel only by
  // "channel_id", which do not count here.
  for (const std::string& bucket :
       {chat::MemberBucket(channel, login), chat::UserlessMemberBucket(channel)}) {
    if (const twin::Store::KeyIndex* rows =
            store.Where(kMemberships, chat::kMembershipsByMember, bucket)) {
      for (const twin::Store::Entry* e : *rows) {
        if (support::Text(*e->second, "channel") == channel) return true;
      }
    }
  }
  return false;
}

bool ivStopStream_isMember(twin::Ctx& ctx, const std::string& channel_id,
                           const std::string& channel_arg, const std::string& login) {
  if (ivStopStream_hasRecord(*ctx.Store, channel_id, login) ||
      ivStopStream_hasRecord(*ctx.Store, channel_arg, login)) {
    return true;
  }
  if (login.empty()) return false;
  for (const std::string& key : support::KeyForms({channel_id, login}, {"/", ":", "#"})) {
    if (ctx.Store->Get(kMemberships, key)) return true;
  }
  return false;
}

support::FoundRecord ivStopStream_findMessage(twin::Ctx& ctx, const std::string& channel_id,
                                              const std::string& channel_arg,
                                              const std::string& ts) {
  auto matches = [&](const Map& m) {
    std::string own_ts = support::Text(m, "ts");
    std::string own_channel = support::Text(m, "channel");
    return (own_ts.empty() || own_ts == ts) &&
           (own_channel.empty() || own_channel == channel_id || own_channel == channel_arg);
  };
  std::vector<std::string> keys = support::KeyForms({channel_id, ts}, {"/", ":", "#"});
  for (std::string& k : support::KeyForms({channel_arg, ts}, {"/", ":"})) keys.push_back(k);
  keys.push_back(ts);
  support::FoundRecord found = support::FindUnderKeys(*ctx.Store, kMessages, keys, matches);
  if (found.record) return found;
  // Only a record whose ts is this one, or that has none, can match.
  for (const twin::Store::Entry* e : chat::MessagesAtOrUntimed(*ctx.Store, ts)) {
    if (matches(*e->second)) return {e->first, e->second};
  }
  return {};
}

bool ivStopStream_owned(const Map& message, const std::string& login, const std::string& bot_id,
                        const std::string& app_id) {
  if (!login.empty() && login == support::Text(message, "user")) return true;
  if (!bot_id.empty() && bot_id == support::Text(message, "bot_id")) return true;
  if (!app_id.empty() && app_id == support::Text(message, "app_id")) return true;
  if (!login.empty() || !bot_id.empty() || !app_id.empty()) return false;
  return !support::Text(message, "bot_id").empty();
}

bool ivStopStream_streaming(const Map& message) {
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

// Only a list yields text: its texts, and each object's markdown_text or text.
std::string ivStopStream_chunkText(const Value& chunks) {
  std::string out;
  if (!chunks.is_list()) return out;
  for (const Value& c : *chunks.list()) {
    if (c.is_string()) {
      out += c.string_value();
    } else if (c.is_map()) {
      std::string md = support::Text(*c.map(), "markdown_text");
      out += md.empty() ? support::Text(*c.map(), "text") : md;
    }
  }
  return out;
}

MapRef ivStopStream_answerMessage(const Map& stored, const std::string& ts,
                                  const std::string& text) {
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

void Handle_iv_op_post_chat_stopStream(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  if (std::optional<std::vector<std::string>> scopes = ivStopStream_scopes(ctx)) {
    if (!support::HasScope(*scopes, "chat:write")) {
      support::FailMissingScope(ctx, "chat:write", support::Join(*scopes, ","));
      return;
    }
  }
  bool json_label = ivStopStream_mediaType(ctx);
  twin::BodyResultValue body = ctx.BodyResult();
  if (std::optional<std::string> bad =
          support::BodyCodeError(body.decode, json_label, /*unaccepted_as_json=*/false)) {
    support::Fail(ctx, *bad);
    return;
  }
  if (!json_label) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    if (raw.empty() || raw.find('=') == std::string_view::npos) {
      support::Fail(ctx, "invalid_form_data");
      return;
    }
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;

  const std::string channel_arg = support::Text(args, "channel");
  const std::string ts = support::Text(args, "ts");
  if (channel_arg.empty() || ts.empty()) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  const bool has_markdown = ivStopStream_given(args, "markdown_text");
  const bool has_chunks = ivStopStream_given(args, "chunks");
  if (has_markdown && has_chunks) {
    support::Fail(ctx, "cannot_provide_both_markdown_text_and_chunks");
    return;
  }
  MapRef channel = ctx.Store->Get(kChannels, channel_arg);
  if (!channel) channel = ctx.Store->Lookup(kChannels, "id", channel_arg);
  if (!channel) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  std::string channel_id = support::Text(*channel, "id");
  if (channel_id.empty()) channel_id = channel_arg;
  if (support::IsTrue(*channel, "is_archived")) {
    support::Fail(ctx, "is_archived");
    return;
  }
  const std::string login = ctx.CallerLogin().key;
  std::string bot_id, app_id;
  if (twin::CallerResult caller = ctx.CallerIdentity(); caller.found) {
    bot_id = support::Text(*caller.record, "bot_id");
    app_id = support::Text(*caller.record, "app_id");
  }
  if (!ivStopStream_isMember(ctx, channel_id, channel_arg, login)) {
    support::Fail(ctx, "not_in_channel");
    return;
  }
  support::FoundRecord found = ivStopStream_findMessage(ctx, channel_id, channel_arg, ts);
  if (!found.record) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  const Map& message = *found.record;
  if (!ivStopStream_owned(message, login, bot_id, app_id)) {
    support::Fail(ctx, "message_not_owned_by_app");
    return;
  }
  if (!ivStopStream_streaming(message)) {
    support::Fail(ctx, "message_not_in_streaming_state");
    return;
  }
  std::string mode = support::Text(message, "streaming_mode");
  if (mode.empty()) mode = support::Text(message, "stream_mode");
  if (!mode.empty() &&
      ((has_chunks && mode != "chunks") || (has_markdown && mode != "markdown_text"))) {
    support::Fail(ctx, "streaming_mode_mismatch");
    return;
  }
  std::string text = support::Text(message, "text");
  if (has_markdown) text = support::Text(args, "markdown_text");
  if (has_chunks) text += ivStopStream_chunkText(*support::Field(args, "chunks"));

  MapRef updated = twin::CopyRecord(found.record);
  (*updated)["channel"] = channel_id;
  (*updated)["ts"] = ts;
  if (support::Text(message, "type").empty()) (*updated)["type"] = "message";
  (*updated)["text"] = text;
  for (std::string_view key : {"blocks", "metadata"}) {
    if (ivStopStream_given(args, key)) (*updated)[std::string(key)] = *support::Field(args, key);
  }
  if (ivStopStream_given(args, "session_status")) {
    (*updated)["session_status"] = support::Text(args, "session_status");
  }
  (*updated)["streaming_state"] = "final";
  (*updated)["stopped_at"] = ctx.Now().UnixSeconds();
  ctx.Store->Put(kMessages, found.key, updated);

  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"channel", channel_id},
                                    {"ts", ts},
                                    {"message", ivStopStream_answerMessage(*updated, ts, text)}})));
}

}  // namespace slack
