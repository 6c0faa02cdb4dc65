/*
 * Lists the directory family's indexes: field indexes on triggers and views, derived indexes of
 * users by folded email and of files by upload ticket, then one derived index per class in
 * directory::kFileClasses, in that order.
 */
#include <string>

#include "slack/methods/directory_lookup.h"
#include "slack/methods/indexes.h"
#include "slack/methods/world.h"

namespace slack {

std::vector<twin::StoreIndex> DirectoryIndexes() {
  const std::string users(world::kUsers);
  const std::string files(world::kFiles);
  std::vector<twin::StoreIndex> out = {
      {std::string(world::kTriggers), "trigger_id", "", {}},
      {std::string(world::kViews), "external_id", "", {}},
      {std::string(world::kViews), "user_id", "", {}},
      {users, std::string(directory::kUsersByFoldedEmail), "", directory::FoldedEmailKey},
      {files, std::string(directory::kFilesByUploadTicket), "", directory::UploadTicketKey},
  };
  // Sparse: a file sits in the buckets of the few classes its type names.
  for (std::string_view cls : directory::kFileClasses) {
    // Each class gets its own index name and its own bucket function, built from a std::string
    // copy of the class text.
    out.push_back(
        {files, directory::FileClassIndex(cls), "", directory::FileClassKey(std::string(cls))});
  }
  return out;
}

}  // namespace slack
