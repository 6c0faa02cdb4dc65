// The reactions.*, pins.* and bookmarks.* handlers, each run by its row in
// family_items.cc once its preamble has passed, and the early steps that are
// one method's own rule.
#ifndef SLACK_METHODS_ITEMS_H_
#define SLACK_METHODS_ITEMS_H_

#include <twin/ctx.h>

#include "slack/methods/preamble.h"

namespace slack {

// Adds the caller to the users of one emoji name on one message.
void ReactionsAdd(twin::Ctx& ctx, preamble::Call& call);
// Answers one message, file or file comment with its reactions.
void ReactionsGet(twin::Ctx& ctx, preamble::Call& call);
// Pages the items one user reacted to.
void ReactionsList(twin::Ctx& ctx, preamble::Call& call);
// Takes the caller off one emoji name of a message, file or file comment.
void ReactionsRemove(twin::Ctx& ctx, preamble::Call& call);
// Pins one message of a channel.
void PinsAdd(twin::Ctx& ctx, preamble::Call& call);
// Lists the pinned items of a channel.
void PinsList(twin::Ctx& ctx, preamble::Call& call);
// Deletes the pin of a message from a channel.
void PinsRemove(twin::Ctx& ctx, preamble::Call& call);
// Adds a bookmark to a channel.
void BookmarksAdd(twin::Ctx& ctx, preamble::Call& call);
// Changes the title, link or emoji of a bookmark.
void BookmarksEdit(twin::Ctx& ctx, preamble::Call& call);
// Lists the bookmarks of a channel.
void BookmarksList(twin::Ctx& ctx, preamble::Call& call);
// Removes one bookmark from a channel.
void BookmarksRemove(twin::Ctx& ctx, preamble::Call& call);

// reactions.list's query arguments, tested before the credential: "user"
// names a user, "limit", "count" and "page" are blank or integers >= 0.
bool ReactionsListArguments(twin::Ctx& ctx, preamble::Call& call);
// pins.list's "channel" query argument, tested before the credential: not
// blank.
bool PinsListChannel(twin::Ctx& ctx, preamble::Call& call);

}  // namespace slack

#endif  // SLACK_METHODS_ITEMS_H_
