// The conversations lifecycle methods: the handlers their rows call (see
// family_conversations_lifecycle.cc), each after its row's steps.
#ifndef SLACK_METHODS_CONVERSATIONS_LIFECYCLE_H_
#define SLACK_METHODS_CONVERSATIONS_LIFECYCLE_H_

#include <twin/ctx.h>

#include "slack/methods/preamble.h"

namespace slack {

// Marks a channel archived.
void ConversationsArchive(twin::Ctx& ctx, preamble::Call& call);
// Stores a new channel, the caller's membership and join message.
void ConversationsCreate(twin::Ctx& ctx, preamble::Call& call);
// Adds users to a channel with memberships and join messages.
void ConversationsInvite(twin::Ctx& ctx, preamble::Call& call);
// Makes the caller a member of a channel.
void ConversationsJoin(twin::Ctx& ctx, preamble::Call& call);
// Removes another user's memberships from a channel.
void ConversationsKick(twin::Ctx& ctx, preamble::Call& call);
// Removes the caller's membership from a channel.
void ConversationsLeave(twin::Ctx& ctx, preamble::Call& call);
// Gives a channel a new name, keeping the old one in its history.
void ConversationsRename(twin::Ctx& ctx, preamble::Call& call);
// Sets a channel's purpose.
void ConversationsSetPurpose(twin::Ctx& ctx, preamble::Call& call);
// Sets a channel's topic and posts a topic message into it.
void ConversationsSetTopic(twin::Ctx& ctx, preamble::Call& call);
// Marks an archived channel unarchived.
void ConversationsUnarchive(twin::Ctx& ctx, preamble::Call& call);

}  // namespace slack

#endif  // SLACK_METHODS_CONVERSATIONS_LIFECYCLE_H_
