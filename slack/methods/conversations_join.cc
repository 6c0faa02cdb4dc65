// POST /conversations.join: makes the caller a member of a channel and
// answers the channel.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "slack/methods/channels.h"
#include "slack/methods/conversations_lifecycle.h"
#include "slack/methods/conversations_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;
namespace rules = conversations::rules;

}  // namespace

void ConversationsJoin(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const Value* channel_v = support::Field(args, "channel");
  if (channel_v == nullptr || !channel_v->is_string() ||
      twin::text::IsBlank(channel_v->string_value())) {
    return support::Fail(ctx, "invalid_arguments");
  }
  // Only emptiness is judged on the trimmed text; the lookup uses it as sent.
  const std::string arg = channel_v->string_value();
  MapRef channel = ctx.Store->Lookup(world::kChannels, "id", arg);
  if (!channel) return support::Fail(ctx, "channel_not_found");
  if (rules::IsDirect(*channel) || rules::IsFalse(*channel, "is_channel")) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (support::IsTrue(*channel, "is_archived")) return support::Fail(ctx, "is_archived");

  std::string id = support::Text(*channel, "id");
  if (id.empty()) id = arg;
  const std::string login = ctx.CallerLogin().key;
  const std::string key = id + ":" + login;
  const bool already = !login.empty() && ctx.Store->Get(world::kMemberships, key) != nullptr;
  std::int64_t limit = support::Int(*channel, "max_members");
  if (limit < 1) limit = support::Int(*channel, "member_limit");
  if (limit > 0 && !already) {
    const twin::Store::KeyIndex* rows = ctx.Store->Where(world::kMemberships, "channel", id);
    auto count = static_cast<std::int64_t>(rows ? rows->size() : 0);
    if (count >= limit) return support::Fail(ctx, "too_many_members");
  }
  // Kept as the service has it: without a login nothing is stored and the
  // join still succeeds.
  if (!login.empty() && !already) {
    ctx.Store->Put(world::kMemberships, key, twin::Object({{"channel", id}, {"user", login}}));
  }

  const Map& c = *channel;
  std::string name = support::Text(c, "name");
  std::string normalized = support::Text(c, "name_normalized");
  std::int64_t created = support::Int(c, "created");
  if (created == 0) created = ctx.Now().UnixSeconds();
  std::int64_t updated = support::Int(c, "updated");
  if (updated == 0) updated = channels::SaturatingMillis(created);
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
      {"priority", support::Int(c, "priority")},
      {"unlinked", support::Int(c, "unlinked")},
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
