// The chat.* methods: each handler proper (run after its row's preamble, see
// family_chat.cc), and the parts of the family's preambles that the row data
// cannot state.
#ifndef SLACK_METHODS_CHAT_H_
#define SLACK_METHODS_CHAT_H_

#include <twin/ctx.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/preamble.h"

namespace slack {

// GET /chat.getPermalink: a web link to a stored message.
void ChatGetPermalink(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.appendStream: joins text to a message its app is streaming.
void ChatAppendStream(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.delete: removes a stored message its caller wrote.
void ChatDelete(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.deleteScheduledMessage: removes one scheduled message.
void ChatDeleteScheduledMessage(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.meMessage: stores a message of subtype "me_message".
void ChatMeMessage(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.postEphemeral: the checks it answers before its credential.
bool ChatPostEphemeralArguments(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.postEphemeral: draws a message ts and answers it.
void ChatPostEphemeral(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.postMessage: stores a message or a thread reply.
void ChatPostMessage(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.scheduleMessage: stores a scheduled message.
void ChatScheduleMessage(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.scheduledMessages.list: pages through the scheduled messages.
void ChatScheduledMessagesList(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.startStream: creates a message in the streaming state.
void ChatStartStream(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.stopStream: writes a streamed message's final text and state.
void ChatStopStream(twin::Ctx& ctx, preamble::Call& call);
// POST /chat.update: replaces a stored message's content.
void ChatUpdate(twin::Ctx& ctx, preamble::Call& call);

namespace chat {

// ---- scope readers (Scope::reader): nullopt for no test ----

// "scopes": a list as support::UntrimmedScopeList reads it; a blank text no
// scopes; another text cut at commas, each piece trimmed and kept even when
// empty; any other kind no test.
std::optional<std::vector<std::string>> ScopesKeepingEmptyPieces(const twin::Map& caller);
// "scopes": a list of texts as it is, a mixed list and a text as
// support::ScopeList reads them (a blank text no scopes); any other kind no
// test.
std::optional<std::vector<std::string>> ScopesTextListsUntrimmed(const twin::Map& caller);
// "scopes": a list as support::UntrimmedScopeList reads it; a text trimmed
// and cut at commas and spaces, empty pieces dropped; any other kind no test.
std::optional<std::vector<std::string>> ScopesCutAtCommaOrSpace(const twin::Map& caller);
// "scopes", else "scope" when "scopes" is absent: a blank text no scopes; a
// list or another text as support::ScopeList reads them; any other kind no
// test.
std::optional<std::vector<std::string>> ScopesOrScope(const twin::Map& caller);
// The first of "scopes", "token_scopes", "oauth_scopes" that
// support::ScopeList can read, as it reads it; no test when none can.
std::optional<std::vector<std::string>> FirstReadableScopeList(const twin::Map& caller);

// ---- form sanity tests (Body::form_test) ----

// The trimmed body is not empty, and every piece between "&" is not empty
// and holds a "=" after its first byte.
bool EveryPieceWellFormed(std::string_view raw);
// The trimmed body is not empty, and every non-empty piece holds a "=" after
// its first byte.
bool NotBlankPairsWellFormed(std::string_view raw);
// The trimmed body is not empty, and every piece is not empty and holds a
// "=" (anywhere).
bool EveryPieceHoldsEquals(std::string_view raw);
// As preamble::HoldsPair, and the trimmed body starts with neither "{" nor
// "[".
bool HoldsPairNotJSON(std::string_view raw);
// A blank body passes; otherwise it starts with neither "{" nor "[" and every
// non-empty piece holds a "=".
bool BlankOrPiecesHoldEqualsNotJSON(std::string_view raw);
// Every non-empty piece is name=value with a non-blank name and "%" escapes
// of two hex digits on both sides; a blank body passes.
bool PairsWellFormedWithEscapes(std::string_view raw);

// ---- body steps the Body data cannot state (Own steps) ----

// Decodes the body into call.body and passes; for a method that decodes it
// before its credential.
bool DecodeBodyFirst(twin::Ctx& ctx, preamble::Call& call);
// The JSON label when the media type (before any ";", trimmed, lower-cased)
// ends with "json"; decode codes as support::BodyCodeError; a body without
// the label must pass preamble::HoldsPair.
bool BodyLabelledByMediaTypeSuffix(twin::Ctx& ctx, preamble::Call& call);
// The JSON label when the media type holds "json". An invalid JSON or
// unaccepted body answers by the label; a body without the label must pass
// preamble::PiecesHoldEquals; only then does a JSON non-object answer
// "json_not_object".
bool BodyNotObjectLast(twin::Ctx& ctx, preamble::Call& call);
// The form label when the Content-Type holds "form-urlencoded" or
// "multipart/form-data". Invalid JSON answers by the label, a non-object
// always "json_not_object", an unaccepted body "invalid_form_data"; a
// labelled body must pass NotBlankPairsWellFormed.
bool BodyNotObjectAlwaysJSON(twin::Ctx& ctx, preamble::Call& call);
// Over the body DecodeBodyFirst decoded: the form label when the Content-Type
// holds "multipart/form-data" or "x-www-form-urlencoded"; decode codes
// answer by the label, an unaccepted body "invalid_form_data" under a
// multipart label and "invalid_post_type" otherwise; a labelled body's
// non-blank pieces must hold "=".
bool BodyUnacceptedAsPostType(twin::Ctx& ctx, preamble::Call& call);

}  // namespace chat
}  // namespace slack

#endif  // SLACK_METHODS_CHAT_H_
