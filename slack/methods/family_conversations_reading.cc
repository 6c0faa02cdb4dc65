// The conversations.history, info, list, members, replies, mark, open and
// close methods: one row each, its route and its preamble.
#include "slack/methods/channels.h"
#include "slack/methods/conversations.h"
#include "slack/methods/families.h"
#include "slack/methods/support.h"

namespace slack {

namespace {

using preamble::Body;
using preamble::Credential;
using preamble::Own;
using preamble::Scope;

// conversations.close: "invalid_json" for codes 1 and 2 unless the body is
// labelled a form; a form's body must be blank or hold a "=".
Body CloseBody() {
  Body rule;
  rule.label = Body::kUnlessForm;
  rule.form_marks = {"x-www-form-urlencoded"};
  rule.form_test = preamble::BlankOrHoldsEquals;
  rule.when = Body::kFormMarked;
  rule.lower = Body::kAsciiLower;
  return rule;
}

// conversations.mark: the label reads the media type alone; a form's body
// must be blank, or hold a "=" and not open like JSON.
Body MarkBody() {
  Body rule;
  rule.form_test = preamble::BlankOrHoldsEqualsNotJSON;
  rule.lower = Body::kAsciiMediaType;
  return rule;
}

// conversations.open: any write scope among the caller's "scopes" (a text cut
// at commas or a list's texts, trimmed); no scopes read, no test.
Scope OpenScopes() {
  Scope rule;
  rule.list = Scope::kTrimmedTexts;
  rule.empty = Scope::kSkipEmpty;
  rule.granted = {"im:write",        "mpim:write",     "groups:write",
                  "channels:manage", "channels:write", "im:write:invites"};
  rule.needed = "im:write";
  return rule;
}

// conversations.open: the label is "application/json" in the ASCII-lowered
// Content-Type; each piece of a form's body must hold a "=".
Body OpenBody() {
  Body rule;
  rule.json_marks = {"application/json"};
  rule.form_test = preamble::PiecesHoldEquals;
  rule.lower = Body::kAsciiLower;
  return rule;
}

}  // namespace

std::vector<preamble::Method> ConversationsReadingMethods() {
  return {
      {"GET",
       "/conversations.history",
       "",
       {Credential{Credential::kInvalidAuth}, Own{ConversationsHistoryScopes}},
       ConversationsHistory},
      {"GET",
       "/conversations.info",
       "",
       {Own{ConversationsInfoChannel}, Own{ConversationsInfoScopes},
        Credential{Credential::kInvalidAuth}},
       ConversationsInfo},
      {"GET",
       "/conversations.list",
       "",
       {Own{ConversationsListArguments}, Credential{Credential::kInvalidAuth},
        Own{ConversationsListScopes}},
       ConversationsList},
      {"GET",
       "/conversations.members",
       "",
       {Own{ConversationsMembersArguments}, Credential{Credential::kInvalidAuth},
        Own{ConversationsMembersScopes}},
       ConversationsMembers},
      {"GET",
       "/conversations.replies",
       "",
       {Credential{Credential::kInvalidAuth}, Own{ConversationsRepliesArguments},
        Own{ConversationsRepliesScopes}},
       ConversationsReplies},
      {"POST",
       "/conversations.close",
       "",
       {Credential{Credential::kInvalidAuth}, Own{channels::RefuseUnacceptedByJSONMark},
        CloseBody()},
       ConversationsClose},
      {"POST",
       "/conversations.mark",
       "",
       {MarkBody(),
        Credential{Credential::kInvalidAuth}},
       ConversationsMark},
      {"POST",
       "/conversations.open",
       "",
       {Credential{Credential::kInvalidAuth}, OpenScopes(),
        OpenBody()},
       ConversationsOpen},
  };
}

}  // namespace slack
