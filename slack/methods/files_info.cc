// GET /files.info: one file as a cleaned and completed file object, with a
// page of its comments.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/files.h"
#include "slack/methods/files_views_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"
#include "slack/twin_config.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

// The workspace host of a default permalink: a sub-domain of the API host,
// so answers carry it on the request origin.
constexpr std::string_view kWorkspaceHost = "example.slack.com";

// Case-insensitive text equality; a non-string value never matches.
bool TextIs(const Map& m, std::string_view key, std::string_view want) {
  const Value* v = support::Field(m, key);
  return v && v->is_string() && twin::text::EqualFold(v->string_value(), want);
}

// Any of the three fields equal to "pending" in any case makes FilesInfoFileVisible report
// file_not_found. Records made by files.getUploadURLExternal set none of these fields.
bool Pending(const Map& rec) {
  for (std::string_view f : {"state", "status", "lifecycle_state"}) {
    if (TextIs(rec, f, "pending")) return true;
  }
  return false;
}

bool NonEmptyList(const Map& rec, std::string_view key) {
  const Value* v = support::Field(rec, key);
  return v && v->is_list() && !v->list()->empty();
}

// Explicit hiding comes first, then a file_access other than "visible" or "check_file_info". A
// record not marked is_public false, whether the field is absent, not a bool or true, is visible.
// A private record is visible once it is in any channel list or share. Otherwise it is visible
// only to its owner. For example, with is_public false, nothing shared, user "U1" and login "U2"
// the record is hidden; with an empty login it is shown.
bool Visible(const Map& rec, const std::string& login) {
  const Value* v = support::Field(rec, "is_visible");
  if (v && v->is_bool() && !v->bool_value()) return false;
  if (support::IsTrue(rec, "not_visible")) return false;
  std::string access = support::Text(rec, "file_access");
  if (!access.empty() && access != "visible" && access != "check_file_info") return false;
  const Value* pub = support::Field(rec, "is_public");
  if (!pub || !pub->is_bool() || pub->bool_value()) return true;
  if (NonEmptyList(rec, "channels") || NonEmptyList(rec, "groups") || NonEmptyList(rec, "ims")) {
    return true;
  }
  if (MapRef shares = support::Object(rec, "shares"); shares && !shares->empty()) return true;
  std::string owner = support::Text(rec, "user");
  if (login.empty() || owner.empty()) return true;
  return owner == login;
}

// Sort and cursor key for a comment: its id, else its timestamp, else "created" as decimal text
// (absent gives "0"). A non-map comment keys as "".
std::string CommentKey(const Value& c) {
  if (!c.is_map()) return "";
  if (std::string id = support::Text(*c.map(), "id"); !id.empty()) return id;
  if (std::string ts = support::Text(*c.map(), "timestamp"); !ts.empty()) return ts;
  const Value* created = support::Field(*c.map(), "created");
  return std::to_string(created ? twin::AsInt64(*created) : 0);
}

// The FNV-1a 64-bit hash of the id as lowercase hex without leading zeros; the do-while still
// yields "0" for a zero hash. The same id always gives the same text, so permalink_public is
// stable across calls.
std::string Secret(std::string_view id) {
  std::uint64_t h = twin::text::Fnv1a64(id);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[h & 0xf]);
    h >>= 4;
  } while (h != 0);
  return out;
}

