// POST /conversations.create: stores a new public or private channel, the
// caller's membership in it and the caller's join message, and answers the
// channel.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <array>
#include <cstdint>
#include <optional>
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
constexpr std::string_view kMessages = "state_message";
constexpr std::string_view kTeams = "state_team";
constexpr std::string_view kNeverRead = "0000000000.000000";
constexpr std::size_t kMaxNameRunes = 80;

constexpr std::array<std::string_view, 5> kWriteScopes = {"channels:manage", "channels:write",
                                                          "groups:write", "im:write", "mpim:write"};

bool ivOpPostConversationsCreateBool(const Value* v) {
  if (v == nullptr) return false;
  if (v->is_bool()) return v->bool_value();
  if (v->is_string()) {
    std::string t = twin::text::ToLower(twin::text::TrimSpace(v->string_value()));
    return t == "true" || t == "1" || t == "yes";
  }
  if (v->is_number()) return twin::AsFloat(*v).value != 0;
  return false;
}

// The caller's scopes from "scopes" alone: a list's non-empty texts, or a
// text split at commas and blanks. nullopt when there is nothing to test.
std::optional<std::vector<std::string>> ivOpPostConversationsCreateScopes(const Map& caller) {
  const Value* v = support::Field(caller, "scopes");
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) {
    for (const Value& e : *v->list()) {
      if (e.is_string() && !e.string_value().empty()) out.push_back(e.string_value());
    }
    return out;
  }
  if (!v->is_string()) return std::nullopt;
  std::string piece;
  for (char c : v->string_value()) {
    if (c == ',' || c == ' ') {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(piece);
  return out;
}

// "C" or "G" and the counter value in upper-case base 36, at least 8 digits.
std::string ivOpPostConversationsCreateChannelID(bool is_private, std::int64_t value) {
  constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  auto v = static_cast<std::uint64_t>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[v % 36]);
    v /= 36;
  } while (v > 0);
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  return (is_private ? "G" : "C") + digits;
}

// The name check's answer, or "" for a valid name. The characters are
// checked before the length, so a long name with a bad character is
// refused for the character.
std::string_view ivOpPostConversationsCreateNameError(std::string_view name) {
  bool has_alnum = false;
  for (std::string_view rest = name; !rest.empty();) {
    twin::text::Rune r = twin::text::DecodeRune(rest);
    rest.remove_prefix(r.size);
    if (support::IsUpperRune(r.cp)) return "invalid_name_specials";
    bool alnum = support::IsLetterRune(r.cp) || support::IsDecimalDigitRune(r.cp);
    if (!alnum && r.cp != '-' && r.cp != '_') return "invalid_name_specials";
    has_alnum = has_alnum || alnum;
  }
  if (twin::text::CountCodePoints(name) > kMaxNameRunes) return "invalid_name_maxlength";
  if (!has_alnum) return "invalid_name_punctuation";
  return "";
}

MapRef ivOpPostConversationsCreateTextObject() {
  return twin::Object({{"value", ""}, {"creator", ""}, {"last_set", 0}});
}

}  // namespace

void Handle_iv_op_post_conversations_create(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "not_authed");

  std::string ct = support::AsciiLowerContentType(ctx);
  bool form = support::Contains(ct, "x-www-form-urlencoded") ||
              support::Contains(ct, "multipart/form-data");
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      return support::Fail(ctx, form ? "invalid_form_data" : "invalid_json");
    case twin::BodyDecode::kNotObject:
      return support::Fail(ctx, "json_not_object");
    case twin::BodyDecode::kUnaccepted:
      return support::Fail(ctx, "invalid_form_data");
    case twin::BodyDecode::kDecoded:
      if (form) {
        std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
        if (raw.empty()) return support::Fail(ctx, "invalid_form_data");
        for (std::string_view piece : twin::text::Split(raw, "&")) {
          if (!piece.empty() && !support::Contains(piece, "=")) {
            return support::Fail(ctx, "invalid_form_data");
          }
        }
      }
      break;
  }
  const Map args = body.body ? *body.body : Map();

  std::string name(twin::text::TrimSpace(support::Text(args, "name")));
  if (name.empty()) {
    return support::FailWith(ctx, "invalid_arguments", {{"response_metadata", Value::EmptyMap()}});
  }
  if (std::string_view err = ivOpPostConversationsCreateNameError(name); !err.empty()) {
    return support::Fail(ctx, err);
  }
  const std::string lowered = twin::text::ToLower(name);
  // Any record whose name or normalized name lowers to the same text takes
  // it, archived channels and direct conversations included.
  const bool taken =
      ctx.Store->Where(kChannels, conversations::kLowerNames, lowered) != nullptr ||
      ctx.Store->Where(kChannels, conversations::kLowerNormalizedNames, lowered) != nullptr;
  if (taken) return support::Fail(ctx, "name_taken");

  std::string team_id = support::Text(args, "team_id");
  MapRef team;
  if (!team_id.empty()) {
    team = ctx.Store->Get(kTeams, team_id);
  } else {
    // The smallest key wins where several teams are stored.
    if (const auto* teams = ctx.Store->Table(kTeams); teams != nullptr && !teams->empty()) {
      team = teams->begin()->second;
    }
    if (team) team_id = support::Text(*team, "id");
  }
  const std::string login = ctx.CallerLogin().key;
  twin::CallerResult caller = ctx.CallerIdentity();
  if (team_id.empty() && caller.found && caller.record) {
    team_id = support::Text(*caller.record, "team_id");
  }
  if (team) {
    const Value* can = support::Field(*team, "can_create_channels");
    if (can && can->is_bool() && !can->bool_value()) {
      return support::Fail(ctx, "restricted_action");
    }
    MapRef prefs = support::Object(*team, "prefs");
    if (prefs && support::IsTrue(*prefs, "restrict_channel_creation")) {
      return support::Fail(ctx, "restricted_action");
    }
  }
  if (caller.found && caller.record) {
    if (auto scopes = ivOpPostConversationsCreateScopes(*caller.record)) {
      bool granted = false;
      for (const std::string& s : *scopes) {
        for (std::string_view w : kWriteScopes) granted = granted || s == w;
      }
      if (!granted)
        return support::FailMissingScope(ctx, "channels:manage", support::Join(*scopes, ","));
    }
  }

  const bool is_private = ivOpPostConversationsCreateBool(support::Field(args, "is_private"));
  // conversations.open spells values of the same counter in hexadecimal, so
  // a value can spell an id already stored: draw again until it is free.
  std::string id;
  do {
    id = ivOpPostConversationsCreateChannelID(is_private, ctx.NextSeq("channel:id"));
  } while (ctx.Store->Lookup(kChannels, "id", id));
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
      {"topic", ivOpPostConversationsCreateTextObject()},
      {"purpose", ivOpPostConversationsCreateTextObject()},
  });
  MapRef stored = twin::CopyRecord(channel);
  (*stored)["lifecycle_state"] = "active";
  ctx.Store->Put(kChannels, id, stored);

  ctx.Store->Put(kMemberships, id + ":" + login,
                 twin::Object({{"channel", id},
                               {"user", login},
                               {"is_member", true},
                               {"last_read", std::string(kNeverRead)}}));

  std::string ts = support::MessageTs(now, ctx.NextSeq("message:ts"));
  ctx.Store->Put(kMessages, id + ":" + ts,
                 twin::Object({{"channel", id},
                               {"ts", ts},
                               {"type", "message"},
                               {"subtype", "channel_join"},
                               {"text", "<@" + login + "> has joined the channel"},
                               {"user", login}}));

  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", channel}})));
}

}  // namespace slack
