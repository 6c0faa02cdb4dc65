// What a Web API method checks before its own rules, written as data.
//
// Each family lists one Method row per method: its route, the token kind its
// gate lets through, and the steps of its preamble in the order the method
// takes them. Run() takes the steps in that order; the first that refuses
// answers and ends the request, and when every step passes the handler is
// called with what the steps read (the caller, the body's arguments, the
// caller's scopes). The differences between methods (which credential word,
// which scope fields and split, which body label counts as JSON) stand in the
// rows, side by side, instead of in each handler.
#ifndef SLACK_METHODS_PREAMBLE_H_
#define SLACK_METHODS_PREAMBLE_H_

#include <twin/ctx.h>
#include <twin/value.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace slack::preamble {

// ---- what the steps hand the handler ----

struct Call {
  // The caller record; read once, before the first step (not read for a
  // row without steps).
  twin::CallerResult caller;
  // The decoded body, once a Body step has run (else empty).
  twin::BodyResultValue body;
  // The caller's scopes as the Scope step read them; nullopt when no Scope
  // step ran or the rule found nothing to test.
  std::optional<std::vector<std::string>> scopes;

  // The body's object, or an empty map when there is none.
  const twin::Map& args() const { return body.body ? *body.body : kNoArgs; }
  // The caller record, or null when the actor has none.
  twin::MapRef caller_record() const { return caller.found ? caller.record : nullptr; }

  static const twin::Map kNoArgs;
};

// ---- the steps ----

// A refused credential: no usable key answers `word`; kByPresence answers
// "invalid_auth" for a presented but unusable key and "not_authed" for none.
struct Credential {
  enum Word { kInvalidAuth, kNotAuthed, kByPresence };
  Word word = kInvalidAuth;
};

// How the caller's scopes are read and tested.
struct Scope {
  // The caller fields read, in order.
  std::vector<std::string_view> fields = {"scopes"};
  // Which of the fields is read: the first the record has whatever it holds
  // (kFirstPresent); the first holding a list or a text (kFirstListOrText);
  // the first that is present and not null (kFirstNonNull).
  enum Pick { kFirstPresent, kFirstListOrText, kFirstNonNull };
  Pick pick = kFirstPresent;
  // A picked field that is neither list nor text: no test (kSkip) or an empty
  // list, which fails (kEmpty).
  enum Other { kSkip, kEmpty };
  Other other = kSkip;
  // A list's elements: its non-empty texts (kNonEmptyTexts); its texts
  // trimmed, blank ones dropped (kTrimmedTexts); every text
  // when all elements are texts, else the non-empty texts (kUntrimmedTexts).
  enum ListRead { kNonEmptyTexts, kTrimmedTexts, kUntrimmedTexts };
  ListRead list = kNonEmptyTexts;
  // A text cut at each of these bytes; pieces trimmed when trim, blank pieces
  // dropped.
  std::string_view separators = ",";
  bool trim = true;
  // What an empty reading does: no test (kSkip) or a refusal (kFail).
  enum Empty { kSkipEmpty, kFailEmpty };
  Empty empty = kFailEmpty;
  // A reader of its own, for a rule the fields above cannot state; it returns
  // nullopt for no test. When set, it replaces the reading above.
  std::function<std::optional<std::vector<std::string>>(const twin::Map& caller)> reader = {};

  // The test: any of granted among the scopes (compared case-folded when fold).
  std::vector<std::string_view> granted = {};
  bool fold = false;
  // The refusal: {"ok":false,"error":"missing_scope","needed":needed,
  // "provided":the scopes joined by ","} (kMissingScope), or the same
  // without "needed" and "provided" (kBare).
  enum Refusal { kMissingScope, kBare };
  Refusal refusal = kMissingScope;
  std::string_view needed = {};
  // Without a caller record there is no test unless this is set.
  bool test_without_caller = false;
  // Scopes kept as one stored text: the picked field's text, or a list's
  // non-empty texts joined by ",". Under any rule but kNoStoredText the test
  // cuts that text at separators, trims each piece and compares it (folded
  // when fold), and "provided" is the text as stored. The rules differ in
  // which readings go untested: a blank text or a list without a non-empty
  // text (kUntestedBlank); the empty text or such a list (kUntestedEmpty);
  // none (kAllTested); none, a blank text reading as "" (kBlankAsEmpty).
  enum StoredText { kNoStoredText, kUntestedBlank, kUntestedEmpty, kAllTested, kBlankAsEmpty };
  StoredText stored_text = kNoStoredText;
};

