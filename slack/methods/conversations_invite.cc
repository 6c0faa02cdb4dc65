// POST /conversations.invite: adds users to a channel, each with a
// membership record and a join message naming the inviter.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "slack/methods/conversations_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMemberships = "state_membership";
constexpr std::string_view kMessages = "state_message";
constexpr std::string_view kUsers = "state_user";

constexpr std::array<std::string_view, 4> kInviteScopes = {
    "channels:write.invites", "groups:write.invites", "im:write", "mpim:write"};

std::vector<std::string> iv_op_post_conversations_invite_scopeList(const Map& caller) {
  std::vector<std::string> out;
  const Value* v = support::Field(caller, "scopes");
  auto add = [&out](std::string_view piece) {
    std::string_view t = twin::text::TrimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  };
  if (v != nullptr && v->is_list()) {
    for (const Value& e : *v->list()) {
      if (e.is_string()) add(e.string_value());
    }
  } else if (v != nullptr && v->is_string()) {
    for (std::string_view p : twin::text::Split(v->string_value(), ",")) add(p);
  }
  return out;
}

// Answers the missing-scope failure and returns true when the caller has
// scopes and none of them allows inviting.
bool iv_op_post_conversations_invite_missingScope(twin::Ctx& ctx) {
  twin::CallerResult caller = ctx.CallerIdentity();
  if (!caller.found || !caller.record) return false;
  std::vector<std::string> scopes = iv_op_post_conversations_invite_scopeList(*caller.record);
  if (scopes.empty()) return false;
  for (const std::string& s : scopes) {
    if (std::find(kInviteScopes.begin(), kInviteScopes.end(), s) != kInviteScopes.end()) {
      return false;
    }
  }
  support::FailMissingScope(ctx, "channels:write.invites", support::Join(scopes, ","));
  return true;
}

bool iv_op_post_conversations_invite_validForm(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return true;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    piece = twin::text::TrimSpace(piece);
    if (!piece.empty() && !support::Contains(piece, "=")) return false;
  }
  return true;
}

// A list's texts or a text split at commas, each trimmed; empty entries and
// repeats dropped, first occurrences in order. A text holding a JSON array
// is split like any other text.
std::vector<std::string> iv_op_post_conversations_invite_parseUsers(const Value* v) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  auto add = [&out, &seen](std::string_view piece) {
    std::string_view t = twin::text::TrimSpace(piece);
    if (!t.empty() && seen.insert(t).second) out.emplace_back(t);
  };
  if (v != nullptr && v->is_list()) {
    for (const Value& e : *v->list()) {
      if (e.is_string()) add(e.string_value());
    }
  } else if (v != nullptr && v->is_string()) {
    for (std::string_view p : twin::text::Split(v->string_value(), ",")) add(p);
  }
  return out;
}

bool iv_op_post_conversations_invite_bool(const Value* v) {
  if (v == nullptr) return false;
  if (v->is_bool()) return v->bool_value();
  if (v->is_string()) {
    std::string t = twin::text::ToLower(twin::text::TrimSpace(v->string_value()));
    return t == "true" || t == "1" || t == "yes";
  }
  if (v->is_number()) return twin::AsFloat(*v).value != 0;
  return false;
}

bool iv_op_post_conversations_invite_userExists(twin::Ctx& ctx, const std::string& id) {
  return ctx.Store->Lookup(kUsers, "id", id) != nullptr;
}

bool iv_op_post_conversations_invite_isMember(twin::Ctx& ctx, const std::string& channel,
                                              const std::string& user) {
  if (channel.empty() || user.empty()) return false;
  if (ctx.Store->Get(kMemberships, channel + ":" + user)) return true;
  // Both texts are non-empty: a record naming them holds them as texts.
  return ctx.Store->Where(kMemberships, conversations::kMembershipPairs,
                          conversations::PairKey(channel, user)) != nullptr;
}

Value iv_op_post_conversations_invite_sub(const Map& channel, std::string_view key,
                                          const std::string& creator, std::int64_t now) {
  MapRef obj = twin::CopyRecord(support::Object(channel, key));
  if (!obj->contains("value")) (*obj)["value"] = "";
  if (!obj->contains("creator")) (*obj)["creator"] = creator;
  if (!obj->contains("last_set")) (*obj)["last_set"] = now;
  return Value(obj);
}

