// POST /conversations.unarchive: marks an archived channel unarchived.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";

constexpr std::array<std::string_view, 5> kWriteScopes = {"channels:manage", "channels:write",
                                                          "groups:write", "im:write", "mpim:write"};

// The caller's "scopes": a list's non-empty texts, or a text split at commas
// and blanks. nullopt when there is no such field to test.
std::optional<std::vector<std::string>> iv_op_post_conversations_unarchive_strings(
    const Map& caller) {
  const Value* v = support::Field(caller, "scopes");
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) {
    for (const Value& e : *v->list()) {
      if (e.is_string() && !e.string_value().empty()) out.push_back(e.string_value());
    }
    return out;
  }
  if (!v->is_string()) return std::nullopt;
  std::string piece;
  for (char c : v->string_value()) {
    if (c == ',' || c == ' ') {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(piece);
  return out;
}

// True for the boolean true and the texts "true" and "1".
bool iv_op_post_conversations_unarchive_flag(const Map& m, std::string_view key) {
  const Value* v = support::Field(m, key);
  if (v == nullptr) return false;
  if (v->is_bool()) return v->bool_value();
  return v->is_string() && (v->string_value() == "true" || v->string_value() == "1");
}

}  // namespace

void Handle_iv_op_post_conversations_unarchive(twin::Ctx& ctx) {
  std::string media = support::AsciiLowerContentType(ctx);
  if (std::size_t semi = media.find(';'); semi != std::string::npos) media.resize(semi);
  media = std::string(twin::text::TrimSpace(media));
  bool json = support::Contains(media, "json");
  bool form = support::Contains(media, "x-www-form-urlencoded") ||
              support::Contains(media, "multipart/form-data");
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      return support::Fail(ctx, json ? "invalid_json" : "invalid_form_data");
    case twin::BodyDecode::kNotObject:
      return support::Fail(ctx, form ? "invalid_form_data" : "json_not_object");
    case twin::BodyDecode::kUnaccepted:
      return support::Fail(ctx, "invalid_post_type");
    case twin::BodyDecode::kDecoded:
      if (form) {
        std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
        if (!raw.empty() && !support::Contains(raw, "=")) {
          return support::Fail(ctx, "invalid_form_data");
        }
      }
      break;
  }
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  const Map args = body.body ? *body.body : Map();

  const std::string arg = support::Text(args, "channel");
  if (twin::text::IsBlank(arg)) return support::MissingFields(ctx, {"channel"});
  MapRef channel = ctx.Store->Get(kChannels, arg);
  if (!channel) channel = ctx.Store->Lookup(kChannels, "id", arg);
  if (!channel) return support::Fail(ctx, "channel_not_found");

  std::string id = support::Text(*channel, "id");
  if (id.empty()) id = arg;
  if (iv_op_post_conversations_unarchive_flag(*channel, "is_im") || id.starts_with("D") ||
      iv_op_post_conversations_unarchive_flag(*channel, "is_mpim")) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (!iv_op_post_conversations_unarchive_flag(*channel, "is_archived")) {
    return support::Fail(ctx, "not_archived");
  }
  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found && caller.record) {
    if (auto scopes = iv_op_post_conversations_unarchive_strings(*caller.record)) {
      bool granted = false;
      for (const std::string& s : *scopes) {
        for (std::string_view w : kWriteScopes) granted = granted || s == w;
      }
      if (!granted)
        return support::FailMissingScope(ctx, "channels:manage", support::Join(*scopes, ","));
    }
  }

  MapRef copy = twin::CopyRecord(channel);
  if (!copy->contains("id")) (*copy)["id"] = id;
  (*copy)["is_archived"] = false;
  ctx.Store->Put(kChannels, id, copy);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
