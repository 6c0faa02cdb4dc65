// POST /conversations.kick: removes another user's memberships from a
// channel.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <set>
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
constexpr std::string_view kTeams = "state_team";
constexpr std::string_view kUsers = "state_user";

// Every key, in ascending order, that ties the user to the channel: one of
// the four key forms, or a record naming both.
std::vector<std::string> iv_op_post_conversations_kick_membershipKeys(twin::Ctx& ctx,
                                                                      const std::string& channel,
                                                                      const std::string& user) {
  std::set<std::string> found;
  for (std::string& f : support::KeyForms({channel, user}, {":", "/", "|", "#"})) {
    if (ctx.Store->Get(kMemberships, f)) found.insert(std::move(f));
  }
  // Both ids are non-empty here, so equal texts mean text fields.
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(
          kMemberships, conversations::kMembershipPairs, conversations::PairKey(channel, user))) {
    for (const twin::Store::Entry* e : *rows) found.insert(e->first);
  }
  return {found.begin(), found.end()};
}

bool iv_op_post_conversations_kick_isFalse(const Map& m, std::string_view key) {
  const Value* v = support::Field(m, key);
  return v && v->is_bool() && !v->bool_value();
}

}  // namespace

void Handle_iv_op_post_conversations_kick(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found && caller.record && support::IsTrue(*caller.record, "missing_scope")) {
    std::string needed = support::Text(*caller.record, "needed_scope");
    std::string provided = support::Text(*caller.record, "scopes");
    return support::FailMissingScope(ctx, needed.empty() ? "channels:manage" : needed,
                                 provided.empty() ? "channels:read" : provided);
  }

  std::string ct = support::AsciiLowerContentType(ctx);
  bool json = support::Contains(ct, "application/json");
  bool form = support::Contains(ct, "x-www-form-urlencoded") ||
              support::Contains(ct, "multipart/form-data");
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      return support::Fail(ctx, json ? "invalid_json" : "invalid_form_data");
    case twin::BodyDecode::kNotObject:
      return support::Fail(ctx, json ? "json_not_object" : "invalid_form_data");
    case twin::BodyDecode::kUnaccepted:
      return support::Fail(ctx, "invalid_form_data");
    case twin::BodyDecode::kDecoded:
      break;
  }
  if (form) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    if (!raw.empty() &&
        (raw.front() == '{' || raw.front() == '[' || !support::Contains(raw, "="))) {
      return support::Fail(ctx, "invalid_form_data");
    }
  }
  const Map args = body.body ? *body.body : Map();
  const std::string channel_arg = support::Text(args, "channel");
  const std::string user = support::Text(args, "user");
  if (user.empty()) return support::Fail(ctx, "no_user");
  MapRef channel = ctx.Store->Lookup(kChannels, "id", channel_arg);
  if (!channel) return support::Fail(ctx, "channel_not_found");
  if (!ctx.Store->Lookup(kUsers, "id", user)) return support::Fail(ctx, "user_not_found");
  const std::string login = ctx.CallerLogin().key;
  if (!login.empty() && login == user) return support::Fail(ctx, "cant_kick_self");
  if (support::IsTrue(*channel, "is_general")) return support::Fail(ctx, "cant_kick_from_general");
  if (support::IsTrue(*channel, "is_im") || support::IsTrue(*channel, "is_mpim")) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  std::vector<std::string> keys =
      iv_op_post_conversations_kick_membershipKeys(ctx, channel_arg, user);
  if (keys.empty()) return support::Fail(ctx, "not_in_channel");
  // Kept as the service has it: the caller's own membership is never
  // tested, only the channel's flag.
  if (iv_op_post_conversations_kick_isFalse(*channel, "is_member")) {
    return support::Fail(ctx, "no_permission");
  }
  for (const MapRef& team : ctx.Store->All(kTeams)) {
    if (!team) continue;
    MapRef prefs = support::Object(*team, "prefs");
    if (support::IsTrue(*team, "restricted_action") ||
        iv_op_post_conversations_kick_isFalse(*team, "allow_kick") ||
        (prefs && iv_op_post_conversations_kick_isFalse(*prefs, "allow_kick"))) {
      return support::Fail(ctx, "restricted_action");
    }
  }
  for (const std::string& key : keys) ctx.Store->Delete(kMemberships, key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"errors", Value::EmptyMap()}})));
}

}  // namespace slack
