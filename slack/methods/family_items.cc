// The reactions.*, pins.* and bookmarks.* methods: one row each, its route and its preamble.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "slack/methods/families.h"
#include "slack/methods/items.h"
#include "slack/methods/items_rules.h"

namespace slack {
namespace {

using preamble::Body;
using preamble::Credential;
using preamble::Own;
using preamble::Scope;

// What an encoding the route does not accept answers under the JSON label.
constexpr bool kUnacceptedIsJSON = true;
constexpr bool kUnacceptedIsForm = false;

// The rule on "scopes" (whatever it holds; neither list nor text: no test)
// that grants and names one scope.
Scope Needs(std::string_view scope, Scope::ListRead list, Scope::Empty empty) {
  Scope rule;
  rule.list = list;
  rule.empty = empty;
  rule.granted = {scope};
  rule.needed = scope;
  return rule;
}

// The same test on the scopes a reader of its own gives.
Scope NeedsRead(std::string_view scope,
                std::optional<std::vector<std::string>> (*reader)(const twin::Map&)) {
  Scope rule;
  rule.reader = reader;
  rule.granted = {scope};
  rule.needed = scope;
  return rule;
}

// A body labelled JSON when the Content-Type holds one of marks.
Body Marked(std::vector<std::string_view> marks, bool unaccepted_as_json) {
  Body rule;
  rule.json_marks = std::move(marks);
  rule.unaccepted_as_json = unaccepted_as_json;
  return rule;
}

// A body labelled JSON unless the Content-Type holds one of form_marks.
Body UnlessForm(std::vector<std::string_view> form_marks, bool unaccepted_as_json) {
  Body rule;
  rule.label = Body::kUnlessForm;
  rule.form_marks = std::move(form_marks);
  rule.unaccepted_as_json = unaccepted_as_json;
  return rule;
}

// A body always labelled JSON.
Body AlwaysJSON(bool unaccepted_as_json) {
  Body rule;
  rule.label = Body::kAlways;
  rule.unaccepted_as_json = unaccepted_as_json;
  return rule;
}

// The body rule with a form test of the raw body, applying when says (with
// kFormMarked, to a Content-Type holding one of form_marks).
Body Tested(Body rule, std::function<bool(std::string_view)> test, Body::When when,
            std::vector<std::string_view> form_marks = {}) {
  rule.form_test = std::move(test);
  rule.when = when;
  if (!form_marks.empty()) rule.form_marks = std::move(form_marks);
  return rule;
}

}  // namespace

std::vector<preamble::Method> ItemsMethods() {
  return {
      {"GET",
       "/pins.list",
       "",
       {Own{PinsListChannel}, Credential{Credential::kInvalidAuth},
        Needs("pins:read", Scope::kNonEmptyTexts, Scope::kSkipEmpty)},
       PinsList},
      {"GET",
       "/reactions.get",
       "",
       {Credential{Credential::kInvalidAuth}, NeedsRead("reactions:read", items::SortedScopes)},
       ReactionsGet},
      {"GET",
       "/reactions.list",
       "",
       {Own{items::BodyWhenGiven}, Own{ReactionsListArguments},
        Own{items::CredentialByAuthorizationHeader},
        Needs("reactions:read", Scope::kNonEmptyTexts, Scope::kSkipEmpty)},
       ReactionsList},
      {"POST",
       "/bookmarks.add",
       "",
       {Credential{Credential::kInvalidAuth},
        Needs("bookmarks:write", Scope::kNonEmptyTexts, Scope::kFailEmpty),
        Tested(Marked({"json"}, kUnacceptedIsJSON), preamble::PairsWellFormed, Body::kUnlabelled)},
       BookmarksAdd},
      {"POST",
       "/bookmarks.edit",
       "",
       {Credential{Credential::kNotAuthed},
        Needs("bookmarks:write", Scope::kTrimmedTexts, Scope::kSkipEmpty),
        Tested(Marked({"json"}, kUnacceptedIsForm), items::FieldsHoldEquals, Body::kUnlabelled)},
       BookmarksEdit},
      {"POST",
       "/bookmarks.list",
       "",
       {Credential{Credential::kNotAuthed},
        Needs("bookmarks:read", Scope::kTrimmedTexts, Scope::kFailEmpty),
        Tested(UnlessForm({"application/x-www-form-urlencoded", "multipart/form-data"},
                          kUnacceptedIsJSON),
               preamble::HoldsPair, Body::kFormMarked)},
       BookmarksList},
      {"POST",
       "/bookmarks.remove",
       "",
       {Credential{Credential::kInvalidAuth}, AlwaysJSON(kUnacceptedIsForm),
        Own{items::FormMediaTypedBodyAssigns}},
       BookmarksRemove},
      {"POST",
       "/pins.add",
       "",
       {Tested(Marked({"json"}, kUnacceptedIsJSON), preamble::PiecesHoldEquals, Body::kUnlabelled),
        Credential{Credential::kInvalidAuth},
        Scope{.fields = {"scopes", "token_scopes"},
              .granted = {"pins:write"},
              .needed = "pins:write",
              .stored_text = Scope::kUntestedBlank}},
       PinsAdd},
      {"POST",
       "/pins.remove",
       "",
       {Credential{Credential::kInvalidAuth}, Marked({"application/json"}, kUnacceptedIsForm),
        Own{items::FormMarkedBodyNotJSON}, items::TokenScopeTextStep("pins:write")},
       PinsRemove},
      {"POST",
       "/reactions.add",
       "",
       {Credential{Credential::kInvalidAuth},
        Needs("reactions:write", Scope::kTrimmedTexts, Scope::kFailEmpty),
        Tested(Marked({"application/json"}, kUnacceptedIsForm), preamble::HoldsPair,
               Body::kFormMarked, {"x-www-form-urlencoded"})},
       ReactionsAdd},
      {"POST",
       "/reactions.remove",
       "",
       {Credential{Credential::kInvalidAuth}, Scope{.granted = {"reactions:write"},
                                                .needed = "reactions:write",
                                                .stored_text = Scope::kUntestedBlank},
        Own{items::MediaTypedBody}},
       ReactionsRemove},
  };
}

}  // namespace slack
