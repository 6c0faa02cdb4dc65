// POST /chat.scheduledMessages.list: pages through every scheduled message,
// seeded or new, sorted by id. No scope or membership test; the credential
// is tested after the arguments.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/chat.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

// Used when limit is absent, null or below 1.
constexpr std::int64_t kDefaultLimit = 100;

// A bound is active only when it is present, not null and above zero.
std::int64_t Bound(const Map& args, std::string_view key) {
  const Value* v = support::Field(args, key);
  if (v == nullptr || v->is_null()) return 0;
  // A zero or negative value gives 0, which the filter below treats as no bound.
  std::int64_t n = twin::AsInt64(*v);
  return n > 0 ? n : 0;
}

// Builds the answer item from a stored record. The id falls back to "id" when scheduled_message_id
// is empty, and missing times read as 0.
Value Item(const Map& rec) {
  std::string id = support::Text(rec, "scheduled_message_id");
  if (id.empty()) id = support::Text(rec, "id");
  const Value* post_at = support::Field(rec, "post_at");
  const Value* created = support::Field(rec, "date_created");
  return Value(twin::Object({{"id", id},
                             {"channel_id", support::Text(rec, "channel_id")},
                             {"post_at", post_at ? twin::AsInt64(*post_at) : 0},
                             {"date_created", created ? twin::AsInt64(*created) : 0},
                             {"text", support::Text(rec, "text")}}));
}

// Item always sets "id", so Find returns a value for every item built here.
std::string ItemKey(const Value& item) { return twin::AsString(*item.Find("id")); }

}  // namespace

void ChatScheduledMessagesList(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();

  const std::string channel = support::Text(args, "channel");
  // A channel that is given must resolve by key or id; an unknown one fails before any other
  // check.
  if (!channel.empty() && !support::FindByKeyOrId(*ctx.Store, world::kChannels, channel).record) {
    support::Fail(ctx, "invalid_channel");
    return;
  }
  const std::int64_t oldest = Bound(args, "oldest");
  const std::int64_t latest = Bound(args, "latest");
  std::vector<Value> items;
  std::vector<MapRef> records;
  if (channel.empty()) {
    records = ctx.Store->All(world::kScheduledMessages);
  } else {
    // Matches the "channel_id" field against the channel argument as it was sent.
    records = ctx.Store->RecordsWhere(world::kScheduledMessages, "channel_id", channel);
  }
  for (const MapRef& rec : records) {
    Value item = Item(*rec);
    std::int64_t post_at = item.Find("post_at")->int_value();
    // Both bounds are inclusive: with oldest at 100, a post_at of 100 stays.
    if ((oldest > 0 && post_at < oldest) || (latest > 0 && post_at > latest)) continue;
    items.push_back(std::move(item));
  }
  // Sorting by id gives paging a fixed order for the cursor.
  twin::SortByKey(items, ItemKey);

  const std::string cursor = support::Text(args, "cursor");
  // The cursor is checked before the argument types, with a limit of 1 only for validation. A bad
  // cursor therefore answers invalid_cursor even when other fields have the wrong type.
  if (!cursor.empty() && !twin::Page(items, ItemKey, 1, cursor).ok) {
    support::Fail(ctx, "invalid_cursor");
    return;
  }
  for (std::string_view key : {"channel", "cursor", "latest", "oldest", "team_id"}) {
    const Value* v = support::Field(args, key);
    // Objects, lists and booleans fail; strings and numbers pass.
    if (v && !v->is_null() && !v->is_string() && !v->is_number()) {
      support::Fail(ctx, "invalid_arguments");
      return;
    }
  }
  const Value* limit_arg = support::Field(args, "limit");
  // A boolean limit fails outright; any other non-null value must read as a number through
  // AsFloat.
  if (limit_arg && !limit_arg->is_null() &&
      (limit_arg->is_bool() || !twin::AsFloat(*limit_arg).found)) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  // The credential is tested after the arguments, so it is no step of the
  // row.
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  std::int64_t limit = limit_arg && !limit_arg->is_null() ? twin::AsInt64(*limit_arg) : 0;
  // For example, a limit of 0 or -5 becomes 100.
  if (limit < 1) limit = kDefaultLimit;
  twin::PageResult page = twin::Page(items, ItemKey, limit, cursor);
  // Page runs again with the real limit, and a failure here is still answered as invalid_cursor.
  if (!page.ok) {
    support::Fail(ctx, "invalid_cursor");
    return;
  }
  auto list = std::make_shared<twin::List>(std::move(page.page));
  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"scheduled_messages", Value(list)},
                                    {"response_metadata",
                                     Value(twin::Object({{"next_cursor", page.next_cursor}}))}})));
}

}  // namespace slack
