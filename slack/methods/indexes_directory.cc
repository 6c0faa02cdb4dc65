#include <string>

#include "slack/methods/directory_lookup.h"
#include "slack/methods/indexes.h"

namespace slack {

std::vector<twin::StoreIndex> DirectoryIndexes() {
  std::vector<twin::StoreIndex> out = {
      {"state_trigger", "trigger_id", "", {}},
      {"state_view", "external_id", "", {}},
      {"state_view", "user_id", "", {}},
      {"state_user", std::string(directory::kUsersByFoldedEmail), "", directory::FoldedEmailKey},
      {"state_file", std::string(directory::kFilesByUploadTicket), "", directory::UploadTicketKey},
  };
  // Sparse: a file sits in the buckets of the few classes its type names.
  for (std::string_view cls : directory::kFileClasses) {
    out.push_back({"state_file", directory::FileClassIndex(cls), "",
                   directory::FileClassKey(std::string(cls))});
  }
  return out;
}

}  // namespace slack
