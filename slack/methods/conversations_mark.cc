#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>

#include "slack/methods/conversations_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Fail;
using support::Field;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMemberships = "state_membership";

bool iv_op_post_conversations_mark_contentType(const twin::Ctx& ctx) {
  const std::string header = ctx.Headers.Get("Content-Type");
  const std::string_view type = std::string_view(header).substr(0, header.find(';'));
  return twin::text::AsciiLower(twin::text::TrimSpace(type)).find("json") != std::string::npos;
}

// Digits, one point, digits; nothing else.
bool iv_op_post_conversations_mark_validTS(std::string_view ts) {
  const std::size_t point = ts.find('.');
  if (point == std::string_view::npos || point == 0 || point + 1 == ts.size()) return false;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (i != point && (ts[i] < '0' || ts[i] > '9')) return false;
  }
  return true;
}

// The argument when it is a text, untrimmed; "" otherwise.
std::string iv_op_post_conversations_mark_arg(const twin::Map& args, std::string_view name) {
  const twin::Value* v = Field(args, name);
  return v != nullptr && v->is_string() ? v->string_value() : std::string();
}

// The key of the caller's membership record: the first record in key order
// naming the channel and the caller, else the first key form that holds a
// record.
std::optional<std::string> iv_op_post_conversations_mark_findMembership(const twin::Store& store,
                                                                        std::string_view channel,
                                                                        std::string_view login) {
  if (const twin::Store::KeyIndex* rows = store.Where(kMemberships, conversations::kMembershipPairs,
                                                      conversations::PairKey(channel, login))) {
    return (*rows->begin())->first;
  }
  for (std::string& key : support::KeyForms({channel, login}, {":", "/", "|", "#"})) {
    if (store.Get(kMemberships, key)) return std::move(key);
  }
  return std::nullopt;
}

bool iv_op_post_conversations_mark_scopeGrants(std::string_view scopes) {
  for (std::string_view piece : twin::text::Split(scopes, ",")) {
    piece = twin::text::TrimSpace(piece);
    if (piece == "im:write" || piece == "mpim:write" || piece == "groups:write" ||
        piece == "channels:write" || piece == "channels:manage") {
      return true;
    }
  }
  return false;
}

}  // namespace

void Handle_iv_op_post_conversations_mark(twin::Ctx& ctx) {
  const bool json_label = iv_op_post_conversations_mark_contentType(ctx);
  const twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      return Fail(ctx, json_label ? "invalid_json" : "invalid_form_data");
    case twin::BodyDecode::kNotObject:
      return Fail(ctx, json_label ? "json_not_object" : "invalid_form_data");
    case twin::BodyDecode::kUnaccepted:
      return Fail(ctx, "invalid_form_data");
    case twin::BodyDecode::kDecoded:
      break;
  }
  if (!json_label) {
    const std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    if (!raw.empty() &&
        (raw.front() == '{' || raw.front() == '[' || raw.find('=') == std::string_view::npos)) {
      return Fail(ctx, "invalid_form_data");
    }
  }
  if (!ctx.APIKey().ok) return Fail(ctx, "invalid_auth");

  const twin::Map no_args;
  const twin::Map& args = body.body ? *body.body : no_args;
  const std::string channel = iv_op_post_conversations_mark_arg(args, "channel");
  const std::string ts = iv_op_post_conversations_mark_arg(args, "ts");
  if (channel.empty() || ts.empty()) return Fail(ctx, "invalid_arguments");
  if (!ctx.Store->Lookup(kChannels, "id", channel)) return Fail(ctx, "channel_not_found");

  const twin::KeyResult login = ctx.CallerLogin();
  std::optional<std::string> key;
  if (login.ok && !login.key.empty()) {
    key = iv_op_post_conversations_mark_findMembership(*ctx.Store, channel, login.key);
  }
  if (!key) return Fail(ctx, "not_in_channel");
  if (!iv_op_post_conversations_mark_validTS(ts)) return Fail(ctx, "invalid_timestamp");

  const twin::MapRef membership = ctx.Store->Get(kMemberships, *key);
  if (const twin::Value* scopes = membership ? Field(*membership, "scopes") : nullptr) {
    const std::string text = scopes->is_string() ? scopes->string_value() : std::string();
    if (!iv_op_post_conversations_mark_scopeGrants(text)) {
      return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                     {"error", "missing_scope"},
                                                     {"needed", "channels:write"},
                                                     {"provided", text}})));
    }
  }

  twin::MapRef updated = twin::CopyRecord(membership);
  (*updated)["channel"] = channel;
  (*updated)["user"] = login.key;
  (*updated)["last_read"] = ts;
  ctx.Store->Put(kMemberships, *key, updated);
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
