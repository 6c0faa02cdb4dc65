// POST /conversations.archive: marks a channel archived.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/channels.h"
#include "slack/methods/conversations_lifecycle.h"
#include "slack/methods/conversations_lookup.h"
#include "slack/methods/conversations_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;
namespace rules = conversations::rules;

// The memberships of the channel are those whose "channel" text, else
// "channel_id" text, is the record's id or the argument; the caller is a
// member when one of them names the login in "user", "user_id" or "member".
bool IsMember(twin::Ctx& ctx, const Map& channel, const std::string& arg) {
  // The record's id is used, falling back to the argument. The caller is a member through a
  // membership indexed by user, user_id or member, an entry in the "members" list, or being the
  // creator. When the channel has no membership rows, no members list and no boolean is_member,
  // anyone passes. An is_member of true passes even without a login.
  std::string id = support::Text(channel, "id");
  if (id.empty()) id = arg;
  const bool has_records =
      ctx.Store->Where(world::kMemberships, conversations::kMembershipChannels, id) != nullptr ||
      ctx.Store->Where(world::kMemberships, conversations::kMembershipChannels, arg) != nullptr;
  const std::string login = ctx.CallerLogin().key;
  const Value* members = support::Field(channel, "members");
  bool member = false;
  if (!login.empty()) {
    for (std::string_view index :
         {conversations::kMembershipChannelUser, conversations::kMembershipChannelUserId,
          conversations::kMembershipChannelMember}) {
      for (std::string_view c : {std::string_view(id), std::string_view(arg)}) {
        member = member || ctx.Store->Where(world::kMemberships, index,
                                            conversations::PairKey(c, login)) != nullptr;
      }
    }
    if (!member && members && members->is_list()) {
      for (const Value& e : *members->list()) {
        member = member || (e.is_string() && e.string_value() == login);
      }
    }
    member = member || support::Text(channel, "creator") == login;
  }
  const Value* flag = support::Field(channel, "is_member");
  bool has_data = has_records || (members && members->is_list()) || (flag && flag->is_bool());
  return !has_data || member || support::IsTrue(channel, "is_member");
}

// Top-level team fields are checked first, then the "prefs" object. A who_can_archive_channels of
// admin, owner or none blocks every caller; the caller's role is not consulted.
bool TeamForbids(const Map& team) {
  if (rules::IsFalse(team, "allow_archiving") || support::IsTrue(team, "restrict_archiving")) {
    return true;
  }
  MapRef prefs = support::Object(team, "prefs");
  if (!prefs) return false;
  if (rules::IsFalse(*prefs, "allow_archiving") || support::IsTrue(*prefs, "restrict_archiving")) {
    return true;
  }
  std::string who = support::Text(*prefs, "who_can_archive_channels");
  return who == "admin" || who == "owner" || who == "none";
}

}  // namespace

// Check order: argument given, channel found, not a direct conversation, not already archived, not
// general, not required, caller is a member, no team forbids. Only then is the copy stored.
void ConversationsArchive(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const std::string arg = support::Text(args, "channel");
  if (twin::text::IsBlank(arg)) return support::MissingFields(ctx, {"channel"});
  const support::FoundRecord found = channels::FindChannel(*ctx.Store, arg);
  const MapRef& channel = found.record;
  if (!channel) return support::Fail(ctx, "channel_not_found");

  std::string type = support::Text(*channel, "type");
  if (rules::IsDirect(*channel) || type == "im" || type == "mpim") {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (support::IsTrue(*channel, "is_archived")) return support::Fail(ctx, "already_archived");
  if (support::IsTrue(*channel, "is_general")) return support::Fail(ctx, "cant_archive_general");
  for (std::string_view f : {"is_required", "is_required_channel", "required"}) {
    if (support::IsTrue(*channel, f)) return support::Fail(ctx, "cant_archive_required");
  }
  if (!IsMember(ctx, *channel, arg)) {
    return support::Fail(ctx, "not_in_channel");
  }
  // Every team in the store is consulted, not only the channel's, and any one forbidding blocks
  // the call.
  for (const MapRef& team : ctx.Store->All(world::kTeams)) {
    if (team && TeamForbids(*team)) {
      return support::Fail(ctx, "restricted_action");
    }
  }

  // The record's id is the key, unless the channel was found under the argument as its key or has
  // no id; then the argument is the key. The copy receives that key as its id when it has none.
  std::string key = support::Text(*channel, "id");
  if (found.key == arg || key.empty()) key = arg;
  MapRef copy = twin::CopyRecord(channel);
  if (support::Text(*copy, "id").empty()) (*copy)["id"] = key;
  (*copy)["is_archived"] = true;
  ctx.Store->Put(world::kChannels, key, copy);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
