// POST /files.delete: removes one file record. Messages, reactions, pins and
// share entries that name the file stay as they are.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>

#include "slack/methods/files.h"
#include "slack/methods/files_views_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::MapRef;
using twin::Value;

// Every "&"-separated piece, empty ones included, holds "=" after a
// non-blank name.
bool EveryPieceWellFormed(std::string_view raw) {
  if (twin::text::IsBlank(raw)) return false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || twin::text::IsBlank(piece.substr(0, eq))) return false;
  }
  return true;
}

}  // namespace

// The JSON words for every decode failure but invalid JSON under a form
// Content-Type; a form body must also be well formed piece by piece.
bool FilesDeleteBody(twin::Ctx& ctx, preamble::Call& call) {
  call.body = ctx.BodyResult();
  const twin::BodyDecode decode = call.body.decode;
  const std::string content_type = support::LowerContentType(ctx);
  const bool form_label =
      support::ContainsAny(content_type, {"x-www-form-urlencoded", "multipart/form-data"});
  if (decode == twin::BodyDecode::kInvalidJSON && !form_label)
    return files_views::Refuse(ctx, "invalid_json");
  if (decode == twin::BodyDecode::kUnaccepted) return files_views::Refuse(ctx, "invalid_json");
  if (decode == twin::BodyDecode::kNotObject) return files_views::Refuse(ctx, "json_not_object");
  if (form_label &&
      (decode == twin::BodyDecode::kInvalidJSON || !EveryPieceWellFormed(ctx.RawBody()))) {
    return files_views::Refuse(ctx, "invalid_form_data");
  }
  return true;
}

void FilesDelete(twin::Ctx& ctx, preamble::Call& call) {
  const Value* file_value = support::Field(call.args(), "file");
  if (!file_value || !file_value->is_string() || twin::text::IsBlank(file_value->string_value())) {
    return support::Fail(ctx, "invalid_arguments");
  }
  const std::string& file = file_value->string_value();

  // The key the record was found under is the one deleted, so a record
  // reached through its "id" field never takes another key's record along.
  const support::FoundRecord found = support::FindByKeyOrId(*ctx.Store, world::kFiles, file);
  const MapRef& rec = found.record;
  if (!rec) return support::Fail(ctx, "file_not_found");
  if (support::IsTrue(*rec, "deleted")) return support::Fail(ctx, "file_deleted");
  const std::string owner = support::Text(*rec, "user");
  twin::KeyResult login = ctx.CallerLogin();
  if (!owner.empty() && login.ok && !login.key.empty() && owner != login.key &&
      !(call.caller_record() && support::IsTrue(*call.caller_record(), "is_admin"))) {
    return support::Fail(ctx, "cant_delete_file");
  }
  const std::string filetype = twin::text::ToLower(support::Text(*rec, "filetype"));
  if (filetype == "canvas_template" || filetype == "canvas-template") {
    return support::Fail(ctx, "delete_not_allowed");
  }

  ctx.Store->Delete(world::kFiles, found.key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
