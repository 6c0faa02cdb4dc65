// POST /files.completeUploadExternal: the last step of the external upload
// flow. Finalises the named files and shares them into channels, one message
// per channel listing every file of the request.
#include <twin/ctx.h>
#include <twin/json.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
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
using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

// This is the ceiling on distinct channel ids across "channels" and "channel_id" together. 100
// distinct ids pass; 101 fail with channels_limit_exceeded before anything is written.
constexpr std::size_t kMaxChannels = 100;

// key is the store key the lookup matched. id is the id the caller gave. title starts as the
// caller's title, and the finalise loop overwrites it with the chosen title. rec is the record the
// handler edits and finally puts back under key.
struct FileTarget {
  std::string key;
  std::string id;
  std::string title;
  MapRef rec;
};

// id is the channel as the caller named it. name is the stored channel's "name", which becomes the
// share entry's channel_name.
struct ShareTarget {
  std::string id;
  std::string name;
};

// The four views point at string literals, so a row TypeOf returns stays valid after the call.
struct TypeRow {
  std::string_view mimetype, filetype, pretty_type, mode;
};

// id is never empty once ParseFiles accepts it. title is whatever support::Text reads from
// "title".
struct FileArg {
  std::string id;
  std::string title;
};

// "files" as a list of objects with a non-empty text id; nullopt otherwise.
std::optional<std::vector<FileArg>> ParseFiles(const Map& args) {
  // Text is trimmed and read as JSON, so ' [{"id":"F1"}] ' yields one file, while '{"id":"F1"}' is
  // not a list and yields nullopt.
  const Value* v = support::Field(args, "files");
  if (!v) return std::nullopt;
  ListRef list;
  if (v->is_list()) {
    list = v->list();
  } else if (v->is_string()) {
    twin::json::ReadResult r = twin::json::Read(twin::text::TrimSpace(v->string_value()));
    if (!r.ok || !r.value.is_list()) return std::nullopt;
    list = r.value.list();
  } else {
    return std::nullopt;
  }
  // "[]" fails just like a missing field, which the caller turns into invalid_arguments.
  if (list->empty()) return std::nullopt;
  std::vector<FileArg> out;
  for (const Value& e : *list) {
    // One bad element rejects every file: [{"id":"F1"}, 5] gives nullopt, not one file.
    if (!e.is_map()) return std::nullopt;
    std::string id = support::Text(*e.map(), "id");
    if (id.empty()) return std::nullopt;
    out.push_back({id, support::Text(*e.map(), "title")});
  }
  return out;
}

// Text is split on commas, and a list keeps only its text elements. Each piece is trimmed and
// blanks are dropped, so "C1, ,C2 " gives C1 and C2. Duplicates stay; a missing or other-typed
// field gives an empty list.
std::vector<std::string> ParseChannels(const Map& args) {
  std::vector<std::string> out;
  const Value* v = support::Field(args, "channels");
  auto add = [&out](std::string_view piece) {
    std::string_view t = twin::text::TrimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  };
  if (v && v->is_string()) {
    for (std::string_view piece : twin::text::Split(v->string_value(), ",")) add(piece);
  } else if (v && v->is_list()) {
    for (const Value& e : *v->list()) {
      if (e.is_string()) add(e.string_value());
    }
  }
  return out;
}

// Three sources are tried in order: a membership row for channel_id whose "user" is the login, a
// true "is_member" on the channel record, then the login among the record's "members" texts. A
// true "is_member" passes any login.
bool IsMember(twin::Ctx& ctx, const Map& channel, const std::string& channel_id,
              const std::string& login) {
  if (const twin::Store::KeyIndex* rows =
          ctx.Store->Where(world::kMemberships, "channel", channel_id)) {
    for (const twin::Store::Entry* row : *rows) {
      const Value* u = support::Field(*row->second, "user");
      if (u && u->is_string() && u->string_value() == login) return true;
    }
  }
  if (support::IsTrue(channel, "is_member")) return true;
  if (const Value* members = support::Field(channel, "members"); members && members->is_list()) {
    for (const Value& m : *members->list()) {
      if (m.is_string() && m.string_value() == login) return true;
    }
  }
  return false;
}