// Works on CopyRecord's result. It strips upload and lifecycle fields and every key beginning with
// "_", then fills defaults in dependency order: name before title, filetype from name, and
// pretty_type from filetype.
MapRef FileObject(const MapRef& rec, const std::string& id, std::int64_t now,
                  std::int64_t comment_count) {
  MapRef f = twin::CopyRecord(rec);
  Map& o = *f;
  for (std::string_view k :
       {"upload_url", "upload_ticket", "upload_expires", "upload_token", "comments", "is_visible",
        "not_visible", "state", "status", "lifecycle_state"}) {
    o.erase(std::string(k));
  }
  for (auto it = o.begin(); it != o.end();) {
    // erase returns the following element, which keeps the iterator valid while entries are
    // removed.
    it = it->first.starts_with("_") ? o.erase(it) : std::next(it);
  }
  o["id"] = id;
  std::string name = support::Text(o, "name");
  // Falls back from name to title to id. For example, an empty name with title "Q3.pdf" gives name
  // "Q3.pdf", filetype "pdf" and pretty_type "PDF".
  if (name.empty()) name = support::Text(o, "title");
  if (name.empty()) name = id;
  o["name"] = name;
  if (support::Text(o, "title").empty()) o["title"] = name;
  std::string filetype = support::Text(o, "filetype");
  if (filetype.empty()) {
    // A name without a usable extension, such as "README" or "a.", gets the filetype "binary".
    filetype = files_views::FileExtension(name);
    if (filetype.empty()) filetype = "binary";
    o["filetype"] = filetype;
  }
  if (support::Text(o, "pretty_type").empty()) o["pretty_type"] = twin::text::ToUpper(filetype);
  if (support::Text(o, "mimetype").empty()) o["mimetype"] = "application/octet-stream";
  if (support::Text(o, "mode").empty()) o["mode"] = "hosted";
  auto asInt = [&o](std::string_view k) {
    const Value* v = support::Field(o, k);
    return v ? twin::AsInt64(*v) : 0;
  };
  std::int64_t created = asInt("created");
  // An absent or zero "created" becomes the request time, and "timestamp" then defaults to
  // "created" rather than to the request time.
  if (created == 0) created = now;
  std::int64_t timestamp = asInt("timestamp");
  if (timestamp == 0) timestamp = created;
  std::int64_t size = asInt("size");
  o["created"] = created;
  o["timestamp"] = timestamp;
  o["size"] = size;
  std::string user_team = support::Text(o, "user_team");
  if (user_team.empty()) user_team = support::Text(o, "team_id");
  if (user_team.empty()) user_team = "T00000000";
  o["user_team"] = user_team;
  for (std::string_view k : {"user", "username", "external_type"}) {
    // Only absent keys are filled; a present value of any type is kept.
    if (!o.contains(k)) o[std::string(k)] = "";
  }
  for (std::string_view k :
       {"is_public", "is_external", "public_url_shared", "display_as_bot", "editable", "is_starred",
        "has_rich_preview", "has_more_shares", "is_modified_by_ai"}) {
    const Value* v = support::Field(o, k);
    // Any non-bool value is replaced, so the text "true" becomes false.
    if (!v || !v->is_bool()) o[std::string(k)] = false;
  }
  if (support::Text(o, "file_access").empty()) o["file_access"] = "visible";
  if (support::Text(o, "media_display_type").empty()) o["media_display_type"] = "unknown";
  for (std::string_view k : {"channels", "groups", "ims"}) {
    const Value* v = support::Field(o, k);
    if (!v || !v->is_list()) o[std::string(k)] = Value::EmptyList();
  }
  // Counts all stored comments, not just the page returned.
  o["comments_count"] = comment_count;
  const std::string user = support::Text(o, "user");
  if (support::Text(o, "permalink").empty()) {
    // Built from "user" as stored, so an empty owner yields ".../files//F1/name".
    o["permalink"] =
        "https://" + std::string(kWorkspaceHost) + "/files/" + user + "/" + id + "/" + name;
  }
  const std::string pri = files_views::PrivateFileBase(user_team, id);
  if (support::Text(o, "url_private").empty()) o["url_private"] = pri + "/" + name;
  if (support::Text(o, "url_private_download").empty()) {
    o["url_private_download"] = pri + "/download/" + name;
  }
  // Always overwritten, unlike the other URLs, using the lowercased team and id plus the hash of
  // the id.
  o["permalink_public"] = std::string("https://") + kFileHost + "/" +
                          twin::text::ToLower(user_team) + "-" + twin::text::ToLower(id) + "-" +
                          Secret(id);
  return f;
}

void InvalidArguments(twin::Ctx& ctx) { support::Fail(ctx, "invalid_arguments"); }

