// How the conversations methods read identities out of stored records, and
// the names of the store indexes built from those readings. Each index files
// exactly the records the reading would pick out of a walk, in key order, so
// that a handler reading the index finds what the walk found first.
#ifndef SLACK_METHODS_CONVERSATIONS_LOOKUP_H_
#define SLACK_METHODS_CONVERSATIONS_LOOKUP_H_

#include <twin/store.h>
#include <twin/value.h>

#include <string>
#include <string_view>
#include <vector>

namespace slack::conversations {

// ---- messages ----

// A stored message's channel and ts: its own "channel" and "ts" texts when
// not empty, else read from its key cut at the last of ":/|#" that stands
// neither first nor last (the channel before it, the ts after it). Without
// such a separator the ts is the whole key and the channel "".
struct MessageIdentity {
  std::string channel;
  std::string ts;
};
MessageIdentity IdentifyMessage(std::string_view key, const twin::Map& record);

// True when ts reads as a float that is not NaN. Over texts that all do,
// "by number when both read and differ, else by bytes" is a strict weak
// ordering: the pairs (number, bytes) in lexicographic order.
bool OrdersAsNumber(std::string_view ts);

// Derived index of state_message: under its identified channel, each
// message whose identified ts is not empty and does not order as a number
// (sparse: a posted ts always does). A channel with no such message sorts
// consistently, so any subset of its messages sorts as the whole does.
inline constexpr std::string_view kUnorderedMessages = "conversations.unordered_ts";

// ---- memberships ----

// An unambiguous bucket text for a (channel, user) pair.
std::string PairKey(std::string_view channel, std::string_view user);

// Derived index of state_membership: under PairKey(channel, user), each
// record whose "channel" and "user" are both texts.
inline constexpr std::string_view kMembershipPairs = "conversations.channel_user";

// The channel a membership names: its "channel" text when not empty, else
// its "channel_id" text ("" when neither).
std::string MembershipChannel(const twin::Map& membership);

// Derived index of state_membership: every record under MembershipChannel.
inline constexpr std::string_view kMembershipChannels = "conversations.membership_channel";

// Derived indexes of state_membership, one per user field ("user",
// "user_id", "member"): under PairKey(MembershipChannel, that field's text),
// each record whose field holds a non-empty text.
inline constexpr std::string_view kMembershipChannelUser = "conversations.membership_channel.user";
inline constexpr std::string_view kMembershipChannelUserId =
    "conversations.membership_channel.user_id";
inline constexpr std::string_view kMembershipChannelMember =
    "conversations.membership_channel.member";

// ---- channels ----

// True for the boolean true, the texts "true" and "1", and numbers other
// than 0; false for anything else and for null.
bool TrueFlag(const twin::Value* v);

// The ids trimmed, empty ones and repeats dropped, sorted by bytes, joined
// with ",".
std::string MemberKey(const std::vector<std::string>& ids);
// MemberKey of a record's "members" list, each entry its text ("" for
// others); "" when the field is no list.
std::string RecordMemberKey(const twin::Map& channel);

// Derived index of state_channel: under its RecordMemberKey, each record
// whose "is_mpim" is a TrueFlag and whose member key is not empty.
inline constexpr std::string_view kGroupsByMembers = "conversations.group_members";

// Derived indexes of state_channel: every record under its "name" text
// (kLowerNames) or "name_normalized" text (kLowerNormalizedNames), lower
// cased, when that is not empty.
inline constexpr std::string_view kLowerNames = "conversations.lower_name";
inline constexpr std::string_view kLowerNormalizedNames = "conversations.lower_name_normalized";

// What a channel's history shows: top-level messages, and thread replies
// also sent to the channel.
bool ShownInHistory(const twin::Map& message);
// A message pinned somewhere: a non-empty "pinned_to" list.
bool PinnedMessage(const twin::Map& message);

// Messages by their "channel" text: those the history shows, ordered by
// their "ts" time (read with WhereByTime(..., kHistoryMessages, channel,
// "ts")), and the pinned ones (sparse).
inline constexpr std::string_view kHistoryMessages = "conversations.history";
inline constexpr std::string_view kPinnedMessages = "conversations.pinned";

// Every derived index above, for the twin's configuration.
std::vector<twin::StoreIndex> LookupIndexes();

}  // namespace slack::conversations

#endif  // SLACK_METHODS_CONVERSATIONS_LOOKUP_H_
