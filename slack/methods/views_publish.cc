// POST /views.publish: stores a view for one user under a new id and removes
// the view that user had before, so a user has at most one published view.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/url.h>
#include <twin/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "slack/methods/files_views_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/views.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

// Upper-case digits, padded with leading zeros to width, and never truncated. For example, 35 at
// width 8 gives "0000000Z" and 36 gives "00000010". Negative input is reinterpreted as unsigned.
std::string Base36(std::int64_t v, std::size_t width) {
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

// Blank text and text starting with "{" or "[" are refused. Each non-empty "&" piece needs an "="
// after at least one character, and both sides must unescape. "a=1&&b=" passes, while "=1" and "a"
// fail.
bool ValidForm(std::string_view raw) {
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

struct CurrentView {
  MapRef rec;
  std::string key;
};

// A view stored under the user id as its key wins. Otherwise the first view whose user_id field
// matches is used, and its key is returned so the caller can delete it.
std::optional<CurrentView> FindView(twin::Ctx& ctx, const std::string& user_id) {
  if (MapRef r = ctx.Store->Get(world::kViews, user_id)) return CurrentView{r, user_id};
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(world::kViews, "user_id", user_id)) {
    const twin::Store::Entry* first = *rows->begin();
    return CurrentView{first->second, first->first};
  }
  return std::nullopt;
}

// At least two characters, starting with U or W, and only upper-case letters and digits. "U1"
// passes, while "u1" and "W" fail.
bool UserIdWellFormed(std::string_view id) {
  if (id.size() < 2 || (id[0] != 'U' && id[0] != 'W')) return false;
  for (char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

// A JSON-labelled body refuses with the JSON words; a form-labelled one,
// or one without a Content-Type that is not blank, must be a well-formed form.
bool ViewsPublishBody(twin::Ctx& ctx, preamble::Call& call) {
  // The decoded body is kept in call so later steps reuse it instead of decoding again.
  call.body = ctx.BodyResult();
  const std::string content_type = support::LowerContentType(ctx);
  const bool json_label = content_type.find("json") != std::string::npos;
  const bool ct_blank = twin::text::IsBlank(content_type);
  // A blank Content-Type counts as form-labelled, but a JSON label overrides any other.
  const bool form_label =
      !json_label && (content_type.find("form") != std::string::npos || ct_blank);
  // Decode failures are refused before the form syntax check, with words chosen by the JSON label.
  if (call.body.decode == twin::BodyDecode::kNotObject) {
    return files_views::Refuse(ctx, json_label ? "json_not_object" : "invalid_form_data");
  }
  if (call.body.decode != twin::BodyDecode::kDecoded) {
    return files_views::Refuse(ctx, json_label ? "invalid_json" : "invalid_form_data");
  }
  // When both the Content-Type and the body are blank, the form check is skipped and an empty body
  // passes.
  if (form_label && (!ct_blank || !twin::text::IsBlank(ctx.RawBody())) &&
      !ValidForm(ctx.RawBody())) {
    return files_views::Refuse(ctx, "invalid_form_data");
  }
  return true;
}

void ViewsPublish(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();

  const Value* user_value = support::Field(args, "user_id");
  // A non-string user_id is refused even if its text would be valid.
  if (!user_value || !user_value->is_string() || !UserIdWellFormed(user_value->string_value())) {
    return files_views::FailViewArgument(ctx, "invalid `user_id`");
  }
  const std::string user_id = user_value->string_value();
  MapRef user = ctx.Store->Lookup(world::kUsers, "id", user_id);
  // The user must exist as a record with that id, and its team_id is used below.
  if (!user) return files_views::FailViewArgument(ctx, "invalid `user_id`");

  const MapRef view =
      files_views::ViewObject(support::Field(args, "view"), files_views::ViewText::kAsGiven);
  if (!view || support::Text(*view, "type").empty()) {
    return files_views::FailViewArgument(ctx, "invalid `view`");
  }
  const std::string type = support::Text(*view, "type");
  // profile_id may come from either the arguments or the view.
  if (type == "profile" && support::Text(args, "profile_id").empty() &&
      support::Text(*view, "profile_id").empty()) {
    return support::Fail(ctx, "missing_profile_id");
  }
  if (support::ViewTooLarge(Value(view))) return support::Fail(ctx, "view_too_large");

  std::optional<CurrentView> current = FindView(ctx, user_id);
  const std::string hash_arg = support::Text(args, "hash");
  // The hash is compared against the user's current view, or against null when the user has none.
  if (files_views::HashConflicts(current ? current->rec.get() : nullptr, hash_arg)) {
    return support::Fail(ctx, "hash_conflict");
  }
  const std::string external_id = support::Text(*view, "external_id");
  if (!external_id.empty()) {
    if (const twin::Store::KeyIndex* rows =
            ctx.Store->Where(world::kViews, "external_id", external_id)) {
      for (const twin::Store::Entry* row : *rows) {
        const Value* u = support::Field(*row->second, "user_id");
        // Any other row holding this external_id, including one with no user_id, conflicts. Only
        // views belonging to this same user may keep it.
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
    // seq 36 gives "V00000010", while views.open would print the same seq as "V00000024".
    id += Base36(ctx.NextSeq("view:id"), 8);
  } while (ctx.Store->Get(world::kViews, id) && !(current && current->key == id));
  // The hash uses its own counter, padded to seven digits.
  const std::string hash = std::to_string(ctx.Now().UnixSeconds()) + "." +
                           twin::text::PadInt(ctx.NextSeq("view:hash"), 7);
  std::string team_id = support::Text(*user, "team_id");
  if (team_id.empty()) team_id = files_views::kDefaultTeamId;

  // Blocks that are not maps are kept as they are. Map blocks are copied, so the given view is not
  // changed.
  auto blocks = std::make_shared<List>();
  if (const Value* b = support::Field(*view, "blocks"); b && b->is_list()) {
    for (const Value& e : *b->list()) {
      if (!e.is_map()) {
        blocks->push_back(e);
        continue;
      }
      MapRef copy = twin::CopyRecord(e.map());
      if (support::Text(*copy, "block_id").empty()) {
        (*copy)["block_id"] = Base36(ctx.NextSeq("view:block_id"), 5);
      }
      blocks->push_back(Value(copy));
    }
  }
  // Only a map value is used, and anything else, including a string title, gets the fallback.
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
       {"app_id", files_views::kDefaultAppId},
       {"bot_id", files_views::kDefaultBotId},
       {"hash", hash},
       {"blocks", Value(blocks)},
       {"title",
        objectOr("title", Value(twin::Object(
                              {{"type", "plain_text"}, {"text", "View Title"}, {"emoji", true}})))},
       {"state", objectOr("state", files_views::EmptyViewState())},
       {"close", objectOr("close", Value())},
       {"submit", objectOr("submit", Value())},
       {"clear_on_close", support::IsTrue(*view, "clear_on_close")},
       {"notify_on_close", support::IsTrue(*view, "notify_on_close")},
       {"private_metadata", support::Text(*view, "private_metadata")},
       {"callback_id", support::Text(*view, "callback_id")},
       {"external_id", external_id}});
  // user_id is stored so FindView can find the view later, but it is left out of the answer.
  MapRef stored = twin::CopyRecord(object);
  (*stored)["user_id"] = user_id;
  // When the new id equals the old key, the Put below overwrites it, so nothing is deleted.
  if (current && current->key != id) ctx.Store->Delete(world::kViews, current->key);
  ctx.Store->Put(world::kViews, id, stored);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"view", Value(object)}})));
}

}  // namespace slack
