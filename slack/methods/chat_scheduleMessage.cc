// POST /chat.scheduleMessage: stores a scheduled message. Nothing ever
// delivers it; blocks and attachments appear only in this answer.
#include <twin/ctx.h>
#include <twin/json.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/chat.h"
#include "slack/methods/chat_lookup.h"
#include "slack/methods/messages.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

// 120 days of 86400 seconds each; post_at may lie at most this far after now.
constexpr std::int64_t kMaxAheadSeconds = 10368000;  // 120 days
constexpr std::size_t kMaxTextBytes = 40000;
// The check below fails once 30 scheduled messages are already filed for the channel, so the 31st
// is refused.
constexpr std::size_t kMaxPerChannel = 30;

constexpr std::array<std::string_view, 12> kBlockTypes = {
    "actions", "call",  "context",  "divider",   "file",    "header",
    "image",   "input", "markdown", "rich_text", "section", "video"};

// given=false means nothing usable was sent: absent, null, blank, JSON null or an empty list.
// given with valid=false means an unreadable or bad list. list is set only when both flags are
// true.
struct ScheduleBlocks {
  bool given = false;
  bool valid = false;
  ListRef list;
};

ScheduleBlocks ReadBlocks(const Map& args) {
  const Value* v = support::Field(args, "blocks");
  if (v == nullptr || v->is_null()) return {};
  ListRef list;
  if (v->is_list()) {
    list = v->list();
  } else if (v->is_string()) {
    std::string_view t = twin::text::TrimSpace(v->string_value());
    if (t.empty()) return {};
    twin::json::ReadResult r = twin::json::Read(t);
    // A string that parses to neither a list nor null, or fails to parse (for example "{}" or
    // "["), counts as given but invalid.
    if (!r.ok || !(r.value.is_list() || r.value.is_null())) return {true, false, nullptr};
    if (r.value.is_null()) return {};
    list = r.value.list();
  } else {
    return {true, false, nullptr};
  }
  // An empty list counts as not given, so "[]" alone ends in no_text unless other content is
  // present.
  if (list->empty()) return {};
  for (const Value& b : *list) {
    if (!b.is_map()) return {true, false, nullptr};
    std::string type = support::Text(*b.map(), "type");
    // A missing type reads as empty, matches no known type, and makes the blocks invalid.
    bool known = false;
    for (std::string_view k : kBlockTypes) known = known || k == type;
    if (!known) return {true, false, nullptr};
  }
  return {true, true, list};
}

// Any non-null value that is not a list or string counts as attachments. A string counts unless it
// is blank or exactly "[]", so " [ ] " trims to "[ ]" and counts.
bool HasAttachments(const Map& args) {
  const Value* v = support::Field(args, "attachments");
  if (v == nullptr || v->is_null()) return false;
  if (v->is_list()) return !v->list()->empty();
  if (v->is_string()) {
    std::string_view t = twin::text::TrimSpace(v->string_value());
    return !t.empty() && t != "[]";
  }
  return true;
}

// Checks, in order, the channel's is_member flag, its "members" list, the membership key forms
// plus the reversed "login:channel" key, and finally the member index bucket. A record found under
// any of these keys counts whatever its fields hold.
bool IsMember(twin::Ctx& ctx, const Map& channel, const std::string& channel_id,
              const std::string& login) {
  if (support::IsTrue(channel, "is_member")) return true;
  if (const Value* members = support::Field(channel, "members"); members && members->is_list()) {
    for (const Value& m : *members->list()) {
      if (m.is_string() && m.string_value() == login) return true;
    }
  }
  std::vector<std::string> keys = support::KeyForms({channel_id, login}, {":", "/", "|", "#"});
  keys.push_back(login + ":" + channel_id);
  for (const std::string& key : keys) {
    if (ctx.Store->Get(world::kMemberships, key)) return true;
  }
  // The bucket of records whose channel ("channel", else "channel_id") and
  // user ("user", else "user_id") are these.
  return ctx.Store->Where(world::kMemberships, chat::kMembershipsByMember,
                          chat::MemberBucket(channel_id, login)) != nullptr;
}

// Sets key from a non-empty text, only while the key is unset.
void SetOnce(Map& m, std::string_view key, const std::string& text) {
  // The first non-empty text stored for a key stays; later calls leave it alone.
  if (!text.empty() && !m.contains(key)) m.emplace(std::string(key), text);
}

}  // namespace

