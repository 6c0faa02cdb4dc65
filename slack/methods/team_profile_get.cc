/*
 * Answers the caller team's profile fields and sections, filtered by the "visibility" argument.
 * The team comes from CallerTeam by the caller's "team_id". Both lists are read from the team's
 * "profile" object when it has one, else from its top-level "profile_fields" and
 * "profile_sections". A missing team or missing lists still answer ok with empty lists.
 * TeamProfileGetCallerActive refuses revoked, inactive or invalid-auth callers, in that order.
 */
#include <twin/ctx.h>
#include <twin/value.h>

#include <memory>
#include <string>
#include <string_view>

#include "slack/methods/files_views_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/workspace.h"

namespace slack {
namespace {

using support::Field;

// Builds a new list and never an error: a missing field or a non-list gives an empty list, and
// non-map elements are dropped in every mode. An item counts as hidden only when "is_hidden" is a
// boolean true. For example, with items marked true, false and absent, "visible" keeps the last
// two and "hidden" keeps the first.
twin::Value Filter(const twin::Value* v, std::string_view visibility) {
  auto out = std::make_shared<twin::List>();
  if (v == nullptr || !v->is_list()) return twin::Value(out);
  for (const twin::Value& item : *v->list()) {
    if (!item.is_map()) continue;
    const bool hidden = support::IsTrue(*item.map(), "is_hidden");
    if ((visibility == "hidden" && !hidden) || (visibility == "visible" && hidden)) continue;
    out->push_back(item);
  }
  return twin::Value(out);
}

}  // namespace

bool TeamProfileGetCallerActive(twin::Ctx& ctx, preamble::Call& call) {
  twin::MapRef caller = call.caller_record();
  // A call with no caller record passes.
  if (!caller) return true;
  const twin::Map& r = *caller;
  // Checked first, so a caller that is both revoked and deleted gets "token_revoked".
  if (support::IsTrue(r, "token_revoked")) return files_views::Refuse(ctx, "token_revoked");
  for (std::string_view key : {"deleted", "is_inactive", "account_inactive"}) {
    if (support::IsTrue(r, key)) return files_views::Refuse(ctx, "account_inactive");
  }
  if (support::IsTrue(r, "invalid_auth")) return files_views::Refuse(ctx, "invalid_auth");
  return true;
}

void TeamProfileGet(twin::Ctx& ctx, preamble::Call& call) {
  // The argument is not trimmed or lower-cased, so "ALL" or " all" fails with "invalid_arguments";
  // only an empty value means "all".
  std::string visibility = ctx.Query.Get("visibility");
  if (visibility.empty()) visibility = "all";
  if (visibility != "all" && visibility != "visible" && visibility != "hidden") {
    return support::Fail(ctx, "invalid_arguments");
  }
  const twin::Value* fields = nullptr;
  const twin::Value* sections = nullptr;
  twin::MapRef caller = call.caller_record();
  twin::MapRef team =
      files_views::CallerTeam(*ctx.Store, caller ? support::Text(*caller, "team_id") : "");
  if (team != nullptr) {
    // Once a "profile" object exists, the top-level fields are not read, even when the profile
    // lacks "fields" or "sections".
    if (twin::MapRef profile = support::Object(*team, "profile")) {
      fields = Field(*profile, "fields");
      sections = Field(*profile, "sections");
    } else {
      fields = Field(*team, "profile_fields");
      sections = Field(*team, "profile_sections");
    }
  }
  ctx.JSON(
      200,
      twin::Value(twin::Object(
          {{"ok", true},
           {"profile", twin::Value(twin::Object({{"fields", Filter(fields, visibility)},
                                                 {"sections", Filter(sections, visibility)}}))}})));
}

}  // namespace slack