// The "file" argument trimmed; nullopt unless it is given once and not blank.
std::optional<std::string> FileArgument(const twin::Ctx& ctx) {
  // A repeated "file" parameter, such as file=A&file=B, is refused just as an absent one is.
  const std::vector<std::string>& values = ctx.Query.Values("file");
  if (values.size() != 1) return std::nullopt;
  std::string file(twin::text::TrimSpace(values.front()));
  if (file.empty()) return std::nullopt;
  return file;
}

// The store key is tried first; only when that misses is the record looked up by its "id" field.
MapRef FindFile(const twin::Ctx& ctx, const std::string& file) {
  MapRef rec = ctx.Store->Get(world::kFiles, file);
  return rec ? rec : ctx.Store->Lookup(world::kFiles, "id", file);
}

}  // namespace

// Runs before FilesInfo and refuses with an error, returning false, when the argument is missing,
// the file is absent or pending, or the file is hidden from the caller. FilesInfo dereferences
// both results without checking because this has passed.
bool FilesInfoFileVisible(twin::Ctx& ctx, preamble::Call&) {
  std::optional<std::string> file = FileArgument(ctx);
  if (!file) {
    InvalidArguments(ctx);
    return false;
  }
  MapRef rec = FindFile(ctx, *file);
  if (!rec || Pending(*rec)) {
    support::Fail(ctx, "file_not_found");
    return false;
  }
  twin::KeyResult login = ctx.CallerLogin();
  if (!Visible(*rec, login.ok ? login.key : std::string())) {
    support::Fail(ctx, "not_visible");
    return false;
  }
  return true;
}

void FilesInfo(twin::Ctx& ctx, preamble::Call&) {
  // FilesInfoFileVisible has found the file.
  const std::string file = *FileArgument(ctx);
  const MapRef rec = FindFile(ctx, file);

  std::vector<Value> comments;
  if (const Value* c = support::Field(*rec, "comments"); c && c->is_list()) {
    comments = *c->list();
  }
  twin::SortByKey(comments, CommentKey);
  // A missing or non-positive limit is passed to Page as 0.
  const std::int64_t limit =
      files_views::PositiveOr(twin::text::TrimSpace(ctx.Query.Get("limit")), 0);
  twin::PageResult page = twin::Page(comments, CommentKey, limit, ctx.Query.Get("cursor"));
  // When Page reports failure, for example on a cursor it cannot use, the call fails with
  // invalid_arguments.
  if (!page.ok) return InvalidArguments(ctx);

  const Value* stored_id = support::Field(*rec, "id");
  // An absent stored id becomes "" in FileObject, and the next step replaces it with the requested
  // "file" argument.
  const std::string id = stored_id ? twin::AsString(*stored_id) : std::string();
  MapRef object =
      FileObject(rec, id, ctx.Now().UnixSeconds(), static_cast<std::int64_t>(comments.size()));
  if (support::Text(*object, "id").empty()) (*object)["id"] = file;

  auto page_list = std::make_shared<List>(std::move(page.page));
  MapRef answer = twin::Object(
      {{"ok", true},
       {"file", Value(object)},
       {"comments", Value(page_list)},
       {"response_metadata", Value(twin::Object({{"next_cursor", page.next_cursor}}))}});
  // Legacy paging is added only when count or page is given; it describes all comments, while the
  // "comments" list stays cursor-paged.
  const std::string count_text(twin::text::TrimSpace(ctx.Query.Get("count")));
  const std::string page_text(twin::text::TrimSpace(ctx.Query.Get("page")));
  if (!count_text.empty() || !page_text.empty()) {
    const std::int64_t count = files_views::PositiveOr(count_text, 100);
    const std::int64_t page_no = files_views::PositiveOr(page_text, 1);
    (*answer)["paging"] =
        files_views::Paging(count, page_no, static_cast<std::int64_t>(comments.size()));
  }
  ctx.JSON(200, Value(answer));
}

}  // namespace slack
