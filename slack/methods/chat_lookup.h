// Lookups several chat methods share, each answered from store indexes with
// exactly the record (or the yes or no) a walk of the whole register in key
// order would give. The chat family declares the indexes they read
// (ChatLookupIndexes) before the world is seeded.
#ifndef SLACK_METHODS_CHAT_LOOKUP_H_
#define SLACK_METHODS_CHAT_LOOKUP_H_

#include <twin/store.h>

#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/support.h"

namespace slack::chat {

// Derived index of "state_membership" by channel and user. A record's channel
// is its "channel" text, else its "channel_id" text; its user its "user" text,
// else its "user_id" text. A record with a channel is filed under
// MemberBucket(channel, user), or UserlessMemberBucket(channel) when it has no
// user; a record without a channel is left out (see kUnplacedMemberships).
inline constexpr std::string_view kMembershipsByMember = "chat_member";
// Derived index of "state_membership" by the channel above alone.
inline constexpr std::string_view kMembershipsByChannel = "chat_member_channel";
// Derived index of "state_membership" with the one bucket "": the records
// that have no channel in the sense above.
inline constexpr std::string_view kUnplacedMemberships = "chat_member_unplaced";
// Derived index of "state_channel" by twin::text::FoldKey of the record's key.
inline constexpr std::string_view kChannelsByFoldedKey = "chat_folded_key";
// Derived index of "state_scheduled_message" by the record's "channel_id"
// text, else its "channel" text; records with neither are left out.
inline constexpr std::string_view kScheduledByChannel = "chat_channel";

// The indexes above, for the chat family's declarations.
std::vector<twin::StoreIndex> ChatLookupIndexes();

// The bucket of kMembershipsByMember for a channel and a non-empty user, and
// the one for the channel's records without a user. Distinct (channel, user)
// pairs never share a bucket, whatever bytes either holds.
std::string MemberBucket(std::string_view channel, std::string_view user);
std::string UserlessMemberBucket(std::string_view channel);

// True when some membership record's "channel" and "user" texts equal channel
// and user; false when either is empty. Keys are not read.
bool HasMembershipRecord(const twin::Store& store, std::string_view channel, std::string_view user);

// The message with the smallest key among those whose "channel" and "ts" are
// texts equal to channel and ts; a null record when there is none.
support::FoundRecord FirstMessageAt(const twin::Store& store, std::string_view channel,
                                    std::string_view ts);

// The messages whose "ts" is the text ts or that have no non-empty "ts" text,
// in ascending key order: every record a walk for a ts could take when it
// takes a record only on its own ts or, lacking one, on something else.
// Valid until "state_message" next changes.
std::vector<const twin::Store::Entry*> MessagesAtOrUntimed(const twin::Store& store,
                                                           std::string_view ts);

}  // namespace slack::chat

#endif  // SLACK_METHODS_CHAT_LOOKUP_H_
