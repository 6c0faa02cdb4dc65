/*
 * Answers dnd.teamInfo. It cuts the "users" argument at commas into trimmed, non-empty ids and
 * looks each one up. The whole call is refused at the first id that names no user or a user that
 * Visible rejects. Otherwise it returns an object that maps each record's "id" text (or the asked
 * id when that text is empty) to files_views::DndTeamEntry of that record.
 */
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "slack/methods/files_views_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/workspace.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

bool Visible(const twin::Map& r) {
  // A record is visible unless BoolIs finds "is_visible" or "visible" false, or "deleted" true.
  return !files_views::BoolIs(r, "is_visible", false) &&
         !files_views::BoolIs(r, "visible", false) && !files_views::BoolIs(r, "deleted", true);
}

}  // namespace

void DndTeamInfo(twin::Ctx& ctx, preamble::Call&) {
  std::vector<std::string> ids;
  const std::string users_arg = ctx.Query.Get("users");
  for (std::string_view piece : twin::text::Split(users_arg, ",")) {
    piece = twin::text::TrimSpace(piece);
    if (!piece.empty()) ids.emplace_back(piece);
  }
  // For example, users=" , ," leaves no ids and answers no_users_provided before any lookup.
  if (ids.empty()) return support::Fail(ctx, "no_users_provided");
  std::vector<std::pair<std::string, twin::MapRef>> found;
  for (const std::string& id : ids) {
    twin::MapRef r = ctx.Store->Lookup(world::kUsers, "id", id);
    if (r == nullptr || !Visible(*r)) return support::Fail(ctx, "user_not_visible");
    std::string name = support::Text(*r, "id");
    found.emplace_back(name.empty() ? id : std::move(name), std::move(r));
  }
  // Of ids that name one user the last one's record answers, as assigning
  // the entries in turn would leave it: walking back, the first of each name.
  twin::Map::storage entries;
  // The views point into the strings held by found, which is not changed again while the set is in
  // use.
  std::unordered_set<std::string_view> named;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const auto& [name, r] = *it;
    // Worked case: with ids U1,U2,U1, the walk back keeps the third (U1), then U2, and skips the
    // first U1. So the answer holds U1 and then U2, with U1 taken from the later record.
    if (!named.insert(name).second) continue;
    entries.emplace_back(name, twin::Value(files_views::DndTeamEntry(*r)));
  }
  auto users = std::make_shared<twin::Map>(twin::Map::FromMembers(std::move(entries)));
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}, {"users", twin::Value(users)}})));
}

}  // namespace slack
