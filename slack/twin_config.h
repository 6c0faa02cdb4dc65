// This twin's configuration record and its assembly.
#ifndef SLACK_TWIN_CONFIG_H_
#define SLACK_TWIN_CONFIG_H_

#include <memory>
#include <string>

#include "twin/server.h"

namespace slack {

inline constexpr char kFileHost[] = "files.slack.com";
inline constexpr char kAPIHost[] = "slack.com";
inline constexpr char kBotTokenPrefix[] = "xoxb-";
inline constexpr char kUserTokenPrefix[] = "xoxp-";

// The configuration record with every value of this twin.
twin::TwinSpec Spec();

// The built-in world's scenario pack, embedded in the program.
twin::ScenarioPack BuiltInPack();

// Assembles the server and registers the Web API routes. Returns null and
// sets *error when the runtime refuses the configuration.
std::unique_ptr<twin::Server> newTwin(std::string* error);

}  // namespace slack

#endif  // SLACK_TWIN_CONFIG_H_
