/*
 * Lists the conversations that one user belongs to, paged. The user is the trimmed "user"
 * argument, else the caller's login key. Each distinct channel id in that user's membership
 * records is looked up among the channels, and the results are sorted by id. The arguments are
 * checked after this gathering, in a fixed order: cursor, limit, types, user prefix, team prefix.
 * The survivors are then filtered by type and archive flag, paged, and rendered by Render, which
 * fills defaults for missing fields.
 */
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/support.h"
#include "slack/methods/users.h"
#include "slack/methods/users_rules.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Field;
using support::Text;
using users::BoolOr;

// Used when the limit is absent or 0; accepted limits run from 0 to 999.
constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 999;

// Gives a new list container, so the answer never shares the record's list. A missing or non-list
// field gives an empty list.
twin::Value ListCopy(const twin::Map& c, std::string_view key) {
  const twin::Value* v = Field(c, key);
  if (v == nullptr || !v->is_list()) return twin::Value::EmptyList();
  return twin::Value(std::make_shared<twin::List>(*v->list()));
}

twin::Value Render(const twin::Map& c) {
  const std::string_view kind = users::KindOf(c);
  // Serves as the default for "is_channel" when the record does not say.
  const bool channel_kind = kind == "public_channel" || kind == "private_channel";
  const std::string name = Text(c, "name");
  std::string normalized = Text(c, "name_normalized");
  // "is_im" and "is_mpim" always follow the kind and ignore stored values. "is_private" defaults
  // to true for every kind except "public_channel", so an im or mpim is private unless the record
  // says otherwise.
  twin::MapRef out =
      twin::Object({{"id", Text(c, "id")},
                    {"name", name},
                    {"name_normalized", normalized.empty() ? name : normalized},
                    {"created", support::Int(c, "created")},
                    {"creator", Text(c, "creator")},
                    {"is_archived", BoolOr(c, "is_archived", false)},
                    {"is_channel", BoolOr(c, "is_channel", channel_kind)},
                    {"is_ext_shared", BoolOr(c, "is_ext_shared", false)},
                    {"is_general", BoolOr(c, "is_general", false)},
                    {"is_group", BoolOr(c, "is_group", kind == "mpim")},
                    {"is_im", kind == "im"},
                    {"is_mpim", kind == "mpim"},
                    {"is_org_shared", BoolOr(c, "is_org_shared", false)},
                    {"is_pending_ext_shared", BoolOr(c, "is_pending_ext_shared", false)},
                    {"is_private", BoolOr(c, "is_private", kind != "public_channel")},
                    {"is_shared", BoolOr(c, "is_shared", false)},
                    {"pending_shared", ListCopy(c, "pending_shared")},
                    {"previous_names", ListCopy(c, "previous_names")},
                    {"purpose", support::TextObject(c, "purpose")},
                    {"topic", support::TextObject(c, "topic")},
                    {"unlinked", support::Int(c, "unlinked")}});
  // These are added only when present; a present "updated" that is not a number is still written
  // as its AsInt64 reading.
  for (std::string_view key : {"updated", "priority"}) {
    if (Field(c, key) != nullptr) (*out)[std::string(key)] = support::Int(c, key);
  }
  for (std::string_view key : {"is_open", "is_user_deleted"}) {
    if (Field(c, key) != nullptr) (*out)[std::string(key)] = BoolOr(c, key, false);
  }
  if (std::string user = Text(c, "user"); !user.empty()) (*out)["user"] = user;
  return twin::Value(out);
}

}  // namespace

void UsersConversations(twin::Ctx& ctx, preamble::Call&) {
  // The row's scope step read the same types.
  const users::Types named = users::ReadTypes(ctx.Query.Get("types"));
  const std::vector<std::string_view>& types = named.types;

  // When the argument is empty, the user falls back to the login key, and an empty key gathers no
  // channels.
  const std::string user_arg = users::TrimmedArg(ctx, "user");
  const std::string user = user_arg.empty() ? ctx.CallerLogin().key : user_arg;
  std::vector<twin::Value> channels;
  if (!user.empty()) {
    std::set<std::string, std::less<>> seen;
    for (const twin::MapRef& m : ctx.Store->RecordsWhere(world::kMemberships, "user", user)) {
      const std::string channel = Text(*m, "channel");
      // Blank channel ids are skipped, and a channel the user has several membership records for
      // is taken once.
      if (twin::text::IsBlank(channel) || !seen.insert(channel).second) continue;
      twin::MapRef record = ctx.Store->Lookup(world::kChannels, "id", channel);
      // A membership whose channel no longer exists is skipped silently.
      if (record != nullptr) channels.push_back(twin::Value(twin::CopyRecord(record)));
    }
  }
  // Sorting by id before paging gives the cursor a stable order.
  twin::SortByKey(channels, users::IdOf);

  const std::string cursor = users::TrimmedArg(ctx, "cursor");
  // The cursor is checked first, so a bad cursor together with bad types answers "invalid_cursor".
  if (!cursor.empty() && !twin::decodeCursor(cursor, nullptr)) {
    return support::Fail(ctx, "invalid_cursor");
  }
  std::int64_t limit = 0;
  if (const std::string text = users::TrimmedArg(ctx, "limit"); !text.empty()) {
    std::optional<std::int64_t> parsed = twin::text::ParseInt(text);
    // For example, "1000", "-1" and "ten" fail; "0" passes and later means the default of 100.
    if (!parsed || *parsed < 0 || *parsed > kMaxLimit) return support::Fail(ctx, "invalid_limit");
    limit = *parsed;
  }
  if (named.invalid) return support::Fail(ctx, "invalid_types");
  // The prefix check uses the trimmed argument; only an id starting with U or W passes.
  if (!user_arg.empty() && user_arg[0] != 'U' && user_arg[0] != 'W') {
    return support::Fail(ctx, "invalid_arguments");
  }
  // "team_id" is checked for its T or E prefix only and does not narrow the list.
  if (const std::string team = users::TrimmedArg(ctx, "team_id");
      !team.empty() && team[0] != 'T' && team[0] != 'E') {
    return support::Fail(ctx, "invalid_arguments");
  }

  const bool exclude_archived =
      support::QueryFlag(ctx.Query.Get("exclude_archived"), {"1", "yes", "true"});
  std::vector<twin::Value> kept;
  for (twin::Value& c : channels) {
    const twin::Map& m = *c.map();
    const std::string_view kind = users::KindOf(m);
    bool wanted = false;
    // A conversation is kept only when its kind equals one of the named types exactly.
    for (std::string_view type : types) wanted = wanted || type == kind;
    // An archived conversation is dropped only when "is_archived" is a boolean true and
    // exclude_archived was set.
    if (!wanted || (exclude_archived && support::IsTrue(m, "is_archived"))) continue;
    kept.push_back(std::move(c));
  }
  twin::PageResult page = twin::Page(kept, users::IdOf, limit >= 1 ? limit : kDefaultLimit, cursor);
  // A cursor that decodes but does not fit this list still fails here.
  if (!page.ok) return support::Fail(ctx, "invalid_cursor");
  auto rendered = std::make_shared<twin::List>();
  for (const twin::Value& c : page.page) rendered->push_back(Render(*c.map()));
  ctx.JSON(200, twin::Value(twin::Object(
                    {{"ok", true},
                     {"channels", twin::Value(rendered)},
                     {"response_metadata",
                      twin::Value(twin::Object({{"next_cursor", page.next_cursor}}))}})));
}

}  // namespace slack
