/*
 * Gathers the store index declarations the twin registers before it seeds the world. WorldIndexes
 * lists plain field indexes on the shared registers plus two derived indexes of messages, each
 * with a single "" bucket. StoreIndexes joins that list with each family's own list in one vector.
 */
#include "slack/methods/indexes.h"

#include <optional>
#include <string>

#include "slack/methods/support.h"

namespace slack {

namespace {

// Files a record under "" when its field holds no non-empty text.
twin::IndexKey WithoutText(std::string field) {
  // The bucket function gets the record's key and the record; returning nullopt leaves the record
  // out, so only records whose field is absent, not text or empty land in the one "" bucket.
  return [field = std::move(field)](std::string_view, const twin::Map& record)
             -> std::optional<std::string> {
    if (support::Text(record, field).empty()) return std::string();
    return std::nullopt;
  };
}

}  // namespace

std::vector<twin::StoreIndex> WorldIndexes() {
  return {
      {"state_channel", "id", "", {}},
      {"state_channel", "name", "", {}},
      {"state_channel", "user", "", {}},
      {"state_user", "id", "", {}},
      {"state_membership", "channel", "", {}},
      {"state_membership", "user", "", {}},
      {"state_message", "channel", "", {}},
      {"state_message", "ts", "", {}},
      {"state_message", std::string(kUntimedMessages), "", WithoutText("ts")},
      {"state_message", std::string(kUnplacedMessages), "", WithoutText("channel")},
      {"state_team", "id", "", {}},
      {"state_team", "domain", "", {}},
      {"state_file", "id", "", {}},
      {"state_file", "user", "", {}},
      {"state_file_comment", "id", "", {}},
      {"state_token", "token", "", {}},
  };
}

std::vector<twin::StoreIndex> StoreIndexes() {
  std::vector<twin::StoreIndex> all;
  // The lists are appended in this order, world first; entries are moved in as they are, with
  // nothing merged or dropped.
  for (auto part : {WorldIndexes, ChatIndexes, ConversationsIndexes, ItemIndexes,
                    DirectoryIndexes}) {
    std::vector<twin::StoreIndex> more = part();
    all.insert(all.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
  }
  return all;
}

}  // namespace slack
