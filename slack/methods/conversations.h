// The conversations reading methods (history, info, list, members, replies,
// mark, open, close): their handlers, and the steps of their own that their
// rows take among the preamble's (see family_conversations_reading.cc).
#ifndef SLACK_METHODS_CONVERSATIONS_H_
#define SLACK_METHODS_CONVERSATIONS_H_

#include <twin/ctx.h>

#include "slack/methods/preamble.h"

namespace slack {

// GET /conversations.history: a page of a channel's messages, newest first.
void ConversationsHistory(twin::Ctx& ctx, preamble::Call& call);
// Its scope test: any history scope among the caller's, read from the first
// scope field holding a list or a text.
bool ConversationsHistoryScopes(twin::Ctx& ctx, preamble::Call& call);

// GET /conversations.info: one conversation's record, with its defaults.
void ConversationsInfo(twin::Ctx& ctx, preamble::Call& call);
// Its checks before the credential: the channel, then the read scope of its kind.
bool ConversationsInfoChannel(twin::Ctx& ctx, preamble::Call& call);
bool ConversationsInfoScopes(twin::Ctx& ctx, preamble::Call& call);

// GET /conversations.list: a page of the conversations of the kinds asked for.
void ConversationsList(twin::Ctx& ctx, preamble::Call& call);
// Its argument checks (before the credential) and the read scope of each kind.
bool ConversationsListArguments(twin::Ctx& ctx, preamble::Call& call);
bool ConversationsListScopes(twin::Ctx& ctx, preamble::Call& call);

// GET /conversations.members: a page of a conversation's member ids.
void ConversationsMembers(twin::Ctx& ctx, preamble::Call& call);
// Its argument checks (before the credential) and the caller's test.
bool ConversationsMembersArguments(twin::Ctx& ctx, preamble::Call& call);
bool ConversationsMembersScopes(twin::Ctx& ctx, preamble::Call& call);

// GET /conversations.replies: a thread's root and a page of its replies.
void ConversationsReplies(twin::Ctx& ctx, preamble::Call& call);
// Its argument checks (after the credential) and the history scope of the kind.
bool ConversationsRepliesArguments(twin::Ctx& ctx, preamble::Call& call);
bool ConversationsRepliesScopes(twin::Ctx& ctx, preamble::Call& call);

// POST /conversations.mark: stores the caller's read marker of a channel.
void ConversationsMark(twin::Ctx& ctx, preamble::Call& call);

// POST /conversations.open: finds, reopens or makes a direct conversation.
void ConversationsOpen(twin::Ctx& ctx, preamble::Call& call);

// POST /conversations.close: marks a direct conversation closed.
void ConversationsClose(twin::Ctx& ctx, preamble::Call& call);

}  // namespace slack

#endif  // SLACK_METHODS_CONVERSATIONS_H_
