#include "slack/methods/indexes.h"

namespace slack {

std::vector<twin::StoreIndex> DirectoryIndexes() {
  return {
      {"state_trigger", "trigger_id", "", {}},
      {"state_view", "external_id", "", {}},
      {"state_view", "user_id", "", {}},
  };
}

}  // namespace slack
