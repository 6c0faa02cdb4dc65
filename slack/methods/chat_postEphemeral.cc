// POST /chat.postEphemeral: checks a message that one user would see and
// answers a timestamp. Stores nothing, but draws the message counter.
#include <twin/ctx.h>
#include <twin/json.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/chat_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMemberships = "state_membership";

// Bytes, not code points.
constexpr std::size_t kMaxTextBytes = 40000;

bool ivPostEphemeral_mediaType(twin::Ctx& ctx) {
  std::string header = ctx.Headers.Get("Content-Type");
  std::string_view type = header;
  if (std::size_t semi = type.find(';'); semi != std::string_view::npos)
    type = type.substr(0, semi);
  return twin::text::ToLower(twin::text::TrimSpace(type)).find("json") != std::string::npos;
}

// Every non-empty piece holds "="; an empty body passes.
bool ivPostEphemeral_formBytesOK(std::string_view raw) {
  for (std::string_view piece : twin::text::Split(twin::text::TrimSpace(raw), "&")) {
    if (!piece.empty() && piece.find('=') == std::string_view::npos) return false;
  }
  return true;
}

// Neither null nor the empty text.
bool ivPostEphemeral_holds(const Map& args, std::string_view key) {
  const Value* v = support::Field(args, key);
  return v && !v->is_null() && !(v->is_string() && v->string_value().empty());
}

bool ivPostEphemeral_blocksOK(const Map& args) {
  const Value* v = support::Field(args, "blocks");
  if (v == nullptr || v->is_null()) return true;
  twin::ListRef list;
  if (v->is_list()) {
    list = v->list();
  } else if (v->is_string()) {
    std::string_view t = twin::text::TrimSpace(v->string_value());
    if (t.empty()) return true;
    twin::json::ReadResult r = twin::json::Read(t);
    if (!r.ok || !r.value.is_list()) return false;
    list = r.value.list();
  } else {
    return false;
  }
  for (const Value& b : *list) {
    if (!b.is_map() || support::Text(*b.map(), "type").empty()) return false;
  }
  return true;
}

// A record under one of the key forms (its fields not compared), else any
// record naming both.
bool ivPostEphemeral_membershipRow(twin::Ctx& ctx, const std::string& channel,
                                   const std::string& user) {
  if (channel.empty() || user.empty()) return false;
  for (const std::string& key : support::KeyForms({channel, user}, {":", "/", "|", "#"})) {
    if (ctx.Store->Get(kMemberships, key)) return true;
  }
  return chat::HasMembershipRecord(*ctx.Store, channel, user);
}

bool ivPostEphemeral_listed(const Map& channel, const std::string& user) {
  const Value* members = support::Field(channel, "members");
  if (!members || !members->is_list()) return false;
  for (const Value& m : *members->list()) {
    if (m.is_string() && m.string_value() == user) return true;
  }
  return false;
}

bool ivPostEphemeral_member(twin::Ctx& ctx, const Map& channel, const std::string& channel_id,
                            const std::string& channel_arg, const std::string& user) {
  return ivPostEphemeral_membershipRow(ctx, channel_id, user) ||
         (channel_arg != channel_id && ivPostEphemeral_membershipRow(ctx, channel_arg, user)) ||
         ivPostEphemeral_listed(channel, user);
}

// The caller's "scopes" as one text; nullopt when the test does not apply.
std::optional<std::string> ivPostEphemeral_declaredScopes(twin::Ctx& ctx) {
  twin::CallerResult caller = ctx.CallerIdentity();
  if (!caller.found) return std::nullopt;
  const Value* v = support::Field(*caller.record, "scopes");
  if (v == nullptr) return std::nullopt;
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

bool ivPostEphemeral_hasScope(std::string_view scopes) {
  for (std::string_view piece : twin::text::Split(scopes, ",")) {
    if (twin::text::TrimSpace(piece) == "chat:write") return true;
  }
  return false;
}

}  // namespace

void Handle_iv_op_post_chat_postEphemeral(twin::Ctx& ctx) {
  bool json_label = ivPostEphemeral_mediaType(ctx);
  twin::BodyResultValue body = ctx.BodyResult();
  if (body.decode == twin::BodyDecode::kInvalidJSON ||
      body.decode == twin::BodyDecode::kUnaccepted) {
    support::Fail(ctx, json_label ? "invalid_json" : "invalid_form_data");
    return;
  }
  if (!json_label && !ivPostEphemeral_formBytesOK(ctx.RawBody())) {
    support::Fail(ctx, "invalid_form_data");
    return;
  }
  if (body.decode == twin::BodyDecode::kNotObject) {
    support::Fail(ctx, "json_not_object");
    return;
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;

  if (ivPostEphemeral_holds(args, "markdown_text") &&
      (ivPostEphemeral_holds(args, "text") || ivPostEphemeral_holds(args, "blocks"))) {
    support::Fail(ctx, "markdown_text_conflict");
    return;
  }
  if (!ivPostEphemeral_blocksOK(args)) {
    support::Fail(ctx, "invalid_blocks_format");
    return;
  }
  const std::string channel_arg = support::Text(args, "channel");
  MapRef channel;
  if (!channel_arg.empty()) {
    channel = ctx.Store->Get(kChannels, channel_arg);
    if (!channel) channel = ctx.Store->Lookup(kChannels, "id", channel_arg);
    if (!channel) channel = ctx.Store->Lookup(kChannels, "name", channel_arg);
  }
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
  const std::string caller_id = ctx.CallerLogin().key;
  bool caller_member;
  if (caller_id.empty()) {
    const Value* flag = support::Field(*channel, "is_member");
    caller_member = !(flag && flag->is_bool() && !flag->bool_value());
  } else {
    caller_member = ivPostEphemeral_member(ctx, *channel, channel_id, channel_arg, caller_id) ||
                    support::IsTrue(*channel, "is_member");
  }
  if (!caller_member) {
    support::Fail(ctx, "not_in_channel");
    return;
  }
  const std::string user = support::Text(args, "user");
  if (user.empty() || !ivPostEphemeral_member(ctx, *channel, channel_id, channel_arg, user)) {
    support::Fail(ctx, "user_not_in_channel");
    return;
  }
  if (support::Text(args, "text").size() > kMaxTextBytes) {
    support::Fail(ctx, "msg_too_long");
    return;
  }
  // Tested this late on purpose: the checks above answer before it.
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  if (std::optional<std::string> scopes = ivPostEphemeral_declaredScopes(ctx);
      scopes && !ivPostEphemeral_hasScope(*scopes)) {
    support::FailMissingScope(ctx, "chat:write", *scopes);
    return;
  }
  std::string ts = support::MessageTs(ctx, ctx.NextSeq("message:ts") % 1000000);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"message_ts", ts}})));
}

}  // namespace slack
