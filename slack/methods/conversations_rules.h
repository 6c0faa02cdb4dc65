// The rules that several conversations lifecycle methods state: the steps of
// their preambles that preamble.h's data cannot state (each named for what
// differs), channel name and text rules, and small readers of channel fields.
#ifndef SLACK_METHODS_CONVERSATIONS_RULES_H_
#define SLACK_METHODS_CONVERSATIONS_RULES_H_

#include <twin/ctx.h>
#include <twin/store.h>
#include <twin/value.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/preamble.h"
#include "slack/methods/support.h"

namespace slack::conversations::rules {

// ---- scopes ----

// The scopes that let a caller change a channel.
inline const std::vector<std::string_view> kWriteScopes = {
    "channels:manage", "channels:write", "groups:write", "im:write", "mpim:write"};

// The scope rule of create and unarchive, which test it after rules of their
// own: "scopes" alone, a list's non-empty texts or a text cut at commas and
// spaces (pieces not trimmed); an empty reading fails.
const preamble::Scope& ScopesCutAtSpaces();
// Takes a Scope rule where the handler tests it, with the caller the preamble
// read: true when it refused (and answered), as the Scope step would.
bool ScopeRefused(twin::Ctx& ctx, const preamble::Call& call, const preamble::Scope& rule);

// A list of texts as given in a field: a list's text elements, or a text cut
// at commas; each trimmed, blank ones dropped. Empty for any other value.
std::vector<std::string> TrimmedTextList(const twin::Value& v);
// Scope readers (Scope::reader) over a caller record; nullopt for no test.
// "scopes" read as TrimmedTextList; an empty reading is no test.
std::optional<std::vector<std::string>> TrimmedScopesOrNone(const twin::Map& caller);
// The first of "scopes" and "token_scopes" holding a list or a text, as
// TrimmedTextList; an empty reading fails.
std::optional<std::vector<std::string>> FirstTrimmedScopes(const twin::Map& caller);
// "scopes": a text cut at commas, pieces trimmed and blank ones dropped; a
// list of texts only as it is, a mixed list's texts trimmed and blank ones
// dropped. Any other value is no test; an empty reading fails.
std::optional<std::vector<std::string>> ScopesTrimmingMixedLists(const twin::Map& caller);
// "scopes" only when it is a non-empty list: its non-empty texts (which may
// be none, and then fail). A text or an empty list is no test.
std::optional<std::vector<std::string>> ScopeListOnly(const twin::Map& caller);

// ---- bodies ----

// An Own step, before the Body step: a JSON body that is no object answers
// "json_not_object" whatever the Content-Type says.
bool RefuseNotObject(twin::Ctx& ctx, preamble::Call& call);
// An Own step, before the Body step: an encoding the route does not accept
// answers "invalid_post_type".
bool RefuseUnacceptedAsPostType(twin::Ctx& ctx, preamble::Call& call);

// A form media type (see channels::LowerMediaType): exactly the URL-encoded
// one, or any multipart/form-data.
bool FormMedia(std::string_view media);

// Form sanity tests of a raw body (Body::form_test), beside those of
// channels.h. Pieces are cut at "&".
// Not blank, and every non-empty piece holds "=" after its first byte.
bool NonBlankPairsWellFormed(std::string_view raw);
// Not blank, and every non-empty piece holds "=" anywhere.
bool NonBlankPiecesHoldEquals(std::string_view raw);
// Not blank, some piece is not empty, and every non-empty piece holds "=".
bool SomePieceAndAllHoldEquals(std::string_view raw);
// Not blank, and some piece holds "=" after its first byte.
bool SomePieceKeyed(std::string_view raw);
// Blank, or every non-empty piece, trimmed, holds "=".
bool BlankOrTrimmedPiecesHoldEquals(std::string_view raw);

// ---- flags and kinds ----

using support::IsFalse;
// A loose flag argument: true, a text reading "true", "1" or "yes" once
// trimmed and lower-cased, or a number other than 0. False for null.
bool LooseFlag(const twin::Value* v);
// A direct conversation by its flags: "is_im" or "is_mpim" is true.
bool IsDirect(const twin::Map& channel);
// The record has one of the kind fields but none of them is true.
bool NoKind(const twin::Map& channel, std::initializer_list<std::string_view> kinds);

// ---- names and texts ----

// The most code points of a channel name, and of a topic or purpose.
inline constexpr std::size_t kMaxNameRunes = 80;
inline constexpr std::size_t kMaxTopicRunes = 250;
// A topic or purpose longer than kMaxTopicRunes code points.
bool TopicTooLong(std::string_view text);

// The name check of a new channel, "" for a valid name: lower-case letters
// of any script, decimal digits, "-" and "_" ("invalid_name_specials"), at
// most kMaxNameRunes ("invalid_name_maxlength"), at least one letter or
// digit ("invalid_name_punctuation"); the characters before the length.
std::string_view NameErrorAnyScript(std::string_view name);
// The name check of a rename, "" for a valid name: not empty
// ("invalid_name_required"), at most kMaxNameRunes, then only a-z, 0-9, "-"
// and "_", at least one letter or digit; the length before the characters.
std::string_view NameErrorAscii(std::string_view name);

// ---- memberships ----

// True when some membership key holds both texts (anywhere, in any order).
// A key holds many texts and an index files a record under one, so this
// walks the keys.
bool MembershipKeyHoldsBoth(const twin::Store& store, std::string_view channel,
                            std::string_view user);

}  // namespace slack::conversations::rules

#endif  // SLACK_METHODS_CONVERSATIONS_RULES_H_
