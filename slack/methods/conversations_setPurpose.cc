// POST /conversations.setPurpose: sets a channel's purpose.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/conversations_lookup.h"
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
constexpr std::size_t kMaxPurposeRunes = 250;
// Eleven characters, where other answers use ten: kept as the service has it.
constexpr std::string_view kPlaceholderTeam = "T0000000000";

constexpr std::array<std::string_view, 9> kPurposeScopes = {"channels:write.topic",
                                                            "channels:write",
                                                            "channels:manage",
                                                            "groups:write.topic",
                                                            "groups:write",
                                                            "im:write.topic",
                                                            "im:write",
                                                            "mpim:write.topic",
                                                            "mpim:write"};

// Answers the missing-scope failure and returns true when the caller lists
// scopes and none of them allows the change. Only a list is read.
bool iv_op_post_conversations_setPurpose_scopeCheck(twin::Ctx& ctx) {
  twin::CallerResult caller = ctx.CallerIdentity();
  if (!caller.found || !caller.record) return false;
  const Value* v = support::Field(*caller.record, "scopes");
  if (v == nullptr || !v->is_list() || v->list()->empty()) return false;
  std::vector<std::string> scopes;
  for (const Value& e : *v->list()) {
    if (e.is_string() && !e.string_value().empty()) scopes.push_back(e.string_value());
  }
  for (const std::string& s : scopes) {
    for (std::string_view w : kPurposeScopes) {
      if (s == w) return false;
    }
  }
  support::FailMissingScope(ctx, "channels:write.topic", support::Join(scopes, ","));
  return true;
}

bool iv_op_post_conversations_setPurpose_isMember(twin::Ctx& ctx, const Map& channel,
                                                  const std::string& arg,
                                                  const std::string& login) {
  if (arg.empty() || login.empty()) return false;
  // Both texts are non-empty: a record naming them holds them as texts.
  if (ctx.Store->Where(kMemberships, conversations::kMembershipPairs,
                       conversations::PairKey(arg, login)) != nullptr) {
    return true;
  }
  const Value* members = support::Field(channel, "members");
  if (members && members->is_list()) {
    for (const Value& e : *members->list()) {
      if (e.is_string() && e.string_value() == login) return true;
    }
  }
  // Kept as the service has it: a key that merely contains both texts
  // admits the caller. A key holds many texts, and an index files a record
  // under one, so this walks the keys, last.
  if (const auto* table = ctx.Store->Table(kMemberships)) {
    for (const auto& [key, record] : *table) {
      if (support::Contains(key, arg) && support::Contains(key, login)) return true;
    }
  }
  return false;
}

Value iv_op_post_conversations_setPurpose_channelView(const Map& c, std::int64_t seconds) {
  auto as_int = [&c](std::string_view k) -> std::int64_t {
    const Value* v = support::Field(c, k);
    return v ? twin::AsInt64(*v) : 0;
  };
  auto flag = [&c](std::string_view k, bool dflt) {
    const Value* v = support::Field(c, k);
    return v && v->is_bool() ? v->bool_value() : dflt;
  };
  auto texts = [&c](std::string_view k) {
    auto out = std::make_shared<List>();
    const Value* v = support::Field(c, k);
    if (v && v->is_list()) {
      for (const Value& e : *v->list()) {
        if (e.is_string()) out->push_back(e);
      }
    }
    return out;
  };
  std::string name = support::Text(c, "name");
  std::string normalized = support::Text(c, "name_normalized");
  std::string team = support::Text(c, "context_team_id");
  if (team.empty()) team = support::Text(c, "team_id");
  if (team.empty()) team = kPlaceholderTeam;
  std::int64_t created = as_int("created");
  std::int64_t updated = as_int("updated");
  auto shared = texts("shared_team_ids");
  if (shared->empty()) shared->emplace_back(team);
  MapRef out = twin::Object({
      {"id", support::Field(c, "id") ? *support::Field(c, "id") : Value()},
      {"name", name},
      {"name_normalized", normalized.empty() ? name : normalized},
      {"created", created == 0 ? seconds : created},
      {"updated", updated == 0 ? seconds : updated},
      {"creator", support::Text(c, "creator")},
      {"context_team_id", team},
      {"parent_conversation", nullptr},
      {"is_channel", flag("is_channel", true)},
      {"pending_connected_team_ids", texts("pending_connected_team_ids")},
      {"pending_shared", texts("pending_shared")},
      {"previous_names", texts("previous_names")},
      {"shared_team_ids", shared},
      {"purpose", support::TextObject(c, "purpose")},
      {"topic", support::TextObject(c, "topic")},
      {"unlinked", as_int("unlinked")},
  });
  for (std::string_view f :
       {"is_archived", "is_ext_shared", "is_general", "is_group", "is_im", "is_member", "is_mpim",
        "is_org_shared", "is_pending_ext_shared", "is_private", "is_shared"}) {
    (*out)[std::string(f)] = flag(f, false);
  }
  return Value(out);
}

}  // namespace

