// POST /chat.postEphemeral: checks a message that one user would see and
// answers a timestamp. Stores nothing, but draws the message counter.
#include <twin/ctx.h>
#include <twin/json.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/chat.h"
#include "slack/methods/chat_lookup.h"
#include "slack/methods/messages.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

// Bytes, not code points.
constexpr std::size_t kMaxTextBytes = 40000;

// Neither null nor the empty text.
bool Holds(const Map& args, std::string_view key) {
  // True only for a field that is present and neither null nor an empty string; a non-string such
  // as 0 or false counts as held.
  const Value* v = support::Field(args, key);
  return v && !v->is_null() && !(v->is_string() && v->string_value().empty());
}

// Absent, null or blank-string blocks pass. Otherwise the value must be a list, or a string that
// parses as a JSON list, and every element must be an object with a non-empty "type". The type
// names themselves are not checked.
bool BlocksOK(const Map& args) {
  const Value* v = support::Field(args, "blocks");
  if (v == nullptr || v->is_null()) return true;
  twin::ListRef list;
  if (v->is_list()) {
    list = v->list();
  } else if (v->is_string()) {
    std::string_view t = twin::text::TrimSpace(v->string_value());
    if (t.empty()) return true;
    twin::json::ReadResult r = twin::json::Read(t);
    if (!r.ok || !r.value.is_list()) return false;
    list = r.value.list();
  } else {
    // Numbers, booleans and objects are rejected.
    return false;
  }
  // An empty list passes.
  for (const Value& b : *list) {
    if (!b.is_map() || support::Text(*b.map(), "type").empty()) return false;
  }
  return true;
}

// A record under one of the key forms (its fields not compared), else any
// record naming both.
bool MembershipRow(twin::Ctx& ctx, const std::string& channel, const std::string& user) {
  // An empty id on either side never matches, so no half-empty key is probed.
  if (channel.empty() || user.empty()) return false;
  // Any record stored under one of these key forms counts, whatever its fields hold.
  for (const std::string& key : support::KeyForms({channel, user}, {":", "/", "|", "#"})) {
    if (ctx.Store->Get(world::kMemberships, key)) return true;
  }
  return chat::HasMembershipRecord(*ctx.Store, channel, user);
}

bool Listed(const Map& channel, const std::string& user) {
  const Value* members = support::Field(channel, "members");
  if (!members || !members->is_list()) return false;
  for (const Value& m : *members->list()) {
    if (m.is_string() && m.string_value() == user) return true;
  }
  return false;
}

// Checks the resolved channel id first, then the raw argument when it differs (for example a name
// rather than the id), then the channel's "members" list.
bool IsMember(twin::Ctx& ctx, const Map& channel, const std::string& channel_id,
              const std::string& channel_arg, const std::string& user) {
  return MembershipRow(ctx, channel_id, user) ||
         (channel_arg != channel_id && MembershipRow(ctx, channel_arg, user)) ||
         Listed(channel, user);
}

}  // namespace

// Only validates: it returns false after sending a failure, or true when ChatPostEphemeral may
// answer. The checks run in a fixed order (markdown conflict, blocks, channel, archive, caller,
// target user, length), so a request that breaks several rules gets the error of the first one.
bool ChatPostEphemeralArguments(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();

  // Only held values conflict, so an empty "text" sent alongside markdown_text passes.
  if (Holds(args, "markdown_text") && (Holds(args, "text") || Holds(args, "blocks"))) {
    support::Fail(ctx, "markdown_text_conflict");
    return false;
  }
  if (!BlocksOK(args)) {
    support::Fail(ctx, "invalid_blocks_format");
    return false;
  }
  const std::string channel_arg = support::Text(args, "channel");
  // By key, id or name; a name given with "#" names no channel here.
  MapRef channel = ctx.Store->Lookup(world::kChannels, "id", channel_arg);
  if (!channel) channel = ctx.Store->Lookup(world::kChannels, "name", channel_arg);
  if (!channel) {
    support::Fail(ctx, "channel_not_found");
    return false;
  }
  std::string channel_id = world::ChannelIdOr(*channel, channel_arg);
  if (support::IsTrue(*channel, "is_archived")) {
    support::Fail(ctx, "is_archived");
    return false;
  }
  const std::string caller_id = ctx.CallerLogin().key;
  bool caller_member;
  if (caller_id.empty()) {
    caller_member = world::NotFalse(*channel, "is_member");
  } else {
    // A caller with a login key who fails the membership probes still passes when the channel's
    // is_member is true.
    caller_member = IsMember(ctx, *channel, channel_id, channel_arg, caller_id) ||
                    support::IsTrue(*channel, "is_member");
  }
  if (!caller_member) {
    support::Fail(ctx, "not_in_channel");
    return false;
  }
  const std::string user = support::Text(args, "user");
  // The target user must be given and must pass the same probes as the caller, without the
  // is_member fallback.
  if (user.empty() || !IsMember(ctx, *channel, channel_id, channel_arg, user)) {
    support::Fail(ctx, "user_not_in_channel");
    return false;
  }
  // The limit counts bytes: 20000 two-byte characters (40000 bytes) pass, but 20001 of them fail.
  if (support::Text(args, "text").size() > kMaxTextBytes) {
    support::Fail(ctx, "msg_too_long");
    return false;
  }
  return true;
}

void ChatPostEphemeral(twin::Ctx& ctx, preamble::Call&) {
  // The ts is only answered; no record is written under it.
  std::string ts = world::NewTsWrapped(ctx);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"message_ts", ts}})));
}

}  // namespace slack
