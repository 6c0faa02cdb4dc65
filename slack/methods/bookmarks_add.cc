// POST /bookmarks.add: adds a bookmark to a channel under a new "Bk" id.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/url.h>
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

// scheme "://" host[:port] "/favicon.ico" of a link that parses with both;
// "" otherwise.
std::string IconURL(std::string_view link) {
  std::optional<twin::URL> url = twin::ParseURL(link);
  if (!url || url->scheme.empty() || url->host.empty()) return "";
  return url->scheme + "://" + url->host + "/favicon.ico";
}

}  // namespace

void BookmarksAdd(twin::Ctx& ctx, preamble::Call& call) {
  MapRef caller_record = call.caller_record();
  const Map& args = call.args();
  std::string channel_id = support::Text(args, "channel_id");
  // An empty channel_id skips the lookup and is reported just like an unknown channel.
  MapRef channel =
      channel_id.empty() ? nullptr : ctx.Store->Lookup(world::kChannels, "id", channel_id);
  if (!channel) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  std::string type = support::Text(args, "type");
  // The type is checked before the link, so a request with both a bad type and a bad link answers
  // invalid_arguments.
  if (type != "file" && type != "link" && type != "message") {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  std::string link = support::Text(args, "link");
  if (!items::IsBookmarkLink(link)) {
    support::Fail(ctx, "invalid_link");
    return;
  }

  std::string entity = support::Text(args, "entity_id");
  std::string login = ctx.CallerLogin().key;
  // The team comes from the caller, else the channel's context_team_id, else its team_id. It may
  // still end up empty.
  std::string team = caller_record ? support::Text(*caller_record, "team_id") : "";
  if (team.empty()) team = support::Text(*channel, "context_team_id");
  if (team.empty()) team = support::Text(*channel, "team_id");
  // Ids take the next value of the store's "bookmark:id" counter, padded by PadInt to width 10. A
  // fixed width keeps text order equal to creation order.
  std::string id = "Bk" + twin::text::PadInt(ctx.NextSeq("bookmark:id"), 10);
  std::int64_t now = ctx.Now().UnixSeconds();

  // entity_id is null when not given. date_updated starts at 0 until bookmarks.edit sets it.
  MapRef bookmark = twin::Object({{"id", id},
                                  {"channel_id", channel_id},
                                  {"title", support::Text(args, "title")},
                                  {"type", type},
                                  {"link", link},
                                  {"emoji", support::Text(args, "emoji")},
                                  {"icon_url", IconURL(link)},
                                  {"entity_id", entity.empty() ? Value() : Value(entity)},
                                  {"rank", "g"},
                                  {"date_created", now},
                                  {"date_updated", 0},
                                  {"last_updated_by_user_id", login},
                                  {"last_updated_by_team_id", team},
                                  {"app_id", nullptr},
                                  {"app_action_id", nullptr},
                                  {"shortcut_id", nullptr}});
  // The stored record is a copy, so parent_id and access_level can be kept in storage without
  // appearing in the answer, which is built from the uncopied bookmark.
  MapRef record = twin::CopyRecord(bookmark);
  for (std::string_view field : {"parent_id", "access_level"}) {
    if (std::string v = support::Text(args, field); !v.empty()) (*record)[std::string(field)] = v;
  }
  ctx.Store->Put(world::kBookmarks, id, record);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"bookmark", Value(bookmark)}})));
}

}  // namespace slack
