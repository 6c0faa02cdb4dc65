// The words handlers share about the world: the registers it is kept in, and
// (in the modules named below) how its records are found and read.
//
//   world.h              the registers
//   preamble.h           the steps before a method's own rules (credential,
//                        scopes, body) and the rows that order them
//   families.h           each family's rows (family_*.cc); the handlers of a
//                        family are declared in its header (chat.h, users.h, ...)
//   messages.h           message keys, finding a message or a chat channel,
//                        the new-ts rules, message flags
//   channels.h           finding a channel, membership tests, channel flags
//   support.h            small readers of records and arguments, answers
//   *_rules.h            rules several methods of one family state
//                        (conversations, items, users, files and views)
//   *_lookup.h           each family's store indexes and the reads on them
#ifndef SLACK_METHODS_WORLD_H_
#define SLACK_METHODS_WORLD_H_

#include <string_view>

namespace slack::world {

// The registers of the world, by what they hold.
inline constexpr std::string_view kChannels = "state_channel";
inline constexpr std::string_view kMemberships = "state_membership";
inline constexpr std::string_view kMessages = "state_message";
inline constexpr std::string_view kUsers = "state_user";
inline constexpr std::string_view kFiles = "state_file";
inline constexpr std::string_view kFileComments = "state_file_comment";
inline constexpr std::string_view kTeams = "state_team";
inline constexpr std::string_view kScheduledMessages = "state_scheduled_message";
inline constexpr std::string_view kReactions = "state_reaction";
inline constexpr std::string_view kBookmarks = "state_bookmark";
inline constexpr std::string_view kViews = "state_view";
inline constexpr std::string_view kPins = "state_pin";
inline constexpr std::string_view kTriggers = "state_trigger";
inline constexpr std::string_view kTokens = "state_token";

}  // namespace slack::world

#endif  // SLACK_METHODS_WORLD_H_
