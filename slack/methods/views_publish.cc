// POST /views.publish: stores a view for one user under a new id and removes
// the view that user had before, so a user has at most one published view.
#include <twin/ctx.h>
#include <twin/json.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/url.h>
#include <twin/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kViews = "state_view";

std::string iv_op_post_views_publish_base36(std::int64_t v, std::size_t width) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uint64_t u = static_cast<std::uint64_t>(v);
  std::string out;
  do {
    out.insert(out.begin(), kDigits[u % 36]);
    u /= 36;
  } while (u != 0);
  if (out.size() < width) out.insert(0, width - out.size(), '0');
  return out;
}

bool iv_op_post_views_publish_validForm(std::string_view raw) {
  std::string_view t = twin::text::TrimSpace(raw);
  if (t.empty() || t.starts_with("{") || t.starts_with("[")) return false;
  for (std::string_view piece : twin::text::Split(t, "&")) {
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    if (!twin::QueryUnescape(piece.substr(0, eq)) || !twin::QueryUnescape(piece.substr(eq + 1))) {
      return false;
    }
  }
  return true;
}

struct currentView {
  MapRef rec;
  std::string key;
};

std::optional<currentView> iv_op_post_views_publish_findView(twin::Ctx& ctx,
                                                             const std::string& user_id) {
  if (MapRef r = ctx.Store->Get(kViews, user_id)) return currentView{r, user_id};
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kViews, "user_id", user_id)) {
    const twin::Store::Entry* first = *rows->begin();
    return currentView{first->second, first->first};
  }
  return std::nullopt;
}

void iv_op_post_views_publish_invalidArgs(twin::Ctx& ctx, std::string_view message) {
  ctx.JSON(
      200,
      Value(twin::Object(
          {{"ok", false},
           {"error", "invalid_arguments"},
           {"response_metadata",
            Value(twin::Object({{"messages", Value(twin::Array({std::string(message)}))}}))}})));
}

