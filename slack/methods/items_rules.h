// Rules several of the reactions, pins and bookmarks methods state: the
// preamble steps their rows' data fields cannot state, how an item (a message
// by channel and timestamp, a file) is read, the reaction-name rules and the
// bookmark field rules. Where two methods differ on purpose, each variant has
// its own function, named for what differs, side by side.
#ifndef SLACK_METHODS_ITEMS_RULES_H_
#define SLACK_METHODS_ITEMS_RULES_H_

#include <twin/ctx.h>
#include <twin/store.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/preamble.h"
#include "slack/methods/support.h"

namespace slack::items {

// ---- preamble steps ----

// A scope test on the "scopes" text of the token record ("state_token")
// whose "token" is the request's key: granted when a piece of it cut at ","
// is scope once trimmed, else missing_scope with needed scope and provided
// the text itself. No test without that record or with an empty text.
preamble::Own TokenScopeTextStep(std::string_view scope);

// Scope::reader: the "scopes" list's texts or the "scopes" text's pieces cut
// at ",", trimmed, blank ones dropped, in ascending order; nullopt when the
// field is neither list nor text.
std::optional<std::vector<std::string>> SortedScopes(const twin::Map& caller);

// A credential step whose word follows the Authorization header alone:
// "not_authed" when it is blank, else "invalid_auth".
bool CredentialByAuthorizationHeader(twin::Ctx& ctx, preamble::Call& call);

// True when the request's media type (twin::MediaTypeLax) is
// "application/x-www-form-urlencoded" or begins "multipart/form-data".
bool FormMediaType(twin::Ctx& ctx);

// A body step labelled by media type: JSON unless FormMediaType; the decode
// codes answer as support::BodyCodeError says (an unaccepted encoding is
// "invalid_form_data"); a form body's trimmed text, when not empty, must hold
// "=" (else "invalid_form_data"). Sets call.body.
bool MediaTypedBody(twin::Ctx& ctx, preamble::Call& call);

// After a body step: a FormMediaType body that is blank, or of which no
// piece between "&" holds "=" after its first byte, answers
// "invalid_form_data".
bool FormMediaTypedBodyAssigns(twin::Ctx& ctx, preamble::Call& call);

// After a body step labelled by "application/json": a body whose Content-Type
// holds no "application/json" but "x-www-form-urlencoded" or
// "multipart/form-data" must pass preamble::BlankOrHoldsEqualsNotJSON (else "invalid_form_data").
bool FormMarkedBodyNotJSON(twin::Ctx& ctx, preamble::Call& call);

// A body step for a GET: a blank body is not decoded; any other is, under
// the JSON label when the Content-Type holds "application/json", its decode
// codes answered as support::BodyCodeError says, and without that label its
// trimmed text must hold "=" (else "invalid_form_data"). Leaves call.body
// empty.
bool BodyWhenGiven(twin::Ctx& ctx, preamble::Call& call);

// ---- form sanity tests of raw bodies (see also preamble.h) ----

// Every non-blank field between "&" or ";" of the trimmed body holds a "=".
bool FieldsHoldEquals(std::string_view raw);
// Some piece between "&" of the untrimmed body holds a "=" after its first
// byte.
bool SomePieceAssigns(std::string_view raw);
// ---- finding the item ----

// True when the record names no channel (no non-empty "channel" text) or
// names this one.
bool ChannelFits(const twin::Map& m, std::string_view channel);
// True when the message or its thread is locked ("locked" or "thread_locked"
// true).
bool Locked(const twin::Map& m);
using support::IsFalse;

// reactions.add's timestamp: 1 to 12 ASCII digits, ".", 1 to 6 digits.
bool IsBoundedTs(std::string_view ts);
// reactions.get's timestamp: two non-empty runs of ASCII digits around one
// ".", of any length.
bool IsDigitsDotDigits(std::string_view ts);

// A permalink to a message on a workspace host:
// "https://" host "/archives/" channel "/p" and the ts without its "."s.
std::string Permalink(std::string_view host, std::string_view channel, std::string_view ts);

// ---- the reaction-name rule ----

// The name without its leading and trailing ":" runs.
std::string_view StripColons(std::string_view s);
// reactions.add's name (after trimming and StripColons): one or more of
// a-z 0-9 _ + ' -, optionally followed by "::skin-tone-2" to "-6".
bool IsReactionName(std::string_view name);
// reactions.remove's name (before StripColons): 1 to 100 bytes whose
// StripColons is not empty and holds only A-Z a-z 0-9 _ - + : . '.
bool IsLooseReactionName(std::string_view name);
// True when the names are equal ignoring case and their outer ":" runs.
bool SameReactionName(std::string_view a, std::string_view b);

// ---- bookmark field rules ----

// A link a bookmark may hold: empty, or beginning with the lower-case
// "http://" or "https://".
bool IsBookmarkLink(std::string_view link);
// A bookmark emoji: ":", one or more of A-Z a-z 0-9 _ + - : ., ":".
bool IsBookmarkEmoji(std::string_view emoji);
// The bookmark stored under id as key, else the one under the smallest key
// whose record's "id" text is id; a null record when none.
support::FoundRecord FindBookmark(const twin::Store& store, const std::string& id);

}  // namespace slack::items

#endif  // SLACK_METHODS_ITEMS_RULES_H_
