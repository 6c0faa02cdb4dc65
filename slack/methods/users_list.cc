/*
 * Answers a listing of the stored users, one entry per listing id, optionally limited to one team
 * and paged. Profile and Member build each entry from a stored record without sharing its
 * containers. UsersList walks the users table in key order, keeps the first record seen for each
 * id, sorts the entries by id and then pages them by id. A request without a limit is refused once
 * more than kUnlimitedMax entries remain after the team filter.
 */
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/support.h"
#include "slack/methods/users.h"
#include "slack/methods/users_rules.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Text;

// Past this many members a request must name a limit.
constexpr std::size_t kUnlimitedMax = 500;

// A profile object on the record is answered as is; otherwise one is built from the record's
// top-level fields.
twin::Value Profile(const twin::Map& r) {
  if (twin::MapRef p = support::Object(r, "profile")) {
    // Copies the stored map into a new container, so later edits to the answer cannot reach the
    // stored record.
    return twin::Value(std::make_shared<twin::Map>(*p));
  }
  // With no profile object, display_name comes from the record's "name" and team from its
  // "team_id", and both status fields are blank.
  return twin::Value(twin::Object({{"display_name", Text(r, "name")},
                                   {"real_name", Text(r, "real_name")},
                                   {"status_text", ""},
                                   {"status_emoji", ""},
                                   {"team", Text(r, "team_id")}}));
}

// Builds one listing entry. Flags read through MemberFlag, so "1", a non-zero number and true all
// answer true.
twin::Value Member(const twin::Map& r, const std::string& id, bool include_locale) {
  const std::string name = Text(r, "name");
  std::string real_name = Text(r, "real_name");
  // An entry never lacks a real name. For example, name "ann" with no real_name answers real_name
  // "ann".
  if (real_name.empty()) real_name = name;
  twin::MapRef m = twin::Object({{"id", id},
                                 {"name", name},
                                 {"real_name", real_name},
                                 {"team_id", Text(r, "team_id")},
                                 {"tz", Text(r, "tz")},
                                 {"tz_label", Text(r, "tz_label")}});
  for (std::string_view key : {"deleted", "is_admin", "is_bot", "is_app_user"}) {
    (*m)[std::string(key)] = users::MemberFlag(r, key);
  }
  for (std::string_view key : {"tz_offset", "updated"}) {
    (*m)[std::string(key)] = support::Int(r, key);
  }
  (*m)["profile"] = Profile(r);
  // "enterprise_user" appears only when the record holds it as an object, and it is copied like
  // the profile.
  if (twin::MapRef enterprise = support::Object(r, "enterprise_user")) {
    (*m)["enterprise_user"] = twin::Value(std::make_shared<twin::Map>(*enterprise));
  }
  // Without a stored locale, the entry answers "en-US".
  if (include_locale) {
    std::string locale = Text(r, "locale");
    (*m)["locale"] = locale.empty() ? std::string("en-US") : locale;
  }
  return twin::Value(m);
}

}  // namespace

void UsersList(twin::Ctx& ctx, preamble::Call&) {
  // Only the exact texts "true" and "1" turn locales on, so "TRUE" or "yes" leave them off.
  const bool include_locale = [&ctx] {
    const std::string v = ctx.Query.Get("include_locale");
    return v == "true" || v == "1";
  }();
  const std::string team_id = ctx.Query.Get("team_id");

  std::vector<twin::Value> members;
  std::set<std::string, std::less<>> met;
  // A users table that does not exist answers an empty list rather than an error.
  if (const auto* table = ctx.Store->Table(world::kUsers)) {
    for (const auto& [key, record] : *table) {
      std::string id = Text(*record, "id");
      // A record with no "id" is listed under its table key.
      if (id.empty()) id = key;
      // A user and its copies under other keys share one listing id; the
      // first in key order stands for them, whatever the team filter says.
      if (!met.insert(id).second) continue;
      // The team filter runs after deduplication, so a record whose copy was already met is
      // dropped even when only that record matches the team.
      if (!team_id.empty() && Text(*record, "team_id") != team_id) continue;
      members.push_back(Member(*record, id, include_locale));
    }
  }
  // Entries are sorted by id before paging, because the cursor and the page both work from that
  // order.
  twin::SortByKey(members, users::IdOf);

  const std::string limit_text = ctx.Query.Get("limit");
  // The cap counts entries after the team filter. With 501 matches and no limit the request fails;
  // a limit text such as "abc" passes this test.
  if (limit_text.empty() && members.size() > kUnlimitedMax) {
    return support::Fail(ctx, "limit_required");
  }
  std::int64_t limit = twin::text::ParseInt(limit_text).value_or(0);
  // A missing, unparsable, zero or negative limit is passed on as 0.
  if (limit < 1) limit = 0;
  twin::PageResult page = twin::Page(members, users::IdOf, limit, ctx.Query.Get("cursor"));
  if (!page.ok) return support::Fail(ctx, "invalid_cursor");

  auto list = std::make_shared<twin::List>(std::move(page.page));
  // The same cursor is answered twice, as "offset" and as response_metadata.next_cursor. cache_ts
  // is the current time in Unix seconds.
  ctx.JSON(200, twin::Value(twin::Object(
                    {{"ok", true},
                     {"members", twin::Value(list)},
                     {"cache_ts", ctx.Now().UnixSeconds()},
                     {"offset", page.next_cursor},
                     {"response_metadata",
                      twin::Value(twin::Object({{"next_cursor", page.next_cursor}}))}})));
}

}  // namespace slack
