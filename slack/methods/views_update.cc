// POST /views.update: replaces the content of a stored view, found by its
// view id or its external id, with a new modal view.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "slack/methods/files_views_rules.h"
#include "slack/methods/preamble.h"
#include "slack/methods/support.h"
#include "slack/methods/views.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

// Requires a non-empty map, type exactly "modal", a title object with non-empty text, and blocks
// that are absent, null or a list.
bool ViewValid(const Map& view) {
  if (view.empty()) return false;
  const Value* type = support::Field(view, "type");
  if (!type || !type->is_string() || type->string_value() != "modal") return false;
  MapRef title = support::Object(view, "title");
  if (!title || support::Text(*title, "text").empty()) return false;
  const Value* blocks = support::Field(view, "blocks");
  return !blocks || blocks->is_null() || blocks->is_list();
}

}  // namespace

// A body that is not an object is "json_not_object" whatever its
// Content-Type; a form-labelled one must hold well-formed pairs.
bool ViewsUpdateBody(twin::Ctx& ctx, preamble::Call& call) {
  // The decoded body is kept in call so later steps reuse it.
  call.body = ctx.BodyResult();
  const bool form_label = support::ContainsAny(support::LowerContentType(ctx),
                                               {"x-www-form-urlencoded", "multipart/form-data"});
  switch (call.body.decode) {
    case twin::BodyDecode::kNotObject:
      // Unlike views.publish, a non-object body gives the same words whatever the Content-Type.
      return files_views::Refuse(ctx, "json_not_object");
    case twin::BodyDecode::kUnaccepted:
      return files_views::Refuse(ctx, "invalid_form_data");
    case twin::BodyDecode::kInvalidJSON:
      return files_views::Refuse(ctx, form_label ? "invalid_form_data" : "invalid_json");
    case twin::BodyDecode::kDecoded:
      break;
  }
  // Only x-www-form-urlencoded and multipart labels are checked here, and a blank Content-Type is
  // not.
  if (form_label && !preamble::PairsWellFormed(ctx.RawBody())) {
    return files_views::Refuse(ctx, "invalid_form_data");
  }
  return true;
}

void ViewsUpdate(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const std::string view_id = support::Text(args, "view_id");
  const std::string external_arg = support::Text(args, "external_id");
  const std::string hash_arg = support::Text(args, "hash");
  const MapRef view =
      files_views::ViewObject(support::Field(args, "view"), files_views::ViewText::kTrimmed);
  // At least one of view_id or external_id must be non-empty.
  if (!view || !ViewValid(*view) || (view_id.empty() && external_arg.empty())) {
    return support::Fail(ctx, "invalid_arguments");
  }
  if (support::ViewTooLarge(Value(view))) return support::Fail(ctx, "view_too_large");

  MapRef stored;
  std::string key;
  // view_id is tried as a direct key first. external_id is used only when that finds nothing,
  // including when view_id was given but missed.
  if (!view_id.empty()) {
    stored = ctx.Store->Get(world::kViews, view_id);
    key = view_id;
  }
  if (!stored && !external_arg.empty()) {
    stored = ctx.Store->Lookup(world::kViews, "external_id", external_arg);
    if (stored) {
      key = support::Text(*stored, "id");
      // The write key becomes the stored id, or the external_id argument when the record has no
      // id.
      if (key.empty()) key = external_arg;
    }
  }
  if (!stored) return support::Fail(ctx, "not_found");
  // The hash is checked against the stored view that is about to be replaced.
  if (files_views::HashConflicts(stored.get(), hash_arg)) {
    return support::Fail(ctx, "hash_conflict");
  }
  std::string id = support::Text(*stored, "id");
  if (id.empty()) id = key;
  const Map& v = *view;
  const std::string external_id = support::Text(v, "external_id");
  if (!external_id.empty()) {
    if (const twin::Store::KeyIndex* rows =
            ctx.Store->Where(world::kViews, "external_id", external_id)) {
      for (const twin::Store::Entry* row : *rows) {
        const Value* rid = support::Field(*row->second, "id");
        // Only the view being updated may keep this external_id, and rows without a string id
        // conflict.
        if (rid && rid->is_string() && rid->string_value() == id) continue;
        return support::Fail(ctx, "duplicate_external_id");
      }
    }
  }

  const std::string hash =
      std::to_string(ctx.Now().UnixSeconds()) + "." +
      twin::text::PadHex(static_cast<std::uint64_t>(ctx.NextSeq("view:hash")), 8);
  MapRef rec = twin::CopyRecord(stored);
  Map& r = *rec;
  auto given = [&v](std::string_view k, Value fallback) {
    const Value* f = support::Field(v, k);
    return f ? *f : fallback;
  };
  r["id"] = id;
  r["hash"] = hash;
  // Each content field is replaced from the new view, and absent ones are reset to null or empty
  // rather than kept.
  r["type"] = given("type", Value());
  r["blocks"] = given("blocks", Value::EmptyList());
  r["title"] = given("title", Value());
  r["close"] = given("close", Value());
  r["submit"] = given("submit", Value());
  r["private_metadata"] = given("private_metadata", "");
  r["callback_id"] = given("callback_id", "");
  r["external_id"] = given("external_id", "");
  r["clear_on_close"] = support::IsTrue(v, "clear_on_close");
  r["notify_on_close"] = support::IsTrue(v, "notify_on_close");
  // A stored state object survives the update, and one is created only when missing.
  if (!support::Object(r, "state")) r["state"] = files_views::EmptyViewState();
  if (support::Text(r, "root_view_id").empty()) r["root_view_id"] = id;
  if (!r.contains("previous_view_id")) r["previous_view_id"] = Value();
  // A team is taken from the caller only when the stored view has none, and otherwise it is left
  // unchanged.
  if (support::Text(r, "team_id").empty()) {
    if (const MapRef caller = call.caller_record()) {
      if (std::string team = support::Text(*caller, "team_id"); !team.empty()) {
        r["team_id"] = team;
      }
    }
  }
  // Written back under the key it was found under, so the update replaces that view rather than
  // adding another.
  ctx.Store->Put(world::kViews, key, rec);

  MapRef object = twin::Object();
  // The answer lists these fixed keys, and a key missing from r is created as null by operator[].
  for (std::string_view k : {"id", "type", "title", "blocks", "close", "submit", "private_metadata",
                             "callback_id", "external_id", "clear_on_close", "notify_on_close",
                             "state", "hash", "root_view_id", "previous_view_id"}) {
    (*object)[std::string(k)] = r[std::string(k)];
  }
  // These are included only when non-empty, and stored-only fields such as user_id are never
  // echoed.
  for (std::string_view k : {"team_id", "app_id", "bot_id"}) {
    if (std::string t = support::Text(r, k); !t.empty()) (*object)[std::string(k)] = t;
  }
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"view", Value(object)}})));
}

}  // namespace slack