// The type depends only on the extension files_views::FileExtension gives. "notes.md" gives
// text/markdown in snippet mode, while "a.zip" or a name with no extension gives blank types in
// hosted mode.
TypeRow TypeOf(const std::string& name) {
  const std::string ext = files_views::FileExtension(name);
  if (ext == "md" || ext == "markdown")
    return {"text/markdown", "markdown", "Markdown (raw)", "snippet"};
  if (ext == "log" || ext == "txt") return {"text/plain", "text", "Plain Text", "snippet"};
  if (ext == "htm" || ext == "html") return {"text/html", "html", "HTML", "snippet"};
  if (ext == "csv") return {"text/csv", "csv", "Comma Separated Values", "snippet"};
  if (ext == "json") return {"application/json", "json", "JSON", "snippet"};
  if (ext == "pdf") return {"application/pdf", "pdf", "PDF", "hosted"};
  if (ext == "png") return {"image/png", "png", "PNG", "hosted"};
  if (ext == "jpg" || ext == "jpeg") return {"image/jpeg", "jpg", "JPEG", "hosted"};
  if (ext == "gif") return {"image/gif", "gif", "GIF", "hosted"};
  return {"", "", "", "hosted"};
}

// The workspace's team id and domain, with their fallbacks.
std::pair<std::string, std::string> TeamAndDomain(twin::Ctx& ctx,
                                                  const std::vector<FileTarget>& targets,
                                                  const std::string& login) {
  // team_id falls back from the first team, to the first file's "team_id", to the caller's user
  // record. domain comes only from the team, else the lower-cased team id, so "T0ABC" gives
  // "t0abc". targets.front() needs at least one target, which ParseFiles and the lookup loop
  // guarantee.
  std::string team_id, domain;
  if (MapRef team = files_views::FirstTeam(*ctx.Store)) {
    team_id = support::Text(*team, "id");
    domain = support::Text(*team, "domain");
  }
  if (team_id.empty()) team_id = support::Text(*targets.front().rec, "team_id");
  if (team_id.empty() && !login.empty()) {
    if (MapRef user = ctx.Store->Get(world::kUsers, login))
      team_id = support::Text(*user, "team_id");
  }
  if (domain.empty()) domain = twin::text::ToLower(team_id);
  return {team_id, domain};
}

// The caller's login, "" when it has none.
std::string CallerLogin(twin::Ctx& ctx) {
  // A failed lookup counts as no login, so every login-keyed check in the handler is then skipped.
  twin::KeyResult login = ctx.CallerLogin();
  return login.ok ? login.key : std::string();
}

// The user record stored under the caller's login as key; null when there is
// no login or no such record.
MapRef CallerUser(twin::Ctx& ctx) {
  const std::string login = CallerLogin(ctx);
  return login.empty() ? nullptr : ctx.Store->Get(world::kUsers, login);
}

}  // namespace

// This is a preamble step. With no login or no stored user record it passes untested; otherwise
// the record's own scopes, read by TrimmedScopesUnlessEmpty, must grant files:write, and the step
// returns false when ScopesGrantOrRefuse does.
bool FilesCompleteUploadExternalScopes(twin::Ctx& ctx, preamble::Call&) {
  static const preamble::Scope kRule{.reader = files_views::TrimmedScopesUnlessEmpty,
                                     .granted = {"files:write"},
                                     .needed = "files:write"};
  MapRef user = CallerUser(ctx);
  return !user || files_views::ScopesGrantOrRefuse(ctx, kRule, *user);
}

