// The conversations.archive, create, invite, join, kick, leave, rename,
// setPurpose, setTopic and unarchive methods: one row each, its route and its
// preamble. The steps no data of preamble.h states, and that only one method
// takes, are written here above the rows.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/channels.h"
#include "slack/methods/conversations_lifecycle.h"
#include "slack/methods/conversations_rules.h"
#include "slack/methods/families.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using preamble::Body;
using preamble::Call;
using preamble::Credential;
using preamble::Own;
using preamble::Scope;
namespace rules = conversations::rules;

constexpr std::string_view kURLEncoded = "x-www-form-urlencoded";
constexpr std::string_view kMultipart = "multipart/form-data";
constexpr std::string_view kJSONMedia = "application/json";

// These methods label a body by the Content-Type lower-cased in ASCII only.
Body AsciiBody(Body rule) {
  rule.lower = Body::kAsciiLower;
  return rule;
}

// invite: the labels are the media type's own (JSON exactly, a form by
// FormMedia), and an unaccepted encoding of a blank body passes.
bool InviteBody(twin::Ctx& ctx, Call& call) {
  const std::string media = channels::LowerMediaType(ctx);
  const bool json = media == kJSONMedia;
  const bool form = rules::FormMedia(media);
  call.body = ctx.BodyResult();
  switch (call.body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      support::Fail(ctx, json ? "invalid_json" : "invalid_form_data");
      return false;
    case twin::BodyDecode::kNotObject:
      support::Fail(ctx, form ? "invalid_form_data" : "json_not_object");
      return false;
    case twin::BodyDecode::kUnaccepted:
      if (twin::text::IsBlank(ctx.RawBody())) break;
      support::Fail(ctx, "invalid_form_data");
      return false;
    case twin::BodyDecode::kDecoded:
      break;
  }
  if (form && !rules::BlankOrTrimmedPiecesHoldEquals(ctx.RawBody())) {
    support::Fail(ctx, "invalid_form_data");
    return false;
  }
  return true;
}

// join: the needed scope named in the refusal depends on the caller's
// "is_bot" (absent counts as a bot).
bool JoinScope(twin::Ctx& ctx, Call& call) {
  static const Scope rule{.fields = {"scopes", "token_scopes", "oauth_scopes"},
                          .pick = Scope::kFirstListOrText,
                          .list = Scope::kUntrimmedTexts,
                          .granted = {"channels:join", "channels:write"}};
  const twin::MapRef caller = call.caller_record();
  if (!caller) return true;
  std::optional<std::vector<std::string>> scopes = preamble::ReadScopes(rule, *caller);
  if (!scopes || preamble::Grants(rule, *scopes)) return true;
  const twin::Value* bot = support::Field(*caller, "is_bot");
  const bool channels_join = bot == nullptr || (bot->is_bool() && bot->bool_value());
  support::FailMissingScope(ctx, channels_join ? "channels:join" : "channels:write",
                            support::Join(*scopes, ","));
  return false;
}

// kick: the caller record itself says it lacks a scope, and which.
bool KickScopeSwitch(twin::Ctx& ctx, Call& call) {
  const twin::MapRef caller = call.caller_record();
  if (!caller || !support::IsTrue(*caller, "missing_scope")) return true;
  std::string needed = support::Text(*caller, "needed_scope");
  std::string provided = support::Text(*caller, "scopes");
  support::FailMissingScope(ctx, needed.empty() ? "channels:manage" : needed,
                            provided.empty() ? "channels:read" : provided);
  return false;
}

// leave: a non-empty "channel" text is asked for before the credential.
bool LeaveChannelGiven(twin::Ctx& ctx, Call& call) {
  const twin::Value* v = support::Field(call.args(), "channel");
  if (v != nullptr && v->is_string() && !v->string_value().empty()) return true;
  support::Fail(ctx, "invalid_arguments");
  return false;
}

// rename: a body of a form media type holds a "=".
bool RenameFormHoldsPair(twin::Ctx& ctx, Call&) {
  if (!rules::FormMedia(channels::LowerMediaType(ctx)) || preamble::HoldsPair(ctx.RawBody()))
    return true;
  support::Fail(ctx, "invalid_form_data");
  return false;
}

// unarchive: a body whose media type holds a form mark is blank or holds a
// "=".
bool UnarchiveFormHoldsEquals(twin::Ctx& ctx, Call&) {
  const std::string media = channels::LowerMediaType(ctx);
  const bool form = support::Contains(media, kURLEncoded) || support::Contains(media, kMultipart);
  if (!form || preamble::BlankOrHoldsEquals(ctx.RawBody())) return true;
  support::Fail(ctx, "invalid_form_data");
  return false;
}

}  // namespace

