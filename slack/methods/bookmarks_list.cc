// POST /bookmarks.list: the bookmarks of a channel, sorted by id.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/value.h>

#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/items.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

// The entry answered for a bookmark: 15 keys; an empty "channel_id" is the
// channel asked for, an empty "type" is "link".
Value Entry(const Map& r, const std::string& channel_arg) {
  // Texts default to "" and dates to 0. app_id, entity_id and shortcut_id become null rather than
  // "" when they are empty.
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

void BookmarksList(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  std::string channel = support::Text(args, "channel_id");
  // An empty channel_id fails before any store lookup.
  if (channel.empty()) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.Store->Lookup(world::kChannels, "id", channel)) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  std::vector<Value> entries;
  // Records are matched on their channel_id field. The order the store returns them in is not
  // relied on, because the entries are sorted next.
  for (const MapRef& r : ctx.Store->RecordsWhere(world::kBookmarks, "channel_id", channel)) {
    entries.push_back(Entry(*r, channel));
  }
  // Sorting is by the answered id text. Fixed-width ids such as Bk0000000002 and Bk0000000010
  // therefore come out in creation order.
  twin::SortByKey(entries, [](const Value& e) { return support::Text(*e.map(), "id"); });
  ctx.JSON(200,
           Value(twin::Object(
               {{"ok", true}, {"bookmarks", Value(std::make_shared<List>(std::move(entries)))}})));
}

}  // namespace slack
