// The users.* handlers: each runs after its row's preamble (family_users.cc).
#ifndef SLACK_METHODS_USERS_H_
#define SLACK_METHODS_USERS_H_

#include <twin/ctx.h>

#include "slack/methods/preamble.h"

namespace slack {

// The conversations a user is a member of, by type, paged.
void UsersConversations(twin::Ctx& ctx, preamble::Call& call);
// Resets the caller's avatar to the default images.
void UsersDeletePhoto(twin::Ctx& ctx, preamble::Call& call);
// A user's presence, with the connection details when it is the caller.
void UsersGetPresence(twin::Ctx& ctx, preamble::Call& call);
// The caller's identity: the user and its team.
void UsersIdentity(twin::Ctx& ctx, preamble::Call& call);
// One user's object with its profile.
void UsersInfo(twin::Ctx& ctx, preamble::Call& call);
// Every user once, sorted by id, paged.
void UsersList(twin::Ctx& ctx, preamble::Call& call);
// The user whose address equals the argument ignoring case.
void UsersLookupByEmail(twin::Ctx& ctx, preamble::Call& call);
// A user's profile, the caller's by default.
void UsersProfileGet(twin::Ctx& ctx, preamble::Call& call);
// Merges the given profile fields into the caller's (or, for an admin, another user's) profile.
void UsersProfileSet(twin::Ctx& ctx, preamble::Call& call);
// Marks the caller active; changes nothing.
void UsersSetActive(twin::Ctx& ctx, preamble::Call& call);
// Stores a new avatar from the image given.
void UsersSetPhoto(twin::Ctx& ctx, preamble::Call& call);
// Sets the caller's presence to "auto" or "away".
void UsersSetPresence(twin::Ctx& ctx, preamble::Call& call);

}  // namespace slack

#endif  // SLACK_METHODS_USERS_H_
