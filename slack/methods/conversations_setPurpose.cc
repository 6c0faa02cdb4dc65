// POST /conversations.setPurpose: sets a channel's purpose.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/channels.h"
#include "slack/methods/conversations_lifecycle.h"
#include "slack/methods/conversations_lookup.h"
#include "slack/methods/conversations_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;
namespace rules = conversations::rules;

// Eleven characters, where other answers use ten: kept as the service has it.
constexpr std::string_view kPlaceholderTeam = "T0000000000";

// Tries three sources in order: an exact membership pair in the store, the channel's own member
// list, then the key scan.
bool IsMember(twin::Ctx& ctx, const Map& channel, const std::string& arg,
              const std::string& login) {
  // An empty channel text or login refuses before any store access.
  if (arg.empty() || login.empty()) return false;
  // Both texts are non-empty: a record naming them holds them as texts.
  if (channels::HasMembershipPair(*ctx.Store, arg, login)) return true;
  if (channels::ListsMember(channel, login)) return true;
  // Kept as the service has it: a key that merely contains both texts
  // admits the caller, walked last.
  return rules::MembershipKeyHoldsBoth(*ctx.Store, arg, login);
}

// Builds the answer from the stored record, filling what is missing so every field is present.
Value ChannelView(const Map& c, std::int64_t seconds) {
  auto as_int = [&c](std::string_view k) { return support::Int(c, k); };
  auto flag = [&c](std::string_view k, bool dflt) { return support::BoolOr(c, k, dflt); };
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
  // The team falls back from context_team_id to team_id to kPlaceholderTeam.
  if (team.empty()) team = support::Text(c, "team_id");
  if (team.empty()) team = kPlaceholderTeam;
  std::int64_t created = as_int("created");
  std::int64_t updated = as_int("updated");
  auto shared = texts("shared_team_ids");
  // An absent or text-free shared_team_ids becomes a one-element list of the team chosen above.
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
  // Each of these flags reads false when absent, unlike is_channel, which defaults to true.
  for (std::string_view f :
       {"is_archived", "is_ext_shared", "is_general", "is_group", "is_im", "is_member", "is_mpim",
        "is_org_shared", "is_pending_ext_shared", "is_private", "is_shared"}) {
    (*out)[std::string(f)] = flag(f, false);
  }
  return Value(out);
}

}  // namespace

// The order of the checks decides the answer: missing fields, not found, kind, archived,
// membership, restriction, then length.
void ConversationsSetPurpose(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const std::string arg = support::Text(args, "channel");
  const Value* purpose_v = support::Field(args, "purpose");
  std::vector<std::string_view> missing;
  if (arg.empty()) missing.push_back("channel");
  // Both missing fields are reported together; a null purpose counts as missing, while "" passes
  // and clears the purpose.
  if (purpose_v == nullptr || purpose_v->is_null()) missing.push_back("purpose");
  if (!missing.empty()) return support::MissingFields(ctx, missing);
  // Kept as the service has it: a purpose that is no text is stored empty.
  const std::string purpose = purpose_v->is_string() ? purpose_v->string_value() : "";

  const support::FoundRecord found = channels::FindChannel(*ctx.Store, arg);
  const MapRef& channel = found.record;
  if (!channel) return support::Fail(ctx, "channel_not_found");
  if (rules::NoKind(*channel, {"is_channel", "is_group", "is_im", "is_mpim", "is_private"})) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (support::IsTrue(*channel, "is_archived")) return support::Fail(ctx, "is_archived");
  const std::string login = ctx.CallerLogin().key;
  if (!IsMember(ctx, *channel, arg, login)) {
    return support::Fail(ctx, "not_in_channel");
  }
  // With no caller record the restriction check is skipped.
  if (const MapRef caller = call.caller_record();
      caller && (support::IsTrue(*caller, "is_restricted") ||
                 support::IsTrue(*caller, "is_ultra_restricted"))) {
    return support::Fail(ctx, "user_is_restricted");
  }
  // The length is checked last, so a member of an archived channel sending a long purpose gets
  // is_archived, not too_long.
  if (rules::TopicTooLong(purpose)) return support::Fail(ctx, "too_long");

  const std::int64_t seconds = ctx.Now().UnixSeconds();
  MapRef copy = twin::CopyRecord(channel);
  (*copy)["purpose"] =
      twin::Object({{"value", purpose}, {"creator", login}, {"last_set", seconds}});
  (*copy)["updated"] = seconds;
  std::string id = support::Text(*channel, "id");
  if (id.empty()) (*copy)["id"] = arg;
  // The record is stored under arg when it was found under arg or has no id, otherwise under its
  // id: arg "x" found under "y" with id "C9" is stored under "C9".
  std::string key = found.key == arg || id.empty() ? arg : id;
  ctx.Store->Put(world::kChannels, key, copy);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", ChannelView(*copy, seconds)}})));
}

}  // namespace slack
