/*
 * Files membership, channel and scheduled-message records into derived store indexes and answers
 * the chat lookups from those buckets. Each index function maps a record to one bucket text, or to
 * nullopt to leave the record out. The same bucket builders serve both filing and lookup, so a
 * record is looked up under the text it was filed under. A lookup re-reads the record's fields
 * where a bucket can hold more than the match it needs.
 */
#include "slack/methods/chat_lookup.h"

#include <twin/text.h>

#include <optional>

#include "slack/methods/indexes.h"
#include "slack/methods/world.h"

namespace slack::chat {

namespace {

using world::kChannels;
using world::kMemberships;
using world::kMessages;
using world::kScheduledMessages;

// The first of two fields holding a non-empty text, else "".
std::string Either(const twin::Map& m, std::string_view first, std::string_view second) {
  std::string t = support::Text(m, first);
  return t.empty() ? support::Text(m, second) : t;
}

// The channel length first, so that no channel's bucket is a prefix of
// another's; then a tag telling a user from none.
std::string ChannelPart(std::string_view channel) {
  // For example, "C1" gives "2:C1".
  std::string out = std::to_string(channel.size());
  out += ':';
  out.append(channel);
  return out;
}

// A record without a channel text gets no bucket here; UnplacedMemberIndexKey files it instead.
std::optional<std::string> MemberIndexKey(std::string_view, const twin::Map& record) {
  std::string channel = Either(record, "channel", "channel_id");
  if (channel.empty()) return std::nullopt;
  std::string user = Either(record, "user", "user_id");
  return user.empty() ? UserlessMemberBucket(channel) : MemberBucket(channel, user);
}

std::optional<std::string> MemberChannelIndexKey(std::string_view, const twin::Map& record) {
  std::string channel = Either(record, "channel", "channel_id");
  if (channel.empty()) return std::nullopt;
  return channel;
}

// Every record without a channel shares the one empty bucket, which IsMember walks with a
// substring test on keys.
std::optional<std::string> UnplacedMemberIndexKey(std::string_view, const twin::Map& record) {
  if (!Either(record, "channel", "channel_id").empty()) return std::nullopt;
  return std::string();
}

// Keys that differ only in case share a bucket.
std::optional<std::string> FoldedKeyIndexKey(std::string_view key, const twin::Map&) {
  return twin::text::FoldKey(key);
}

// The field order is the reverse of the membership indexes: "channel_id" comes before "channel".
std::optional<std::string> ScheduledChannelIndexKey(std::string_view, const twin::Map& record) {
  std::string channel = Either(record, "channel_id", "channel");
  if (channel.empty()) return std::nullopt;
  return channel;
}

}  // namespace

std::vector<twin::StoreIndex> ChatLookupIndexes() {
  return {
      {std::string(kMemberships), std::string(kMembershipsByMember), "", MemberIndexKey},
      {std::string(kMemberships), std::string(kMembershipsByChannel), "", MemberChannelIndexKey},
      {std::string(kMemberships), std::string(kUnplacedMemberships), "", UnplacedMemberIndexKey},
      {std::string(kChannels), std::string(kChannelsByFoldedKey), "", FoldedKeyIndexKey},
      {std::string(kScheduledMessages), std::string(kScheduledByChannel), "",
       ScheduledChannelIndexKey},
  };
}

// For example, "C1" with "U2" gives "2:C1uU2". The 'u' here and the '-' in the userless bucket
// keep "2:C1-" apart from every user's bucket.
std::string MemberBucket(std::string_view channel, std::string_view user) {
  std::string out = ChannelPart(channel);
  out += 'u';
  out.append(user);
  return out;
}

std::string UserlessMemberBucket(std::string_view channel) {
  std::string out = ChannelPart(channel);
  out += '-';
  return out;
}

bool HasMembershipRecord(const twin::Store& store, std::string_view channel,
                         std::string_view user) {
  // An empty channel or user answers false before any index is read.
  if (channel.empty() || user.empty()) return false;
  // The bucket also holds records that name the pair only through
  // "channel_id" or "user_id".
  if (const twin::Store::KeyIndex* rows =
          store.Where(kMemberships, kMembershipsByMember, MemberBucket(channel, user))) {
    // Only the "channel" and "user" texts count, so a record filed through "channel_id" or
    // "user_id" alone is passed over.
    for (const twin::Store::Entry* e : *rows) {
      if (support::Text(*e->second, "channel") == channel &&
          support::Text(*e->second, "user") == user) {
        return true;
      }
    }
  }
  return false;
}

support::FoundRecord FirstMessageAt(const twin::Store& store, std::string_view channel,
                                    std::string_view ts) {
  // A ts names about one message, a channel thousands: walk the ts's.
  if (const twin::Store::KeyIndex* rows = store.Where(kMessages, "ts", ts)) {
    for (const twin::Store::Entry* e : *rows) {
      const twin::Value* c = support::Field(*e->second, "channel");
      // Only a text "channel" counts, so a record that names its channel only through "channel_id"
      // is never returned.
      if (c != nullptr && c->is_string() && c->string_value() == channel) {
        return {e->first, e->second};
      }
    }
  }
  return {};
}

std::vector<const twin::Store::Entry*> MessagesAtOrUntimed(const twin::Store& store,
                                                           std::string_view ts) {
  // Two buckets are merged: the records under this ts, and the records filed in kUntimedMessages'
  // one empty bucket.
  return store.WhereAny(kMessages, {{"ts", ts}, {kUntimedMessages, ""}});
}

}  // namespace slack::chat
