/*
 * Answers conversations.list from the query's cursor, limit and types. ReadArguments is the one
 * reader of the query, and the argument check, the scope check and the list handler each call it
 * again. It keeps the stored channels whose kind was asked for, dropping archived ones when
 * exclude_archived is set. It sorts them by id, takes one page, and shapes each entry with member
 * counts from the membership index. ConversationsList never looks at args.error, so bad input is
 * refused only where ConversationsListArguments runs before it.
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
using support::Text;

// Used when "limit" is absent or "0", since only a positive parsed limit replaces it.
constexpr std::int64_t kDefaultLimit = 100;
// "999" is accepted and "1000" gives invalid_limit.
constexpr std::int64_t kMaxLimit = 999;

// The conversation kind; each flag counts only as the JSON value true, and
// "is_group" plays no part.
std::string_view KindOf(const twin::Map& c) {
  // The checks go in this order, so a record with both is_im and is_private true counts as "im".
  if (support::IsTrue(c, "is_im")) return "im";
  if (support::IsTrue(c, "is_mpim")) return "mpim";
  if (support::IsTrue(c, "is_private")) return "private_channel";
  return "public_channel";
}

bool KnownKind(std::string_view kind) {
  return kind == "im" || kind == "mpim" || kind == "public_channel" || kind == "private_channel";
}

// What the membership records say of one channel.
struct Members {
  std::int64_t count = 0;
  bool has_caller = false;
};

// What the membership records say of the channel id: how many name it in
// their "channel" text, and whether one of them names the login (when not
// empty) in its "user" text.
Members MembersOf(const twin::Store& store, std::string_view id, std::string_view login) {
  Members out;
  // The count is the number of records filed under the "channel" index for this id, and it stays 0
  // when that bucket is absent.
  if (const twin::Store::KeyIndex* rows = store.Where(world::kMemberships, "channel", id)) {
    out.count = static_cast<std::int64_t>(rows->size());
  }
  // An empty login never counts as the caller. Otherwise channels::HasMembershipPair decides.
  out.has_caller = !login.empty() && channels::HasMembershipPair(store, id, login);
  return out;
}

twin::Value ListOrEmpty(const twin::Map& c, std::string_view key) {
  const twin::Value* v = Field(c, key);
  // Builds a new list from the stored entries instead of handing back the stored list object.
  if (v != nullptr && v->is_list()) return twin::Value(std::make_shared<twin::List>(*v->list()));
  return twin::Value::EmptyList();
}

twin::Value Shape(const twin::Map& c, const twin::Store& store, std::string_view login) {
  const std::string_view kind = KindOf(c);
  const twin::Value* id_value = Field(c, "id");
  // A non-text id shows as "" and skips the membership lookup. The count then stays 0, so
  // num_members falls back to the record's field and is_member to its own flag.
  const bool id_is_text = id_value != nullptr && id_value->is_string();
  const std::string id = id_is_text ? id_value->string_value() : "";
  Members m;
  if (id_is_text) m = MembersOf(store, id, login);
  const std::string name = Text(c, "name");
  std::string name_normalized = Text(c, "name_normalized");
  if (name_normalized.empty()) name_normalized = twin::text::ToLower(name);
  const bool channel_kind = kind == "public_channel" || kind == "private_channel";

  // Each flag is support::BoolOr of the record, with a default taken from the kind. For example, a
  // record with only is_mpim true shows is_group and is_private true and is_channel false.
  return twin::Object({
      {"id", id},
      {"name", name},
      {"name_normalized", name_normalized},
      {"created", support::Int(c, "created")},
      {"creator", Text(c, "creator")},
      {"updated", support::Int(c, "updated")},
      {"is_archived", support::BoolOr(c, "is_archived", false)},
      {"is_channel", support::BoolOr(c, "is_channel", channel_kind)},
      {"is_group", support::BoolOr(c, "is_group", kind == "mpim")},
      {"is_im", support::BoolOr(c, "is_im", kind == "im")},
      {"is_mpim", support::BoolOr(c, "is_mpim", kind == "mpim")},
      {"is_private", support::BoolOr(c, "is_private", kind != "public_channel")},
      {"is_general", support::BoolOr(c, "is_general", false)},
      {"is_shared", support::BoolOr(c, "is_shared", false)},
      {"is_ext_shared", support::BoolOr(c, "is_ext_shared", false)},
      {"is_org_shared", support::BoolOr(c, "is_org_shared", false)},
      {"is_pending_ext_shared", support::BoolOr(c, "is_pending_ext_shared", false)},
      {"is_member", m.has_caller || support::BoolOr(c, "is_member", false)},
      {"num_members", m.count > 0 ? m.count : support::Int(c, "num_members")},
      {"pending_shared", ListOrEmpty(c, "pending_shared")},
      {"previous_names", ListOrEmpty(c, "previous_names")},
      {"unlinked", support::Int(c, "unlinked")},
      {"topic", support::TextObject(c, "topic")},
      {"purpose", support::TextObject(c, "purpose")},
  });
}

// The arguments, read before the credential; error names the first that
// refuses ("" when none does).
struct Arguments {
  std::string cursor;
  std::int64_t limit = kDefaultLimit;
  std::vector<std::string> kinds;
  // Points at a string literal, so it outlives the Arguments copy.
  std::string_view error;
};

Arguments ReadArguments(const twin::Ctx& ctx) {
  Arguments out;
  out.cursor = ctx.Query.Get("cursor");
  // Limit and types are trimmed before use. The cursor is taken as sent and only checked with
  // twin::decodeCursor.
  const std::string limit_text(twin::text::TrimSpace(ctx.Query.Get("limit")));
  const std::string types_text(twin::text::TrimSpace(ctx.Query.Get("types")));
  // The checks go cursor, then limit, then types, and the first refusal returns at once with the
  // fields read so far.
  if (!out.cursor.empty() && !twin::decodeCursor(out.cursor, nullptr)) {
    out.error = "invalid_cursor";
    return out;
  }
  if (!limit_text.empty()) {
    std::optional<std::int64_t> n = twin::text::ParseInt(limit_text);
    // Non-numbers, negatives and anything above 999 are refused. For example, "-1" and "1000" both
    // give invalid_limit.
    if (!n || *n < 0 || *n > kMaxLimit) {
      out.error = "invalid_limit";
      return out;
    }
    if (*n > 0) out.limit = *n;
  }
  // Blank pieces are skipped and repeats dropped, keeping first order. For example, " im,
  // ,im,mpim" gives im, mpim.
  for (std::string_view piece : twin::text::Split(types_text, ",")) {
    piece = twin::text::TrimSpace(piece);
    if (piece.empty()) continue;
    if (!KnownKind(piece)) {
      out.error = "invalid_types";
      return out;
    }
    if (std::find(out.kinds.begin(), out.kinds.end(), piece) == out.kinds.end()) {
      out.kinds.emplace_back(piece);
    }
  }
  // With no types asked, only public channels are listed.
  if (out.kinds.empty()) out.kinds.emplace_back("public_channel");
  return out;
}

}  // namespace

// A false return comes after the failure answer has been written.
bool ConversationsListArguments(twin::Ctx& ctx, preamble::Call&) {
  const Arguments args = ReadArguments(ctx);
  if (args.error.empty()) return true;
  Fail(ctx, args.error);
  return false;
}

// Each kind asked for, in order, needs its read scope.
bool ConversationsListScopes(twin::Ctx& ctx, preamble::Call& call) {
  const twin::MapRef caller = call.caller_record();
  // With no caller record, or scopes preamble::ReadScopes cannot read, nothing is refused here.
  if (!caller) return true;
  const std::optional<std::vector<std::string>> scopes =
      preamble::ReadScopes(channels::ScopesField(), *caller);
  if (!scopes) return true;
  // Stops at the first kind whose read scope channels::RefuseUnlessHeld refuses, because that call
  // has already answered.
  for (const std::string& kind : ReadArguments(ctx).kinds) {
    if (channels::RefuseUnlessHeld(ctx, *scopes, channels::ReadScopeFor(kind))) return false;
  }
  return true;
}

void ConversationsList(twin::Ctx& ctx, preamble::Call&) {
  const Arguments args = ReadArguments(ctx);
  const std::vector<std::string>& kinds = args.kinds;
  // support::QueryFlag is given only "1", "yes" and "true" as the texts that turn the flag on.
  const bool exclude_archived =
      support::QueryFlag(ctx.Query.Get("exclude_archived"), {"1", "yes", "true"});

  std::vector<twin::Value> kept;
  for (const twin::MapRef& c : ctx.Store->All(world::kChannels)) {
    if (!c) continue;
    const std::string_view kind = KindOf(*c);
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
    if (exclude_archived && support::IsTrue(*c, "is_archived")) continue;
    kept.emplace_back(c);
  }
  // Sorting and paging use the same id key, so the cursor continues in id order.
  const twin::KeyFunc by_id = [](const twin::Value& v) { return Text(*v.map(), "id"); };
  twin::SortByKey(kept, by_id);
  const twin::PageResult page = twin::Page(kept, by_id, args.limit, args.cursor);

  const twin::KeyResult login = ctx.CallerLogin();
  // When the login cannot be read, "" is passed, so is_member rests on the record's own flag.
  const std::string_view login_key = login.ok ? std::string_view(login.key) : "";
  auto channels = std::make_shared<twin::List>();
  channels->reserve(page.page.size());
  for (const twin::Value& c : page.page) {
    channels->push_back(Shape(*c.map(), *ctx.Store, login_key));
  }

  ctx.JSON(200, twin::Value(twin::Object(
                    {{"ok", true},
                     {"channels", twin::Value(channels)},
                     {"response_metadata", twin::Object({{"next_cursor", page.next_cursor}})}})));
}

}  // namespace slack
