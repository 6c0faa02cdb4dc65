// POST /bookmarks.remove: removes one bookmark from a channel. Needs no scope.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>

#include "slack/methods/items.h"
#include "slack/methods/items_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

// The argument when it is a non-blank text; nullopt otherwise.
std::optional<std::string> RequiredText(const Map& args, std::string_view name) {
  // A missing member, a non-text value such as a number, and text that is all blanks are all
  // treated as absent.
  const Value* v = support::Field(args, name);
  if (!v || !v->is_string() || twin::text::IsBlank(v->string_value())) return std::nullopt;
  return v->string_value();
}

}  // namespace

void BookmarksRemove(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  std::optional<std::string> channel = RequiredText(args, "channel_id");
  std::optional<std::string> bookmark_id = RequiredText(args, "bookmark_id");
  // Both arguments are checked before the channel, so either one missing answers invalid_arguments
  // without any lookup.
  if (!channel || !bookmark_id) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.Store->Lookup(world::kChannels, "id", *channel)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  auto [key, found] = items::FindBookmark(*ctx.Store, *bookmark_id);
  std::string owner = found ? support::Text(*found, "channel_id") : "";
  // A bookmark whose stored channel_id is empty can be removed through any existing channel. A
  // bookmark in another channel answers not_found.
  if (!found || (!owner.empty() && owner != *channel)) {
    support::Fail(ctx, "not_found");
    return;
  }
  // Deletion uses the key the record was found under, which need not be the bookmark id.
  ctx.Store->Delete(world::kBookmarks, key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
