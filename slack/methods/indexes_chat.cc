#include <iterator>

#include "slack/methods/chat_lookup.h"
#include "slack/methods/indexes.h"

namespace slack {

std::vector<twin::StoreIndex> ChatIndexes() {
  std::vector<twin::StoreIndex> all = {
      {"state_scheduled_message", "scheduled_message_id", "", {}},
      {"state_scheduled_message", "channel_id", "", {}},
  };
  std::vector<twin::StoreIndex> lookups = chat::ChatLookupIndexes();
  all.insert(all.end(), std::make_move_iterator(lookups.begin()),
             std::make_move_iterator(lookups.end()));
  return all;
}

}  // namespace slack
