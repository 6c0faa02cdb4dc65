/*
 * Marks a conversation as read up to a timestamp for the caller. It requires a text channel and
 * ts, a channel record that exists, and a membership key for the caller's login. It then requires
 * a ts of digits, one point and digits, and, when the membership record has a "scopes" field, one
 * of five write scopes in it. The checks run in that order, so the first one that fails names the
 * error. On success the membership record is rewritten with "last_read" set to ts.
 */
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>

#include "slack/methods/channels.h"
#include "slack/methods/conversations.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Fail;

// Digits, one point, digits; nothing else.
bool ValidTs(std::string_view ts) {
  // The point must have at least one digit on each side: "1700000000.5" passes, while ".5", "5."
  // and "1.2.3" fail (the second point is not a digit).
  const std::size_t point = ts.find('.');
  if (point == std::string_view::npos || point == 0 || point + 1 == ts.size()) return false;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (i != point && (ts[i] < '0' || ts[i] > '9')) return false;
  }
  return true;
}

// The argument when it is a text, untrimmed; "" otherwise.
std::string Arg(const twin::Map& args, std::string_view name) {
  const twin::Value* v = support::Field(args, name);
  return v != nullptr && v->is_string() ? v->string_value() : std::string();
}

// Each comma-separated piece is trimmed and compared exactly, and one match is enough: " im:write
// , x" grants, while "im:read" or a text with no pieces refuses.
bool ScopesGrant(std::string_view scopes) {
  for (std::string_view piece : twin::text::Split(scopes, ",")) {
    piece = twin::text::TrimSpace(piece);
    if (piece == "im:write" || piece == "mpim:write" || piece == "groups:write" ||
        piece == "channels:write" || piece == "channels:manage") {
      return true;
    }
  }
  return false;
}

}  // namespace

void ConversationsMark(twin::Ctx& ctx, preamble::Call& call) {
  const std::string channel = Arg(call.args(), "channel");
  const std::string ts = Arg(call.args(), "ts");
  if (channel.empty() || ts.empty()) return Fail(ctx, "invalid_arguments");
  if (!channels::FindChannel(*ctx.Store, channel).record) return Fail(ctx, "channel_not_found");

  const twin::KeyResult login = ctx.CallerLogin();
  std::optional<std::string> key;
  // A failed or empty login never looks for a key, so it gets the same "not_in_channel" as a
  // non-member.
  if (login.ok && !login.key.empty()) key = channels::MembershipKey(*ctx.Store, channel, login.key);
  if (!key) return Fail(ctx, "not_in_channel");
  // Checked after membership, so a non-member with a malformed ts still gets "not_in_channel".
  if (!ValidTs(ts)) return Fail(ctx, "invalid_timestamp");

  // The membership record's own scopes, read as one text, decide.
  const twin::MapRef membership = ctx.Store->Get(world::kMemberships, *key);
  // With no membership record or no "scopes" field the scope check is skipped; a non-text "scopes"
  // value reads as "" and refuses.
  if (const twin::Value* scopes = membership ? support::Field(*membership, "scopes") : nullptr) {
    const std::string text = scopes->is_string() ? scopes->string_value() : std::string();
    if (!ScopesGrant(text)) return support::FailMissingScope(ctx, "channels:write", text);
  }

  // The written record also gets this call's channel and login, so it names the pair whatever it
  // held before, and it replaces the record under the same key.
  twin::MapRef updated = twin::CopyRecord(membership);
  (*updated)["channel"] = channel;
  (*updated)["user"] = login.key;
  (*updated)["last_read"] = ts;
  ctx.Store->Put(world::kMemberships, *key, updated);
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
