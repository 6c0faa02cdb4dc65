// POST /bookmarks.add: adds a bookmark to a channel under a new "Bk" id.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/url.h>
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

// The caller scopes, or nullopt when there is no test. A blank text is an
// empty list, which fails.
std::optional<std::vector<std::string>> iv_op_post_bookmarks_add_scopes(const MapRef& caller) {
  if (!caller) return std::nullopt;
  const Value* v = support::Field(*caller, "scopes");
  if (!v) return std::nullopt;
  if (v->is_list()) {
    std::vector<std::string> out;
    for (const Value& e : *v->list()) {
      if (e.is_string() && !e.string_value().empty()) out.push_back(e.string_value());
    }
    return out;
  }
  if (v->is_string()) return support::ScopeList(*v).value_or(std::vector<std::string>{});
  return std::nullopt;
}

// scheme "://" host[:port] "/favicon.ico" of a link that parses with both;
// "" otherwise.
std::string iv_op_post_bookmarks_add_iconURL(std::string_view link) {
  std::optional<twin::URL> url = twin::ParseURL(link);
  if (!url || url->scheme.empty() || url->host.empty()) return "";
  return url->scheme + "://" + url->host + "/favicon.ico";
}

// Every non-empty piece between "&" holds a "=" after its first character.
bool FormWellFormed(std::string_view raw) {
  std::string_view body = twin::text::TrimSpace(raw);
  if (body.empty()) return true;
  for (std::string_view piece : twin::text::Split(body, "&")) {
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
  }
  return true;
}

}  // namespace

void Handle_iv_op_post_bookmarks_add(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  twin::CallerResult caller = ctx.CallerIdentity();
  MapRef caller_record = caller.found ? caller.record : nullptr;
  if (std::optional<std::vector<std::string>> scopes =
          iv_op_post_bookmarks_add_scopes(caller_record)) {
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
          support::BodyCodeError(body.decode, json_label, /*unaccepted_as_json=*/true)) {
    support::Fail(ctx, *code);
    return;
  }
  if (!json_label && !FormWellFormed(ctx.RawBody())) {
    support::Fail(ctx, "invalid_form_data");
    return;
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;
  std::string channel_id = support::Text(args, "channel_id");
  MapRef channel = channel_id.empty() ? nullptr : ctx.Store->Lookup(kChannels, "id", channel_id);
  if (!channel) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  std::string type = support::Text(args, "type");
  if (type != "file" && type != "link" && type != "message") {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  std::string link = support::Text(args, "link");
  if (!link.empty() && !link.starts_with("http://") && !link.starts_with("https://")) {
    support::Fail(ctx, "invalid_link");
    return;
  }

  std::string entity = support::Text(args, "entity_id");
  std::string login = ctx.CallerLogin().key;
  std::string team = caller_record ? support::Text(*caller_record, "team_id") : "";
  if (team.empty()) team = support::Text(*channel, "context_team_id");
  if (team.empty()) team = support::Text(*channel, "team_id");
  std::string id = "Bk" + twin::text::PadInt(ctx.NextSeq("bookmark:id"), 10);
  std::int64_t now = ctx.Now().UnixSeconds();

  MapRef bookmark = twin::Object({{"id", id},
                                  {"channel_id", channel_id},
                                  {"title", support::Text(args, "title")},
                                  {"type", type},
                                  {"link", link},
                                  {"emoji", support::Text(args, "emoji")},
                                  {"icon_url", iv_op_post_bookmarks_add_iconURL(link)},
                                  {"entity_id", entity.empty() ? Value() : Value(entity)},
                                  {"rank", "g"},
                                  {"date_created", now},
                                  {"date_updated", 0},
                                  {"last_updated_by_user_id", login},
                                  {"last_updated_by_team_id", team},
                                  {"app_id", nullptr},
                                  {"app_action_id", nullptr},
                                  {"shortcut_id", nullptr}});
  MapRef record = twin::CopyRecord(bookmark);
  for (std::string_view field : {"parent_id", "access_level"}) {
    if (std::string v = support::Text(args, field); !v.empty()) (*record)[std::string(field)] = v;
  }
  ctx.Store->Put(kBookmarks, id, record);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"bookmark", Value(bookmark)}})));
}

}  // namespace slack
