// Rules that several workspace, files and views methods state: the scope
// readings their rows cannot say with the Scope data fields, the caller's
// team, the dnd records, the pieces of a file record's answer, and the view
// argument and answer parts of views.open, views.publish and views.update.
#ifndef SLACK_METHODS_FILES_VIEWS_RULES_H_
#define SLACK_METHODS_FILES_VIEWS_RULES_H_

#include <twin/ctx.h>
#include <twin/store.h>
#include <twin/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/preamble.h"
#include "slack/methods/support.h"

namespace slack::files_views {

using preamble::Refuse;

// ---- scope lists (Scope::reader): nullopt for no test ----

// "scopes" when the record has it, else "token_scopes": a list's non-empty
// texts; a blank text no scopes; another text cut at commas, each piece
// trimmed and kept even when empty; any other kind no test.
std::optional<std::vector<std::string>> ScopesKeepingEmptyPieces(const twin::Map& caller);
// "scopes" only, read as ScopesKeepingEmptyPieces reads it, except that a
// blank text is not tested.
std::optional<std::vector<std::string>> ScopesKeepingEmptyPiecesBlankUntested(
    const twin::Map& caller);
// A scope field's trimmed texts: a list's text elements (other elements
// skipped) or a text's comma pieces, each trimmed, blank ones dropped.
// nullopt for a field that is neither list nor text.
std::optional<std::vector<std::string>> TrimmedScopeTexts(const twin::Value& v);
// The first of "scopes", "oauth_scopes" and "token_scopes" present and not
// null, read by TrimmedScopeTexts (an empty reading is tested).
std::optional<std::vector<std::string>> FirstNonNullTrimmedScopes(const twin::Map& caller);
// "scopes" read by TrimmedScopeTexts; an empty reading is not tested.
std::optional<std::vector<std::string>> TrimmedScopesUnlessEmpty(const twin::Map& caller);

// The Scope step's reading, test and refusal over a record of the method's
// choosing instead of the caller record; false when it answered the refusal.
bool ScopesGrantOrRefuse(twin::Ctx& ctx, const preamble::Scope& rule, const twin::Map& record);

// ---- form bodies ----

// The trimmed body is empty or holds a "=".
bool BlankOrHoldsPair(std::string_view raw);
// preamble::PairsWellFormed, and at least one pair (preamble::HoldsPair).
bool PairsWellFormedHoldingOne(std::string_view raw);

// ---- the workspace ----

// The team with the smallest key; null when there is none.
twin::MapRef FirstTeam(const twin::Store& store);
// The team whose "id" is team_id, else FirstTeam. An empty team_id names none.
twin::MapRef CallerTeam(const twin::Store& store, std::string_view team_id);
// The workspace URL of a domain: "https://<domain>.slack.com/". The host is a
// sub-domain of the API host, so answers carry it on the request origin.
std::string WorkspaceURL(std::string_view domain);
// True when the member is a boolean equal to want.
bool BoolIs(const twin::Map& m, std::string_view key, bool want);

// ---- dnd records ----

// dnd.info's status of a user: the four fields of its "dnd" object, else of
// the record itself; flags are true only when boolean true, times AsInt64
// and 0 when absent. A null subject gives the defaults. Members in the order
// of the answer, after "ok":true.
twin::MapRef DndInfoStatus(const twin::MapRef& subject);
// dnd.teamInfo's entry for a user: each field from the record's top level
// first, then from its "dnd" object; flags false and times 1 when neither
// holds one.
twin::MapRef DndTeamEntry(const twin::Map& user);

// ---- file records ----

// A base-10 integer text of at least 1, else fallback.
std::int64_t PositiveOr(std::string_view text, std::int64_t fallback);
// {"count","page","pages","total"}: pages is total over count rounded up,
// at least 1. REQUIRES: count >= 1.
twin::Value Paging(std::int64_t count, std::int64_t page, std::int64_t total);
// The lower-cased part of a file name after its last ".", "" when there is
// none or it is empty.
std::string FileExtension(std::string_view name);
// The file host's private URL of a file, without the name:
// "https://files.slack.com/files-pri/<team>-<id>". The file's url_private is
// this + "/" + name, its url_private_download this + "/download/" + name.
std::string PrivateFileBase(std::string_view team, std::string_view id);

// ---- views ----

// The identity a view carries when its caller or user has none.
inline constexpr std::string_view kDefaultTeamId = "T0000001";
inline constexpr std::string_view kDefaultAppId = "A0000001";
inline constexpr std::string_view kDefaultBotId = "B0000001";

// How a "view" text argument is read: as given, or trimmed first.
enum class ViewText { kAsGiven, kTrimmed };
// The "view" argument's object: an object as it is, or a text holding a JSON
// object; null for anything else (absent included).
twin::MapRef ViewObject(const twin::Value* v, ViewText how);
// Answers invalid_arguments with the message as the one text of
// "response_metadata"."messages".
void FailViewArgument(twin::Ctx& ctx, std::string_view message);
// True when a "hash" argument is given and the stored view's "hash" is not
// that text (a missing view never matches).
bool HashConflicts(const twin::Map* stored, std::string_view hash_arg);
// A new view's state: {"values":{}}.
twin::Value EmptyViewState();

}  // namespace slack::files_views

#endif  // SLACK_METHODS_FILES_VIEWS_RULES_H_
