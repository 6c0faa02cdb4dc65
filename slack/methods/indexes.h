// The store indexes the Web API methods read. The twin declares them all
// before it seeds the world, so that no request builds one: a read of an
// index nobody declared still answers, but pays for the whole register.
#ifndef SLACK_METHODS_INDEXES_H_
#define SLACK_METHODS_INDEXES_H_

#include <twin/store.h>

#include <string_view>
#include <vector>

namespace slack {

// Derived indexes of "state_message", each with the one bucket "": the
// messages whose "ts" (kUntimedMessages) or "channel" (kUnplacedMessages)
// is no non-empty text. Readers that fall back on a message's key for its ts
// or channel walk these few records instead of the register.
inline constexpr std::string_view kUntimedMessages = "untimed";
inline constexpr std::string_view kUnplacedMessages = "unplaced";

// Every index below, for the twin's configuration.
std::vector<twin::StoreIndex> StoreIndexes();

// The indexes of the world's shared records (channels, users, memberships,
// messages, teams, files, tokens), and each family's own.
std::vector<twin::StoreIndex> WorldIndexes();
std::vector<twin::StoreIndex> ChatIndexes();
std::vector<twin::StoreIndex> ConversationsIndexes();
std::vector<twin::StoreIndex> ItemIndexes();       // reactions, pins, bookmarks
std::vector<twin::StoreIndex> DirectoryIndexes();  // users, team, dnd, files, views, auth

}  // namespace slack

#endif  // SLACK_METHODS_INDEXES_H_
