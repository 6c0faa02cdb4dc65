// POST /conversations.archive: marks a channel archived.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <array>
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

constexpr std::array<std::string_view, 5> kWriteScopes = {"channels:manage", "channels:write",
                                                          "groups:write", "im:write", "mpim:write"};

// Every non-empty piece needs an "=" that is not its first character.
bool iv_op_post_conversations_archive_formWellFormed(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
  }
  return true;
}

std::vector<std::string> iv_op_post_conversations_archive_scopeList(const Value& v) {
  std::vector<std::string> out;
  if (v.is_list()) {
    for (const Value& e : *v.list()) {
      if (e.is_string() && !e.string_value().empty()) out.push_back(e.string_value());
    }
  } else if (v.is_string()) {
    std::string piece;
    for (char c : v.string_value()) {
      if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
        if (!piece.empty()) out.push_back(piece);
        piece.clear();
      } else {
        piece += c;
      }
    }
    if (!piece.empty()) out.push_back(piece);
  }
  return out;
}

// The memberships of the channel are those whose "channel" text, else
// "channel_id" text, is the record's id or the argument; the caller is a
// member when one of them names the login in "user", "user_id" or "member".
bool iv_op_post_conversations_archive_isMember(twin::Ctx& ctx, const Map& channel,
                                               const std::string& arg) {
  std::string id = support::Text(channel, "id");
  if (id.empty()) id = arg;
  const bool has_records =
      ctx.Store->Where(kMemberships, conversations::kMembershipChannels, id) != nullptr ||
      ctx.Store->Where(kMemberships, conversations::kMembershipChannels, arg) != nullptr;
  const std::string login = ctx.CallerLogin().key;
  const Value* members = support::Field(channel, "members");
  bool member = false;
  if (!login.empty()) {
    for (std::string_view index :
         {conversations::kMembershipChannelUser, conversations::kMembershipChannelUserId,
          conversations::kMembershipChannelMember}) {
      for (std::string_view c : {std::string_view(id), std::string_view(arg)}) {
        member = member ||
                 ctx.Store->Where(kMemberships, index, conversations::PairKey(c, login)) != nullptr;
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

bool iv_op_post_conversations_archive_teamForbids(const Map& team) {
  auto is_false = [](const Map& m, std::string_view k) {
    const Value* v = support::Field(m, k);
    return v && v->is_bool() && !v->bool_value();
  };
  if (is_false(team, "allow_archiving") || support::IsTrue(team, "restrict_archiving")) {
    return true;
  }
  MapRef prefs = support::Object(team, "prefs");
  if (!prefs) return false;
  if (is_false(*prefs, "allow_archiving") || support::IsTrue(*prefs, "restrict_archiving")) {
    return true;
  }
  std::string who = support::Text(*prefs, "who_can_archive_channels");
  return who == "admin" || who == "owner" || who == "none";
}

}  // namespace

void Handle_iv_op_post_conversations_archive(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found && caller.record) {
    // The first present field decides, even when it cannot be read.
    for (std::string_view f : {"scopes", "token_scopes", "oauth_scopes"}) {
      const Value* v = support::Field(*caller.record, f);
      if (v == nullptr) continue;
      std::vector<std::string> scopes = iv_op_post_conversations_archive_scopeList(*v);
      bool granted = scopes.empty();
      for (const std::string& s : scopes) {
        for (std::string_view w : kWriteScopes) granted = granted || s == w;
      }
      if (!granted)
        return support::FailMissingScope(ctx, "channels:manage", support::Join(scopes, ","));
      break;
    }
  }

  std::string ct = support::AsciiLowerContentType(ctx);
  bool form = support::Contains(ct, "x-www-form-urlencoded") ||
              support::Contains(ct, "multipart/form-data");
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kNotObject:
      return support::Fail(ctx, form ? "invalid_form_data" : "json_not_object");
    case twin::BodyDecode::kInvalidJSON:
    case twin::BodyDecode::kUnaccepted:
      return support::Fail(ctx, form ? "invalid_form_data" : "invalid_json");
    case twin::BodyDecode::kDecoded:
      if (form && !iv_op_post_conversations_archive_formWellFormed(ctx.RawBody())) {
        return support::Fail(ctx, "invalid_form_data");
      }
      break;
  }
  const Map args = body.body ? *body.body : Map();

  const std::string arg = support::Text(args, "channel");
  if (twin::text::IsBlank(arg)) return support::MissingFields(ctx, {"channel"});
  MapRef under_key = ctx.Store->Get(kChannels, arg);
  MapRef channel = under_key ? under_key : ctx.Store->Lookup(kChannels, "id", arg);
  if (!channel) return support::Fail(ctx, "channel_not_found");

  std::string type = support::Text(*channel, "type");
  if (support::IsTrue(*channel, "is_im") || support::IsTrue(*channel, "is_mpim") || type == "im" ||
      type == "mpim") {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (support::IsTrue(*channel, "is_archived")) return support::Fail(ctx, "already_archived");
  if (support::IsTrue(*channel, "is_general")) return support::Fail(ctx, "cant_archive_general");
  for (std::string_view f : {"is_required", "is_required_channel", "required"}) {
    if (support::IsTrue(*channel, f)) return support::Fail(ctx, "cant_archive_required");
  }
  if (!iv_op_post_conversations_archive_isMember(ctx, *channel, arg)) {
    return support::Fail(ctx, "not_in_channel");
  }
  for (const MapRef& team : ctx.Store->All(kTeams)) {
    if (team && iv_op_post_conversations_archive_teamForbids(*team)) {
      return support::Fail(ctx, "restricted_action");
    }
  }

  std::string key = support::Text(*channel, "id");
  if (under_key || key.empty()) key = arg;
  MapRef copy = twin::CopyRecord(channel);
  if (support::Text(*copy, "id").empty()) (*copy)["id"] = key;
  (*copy)["is_archived"] = true;
  ctx.Store->Put(kChannels, key, copy);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
