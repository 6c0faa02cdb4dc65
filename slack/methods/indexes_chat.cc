/*
 * Lists the chat family's indexes: the scheduled-messages register by its "scheduled_message_id"
 * and "channel_id" fields, followed by every index chat::ChatLookupIndexes declares, moved onto
 * the end.
 */
#include <iterator>

#include "slack/methods/chat_lookup.h"
#include "slack/methods/indexes.h"
#include "slack/methods/world.h"

namespace slack {

std::vector<twin::StoreIndex> ChatIndexes() {
  std::vector<twin::StoreIndex> all = {
      {std::string(world::kScheduledMessages), "scheduled_message_id", "", {}},
      {std::string(world::kScheduledMessages), "channel_id", "", {}},
  };
  std::vector<twin::StoreIndex> lookups = chat::ChatLookupIndexes();
  all.insert(all.end(), std::make_move_iterator(lookups.begin()),
             std::make_move_iterator(lookups.end()));
  return all;
}

}  // namespace slack
