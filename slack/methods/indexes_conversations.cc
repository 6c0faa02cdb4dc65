#include "slack/methods/conversations_lookup.h"
#include "slack/methods/indexes.h"

namespace slack {

std::vector<twin::StoreIndex> ConversationsIndexes() {
  std::vector<twin::StoreIndex> all = conversations::LookupIndexes();
  // A thread's replies (sparse: only thread messages carry a "thread_ts"),
  // and channels by the name rename keeps unique.
  all.push_back({"state_message", "thread_ts", "", {}});
  all.push_back({"state_channel", "name_normalized", "", {}});
  return all;
}

}  // namespace slack
