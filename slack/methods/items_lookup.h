// Lookups the reactions and pins methods share: the derived indexes of
// messages, reactions and pins they read, the bucket texts those indexes file
// records under, and the reads built on them. Each read answers exactly the
// records a walk of the whole register in ascending key order would select,
// in that order.
#ifndef SLACK_METHODS_ITEMS_LOOKUP_H_
#define SLACK_METHODS_ITEMS_LOOKUP_H_

#include <twin/store.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace slack::items {

// "state_message": the messages without a non-empty "ts" text, each under its
// "timestamp" text when that is non-empty (a sparse index: ordinary messages
// carry their "ts").
inline constexpr std::string_view kUntimedByTimestamp = "untimed_timestamp";
// "state_reaction": each record under its "timestamp" text, else its "ts"
// text; none when both are empty.
inline constexpr std::string_view kReactionsByTs = "item_ts";
// "state_pin": the pins without a non-empty "channel" text, under "".
inline constexpr std::string_view kUnplacedPins = "unplaced";
// "state_pin": each pin under twin::text::FoldKey of its "channel" text; none when empty.
inline constexpr std::string_view kPinsByFoldedChannel = "channel_folded";
// "state_pin": each pin under ItemKey of its "channel" text (else its
// "channel_id" text) and its "ts" text (else its "timestamp" text); none when
// either is empty.
inline constexpr std::string_view kPinsByItem = "item";

// The indexes above, with their bucket functions, and the field indexes the
// family reads ("state_pin" "ts" and "channel", "state_reaction" "file" and
// "file_comment").
std::vector<twin::StoreIndex> Indexes();

// One text per (channel, ts) pair: distinct pairs give distinct texts.
std::string ItemKey(std::string_view channel, std::string_view ts);

// The text of m's field, or of second when the first is no non-empty text;
// "" when neither is one.
std::string TextOr(const twin::Map& m, std::string_view first, std::string_view second);

// The messages whose "ts" text, or lacking a non-empty one their "timestamp"
// text, is ts, in ascending key order. REQUIRES: !ts.empty(). Valid until
// "state_message" next changes.
std::vector<const twin::Store::Entry*> MessagesAt(const twin::Store& store, std::string_view ts);

// The records of rows (null for none) whose keys begin with prefix, in
// ascending key order. Valid as long as rows is.
std::vector<const twin::Store::Entry*> WithKeyPrefix(const twin::Store::KeyIndex* rows,
                                                     std::string_view prefix);

}  // namespace slack::items

#endif  // SLACK_METHODS_ITEMS_LOOKUP_H_