Value iv_op_post_conversations_invite_channelView(const MapRef& channel, const std::string& id,
                                                  const std::string& login, std::int64_t now) {
  MapRef out = twin::CopyRecord(channel);
  Map& c = *out;
  c["id"] = id;
  if (support::Text(c, "name").empty()) c["name"] = id;
  if (support::Text(c, "name_normalized").empty()) {
    // A copy: adding the member may move the record's other members.
    Value name = c["name"];
    c["name_normalized"] = name;
  }
  if (!c.contains("created")) c["created"] = now;
  if (support::Text(c, "creator").empty()) c["creator"] = login;
  if (support::Text(c, "last_read").empty()) c["last_read"] = std::to_string(now) + ".000000";
  if (!c.contains("is_channel")) c["is_channel"] = true;
  for (std::string_view f :
       {"is_group", "is_im", "is_mpim", "is_private", "is_general", "is_shared", "is_ext_shared",
        "is_org_shared", "is_pending_ext_shared"}) {
    if (!c.contains(f)) c[std::string(f)] = false;
  }
  if (!c.contains("unlinked")) c["unlinked"] = 0;
  c["is_archived"] = iv_op_post_conversations_invite_bool(support::Field(*channel, "is_archived"));
  c["is_member"] = true;
  for (std::string_view f : {"pending_shared", "previous_names"}) {
    if (!c.contains(f)) c[std::string(f)] = Value::EmptyList();
  }
  const std::string creator = support::Text(c, "creator");
  c["topic"] = iv_op_post_conversations_invite_sub(*channel, "topic", creator, now);
  c["purpose"] = iv_op_post_conversations_invite_sub(*channel, "purpose", creator, now);
  return Value(out);
}

}  // namespace

void Handle_iv_op_post_conversations_invite(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "not_authed");
  if (iv_op_post_conversations_invite_missingScope(ctx)) return;

  std::string media = support::AsciiLowerContentType(ctx);
  media = std::string(twin::text::TrimSpace(media));
  if (std::size_t semi = media.find(';'); semi != std::string::npos) media.resize(semi);
  media = std::string(twin::text::TrimSpace(media));
  const bool json = media == "application/json";
  const bool form =
      media == "application/x-www-form-urlencoded" || media.starts_with("multipart/form-data");
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      return support::Fail(ctx, json ? "invalid_json" : "invalid_form_data");
    case twin::BodyDecode::kNotObject:
      return support::Fail(ctx, form ? "invalid_form_data" : "json_not_object");
    case twin::BodyDecode::kUnaccepted:
      if (!twin::text::IsBlank(ctx.RawBody())) return support::Fail(ctx, "invalid_form_data");
      break;
    case twin::BodyDecode::kDecoded:
      break;
  }
  if (form && !iv_op_post_conversations_invite_validForm(ctx.RawBody())) {
    return support::Fail(ctx, "invalid_form_data");
  }
  const Map args = body.body ? *body.body : Map();

  const std::string channel_id(twin::text::TrimSpace(support::Text(args, "channel")));
  MapRef channel = channel_id.empty() ? nullptr : ctx.Store->Lookup(kChannels, "id", channel_id);
  if (!channel) return support::Fail(ctx, "channel_not_found");
  const std::vector<std::string> users =
      iv_op_post_conversations_invite_parseUsers(support::Field(args, "users"));
  if (users.empty()) return support::Fail(ctx, "no_user");

  std::vector<std::string> valid;
  auto errors = std::make_shared<List>();
  for (const std::string& u : users) {
    if (iv_op_post_conversations_invite_userExists(ctx, u)) {
      valid.push_back(u);
    } else {
      errors->emplace_back(twin::Object({{"ok", false}, {"error", "user_not_found"}, {"user", u}}));
    }
  }
  const bool force = iv_op_post_conversations_invite_bool(support::Field(args, "force"));
  if (valid.empty() || (!errors->empty() && !force)) return support::Fail(ctx, "user_not_found");

  if (iv_op_post_conversations_invite_bool(support::Field(*channel, "is_archived"))) {
    return support::Fail(ctx, "is_archived");
  }
  const std::string login = ctx.CallerLogin().key;
  // Kept as the service has it: the channel's own flag admits every caller.
  if (!iv_op_post_conversations_invite_isMember(ctx, channel_id, login) &&
      !iv_op_post_conversations_invite_bool(support::Field(*channel, "is_member"))) {
    return support::Fail(ctx, "not_in_channel");
  }
  if (!login.empty() && std::find(valid.begin(), valid.end(), login) != valid.end()) {
    return support::FailWith(
        ctx, "cant_invite_self",
        {{"errors", Value(twin::Array({Value(twin::Object(
                        {{"ok", false}, {"error", "cant_invite_self"}, {"user", login}}))}))}});
  }
  for (const std::string& u : valid) {
    if (iv_op_post_conversations_invite_isMember(ctx, channel_id, u)) {
      return support::Fail(ctx, "already_in_channel");
    }
  }

  const std::int64_t now = ctx.Now().UnixSeconds();
  for (const std::string& u : valid) {
    ctx.Store->Put(kMemberships, channel_id + ":" + u,
                   twin::Object({{"channel", channel_id}, {"user", u}}));
    std::string ts = support::MessageTs(now, ctx.NextSeq("message:ts"));
    MapRef msg = twin::Object({{"channel", channel_id},
                               {"ts", ts},
                               {"type", "message"},
                               {"subtype", "channel_join"},
                               {"text", "<@" + u + "> has joined the channel"},
                               {"user", u}});
    if (!login.empty()) (*msg)["inviter"] = login;
    ctx.Store->Put(kMessages, channel_id + ":" + ts, msg);
  }
  MapRef answer = twin::Object(
      {{"ok", true},
       {"channel", iv_op_post_conversations_invite_channelView(channel, channel_id, login, now)}});
  if (!errors->empty()) (*answer)["errors"] = errors;
  ctx.JSON(200, Value(answer));
}

}  // namespace slack