std::vector<preamble::Method> ConversationsLifecycleMethods() {
  const std::vector<std::string_view> form_marks = {kURLEncoded, kMultipart};
  return {
      {"POST",
       "/conversations.archive",
       "",
       {Credential{Credential::kInvalidAuth},
        Scope{.fields = {"scopes", "token_scopes", "oauth_scopes"},
              .separators = ", \t\n",
              .trim = false,
              .empty = Scope::kSkipEmpty,
              .granted = rules::kWriteScopes,
              .needed = "channels:manage"},
        AsciiBody({.label = Body::kUnlessForm,
                   .form_marks = form_marks,
                   .unaccepted_as_json = true,
                   .form_test = rules::NonBlankPairsWellFormed})},
       ConversationsArchive},
      {"POST",
       "/conversations.create",
       "",
       // The scopes are tested in the handler, after the name and team rules.
       {Credential{Credential::kNotAuthed}, Own{rules::RefuseNotObject},
        AsciiBody({.label = Body::kUnlessForm,
                   .form_marks = form_marks,
                   .form_test = rules::NonBlankPiecesHoldEquals})},
       ConversationsCreate},
      {"POST",
       "/conversations.invite",
       "",
       {Credential{Credential::kNotAuthed},
        Scope{
            .reader = rules::TrimmedScopesOrNone,
            .granted = {"channels:write.invites", "groups:write.invites", "im:write", "mpim:write"},
            .needed = "channels:write.invites"},
        Own{InviteBody}},
       ConversationsInvite},
      {"POST",
       "/conversations.join",
       "",
       {Credential{Credential::kInvalidAuth}, Own{JoinScope},
        AsciiBody({.json_marks = {kJSONMedia}, .form_test = rules::SomePieceAndAllHoldEquals})},
       ConversationsJoin},
      {"POST",
       "/conversations.kick",
       "",
       {Credential{Credential::kInvalidAuth}, Own{KickScopeSwitch},
        AsciiBody({.json_marks = {kJSONMedia},
                   .form_marks = form_marks,
                   .form_test = preamble::BlankOrHoldsEqualsNotJSON,
                   .when = Body::kFormMarked})},
       ConversationsKick},
      {"POST",
       "/conversations.leave",
       "",
       // The body and the channel argument come before the credential.
       {AsciiBody({.label = Body::kUnlessForm,
                   .form_marks = form_marks,
                   .unaccepted_as_json = true,
                   .form_test = rules::SomePieceKeyed}),
        Own{LeaveChannelGiven}, Credential{Credential::kInvalidAuth},
        Scope{.reader = rules::ScopesTrimmingMixedLists,
              .granted = rules::kWriteScopes,
              .needed = "channels:write"}},
       ConversationsLeave},
      {"POST",
       "/conversations.rename",
       "",
       {Credential{Credential::kByPresence},
        Scope{.reader = rules::FirstTrimmedScopes,
              .granted = rules::kWriteScopes,
              .needed = "channels:manage"},
        Body{.label = Body::kAlways}, Own{RenameFormHoldsPair}},
       ConversationsRename},
      {"POST",
       "/conversations.setPurpose",
       "",
       {Credential{Credential::kInvalidAuth},
        Scope{.reader = rules::ScopeListOnly,
              .granted = {"channels:write.topic", "channels:write", "channels:manage",
                          "groups:write.topic", "groups:write", "im:write.topic", "im:write",
                          "mpim:write.topic", "mpim:write"},
              .needed = "channels:write.topic"},
        Own{rules::RefuseNotObject},
        Body{.label = Body::kUnlessForm,
             .form_marks = {"form"},
             .unaccepted_as_json = true,
             .form_test = preamble::HoldsPair}},
       ConversationsSetPurpose},
      {"POST",
       "/conversations.setTopic",
       "",
       // The channel's own scope switch is tested in the handler.
       {Credential{Credential::kNotAuthed}, Own{rules::RefuseUnacceptedAsPostType},
        AsciiBody({.json_marks = {kJSONMedia}, .form_test = preamble::BlankOrHoldsEquals})},
       ConversationsSetTopic},
      {"POST",
       "/conversations.unarchive",
       "",
       // The body comes before the credential; the scopes are tested in the
       // handler, after the channel rules.
       {Own{rules::RefuseUnacceptedAsPostType}, Body{.label = Body::kAlways},
        Own{UnarchiveFormHoldsEquals}, Credential{Credential::kInvalidAuth}},
       ConversationsUnarchive},
  };
}

}  // namespace slack
