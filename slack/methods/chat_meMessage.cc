// POST /chat.meMessage: stores a message of subtype "me_message".
#include <twin/ctx.h>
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

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMessages = "state_message";

// Code points, not bytes.
constexpr std::size_t kMaxTextCodePoints = 40000;

// The caller's "scopes" as a list; nullopt when the test does not apply (no
// caller, no field, or a kind that is neither list nor text). Text pieces
// are trimmed but empty ones stay.
std::optional<std::vector<std::string>> iv_meMessage_callerScopes(twin::Ctx& ctx) {
  twin::CallerResult caller = ctx.CallerIdentity();
  if (!caller.found) return std::nullopt;
  const Value* v = support::Field(*caller.record, "scopes");
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) return support::UntrimmedScopeList(*v->list());
  if (!v->is_string()) return std::nullopt;
  if (twin::text::IsBlank(v->string_value())) return out;
  for (std::string_view piece : twin::text::Split(v->string_value(), ",")) {
    out.emplace_back(twin::text::TrimSpace(piece));
  }
  return out;
}

// Non-empty, and every piece non-empty with "=" after its first character.
bool iv_meMessage_formWellFormed(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (piece.empty()) return false;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
  }
  return true;
}

MapRef iv_meMessage_resolveChannel(twin::Ctx& ctx, const std::string& arg) {
  if (arg.empty()) return nullptr;
  if (MapRef c = ctx.Store->Get(kChannels, arg)) return c;
  if (MapRef c = ctx.Store->Lookup(kChannels, "id", arg)) return c;
  std::string_view name = arg;
  if (name.starts_with("#")) name.remove_prefix(1);
  return ctx.Store->Lookup(kChannels, "name", name);
}

bool iv_meMessage_hasMembership(twin::Ctx& ctx, const std::string& channel,
                                const std::string& user) {
  return chat::HasMembershipRecord(*ctx.Store, channel, user);
}

}  // namespace

void Handle_iv_op_post_chat_meMessage(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "not_authed");
    return;
  }
  if (std::optional<std::vector<std::string>> scopes = iv_meMessage_callerScopes(ctx)) {
    if (!support::HasScope(*scopes, "chat:write")) {
      support::FailMissingScope(ctx, "chat:write", support::Join(*scopes, ","));
      return;
    }
  }
  bool form_label = support::ContainsAny(support::LowerContentType(ctx),
                                         {"form-urlencoded", "multipart/form-data"});
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      support::Fail(ctx, form_label ? "invalid_form_data" : "invalid_json");
      return;
    case twin::BodyDecode::kNotObject:
      support::Fail(ctx, form_label ? "invalid_form_data" : "json_not_object");
      return;
    case twin::BodyDecode::kUnaccepted:
      support::Fail(ctx, "invalid_form_data");
      return;
    case twin::BodyDecode::kDecoded:
      break;
  }
  if (form_label && !iv_meMessage_formWellFormed(ctx.RawBody())) {
    support::Fail(ctx, "invalid_form_data");
    return;
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;
  const std::string text = support::Text(args, "text");
  if (text.empty()) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  if (twin::text::CountCodePoints(text) > kMaxTextCodePoints) {
    support::Fail(ctx, "msg_too_long");
    return;
  }
  const std::string channel_arg = support::Text(args, "channel");
  MapRef channel = iv_meMessage_resolveChannel(ctx, channel_arg);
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
  bool member;
  if (caller_id.empty()) {
    const Value* flag = support::Field(*channel, "is_member");
    member = !(flag && flag->is_bool() && !flag->bool_value());
  } else {
    member = iv_meMessage_hasMembership(ctx, channel_id, caller_id);
  }
  if (!member) {
    support::Fail(ctx, "not_in_channel");
    return;
  }

  std::int64_t n = ctx.NextSeq("message:ts") % 1000000;
  const std::string ts = support::MessageTs(ctx, n);
  MapRef message = twin::Object({
      {"type", "message"},
      {"subtype", "me_message"},
      {"channel", channel_id},
      {"ts", ts},
      {"text", text},
  });
  if (!caller_id.empty()) (*message)["user"] = caller_id;
  ctx.Store->Put(kMessages, channel_id + ":" + ts, message);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", channel_id}, {"ts", ts}})));
}

}  // namespace slack