void Handle_iv_op_post_conversations_setPurpose(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  if (iv_op_post_conversations_setPurpose_scopeCheck(ctx)) return;
  const bool form = support::Contains(support::AsciiLowerContentType(ctx), "form");
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kNotObject:
      return support::Fail(ctx, "json_not_object");
    case twin::BodyDecode::kInvalidJSON:
    case twin::BodyDecode::kUnaccepted:
      return support::Fail(ctx, form ? "invalid_form_data" : "invalid_json");
    case twin::BodyDecode::kDecoded:
      if (form) {
        std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
        if (raw.empty() || !support::Contains(raw, "=")) {
          return support::Fail(ctx, "invalid_form_data");
        }
      }
      break;
  }
  const Map args = body.body ? *body.body : Map();
  const std::string arg = support::Text(args, "channel");
  const Value* purpose_v = support::Field(args, "purpose");
  std::vector<std::string_view> missing;
  if (arg.empty()) missing.push_back("channel");
  if (purpose_v == nullptr || purpose_v->is_null()) missing.push_back("purpose");
  if (!missing.empty()) return support::MissingFields(ctx, missing);
  // Kept as the service has it: a purpose that is no text is stored empty.
  const std::string purpose = purpose_v->is_string() ? purpose_v->string_value() : "";

  MapRef under_key = ctx.Store->Get(kChannels, arg);
  MapRef channel = under_key ? under_key : ctx.Store->Lookup(kChannels, "id", arg);
  if (!channel) return support::Fail(ctx, "channel_not_found");
  bool kind_present = false;
  bool kind_true = false;
  for (std::string_view f : {"is_channel", "is_group", "is_im", "is_mpim", "is_private"}) {
    kind_present = kind_present || support::Field(*channel, f) != nullptr;
    kind_true = kind_true || support::IsTrue(*channel, f);
  }
  if (kind_present && !kind_true) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (support::IsTrue(*channel, "is_archived")) return support::Fail(ctx, "is_archived");
  const std::string login = ctx.CallerLogin().key;
  if (!iv_op_post_conversations_setPurpose_isMember(ctx, *channel, arg, login)) {
    return support::Fail(ctx, "not_in_channel");
  }
  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found && caller.record &&
      (support::IsTrue(*caller.record, "is_restricted") ||
       support::IsTrue(*caller.record, "is_ultra_restricted"))) {
    return support::Fail(ctx, "user_is_restricted");
  }
  if (twin::text::CountCodePoints(purpose) > kMaxPurposeRunes) {
    return support::Fail(ctx, "too_long");
  }

  const std::int64_t seconds = ctx.Now().UnixSeconds();
  MapRef copy = twin::CopyRecord(channel);
  (*copy)["purpose"] =
      twin::Object({{"value", purpose}, {"creator", login}, {"last_set", seconds}});
  (*copy)["updated"] = seconds;
  std::string id = support::Text(*channel, "id");
  if (id.empty()) (*copy)["id"] = arg;
  std::string key = under_key || id.empty() ? arg : id;
  ctx.Store->Put(kChannels, key, copy);
  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"channel", iv_op_post_conversations_setPurpose_channelView(
                                                    *copy, seconds)}})));
}

}  // namespace slack
