/*
 * Answers dnd.info. It picks the subject user: the record named by the "user" query argument, or
 * the caller's own record when that argument is empty. It refuses an unknown user, a hidden user
 * and repeated "user" or "team_id" arguments, in that order. Otherwise it writes the status that
 * files_views::DndInfoStatus builds for the subject.
 */
#include <twin/ctx.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/files_views_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/workspace.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

bool Hidden(const twin::Map& r) {
  // A record is hidden when BoolIs finds "is_visible" false, or finds any of the four other flags
  // true.
  if (files_views::BoolIs(r, "is_visible", false)) return true;
  for (std::string_view key : {"user_not_visible", "hidden", "is_hidden", "is_invisible"}) {
    if (files_views::BoolIs(r, key, true)) return true;
  }
  return false;
}

}  // namespace

void DndInfo(twin::Ctx& ctx, preamble::Call& call) {
  const std::string user = ctx.Query.Get("user");
  twin::MapRef subject;
  if (!user.empty()) {
    subject = ctx.Store->Lookup(world::kUsers, "id", user);
    if (subject == nullptr) return support::Fail(ctx, "user_not_found");
  } else {
    // The caller's record may be null; the visibility test is then skipped and DndInfoStatus
    // receives the null subject.
    subject = call.caller_record();
  }
  if (subject != nullptr && Hidden(*subject)) return support::Fail(ctx, "user_not_visible");
  // Checked after the lookups on purpose: a repeated "user" whose first
  // value names nobody answers "user_not_found".
  if (ctx.Query.Values("user").size() > 1 || ctx.Query.Values("team_id").size() > 1) {
    return support::Fail(ctx, "invalid_arguments");
  }
  ctx.JSON(200, twin::Value(files_views::DndInfoStatus(subject)));
}

}  // namespace slack
