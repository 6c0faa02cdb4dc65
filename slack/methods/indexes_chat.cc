#include "slack/methods/indexes.h"

namespace slack {

std::vector<twin::StoreIndex> ChatIndexes() {
  return {
      {"state_scheduled_message", "scheduled_message_id", "", {}},
      {"state_scheduled_message", "channel_id", "", {}},
  };
}

}  // namespace slack
