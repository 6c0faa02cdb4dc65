// POST /views.open: exchanges a stored trigger for a new modal view. Each
// trigger opens at most one view.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/files_views_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/views.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

// Requires exactly three dot-separated non-empty parts: the first two all digits, the third digits
// or ASCII letters. "12.34.ab" passes, while "12.3a.x" and "12..x" fail.
bool TriggerWellFormed(std::string_view id) {
  std::vector<std::string_view> parts = twin::text::Split(id, ".");
  if (parts.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (parts[i].empty()) return false;
    for (char c : parts[i]) {
      bool digit = c >= '0' && c <= '9';
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!digit && !(i == 2 && letter)) return false;
    }
  }
  return true;
}

// The JSON value true, or exactly the text "true" or "1".
bool Boolish(const Map& m, std::string_view key) {
  const Value* v = support::Field(m, key);
  if (!v) return false;
  if (v->is_bool()) return v->bool_value();
  return v->is_string() && (v->string_value() == "true" || v->string_value() == "1");
}

// A null map or an empty text value both yield the fallback.
std::string NonEmptyOr(const MapRef& m, std::string_view key, std::string_view fallback) {
  std::string t = m ? support::Text(*m, key) : std::string();
  return t.empty() ? std::string(fallback) : t;
}

}  // namespace

void ViewsOpen(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const Value* view_value = support::Field(args, "view");
  if (!view_value || view_value->is_null()) {
    // An absent or null view and one ViewObject cannot turn into an object are reported with
    // different messages.
    return files_views::FailViewArgument(ctx, "missing required field: view");
  }
  const MapRef view = files_views::ViewObject(view_value, files_views::ViewText::kAsGiven);
  if (!view) return files_views::FailViewArgument(ctx, "invalid `view`");

  std::string trigger_id = support::Text(args, "trigger_id");
  // interactivity_pointer is used only when trigger_id is empty.
  if (trigger_id.empty()) trigger_id = support::Text(args, "interactivity_pointer");
  if (trigger_id.empty() || !TriggerWellFormed(trigger_id)) {
    return support::Fail(ctx, "invalid_trigger_id");
  }

  // The trigger is written back under the key it was found under, so a
  // trigger reached by its field cannot be exchanged a second time through
  // a copy under another key.
  std::string trigger_key = trigger_id;
  // A direct key match wins, and otherwise the first row whose trigger_id field matches is used,
  // with its key remembered for the write-back.
  MapRef trigger = ctx.Store->Get(world::kTriggers, trigger_id);
  if (!trigger) {
    if (const twin::Store::KeyIndex* rows =
            ctx.Store->Where(world::kTriggers, "trigger_id", trigger_id)) {
      trigger_key = (*rows->begin())->first;
      trigger = (*rows->begin())->second;
    }
  }
  // Expiry is checked before use, so a trigger that is both expired and exchanged answers
  // expired_trigger_id.
  if (!trigger) return support::Fail(ctx, "expired_trigger_id");
  if (Boolish(*trigger, "expired")) return support::Fail(ctx, "expired_trigger_id");
  if (const Value* at = support::Field(*trigger, "expires_at"); at && !at->is_null()) {
    twin::IntResult expires = twin::ParseUnixSeconds(*at);
    // The trigger is expired from the second expires_at names onward, and an expires_at that does
    // not parse is ignored.
    if (expires.ok && ctx.Now().UnixSeconds() >= expires.value) {
      return support::Fail(ctx, "expired_trigger_id");
    }
  }
  // Any of the three marks counts, and the marks this handler writes set two of them.
  if (Boolish(*trigger, "exchanged") || Boolish(*trigger, "used") ||
      !support::Text(*trigger, "exchanged_at").empty()) {
    return support::Fail(ctx, "exchanged_trigger_id");
  }

  const MapRef caller = call.caller_record();
  const std::string caller_team = NonEmptyOr(caller, "team_id", files_views::kDefaultTeamId);
  const std::string app_id = NonEmptyOr(caller, "app_id", files_views::kDefaultAppId);
  const std::string bot_id = NonEmptyOr(caller, "bot_id", files_views::kDefaultBotId);
  // The team comes from the trigger, else the caller, else the default.
  const std::string team_id = NonEmptyOr(trigger, "team_id", caller_team);

  const std::string external_id = support::Text(*view, "external_id");
  if (!external_id.empty()) {
    if (const twin::Store::KeyIndex* rows =
            ctx.Store->Where(world::kViews, "external_id", external_id)) {
      for (const twin::Store::Entry* row : *rows) {
        const std::string team = support::Text(*row->second, "team_id");
        // Another view with this external_id conflicts when it is in the same team or has no team
        // at all.
        if (team.empty() || team == team_id) return support::Fail(ctx, "duplicate_external_id");
      }
    }
  }
  if (support::ViewTooLarge(Value(view))) return support::Fail(ctx, "view_too_large");

  // views.publish writes the same counter in base 36, so a drawn id may
  // already name a stored view: draw again until it names none.
  std::int64_t seq = 0;
  std::string id;
  do {
    seq = ctx.NextSeq("view:id");
    char buf[32];
    // Upper-case hex padded to eight digits: seq 255 gives "V000000FF".
    std::snprintf(buf, sizeof buf, "V%08llX", static_cast<unsigned long long>(seq));
    id = buf;
  } while (ctx.Store->Get(world::kViews, id));
  const std::int64_t now = ctx.Now().UnixSeconds();
  // seq 42 gives "<now>.000042", and longer numbers are not cut.
  const std::string hash = std::to_string(now) + "." + twin::text::PadInt(seq, 6);

  const Value* blocks = support::Field(*view, "blocks");
  // A blocks value that is not a list becomes an empty list, and a missing or empty type becomes
  // "modal".
  MapRef rec = twin::Object({{"id", id},
                             {"team_id", team_id},
                             {"app_id", app_id},
                             {"bot_id", bot_id},
                             {"type", NonEmptyOr(view, "type", "modal")},
                             {"blocks", blocks && blocks->is_list() ? *blocks : Value::EmptyList()},
                             {"callback_id", support::Text(*view, "callback_id")},
                             {"external_id", external_id},
                             {"private_metadata", support::Text(*view, "private_metadata")},
                             {"clear_on_close", Boolish(*view, "clear_on_close")},
                             {"notify_on_close", Boolish(*view, "notify_on_close")},
                             {"hash", hash},
                             {"root_view_id", id},
                             {"state", files_views::EmptyViewState()}});
  // These keys are copied only when present and not null, so the record never holds them as null.
  for (std::string_view k : {"title", "submit", "close"}) {
    if (const Value* v = support::Field(*view, k); v && !v->is_null()) (*rec)[std::string(k)] = *v;
  }
  // The view is stored before the trigger is marked, and both writes happen only after every check
  // has passed.
  ctx.Store->Put(world::kViews, id, rec);

  // The copy keeps the trigger's other fields, and exchanged_at gets the same second as the view
  // hash.
  MapRef marked = twin::CopyRecord(trigger);
  (*marked)["exchanged"] = true;
  (*marked)["exchanged_at"] = now;
  ctx.Store->Put(world::kTriggers, trigger_key, marked);

  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"view", Value(rec)}})));
}

}  // namespace slack
