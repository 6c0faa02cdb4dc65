// POST /conversations.leave: removes the caller's membership from a channel.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>

#include "slack/methods/conversations_lifecycle.h"
#include "slack/methods/conversations_lookup.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

// The key of the caller's membership record, or "" when there is none.
std::string FindMembership(twin::Ctx& ctx, const std::string& channel, const std::string& login) {
  const std::string usual = channel + ":" + login;
  if (ctx.Store->Get(world::kMemberships, usual)) return usual;
  // Both texts are non-empty: a record naming them holds them as texts. The
  // index holds those records in key order.
  if (const twin::Store::KeyIndex* rows =
          ctx.Store->Where(world::kMemberships, conversations::kMembershipPairs,
                           conversations::PairKey(channel, login))) {
    return (*rows->begin())->first;
  }
  return "";
}

bool LastMemberApplies(const Map& channel) {
  return support::IsTrue(channel, "is_mpim") || support::IsTrue(channel, "is_private") ||
         (support::IsTrue(channel, "is_group") && !support::IsTrue(channel, "is_channel"));
}

}  // namespace

void ConversationsLeave(twin::Ctx& ctx, preamble::Call& call) {
  // The row's steps have asked for a non-empty "channel" text.
  const std::string arg = support::Text(call.args(), "channel");
  MapRef channel = ctx.Store->Lookup(world::kChannels, "id", arg);
  if (!channel) return support::Fail(ctx, "channel_not_found");
  if (support::IsTrue(*channel, "is_im")) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (support::IsTrue(*channel, "is_general")) return support::Fail(ctx, "cant_leave_general");
  if (support::IsTrue(*channel, "is_archived")) return support::Fail(ctx, "is_archived");
  std::string id = support::Text(*channel, "id");
  if (id.empty()) id = arg;
  const std::string login = ctx.CallerLogin().key;
  const std::string key = login.empty() ? "" : FindMembership(ctx, id, login);
  if (key.empty()) {
    // The service's own answer here carries no "error".
    return ctx.JSON(200, Value(twin::Object({{"ok", false}, {"not_in_channel", true}})));
  }
  if (LastMemberApplies(*channel)) {
    const twin::Store::KeyIndex* rows = ctx.Store->Where(world::kMemberships, "channel", id);
    const std::size_t count = rows ? rows->size() : 0;
    if (count < 2) return support::Fail(ctx, "last_member");
  }
  ctx.Store->Delete(world::kMemberships, key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
