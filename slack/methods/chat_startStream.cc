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
#include <vector>

#include "slack/methods/chat_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMessages = "state_message";
constexpr std::string_view kMemberships = "state_membership";

constexpr std::array<std::string_view, 4> kChunkTypes = {"markdown_text", "task_update",
                                                         "plan_update", "blocks"};

bool ivStartStream_isChunkType(std::string_view t) {
  for (std::string_view k : kChunkTypes) {
    if (k == t) return true;
  }
  return false;
}

// The caller's "scopes"; nullopt when the test does not apply. A text is
// split at commas and spaces (not at other white space).
std::optional<std::vector<std::string>> ivStartStream_scopes(twin::Ctx& ctx) {
  twin::CallerResult caller = ctx.CallerIdentity();
  if (!caller.found) return std::nullopt;
  const Value* v = support::Field(*caller.record, "scopes");
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) return support::UntrimmedScopeList(*v->list());
  if (!v->is_string()) return std::nullopt;
  for (std::string_view piece :
       support::SplitAnyOf(twin::text::TrimSpace(v->string_value()), ", ")) {
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

bool ivStartStream_present(const Map& args, std::string_view key) {
  const Value* v = support::Field(args, key);
  if (v == nullptr || v->is_null()) return false;
  if (v->is_string()) return !twin::text::IsBlank(v->string_value());
  if (v->is_list()) return !v->list()->empty();
  if (v->is_map()) return !v->map()->empty();
  return true;
}

// The chunk list, empty when absent; nullopt when unreadable.
std::optional<ListRef> ivStartStream_chunks(const Map& args) {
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

bool ivStartStream_chunksValid(const twin::List& chunks) {
  for (const Value& c : chunks) {
    if (!c.is_map()) return false;
    const Map& chunk = *c.map();
    std::string type = support::Text(chunk, "type");
    if (!type.empty()) {
      if (!ivStartStream_isChunkType(type)) return false;
      continue;
    }
    bool named = false;
    for (std::string_view k : kChunkTypes) named = named || chunk.contains(k);
    if (!named) return false;
  }
  return true;
}

bool ivStartStream_isMember(twin::Ctx& ctx, const std::string& channel, const std::string& login) {
  if (channel.empty() || login.empty()) return false;
  for (const std::string& key : support::KeyForms({channel, login}, {":", "/", "#"})) {
    if (ctx.Store->Get(kMemberships, key)) return true;
  }
  return chat::HasMembershipRecord(*ctx.Store, channel, login);
}

}  // namespace

void Handle_iv_op_post_chat_startStream(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  if (std::optional<std::vector<std::string>> scopes = ivStartStream_scopes(ctx)) {
    if (!support::HasScope(*scopes, "chat:write")) {
      support::FailMissingScope(ctx, "chat:write", support::Join(*scopes, ","));
      return;
    }
  }
  bool json_label = support::ContainsAny(support::LowerContentType(ctx), {"application/json"});
  twin::BodyResultValue body = ctx.BodyResult();
  if (std::optional<std::string> bad =
          support::BodyCodeError(body.decode, json_label, /*unaccepted_as_json=*/false)) {
    support::Fail(ctx, *bad);
    return;
  }
  if (!json_label) {
    for (std::string_view piece : twin::text::Split(twin::text::TrimSpace(ctx.RawBody()), "&")) {
      if (!piece.empty() && piece.find('=') == std::string_view::npos) {
        support::Fail(ctx, "invalid_form_data");
        return;
      }
    }
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;

  const std::string channel_arg = support::Text(args, "channel");
  MapRef channel = channel_arg.empty() ? nullptr : ctx.Store->Get(kChannels, channel_arg);
  if (!channel) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  const std::string login = ctx.CallerLogin().key;
  if (!ivStartStream_isMember(ctx, channel_arg, login)) {
    support::Fail(ctx, "not_in_channel");
    return;
  }
  if (support::IsTrue(*channel, "is_archived")) {
    support::Fail(ctx, "is_archived");
    return;
  }
  const bool has_markdown = ivStartStream_present(args, "markdown_text");
  const bool has_chunks = ivStartStream_present(args, "chunks");
  std::optional<ListRef> chunks = ivStartStream_chunks(args);
  if (!chunks || (has_chunks && !ivStartStream_chunksValid(**chunks))) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  if (has_markdown && has_chunks) {
    support::Fail(ctx, "cannot_provide_both_markdown_text_and_chunks");
    return;
  }
  if (!ivStartStream_present(args, "recipient_user_id")) {
    support::Fail(ctx, "missing_recipient_user_id");
    return;
  }
  if (!ivStartStream_present(args, "recipient_team_id")) {
    support::Fail(ctx, "missing_recipient_team_id");
    return;
  }

  const std::string ts = support::MessageTs(ctx, ctx.NextSeq("message:ts") % 1000000);
  std::string channel_id = support::Text(*channel, "id");
  if (channel_id.empty()) channel_id = channel_arg;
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
  if (std::string thread_ts = support::Text(args, "thread_ts");
      !thread_ts.empty() && thread_ts != "0") {
    (*message)["thread_ts"] = thread_ts;
  }
  for (std::string_view key : {"username", "icon_emoji", "icon_url", "task_display_mode"}) {
    if (std::string v = support::Text(args, key); !v.empty()) (*message)[std::string(key)] = v;
  }
  ctx.Store->Put(kMessages, channel_arg + ":" + ts, message);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", channel_id}, {"ts", ts}})));
}

}  // namespace slack
