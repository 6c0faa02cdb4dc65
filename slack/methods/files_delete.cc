// POST /files.delete: removes one file record. Messages, reactions, pins and
// share entries that name the file stay as they are.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

// The caller's "scopes" as one text: a text as stored, a list's non-empty
// texts joined with commas. nullopt skips the scope test.
std::optional<std::string> ivFilesDeleteScopes(const MapRef& caller) {
  if (!caller) return std::nullopt;
  const Value* v = support::Field(*caller, "scopes");
  if (!v) return std::nullopt;
  if (v->is_string()) return v->string_value();
  if (!v->is_list()) return std::nullopt;
  std::string joined;
  bool first = true;
  for (const Value& e : *v->list()) {
    if (!e.is_string() || e.string_value().empty()) continue;
    if (!first) joined += ",";
    joined += e.string_value();
    first = false;
  }
  return joined;
}

// Every "&"-separated piece, empty ones included, holds "=" after a
// non-blank name.
bool ivFilesDeleteFormWellFormed(std::string_view raw) {
  if (twin::text::IsBlank(raw)) return false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || twin::text::IsBlank(piece.substr(0, eq))) return false;
  }
  return true;
}

}  // namespace

void Handle_iv_op_post_files_delete(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");

  twin::CallerResult caller = ctx.CallerIdentity();
  if (std::optional<std::string> joined = ivFilesDeleteScopes(caller.record)) {
    bool has = false;
    for (std::string_view piece : twin::text::Split(*joined, ",")) {
      has = has || twin::text::TrimSpace(piece) == "files:write";
    }
    if (!has) {
      ctx.JSON(200, Value(twin::Object({{"ok", false},
                                        {"error", "missing_scope"},
                                        {"needed", "files:write"},
                                        {"provided", *joined}})));
      return;
    }
  }

  twin::BodyResultValue body = ctx.BodyResult();
  const std::string content_type = twin::text::ToLower(ctx.Headers.Get("Content-Type"));
  const bool form_label = content_type.find("x-www-form-urlencoded") != std::string::npos ||
                          content_type.find("multipart/form-data") != std::string::npos;
  if (body.decode == twin::BodyDecode::kInvalidJSON && !form_label) {
    return support::Fail(ctx, "invalid_json");
  }
  if (body.decode == twin::BodyDecode::kUnaccepted) return support::Fail(ctx, "invalid_json");
  if (body.decode == twin::BodyDecode::kNotObject) return support::Fail(ctx, "json_not_object");
  if (form_label && (body.decode == twin::BodyDecode::kInvalidJSON ||
                     !ivFilesDeleteFormWellFormed(ctx.RawBody()))) {
    return support::Fail(ctx, "invalid_form_data");
  }

  const Value* file_value = body.body ? support::Field(*body.body, "file") : nullptr;
  if (!file_value || !file_value->is_string() || twin::text::IsBlank(file_value->string_value())) {
    return support::Fail(ctx, "invalid_arguments");
  }
  const std::string& file = file_value->string_value();

  // The key the record was found under is the one deleted, so a record
  // reached through its "id" field never takes another key's record along.
  std::string key = file;
  MapRef rec = ctx.Store->Get("state_file", file);
  if (!rec) {
    if (const twin::Store::KeyIndex* rows = ctx.Store->Where("state_file", "id", file)) {
      key = (*rows->begin())->first;
      rec = (*rows->begin())->second;
    }
  }
  if (!rec) return support::Fail(ctx, "file_not_found");
  if (support::IsTrue(*rec, "deleted")) return support::Fail(ctx, "file_deleted");
  const std::string owner = support::Text(*rec, "user");
  twin::KeyResult login = ctx.CallerLogin();
  if (!owner.empty() && login.ok && !login.key.empty() && owner != login.key &&
      !(caller.record && support::IsTrue(*caller.record, "is_admin"))) {
    return support::Fail(ctx, "cant_delete_file");
  }
  const std::string filetype = twin::text::ToLower(support::Text(*rec, "filetype"));
  if (filetype == "canvas_template" || filetype == "canvas-template") {
    return support::Fail(ctx, "delete_not_allowed");
  }

  ctx.Store->Delete("state_file", key);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
