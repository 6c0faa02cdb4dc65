// POST /chat.deleteScheduledMessage: removes one scheduled message, new or
// seeded, named with its channel.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kScheduled = "state_scheduled_message";

// The caller's "scopes"; nullopt when the test does not apply. A list of
// texts is taken as it is, blank entries included.
std::optional<std::vector<std::string>> iv_op_post_chat_deleteScheduledMessage_scopes(
    twin::Ctx& ctx) {
  twin::CallerResult caller = ctx.CallerIdentity();
  if (!caller.found) return std::nullopt;
  const Value* v = support::Field(*caller.record, "scopes");
  if (v == nullptr) return std::nullopt;
  if (v->is_list()) {
    bool all_text = true;
    for (const Value& e : *v->list()) all_text = all_text && e.is_string();
    return all_text ? support::UntrimmedScopeList(*v->list()) : support::ScopeList(*v);
  }
  if (!v->is_string()) return std::nullopt;
  if (twin::text::IsBlank(v->string_value())) return std::vector<std::string>();
  return support::ScopeList(*v);
}

bool iv_op_post_chat_deleteScheduledMessage_isForm(twin::Ctx& ctx) {
  return support::ContainsAny(support::LowerContentType(ctx),
                              {"form-urlencoded", "multipart/form-data"});
}

// Non-empty, and every non-empty piece holds "=" after its first character.
bool iv_op_post_chat_deleteScheduledMessage_formWellFormed(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
  }
  return true;
}

}  // namespace

void Handle_iv_op_post_chat_deleteScheduledMessage(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  if (std::optional<std::vector<std::string>> scopes =
          iv_op_post_chat_deleteScheduledMessage_scopes(ctx)) {
    if (!support::HasScope(*scopes, "chat:write")) {
      support::FailMissingScope(ctx, "chat:write", support::Join(*scopes, ","));
      return;
    }
  }
  bool form_label = iv_op_post_chat_deleteScheduledMessage_isForm(ctx);
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      support::Fail(ctx, form_label ? "invalid_form_data" : "invalid_json");
      return;
    case twin::BodyDecode::kNotObject:
      support::Fail(ctx, "json_not_object");
      return;
    case twin::BodyDecode::kUnaccepted:
      support::Fail(ctx, "invalid_form_data");
      return;
    case twin::BodyDecode::kDecoded:
      break;
  }
  if (form_label && !iv_op_post_chat_deleteScheduledMessage_formWellFormed(ctx.RawBody())) {
    support::Fail(ctx, "invalid_form_data");
    return;
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;
  const std::string channel(twin::text::TrimSpace(support::Text(args, "channel")));
  const std::string id(twin::text::TrimSpace(support::Text(args, "scheduled_message_id")));
  if (channel.empty() || id.empty()) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.Store->Lookup(kChannels, "id", channel)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  support::FoundRecord found{id, ctx.Store->Get(kScheduled, id)};
  if (!found.record) {
    if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kScheduled, "scheduled_message_id", id);
        rows && !rows->empty()) {
      const twin::Store::Entry* first = *rows->begin();
      found = {first->first, first->second};
    }
  }
  if (!found.record) {
    support::Fail(ctx, "invalid_scheduled_message_id");
    return;
  }
  std::string owner = support::Text(*found.record, "channel_id");
  if (owner.empty()) owner = support::Text(*found.record, "channel");
  if (!owner.empty() && owner != channel) {
    support::Fail(ctx, "invalid_scheduled_message_id");
    return;
  }
  ctx.Store->Delete(kScheduled, found.key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
