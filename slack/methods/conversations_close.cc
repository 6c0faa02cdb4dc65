// POST /conversations.close: marks a direct or group direct conversation
// closed.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/channels.h"
#include "slack/methods/conversations.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

// A type of im, dm or mpim, compared after lowercasing, is decisive, as are the im flags.
// is_channel or is_group rules it out. Only then does an id starting with "D" make it direct.
bool IsDirect(const Map& channel) {
  std::string type = twin::text::ToLower(support::Text(channel, "type"));
  if (type == "im" || type == "dm" || type == "mpim") return true;
  if (support::IsTrue(channel, "is_im") || support::IsTrue(channel, "is_mpim")) return true;
  if (support::IsTrue(channel, "is_channel") || support::IsTrue(channel, "is_group")) return false;
  return support::Text(channel, "id").starts_with("D");
}

// A non-empty text, or an object's "id" (else "user") when that is one.
std::string Owner(const Value& v) {
  if (v.is_string()) return v.string_value();
  // Values that are neither text nor object give an empty owner, which Owns ignores.
  if (!v.is_map()) return "";
  std::string id = support::Text(*v.map(), "id");
  return id.empty() ? support::Text(*v.map(), "user") : id;
}

// Owned when the login matches an owner entry, or when the record names no
// owner at all.
bool Owns(const Map& channel, const std::string& login) {
  // has_data becomes true once any non-empty owner is seen. Example: members ["U1", {"id":"U2"}]
  // with login "U2" → owned. With no owner anywhere, every caller, even one with an empty login,
  // owns the conversation.
  bool has_data = false;
  bool match = false;
  auto consider = [&](const Value& v) {
    std::string owner = Owner(v);
    if (owner.empty()) return;
    has_data = true;
    match = match || (!login.empty() && owner == login);
  };
  const Value* members = support::Field(channel, "members");
  if (members && members->is_list()) {
    for (const Value& e : *members->list()) consider(e);
  }
  for (std::string_view f : {"user", "user_id", "creator", "owner"}) {
    if (const Value* v = support::Field(channel, f)) consider(*v);
  }
  return match || !has_data;
}

}  // namespace

// The channel text is passed as given, even empty, and a failed lookup answers channel_not_found.
void ConversationsClose(twin::Ctx& ctx, preamble::Call& call) {
  const support::FoundRecord found =
      channels::FindChannel(*ctx.Store, support::Text(call.args(), "channel"));
  if (!found.record) return support::Fail(ctx, "channel_not_found");
  if (!IsDirect(*found.record)) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (!Owns(*found.record, ctx.CallerLogin().key)) {
    return support::Fail(ctx, "user_does_not_own_channel");
  }
  const Value* open = support::Field(*found.record, "is_open");
  // Only an explicit boolean false counts as already closed and answers no_op; a missing or
  // non-boolean is_open goes on to be set to false.
  if (open && open->is_bool() && !open->bool_value()) {
    return ctx.JSON(200,
                    Value(twin::Object({{"ok", true}, {"no_op", true}, {"already_closed", true}})));
  }
  MapRef copy = twin::CopyRecord(found.record);
  (*copy)["is_open"] = false;
  // The copy is written back under the key the record was found at.
  ctx.Store->Put(world::kChannels, found.key, copy);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
