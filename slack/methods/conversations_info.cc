#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Fail;
using support::Field;
using support::Text;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kPlaceholderUser = "U000000000";
constexpr std::string_view kPlaceholderTeam = "T000000000";

bool ivOpGetConversationsInfo_queryTrue(std::string_view value) {
  return support::QueryFlag(value, {"1", "t", "y", "yes", "true"});
}

bool ivOpGetConversationsInfo_flag(const twin::Map& c, std::string_view key, bool fallback) {
  const twin::Value* v = Field(c, key);
  return v != nullptr && v->is_bool() ? v->bool_value() : fallback;
}

twin::Value ivOpGetConversationsInfo_textObj(const twin::Map& c, std::string_view key) {
  return support::TextObject(c, key);
}

// The kind flags, from the record's bools or else from the id's initial.
struct ivOpGetConversationsInfo_kind {
  bool is_im = false;
  bool is_mpim = false;
  bool is_private = false;
};

ivOpGetConversationsInfo_kind ivOpGetConversationsInfo_kindOf(const twin::Map& c,
                                                              std::string_view id) {
  // Only the letters D and G matter, and no other code point upper-cases to
  // either, so the first byte decides.
  const char initial = id.empty() ? '\0' : id.front();
  const bool d = initial == 'D' || initial == 'd';
  const bool g = initial == 'G' || initial == 'g';
  ivOpGetConversationsInfo_kind k;
  k.is_im = ivOpGetConversationsInfo_flag(c, "is_im", d);
  k.is_mpim = ivOpGetConversationsInfo_flag(c, "is_mpim", false);
  k.is_private = ivOpGetConversationsInfo_flag(c, "is_private", g || k.is_im || k.is_mpim);
  return k;
}

std::string_view ivOpGetConversationsInfo_neededScope(const ivOpGetConversationsInfo_kind& k) {
  if (k.is_im) return "im:read";
  if (k.is_mpim) return "mpim:read";
  if (k.is_private) return "groups:read";
  return "channels:read";
}

// Seconds to milliseconds, saturating rather than overflowing on a stored
// creation time out of range.
std::int64_t ivOpGetConversationsInfo_millis(std::int64_t seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 1000;
  if (seconds > kMax) return std::numeric_limits<std::int64_t>::max();
  if (seconds < kMin) return std::numeric_limits<std::int64_t>::min();
  return seconds * 1000;
}

