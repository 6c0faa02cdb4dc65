/*
 * Lists the items family's indexes: bookmarks by "id" and "channel_id", reactions by "timestamp",
 * then every index items::Indexes declares, moved onto the end.
 */
#include <iterator>

#include "slack/methods/indexes.h"
#include "slack/methods/items_lookup.h"

namespace slack {

std::vector<twin::StoreIndex> ItemIndexes() {
  std::vector<twin::StoreIndex> all = {
      {"state_bookmark", "id", "", {}},
      {"state_bookmark", "channel_id", "", {}},
      {"state_reaction", "timestamp", "", {}},
  };
  std::vector<twin::StoreIndex> lookups = items::Indexes();
  all.insert(all.end(), std::make_move_iterator(lookups.begin()),
             std::make_move_iterator(lookups.end()));
  return all;
}

}  // namespace slack
