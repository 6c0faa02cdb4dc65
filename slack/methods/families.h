// The Web API methods by family, each a list of rows (see preamble.h).
#ifndef SLACK_METHODS_FAMILIES_H_
#define SLACK_METHODS_FAMILIES_H_

#include <vector>

#include "slack/methods/preamble.h"

namespace slack {

std::vector<preamble::Method> ChatMethods();
std::vector<preamble::Method> ConversationsReadingMethods();
std::vector<preamble::Method> WorkspaceMethods();
std::vector<preamble::Method> FilesMethods();
std::vector<preamble::Method> ItemsMethods();
std::vector<preamble::Method> UsersMethods();
std::vector<preamble::Method> ConversationsLifecycleMethods();
std::vector<preamble::Method> ViewsMethods();

// Every family's rows, in no particular order.
std::vector<preamble::Method> AllMethods();

}  // namespace slack

#endif  // SLACK_METHODS_FAMILIES_H_
