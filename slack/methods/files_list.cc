// GET /files.list: stored file records filtered by type class, owner, channel
// and creation time, a page at a time by count and page number.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/directory_lookup.h"
#include "slack/methods/files.h"
#include "slack/methods/files_views_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kClasses[] = {"all",   "pdfs",   "zips",   "gdocs",    "lists",
                                         "posts", "spaces", "images", "canvases", "snippets"};

// The class names of the "types" argument; nullopt when one is unknown.
std::optional<std::set<std::string>> TypeSet(std::string_view types) {
  std::set<std::string> out;
  for (std::string_view piece : twin::text::Split(types, ",")) {
    std::string_view t = twin::text::TrimSpace(piece);
    if (t.empty()) continue;
    std::string name = twin::text::ToLower(t);
    if (std::find(std::begin(kClasses), std::end(kClasses), name) == std::end(kClasses)) {
      return std::nullopt;
    }
    out.insert(name);
  }
  return out;
}

bool InChannel(const Map& rec, const std::string& channel) {
  for (std::string_view k : {"channels", "groups", "ims"}) {
    const Value* v = support::Field(rec, k);
    if (!v || !v->is_list()) continue;
    for (const Value& e : *v->list()) {
      if (e.is_string() && e.string_value() == channel) return true;
    }
  }
  if (MapRef shares = support::Object(rec, "shares")) {
    for (const auto& [kind, group] : *shares) {
      if (group.is_map() && group.map()->contains(channel)) return true;
    }
  }
  return false;
}

std::int64_t Created(const Map& rec) {
  for (std::string_view k : {"created", "timestamp"}) {
    if (const Value* v = support::Field(rec, k)) {
      twin::IntResult r = twin::ParseUnixSeconds(*v);
      if (r.ok) return r.value;
    }
  }
  return 0;
}

std::optional<std::int64_t> TimeArg(std::string_view text) {
  twin::IntResult r = twin::ParseUnixSeconds(Value(std::string(text)));
  if (!r.ok) return std::nullopt;
  return r.value;
}

Value Render(const MapRef& rec) {
  MapRef out = twin::CopyRecord(rec);
  for (std::string_view k : {"channels", "groups", "ims"}) {
    if (!out->contains(k)) (*out)[std::string(k)] = Value::EmptyList();
  }
  return Value(out);
}

}  // namespace

void FilesList(twin::Ctx& ctx, preamble::Call&) {
  auto arg = [&ctx](std::string_view name) {
    return std::string(twin::text::TrimSpace(ctx.Query.Get(name)));
  };
  std::optional<std::set<std::string>> classes = TypeSet(arg("types"));
  if (!classes) return support::Fail(ctx, "unknown_type");
  const std::string user = arg("user");
  if (!user.empty() && !ctx.Store->Get(world::kUsers, user) &&
      !ctx.Store->Lookup(world::kUsers, "id", user)) {
    return support::Fail(ctx, "user_not_found");
  }
  const std::string channel = arg("channel");
  const std::optional<std::int64_t> from = TimeArg(arg("ts_from"));
  const std::optional<std::int64_t> to = TimeArg(arg("ts_to"));
  const std::int64_t count = files_views::PositiveOr(arg("count"), 100);
  const std::int64_t page = files_views::PositiveOr(arg("page"), 1);
  const bool filter_types = !classes->empty() && !classes->contains("all");

  // The user's files come from the index of their "user" field, else the
  // files of the named type classes from those classes' indexes; the other
  // filters are tested on each record in turn. Without either, the listing
  // walks the files it lists: a file is in any number of channels, so no
  // one-bucket index selects a channel's files.
  auto wanted = [&](const MapRef& rec) {
    if (!channel.empty() && !InChannel(*rec, channel)) return false;
    if (filter_types) {
      const std::string ft = twin::text::ToLower(support::Text(*rec, "filetype"));
      const std::string md = twin::text::ToLower(support::Text(*rec, "mode"));
      bool any = false;
      for (const std::string& cls : *classes) any = any || directory::FileTypeInClass(cls, ft, md);
      if (!any) return false;
    }
    if (from || to) {
      const std::int64_t created = Created(*rec);
      if (from && created < *from) return false;
      if (to && created > *to) return false;
    }
    return true;
  };
  std::vector<MapRef> selected;
  if (user.empty() && filter_types) {
    // A file of several named classes comes from several buckets: merged in
    // key order, each once, it is where the walk would have met it.
    std::vector<const twin::Store::Entry*> rows;
    for (const std::string& cls : *classes) {
      if (const twin::Store::KeyIndex* bucket =
              ctx.Store->Where(world::kFiles, directory::FileClassIndex(cls), "")) {
        rows.insert(rows.end(), bucket->begin(), bucket->end());
      }
    }
    std::sort(rows.begin(), rows.end(), twin::Store::KeyOrder());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const twin::Store::Entry* row : rows) {
      if (wanted(row->second)) selected.push_back(row->second);
    }
  } else if (user.empty()) {
    selected = ctx.Store->Query(world::kFiles, wanted);
  } else if (const twin::Store::KeyIndex* rows = ctx.Store->Where(world::kFiles, "user", user)) {
    for (const twin::Store::Entry* row : *rows) {
      if (wanted(row->second)) selected.push_back(row->second);
    }
  }
  std::stable_sort(selected.begin(), selected.end(), [](const MapRef& a, const MapRef& b) {
    return support::Text(*a, "id") < support::Text(*b, "id");
  });

  const std::int64_t total = static_cast<std::int64_t>(selected.size());
  auto files = std::make_shared<List>();
  // page - 1 pages before this one; compared by division, so client values
  // near the int64 bounds cannot overflow.
  if (page - 1 < total / count + 1 && (page - 1) * count < total) {
    const std::int64_t start = (page - 1) * count;
    const std::int64_t end = count > total - start ? total : start + count;
    for (std::int64_t i = start; i < end; ++i) files->push_back(Render(selected[i]));
  }
  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"files", Value(files)},
                                    {"paging", files_views::Paging(count, page, total)}})));
}

}  // namespace slack
