#include "slack/methods/indexes.h"

namespace slack {

std::vector<twin::StoreIndex> ConversationsIndexes() { return {}; }

}  // namespace slack
