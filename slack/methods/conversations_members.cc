#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Fail;
using support::Field;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMemberships = "state_membership";

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 1000;

// The stored "type" word, exactly as stored, else the kind flags.
std::string iv_op_get_conversations_members_channelType(const twin::Map& c) {
  const std::string type = support::Text(c, "type");
  if (type.empty()) {
    if (support::IsTrue(c, "is_im")) return "im";
    if (support::IsTrue(c, "is_mpim")) return "mpim";
    if (support::IsTrue(c, "is_private") || support::IsTrue(c, "is_group")) {
      return "private_channel";
    }
    return "public_channel";
  }
  if (type == "dm" || type == "im") return "im";
  if (type == "mpdm" || type == "mpim") return "mpim";
  if (type == "group" || type == "private" || type == "private_channel") return "private_channel";
  if (type == "public" || type == "channel" || type == "public_channel") return "public_channel";
  return type;
}

std::string_view iv_op_get_conversations_members_neededScope(std::string_view type) {
  if (type == "im") return "im:read";
  if (type == "mpim") return "mpim:read";
  if (type == "private_channel") return "groups:read";
  return "channels:read";
}

// The caller's "scopes"; nullopt for a kind of value that skips the test.
std::optional<std::vector<std::string>> iv_op_get_conversations_members_scopeList(
    const twin::Value& v) {
  std::vector<std::string> out;
  if (v.is_list()) {
    const bool all_texts = std::all_of(v.list()->begin(), v.list()->end(),
                                       [](const twin::Value& e) { return e.is_string(); });
    for (const twin::Value& e : *v.list()) {
      if (e.is_string() && (all_texts || !e.string_value().empty())) {
        out.push_back(e.string_value());
      }
    }
    return out;
  }
  if (v.is_string()) {
    if (twin::text::IsBlank(v.string_value())) return out;
    for (std::string_view piece : twin::text::Split(v.string_value(), ",")) {
      piece = twin::text::TrimSpace(piece);
      if (!piece.empty()) out.emplace_back(piece);
    }
    return out;
  }
  return std::nullopt;
}

// The membership records' users of the channel argument (not de-duplicated),
// else the record's own "members", sorted by id.
std::vector<twin::Value> iv_op_get_conversations_members_list(const twin::Store& store,
                                                              std::string_view channel,
                                                              const twin::Map& record) {
  std::vector<twin::Value> ids;
  if (const twin::Store::KeyIndex* rows = store.Where(kMemberships, "channel", channel)) {
    for (const twin::Store::Entry* e : *rows) {
      const twin::Value* user = Field(*e->second, "user");
      if (user != nullptr && user->is_string() && !user->string_value().empty()) {
        ids.push_back(*user);
      }
    }
  }
  if (ids.empty()) {
    if (const twin::Value* members = Field(record, "members");
        members != nullptr && members->is_list()) {
      for (const twin::Value& e : *members->list()) {
        if (e.is_string() && !e.string_value().empty()) ids.push_back(e);
      }
    }
  }
  twin::SortByKey(ids, [](const twin::Value& v) { return v.string_value(); });
  return ids;
}

}  // namespace

void Handle_iv_op_get_conversations_members(twin::Ctx& ctx) {
  const std::string channel(twin::text::TrimSpace(ctx.Query.Get("channel")));
  const std::string cursor(twin::text::TrimSpace(ctx.Query.Get("cursor")));
  const std::string limit_text(twin::text::TrimSpace(ctx.Query.Get("limit")));

  if (channel.empty()) return Fail(ctx, "channel_not_found");
  const twin::MapRef record = ctx.Store->Lookup(kChannels, "id", channel);
  if (!record) return Fail(ctx, "channel_not_found");
  const std::string type = iv_op_get_conversations_members_channelType(*record);
  if (type != "im" && type != "mpim" && type != "public_channel" && type != "private_channel") {
    return Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (!cursor.empty() && !twin::decodeCursor(cursor, nullptr)) {
    return Fail(ctx, "invalid_cursor");
  }
  std::int64_t limit = kDefaultLimit;
  if (!limit_text.empty()) {
    std::optional<std::int64_t> n = twin::text::ParseInt(limit_text);
    if (!n || *n < 1) return Fail(ctx, "invalid_limit");
    limit = std::min(*n, kMaxLimit);
  }
  if (!ctx.APIKey().ok) return Fail(ctx, "invalid_auth");

  const twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found && caller.record) {
    if (support::IsTrue(*caller.record, "deleted")) return Fail(ctx, "invalid_auth");
    const twin::Value* field = Field(*caller.record, "scopes");
    std::optional<std::vector<std::string>> scopes;
    if (field != nullptr) scopes = iv_op_get_conversations_members_scopeList(*field);
    const std::string_view needed = iv_op_get_conversations_members_neededScope(type);
    if (scopes && std::find(scopes->begin(), scopes->end(), needed) == scopes->end()) {
      std::string provided;
      for (std::size_t i = 0; i < scopes->size(); ++i) {
        if (i > 0) provided.push_back(',');
        provided.append((*scopes)[i]);
      }
      return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                     {"error", "missing_scope"},
                                                     {"needed", std::string(needed)},
                                                     {"provided", provided}})));
    }
  }

  const std::vector<twin::Value> ids =
      iv_op_get_conversations_members_list(*ctx.Store, channel, *record);
  const twin::PageResult page = twin::Page(
      ids, [](const twin::Value& v) { return v.string_value(); }, limit, cursor);
  ctx.JSON(200, twin::Value(twin::Object(
                    {{"ok", true},
                     {"members", twin::Value(std::make_shared<twin::List>(page.page))},
                     {"response_metadata", twin::Object({{"next_cursor", page.next_cursor}})}})));
}

}  // namespace slack
