/*
 * Reads identities out of stored messages, memberships and channels, and turns each reading into a
 * bucket function for LookupIndexes. The public readers, such as IdentifyMessage, PairKey,
 * MembershipChannel, TrueFlag and MemberKey, serve both the handlers and these bucket functions,
 * so an index lookup and a direct read compute the same text. A bucket function that answers
 * nullopt leaves the record out of that index. Some indexes are therefore sparse, such as
 * unordered timestamps, pinned messages and group channels.
 */
#include "slack/methods/conversations_lookup.h"

#include <twin/page.h>
#include <twin/text.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "slack/methods/support.h"

namespace slack::conversations {

namespace {

// The field's text, or "" when it holds none. Valid while record is.
std::string_view TextView(const twin::Map& record, std::string_view field) {
  const twin::Value* v = support::Field(record, field);
  // The view points into the record's stored string. A missing or non-text field gives an empty
  // view.
  return v != nullptr && v->is_string() ? std::string_view(v->string_value()) : std::string_view();
}

// IdentifyMessage without copies: views into key and record.
std::pair<std::string_view, std::string_view> IdentityViews(std::string_view key,
                                                            const twin::Map& record) {
  std::string_view channel = TextView(record, "channel");
  std::string_view ts = TextView(record, "ts");
  // For example, "a:b/c" cuts at the "/" into channel "a:b" and ts "c". ":abc" has its only
  // separator first, so nothing splits and the ts is the whole key.
  const std::size_t at = key.find_last_of(":/|#");
  const bool split = at != std::string_view::npos && at != 0 && at + 1 != key.size();
  // The record's own non-empty "channel" text wins even when the key splits.
  if (channel.empty() && split) channel = key.substr(0, at);
  if (ts.empty()) ts = split ? key.substr(at + 1) : key;
  return {channel, ts};
}

// Up to this many digits on either side of the point, a decimal text always
// reads as a finite float.
constexpr std::size_t kPlainDigits = 30;

// Digits, or digits "." digits, neither run longer than kPlainDigits: the
// form every ts the twin draws has.
bool PlainDecimal(std::string_view s) {
  auto digits = [](std::string_view run) {
    return !run.empty() && run.size() <= kPlainDigits &&
           std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t point = s.find('.');
  // "12" and "12.5" pass. ".5" fails on its empty run, and "1.2.3" fails because "2.3" is not all
  // digits, so both go on to the float reader.
  if (point == std::string_view::npos) return digits(s);
  return digits(s.substr(0, point)) && digits(s.substr(point + 1));
}

}  // namespace

MessageIdentity IdentifyMessage(std::string_view key, const twin::Map& record) {
  auto [channel, ts] = IdentityViews(key, record);
  return {std::string(channel), std::string(ts)};
}

bool OrdersAsNumber(std::string_view ts) {
  // The common case answers without the float reader's copy of the text.
  if (PlainDecimal(ts)) return true;
  // Other texts go to twin::text::ParseFloat, and a NaN result is refused.
  const std::optional<double> v = twin::text::ParseFloat(ts);
  return v && !std::isnan(*v);
}

std::string PairKey(std::string_view channel, std::string_view user) {
  // The length prefix keeps pairs apart. For example, ("ab","c") gives "2:abc", while ("a","bc")
  // gives "1:abc".
  std::string out = std::to_string(channel.size());
  out.push_back(':');
  out.append(channel);
  out.append(user);
  return out;
}

std::string MembershipChannel(const twin::Map& membership) {
  std::string_view channel = TextView(membership, "channel");
  // "channel_id" is read only when "channel" is missing, non-text or empty.
  if (channel.empty()) channel = TextView(membership, "channel_id");
  return std::string(channel);
}

bool TrueFlag(const twin::Value* v) {
  if (v == nullptr) return false;
  if (v->is_bool()) return v->bool_value();
  // The text must match exactly, so "TRUE" or "yes" is false.
  if (v->is_string()) return v->string_value() == "true" || v->string_value() == "1";
  // A number counts by its twin::AsFloat value against 0.
  if (v->is_number()) return twin::AsFloat(*v).value != 0;
  return false;
}

std::string MemberKey(const std::vector<std::string>& ids) {
  std::vector<std::string> clean;
  for (const std::string& id : ids) {
    // For example, {" U2", "U1", "", "U2"} gives "U1,U2".
    std::string t(twin::text::TrimSpace(id));
    if (!t.empty()) clean.push_back(std::move(t));
  }
  std::sort(clean.begin(), clean.end());
  clean.erase(std::unique(clean.begin(), clean.end()), clean.end());
  return support::Join(clean, ",");
}

std::string RecordMemberKey(const twin::Map& channel) {
  const twin::Value* members = support::Field(channel, "members");
  if (members == nullptr || !members->is_list()) return "";
  std::vector<std::string> ids;
  for (const twin::Value& e : *members->list())
    ids.push_back(e.is_string() ? e.string_value() : "");
  return MemberKey(ids);
}

namespace {

std::optional<std::string> UnorderedMessageBucket(std::string_view key, const twin::Map& record) {
  auto [channel, ts] = IdentityViews(key, record);
  // Only a message with a non-empty ts that fails OrdersAsNumber is filed, under its identified
  // channel, which may be "".
  if (ts.empty() || OrdersAsNumber(ts)) return std::nullopt;
  return std::string(channel);
}

std::optional<std::string> MembershipPairBucket(std::string_view, const twin::Map& record) {
  const twin::Value* channel = support::Field(record, "channel");
  const twin::Value* user = support::Field(record, "user");
  // Both fields must be texts, but empty texts are still filed here, unlike the user-field
  // buckets.
  if (channel == nullptr || !channel->is_string() || user == nullptr || !user->is_string()) {
    return std::nullopt;
  }
  return PairKey(channel->string_value(), user->string_value());
}

std::optional<std::string> MembershipChannelUserBucket(const twin::Map& record,
                                                       std::string_view field) {
  const std::string_view user = TextView(record, field);
  // An empty user text leaves the record out, while the channel part may be "".
  if (user.empty()) return std::nullopt;
  return PairKey(MembershipChannel(record), user);
}

std::optional<std::string> GroupBucket(std::string_view, const twin::Map& record) {
  if (!TrueFlag(support::Field(record, "is_mpim"))) return std::nullopt;
  std::string key = RecordMemberKey(record);
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<std::string> LowerTextBucket(const twin::Map& record, std::string_view field) {
  const std::string_view text = TextView(record, field);
  // An empty name is left out. A non-empty name is filed lower cased.
  if (text.empty()) return std::nullopt;
  return twin::text::ToLower(text);
}

}  // namespace

bool ShownInHistory(const twin::Map& message) {
  auto text = [&message](std::string_view name) -> const std::string* {
    auto it = message.find(name);
    return it != message.end() && it->second.is_string() ? &it->second.string_value() : nullptr;
  };
  const std::string* thread_ts = text("thread_ts");
  // A missing, non-text or empty thread_ts means a top-level message.
  if (thread_ts == nullptr || thread_ts->empty()) return true;
  // The thread's parent message, whose ts equals its thread_ts, is shown.
  if (const std::string* ts = text("ts"); ts != nullptr && *ts == *thread_ts) return true;
  // reply_broadcast must be the boolean true, so the text "true" does not count here, unlike in
  // TrueFlag.
  if (auto b = message.find("reply_broadcast");
      b != message.end() && b->second.is_bool() && b->second.bool_value()) {
    return true;
  }
  const std::string* subtype = text("subtype");
  return subtype != nullptr && *subtype == "thread_broadcast";
}

bool PinnedMessage(const twin::Map& message) {
  auto it = message.find("pinned_to");
  return it != message.end() && it->second.is_list() && !it->second.list()->empty();
}

std::vector<twin::StoreIndex> LookupIndexes() {
  // Each closure keeps its own moved copy of the field name, so one helper serves "user",
  // "user_id" and "member".
  auto user_field = [](std::string field) -> twin::IndexKey {
    return [field = std::move(field)](std::string_view, const twin::Map& record) {
      return MembershipChannelUserBucket(record, field);
    };
  };
  auto lower_text = [](std::string field) -> twin::IndexKey {
    return [field = std::move(field)](std::string_view, const twin::Map& record) {
      return LowerTextBucket(record, field);
    };
  };
  // The channel a message's "channel" text names, when keep holds for it.
  auto channel_when = [](bool (*keep)(const twin::Map&)) -> twin::IndexKey {
    return [keep](std::string_view, const twin::Map& record) -> std::optional<std::string> {
      auto it = record.find("channel");
      // A message without a "channel" text is left out, even when keep holds for it.
      if (it == record.end() || !it->second.is_string() || !keep(record)) return std::nullopt;
      return it->second.string_value();
    };
  };
  // Each entry names the table, the index, an ordering field and the bucket function. Only the
  // history index names "ts", matching its reading by time.
  return {
      {"state_message", std::string(kUnorderedMessages), "", UnorderedMessageBucket},
      {"state_message", std::string(kHistoryMessages), "ts", channel_when(ShownInHistory)},
      {"state_message", std::string(kPinnedMessages), "", channel_when(PinnedMessage)},
      {"state_membership", std::string(kMembershipPairs), "", MembershipPairBucket},
      {"state_membership", std::string(kMembershipChannels), "",
       [](std::string_view, const twin::Map& record) -> std::optional<std::string> {
         return MembershipChannel(record);
       }},
      {"state_membership", std::string(kMembershipChannelUser), "", user_field("user")},
      {"state_membership", std::string(kMembershipChannelUserId), "", user_field("user_id")},
      {"state_membership", std::string(kMembershipChannelMember), "", user_field("member")},
      {"state_channel", std::string(kGroupsByMembers), "", GroupBucket},
      {"state_channel", std::string(kLowerNames), "", lower_text("name")},
      {"state_channel", std::string(kLowerNormalizedNames), "", lower_text("name_normalized")},
  };
}

}  // namespace slack::conversations
