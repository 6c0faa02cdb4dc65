// The world's channels as the handlers read them: finding one by the text a
// caller gives, whether the caller is a member, the record's flags and kinds,
// and the parts of the conversations methods' preambles that several rows
// share. Each function states one rule; where two methods differ on purpose,
// each rule has its own function, named for what differs.
#ifndef SLACK_METHODS_CHANNELS_H_
#define SLACK_METHODS_CHANNELS_H_

#include <twin/ctx.h>
#include <twin/store.h>
#include <twin/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/preamble.h"
#include "slack/methods/support.h"

namespace slack::channels {

// ---- finding a channel ----

// The channel stored under id as its key, else the first in key order whose
// "id" text is id; key is the key it is stored under. An empty id finds
// nothing (a null record).
support::FoundRecord FindChannel(const twin::Store& store, std::string_view id);

// FindChannel's record for id, else the first channel in key order whose
// "name" text is name (an empty name finds nothing); null when neither does.
twin::MapRef FindChannelOrNamed(const twin::Store& store, std::string_view id,
                                std::string_view name);

// ---- membership ----

// True when a membership record is stored under the key "channel:user".
bool HasMembershipUnderKey(const twin::Store& store, std::string_view channel,
                           std::string_view user);
// True when some membership record's "channel" and "user" texts are channel
// and user (read from the pair index; the texts may be empty).
bool HasMembershipPair(const twin::Store& store, std::string_view channel, std::string_view user);
// The key of the user's membership record of the channel: the first in key
// order whose "channel" and "user" texts are these, else the first of the key
// forms "channel" + one of ":/|#" + "user" that holds any record; nullopt
// when none does.
std::optional<std::string> MembershipKey(const twin::Store& store, std::string_view channel,
                                         std::string_view user);
// True when the channel record's "members" list holds user as a text.
bool ListsMember(const twin::Map& channel, std::string_view user);

// ---- flags and kinds ----


// Seconds as milliseconds, saturating at the 64-bit bounds (a stored
// "created" may be any number).
std::int64_t SaturatingMillis(std::int64_t seconds);

// The read scope of a conversation kind: "im" needs "im:read", "mpim"
// "mpim:read", "private_channel" "groups:read", any other "channels:read".
std::string_view ReadScopeFor(std::string_view kind);

// ---- preamble parts ----

// The caller's "scopes" as the kind-scoped reads (conversations.list,
// conversations.members) take them: a list's texts all as they are when every
// element is one, else its non-empty texts; a text cut at commas, pieces
// trimmed, blank ones dropped; anything else no test. An empty reading fails.
preamble::Scope ScopesField();

// Answers missing_scope with needed and the scopes joined by ",", and returns
// true, unless scopes hold needed exactly (then false).
bool RefuseUnlessHeld(twin::Ctx& ctx, const std::vector<std::string>& scopes,
                      std::string_view needed);

// The Content-Type's media type (its first value up to any ";"), trimmed and
// lower-cased in ASCII.
std::string LowerMediaType(const twin::Ctx& ctx);

// A step that refuses a body in an encoding the route does not accept:
// "invalid_json" when the ASCII-lowered Content-Type holds "json", else
// "invalid_form_data". Any other body passes.
bool RefuseUnacceptedByJSONMark(twin::Ctx& ctx, preamble::Call& call);

}  // namespace slack::channels

#endif  // SLACK_METHODS_CHANNELS_H_
