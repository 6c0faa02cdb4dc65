// POST /conversations.leave: removes the caller's membership from a channel.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/conversations_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMemberships = "state_membership";

constexpr std::array<std::string_view, 5> kWriteScopes = {"channels:manage", "channels:write",
                                                          "groups:write", "im:write", "mpim:write"};

bool leave_isFormLabeled(const twin::Ctx& ctx) {
  std::string ct = support::AsciiLowerContentType(ctx);
  return support::Contains(ct, "x-www-form-urlencoded") ||
         support::Contains(ct, "multipart/form-data");
}

// At least one piece holds "=" after its first character.
bool leave_formHasAssignment(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && eq > 0) return true;
  }
  return false;
}

// nullopt when the caller declares no scopes (no readable "scopes" field).
std::optional<std::vector<std::string>> leave_declaredScopes(const Map& caller) {
  const Value* v = support::Field(caller, "scopes");
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_string()) {
    for (std::string_view p : twin::text::Split(v->string_value(), ",")) {
      std::string_view t = twin::text::TrimSpace(p);
      if (!t.empty()) out.emplace_back(t);
    }
    return out;
  }
  if (!v->is_list()) return std::nullopt;
  bool all_texts = true;
  for (const Value& e : *v->list()) all_texts = all_texts && e.is_string();
  for (const Value& e : *v->list()) {
    if (!e.is_string()) continue;
    if (all_texts) {
      out.push_back(e.string_value());
    } else if (std::string_view t = twin::text::TrimSpace(e.string_value()); !t.empty()) {
      out.emplace_back(t);
    }
  }
  return out;
}

// The key of the caller's membership record, or "" when there is none.
std::string leave_findMembership(twin::Ctx& ctx, const std::string& channel,
                                 const std::string& login) {
  const std::string usual = channel + ":" + login;
  if (ctx.Store->Get(kMemberships, usual)) return usual;
  // Both texts are non-empty: a record naming them holds them as texts. The
  // index holds those records in key order.
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(
          kMemberships, conversations::kMembershipPairs, conversations::PairKey(channel, login))) {
    return (*rows->begin())->first;
  }
  return "";
}

bool leave_lastMemberApplies(const Map& channel) {
  return support::IsTrue(channel, "is_mpim") || support::IsTrue(channel, "is_private") ||
         (support::IsTrue(channel, "is_group") && !support::IsTrue(channel, "is_channel"));
}

}  // namespace

void Handle_iv_op_post_conversations_leave(twin::Ctx& ctx) {
  const bool form = leave_isFormLabeled(ctx);
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
    case twin::BodyDecode::kUnaccepted:
      return support::Fail(ctx, form ? "invalid_form_data" : "invalid_json");
    case twin::BodyDecode::kNotObject:
      return support::Fail(ctx, form ? "invalid_form_data" : "json_not_object");
    case twin::BodyDecode::kDecoded:
      break;
  }
  if (form && !leave_formHasAssignment(ctx.RawBody())) {
    return support::Fail(ctx, "invalid_form_data");
  }
  const Map args = body.body ? *body.body : Map();
  const Value* channel_v = support::Field(args, "channel");
  if (channel_v == nullptr || !channel_v->is_string() || channel_v->string_value().empty()) {
    return support::Fail(ctx, "invalid_arguments");
  }
  const std::string arg = channel_v->string_value();
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found && caller.record) {
    if (auto scopes = leave_declaredScopes(*caller.record)) {
      bool granted = false;
      for (const std::string& s : *scopes) {
        for (std::string_view w : kWriteScopes) granted = granted || s == w;
      }
      if (!granted)
        return support::FailMissingScope(ctx, "channels:write", support::Join(*scopes, ","));
    }
  }

  MapRef channel = ctx.Store->Get(kChannels, arg);
  if (!channel) channel = ctx.Store->Lookup(kChannels, "id", arg);
  if (!channel) return support::Fail(ctx, "channel_not_found");
  if (support::IsTrue(*channel, "is_im")) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (support::IsTrue(*channel, "is_general")) return support::Fail(ctx, "cant_leave_general");
  if (support::IsTrue(*channel, "is_archived")) return support::Fail(ctx, "is_archived");
  std::string id = support::Text(*channel, "id");
  if (id.empty()) id = arg;
  const std::string login = ctx.CallerLogin().key;
  const std::string key = login.empty() ? "" : leave_findMembership(ctx, id, login);
  if (key.empty()) {
    // The service's own answer here carries no "error".
    return ctx.JSON(200, Value(twin::Object({{"ok", false}, {"not_in_channel", true}})));
  }
  if (leave_lastMemberApplies(*channel)) {
    const twin::Store::KeyIndex* rows = ctx.Store->Where(kMemberships, "channel", id);
    const std::size_t count = rows ? rows->size() : 0;
    if (count < 2) return support::Fail(ctx, "last_member");
  }
  ctx.Store->Delete(kMemberships, key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