bool iv_op_post_views_publish_userIdWellFormed(std::string_view id) {
  if (id.size() < 2 || (id[0] != 'U' && id[0] != 'W')) return false;
  for (char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

void Handle_iv_op_post_views_publish(twin::Ctx& ctx) {
  twin::BodyResultValue body = ctx.BodyResult();
  const std::string content_type = twin::text::ToLower(ctx.Headers.Get("Content-Type"));
  const bool json_label = content_type.find("json") != std::string::npos;
  const bool ct_blank = twin::text::IsBlank(content_type);
  const bool form_label =
      !json_label && (content_type.find("form") != std::string::npos || ct_blank);
  if (body.decode == twin::BodyDecode::kNotObject) {
    return support::Fail(ctx, json_label ? "json_not_object" : "invalid_form_data");
  }
  if (body.decode != twin::BodyDecode::kDecoded) {
    return support::Fail(ctx, json_label ? "invalid_json" : "invalid_form_data");
  }
  if (form_label && (!ct_blank || !twin::text::IsBlank(ctx.RawBody())) &&
      !iv_op_post_views_publish_validForm(ctx.RawBody())) {
    return support::Fail(ctx, "invalid_form_data");
  }

  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  const MapRef args = body.body ? body.body : std::make_shared<Map>();

  const Value* user_value = support::Field(*args, "user_id");
  if (!user_value || !user_value->is_string() ||
      !iv_op_post_views_publish_userIdWellFormed(user_value->string_value())) {
    return iv_op_post_views_publish_invalidArgs(ctx, "invalid `user_id`");
  }
  const std::string user_id = user_value->string_value();
  MapRef user = ctx.Store->Lookup("state_user", "id", user_id);
  if (!user) return iv_op_post_views_publish_invalidArgs(ctx, "invalid `user_id`");

  MapRef view;
  if (const Value* v = support::Field(*args, "view")) {
    if (v->is_map()) {
      view = v->map();
    } else if (v->is_string()) {
      twin::json::ReadResult r = twin::json::Read(v->string_value());
      if (r.ok && r.value.is_map()) view = r.value.map();
    }
  }
  if (!view || support::Text(*view, "type").empty()) {
    return iv_op_post_views_publish_invalidArgs(ctx, "invalid `view`");
  }
  const std::string type = support::Text(*view, "type");
  if (type == "profile" && support::Text(*args, "profile_id").empty() &&
      support::Text(*view, "profile_id").empty()) {
    return support::Fail(ctx, "missing_profile_id");
  }
  if (support::ViewTooLarge(Value(view))) return support::Fail(ctx, "view_too_large");

  std::optional<currentView> current = iv_op_post_views_publish_findView(ctx, user_id);
  const std::string hash_arg = support::Text(*args, "hash");
  if (!hash_arg.empty()) {
    const Value* h = current ? support::Field(*current->rec, "hash") : nullptr;
    if (!h || !h->is_string() || h->string_value() != hash_arg) {
      return support::Fail(ctx, "hash_conflict");
    }
  }
  const std::string external_id = support::Text(*view, "external_id");
  if (!external_id.empty()) {
    if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kViews, "external_id", external_id)) {
      for (const twin::Store::Entry* row : *rows) {
        const Value* u = support::Field(*row->second, "user_id");
        if (!(u && u->is_string() && u->string_value() == user_id)) {
          return support::Fail(ctx, "duplicate_external_id");
        }
      }
    }
  }

  // Ids of views.open share the counter in another notation, so a drawn id
  // may already name a stored view: draw again until it names none (the
  // user's current view is about to be replaced and does not count).
  std::string id;
  do {
    id.assign(1, 'V');
    id += iv_op_post_views_publish_base36(ctx.NextSeq("view:id"), 8);
  } while (ctx.Store->Get(kViews, id) && !(current && current->key == id));
  const std::string hash = std::to_string(ctx.Now().UnixSeconds()) + "." +
                           twin::text::PadInt(ctx.NextSeq("view:hash"), 7);
  std::string team_id = support::Text(*user, "team_id");
  if (team_id.empty()) team_id = "T0000001";

  auto blocks = std::make_shared<List>();
  if (const Value* b = support::Field(*view, "blocks"); b && b->is_list()) {
    for (const Value& e : *b->list()) {
      if (!e.is_map()) {
        blocks->push_back(e);
        continue;
      }
      MapRef copy = twin::CopyRecord(e.map());
      if (support::Text(*copy, "block_id").empty()) {
        (*copy)["block_id"] = iv_op_post_views_publish_base36(ctx.NextSeq("view:block_id"), 5);
      }
      blocks->push_back(Value(copy));
    }
  }
  auto objectOr = [&view](std::string_view key, Value fallback) {
    MapRef m = support::Object(*view, key);
    return m ? Value(m) : fallback;
  };
  MapRef object = twin::Object(
      {{"id", id},
       {"root_view_id", id},
       {"previous_view_id", Value()},
       {"team_id", team_id},
       {"app_installed_team_id", team_id},
       {"type", type},
       {"app_id", "A0000001"},
       {"bot_id", "B0000001"},
       {"hash", hash},
       {"blocks", Value(blocks)},
       {"title",
        objectOr("title", Value(twin::Object(
                              {{"type", "plain_text"}, {"text", "View Title"}, {"emoji", true}})))},
       {"state", objectOr("state", Value(twin::Object({{"values", Value::EmptyMap()}})))},
       {"close", objectOr("close", Value())},
       {"submit", objectOr("submit", Value())},
       {"clear_on_close", support::IsTrue(*view, "clear_on_close")},
       {"notify_on_close", support::IsTrue(*view, "notify_on_close")},
       {"private_metadata", support::Text(*view, "private_metadata")},
       {"callback_id", support::Text(*view, "callback_id")},
       {"external_id", external_id}});
  MapRef stored = twin::CopyRecord(object);
  (*stored)["user_id"] = user_id;
  if (current && current->key != id) ctx.Store->Delete(kViews, current->key);
  ctx.Store->Put(kViews, id, stored);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"view", Value(object)}})));
}

}  // namespace slack
