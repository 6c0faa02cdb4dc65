/*
 * Declares the derived indexes of messages, reactions and pins, and the reads built on them. Each
 * bucket function takes a record's key and the record, and returns either the bucket text or
 * nullopt to leave the record out of that index. MessagesAt asks the "ts" field index and the
 * untimed-by-timestamp index together. WithKeyPrefix binary-searches a key-ordered row list
 * instead of scanning it.
 */
#include "slack/methods/items_lookup.h"

#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <utility>

namespace slack::items {

namespace {

constexpr std::string_view kMessages = "state_message";
constexpr std::string_view kReactions = "state_reaction";
constexpr std::string_view kPins = "state_pin";

// The field's text, or "" when absent or not text; a view into the record.
// Bucket functions run on every write of their register (every post, for
// messages), so they read in place instead of copying the texts.
std::string_view TextView(const twin::Map& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end() || !it->second.is_string()) return {};
  return it->second.string_value();
}

// Falls back to second only when first is absent, not text or empty; for example
// {"timestamp":"","ts":"1.2"} gives "1.2".
std::string_view TextOrView(const twin::Map& m, std::string_view first, std::string_view second) {
  std::string_view v = TextView(m, first);
  return v.empty() ? TextView(m, second) : v;
}

// A message with a non-empty "ts" is already reachable through the "ts" field index, so only
// untimed messages that have a usable "timestamp" are filed here.
std::optional<std::string> UntimedByTimestamp(std::string_view, const twin::Map& m) {
  if (!TextView(m, "ts").empty()) return std::nullopt;
  std::string_view timestamp = TextView(m, "timestamp");
  if (timestamp.empty()) return std::nullopt;
  return std::string(timestamp);
}

std::optional<std::string> ReactionTs(std::string_view, const twin::Map& r) {
  std::string_view ts = TextOrView(r, "timestamp", "ts");
  if (ts.empty()) return std::nullopt;
  return std::string(ts);
}

std::optional<std::string> UnplacedPin(std::string_view, const twin::Map& p) {
  if (!TextView(p, "channel").empty()) return std::nullopt;
  return std::string();
}

std::optional<std::string> PinFoldedChannel(std::string_view, const twin::Map& p) {
  std::string_view channel = TextView(p, "channel");
  if (channel.empty()) return std::nullopt;
  return twin::text::FoldKey(channel);
}

std::optional<std::string> PinItem(std::string_view, const twin::Map& p) {
  std::string_view channel = TextOrView(p, "channel", "channel_id");
  std::string_view ts = TextOrView(p, "ts", "timestamp");
  if (channel.empty() || ts.empty()) return std::nullopt;
  // Because both fallbacks feed ItemKey, a pin reads the same bucket whether it names its channel
  // by "channel" or by "channel_id".
  return ItemKey(channel, ts);
}

}  // namespace

std::vector<twin::StoreIndex> Indexes() {
  return {
      {std::string(kMessages), std::string(kUntimedByTimestamp), "", UntimedByTimestamp},
      {std::string(kReactions), std::string(kReactionsByTs), "", ReactionTs},
      {std::string(kReactions), "file", "", {}},
      {std::string(kReactions), "file_comment", "", {}},
      {std::string(kPins), "ts", "", {}},
      {std::string(kPins), "channel", "", {}},
      {std::string(kPins), std::string(kUnplacedPins), "", UnplacedPin},
      {std::string(kPins), std::string(kPinsByFoldedChannel), "", PinFoldedChannel},
      {std::string(kPins), std::string(kPinsByItem), "", PinItem},
  };
}

// The length prefix makes the split point unambiguous: ("C1","23") gives "2:C123" while
// ("C12","3") gives "3:C123".
std::string ItemKey(std::string_view channel, std::string_view ts) {
  std::string out = std::to_string(channel.size());
  out.push_back(':');
  out.append(channel);
  out.append(ts);
  return out;
}

std::string TextOr(const twin::Map& m, std::string_view first, std::string_view second) {
  return std::string(TextOrView(m, first, second));
}

std::vector<const twin::Store::Entry*> MessagesAt(const twin::Store& store, std::string_view ts) {
  // One query over both buckets. For "1.2" it matches a message whose ts is "1.2" and also one
  // with no ts whose timestamp is "1.2".
  return store.WhereAny(kMessages, {{"ts", ts}, {kUntimedByTimestamp, ts}});
}

std::vector<const twin::Store::Entry*> WithKeyPrefix(const twin::Store::KeyIndex* rows,
                                                     std::string_view prefix) {
  std::vector<const twin::Store::Entry*> out;
  if (rows == nullptr) return out;
  // A probe entry that has the prefix as its key and no record lets lower_bound find the first key
  // not below the prefix. Keys beginning with the prefix are contiguous from there, so the loop
  // stops at the first key that does not.
  const twin::Store::Entry probe{std::string(prefix), nullptr};
  for (auto it = std::lower_bound(rows->begin(), rows->end(), &probe, twin::Store::KeyOrder{});
       it != rows->end() && (*it)->first.starts_with(prefix); ++it) {
    out.push_back(*it);
  }
  return out;
}

}  // namespace slack::items
