// POST /conversations.close: marks a direct or group direct conversation
// closed.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";

void ivPostConversationsCloseErr(twin::Ctx& ctx, std::string_view code) {
  support::Fail(ctx, code);
}

struct Found {
  std::string key;
  MapRef record;
};

// The record stored under the argument, else the first in key order whose
// "id" equals it.
Found ivPostConversationsCloseFind(twin::Ctx& ctx, const std::string& arg) {
  if (arg.empty()) return {};
  if (MapRef r = ctx.Store->Get(kChannels, arg)) return {arg, r};
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kChannels, "id", arg);
      rows && !rows->empty()) {
    const twin::Store::Entry* first = *rows->begin();
    return {first->first, first->second};
  }
  return {};
}

bool ivPostConversationsCloseIsDM(const Map& channel) {
  std::string type = twin::text::ToLower(support::Text(channel, "type"));
  if (type == "im" || type == "dm" || type == "mpim") return true;
  if (support::IsTrue(channel, "is_im") || support::IsTrue(channel, "is_mpim")) return true;
  if (support::IsTrue(channel, "is_channel") || support::IsTrue(channel, "is_group")) return false;
  return support::Text(channel, "id").starts_with("D");
}

// A non-empty text, or an object's "id" (else "user") when that is one.
std::string ivPostConversationsCloseOwner(const Value& v) {
  if (v.is_string()) return v.string_value();
  if (!v.is_map()) return "";
  std::string id = support::Text(*v.map(), "id");
  return id.empty() ? support::Text(*v.map(), "user") : id;
}

// Owned when the login matches an owner entry, or when the record names no
// owner at all.
bool ivPostConversationsCloseOwns(const Map& channel, const std::string& login) {
  bool has_data = false;
  bool match = false;
  auto consider = [&](const Value& v) {
    std::string owner = ivPostConversationsCloseOwner(v);
    if (owner.empty()) return;
    has_data = true;
    match = match || (!login.empty() && owner == login);
  };
  const Value* members = support::Field(channel, "members");
  if (members && members->is_list()) {
    for (const Value& e : *members->list()) consider(e);
  }
  for (std::string_view f : {"user", "user_id", "creator", "owner"}) {
    if (const Value* v = support::Field(channel, f)) consider(*v);
  }
  return match || !has_data;
}

}  // namespace

void Handle_iv_op_post_conversations_close(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return ivPostConversationsCloseErr(ctx, "invalid_auth");
  std::string ct = support::AsciiLowerContentType(ctx);
  bool form = support::Contains(ct, "x-www-form-urlencoded");
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      return ivPostConversationsCloseErr(ctx, form ? "invalid_form_data" : "invalid_json");
    case twin::BodyDecode::kNotObject:
      return ivPostConversationsCloseErr(ctx, form ? "invalid_form_data" : "json_not_object");
    case twin::BodyDecode::kUnaccepted:
      return ivPostConversationsCloseErr(
          ctx, support::Contains(ct, "json") ? "invalid_json" : "invalid_form_data");
    case twin::BodyDecode::kDecoded:
      if (form) {
        std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
        if (!raw.empty() && !support::Contains(raw, "=")) {
          return ivPostConversationsCloseErr(ctx, "invalid_form_data");
        }
      }
      break;
  }
  const Map args = body.body ? *body.body : Map();

  Found found = ivPostConversationsCloseFind(ctx, support::Text(args, "channel"));
  if (!found.record) return ivPostConversationsCloseErr(ctx, "channel_not_found");
  if (!ivPostConversationsCloseIsDM(*found.record)) {
    return ivPostConversationsCloseErr(ctx, "method_not_supported_for_channel_type");
  }
  if (!ivPostConversationsCloseOwns(*found.record, ctx.CallerLogin().key)) {
    return ivPostConversationsCloseErr(ctx, "user_does_not_own_channel");
  }
  const Value* open = support::Field(*found.record, "is_open");
  if (open && open->is_bool() && !open->bool_value()) {
    return ctx.JSON(200,
                    Value(twin::Object({{"ok", true}, {"no_op", true}, {"already_closed", true}})));
  }
  MapRef copy = twin::CopyRecord(found.record);
  (*copy)["is_open"] = false;
  ctx.Store->Put(kChannels, found.key, copy);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
