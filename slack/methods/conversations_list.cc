#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/conversations_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Fail;
using support::Field;
using support::Text;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMemberships = "state_membership";

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 999;

// The conversation kind; each flag counts only as the JSON value true, and
// "is_group" plays no part.
std::string_view convList_kind(const twin::Map& c) {
  if (support::IsTrue(c, "is_im")) return "im";
  if (support::IsTrue(c, "is_mpim")) return "mpim";
  if (support::IsTrue(c, "is_private")) return "private_channel";
  return "public_channel";
}

bool convList_knownKind(std::string_view kind) {
  return kind == "im" || kind == "mpim" || kind == "public_channel" || kind == "private_channel";
}

std::string_view convList_neededScope(std::string_view kind) {
  if (kind == "im") return "im:read";
  if (kind == "mpim") return "mpim:read";
  if (kind == "private_channel") return "groups:read";
  return "channels:read";
}

// The caller's "scopes", or nullopt when the field is of a kind that skips
// the test. A list of texts counts whole; a mixed list only its non-empty texts.
std::optional<std::vector<std::string>> convList_scopes(const twin::Map& caller) {
  const twin::Value* v = Field(caller, "scopes");
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) {
    const bool all_texts = std::all_of(v->list()->begin(), v->list()->end(),
                                       [](const twin::Value& e) { return e.is_string(); });
    for (const twin::Value& e : *v->list()) {
      if (e.is_string() && (all_texts || !e.string_value().empty())) {
        out.push_back(e.string_value());
      }
    }
    return out;
  }
  if (v->is_string()) {
    for (std::string_view piece : twin::text::Split(v->string_value(), ",")) {
      piece = twin::text::TrimSpace(piece);
      if (!piece.empty()) out.emplace_back(piece);
    }
    return out;
  }
  return std::nullopt;
}

// What the membership records say of one channel.
struct convList_members {
  std::int64_t count = 0;
  bool has_caller = false;
};

// What the membership records say of the channel id: how many name it in
// their "channel" text, and whether one of them names the login (when not
// empty) in its "user" text.
convList_members convList_membersOf(const twin::Store& store, std::string_view id,
                                    std::string_view login) {
  convList_members out;
  if (const twin::Store::KeyIndex* rows = store.Where(kMemberships, "channel", id)) {
    out.count = static_cast<std::int64_t>(rows->size());
  }
  out.has_caller = !login.empty() && store.Where(kMemberships, conversations::kMembershipPairs,
                                                 conversations::PairKey(id, login)) != nullptr;
  return out;
}

bool convList_flag(const twin::Map& c, std::string_view key, bool fallback) {
  const twin::Value* v = Field(c, key);
  return v != nullptr && v->is_bool() ? v->bool_value() : fallback;
}

twin::Value convList_listOrEmpty(const twin::Map& c, std::string_view key) {
  const twin::Value* v = Field(c, key);
  if (v != nullptr && v->is_list()) return twin::Value(std::make_shared<twin::List>(*v->list()));
  return twin::Value::EmptyList();
}

twin::Value convList_textObj(const twin::Map& c, std::string_view key) {
  return support::TextObject(c, key);
}

twin::Value convList_shape(const twin::Map& c, const twin::Store& store, std::string_view login) {
  const std::string_view kind = convList_kind(c);
  const twin::Value* id_value = Field(c, "id");
  const bool id_is_text = id_value != nullptr && id_value->is_string();
  const std::string id = id_is_text ? id_value->string_value() : "";
  convList_members m;
  if (id_is_text) m = convList_membersOf(store, id, login);
  const std::string name = Text(c, "name");
  std::string name_normalized = Text(c, "name_normalized");
  if (name_normalized.empty()) name_normalized = twin::text::ToLower(name);
  const bool channel_kind = kind == "public_channel" || kind == "private_channel";

  return twin::Object({
      {"id", id},
      {"name", name},
      {"name_normalized", name_normalized},
      {"created", support::Int(c, "created")},
      {"creator", Text(c, "creator")},
      {"updated", support::Int(c, "updated")},
      {"is_archived", convList_flag(c, "is_archived", false)},
      {"is_channel", convList_flag(c, "is_channel", channel_kind)},
      {"is_group", convList_flag(c, "is_group", kind == "mpim")},
      {"is_im", convList_flag(c, "is_im", kind == "im")},
      {"is_mpim", convList_flag(c, "is_mpim", kind == "mpim")},
      {"is_private", convList_flag(c, "is_private", kind != "public_channel")},
      {"is_general", convList_flag(c, "is_general", false)},
      {"is_shared", convList_flag(c, "is_shared", false)},
      {"is_ext_shared", convList_flag(c, "is_ext_shared", false)},
      {"is_org_shared", convList_flag(c, "is_org_shared", false)},
      {"is_pending_ext_shared", convList_flag(c, "is_pending_ext_shared", false)},
      {"is_member", m.has_caller || convList_flag(c, "is_member", false)},
      {"num_members", m.count > 0 ? m.count : support::Int(c, "num_members")},
      {"pending_shared", convList_listOrEmpty(c, "pending_shared")},
      {"previous_names", convList_listOrEmpty(c, "previous_names")},
      {"unlinked", support::Int(c, "unlinked")},
      {"topic", convList_textObj(c, "topic")},
      {"purpose", convList_textObj(c, "purpose")},
  });
}

}  // namespace

