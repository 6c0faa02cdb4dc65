// POST /conversations.invite: adds users to a channel, each with a
// membership record and a join message naming the inviter.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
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

// The users as TrimmedTextList reads them, repeats dropped, first
// occurrences in order. A text holding a JSON array
// is split like any other text.
std::vector<std::string> ParseUsers(const Value* v) {
  std::vector<std::string> out;
  if (v == nullptr) return out;
  std::unordered_set<std::string> seen;
  // A set of seen ids keeps only first occurrences: the list ["U1", "U2", "U1"] becomes U1 then
  // U2.
  for (std::string& u : rules::TrimmedTextList(*v)) {
    if (seen.insert(u).second) out.push_back(std::move(u));
  }
  return out;
}

// A user exists when any users record has that id, whatever its other fields.
bool UserExists(twin::Ctx& ctx, const std::string& id) {
  return ctx.Store->Lookup(world::kUsers, "id", id) != nullptr;
}

bool IsMember(twin::Ctx& ctx, const std::string& channel, const std::string& user) {
  // An empty channel or user is never a member; otherwise either membership form counts.
  if (channel.empty() || user.empty()) return false;
  return channels::HasMembershipUnderKey(*ctx.Store, channel, user) ||
         channels::HasMembershipPair(*ctx.Store, channel, user);
}

// Starts from a copy of the channel's object and adds only the keys it lacks: an empty value, the
// channel's creator and the current time.
Value TextObjectOr(const Map& channel, std::string_view key, const std::string& creator,
                   std::int64_t now) {
  MapRef obj = twin::CopyRecord(support::Object(channel, key));
  if (!obj->contains("value")) (*obj)["value"] = "";
  if (!obj->contains("creator")) (*obj)["creator"] = creator;
  if (!obj->contains("last_set")) (*obj)["last_set"] = now;
  return Value(obj);
}

// The answered channel is a copy of the stored record with missing fields defaulted, so building
// the answer leaves the store unchanged.
Value ChannelView(const MapRef& channel, const std::string& id, const std::string& login,
                  std::int64_t now) {
  MapRef out = twin::CopyRecord(channel);
  Map& c = *out;
  // The id is always the trimmed argument, overwriting any stored id.
  c["id"] = id;
  if (support::Text(c, "name").empty()) c["name"] = id;
  if (support::Text(c, "name_normalized").empty()) {
    // A copy: adding the member may move the record's other members.
    Value name = c["name"];
    c["name_normalized"] = name;
  }
  if (!c.contains("created")) c["created"] = now;
  if (support::Text(c, "creator").empty()) c["creator"] = login;
  // A missing last_read becomes the current second with zero microseconds; a now of 1000 gives
  // "1000.000000".
  if (support::Text(c, "last_read").empty()) c["last_read"] = std::to_string(now) + ".000000";
  if (!c.contains("is_channel")) c["is_channel"] = true;
  for (std::string_view f :
       {"is_group", "is_im", "is_mpim", "is_private", "is_general", "is_shared", "is_ext_shared",
        "is_org_shared", "is_pending_ext_shared"}) {
    if (!c.contains(f)) c[std::string(f)] = false;
  }
  if (!c.contains("unlinked")) c["unlinked"] = 0;
  // is_archived is always rewritten as LooseFlag reads it, whatever form it was stored in.
  c["is_archived"] = rules::LooseFlag(support::Field(*channel, "is_archived"));
  // The answer reports the caller as a member, although no membership is written for the caller
  // here.
  c["is_member"] = true;
  for (std::string_view f : {"pending_shared", "previous_names"}) {
    if (!c.contains(f)) c[std::string(f)] = Value::EmptyList();
  }
  const std::string creator = support::Text(c, "creator");
  c["topic"] = TextObjectOr(*channel, "topic", creator, now);
  c["purpose"] = TextObjectOr(*channel, "purpose", creator, now);
  return Value(out);
}

}  // namespace

// Checks run before any write, in this order: the channel, the users list, user existence and
// force, archiving, the caller's membership, self-invitation, then existing memberships.
// Memberships and join messages are written only after every check has passed.
void ConversationsInvite(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const std::string channel_id(twin::text::TrimSpace(support::Text(args, "channel")));
  MapRef channel =
      channel_id.empty() ? nullptr : ctx.Store->Lookup(world::kChannels, "id", channel_id);
  if (!channel) return support::Fail(ctx, "channel_not_found");
  // Repeats are dropped before any check, so a user listed twice is invited once.
  const std::vector<std::string> users = ParseUsers(support::Field(args, "users"));
  if (users.empty()) return support::Fail(ctx, "no_user");

  std::vector<std::string> valid;
  auto errors = std::make_shared<List>();
  for (const std::string& u : users) {
    if (UserExists(ctx, u)) {
      valid.push_back(u);
    } else {
      errors->emplace_back(twin::Object({{"ok", false}, {"error", "user_not_found"}, {"user", u}}));
    }
  }
  const bool force = rules::LooseFlag(support::Field(args, "force"));
  // For users U1 and U2 where only U1 exists, the call fails with user_not_found unless force is
  // set; with force, U1 is invited and U2 is reported under errors. When no user exists, the call
  // fails even with force.
  if (valid.empty() || (!errors->empty() && !force)) return support::Fail(ctx, "user_not_found");

  if (rules::LooseFlag(support::Field(*channel, "is_archived"))) {
    return support::Fail(ctx, "is_archived");
  }
  const std::string login = ctx.CallerLogin().key;
  // Kept as the service has it: the channel's own flag admits every caller.
  if (!IsMember(ctx, channel_id, login) &&
      !rules::LooseFlag(support::Field(*channel, "is_member"))) {
    return support::Fail(ctx, "not_in_channel");
  }
  // Inviting oneself is refused even with force, before any write.
  if (!login.empty() && std::find(valid.begin(), valid.end(), login) != valid.end()) {
    return support::FailWith(
        ctx, "cant_invite_self",
        {{"errors", Value(twin::Array({Value(twin::Object(
                        {{"ok", false}, {"error", "cant_invite_self"}, {"user", login}}))}))}});
  }
  // Every already-member check finishes before the first write, so a refused call adds no one.
  for (const std::string& u : valid) {
    if (IsMember(ctx, channel_id, u)) {
      return support::Fail(ctx, "already_in_channel");
    }
  }

  const std::int64_t now = ctx.Now().UnixSeconds();
  // Each invited user gets a membership keyed "channel:user" and a join message with its own
  // message:ts draw, in argument order.
  for (const std::string& u : valid) {
    ctx.Store->Put(world::kMemberships, channel_id + ":" + u,
                   twin::Object({{"channel", channel_id}, {"user", u}}));
    std::string ts = support::MessageTs(now, ctx.NextSeq("message:ts"));
    MapRef msg = twin::Object({{"channel", channel_id},
                               {"ts", ts},
                               {"type", "message"},
                               {"subtype", "channel_join"},
                               {"text", "<@" + u + "> has joined the channel"},
                               {"user", u}});
    // The inviter is recorded only when the caller has a login.
    if (!login.empty()) (*msg)["inviter"] = login;
    ctx.Store->Put(world::kMessages, channel_id + ":" + ts, msg);
  }
  MapRef answer =
      twin::Object({{"ok", true}, {"channel", ChannelView(channel, channel_id, login, now)}});
  // With force, the skipped unknown users come back under errors beside the channel.
  if (!errors->empty()) (*answer)["errors"] = errors;
  ctx.JSON(200, Value(answer));
}

}  // namespace slack
