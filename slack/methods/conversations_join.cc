// POST /conversations.join: makes the caller a member of a channel and
// answers the channel.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMemberships = "state_membership";

// The first of "scopes", "token_scopes", "oauth_scopes" that reads: a list of
// texts as it is, a text split at commas (trimmed, empty pieces dropped), a
// mixed list's non-empty texts. nullopt when none reads.
std::optional<std::vector<std::string>> iv_op_post_conversations_join_scopes(const Map& caller) {
  for (std::string_view f : {"scopes", "token_scopes", "oauth_scopes"}) {
    const Value* v = support::Field(caller, f);
    if (v == nullptr) continue;
    std::vector<std::string> out;
    if (v->is_string()) {
      for (std::string_view p : twin::text::Split(v->string_value(), ",")) {
        std::string_view t = twin::text::TrimSpace(p);
        if (!t.empty()) out.emplace_back(t);
      }
      return out;
    }
    if (!v->is_list()) continue;
    bool all_texts = true;
    for (const Value& e : *v->list()) all_texts = all_texts && e.is_string();
    for (const Value& e : *v->list()) {
      if (e.is_string() && (all_texts || !e.string_value().empty()))
        out.push_back(e.string_value());
    }
    return out;
  }
  return std::nullopt;
}

void iv_op_post_conversations_join_missingScope(twin::Ctx& ctx, const Map& caller,
                                                const std::vector<std::string>& scopes) {
  const Value* bot = support::Field(caller, "is_bot");
  bool channels_join = bot == nullptr || (bot->is_bool() && bot->bool_value());
  support::FailMissingScope(ctx, channels_join ? "channels:join" : "channels:write",
                        support::Join(scopes, ","));
}

bool iv_op_post_conversations_join_formValid(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return false;
  bool any = false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (piece.empty()) continue;
    if (!support::Contains(piece, "=")) return false;
    any = true;
  }
  return any;
}

std::int64_t iv_op_post_conversations_join_int(const Map& m, std::string_view key) {
  const Value* v = support::Field(m, key);
  return v ? twin::AsInt64(*v) : 0;
}

// Seconds as milliseconds, saturating at the 64-bit bounds: a stored
// "created" may be any number.
std::int64_t iv_op_post_conversations_join_millis(std::int64_t seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 1000;
  if (seconds > kMax) return std::numeric_limits<std::int64_t>::max();
  if (seconds < kMin) return std::numeric_limits<std::int64_t>::min();
  return seconds * 1000;
}

}  // namespace

