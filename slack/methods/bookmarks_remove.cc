// POST /bookmarks.remove: removes one bookmark from a channel. Needs no scope.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/url.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kBookmarks = "state_bookmark";

bool ivBookmarksRemoveIsFormLabelled(twin::Ctx& ctx) {
  std::string media = twin::MediaTypeLax(ctx.Headers.Get("Content-Type"));
  return media == "application/x-www-form-urlencoded" || media.starts_with("multipart/form-data");
}

// Some piece between "&" (untrimmed) holds a "=" after its first character.
bool ivBookmarksRemoveHasAssignment(std::string_view raw) {
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (piece.size() > 1 && piece.find('=', 1) != std::string_view::npos) return true;
  }
  return false;
}

// The argument when it is a non-blank text; nullopt otherwise.
std::optional<std::string> RequiredText(const Map& args, std::string_view name) {
  const Value* v = support::Field(args, name);
  if (!v || !v->is_string() || twin::text::IsBlank(v->string_value())) return std::nullopt;
  return v->string_value();
}

}  // namespace

void Handle_iv_op_post_bookmarks_remove(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  twin::BodyResultValue body = ctx.BodyResult();
  if (std::optional<std::string> code =
          support::BodyCodeError(body.decode, /*json_label=*/true, /*unaccepted_as_json=*/false)) {
    support::Fail(ctx, *code);
    return;
  }
  if (ivBookmarksRemoveIsFormLabelled(ctx) &&
      (twin::text::IsBlank(ctx.RawBody()) || !ivBookmarksRemoveHasAssignment(ctx.RawBody()))) {
    support::Fail(ctx, "invalid_form_data");
    return;
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;
  std::optional<std::string> channel = RequiredText(args, "channel_id");
  std::optional<std::string> bookmark_id = RequiredText(args, "bookmark_id");
  if (!channel || !bookmark_id) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.Store->Lookup(kChannels, "id", *channel)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  std::string key = *bookmark_id;
  MapRef found = ctx.Store->Get(kBookmarks, key);
  if (!found) {
    // The smallest key whose record's "id" is this text.
    if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kBookmarks, "id", *bookmark_id)) {
      key = (*rows->begin())->first;
      found = (*rows->begin())->second;
    }
  }
  std::string owner = found ? support::Text(*found, "channel_id") : "";
  if (!found || (!owner.empty() && owner != *channel)) {
    support::Fail(ctx, "not_found");
    return;
  }
  ctx.Store->Delete(kBookmarks, key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
