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

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;
using support::Text;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMemberships = "state_membership";

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 999;

struct TypeScope {
  std::string_view type;
  std::string_view scope;
};
constexpr TypeScope kTypeScopes[] = {{"public_channel", "channels:read"},
                                     {"private_channel", "groups:read"},
                                     {"im", "im:read"},
                                     {"mpim", "mpim:read"}};

std::string_view iv_op_get_users_conversations_kind(const twin::Map& c) {
  if (support::IsTrue(c, "is_im")) return "im";
  if (support::IsTrue(c, "is_mpim")) return "mpim";
  if (support::IsTrue(c, "is_private")) return "private_channel";
  return "public_channel";
}

twin::Value iv_op_get_users_conversations_textObj(const twin::Value* v) {
  if (v == nullptr || !v->is_map()) {
    return twin::Value(twin::Object({{"creator", ""}, {"last_set", 0}, {"value", ""}}));
  }
  const twin::Map& m = *v->map();
  const twin::Value* last_set = Field(m, "last_set");
  return twin::Value(twin::Object({{"creator", Text(m, "creator")},
                                   {"last_set", last_set ? twin::AsInt64(*last_set) : 0},
                                   {"value", Text(m, "value")}}));
}

std::int64_t IntOf(const twin::Map& c, std::string_view key) {
  const twin::Value* v = Field(c, key);
  return v ? twin::AsInt64(*v) : 0;
}

bool BoolOr(const twin::Map& c, std::string_view key, bool absent) {
  const twin::Value* v = Field(c, key);
  return v != nullptr && v->is_bool() ? v->bool_value() : absent;
}

twin::Value ListCopy(const twin::Map& c, std::string_view key) {
  const twin::Value* v = Field(c, key);
  if (v == nullptr || !v->is_list()) return twin::Value::EmptyList();
  return twin::Value(std::make_shared<twin::List>(*v->list()));
}

twin::Value iv_op_get_users_conversations_render(const twin::Map& c) {
  const std::string_view kind = iv_op_get_users_conversations_kind(c);
  const bool channel_kind = kind == "public_channel" || kind == "private_channel";
  const std::string name = Text(c, "name");
  std::string normalized = Text(c, "name_normalized");
  twin::MapRef out =
      twin::Object({{"id", Text(c, "id")},
                    {"name", name},
                    {"name_normalized", normalized.empty() ? name : normalized},
                    {"created", IntOf(c, "created")},
                    {"creator", Text(c, "creator")},
                    {"is_archived", BoolOr(c, "is_archived", false)},
                    {"is_channel", BoolOr(c, "is_channel", channel_kind)},
                    {"is_ext_shared", BoolOr(c, "is_ext_shared", false)},
                    {"is_general", BoolOr(c, "is_general", false)},
                    {"is_group", BoolOr(c, "is_group", kind == "mpim")},
                    {"is_im", kind == "im"},
                    {"is_mpim", kind == "mpim"},
                    {"is_org_shared", BoolOr(c, "is_org_shared", false)},
                    {"is_pending_ext_shared", BoolOr(c, "is_pending_ext_shared", false)},
                    {"is_private", BoolOr(c, "is_private", kind != "public_channel")},
                    {"is_shared", BoolOr(c, "is_shared", false)},
                    {"pending_shared", ListCopy(c, "pending_shared")},
                    {"previous_names", ListCopy(c, "previous_names")},
                    {"purpose", iv_op_get_users_conversations_textObj(Field(c, "purpose"))},
                    {"topic", iv_op_get_users_conversations_textObj(Field(c, "topic"))},
                    {"unlinked", IntOf(c, "unlinked")}});
  for (std::string_view key : {"updated", "priority"}) {
    if (Field(c, key) != nullptr) (*out)[std::string(key)] = IntOf(c, key);
  }
  for (std::string_view key : {"is_open", "is_user_deleted"}) {
    if (Field(c, key) != nullptr) (*out)[std::string(key)] = BoolOr(c, key, false);
  }
  if (std::string user = Text(c, "user"); !user.empty()) (*out)["user"] = user;
  return twin::Value(out);
}

// The caller's scopes: a list's texts or a text's comma pieces, trimmed,
// blank ones dropped. nullopt (no test) for any other value.
std::optional<std::vector<std::string>> iv_op_get_users_conversations_grantedScopes(
    const twin::Value* v) {
  if (v == nullptr || !(v->is_list() || v->is_string())) return std::nullopt;
  std::vector<std::string> out;
  auto add = [&out](std::string_view piece) {
    piece = twin::text::TrimSpace(piece);
    if (!piece.empty()) out.emplace_back(piece);
  };
  if (v->is_string()) {
    for (std::string_view piece : twin::text::Split(v->string_value(), ",")) add(piece);
  } else {
    for (const twin::Value& item : *v->list()) {
      if (item.is_string()) add(item.string_value());
    }
  }
  return out;
}