twin::Value ivOpGetConversationsInfo_shape(twin::Ctx& ctx, const twin::Map& c,
                                           const std::string& id,
                                           const ivOpGetConversationsInfo_kind& kind,
                                           bool include_locale, bool include_num_members) {
  std::int64_t created = support::Int(c, "created");
  if (created == 0) created = ctx.Now().UnixSeconds();
  std::int64_t updated = support::Int(c, "updated");
  if (updated == 0) updated = ivOpGetConversationsInfo_millis(created);
  std::string creator = Text(c, "creator");
  if (creator.empty()) {
    const twin::KeyResult login = ctx.CallerLogin();
    creator = login.ok && !login.key.empty() ? login.key : std::string(kPlaceholderUser);
  }
  std::string team = Text(c, "context_team_id");
  if (team.empty()) team = Text(c, "team_id");
  if (team.empty()) team = kPlaceholderTeam;

  twin::Value shared_team_ids = support::TextList(c, "shared_team_ids");
  if (shared_team_ids.list()->empty()) shared_team_ids.list()->push_back(team);
  const twin::Value* parent = Field(c, "parent_conversation");

  twin::MapRef out = twin::Object({
      {"id", id},
      {"created", created},
      {"updated", updated},
      {"creator", creator},
      {"context_team_id", team},
      {"is_archived", ivOpGetConversationsInfo_flag(c, "is_archived", false)},
      {"is_channel", ivOpGetConversationsInfo_flag(c, "is_channel", !kind.is_im && !kind.is_mpim)},
      {"is_group", ivOpGetConversationsInfo_flag(c, "is_group", false)},
      {"is_im", kind.is_im},
      {"is_mpim", kind.is_mpim},
      {"is_private", kind.is_private},
      {"is_org_shared", ivOpGetConversationsInfo_flag(c, "is_org_shared", false)},
      {"is_shared", ivOpGetConversationsInfo_flag(c, "is_shared", false)},
      {"is_ext_shared", ivOpGetConversationsInfo_flag(c, "is_ext_shared", false)},
      {"is_pending_ext_shared", ivOpGetConversationsInfo_flag(c, "is_pending_ext_shared", false)},
      {"unlinked", support::Int(c, "unlinked")},
      {"shared_team_ids", shared_team_ids},
      {"pending_connected_team_ids", support::TextList(c, "pending_connected_team_ids")},
      {"pending_shared", support::TextList(c, "pending_shared")},
      {"parent_conversation", parent ? *parent : twin::Value()},
  });
  twin::Map& o = *out;
  if (kind.is_im) {
    if (std::string user = Text(c, "user"); !user.empty()) o["user"] = user;
  } else {
    const std::string name = Text(c, "name");
    std::string name_normalized = Text(c, "name_normalized");
    if (name_normalized.empty()) name_normalized = name;
    o["name"] = name;
    o["name_normalized"] = name_normalized;
    o["is_general"] = ivOpGetConversationsInfo_flag(c, "is_general", false);
    o["previous_names"] = support::TextList(c, "previous_names");
    o["purpose"] = ivOpGetConversationsInfo_textObj(c, "purpose");
    o["topic"] = ivOpGetConversationsInfo_textObj(c, "topic");
  }
  if (const twin::Value* v = Field(c, "is_member"); v != nullptr && v->is_bool()) {
    o["is_member"] = v->bool_value();
  }
  if (std::string last_read = Text(c, "last_read"); !last_read.empty()) {
    o["last_read"] = last_read;
  }
  if (twin::MapRef properties = support::Object(c, "properties")) o["properties"] = properties;
  if (include_locale) {
    std::string locale = Text(c, "locale");
    o["locale"] = locale.empty() ? std::string("en-US") : locale;
  }
  if (include_num_members) {
    std::int64_t n = 0;
    if (const twin::Value* v = Field(c, "num_members")) {
      n = twin::AsInt64(*v);
    } else if (const twin::Value* members = Field(c, "members");
               members != nullptr && members->is_list()) {
      n = static_cast<std::int64_t>(members->list()->size());
    }
    o["num_members"] = n;
  }
  return twin::Value(out);
}

}  // namespace

void Handle_iv_op_get_conversations_info(twin::Ctx& ctx) {
  const std::string channel(twin::text::TrimSpace(ctx.Query.Get("channel")));
  const bool include_locale = ivOpGetConversationsInfo_queryTrue(ctx.Query.Get("include_locale"));
  const bool include_num_members =
      ivOpGetConversationsInfo_queryTrue(ctx.Query.Get("include_num_members"));

  if (channel.empty()) return Fail(ctx, "channel_not_found");
  const twin::MapRef record = ctx.Store->Lookup(kChannels, "id", channel);
  if (!record) return Fail(ctx, "channel_not_found");
  const twin::Map& c = *record;
  if (support::IsTrue(c, "is_limited_access") || support::IsTrue(c, "limited_access")) {
    return Fail(ctx, "channel_is_limited_access");
  }
  std::string id = Text(c, "id");
  if (id.empty()) id = channel;
  const ivOpGetConversationsInfo_kind kind = ivOpGetConversationsInfo_kindOf(c, id);

  const twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found && caller.record) {
    const twin::Value* scopes = Field(*caller.record, "scopes");
    if (scopes != nullptr && scopes->is_list() && !scopes->list()->empty()) {
      const std::string_view needed = ivOpGetConversationsInfo_neededScope(kind);
      bool granted = false;
      std::string provided;
      for (std::size_t i = 0; i < scopes->list()->size(); ++i) {
        const std::string s = twin::AsString((*scopes->list())[i]);
        if (s == needed) granted = true;
        if (i > 0) provided.push_back(',');
        provided.append(s);
      }
      if (!granted) {
        return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                       {"error", "missing_scope"},
                                                       {"needed", std::string(needed)},
                                                       {"provided", provided}})));
      }
    }
  }
  if (!ctx.APIKey().ok) return Fail(ctx, "invalid_auth");

  ctx.JSON(200, twin::Value(twin::Object(
                    {{"ok", true},
                     {"channel", ivOpGetConversationsInfo_shape(ctx, c, id, kind, include_locale,
                                                                include_num_members)}})));
}

}  // namespace slack
