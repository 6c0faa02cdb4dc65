// POST /chat.scheduledMessages.list: pages through every scheduled message,
// seeded or new, sorted by id. No scope or membership test; the credential
// is tested after the arguments.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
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
constexpr std::string_view kScheduled = "state_scheduled_message";
constexpr std::int64_t kDefaultLimit = 100;

bool smlist_formLooksValid(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return true;
  if (raw.front() == '{' || raw.front() == '[') return false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (!piece.empty() && piece.find('=') == std::string_view::npos) return false;
  }
  return true;
}

// A bound is active only when it is present, not null and above zero.
std::int64_t smlist_bound(const Map& args, std::string_view key) {
  const Value* v = support::Field(args, key);
  if (v == nullptr || v->is_null()) return 0;
  std::int64_t n = twin::AsInt64(*v);
  return n > 0 ? n : 0;
}

Value smlist_item(const Map& rec) {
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

std::string smlist_key(const Value& item) { return twin::AsString(*item.Find("id")); }

}  // namespace

void Handle_iv_op_post_chat_scheduledMessages_list(twin::Ctx& ctx) {
  twin::BodyResultValue body = ctx.BodyResult();
  bool json_label = support::ContainsAny(support::LowerContentType(ctx), {"application/json"});
  if (!json_label) {
    if (body.decode != twin::BodyDecode::kDecoded || !smlist_formLooksValid(ctx.RawBody())) {
      support::Fail(ctx, "invalid_form_data");
      return;
    }
  } else {
    switch (body.decode) {
      case twin::BodyDecode::kInvalidJSON:
        support::Fail(ctx, "invalid_json");
        return;
      case twin::BodyDecode::kNotObject:
        support::Fail(ctx, "json_not_object");
        return;
      case twin::BodyDecode::kUnaccepted:
        support::Fail(ctx, "invalid_form_data");
        return;
      case twin::BodyDecode::kDecoded:
        break;
    }
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;

  const std::string channel = support::Text(args, "channel");
  if (!channel.empty() && !ctx.Store->Get(kChannels, channel) &&
      !ctx.Store->Lookup(kChannels, "id", channel)) {
    support::Fail(ctx, "invalid_channel");
    return;
  }
  const std::int64_t oldest = smlist_bound(args, "oldest");
  const std::int64_t latest = smlist_bound(args, "latest");
  std::vector<Value> items;
  std::vector<MapRef> records;
  if (channel.empty()) {
    records = ctx.Store->All(kScheduled);
  } else {
    records = ctx.Store->RecordsWhere(kScheduled, "channel_id", channel);
  }
  for (const MapRef& rec : records) {
    Value item = smlist_item(*rec);
    std::int64_t post_at = item.Find("post_at")->int_value();
    if ((oldest > 0 && post_at < oldest) || (latest > 0 && post_at > latest)) continue;
    items.push_back(std::move(item));
  }
  twin::SortByKey(items, smlist_key);

  const std::string cursor = support::Text(args, "cursor");
  if (!cursor.empty() && !twin::Page(items, smlist_key, 1, cursor).ok) {
    support::Fail(ctx, "invalid_cursor");
    return;
  }
  for (std::string_view key : {"channel", "cursor", "latest", "oldest", "team_id"}) {
    const Value* v = support::Field(args, key);
    if (v && !v->is_null() && !v->is_string() && !v->is_number()) {
      support::Fail(ctx, "invalid_arguments");
      return;
    }
  }
  const Value* limit_arg = support::Field(args, "limit");
  if (limit_arg && !limit_arg->is_null() &&
      (limit_arg->is_bool() || !twin::AsFloat(*limit_arg).found)) {
    support::Fail(ctx, "invalid_arguments");
    return;
  }
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "invalid_auth");
    return;
  }
  std::int64_t limit = limit_arg && !limit_arg->is_null() ? twin::AsInt64(*limit_arg) : 0;
  if (limit < 1) limit = kDefaultLimit;
  twin::PageResult page = twin::Page(items, smlist_key, limit, cursor);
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
