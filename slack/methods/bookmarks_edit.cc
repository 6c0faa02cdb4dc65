// POST /bookmarks.edit: changes the title, link or emoji of a bookmark. The
// changed record is written back under the key where it was found, so an edit
// never creates a second record.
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

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kBookmarks = "state_bookmark";

// The kept scopes, or nullopt when there is no test (nothing kept included).
std::optional<std::vector<std::string>> ivOpPostBookmarksEdit_scopes(const MapRef& caller) {
  if (!caller) return std::nullopt;
  const Value* v = support::Field(*caller, "scopes");
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  auto keep = [&out](std::string_view piece) {
    std::string_view t = twin::text::TrimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  };
  if (v->is_list()) {
    for (const Value& e : *v->list()) keep(twin::AsString(e));
  } else if (v->is_string()) {
    for (std::string_view piece : twin::text::Split(v->string_value(), ",")) keep(piece);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Fields cut at "&" and ";"; every non-blank one holds a "=".
bool ivOpPostBookmarksEdit_formWellFormed(std::string_view raw) {
  std::string_view body = twin::text::TrimSpace(raw);
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find_first_of("&;", start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view field = body.substr(start, end - start);
    if (!twin::text::IsBlank(field) && field.find('=') == std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

bool ivOpPostBookmarksEdit_validEmoji(std::string_view emoji) {
  if (emoji.size() < 3 || emoji.front() != ':' || emoji.back() != ':') return false;
  for (char c : emoji.substr(1, emoji.size() - 2)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '+' || c == ':' || c == '.';
    if (!ok) return false;
  }
  return true;
}

MapRef ivOpPostBookmarksEdit_view(const Map& r) {
  MapRef out = twin::Object();
  for (std::string_view key : {"id", "channel_id", "title", "type", "link", "emoji", "icon_url",
                               "rank", "last_updated_by_user_id", "last_updated_by_team_id"}) {
    (*out)[std::string(key)] = support::Text(r, key);
  }
  for (std::string_view key : {"date_created", "date_updated"}) {
    const Value* v = support::Field(r, key);
    (*out)[std::string(key)] = v ? twin::AsInt64(*v) : 0;
  }
  for (std::string_view key : {"entity_id", "app_id", "app_action_id", "shortcut_id"}) {
    const Value* v = support::Field(r, key);
    (*out)[std::string(key)] = v ? *v : Value();
  }
  return out;
}

}  // namespace

void Handle_iv_op_post_bookmarks_edit(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "not_authed");
    return;
  }
  twin::CallerResult caller = ctx.CallerIdentity();
  MapRef caller_record = caller.found ? caller.record : nullptr;
  if (std::optional<std::vector<std::string>> scopes =
          ivOpPostBookmarksEdit_scopes(caller_record)) {
    bool has = false;
    for (const std::string& s : *scopes) has = has || s == "bookmarks:write";
    if (!has) {
      support::FailMissingScope(ctx, "bookmarks:write", support::Join(*scopes, ","));
      return;
    }
  }
  bool json_label =
      twin::text::ToLower(ctx.Headers.Get("Content-Type")).find("json") != std::string::npos;
  twin::BodyResultValue body = ctx.BodyResult();
  if (std::optional<std::string> code =
          support::BodyCodeError(body.decode, json_label, /*unaccepted_as_json=*/false)) {
    support::Fail(ctx, *code);
    return;
  }
  if (!json_label && !ivOpPostBookmarksEdit_formWellFormed(ctx.RawBody())) {
    support::Fail(ctx, "invalid_form_data");
    return;
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;
  std::string bookmark_id(twin::text::TrimSpace(support::Text(args, "bookmark_id")));
  std::string channel_id(twin::text::TrimSpace(support::Text(args, "channel_id")));
  if (bookmark_id.empty() || channel_id.empty()) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.Store->Lookup(kChannels, "id", channel_id)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  // Where the record was found is where it is written back.
  std::string key = bookmark_id;
  MapRef stored = ctx.Store->Get(kBookmarks, key);
  if (!stored) {
    if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kBookmarks, "id", bookmark_id)) {
      key = (*rows->begin())->first;
      stored = (*rows->begin())->second;
    }
  }
  if (!stored || support::Text(*stored, "channel_id") != channel_id) {
    support::Fail(ctx, "not_found");
    return;
  }
  bool has_link = args.contains("link");
  std::string link = support::Text(args, "link");
  if (has_link && !link.empty() && !link.starts_with("http://") && !link.starts_with("https://")) {
    support::Fail(ctx, "invalid_link");
    return;
  }
  if (args.contains("emoji")) {
    std::string emoji = support::Text(args, "emoji");
    if (!emoji.empty() && !ivOpPostBookmarksEdit_validEmoji(emoji)) {
      support::Fail(ctx, "invalid_emoji");
      return;
    }
  }
  if (has_link && !link.empty()) {
    std::string type = twin::text::ToLower(support::Text(*stored, "type"));
    if (type == "folder" || type == "parent") {
      support::Fail(ctx, "parent_with_link");
      return;
    }
  }

  MapRef copy = twin::CopyRecord(stored);
  for (std::string_view field : {"title", "link", "emoji"}) {
    if (args.contains(field)) (*copy)[std::string(field)] = support::Text(args, field);
  }
  (*copy)["id"] = bookmark_id;
  (*copy)["channel_id"] = channel_id;
  (*copy)["date_updated"] = ctx.Now().UnixSeconds();
  if (std::string login = ctx.CallerLogin().key; !login.empty()) {
    (*copy)["last_updated_by_user_id"] = login;
    if (std::string team = support::Text(*caller_record, "team_id"); !team.empty()) {
      (*copy)["last_updated_by_team_id"] = team;
    }
  }
  ctx.Store->Put(kBookmarks, key, copy);
  ctx.JSON(
      200,
      Value(twin::Object({{"ok", true}, {"bookmark", Value(ivOpPostBookmarksEdit_view(*copy))}})));
}

}  // namespace slack
