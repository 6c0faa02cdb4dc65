#include "slack/methods/indexes.h"

namespace slack {

std::vector<twin::StoreIndex> ItemIndexes() {
  return {
      {"state_bookmark", "id", "", {}},
      {"state_bookmark", "channel_id", "", {}},
      {"state_reaction", "timestamp", "", {}},
  };
}

}  // namespace slack
