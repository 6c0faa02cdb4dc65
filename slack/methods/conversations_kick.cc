// POST /conversations.kick: removes another user's memberships from a
// channel.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// Every key, in ascending order, that ties the user to the channel: one of
// the four key forms, or a record naming both.
std::vector<std::string> MembershipKeys(twin::Ctx& ctx, const std::string& channel,
                                        const std::string& user) {
  std::set<std::string> found;
  for (std::string& f : support::KeyForms({channel, user}, {":", "/", "|", "#"})) {
    if (ctx.Store->Get(world::kMemberships, f)) found.insert(std::move(f));
  }
  // Both ids are non-empty here, so equal texts mean text fields.
  if (const twin::Store::KeyIndex* rows =
          ctx.Store->Where(world::kMemberships, conversations::kMembershipPairs,
                           conversations::PairKey(channel, user))) {
    for (const twin::Store::Entry* e : *rows) found.insert(e->first);
  }
  return {found.begin(), found.end()};
}

}  // namespace

void ConversationsKick(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const std::string channel_arg = support::Text(args, "channel");
  const std::string user = support::Text(args, "user");
  if (user.empty()) return support::Fail(ctx, "no_user");
  MapRef channel = ctx.Store->Lookup(world::kChannels, "id", channel_arg);
  if (!channel) return support::Fail(ctx, "channel_not_found");
  if (!ctx.Store->Lookup(world::kUsers, "id", user)) return support::Fail(ctx, "user_not_found");
  const std::string login = ctx.CallerLogin().key;
  if (!login.empty() && login == user) return support::Fail(ctx, "cant_kick_self");
  if (support::IsTrue(*channel, "is_general")) return support::Fail(ctx, "cant_kick_from_general");
  if (rules::IsDirect(*channel)) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  std::vector<std::string> keys = MembershipKeys(ctx, channel_arg, user);
  if (keys.empty()) return support::Fail(ctx, "not_in_channel");
  // Kept as the service has it: the caller's own membership is never
  // tested, only the channel's flag.
  if (rules::IsFalse(*channel, "is_member")) {
    return support::Fail(ctx, "no_permission");
  }
  for (const MapRef& team : ctx.Store->All(world::kTeams)) {
    if (!team) continue;
    MapRef prefs = support::Object(*team, "prefs");
    if (support::IsTrue(*team, "restricted_action") || rules::IsFalse(*team, "allow_kick") ||
        (prefs && rules::IsFalse(*prefs, "allow_kick"))) {
      return support::Fail(ctx, "restricted_action");
    }
  }
  for (const std::string& key : keys) ctx.Store->Delete(world::kMemberships, key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"errors", Value::EmptyMap()}})));
}

}  // namespace slack
