// The rules several users.* methods share, and the steps their rows name
// where the data fields of preamble::Scope and preamble::Body cannot state
// them: how a caller's token flags and a user's visibility read, the pieces
// of the user record's answers, the scope readings and the record lookups.
#ifndef SLACK_METHODS_USERS_RULES_H_
#define SLACK_METHODS_USERS_RULES_H_

#include <twin/ctx.h>
#include <twin/value.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/preamble.h"
#include "slack/methods/support.h"

namespace slack::users {

// ---- fields of a user record ----

// A flag read as a boolean, or as a text equal to "true" in any ASCII letter
// case; anything else reads false. found: the field holds a boolean or a text.
struct Flag {
  bool value = false;
  bool found = false;
};
Flag TextFlag(const twin::Map& m, std::string_view key);
// A flag read as a boolean, the texts "true" and "1", or a non-zero number.
bool MemberFlag(const twin::Map& m, std::string_view key);
using support::BoolOr;
// The first non-empty text, or "" when all are empty.
std::string FirstNonEmpty(std::initializer_list<std::string> texts);
// The record's "profile" object, or an empty map when it has none. Valid
// while user is.
const twin::Map& ProfileOf(const twin::Map& user);
// A new map holding the members of the record's "profile" object (empty when
// it has none); never shares a container with the record.
twin::MapRef ProfileCopy(const twin::Map& user);
// Sets the names a profile answer shows on out: "display_name" (the
// profile's, else the record's "name"), "real_name" (the profile's, else the
// record's), and each one's "_normalized" form (the profile's, else the name
// itself).
void PutProfileNames(twin::Map& out, const twin::Map& user);
// The "id" member of a record answered as an object, as a text ("" when it
// has none): the key users pages and sorts by.
std::string IdOf(const twin::Value& record);

// ---- the caller and who it sees ----

// True when the caller record says its token no longer serves:
// "deleted", "token_revoked" or "token_expired" true as TextFlag reads them.
bool TokenUnusable(const twin::Map& caller);
// True when user is visible to the caller (null: no caller record): no
// hiding flag ("is_visible"/"visible" false or "is_hidden"/"hidden" true, as
// TextFlag reads them), and then no team on either side, the caller's team,
// or a team its "enterprise_user" "teams" list names.
bool VisibleTo(const twin::Map& user, const twin::MapRef& caller);

// ---- presence ----

// The presence a user record answers: "away" when its "presence" is that
// text, else "active".
std::string PresenceOf(const twin::Map& user);
// True for the presences a caller may set: "auto" and "away".
bool SettablePresence(std::string_view presence);

// ---- arguments ----

// The query argument trimmed of Unicode white space.
std::string TrimmedArg(const twin::Ctx& ctx, std::string_view name);

// The conversation types a "types" argument names: its comma pieces trimmed,
// blank ones dropped, each known type once in the order first named.
// invalid: a piece names no type. No piece at all names "public_channel".
struct Types {
  std::vector<std::string_view> types;
  bool invalid = false;
};
Types ReadTypes(std::string_view arg);
// The scope that lists conversations of a known type.
std::string_view TypeScope(std::string_view type);
// The kind of a conversation record: "im", "mpim", "private_channel" or
// "public_channel", by its "is_im", "is_mpim" and "is_private" flags.
std::string_view KindOf(const twin::Map& channel);

// ---- scope readings ----

// The "scopes" field as a list's texts or a text's comma pieces, each
// trimmed, blank ones dropped; no test for any other value.
preamble::Scope TrimmedScopes(std::string_view scope);
// A Scope reader: TrimmedScopes' reading, where an empty one reads as
// {"users:read"} (so a refusal provides "users:read").
std::optional<std::vector<std::string>> TrimmedScopesOrUsersRead(const twin::Map& caller);

// ---- records found for the caller ----

// The only record of a register, or null when it holds none or several.
twin::MapRef OnlyRecord(const twin::Store& store, std::string_view reg);

// The record a write for the caller lands on: support::FindByKeyOrId of the
// caller's login; none without a login.
support::FoundRecord RecordByLogin(twin::Ctx& ctx);
// RecordByLogin, else the record stored under the actor's key.
support::FoundRecord RecordByLoginOrActor(twin::Ctx& ctx);
// The user users.identity answers for: the caller record, else the only
// record of the users register when it holds exactly one; else null.
twin::MapRef IdentityUser(twin::Ctx& ctx, const preamble::Call& call);

// ---- steps ----

// A record a step reads instead of the caller record; null for none.
using RecordFinder = std::function<twin::MapRef(twin::Ctx&, const preamble::Call&)>;
// A step that reads and tests the scope rule on the record find gives (no
// test without one) and refuses as a Scope step does.
preamble::Own ScopeOf(RecordFinder find, preamble::Scope rule);

// "invalid_auth" when the caller record's token is unusable (TokenUnusable).
bool RefuseUnusableToken(twin::Ctx& ctx, preamble::Call& call);
// "invalid_auth" without an IdentityUser.
bool RefuseWithoutIdentityUser(twin::Ctx& ctx, preamble::Call& call);
// "invalid_auth" without a caller record or without RecordByLoginOrActor.
bool RefuseWithoutOwnRecord(twin::Ctx& ctx, preamble::Call& call);
// users.conversations: each type ReadTypes finds in "types" needs its
// TypeScope among the caller's TrimmedScopes; the first missing refuses.
bool RefuseTypesNotGranted(twin::Ctx& ctx, preamble::Call& call);
// users.profile.set: a body whose Content-Type holds
// "x-www-form-urlencoded" (lower-cased in ASCII) is blank or holds a "=",
// else "invalid_json". Taken before the decode codes, whose words for a
// failing body are the same but for "json_not_object".
bool RefuseFormWithoutPair(twin::Ctx& ctx, preamble::Call& call);
// users.setActive: the media type (before ";", trimmed, lower-cased in
// ASCII) is none, text/plain, JSON, multipart or form ("invalid_post_type");
// an unaccepted non-blank body ("invalid_form_data" for the form types, else
// "invalid_post_type"); the decode codes of JSON ("invalid_json",
// "json_not_object") and of the form types ("invalid_form_data"); every
// non-empty piece of a form body holds a "=" ("invalid_form_data").
bool RefuseSetActiveBody(twin::Ctx& ctx, preamble::Call& call);
// users.setPresence: the decode codes under a form label (the Content-Type
// trimmed and lower-cased in ASCII holds the form media type): all
// "invalid_form_data"; without it "invalid_json", "json_not_object" and, for
// an unaccepted encoding, "invalid_form_data". A form-labelled body that is
// not blank must not open with "{" or "[" and must hold a "="
// ("invalid_form_data").
bool RefuseSetPresenceBody(twin::Ctx& ctx, preamble::Call& call);

}  // namespace slack::users

#endif  // SLACK_METHODS_USERS_RULES_H_
