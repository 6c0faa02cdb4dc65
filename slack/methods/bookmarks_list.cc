// POST /bookmarks.list: the bookmarks of a channel, sorted by id.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kBookmarks = "state_bookmark";

// Answers the missing-scope answer and returns false when the caller's list
// or text "scopes" lacks "bookmarks:read"; an empty list fails.
bool iv_op_post_bookmarks_list_scopeCheck(twin::Ctx& ctx, const MapRef& caller) {
  if (!caller) return true;
  const Value* v = support::Field(*caller, "scopes");
  if (!v || !(v->is_list() || v->is_string())) return true;
  std::vector<std::string> kept;
  auto keep = [&kept](std::string_view piece) {
    std::string_view t = twin::text::TrimSpace(piece);
    if (!t.empty()) kept.emplace_back(t);
  };
  if (v->is_list()) {
    for (const Value& e : *v->list()) keep(twin::AsString(e));
  } else {
    for (std::string_view piece : twin::text::Split(v->string_value(), ",")) keep(piece);
  }
  for (const std::string& s : kept) {
    if (s == "bookmarks:read") return true;
  }
  support::FailMissingScope(ctx, "bookmarks:read", support::Join(kept, ","));
  return false;
}

Value iv_op_post_bookmarks_list_render(const Map& r, const std::string& channel_arg) {
  MapRef out = twin::Object();
  for (std::string_view key : {"id", "title", "link", "emoji", "icon_url", "rank",
                               "last_updated_by_team_id", "last_updated_by_user_id"}) {
    (*out)[std::string(key)] = support::Text(r, key);
  }
  std::string channel = support::Text(r, "channel_id");
  (*out)["channel_id"] = channel.empty() ? channel_arg : channel;
  std::string type = support::Text(r, "type");
  (*out)["type"] = type.empty() ? std::string("link") : type;
  for (std::string_view key : {"date_created", "date_updated"}) {
    const Value* v = support::Field(r, key);
    (*out)[std::string(key)] = v ? twin::AsInt64(*v) : 0;
  }
  for (std::string_view key : {"app_id", "entity_id", "shortcut_id"}) {
    std::string v = support::Text(r, key);
    (*out)[std::string(key)] = v.empty() ? Value() : Value(v);
  }
  return Value(out);
}

}  // namespace

void Handle_iv_op_post_bookmarks_list(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "not_authed");
    return;
  }
  twin::CallerResult caller = ctx.CallerIdentity();
  if (!iv_op_post_bookmarks_list_scopeCheck(ctx, caller.found ? caller.record : nullptr)) return;

  std::string ct = twin::text::ToLower(ctx.Headers.Get("Content-Type"));
  bool form_label = ct.find("application/x-www-form-urlencoded") != std::string::npos ||
                    ct.find("multipart/form-data") != std::string::npos;
  twin::BodyResultValue body = ctx.BodyResult();
  if (std::optional<std::string> code =
          support::BodyCodeError(body.decode, !form_label, /*unaccepted_as_json=*/true)) {
    support::Fail(ctx, *code);
    return;
  }
  if (form_label) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    if (raw.empty() || raw.find('=') == std::string_view::npos) {
      support::Fail(ctx, "invalid_form_data");
      return;
    }
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;
  std::string channel = support::Text(args, "channel_id");
  if (channel.empty()) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.Store->Lookup(kChannels, "id", channel)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  std::vector<Value> entries;
  for (const MapRef& r : ctx.Store->RecordsWhere(kBookmarks, "channel_id", channel)) {
    entries.push_back(iv_op_post_bookmarks_list_render(*r, channel));
  }
  twin::SortByKey(entries, [](const Value& e) { return support::Text(*e.map(), "id"); });
  ctx.JSON(200,
           Value(twin::Object(
               {{"ok", true}, {"bookmarks", Value(std::make_shared<List>(std::move(entries)))}})));
}

}  // namespace slack