void Handle_iv_op_post_conversations_join(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found && caller.record) {
    if (auto scopes = iv_op_post_conversations_join_scopes(*caller.record)) {
      bool granted = false;
      for (const std::string& s : *scopes) {
        granted = granted || s == "channels:join" || s == "channels:write";
      }
      if (!granted) return iv_op_post_conversations_join_missingScope(ctx, *caller.record, *scopes);
    }
  }

  const bool json = support::Contains(support::AsciiLowerContentType(ctx), "application/json");
  twin::BodyResultValue body = ctx.BodyResult();
  if (!json) {
    if (body.decode != twin::BodyDecode::kDecoded ||
        !iv_op_post_conversations_join_formValid(ctx.RawBody())) {
      return support::Fail(ctx, "invalid_form_data");
    }
  } else if (body.decode == twin::BodyDecode::kInvalidJSON) {
    return support::Fail(ctx, "invalid_json");
  } else if (body.decode == twin::BodyDecode::kNotObject) {
    return support::Fail(ctx, "json_not_object");
  } else if (body.decode == twin::BodyDecode::kUnaccepted) {
    return support::Fail(ctx, "invalid_form_data");
  }
  const Map args = body.body ? *body.body : Map();
  const Value* channel_v = support::Field(args, "channel");
  if (channel_v == nullptr || !channel_v->is_string() ||
      twin::text::IsBlank(channel_v->string_value())) {
    return support::Fail(ctx, "invalid_arguments");
  }
  // Only emptiness is judged on the trimmed text; the lookup uses it as sent.
  const std::string arg = channel_v->string_value();
  MapRef channel = ctx.Store->Get(kChannels, arg);
  if (!channel) channel = ctx.Store->Lookup(kChannels, "id", arg);
  if (!channel) return support::Fail(ctx, "channel_not_found");
  const Value* is_channel = support::Field(*channel, "is_channel");
  if (support::IsTrue(*channel, "is_im") || support::IsTrue(*channel, "is_mpim") ||
      (is_channel && is_channel->is_bool() && !is_channel->bool_value())) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (support::IsTrue(*channel, "is_archived")) return support::Fail(ctx, "is_archived");

  std::string id = support::Text(*channel, "id");
  if (id.empty()) id = arg;
  const std::string login = ctx.CallerLogin().key;
  const std::string key = id + ":" + login;
  const bool already = !login.empty() && ctx.Store->Get(kMemberships, key) != nullptr;
  std::int64_t limit = iv_op_post_conversations_join_int(*channel, "max_members");
  if (limit < 1) limit = iv_op_post_conversations_join_int(*channel, "member_limit");
  if (limit > 0 && !already) {
    const twin::Store::KeyIndex* rows = ctx.Store->Where(kMemberships, "channel", id);
    auto count = static_cast<std::int64_t>(rows ? rows->size() : 0);
    if (count >= limit) return support::Fail(ctx, "too_many_members");
  }
  // Kept as the service has it: without a login nothing is stored and the
  // join still succeeds.
  if (!login.empty() && !already) {
    ctx.Store->Put(kMemberships, key, twin::Object({{"channel", id}, {"user", login}}));
  }

  const Map& c = *channel;
  std::string name = support::Text(c, "name");
  std::string normalized = support::Text(c, "name_normalized");
  std::int64_t created = iv_op_post_conversations_join_int(c, "created");
  if (created == 0) created = ctx.Now().UnixSeconds();
  std::int64_t updated = iv_op_post_conversations_join_int(c, "updated");
  if (updated == 0) updated = iv_op_post_conversations_join_millis(created);
  auto list_of = [&c](std::string_view k) {
    const Value* v = support::Field(c, k);
    return v && v->is_list() ? *v : Value::EmptyList();
  };
  MapRef parent = support::Object(c, "parent_conversation");
  MapRef view = twin::Object({
      {"id", id},
      {"name", name},
      {"name_normalized", normalized.empty() ? twin::text::ToLower(name) : normalized},
      {"created", created},
      {"updated", updated},
      {"creator", support::Text(c, "creator")},
      {"context_team_id", support::Text(c, "context_team_id")},
      {"last_read", nullptr},
      {"is_channel", true},
      {"is_im", false},
      {"is_mpim", false},
      {"is_archived", false},
      {"is_member", true},
      {"parent_conversation", parent ? Value(parent) : Value()},
      {"priority", iv_op_post_conversations_join_int(c, "priority")},
      {"unlinked", iv_op_post_conversations_join_int(c, "unlinked")},
      {"topic", support::TextObject(c, "topic")},
      {"purpose", support::TextObject(c, "purpose")},
  });
  for (std::string_view f : {"is_group", "is_private", "is_general", "is_shared", "is_ext_shared",
                             "is_org_shared", "is_pending_ext_shared"}) {
    (*view)[std::string(f)] = support::IsTrue(c, f);
  }
  for (std::string_view f :
       {"pending_connected_team_ids", "pending_shared", "previous_names", "shared_team_ids"}) {
    (*view)[std::string(f)] = list_of(f);
  }
  MapRef answer = twin::Object({{"ok", true}, {"channel", view}});
  if (already) {
    (*answer)["warning"] = "already_in_channel";
    (*answer)["response_metadata"] =
        Value(twin::Object({{"warnings", twin::Array({Value("already_in_channel")})}}));
  }
  ctx.JSON(200, Value(answer));
}

}  // namespace slack
