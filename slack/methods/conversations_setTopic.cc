// POST /conversations.setTopic: sets a channel's topic and posts a
// "channel_topic" message into it.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "slack/methods/channels.h"
#include "slack/methods/conversations_lifecycle.h"
#include "slack/methods/conversations_lookup.h"
#include "slack/methods/conversations_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;
namespace rules = conversations::rules;

// Starts from empty defaults and overwrites only the fields the stored purpose holds; an absent
// purpose gives "", "" and 0.
Value PurposeObject(const Map& channel) {
  MapRef out = twin::Object({{"value", ""}, {"creator", ""}, {"last_set", 0}});
  if (MapRef purpose = support::Object(channel, "purpose")) {
    for (std::string_view k : {"value", "creator", "last_set"}) {
      if (const Value* v = support::Field(*purpose, k)) (*out)[std::string(k)] = *v;
    }
  }
  return Value(out);
}

// Differs from setPurpose's check: a true is_member flag passes first, then three exact key
// shapes, then a pair search.
bool IsMember(twin::Ctx& ctx, const Map& channel, const std::string& arg,
              const std::string& login) {
  // Kept as the service has it: the channel's flag admits every caller.
  if (support::IsTrue(channel, "is_member")) return true;
  if (login.empty()) return false;
  // For arg "C1" and login "U1" the keys tried are "C1:U1", "C1/U1" and "U1:C1".
  for (const std::string& key : {arg + ":" + login, arg + "/" + login, login + ":" + arg}) {
    if (ctx.Store->Get(world::kMemberships, key)) return true;
  }
  // Both texts are non-empty: a record naming them holds them as texts.
  return channels::HasMembershipPair(*ctx.Store, arg, login);
}

}  // namespace

// Checks run as: missing channel, missing topic, not found, archived, membership, length, kind,
// then a scope refusal stored on the channel.
void ConversationsSetTopic(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const std::string arg = support::Text(args, "channel");
  if (arg.empty()) return support::MissingFields(ctx, {"channel"});
  const Value* topic_v = support::Field(args, "topic");
  // A topic that is present but not a text answers as missing, unlike setPurpose, which stores it
  // empty.
  if (topic_v == nullptr || !topic_v->is_string()) return support::MissingFields(ctx, {"topic"});
  const std::string topic = topic_v->string_value();

  const support::FoundRecord found = channels::FindChannel(*ctx.Store, arg);
  const MapRef& channel = found.record;
  if (!channel) return support::Fail(ctx, "channel_not_found");
  if (support::IsTrue(*channel, "is_archived")) return support::Fail(ctx, "is_archived");
  const std::string login = ctx.CallerLogin().key;
  if (!IsMember(ctx, *channel, arg, login)) return support::Fail(ctx, "not_in_channel");
  if (rules::TopicTooLong(topic)) return support::Fail(ctx, "too_long");
  if (rules::NoKind(*channel, {"is_channel", "is_group", "is_im", "is_mpim"})) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  // A channel record that carries x_missing_scope_needed refuses every caller; the provided scopes
  // default to "channels:read".
  if (std::string needed = support::Text(*channel, "x_missing_scope_needed"); !needed.empty()) {
    std::string provided = support::Text(*channel, "x_missing_scope_provided");
    return support::FailMissingScope(ctx, needed, provided.empty() ? "channels:read" : provided);
  }

  // One reading of the clock supplies both units, so they describe the same instant.
  twin::Time now = ctx.Now();
  const std::int64_t seconds = now.UnixSeconds();
  const std::int64_t millis = now.UnixMillis();
  MapRef copy = twin::CopyRecord(channel);
  MapRef topic_obj = twin::Object({{"value", topic}, {"creator", login}, {"last_set", seconds}});
  (*copy)["topic"] = topic_obj;
  (*copy)["updated"] = millis;
  if (support::Text(*copy, "id").empty()) (*copy)["id"] = arg;
  // Stored back under the key it was found under, whatever its id.
  ctx.Store->Put(world::kChannels, found.key, copy);

  // The ts combines the seconds with a counter, so two topics set in the same second get distinct
  // message keys "arg:ts".
  std::string ts = support::MessageTs(seconds, ctx.NextSeq("message:ts"));
  ctx.Store->Put(world::kMessages, arg + ":" + ts,
                 twin::Object({{"type", "message"},
                               {"subtype", "channel_topic"},
                               {"user", login},
                               {"text", "set the channel topic: " + topic},
                               {"topic", topic},
                               {"ts", ts},
                               {"channel", arg}}));

  const Map& c = *copy;
  // Returns the stored value whatever its type, or the default when the field is absent.
  auto stored_or = [&c](std::string_view k, Value dflt) {
    const Value* v = support::Field(c, k);
    return v ? *v : dflt;
  };
  const Value* name = support::Field(c, "name");
  // name_normalized falls back to the name only when absent, not when stored empty.
  Value normalized = stored_or("name_normalized", name ? *name : Value(""));
  MapRef view = twin::Object({
      {"id", stored_or("id", Value())},
      {"name", name ? *name : Value("")},
      {"name_normalized", normalized},
      {"created", stored_or("created", 0)},
      {"creator", stored_or("creator", "")},
      {"updated", millis},
      {"last_read", nullptr},
      {"is_archived", false},
      {"is_channel", stored_or("is_channel", true)},
      {"is_member", true},
      {"latest", stored_or("latest", Value())},
      {"parent_conversation", stored_or("parent_conversation", Value())},
      {"topic", topic_obj},
      {"purpose", PurposeObject(c)},
  });
  // Each of these flags is copied as stored, defaulting to false.
  for (std::string_view f :
       {"is_group", "is_im", "is_mpim", "is_private", "is_general", "is_shared", "is_ext_shared",
        "is_org_shared", "is_pending_ext_shared"}) {
    (*view)[std::string(f)] = stored_or(f, false);
  }
  for (std::string_view f :
       {"pending_connected_team_ids", "pending_shared", "previous_names", "shared_team_ids"}) {
    (*view)[std::string(f)] = stored_or(f, Value::EmptyList());
  }
  for (std::string_view f : {"unlinked", "unread_count", "unread_count_display"}) {
    (*view)[std::string(f)] = stored_or(f, 0);
  }
  // context_team_id appears in the answer only when the record stores it.
  if (const Value* team = support::Field(c, "context_team_id")) (*view)["context_team_id"] = *team;
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", view}})));
}

}  // namespace slack
