// POST /bookmarks.edit: changes the title, link or emoji of a bookmark. The
// changed record is written back under the key where it was found, so an edit
// never creates a second record.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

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

// The bookmark object answered: 16 keys, texts and integers defaulted.
MapRef View(const Map& r) {
  // Texts default to "" and dates to 0. The four id-like fields keep whatever value is stored, or
  // null when missing. Extra stored fields such as parent_id are not answered.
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

void BookmarksEdit(twin::Ctx& ctx, preamble::Call& call) {
  MapRef caller_record = call.caller_record();
  const Map& args = call.args();
  // Both ids are trimmed of surrounding spaces, so " C1 " finds channel C1. An id that is empty
  // after trimming answers invalid_arguments.
  std::string bookmark_id(twin::text::TrimSpace(support::Text(args, "bookmark_id")));
  std::string channel_id(twin::text::TrimSpace(support::Text(args, "channel_id")));
  if (bookmark_id.empty() || channel_id.empty()) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.Store->Lookup(world::kChannels, "id", channel_id)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  // Where the record was found is where it is written back.
  auto [key, stored] = items::FindBookmark(*ctx.Store, bookmark_id);
  // A bookmark stored under another channel, or with no channel_id at all, answers not_found, the
  // same as a missing one.
  if (!stored || support::Text(*stored, "channel_id") != channel_id) {
    support::Fail(ctx, "not_found");
    return;
  }
  bool has_link = args.contains("link");
  std::string link = support::Text(args, "link");
  // Only a link present in the request is validated. When the request has no link, the stored link
  // is kept.
  if (has_link && !items::IsBookmarkLink(link)) {
    support::Fail(ctx, "invalid_link");
    return;
  }
  if (args.contains("emoji")) {
    std::string emoji = support::Text(args, "emoji");
    // An empty emoji is accepted without validation and clears the stored one.
    if (!emoji.empty() && !items::IsBookmarkEmoji(emoji)) {
      support::Fail(ctx, "invalid_emoji");
      return;
    }
  }
  // A folder or parent may not be given a non-empty link. The stored type is compared lower-cased,
  // so "Folder" counts too.
  if (has_link && !link.empty()) {
    std::string type = twin::text::ToLower(support::Text(*stored, "type"));
    if (type == "folder" || type == "parent") {
      support::Fail(ctx, "parent_with_link");
      return;
    }
  }

  // The stored record is not changed in place. The copy replaces it through Put under the key it
  // was found at.
  MapRef copy = twin::CopyRecord(stored);
  for (std::string_view field : {"title", "link", "emoji"}) {
    if (args.contains(field)) (*copy)[std::string(field)] = support::Text(args, field);
  }
  (*copy)["id"] = bookmark_id;
  (*copy)["channel_id"] = channel_id;
  (*copy)["date_updated"] = ctx.Now().UnixSeconds();
  // The last_updated_by fields change only when the caller has a login, and the team is taken from
  // the caller record.
  if (std::string login = ctx.CallerLogin().key; !login.empty()) {
    (*copy)["last_updated_by_user_id"] = login;
    if (std::string team = support::Text(*caller_record, "team_id"); !team.empty()) {
      (*copy)["last_updated_by_team_id"] = team;
    }
  }
  ctx.Store->Put(world::kBookmarks, key, copy);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"bookmark", Value(View(*copy))}})));
}

}  // namespace slack