// Every check reads the store without writing: file lookup, ownership, channel, membership and the
// limit. Only after all of them pass are records finalised, messages stored and files put back, so
// a failure before the write phase leaves the store unchanged.
void FilesCompleteUploadExternal(twin::Ctx& ctx, preamble::Call& call) {
  const std::string login = CallerLogin(ctx);
  const Map& args = call.args();

  std::optional<std::vector<FileArg>> files = ParseFiles(args);
  if (!files) return support::Fail(ctx, "invalid_arguments");

  std::vector<FileTarget> targets;
  // The first unknown id fails the whole request with file_not_found, and no other file is
  // finalised.
  for (const FileArg& f : *files) {
    support::FoundRecord hit = support::FindByKeyOrId(*ctx.Store, world::kFiles, f.id);
    if (!hit.record) return support::Fail(ctx, "file_not_found");
    targets.push_back({hit.key, f.id, f.title, twin::CopyRecord(hit.record)});
  }
  // With a login, a file owned by another login fails with access_denied. Ownerless files pass and
  // later take the caller as owner. Without a login, nothing is checked.
  if (!login.empty()) {
    for (const FileTarget& t : targets) {
      std::string owner = support::Text(*t.rec, "user");
      if (!owner.empty() && owner != login) return support::Fail(ctx, "access_denied");
    }
  }

  // Only channel_id must exist and, with a login, have the caller as a member. Ids in "channels"
  // get neither test; unknown ones are skipped later instead of failing.
  const std::string channel_id = support::Text(args, "channel_id");
  support::FoundRecord channel;
  if (!channel_id.empty()) {
    channel = support::FindByKeyOrId(*ctx.Store, world::kChannels, channel_id);
    if (!channel.record) return support::Fail(ctx, "channel_not_found");
    if (!login.empty() && !IsMember(ctx, *channel.record, channel_id, login)) {
      return support::Fail(ctx, "not_in_channel");
    }
  }
  const std::vector<std::string> channels = ParseChannels(args);
  {
    // Distinct ids are counted, so "C1,C1" plus channel_id C1 counts once. Unknown ids still count
    // toward the limit.
    std::set<std::string, std::less<>> distinct(channels.begin(), channels.end());
    if (!channel_id.empty()) distinct.insert(channel_id);
    if (distinct.size() > kMaxChannels) return support::Fail(ctx, "channels_limit_exceeded");
  }

  // Every check has passed: from here on the request writes.
  std::vector<ShareTarget> shares;
  // shares lists channel_id first, then "channels" in the given order, dropping repeats and
  // unknown ids. With channel_id C1 and "C2,C1,CX,C2", where CX is unknown, it gives C1, C2.
  std::set<std::string, std::less<>> targeted;
  if (!channel_id.empty()) {
    shares.push_back({channel_id, support::Text(*channel.record, "name")});
    targeted.insert(channel_id);
  }
  for (const std::string& id : channels) {
    if (targeted.contains(id)) continue;
    support::FoundRecord c = support::FindByKeyOrId(*ctx.Store, world::kChannels, id);
    if (!c.record) continue;
    shares.push_back({id, support::Text(*c.record, "name")});
    targeted.insert(id);
  }

  // now is read once, so every new "created" and every message ts share the same seconds.
  const auto [team_id, domain] = TeamAndDomain(ctx, targets, login);
  const std::int64_t now = ctx.Now().UnixSeconds();

  // name falls back from the given title, to the stored title, to the id; title falls back from
  // the given title, to the stored title, to the name. For F1 with neither, both become "F1". The
  // type fields are rewritten from the final name on every call.
  for (FileTarget& t : targets) {
    Map& rec = *t.rec;
    std::string name = support::Text(rec, "name");
    std::string stored_title = support::Text(rec, "title");
    if (name.empty()) {
      name = !t.title.empty() ? t.title : !stored_title.empty() ? stored_title : t.id;
    }
    std::string title = !t.title.empty() ? t.title : !stored_title.empty() ? stored_title : name;
    t.title = title;
    TypeRow type = TypeOf(name);
    rec["id"] = t.id;
    rec["name"] = name;
    rec["title"] = title;
    rec["mimetype"] = type.mimetype;
    rec["filetype"] = type.filetype;
    rec["pretty_type"] = type.pretty_type;
    rec["mode"] = type.mode;
    // These fields are set only when absent, so repeating the call keeps the first times.
    if (!rec.contains("created")) rec["created"] = now;
    if (!rec.contains("timestamp")) {
      // A copy: adding the member may move the record's other members.
      Value created = rec["created"];
      rec["timestamp"] = created;
    }
    // Without a login an ownerless file keeps an empty owner, and its permalink gets an empty
    // segment, as in "/files//F1/name".
    if (!login.empty() && support::Text(rec, "user").empty()) rec["user"] = login;
    const std::string owner = support::Text(rec, "user");
    const std::string pri = files_views::PrivateFileBase(team_id, t.id);
    rec["url_private"] = pri + "/" + name;
    rec["url_private_download"] = pri + "/download/" + name;
    rec["permalink"] = "https://" + (domain.empty() ? std::string() : domain + ".") + kAPIHost +
                       "/files/" + owner + "/" + t.id + "/" + name;
    // These are defaults for unshared files; with at least one share, the loop below replaces
    // both.
    if (!rec.contains("channels")) rec["channels"] = Value::EmptyList();
    if (!rec.contains("is_public")) rec["is_public"] = false;
  }

  // Without a login, the first file's owner is named as the sharer.
  std::string share_user = login;
  if (share_user.empty()) share_user = support::Text(*targets.front().rec, "user");

  std::string bot_id, app_id;
  if (!login.empty()) {
    if (MapRef user = ctx.Store->Get(world::kUsers, login)) {
      bot_id = support::Text(*user, "bot_id");
      app_id = support::Text(*user, "app_id");
    }
  }
  const std::string text = support::Text(args, "initial_comment");
  const std::string thread_ts = support::Text(args, "thread_ts");

  // One message per channel, each listing every file of the request. The
  // listing depends on no share, so the messages hold one list between them.
  auto summaries = std::make_shared<List>();
  // With no shares this stops at once, and summaries stays empty and unused. Summaries read the
  // finalised mode, filetype and name.
  for (const FileTarget& t : targets) {
    if (shares.empty()) break;
    summaries->push_back(Value(twin::Object({{"id", t.id},
                                             {"mode", support::Text(*t.rec, "mode")},
                                             {"filetype", support::Text(*t.rec, "filetype")},
                                             {"name", support::Text(*t.rec, "name")},
                                             {"title", t.title}})));
  }
  // Each share's entry, the same for every file.
  std::vector<Value> entries;
  for (const ShareTarget& share : shares) {
    // The ts is now's seconds, a dot, then the next "message:ts" sequence value modulo 1000000
    // padded to six digits. Now 100 with sequence 42 gives "100.000042".
    const std::string ts =
        std::to_string(now) + "." + twin::text::PadInt(ctx.NextSeq("message:ts") % 1000000, 6);
    MapRef msg = twin::Object({{"type", "message"},
                               {"text", text},
                               {"ts", ts},
                               {"channel", share.id},
                               {"upload", true},
                               {"display_as_bot", false},
                               {"blocks", Value::EmptyList()},
                               {"files", Value(summaries)}});
    if (!login.empty()) (*msg)["user"] = login;
    if (!bot_id.empty()) (*msg)["bot_id"] = bot_id;
    if (!app_id.empty()) (*msg)["app_id"] = app_id;
    if (!thread_ts.empty()) (*msg)["thread_ts"] = thread_ts;
    // Messages are keyed by channel id, a colon, and ts.
    ctx.Store->Put(world::kMessages, share.id + ":" + ts, msg);
    MapRef entry = twin::Object({{"ts", ts},
                                 {"channel_name", share.name},
                                 {"team_id", team_id},
                                 {"share_user_id", share_user},
                                 {"source", "UNKNOWN"},
                                 {"is_silent_share", false},
                                 {"reply_users", Value::EmptyList()},
                                 {"reply_users_count", 0},
                                 {"reply_count", 0}});
    // entries[i] belongs to shares[i]. The loop below pairs them by index, so both must keep the
    // same order and length.
    entries.push_back(Value(twin::Array({Value(entry)})));
  }

  // Every file is shared into every channel in turn: its channel list gains
  // each channel it does not hold yet, its public shares an entry for each
  // (replacing one the channel had). Done per file in one pass, so a file's
  // lists are copied once, not once per channel.
  if (!shares.empty()) {
    // The new channel list is the old list plus each share id not yet listed, in share order. Old
    // non-text entries are kept but take no part in the duplicate test.
    for (FileTarget& t : targets) {
      Map& rec = *t.rec;
      auto list = std::make_shared<List>();
      ListRef before;
      if (const Value* c = support::Field(rec, "channels"); c && c->is_list()) before = c->list();
      // Views into before's texts; before outlives them.
      std::set<std::string_view> listed;
      if (before) {
        *list = *before;
        for (const Value& e : *before) {
          if (e.is_string()) listed.insert(e.string_value());
        }
      }
      for (const ShareTarget& share : shares) {
        if (!listed.contains(share.id)) list->push_back(share.id);
      }
      rec["channels"] = Value(list);
      rec["is_public"] = true;
      // shares and shares.public are rebuilt from CopyRecord results and set back on rec. Old
      // public members come first, then one entry per share in share order.
      MapRef shares_obj = twin::CopyRecord(support::Object(rec, "shares"));
      MapRef pub = twin::CopyRecord(support::Object(*shares_obj, "public"));
      Map::storage members = pub->TakeMembers();
      for (std::size_t i = 0; i < shares.size(); ++i) {
        members.emplace_back(shares[i].id, entries[i]);
      }
      *pub = Map::FromMembers(std::move(members));
      (*shares_obj)["public"] = Value(pub);
      rec["shares"] = Value(shares_obj);
    }
  }

  // Records are written only now, after the messages, under the key they were found by rather than
  // the given id.
  for (const FileTarget& t : targets) ctx.Store->Put(world::kFiles, t.key, t.rec);

  // The answer is read back from the finalised records. shares becomes an empty object when
  // absent, channels becomes an empty list unless it is a list, and size appears only when the
  // record has one.
  auto answer_files = std::make_shared<List>();
  for (const FileTarget& t : targets) {
    const Map& rec = *t.rec;
    MapRef f = twin::Object({{"id", t.id},
                             {"name", support::Text(rec, "name")},
                             {"title", t.title},
                             {"user", support::Text(rec, "user")},
                             {"filetype", support::Text(rec, "filetype")},
                             {"permalink", support::Text(rec, "permalink")},
                             {"url_private", support::Text(rec, "url_private")}});
    const Value* created = support::Field(rec, "created");
    const Value* timestamp = support::Field(rec, "timestamp");
    (*f)["created"] = created ? *created : Value();
    (*f)["timestamp"] = timestamp ? *timestamp : Value();
    MapRef shares_obj = support::Object(rec, "shares");
    (*f)["shares"] = shares_obj ? Value(shares_obj) : Value::EmptyMap();
    const Value* chans = support::Field(rec, "channels");
    (*f)["channels"] = chans && chans->is_list() ? *chans : Value::EmptyList();
    if (const Value* size = support::Field(rec, "size")) (*f)["size"] = *size;
    answer_files->push_back(Value(f));
  }
  // The files are answered in request order with status 200.
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"files", Value(answer_files)}})));
}

}  // namespace slack
