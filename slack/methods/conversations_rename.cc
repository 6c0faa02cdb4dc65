// POST /conversations.rename: gives a channel a new name, keeping the old
// one in its name history.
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

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;
namespace rules = conversations::rules;

Value ListCopy(const Map& m, std::string_view key) {
  const Value* v = support::Field(m, key);
  if (v && v->is_list()) return Value(std::make_shared<List>(*v->list()));
  return Value::EmptyList();
}

Value ChannelView(const Map& c) {
  auto as_int = [&c](std::string_view k) { return support::Int(c, k); };
  auto stored = [&c](std::string_view k) {
    const Value* v = support::Field(c, k);
    return v ? *v : Value();
  };
  std::string last_read = support::Text(c, "last_read");
  MapRef out = twin::Object({
      {"id", support::Text(c, "id")},
      {"name", support::Text(c, "name")},
      {"name_normalized", support::Text(c, "name_normalized")},
      {"creator", support::Text(c, "creator")},
      {"created", as_int("created")},
      {"updated", as_int("updated")},
      {"unlinked", as_int("unlinked")},
      {"is_archived", support::BoolOr(c, "is_archived", false)},
      {"is_channel", support::BoolOr(c, "is_channel", true)},
      {"is_member", support::BoolOr(c, "is_member", true)},
      {"last_read", last_read.empty() ? std::string("0000000000.000000") : last_read},
      {"num_members", stored("num_members")},
      {"parent_conversation", stored("parent_conversation")},
      {"topic", support::TextObject(c, "topic")},
      {"purpose", support::TextObject(c, "purpose")},
  });
  for (std::string_view f :
       {"is_group", "is_im", "is_mpim", "is_general", "is_private", "is_shared", "is_ext_shared",
        "is_org_shared", "is_pending_ext_shared", "is_read_only"}) {
    (*out)[std::string(f)] = support::BoolOr(c, f, false);
  }
  for (std::string_view f :
       {"pending_connected_team_ids", "pending_shared", "shared_team_ids", "previous_names"}) {
    (*out)[std::string(f)] = ListCopy(c, f);
  }
  for (std::string_view f : {"context_team_id", "locale"}) {
    std::string t = support::Text(c, f);
    if (!t.empty()) (*out)[std::string(f)] = t;
  }
  return Value(out);
}

// A record names the pair by its own fields, each falling back on its "_id"
// form when empty: its "channel" (else "channel_id") text is the channel and
// its "user" text is the login, or it has no "user" text and its "user_id"
// text is. REQUIRES: login is not empty.
bool MemberRecord(const twin::Store& store, const std::string& channel, const std::string& login) {
  const std::string pair = conversations::PairKey(channel, login);
  if (store.Where(world::kMemberships, conversations::kMembershipChannelUser, pair) != nullptr) {
    return true;
  }
  if (const twin::Store::KeyIndex* rows =
          store.Where(world::kMemberships, conversations::kMembershipChannelUserId, pair)) {
    for (const twin::Store::Entry* e : *rows) {
      if (support::Text(*e->second, "user").empty()) return true;
    }
  }
  return false;
}

}  // namespace

void ConversationsRename(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const Value* channel_v = support::Field(args, "channel");
  const Value* name_v = support::Field(args, "name");
  if (!channel_v || !channel_v->is_string() || !name_v || !name_v->is_string()) {
    return support::Fail(ctx, "invalid_arguments");
  }
  const std::string arg = channel_v->string_value();
  const std::string name = name_v->string_value();
  if (std::string_view err = rules::NameErrorAscii(name); !err.empty()) {
    return support::Fail(ctx, err);
  }

  // Kept as the service has it: an empty argument finds a record stored
  // under the empty key.
  const support::FoundRecord found =
      arg.empty() ? support::FoundRecord{arg, ctx.Store->Get(world::kChannels, arg)}
                  : channels::FindChannel(*ctx.Store, arg);
  const std::string& found_key = found.key;
  const MapRef& channel = found.record;
  if (!channel) return support::Fail(ctx, "channel_not_found");
  if (rules::IsDirect(*channel) || support::Text(*channel, "id").starts_with("D")) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (support::IsTrue(*channel, "is_archived")) return support::Fail(ctx, "is_archived");
  const std::string login = ctx.CallerLogin().key;
  if (login.empty()) return support::Fail(ctx, "not_in_channel");
  // Kept as the service has it: a key that merely contains both texts, or
  // the creator field alone, admits the caller. The keys are walked last.
  const bool member = MemberRecord(*ctx.Store, arg, login) ||
                      support::Text(*channel, "creator") == login ||
                      rules::MembershipKeyHoldsBoth(*ctx.Store, arg, login);
  if (!member) return support::Fail(ctx, "not_in_channel");
  if (rules::IsFalse(*channel, "can_rename")) return support::Fail(ctx, "not_authorized");
  const std::string found_id = support::Text(*channel, "id");
  // Another record holding the name as its "name" or "name_normalized"
  // text takes it; the record itself and those sharing its id do not count.
  for (std::string_view field : {"name_normalized", "name"}) {
    const twin::Store::KeyIndex* rows = ctx.Store->Where(world::kChannels, field, name);
    if (rows == nullptr) continue;
    for (const twin::Store::Entry* e : *rows) {
      if (e->first == found_key) continue;
      if (!found_id.empty() && support::Text(*e->second, "id") == found_id) continue;
      return support::Fail(ctx, "name_taken");
    }
  }

  const std::int64_t now = ctx.Now().UnixSeconds();
  MapRef copy = twin::CopyRecord(channel);
  auto history = std::make_shared<List>();
  if (const Value* prev = support::Field(*channel, "previous_names"); prev && prev->is_list()) {
    *history = *prev->list();
  }
  std::string old_name = support::Text(*channel, "name");
  if (!old_name.empty() && old_name != name) history->emplace_back(old_name);
  (*copy)["name"] = name;
  (*copy)["name_normalized"] = name;
  (*copy)["previous_names"] = history;
  if (found_id.empty()) (*copy)["id"] = arg;
  (*copy)["updated"] = now;
  ctx.Store->Put(world::kChannels, found_key, copy);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", ChannelView(*copy)}})));
}

}  // namespace slack