// How the body is decoded and refused. The JSON label decides the decode
// codes' words (see support::BodyCodeError).
struct Body {
  // The label: the lower-cased Content-Type holds any of json_marks
  // (kMarked); it holds none of form_marks (kUnlessForm); always (kAlways).
  enum Label { kMarked, kUnlessForm, kAlways };
  Label label = kMarked;
  std::vector<std::string_view> json_marks = {"json"};
  std::vector<std::string_view> form_marks = {};
  // An encoding the route does not accept answers "invalid_json" under the
  // JSON label when set, else "invalid_form_data".
  bool unaccepted_as_json = false;
  // A test of the raw body the decoded form must also pass, and when it
  // applies: to a body without the JSON label (kUnlabelled), to a body whose
  // Content-Type holds one of form_marks (kFormMarked), always (kAlwaysTest).
  enum When { kUnlabelled, kFormMarked, kAlwaysTest };
  std::function<bool(std::string_view raw)> form_test = {};
  When when = kUnlabelled;
  std::string_view form_error = "invalid_form_data";
  // The Content-Type text the label and mark tests read: the header
  // lower-cased by Unicode (twin::text::ToLower) or in ASCII only, or its
  // media type alone (before any ";", trimmed) lower-cased in ASCII.
  enum Lower { kUnicodeLower, kAsciiLower, kAsciiMediaType };
  Lower lower = kUnicodeLower;
};

// A step of the method's own, taken in its place among the others: it
// answers and returns false to refuse.
struct Own {
  std::function<bool(twin::Ctx&, Call&)> step = {};
};

using Step = std::variant<Credential, Scope, Body, Own>;

// The handler proper: runs after every step has passed.
using Handler = std::function<void(twin::Ctx&, Call&)>;

// One method of a family.
struct Method {
  const char* method;  // "GET" or "POST"
  const char* path;    // "/chat.postMessage"
  const char* gate;    // the one token kind let through, or "" for none
  std::vector<Step> steps;
  Handler handler;
};

// Takes the steps in order and then the handler.
void Run(twin::Ctx& ctx, const Method& m);

// ---- the steps' parts, for handlers and tests ----

// Answers {"ok":false,"error":code} and returns false: an Own step's refusal.
bool Refuse(twin::Ctx& ctx, std::string_view code);

// The steps one at a time, for a handler that takes one late (after rules
// of its own): each answers and returns false to refuse, as in a row.
bool CheckScope(twin::Ctx& ctx, const Scope& rule, Call& call);
bool CheckBody(twin::Ctx& ctx, const Body& rule, Call& call);
// The Content-Type text a body rule's label and mark tests read.
std::string ContentTypeFor(const Body& rule, const twin::Ctx& ctx);

// The scopes a Scope rule reads from a caller record; nullopt for no test.
std::optional<std::vector<std::string>> ReadScopes(const Scope& rule, const twin::Map& caller);
// The stored scope text a rule with a StoredText reads from a caller
// record; nullopt for no test.
std::optional<std::string> StoredScopeText(const Scope& rule, const twin::Map& caller);
// True when the scopes grant the rule.
bool Grants(const Scope& rule, const std::vector<std::string>& scopes);
// True when the request's Content-Type gives the body rule's JSON label.
bool JSONLabel(const Body& rule, std::string_view lower_content_type);

// ---- form sanity tests of raw bodies ----

// Every non-empty piece between "&" holds a "=" after its first byte (a
// blank body passes).
bool PairsWellFormed(std::string_view raw);
// The trimmed body is not empty and holds a "=".
bool HoldsPair(std::string_view raw);
// Every non-empty piece between "&" of the trimmed body holds a "="
// anywhere (a blank body passes, and so does a piece beginning "=").
bool PiecesHoldEquals(std::string_view raw);
// The trimmed body is blank or holds a "=".
bool BlankOrHoldsEquals(std::string_view raw);
// The trimmed body is blank, or holds a "=" and opens with neither "{" nor
// "[".
bool BlankOrHoldsEqualsNotJSON(std::string_view raw);

}  // namespace slack::preamble

#endif  // SLACK_METHODS_PREAMBLE_H_