void Handle_iv_op_get_conversations_list(twin::Ctx& ctx) {
  const std::string cursor = ctx.Query.Get("cursor");
  const std::string limit_text(twin::text::TrimSpace(ctx.Query.Get("limit")));
  const std::string types_text(twin::text::TrimSpace(ctx.Query.Get("types")));
  const bool exclude_archived =
      support::QueryFlag(ctx.Query.Get("exclude_archived"), {"1", "yes", "true"});

  if (!cursor.empty() && !twin::decodeCursor(cursor, nullptr)) {
    return Fail(ctx, "invalid_cursor");
  }
  std::int64_t limit = kDefaultLimit;
  if (!limit_text.empty()) {
    std::optional<std::int64_t> n = twin::text::ParseInt(limit_text);
    if (!n || *n < 0 || *n > kMaxLimit) return Fail(ctx, "invalid_limit");
    if (*n > 0) limit = *n;
  }
  std::vector<std::string> kinds;
  for (std::string_view piece : twin::text::Split(types_text, ",")) {
    piece = twin::text::TrimSpace(piece);
    if (piece.empty()) continue;
    if (!convList_knownKind(piece)) return Fail(ctx, "invalid_types");
    if (std::find(kinds.begin(), kinds.end(), piece) == kinds.end()) kinds.emplace_back(piece);
  }
  if (kinds.empty()) kinds.emplace_back("public_channel");
  if (!ctx.APIKey().ok) return Fail(ctx, "invalid_auth");

  const twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found && caller.record) {
    if (std::optional<std::vector<std::string>> scopes = convList_scopes(*caller.record)) {
      for (const std::string& kind : kinds) {
        const std::string_view needed = convList_neededScope(kind);
        if (std::find(scopes->begin(), scopes->end(), needed) != scopes->end()) continue;
        std::string provided;
        for (std::size_t i = 0; i < scopes->size(); ++i) {
          if (i > 0) provided.push_back(',');
          provided.append((*scopes)[i]);
        }
        return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                       {"error", "missing_scope"},
                                                       {"needed", std::string(needed)},
                                                       {"provided", provided}})));
      }
    }
  }

  std::vector<twin::Value> kept;
  for (const twin::MapRef& c : ctx.Store->All(kChannels)) {
    if (!c) continue;
    const std::string_view kind = convList_kind(*c);
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
    if (exclude_archived && support::IsTrue(*c, "is_archived")) continue;
    kept.emplace_back(c);
  }
  const twin::KeyFunc by_id = [](const twin::Value& v) { return Text(*v.map(), "id"); };
  twin::SortByKey(kept, by_id);
  const twin::PageResult page = twin::Page(kept, by_id, limit, cursor);

  const twin::KeyResult login = ctx.CallerLogin();
  const std::string_view login_key = login.ok ? std::string_view(login.key) : "";
  auto channels = std::make_shared<twin::List>();
  channels->reserve(page.page.size());
  for (const twin::Value& c : page.page) {
    channels->push_back(convList_shape(*c.map(), *ctx.Store, login_key));
  }

  ctx.JSON(200, twin::Value(twin::Object(
                    {{"ok", true},
                     {"channels", twin::Value(channels)},
                     {"response_metadata", twin::Object({{"next_cursor", page.next_cursor}})}})));
}

}  // namespace slack
