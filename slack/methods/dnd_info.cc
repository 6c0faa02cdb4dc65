#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;

constexpr std::string_view kUsers = "state_user";

// The first of "scopes" and "token_scopes" holding a list or a text: a
// list's non-empty texts as they are, a blank text as no scopes, another
// text as its trimmed non-empty comma pieces.
std::optional<std::vector<std::string>> iv_op_get_dnd_info_scopes(const twin::Map& caller) {
  for (std::string_view name : {"scopes", "token_scopes"}) {
    const twin::Value* v = Field(caller, name);
    if (v == nullptr) continue;
    std::vector<std::string> out;
    if (v->is_list()) {
      for (const twin::Value& item : *v->list()) {
        if (item.is_string() && !item.string_value().empty()) out.push_back(item.string_value());
      }
      return out;
    }
    if (!v->is_string()) continue;
    for (std::string_view piece : twin::text::Split(v->string_value(), ",")) {
      piece = twin::text::TrimSpace(piece);
      if (!piece.empty()) out.emplace_back(piece);
    }
    return out;
  }
  return std::nullopt;
}

bool BoolIs(const twin::Map& r, std::string_view key, bool want) {
  const twin::Value* v = Field(r, key);
  return v != nullptr && v->is_bool() && v->bool_value() == want;
}

bool iv_op_get_dnd_info_hidden(const twin::Map& r) {
  if (BoolIs(r, "is_visible", false)) return true;
  for (std::string_view key : {"user_not_visible", "hidden", "is_hidden", "is_invisible"}) {
    if (BoolIs(r, key, true)) return true;
  }
  return false;
}

twin::MapRef iv_op_get_dnd_info_dnd(const twin::MapRef& subject) {
  static const twin::Map kEmpty;
  const twin::Map* source = &kEmpty;
  if (subject != nullptr) {
    twin::MapRef dnd = support::Object(*subject, "dnd");
    source = dnd ? dnd.get() : subject.get();
  }
  auto ts = [source](std::string_view key) {
    const twin::Value* v = Field(*source, key);
    return v ? twin::AsInt64(*v) : std::int64_t{0};
  };
  return twin::Object({{"ok", true},
                       {"dnd_enabled", support::IsTrue(*source, "dnd_enabled")},
                       {"next_dnd_start_ts", ts("next_dnd_start_ts")},
                       {"next_dnd_end_ts", ts("next_dnd_end_ts")},
                       {"snooze_enabled", support::IsTrue(*source, "snooze_enabled")}});
}

}  // namespace

void Handle_iv_op_get_dnd_info(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found) {
    if (auto scopes = iv_op_get_dnd_info_scopes(*caller.record)) {
      bool granted = false;
      std::string joined;
      for (const std::string& s : *scopes) {
        granted = granted || s == "dnd:read";
        if (!joined.empty()) joined.push_back(',');
        joined += s;
      }
      if (!granted) {
        return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                       {"error", "missing_scope"},
                                                       {"needed", "dnd:read"},
                                                       {"provided", joined}})));
      }
    }
  }
  const std::string user = ctx.Query.Get("user");
  twin::MapRef subject;
  if (!user.empty()) {
    subject = ctx.Store->Lookup(kUsers, "id", user);
    if (subject == nullptr) return support::Fail(ctx, "user_not_found");
  } else if (caller.found) {
    subject = caller.record;
  }
  if (subject != nullptr && iv_op_get_dnd_info_hidden(*subject)) {
    return support::Fail(ctx, "user_not_visible");
  }
  // Checked after the lookups on purpose: a repeated "user" whose first
  // value names nobody answers "user_not_found".
  if (ctx.Query.Values("user").size() > 1 || ctx.Query.Values("team_id").size() > 1) {
    return support::Fail(ctx, "invalid_arguments");
  }
  ctx.JSON(200, twin::Value(iv_op_get_dnd_info_dnd(subject)));
}

}  // namespace slack
