#include <twin/ctx.h>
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

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;
using support::Text;

constexpr std::string_view kUsers = "state_user";
// Past this many members a request must name a limit.
constexpr std::size_t kUnlimitedMax = 500;

// The member flag reading: a boolean as it is, the texts "true" and "1", a
// non-zero number.
bool MemberFlag(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  if (v == nullptr) return false;
  if (v->is_bool()) return v->bool_value();
  if (v->is_string()) return v->string_value() == "true" || v->string_value() == "1";
  if (v->is_number()) return twin::AsFloat(*v).value != 0;
  return false;
}

twin::Value iv_op_get_users_list_profile(const twin::Map& r) {
  if (twin::MapRef p = support::Object(r, "profile")) {
    return twin::Value(std::make_shared<twin::Map>(*p));
  }
  return twin::Value(twin::Object({{"display_name", Text(r, "name")},
                                   {"real_name", Text(r, "real_name")},
                                   {"status_text", ""},
                                   {"status_emoji", ""},
                                   {"team", Text(r, "team_id")}}));
}

twin::Value iv_op_get_users_list_member(const twin::Map& r, const std::string& id,
                                        bool include_locale) {
  const std::string name = Text(r, "name");
  std::string real_name = Text(r, "real_name");
  if (real_name.empty()) real_name = name;
  twin::MapRef m = twin::Object({{"id", id},
                                 {"name", name},
                                 {"real_name", real_name},
                                 {"team_id", Text(r, "team_id")},
                                 {"tz", Text(r, "tz")},
                                 {"tz_label", Text(r, "tz_label")}});
  for (std::string_view key : {"deleted", "is_admin", "is_bot", "is_app_user"}) {
    (*m)[std::string(key)] = MemberFlag(r, key);
  }
  for (std::string_view key : {"tz_offset", "updated"}) {
    const twin::Value* v = Field(r, key);
    (*m)[std::string(key)] = v ? twin::AsInt64(*v) : std::int64_t{0};
  }
  (*m)["profile"] = iv_op_get_users_list_profile(r);
  if (twin::MapRef enterprise = support::Object(r, "enterprise_user")) {
    (*m)["enterprise_user"] = twin::Value(std::make_shared<twin::Map>(*enterprise));
  }
  if (include_locale) {
    std::string locale = Text(r, "locale");
    (*m)["locale"] = locale.empty() ? std::string("en-US") : locale;
  }
  return twin::Value(m);
}

// The caller's scopes: "scopes", or "scope" only when the record has no
// "scopes" at all. A text is cut at commas and blanks, pieces kept as they
// are. nullopt skips the test.
std::optional<std::vector<std::string>> CallerScopes(const twin::Map& caller) {
  const twin::Value* v = Field(caller, "scopes");
  if (v == nullptr) v = Field(caller, "scope");
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) {
    for (const twin::Value& item : *v->list()) {
      if (item.is_string() && !item.string_value().empty()) out.push_back(item.string_value());
    }
    return out;
  }
  if (!v->is_string()) return std::nullopt;
  std::string piece;
  for (char c : v->string_value()) {
    if (c == ',' || c == ' ') {
      if (!piece.empty()) out.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::optional<std::string> iv_op_get_users_list_hasScope(const twin::Map& caller) {
  auto scopes = CallerScopes(caller);
  if (!scopes) return std::nullopt;
  std::string joined;
  for (const std::string& s : *scopes) {
    if (s == "users:read") return std::nullopt;
    if (!joined.empty()) joined.push_back(',');
    joined += s;
  }
  return joined;
}

std::string MemberId(const twin::Value& member) {
  const twin::Value* id = member.Find("id");
  return id ? twin::AsString(*id) : std::string();
}

}  // namespace

void Handle_iv_op_get_users_list(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  if (twin::CallerResult caller = ctx.CallerIdentity(); caller.found) {
    if (auto provided = iv_op_get_users_list_hasScope(*caller.record)) {
      return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                     {"error", "missing_scope"},
                                                     {"needed", "users:read"},
                                                     {"provided", *provided}})));
    }
  }
  const bool include_locale = [&ctx] {
    const std::string v = ctx.Query.Get("include_locale");
    return v == "true" || v == "1";
  }();
  const std::string team_id = ctx.Query.Get("team_id");

  std::vector<twin::Value> members;
  std::set<std::string, std::less<>> met;
  if (const auto* table = ctx.Store->Table(kUsers)) {
    for (const auto& [key, record] : *table) {
      std::string id = Text(*record, "id");
      if (id.empty()) id = key;
      // A user and its copies under other keys share one listing id; the
      // first in key order stands for them, whatever the team filter says.
      if (!met.insert(id).second) continue;
      if (!team_id.empty() && Text(*record, "team_id") != team_id) continue;
      members.push_back(iv_op_get_users_list_member(*record, id, include_locale));
    }
  }
  twin::SortByKey(members, MemberId);

  const std::string limit_text = ctx.Query.Get("limit");
  if (limit_text.empty() && members.size() > kUnlimitedMax) {
    return support::Fail(ctx, "limit_required");
  }
  std::int64_t limit = twin::text::ParseInt(limit_text).value_or(0);
  if (limit < 1) limit = 0;
  twin::PageResult page = twin::Page(members, MemberId, limit, ctx.Query.Get("cursor"));
  if (!page.ok) return support::Fail(ctx, "invalid_cursor");

  auto list = std::make_shared<twin::List>(std::move(page.page));
  ctx.JSON(200, twin::Value(twin::Object(
                    {{"ok", true},
                     {"members", twin::Value(list)},
                     {"cache_ts", ctx.Now().UnixSeconds()},
                     {"offset", page.next_cursor},
                     {"response_metadata",
                      twin::Value(twin::Object({{"next_cursor", page.next_cursor}}))}})));
}

}  // namespace slack
