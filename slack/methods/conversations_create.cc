// POST /conversations.create: stores a new public or private channel, the
// caller's membership in it and the caller's join message, and answers the
// channel.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <string>
#include <string_view>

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

// The last_read given to both the new channel and the caller's membership: a zero time in the
// seconds-dot-microseconds text form.
constexpr std::string_view kNeverRead = "0000000000.000000";

// "C" or "G" and the counter value in upper-case base 36, at least 8 digits.
std::string ChannelID(bool is_private, std::int64_t value) {
  constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // A negative counter is read as its two's-complement uint64, so the digits never carry a sign;
  // such a value spells up to 13 digits.
  auto v = static_cast<std::uint64_t>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[v % 36]);
    v /= 36;
  } while (v > 0);
  // Only short spellings are padded: 35 gives "Z", padded to "0000000Z", and the id "C0000000Z"; a
  // value of 36 gives "C00000010".
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  return (is_private ? "G" : "C") + digits;
}

// The blank topic and purpose a new channel starts with: no text, no creator and last_set 0.
MapRef EmptyTextObject() { return twin::Object({{"value", ""}, {"creator", ""}, {"last_set", 0}}); }

}  // namespace

// Checks run in a fixed order, each answering its own failure: the name's presence and form,
// whether it is taken, the team's creation restrictions, then the caller's scopes. Only after all
// of them pass are the channel, the membership and the join message written, so a refused call
// stores nothing.
void ConversationsCreate(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  // Surrounding spaces are dropped before every test, so a name of only spaces is answered as
  // invalid_arguments with an empty response_metadata.
  std::string name(twin::text::TrimSpace(support::Text(args, "name")));
  if (name.empty()) {
    return support::FailWith(ctx, "invalid_arguments", {{"response_metadata", Value::EmptyMap()}});
  }
  // A non-empty result is the error code, answered as it stands.
  if (std::string_view err = rules::NameErrorAnyScript(name); !err.empty()) {
    return support::Fail(ctx, err);
  }
  const std::string lowered = twin::text::ToLower(name);
  // Any record whose name or normalized name lowers to the same text takes
  // it, archived channels and direct conversations included.
  const bool taken =
      ctx.Store->Where(world::kChannels, conversations::kLowerNames, lowered) != nullptr ||
      ctx.Store->Where(world::kChannels, conversations::kLowerNormalizedNames, lowered) != nullptr;
  if (taken) return support::Fail(ctx, "name_taken");

  std::string team_id = support::Text(args, "team_id");
  MapRef team;
  if (!team_id.empty()) {
    // When no team is stored under the given id, team stays empty but the id is still kept for the
    // channel's context_team_id.
    team = ctx.Store->Get(world::kTeams, team_id);
  } else {
    // The smallest key wins where several teams are stored.
    if (const auto* teams = ctx.Store->Table(world::kTeams); teams != nullptr && !teams->empty()) {
      team = teams->begin()->second;
    }
    if (team) team_id = support::Text(*team, "id");
  }
  // The caller's login is the channel's creator, the membership's user and the join message's
  // author.
  const std::string login = ctx.CallerLogin().key;
  // When neither the argument nor a stored team gave an id, the caller's own team_id is used
  // without a team record, so the restrictions below are skipped.
  if (team_id.empty() && call.caller_record()) {
    team_id = support::Text(*call.caller_record(), "team_id");
  }
  if (team) {
    // Either an explicit can_create_channels of false or a restrict_channel_creation pref of true
    // refuses creation.
    if (rules::IsFalse(*team, "can_create_channels"))
      return support::Fail(ctx, "restricted_action");
    MapRef prefs = support::Object(*team, "prefs");
    if (prefs && support::IsTrue(*prefs, "restrict_channel_creation")) {
      return support::Fail(ctx, "restricted_action");
    }
  }
  // ScopeRefused writes the refusal itself, so the handler only returns.
  if (rules::ScopeRefused(ctx, call, rules::ScopesCutAtSpaces())) return;

  // The flag also picks the id's initial: "G" for private, "C" otherwise.
  const bool is_private = rules::LooseFlag(support::Field(args, "is_private"));
  // conversations.open spells values of the same counter in hexadecimal, so
  // a value can spell an id already stored: draw again until it is free.
  std::string id;
  do {
    id = ChannelID(is_private, ctx.NextSeq("channel:id"));
  } while (ctx.Store->Lookup(world::kChannels, "id", id));
  // One clock read stamps the channel: created in seconds, updated in milliseconds (now * 1000),
  // and the join message's ts.
  const std::int64_t now = ctx.Now().UnixSeconds();

  MapRef channel = twin::Object({
      {"id", id},
      {"name", name},
      {"name_normalized", lowered},
      {"created", now},
      {"creator", login},
      {"updated", now * 1000},
      {"context_team_id", team_id},
      {"is_channel", true},
      {"is_private", is_private},
      {"is_group", false},
      {"is_im", false},
      {"is_mpim", false},
      {"is_archived", false},
      {"is_general", false},
      {"is_shared", false},
      {"is_ext_shared", false},
      {"is_org_shared", false},
      {"is_pending_ext_shared", false},
      {"is_member", true},
      {"last_read", std::string(kNeverRead)},
      {"latest", nullptr},
      {"parent_conversation", nullptr},
      {"unread_count", nullptr},
      {"unread_count_display", nullptr},
      {"unlinked", 0},
      {"priority", 0},
      {"pending_connected_team_ids", Value::EmptyList()},
      {"pending_shared", Value::EmptyList()},
      {"previous_names", Value::EmptyList()},
      {"shared_team_ids", Value::EmptyList()},
      {"topic", EmptyTextObject()},
      {"purpose", EmptyTextObject()},
  });
  // The stored record is a copy that adds lifecycle_state, so the answered channel never shows
  // that field.
  MapRef stored = twin::CopyRecord(channel);
  (*stored)["lifecycle_state"] = "active";
  ctx.Store->Put(world::kChannels, id, stored);

  // Memberships are keyed "channel:user", the same key shape that invite writes.
  ctx.Store->Put(world::kMemberships, id + ":" + login,
                 twin::Object({{"channel", id},
                               {"user", login},
                               {"is_member", true},
                               {"last_read", std::string(kNeverRead)}}));

  // The message key joins the channel id and the ts, and each ts draws a fresh message:ts value.
  std::string ts = support::MessageTs(now, ctx.NextSeq("message:ts"));
  ctx.Store->Put(world::kMessages, id + ":" + ts,
                 twin::Object({{"channel", id},
                               {"ts", ts},
                               {"type", "message"},
                               {"subtype", "channel_join"},
                               {"text", "<@" + login + "> has joined the channel"},
                               {"user", login}}));

  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", channel}})));
}

}  // namespace slack