// Steps run in this order: channel, membership, post_at, time window, content, markdown conflict,
// length, blocks, per-channel cap. The first step that fails sends the answer. Only the id,
// channel, post_at, text and creation time are stored.
void ChatScheduleMessage(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();

  const std::string channel_arg = support::Text(args, "channel");
  std::optional<world::TargetChannel> target =
      world::Target(ctx, world::FindChannel(*ctx.Store, channel_arg), channel_arg);
  if (!target) return;
  const MapRef channel = target->record;
  const std::string& channel_id = target->id;
  const std::string login = ctx.CallerLogin().key;
  // A caller without a login key skips the membership check entirely.
  if (!login.empty() && !IsMember(ctx, *channel, channel_id, login)) {
    support::Fail(ctx, "not_in_channel");
    return;
  }
  const Value* post_at_arg = support::Field(args, "post_at");
  twin::IntResult post_at = post_at_arg ? twin::ParseUnixSeconds(*post_at_arg) : twin::IntResult{};
  if (!post_at.ok) {
    support::Fail(ctx, "invalid_time");
    return;
  }
  const std::int64_t now = ctx.Now().UnixSeconds();
  // A post_at equal to now also fails.
  if (post_at.value <= now) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  // For example, with now at 1000, a post_at of 10369000 is exactly at the limit and passes; one
  // second later fails.
  if (post_at.value - now > kMaxAheadSeconds) {
    support::Fail(ctx, "time_too_far");
    return;
  }
  const std::string text = support::Text(args, "text");
  const std::string markdown = support::Text(args, "markdown_text");
  ScheduleBlocks blocks = ReadBlocks(args);
  // Blocks count as content here even when they are invalid, so they reach the invalid_blocks
  // check below instead of no_text.
  if (text.empty() && markdown.empty() && !blocks.given && !HasAttachments(args)) {
    support::Fail(ctx, "no_text");
    return;
  }
  // Because invalid blocks still count as given, markdown sent with bad blocks reports the
  // conflict before invalid_blocks.
  if (!markdown.empty() && (!text.empty() || blocks.given)) {
    support::Fail(ctx, "markdown_text_conflict");
    return;
  }
  // Both limits count bytes, not code points.
  if (text.size() > kMaxTextBytes || markdown.size() > kMaxTextBytes) {
    support::Fail(ctx, "msg_too_long");
    return;
  }
  if (blocks.given && !blocks.valid) {
    support::Fail(ctx, "invalid_blocks");
    return;
  }
  // Filed by "channel_id", else "channel".
  const twin::Store::KeyIndex* in_channel_rows =
      ctx.Store->Where(world::kScheduledMessages, chat::kScheduledByChannel, channel_id);
  // A missing bucket means the channel has no scheduled messages yet.
  std::size_t in_channel = in_channel_rows ? in_channel_rows->size() : 0;
  if (in_channel >= kMaxPerChannel) {
    support::Fail(ctx, "restricted_too_many");
    return;
  }

  // The id is "Q" followed by the next scheduled message counter value, padded by PadInt to width
  // 10.
  const std::string id = std::string("Q") +=
      twin::text::PadInt(ctx.NextSeq("scheduled_message:scheduled_message_id"), 10);
  // Markdown is stored as the text only when text is empty.
  const std::string stored_text = text.empty() ? markdown : text;
  // Blocks, attachments and sender fields are not stored.
  ctx.Store->Put(world::kScheduledMessages, id,
                 twin::Object({{"scheduled_message_id", id},
                               {"channel_id", channel_id},
                               {"post_at", post_at.value},
                               {"text", stored_text},
                               {"date_created", now}}));
  ListRef answer_blocks;
  if (blocks.given) {
    // The client's list is answered as read, without block ids filled in.
    answer_blocks = blocks.list;
  } else {
    Value element(twin::Object({{"type", "text"}, {"text", stored_text}}));
    Value section(
        twin::Object({{"type", "rich_text_section"}, {"elements", Value(twin::Array({element}))}}));
    // The default block id is "b" followed by the unpadded counter value, for example "b7".
    answer_blocks = twin::Array({Value(
        twin::Object({{"type", "rich_text"},
                      {"block_id", std::string("b") += std::to_string(ctx.NextSeq("block:id"))},
                      {"elements", Value(twin::Array({section}))}}))});
  }

  MapRef message =
      twin::Object({{"type", "message"}, {"text", stored_text}, {"blocks", answer_blocks}});
  // The login goes first, so "user" always holds the login key when there is one.
  SetOnce(*message, "user", login);
  if (MapRef caller = call.caller_record()) {
    const Map& rec = *caller;
    SetOnce(*message, "team", support::Text(rec, "team_id"));
    // Because SetOnce keeps the first value, the record's own team_id, bot_id and app_id take
    // precedence over those in profile and bot_profile.
    SetOnce(*message, "bot_id", support::Text(rec, "bot_id"));
    SetOnce(*message, "app_id", support::Text(rec, "app_id"));
    if (MapRef profile = support::Object(rec, "profile")) {
      SetOnce(*message, "bot_id", support::Text(*profile, "bot_id"));
      SetOnce(*message, "app_id", support::Text(*profile, "api_app_id"));
    }
    if (MapRef bot_profile = support::Object(rec, "bot_profile")) {
      (*message)["bot_profile"] = bot_profile;
      SetOnce(*message, "app_id", support::Text(*bot_profile, "app_id"));
      SetOnce(*message, "bot_id", support::Text(*bot_profile, "id"));
    }
  }
  // The channel's team fields apply only when the caller record gave no team_id. The first
  // non-empty one of team_id, team and context_team_id wins.
  for (std::string_view field : {"team_id", "team", "context_team_id"}) {
    SetOnce(*message, "team", support::Text(*channel, field));
  }
  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"channel", channel_id},
                                    {"scheduled_message_id", id},
                                    {"post_at", post_at.value},
                                    {"message", message}})));
}

}  // namespace slack
