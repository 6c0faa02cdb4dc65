/*
 * Collects every family's method rows into one list, moving the rows out of each family function's
 * freshly returned vector, one family after another.
 */
#include "slack/methods/families.h"

namespace slack {

std::vector<preamble::Method> AllMethods() {
  std::vector<preamble::Method> all;
  for (auto family : {ChatMethods, ConversationsReadingMethods, ConversationsLifecycleMethods,
                      ItemsMethods, UsersMethods, WorkspaceMethods, FilesMethods, ViewsMethods}) {
    for (preamble::Method& m : family()) all.push_back(std::move(m));
  }
  return all;
}

}  // namespace slack
