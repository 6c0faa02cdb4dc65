/*
 * Answers the members request in three stages: an argument check, a scope check, then the handler.
 * Each stage calls ReadArguments again from the query rather than sharing state. The handler
 * dereferences the channel record and so relies on the argument stage having refused a missing
 * channel first. Member ids come from the membership records that name the channel, or, when there
 * are none, from the channel's own "members" list. They are sorted as texts and paged by
 * twin::Page with the cursor and limit.
 */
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

#include "slack/methods/channels.h"
#include "slack/methods/conversations.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Fail;
using support::Field;

// An empty limit means 100; "5000" is cut to 1000, while "0", "-3" or "abc" give "invalid_limit".
constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 1000;

// The stored "type" word, exactly as stored, else the kind flags.
std::string ChannelType(const twin::Map& c) {
  // With no "type" text the flags decide in order is_im, is_mpim, then is_private/is_group.
  // Synonyms map to four words, e.g. "dm" gives "im", and an unknown word such as "forum" is
  // returned as is and refused later.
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

// The membership records' users of the channel argument (not de-duplicated),
// else the record's own "members", sorted by id.
std::vector<twin::Value> MemberIds(const twin::Store& store, std::string_view channel,
                                   const twin::Map& record) {
  std::vector<twin::Value> ids;
  // The index is matched against the trimmed channel argument, not the record's id, so records
  // filed under another spelling of the channel are not found.
  if (const twin::Store::KeyIndex* rows = store.Where(world::kMemberships, "channel", channel)) {
    for (const twin::Store::Entry* e : *rows) {
      const twin::Value* user = Field(*e->second, "user");
      if (user != nullptr && user->is_string() && !user->string_value().empty()) {
        ids.push_back(*user);
      }
    }
  }
  // The record's list is used only when no membership record gave a non-empty text user.
  if (ids.empty()) {
    if (const twin::Value* members = Field(record, "members");
        members != nullptr && members->is_list()) {
      for (const twin::Value& e : *members->list()) {
        if (e.is_string() && !e.string_value().empty()) ids.push_back(e);
      }
    }
  }
  // Every collected id is a non-empty text, so string_value is valid for each.
  twin::SortByKey(ids, [](const twin::Value& v) { return v.string_value(); });
  return ids;
}

// The arguments, read before the credential; error names the first that
// refuses ("" when none does).
struct Arguments {
  std::string channel;
  std::string cursor;
  std::int64_t limit = kDefaultLimit;
  twin::MapRef record;
  std::string type;
  // Points at a string literal, so it stays valid after the struct is copied.
  std::string_view error;
};

// Refusals come in this order: missing channel, unsupported type, undecodable cursor, bad limit.
// The limit text is read before the channel is looked up but judged last.
Arguments ReadArguments(const twin::Ctx& ctx) {
  Arguments out;
  out.channel = twin::text::TrimSpace(ctx.Query.Get("channel"));
  out.cursor = twin::text::TrimSpace(ctx.Query.Get("cursor"));
  const std::string limit_text(twin::text::TrimSpace(ctx.Query.Get("limit")));
  out.record = channels::FindChannel(*ctx.Store, out.channel).record;
  if (!out.record) {
    out.error = "channel_not_found";
    return out;
  }
  out.type = ChannelType(*out.record);
  if (out.type != "im" && out.type != "mpim" && out.type != "public_channel" &&
      out.type != "private_channel") {
    out.error = "method_not_supported_for_channel_type";
    return out;
  }
  // The cursor is only validated here; twin::Page decodes it again in the handler.
  if (!out.cursor.empty() && !twin::decodeCursor(out.cursor, nullptr)) {
    out.error = "invalid_cursor";
    return out;
  }
  if (!limit_text.empty()) {
    std::optional<std::int64_t> n = twin::text::ParseInt(limit_text);
    if (!n || *n < 1) {
      out.error = "invalid_limit";
      return out;
    }
    out.limit = std::min(*n, kMaxLimit);
  }
  return out;
}

}  // namespace

bool ConversationsMembersArguments(twin::Ctx& ctx, preamble::Call&) {
  const Arguments args = ReadArguments(ctx);
  if (args.error.empty()) return true;
  Fail(ctx, args.error);
  return false;
}

// A deleted caller is refused as if unknown; then the read scope of the kind.
bool ConversationsMembersScopes(twin::Ctx& ctx, preamble::Call& call) {
  // Without a caller record, or when no scopes can be read from it, nothing is checked; a deleted
  // caller is refused before scopes are read.
  const twin::MapRef caller = call.caller_record();
  if (!caller) return true;
  if (support::IsTrue(*caller, "deleted")) {
    Fail(ctx, "invalid_auth");
    return false;
  }
  const std::optional<std::vector<std::string>> scopes =
      preamble::ReadScopes(channels::ScopesField(), *caller);
  // The read scope depends on the channel type, so ReadArguments runs again here.
  return !scopes ||
         !channels::RefuseUnlessHeld(ctx, *scopes, channels::ReadScopeFor(ReadArguments(ctx).type));
}

void ConversationsMembers(twin::Ctx& ctx, preamble::Call&) {
  // args.record is non-null only because the argument stage refused "channel_not_found" earlier.
  const Arguments args = ReadArguments(ctx);
  const std::vector<twin::Value> ids = MemberIds(*ctx.Store, args.channel, *args.record);
  // The key function gives the text each page and cursor position is compared by.
  const twin::PageResult page = twin::Page(
      ids, [](const twin::Value& v) { return v.string_value(); }, args.limit, args.cursor);
  ctx.JSON(200, twin::Value(twin::Object(
                    {{"ok", true},
                     {"members", twin::Value(std::make_shared<twin::List>(page.page))},
                     {"response_metadata", twin::Object({{"next_cursor", page.next_cursor}})}})));
}

}  // namespace slack
