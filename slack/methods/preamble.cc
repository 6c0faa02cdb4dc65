/*
 * Carries out the steps of a Method row. Run reads the caller once, visits each Step variant in
 * order (credential, scope, body or the row's own function), stops at the first that answers a
 * refusal, and otherwise ends with the handler. Scope checks share one reading path: PickField
 * chooses a caller field, ReadList or ReadText turns it into scope strings, and Grants compares
 * those with the rule's granted list; StoredScopeText is a second path for rules that keep scopes
 * as one text. CheckBody stores the decoded body in the Call, so handlers read arguments through
 * Call::args. The form predicates at the end test a raw body and can serve as a Body rule's
 * form_test.
 */
#include "slack/methods/preamble.h"

#include <twin/text.h>

#include "slack/methods/support.h"

namespace slack::preamble {

// The empty map that Call::args returns when no body object was decoded, so handlers can read
// arguments without a null check.
const twin::Map Call::kNoArgs;

namespace {

using twin::Value;

// Walks rule.fields in order and returns the first value the pick mode accepts; an absent field is
// always passed over. With fields {"scopes","scope"} and a record holding "scopes": null and
// "scope": "chat:write", kFirstNonNull returns the "scope" value while kFirstPresent returns the
// null.
const Value* PickField(const Scope& rule, const twin::Map& caller) {
  for (std::string_view name : rule.fields) {
    const Value* v = support::Field(caller, name);
    if (v == nullptr) continue;
    switch (rule.pick) {
      case Scope::kFirstPresent:
        return v;
      case Scope::kFirstListOrText:
        // A present value of another type does not stop the search here; the loop goes on to the
        // next field.
        if (v->is_list() || v->is_string()) return v;
        break;
      case Scope::kFirstNonNull:
        if (!v->is_null()) return v;
        break;
    }
  }
  return nullptr;
}

// For ["a", "", " b "], kNonEmptyTexts gives {"a", " b "} untrimmed, while kTrimmedTexts gives
// {"a", "b"}. kNonEmptyTexts drops non-text elements, whereas kTrimmedTexts converts them with
// AsString first.
std::vector<std::string> ReadList(Scope::ListRead how, const twin::List& list) {
  std::vector<std::string> out;
  switch (how) {
    case Scope::kNonEmptyTexts:
      for (const Value& e : list) {
        if (e.is_string() && !e.string_value().empty()) out.push_back(e.string_value());
      }
      break;
    case Scope::kTrimmedTexts:
      for (const Value& e : list) {
        std::string text = twin::AsString(e);
        std::string_view t = twin::text::TrimSpace(text);
        if (!t.empty()) out.emplace_back(t);
      }
      break;
    case Scope::kUntrimmedTexts:
      out = support::UntrimmedScopeList(list);
      break;
  }
  return out;
}

// Cuts at any byte of rule.separators. With "," and trim set, " a , ,b" gives {"a", "b"}; without
// trim it gives {" a ", " ", "b"}, because only empty pieces are dropped.
std::vector<std::string> ReadText(const Scope& rule, std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : support::SplitAnyOf(text, rule.separators)) {
    if (rule.trim) piece = twin::text::TrimSpace(piece);
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

bool RunCredential(twin::Ctx& ctx, const Credential& rule) {
  // A usable API key passes whatever the word; the word only chooses which error is answered.
  if (ctx.APIKey().ok) return true;
  switch (rule.word) {
    case Credential::kInvalidAuth:
      support::Fail(ctx, "invalid_auth");
      break;
    case Credential::kNotAuthed:
      support::Fail(ctx, "not_authed");
      break;
    case Credential::kByPresence:
      support::Fail(ctx, ctx.CredentialPresented() ? "invalid_auth" : "not_authed");
      break;
  }
  return false;
}

}  // namespace

bool Refuse(twin::Ctx& ctx, std::string_view code) {
  support::Fail(ctx, code);
  return false;
}

bool CheckScope(twin::Ctx& ctx, const Scope& rule, Call& call) {
  static const twin::Map kNoCaller;
  // Without a caller record the step passes unless test_without_caller is set, in which case an
  // empty map is read in its place.
  if (!call.caller.found && !rule.test_without_caller) return true;
  const twin::Map& caller = call.caller.found ? *call.caller.record : kNoCaller;
  if (rule.stored_text != Scope::kNoStoredText) {
    std::optional<std::string> text = StoredScopeText(rule, caller);
    // No stored text means no test. Otherwise call.scopes holds the split pieces, while the
    // refusal reports the text as stored rather than those pieces rejoined.
    if (!text) return true;
    call.scopes = ReadText(rule, *text);
    if (Grants(rule, *call.scopes)) return true;
    support::FailMissingScope(ctx, rule.needed, *text);
    return false;
  }
  // call.scopes is assigned before the test, so the handler sees what was read; a nullopt reading
  // leaves nullopt and passes.
  call.scopes = ReadScopes(rule, caller);
  if (!call.scopes || Grants(rule, *call.scopes)) return true;
  if (rule.refusal == Scope::kBare) {
    support::Fail(ctx, "missing_scope");
  } else {
    support::FailMissingScope(ctx, rule.needed, support::Join(*call.scopes, ","));
  }
  return false;
}

bool CheckBody(twin::Ctx& ctx, const Body& rule, Call& call) {
  // The Content-Type is worked out first because the JSON label chooses which error word
  // BodyCodeError gives a failed decode.
  const std::string content_type = ContentTypeFor(rule, ctx);
  const bool json_label = JSONLabel(rule, content_type);
  call.body = ctx.BodyResult();
  if (std::optional<std::string> code =
          support::BodyCodeError(call.body.decode, json_label, rule.unaccepted_as_json)) {
    support::Fail(ctx, *code);
    return false;
  }
  // Without a form_test, only the decode result decides.
  if (!rule.form_test) return true;
  bool applies = false;
  switch (rule.when) {
    case Body::kUnlabelled:
      applies = !json_label;
      break;
    case Body::kFormMarked:
      // A mark matches anywhere in the lower-cased Content-Type, so "form" applies to both
      // "application/x-www-form-urlencoded" and "multipart/form-data".
      for (std::string_view mark : rule.form_marks) {
        applies = applies || content_type.find(mark) != std::string::npos;
      }
      break;
    case Body::kAlwaysTest:
      applies = true;
      break;
  }
  if (applies && !rule.form_test(ctx.RawBody())) {
    support::Fail(ctx, rule.form_error);
    return false;
  }
  return true;
}

std::string ContentTypeFor(const Body& rule, const twin::Ctx& ctx) {
  switch (rule.lower) {
    case Body::kUnicodeLower:
      return twin::text::ToLower(ctx.Headers.Get("Content-Type"));
    case Body::kAsciiLower:
      return support::AsciiLowerContentType(ctx);
    case Body::kAsciiMediaType: {
      const std::string header = ctx.Headers.Get("Content-Type");
      // A header without ";" is kept whole, because find returns npos; "Application/JSON;
      // charset=UTF-8" gives "application/json".
      const std::string_view type = std::string_view(header).substr(0, header.find(';'));
      return twin::text::AsciiLower(twin::text::TrimSpace(type));
    }
  }
  return {};
}

std::optional<std::vector<std::string>> ReadScopes(const Scope& rule, const twin::Map& caller) {
  // A custom reader replaces everything below, including the empty-reading rule.
  if (rule.reader) return rule.reader(caller);
  const Value* v = PickField(rule, caller);
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) {
    out = ReadList(rule.list, *v->list());
  } else if (v->is_string()) {
    out = ReadText(rule, v->string_value());
  } else if (rule.other == Scope::kSkip) {
    return std::nullopt;
  }
  if (out.empty() && rule.empty == Scope::kSkipEmpty) return std::nullopt;
  return out;
}

std::optional<std::string> StoredScopeText(const Scope& rule, const twin::Map& caller) {
  const Value* v = PickField(rule, caller);
  if (v == nullptr) return std::nullopt;
  // A list is joined from its non-empty texts, so ["a", "", "b"] reads as "a,b". An empty result
  // under kAllTested or kBlankAsEmpty is the text "", which is still tested.
  if (v->is_list()) {
    std::vector<std::string> texts = ReadList(Scope::kNonEmptyTexts, *v->list());
    if (texts.empty() && (rule.stored_text == Scope::kUntestedBlank ||
                          rule.stored_text == Scope::kUntestedEmpty)) {
      return std::nullopt;
    }
    return support::Join(texts, ",");
  }
  // A picked value that is neither list nor text is never tested.
  if (!v->is_string()) return std::nullopt;
  const std::string& text = v->string_value();
  switch (rule.stored_text) {
    case Scope::kUntestedBlank:
      if (twin::text::IsBlank(text)) return std::nullopt;
      break;
    case Scope::kUntestedEmpty:
      if (text.empty()) return std::nullopt;
      break;
    case Scope::kBlankAsEmpty:
      // A blank text becomes "", which ReadText splits into no pieces, so the test refuses with an
      // empty "provided".
      if (twin::text::IsBlank(text)) return std::string();
      break;
    case Scope::kNoStoredText:
    case Scope::kAllTested:
      break;
  }
  return text;
}

// True on the first scope equal to any granted name; an empty scope list or an empty granted list
// always gives false.
bool Grants(const Scope& rule, const std::vector<std::string>& scopes) {
  for (const std::string& s : scopes) {
    for (std::string_view g : rule.granted) {
      if (rule.fold ? twin::text::EqualFold(s, g) : s == g) return true;
    }
  }
  return false;
}

// Marks are matched as substrings of a text the caller must already have lower-cased. Under
// kUnlessForm with no form_marks, every body gets the JSON label.
bool JSONLabel(const Body& rule, std::string_view lower_content_type) {
  auto holds_any = [lower_content_type](const std::vector<std::string_view>& marks) {
    for (std::string_view mark : marks) {
      if (lower_content_type.find(mark) != std::string_view::npos) return true;
    }
    return false;
  };
  switch (rule.label) {
    case Body::kMarked:
      return holds_any(rule.json_marks);
    case Body::kUnlessForm:
      return !holds_any(rule.form_marks);
    case Body::kAlways:
      return true;
  }
  return false;
}

// "a=1&&b=2" passes because the empty piece is skipped; "=1" fails because its "=" is at position
// 0; "a" fails for lack of "=".
bool PairsWellFormed(std::string_view raw) {
  std::string_view body = twin::text::TrimSpace(raw);
  if (body.empty()) return true;
  for (std::string_view piece : twin::text::Split(body, "&")) {
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
  }
  return true;
}

bool HoldsPair(std::string_view raw) {
  std::string_view body = twin::text::TrimSpace(raw);
  // Unlike the other predicates, a blank body fails here, and a lone "=" passes.
  return !body.empty() && body.find('=') != std::string_view::npos;
}

bool PiecesHoldEquals(std::string_view raw) {
  // Unlike PairsWellFormed, a piece such as "=x" passes here.
  for (std::string_view piece : twin::text::Split(twin::text::TrimSpace(raw), "&")) {
    if (!piece.empty() && piece.find('=') == std::string_view::npos) return false;
  }
  return true;
}

bool BlankOrHoldsEquals(std::string_view raw) {
  std::string_view body = twin::text::TrimSpace(raw);
  return body.empty() || body.find('=') != std::string_view::npos;
}

bool BlankOrHoldsEqualsNotJSON(std::string_view raw) {
  std::string_view body = twin::text::TrimSpace(raw);
  // {"a":"="} fails despite holding "=", because it opens with "{".
  return body.empty() ||
         (body.front() != '{' && body.front() != '[' && body.find('=') != std::string_view::npos);
}

void Run(twin::Ctx& ctx, const Method& m) {
  Call call;
  // The caller is read only when the row has steps; a row without steps goes straight to its
  // handler with an empty Call.
  if (!m.steps.empty()) call.caller = ctx.CallerIdentity();
  for (const Step& step : m.steps) {
    bool pass = std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, Credential>) return RunCredential(ctx, s);
          if constexpr (std::is_same_v<S, Scope>) return CheckScope(ctx, s, call);
          if constexpr (std::is_same_v<S, Body>) return CheckBody(ctx, s, call);
          if constexpr (std::is_same_v<S, Own>) return s.step(ctx, call);
        },
        step);
    // A step that returns false has already answered, so Run just stops and the handler never
    // runs.
    if (!pass) return;
  }
  m.handler(ctx, call);
}

}  // namespace slack::preamble
