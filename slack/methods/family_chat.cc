// The chat.* methods: one row each, its route and its preamble; and the
// preamble parts of the family that the row data cannot state (chat.h).
#include <twin/text.h>

#include "slack/methods/chat.h"
#include "slack/methods/families.h"
#include "slack/methods/support.h"

namespace slack {

namespace chat {

namespace {

using preamble::Refuse;
using twin::Value;

// An ASCII hex digit of either case.
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when every "%" in s is followed by two hex digits. For example, "a%2Fb" passes, while "a%2"
// fails because too few characters remain and "%zz" fails on the digits.
bool ValidEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) return false;
    if (!IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Expects an already trimmed text and looks only at its first character, so "{oops" counts as
// opening like JSON.
bool StartsLikeJSON(std::string_view trimmed) {
  return !trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[');
}

}  // namespace

// Gives nullopt when "scopes" is absent or is neither a list nor a text, and a blank text gives an
// empty list. Otherwise the text is cut at commas and each piece is trimmed, keeping empty pieces:
// "a,,b " gives "a", "", "b".
std::optional<std::vector<std::string>> ScopesKeepingEmptyPieces(const twin::Map& caller) {
  const Value* v = support::Field(caller, "scopes");
  if (v == nullptr) return std::nullopt;
  if (v->is_list()) return support::UntrimmedScopeList(*v->list());
  if (!v->is_string()) return std::nullopt;
  std::vector<std::string> out;
  if (twin::text::IsBlank(v->string_value())) return out;
  for (std::string_view piece : twin::text::Split(v->string_value(), ",")) {
    out.emplace_back(twin::text::TrimSpace(piece));
  }
  return out;
}

// A list made only of texts goes to UntrimmedScopeList. A list with any non-text element goes to
// ScopeList, as does a non-blank text. A blank text gives an empty list.
std::optional<std::vector<std::string>> ScopesTextListsUntrimmed(const twin::Map& caller) {
  const Value* v = support::Field(caller, "scopes");
  if (v == nullptr) return std::nullopt;
  if (v->is_list()) {
    bool all_text = true;
    for (const Value& e : *v->list()) all_text = all_text && e.is_string();
    return all_text ? support::UntrimmedScopeList(*v->list()) : support::ScopeList(*v);
  }
  if (!v->is_string()) return std::nullopt;
  if (twin::text::IsBlank(v->string_value())) return std::vector<std::string>();
  return support::ScopeList(*v);
}

// A text is trimmed, split by SplitAnyOf on comma and space, and stripped of empty pieces. Lists
// are read untrimmed.
std::optional<std::vector<std::string>> ScopesCutAtCommaOrSpace(const twin::Map& caller) {
  const Value* v = support::Field(caller, "scopes");
  if (v == nullptr) return std::nullopt;
  if (v->is_list()) return support::UntrimmedScopeList(*v->list());
  if (!v->is_string()) return std::nullopt;
  std::vector<std::string> out;
  for (std::string_view piece :
       support::SplitAnyOf(twin::text::TrimSpace(v->string_value()), ", ")) {
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

// Falls back to "scope" only when "scopes" is absent. A "scopes" that is present but neither a
// list nor a text is not replaced by "scope"; it yields nullopt.
std::optional<std::vector<std::string>> ScopesOrScope(const twin::Map& caller) {
  const Value* v = support::Field(caller, "scopes");
  if (v == nullptr) v = support::Field(caller, "scope");
  if (v == nullptr) return std::nullopt;
  // A blank text is answered as an empty list before ScopeList sees it.
  if (v->is_string() && twin::text::IsBlank(v->string_value())) {
    return std::vector<std::string>();
  }
  if (!v->is_list() && !v->is_string()) return std::nullopt;
  return support::ScopeList(*v);
}

// Tries the three fields in order and returns the first one ScopeList can read. A field that is
// present but unreadable is passed over and does not end the search.
std::optional<std::vector<std::string>> FirstReadableScopeList(const twin::Map& caller) {
  for (std::string_view field : {"scopes", "token_scopes", "oauth_scopes"}) {
    const Value* v = support::Field(caller, field);
    if (v == nullptr) continue;
    if (std::optional<std::vector<std::string>> scopes = support::ScopeList(*v)) return scopes;
  }
  return std::nullopt;
}

// A blank body fails. Each "&" piece must be non-empty and hold a "=" after at least one name
// character, so "a=1&b=" passes while "a" and "=1" fail.
bool EveryPieceWellFormed(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (piece.empty()) return false;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
  }
  return true;
}

// A blank body fails here before PairsWellFormed is consulted.
bool NotBlankPairsWellFormed(std::string_view raw) {
  return !twin::text::TrimSpace(raw).empty() && preamble::PairsWellFormed(raw);
}

// Looser than EveryPieceWellFormed because a piece may start with "=": "=1" passes. A blank body
// still fails.
bool EveryPieceHoldsEquals(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (piece.empty() || piece.find('=') == std::string_view::npos) return false;
  }
  return true;
}

// Refuses a body that opens with "{" or "[" after trimming, even when HoldsPair accepts it.
bool HoldsPairNotJSON(std::string_view raw) {
  return preamble::HoldsPair(raw) && !StartsLikeJSON(twin::text::TrimSpace(raw));
}

// Unlike the tests above, a blank body passes here. Any other body must not open like JSON, and
// PiecesHoldEquals must accept it.
bool BlankOrPiecesHoldEqualsNotJSON(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return true;
  return !StartsLikeJSON(raw) && preamble::PiecesHoldEquals(raw);
}

// A blank body passes and empty pieces are skipped. Every other piece needs a non-blank name
// before its "=", and both name and value need well-formed percent escapes. For example, "a=%41"
// passes, while "a=%4" and "a%zz=1" fail.
bool PairsWellFormedWithEscapes(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return true;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string_view name = piece.substr(0, eq);
    if (twin::text::IsBlank(name)) return false;
    if (!ValidEscapes(name) || !ValidEscapes(piece.substr(eq + 1))) return false;
  }
  return true;
}

// Only stores the decode result, for later steps that read call.body without decoding it
// themselves; it never refuses.
bool DecodeBodyFirst(twin::Ctx& ctx, preamble::Call& call) {
  call.body = ctx.BodyResult();
  return true;
}

// The label is JSON when the lower-cased media type, with parameters after ";" dropped and then
// trimmed, ends with "json", so "application/vnd.api+json" counts. BodyCodeError turns a bad
// decode into a code. A body without the JSON label must also satisfy HoldsPair.
bool BodyLabelledByMediaTypeSuffix(twin::Ctx& ctx, preamble::Call& call) {
  std::string header = twin::text::ToLower(twin::text::TrimSpace(ctx.Headers.Get("Content-Type")));
  std::string_view type = header;
  if (std::size_t semi = type.find(';'); semi != std::string_view::npos) {
    type = type.substr(0, semi);
  }
  type = twin::text::TrimSpace(type);
  const bool json_label = type.size() >= 4 && type.ends_with("json");
  call.body = ctx.BodyResult();
  if (std::optional<std::string> code =
          support::BodyCodeError(call.body.decode, json_label, /*unaccepted_as_json=*/false)) {
    return Refuse(ctx, *code);
  }
  if (!json_label && !preamble::HoldsPair(ctx.RawBody())) return Refuse(ctx, "invalid_form_data");
  return true;
}

// Here "json" anywhere in the media type makes the label JSON. The form piece test runs before the
// not-object check. So a body that is not labelled JSON and that fails both answers
// invalid_form_data, not json_not_object.
bool BodyNotObjectLast(twin::Ctx& ctx, preamble::Call& call) {
  std::string header = ctx.Headers.Get("Content-Type");
  std::string_view type = header;
  if (std::size_t semi = type.find(';'); semi != std::string_view::npos) {
    type = type.substr(0, semi);
  }
  const bool json_label =
      twin::text::ToLower(twin::text::TrimSpace(type)).find("json") != std::string::npos;
  call.body = ctx.BodyResult();
  if (call.body.decode == twin::BodyDecode::kInvalidJSON ||
      call.body.decode == twin::BodyDecode::kUnaccepted) {
    return Refuse(ctx, json_label ? "invalid_json" : "invalid_form_data");
  }
  if (!json_label && !preamble::PiecesHoldEquals(ctx.RawBody())) {
    return Refuse(ctx, "invalid_form_data");
  }
  if (call.body.decode == twin::BodyDecode::kNotObject) return Refuse(ctx, "json_not_object");
  return true;
}

// The form label is "form-urlencoded" or "multipart/form-data" anywhere in the lower-cased
// Content-Type. A body that is not an object answers json_not_object even under a form label. An
// unaccepted encoding always answers invalid_form_data.
bool BodyNotObjectAlwaysJSON(twin::Ctx& ctx, preamble::Call& call) {
  const bool form_label = support::ContainsAny(support::LowerContentType(ctx),
                                               {"form-urlencoded", "multipart/form-data"});
  call.body = ctx.BodyResult();
  switch (call.body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      return Refuse(ctx, form_label ? "invalid_form_data" : "invalid_json");
    case twin::BodyDecode::kNotObject:
      return Refuse(ctx, "json_not_object");
    case twin::BodyDecode::kUnaccepted:
      return Refuse(ctx, "invalid_form_data");
    case twin::BodyDecode::kDecoded:
      break;
  }
  // A decoded body under a form label must also be non-blank, with pairs that
  // NotBlankPairsWellFormed accepts.
  if (form_label && !NotBlankPairsWellFormed(ctx.RawBody())) {
    return Refuse(ctx, "invalid_form_data");
  }
  return true;
}

// Reads call.body as an earlier step left it and does not call BodyResult itself. In
// chat.scheduleMessage, DecodeBodyFirst runs before it for that reason.
bool BodyUnacceptedAsPostType(twin::Ctx& ctx, preamble::Call& call) {
  const std::string content_type = support::LowerContentType(ctx);
  const bool form_label =
      support::ContainsAny(content_type, {"multipart/form-data", "x-www-form-urlencoded"});
  switch (call.body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      return Refuse(ctx, form_label ? "invalid_form_data" : "invalid_json");
    case twin::BodyDecode::kNotObject:
      return Refuse(ctx, form_label ? "invalid_form_data" : "json_not_object");
    // Only a multipart label turns an unaccepted encoding into invalid_form_data. Under a
    // urlencoded label, or any other label, the answer is invalid_post_type.
    case twin::BodyDecode::kUnaccepted:
      return Refuse(ctx, support::ContainsAny(content_type, {"multipart/form-data"})
                             ? "invalid_form_data"
                             : "invalid_post_type");
    case twin::BodyDecode::kDecoded:
      break;
  }
  if (form_label) {
    // Blank pieces are allowed, but any other piece without "=" refuses the call: "a=1&b" fails on
    // "b".
    for (std::string_view piece : twin::text::Split(twin::text::TrimSpace(ctx.RawBody()), "&")) {
      if (!twin::text::IsBlank(piece) && piece.find('=') == std::string_view::npos) {
        return Refuse(ctx, "invalid_form_data");
      }
    }
  }
  return true;
}

}  // namespace chat

std::vector<preamble::Method> ChatMethods() {
  using preamble::Body;
  using preamble::Credential;
  using preamble::Own;
  using preamble::Scope;
  // The one scope every chat method that tests scopes needs.
  auto chat_write = [](Scope rule) {
    // Overwrites any granted and needed scopes the rule carried. chat:write stays the only granted
    // scope unless granted is reassigned afterwards, as post_message_scopes does.
    rule.granted = {"chat:write"};
    rule.needed = "chat:write";
    return rule;
  };
  // Turns a scope reader function into a chat:write rule; every other field keeps Scope's default.
  auto reader = [&chat_write](auto read) {
    Scope rule;
    rule.reader = read;
    return chat_write(rule);
  };
  const std::vector<std::string_view> kForms = {"x-www-form-urlencoded", "multipart/form-data"};

  // chat.stopStream reads listed scopes as untrimmed texts and otherwise keeps the defaults;
  // chat_write then adds the scope.
  Scope stop_stream_scopes;
  stop_stream_scopes.list = Scope::kUntrimmedTexts;

  // chat.postMessage also grants on the two chat:write variants, while the scope named as needed
  // stays chat:write.
  Scope post_message_scopes = reader(chat::FirstReadableScopeList);
  post_message_scopes.granted = {"chat:write", "chat:write:bot", "chat:write:user"};

  // Each row holds the HTTP method, the route, a third text ("bot" on the stream methods, empty
  // otherwise), the preamble steps and the handler.
  return {
      {"GET", "/chat.getPermalink", "", {Credential{}}, ChatGetPermalink},
      {"POST",
       "/chat.appendStream",
       "bot",
       {Credential{}, Scope{.fields = {"scopes", "token_scopes", "oauth_scopes"},
                                .pick = Scope::kFirstNonNull,
                                .separators = "\t ,\n",
                                .granted = {"chat:write"},
                                .fold = true,
                                .needed = "chat:write",
                                .stored_text = Scope::kBlankAsEmpty},
        Body{.form_marks = {"x-www-form-urlencoded"},
             .form_test = chat::EveryPieceHoldsEquals,
             .when = Body::kFormMarked}},
       ChatAppendStream},
      {"POST",
       "/chat.delete",
       "",
       {Credential{}, Body{.label = Body::kUnlessForm,
                           .form_marks = kForms,
                           .form_test = preamble::HoldsPair,
                           .when = Body::kFormMarked}},
       ChatDelete},
      {"POST",
       "/chat.deleteScheduledMessage",
       "",
       {Credential{}, reader(chat::ScopesTextListsUntrimmed), Own{chat::BodyNotObjectAlwaysJSON}},
       ChatDeleteScheduledMessage},
      {"POST",
       "/chat.meMessage",
       "",
       {Credential{Credential::kNotAuthed}, reader(chat::ScopesKeepingEmptyPieces),
        Body{.label = Body::kUnlessForm,
             .form_marks = {"form-urlencoded", "multipart/form-data"},
             .form_test = chat::EveryPieceWellFormed,
             .when = Body::kFormMarked}},
       ChatMeMessage},
      // Its credential and scopes are tested after its own argument checks.
      {"POST",
       "/chat.postEphemeral",
       "",
       {Own{chat::BodyNotObjectLast}, Own{ChatPostEphemeralArguments}, Credential{},
        Scope{.granted = {"chat:write"}, .needed = "chat:write", .stored_text = Scope::kBlankAsEmpty}},
       ChatPostEphemeral},
      {"POST",
       "/chat.postMessage",
       "",
       {Credential{Credential::kByPresence}, post_message_scopes,
        Body{.json_marks = {"application/json"},
             .form_marks = kForms,
             .form_test = chat::HoldsPairNotJSON,
             .when = Body::kFormMarked}},
       ChatPostMessage},
      // The body is decoded before the credential is tested.
      {"POST",
       "/chat.scheduleMessage",
       "",
       {Own{chat::DecodeBodyFirst}, Credential{Credential::kByPresence},
        reader(chat::ScopesOrScope), Own{chat::BodyUnacceptedAsPostType}},
       ChatScheduleMessage},
      // Its credential is tested after its own argument checks, in the handler.
      {"POST",
       "/chat.scheduledMessages.list",
       "",
       {Body{.json_marks = {"application/json"},
             .form_marks = {},
             .form_test = chat::BlankOrPiecesHoldEqualsNotJSON}},
       ChatScheduledMessagesList},
      {"POST",
       "/chat.startStream",
       "bot",
       {Credential{}, reader(chat::ScopesCutAtCommaOrSpace),
        Body{.json_marks = {"application/json"},
             .form_marks = {},
             .form_test = preamble::PiecesHoldEquals}},
       ChatStartStream},
      {"POST",
       "/chat.stopStream",
       "bot",
       {Credential{}, chat_write(stop_stream_scopes), Own{chat::BodyLabelledByMediaTypeSuffix}},
       ChatStopStream},
      {"POST",
       "/chat.update",
       "",
       {Credential{Credential::kNotAuthed}, Body{.form_marks = kForms,
                                                 .form_test = chat::PairsWellFormedWithEscapes,
                                                 .when = Body::kFormMarked}},
       ChatUpdate},
  };
}

}  // namespace slack