bool iv_op_get_users_conversations_queryBool(std::string_view v) {
  const std::string lower = twin::text::AsciiLower(v);
  return lower == "1" || lower == "yes" || lower == "true";
}

std::string ChannelId(const twin::Value& c) {
  const twin::Value* id = c.Find("id");
  return id ? twin::AsString(*id) : std::string();
}

std::string Arg(const twin::Ctx& ctx, std::string_view name) {
  return std::string(twin::text::TrimSpace(ctx.Query.Get(name)));
}

}  // namespace

void Handle_iv_op_get_users_conversations(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  std::vector<std::string_view> types;
  bool invalid_type = false;
  const std::string types_arg = Arg(ctx, "types");
  for (std::string_view piece : twin::text::Split(types_arg, ",")) {
    piece = twin::text::TrimSpace(piece);
    if (piece.empty()) continue;
    bool known = false;
    for (const TypeScope& ts : kTypeScopes) {
      if (ts.type != piece) continue;
      known = true;
      // A repeated type adds nothing: the scope test meets the types in the
      // order they first came, and the filter only asks which are named.
      if (std::find(types.begin(), types.end(), ts.type) == types.end()) types.push_back(ts.type);
    }
    invalid_type = invalid_type || !known;
  }
  if (types.empty() && !invalid_type) types.push_back("public_channel");

  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found) {
    if (auto scopes =
            iv_op_get_users_conversations_grantedScopes(Field(*caller.record, "scopes"))) {
      std::string joined;
      for (const std::string& s : *scopes) {
        if (!joined.empty()) joined.push_back(',');
        joined += s;
      }
      for (std::string_view type : types) {
        std::string_view needed;
        for (const TypeScope& ts : kTypeScopes) {
          if (ts.type == type) needed = ts.scope;
        }
        bool granted = false;
        for (const std::string& s : *scopes) granted = granted || s == needed;
        if (!granted) {
          return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                         {"error", "missing_scope"},
                                                         {"needed", std::string(needed)},
                                                         {"provided", joined}})));
        }
      }
    }
  }

  const std::string user_arg = Arg(ctx, "user");
  const std::string user = user_arg.empty() ? ctx.CallerLogin().key : user_arg;
  std::vector<twin::Value> channels;
  if (!user.empty()) {
    std::set<std::string, std::less<>> seen;
    for (const twin::MapRef& m : ctx.Store->RecordsWhere(kMemberships, "user", user)) {
      const std::string channel = Text(*m, "channel");
      if (twin::text::IsBlank(channel) || !seen.insert(channel).second) continue;
      twin::MapRef record = ctx.Store->Lookup(kChannels, "id", channel);
      if (record != nullptr) channels.push_back(twin::Value(twin::CopyRecord(record)));
    }
  }
  twin::SortByKey(channels, ChannelId);

  const std::string cursor = Arg(ctx, "cursor");
  if (!cursor.empty() && !twin::decodeCursor(cursor, nullptr)) {
    return support::Fail(ctx, "invalid_cursor");
  }
  std::int64_t limit = 0;
  if (const std::string text = Arg(ctx, "limit"); !text.empty()) {
    std::optional<std::int64_t> parsed = twin::text::ParseInt(text);
    if (!parsed || *parsed < 0 || *parsed > kMaxLimit) return support::Fail(ctx, "invalid_limit");
    limit = *parsed;
  }
  if (invalid_type) return support::Fail(ctx, "invalid_types");
  if (!user_arg.empty() && user_arg[0] != 'U' && user_arg[0] != 'W') {
    return support::Fail(ctx, "invalid_arguments");
  }
  if (const std::string team = Arg(ctx, "team_id");
      !team.empty() && team[0] != 'T' && team[0] != 'E') {
    return support::Fail(ctx, "invalid_arguments");
  }

  const bool exclude_archived =
      iv_op_get_users_conversations_queryBool(Arg(ctx, "exclude_archived"));
  std::vector<twin::Value> kept;
  for (twin::Value& c : channels) {
    const twin::Map& m = *c.map();
    const std::string_view kind = iv_op_get_users_conversations_kind(m);
    bool wanted = false;
    for (std::string_view type : types) wanted = wanted || type == kind;
    if (!wanted || (exclude_archived && support::IsTrue(m, "is_archived"))) continue;
    kept.push_back(std::move(c));
  }
  twin::PageResult page = twin::Page(kept, ChannelId, limit >= 1 ? limit : kDefaultLimit, cursor);
  if (!page.ok) return support::Fail(ctx, "invalid_cursor");
  auto rendered = std::make_shared<twin::List>();
  for (const twin::Value& c : page.page) {
    rendered->push_back(iv_op_get_users_conversations_render(*c.map()));
  }
  ctx.JSON(200, twin::Value(twin::Object(
                    {{"ok", true},
                     {"channels", twin::Value(rendered)},
                     {"response_metadata",
                      twin::Value(twin::Object({{"next_cursor", page.next_cursor}}))}})));
}

}  // namespace slack
