/*
 * Reads a request's credential the way an AuthSpec's scheme says, reports whether one was
 * presented at all, and gates handlers on the credential's kind. extractCredential joins
 * primaryCredential (the key and its validity) with primaryCredentialPresented (a non-blank value
 * was offered), then counts the carriers: one passes the primary result through, more than one
 * gives an empty invalid key, and none falls back to a single "form" alternative read from a
 * URL-encoded body. answersMissingCredential uses the presented flag to decide whether a route's
 * configured missing-credential answer is written.
 */
#include "road/auth.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

#include "road/answer.h"
#include "twin/ctx.h"
#include "twin/json.h"
#include "twin/text.h"

namespace twin {

namespace {

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// An empty scheme counts as bearer, so a spec with no scheme reads an "Authorization: Bearer
// <token>" header.
bool isBearer(std::string_view scheme) { return scheme.empty() || scheme == "bearer"; }

std::string headerName(const AuthSpec& auth) {
  return auth.Header.empty() ? std::string("Authorization") : auth.Header;
}

// The carrier header's first value, trimmed.
std::string headerValue(const Headers& headers, const AuthSpec& auth) {
  return std::string(text::TrimSpace(headers.Get(headerName(auth))));
}

// Splits at the first blank; false when there is none.
bool cutAtBlank(std::string_view v, std::string_view* word, std::string_view* rest) {
  // Only a space splits. The header value arrives trimmed, so "Bearer   " becomes "Bearer", has no
  // blank, and fails here.
  std::size_t sp = v.find(' ');
  if (sp == std::string_view::npos) return false;
  *word = v.substr(0, sp);
  *rest = v.substr(sp + 1);
  return true;
}

}  // namespace

PrimaryKey primaryCredential(const Headers& headers, const QueryValues& query,
                             const AuthSpec& auth) {
  const std::string& scheme = auth.Scheme;
  // Scheme "none" accepts every request, with an empty key that is still valid.
  if (scheme == "none") return {"", true};
  if (scheme == "query") {
    if (auth.Param.empty()) return {};
    return {std::string(text::TrimSpace(query.Get(auth.Param))), true};
  }
  const std::string value = headerValue(headers, auth);
  if (scheme == "header") return {value, true};
  std::string_view word, rest;
  if (isBearer(scheme)) {
    // The scheme word is matched ignoring case: "bearer abc" yields key "abc".
    if (!cutAtBlank(value, &word, &rest) || !text::EqualFold(word, "Bearer")) return {};
    return {std::string(text::TrimSpace(rest)), true};
  }
  if (scheme == "basic") {
    if (!cutAtBlank(value, &word, &rest) || !text::EqualFold(word, "Basic")) return {};
    std::optional<std::string> decoded = text::Base64Decode(text::TrimSpace(rest));
    if (!decoded) return {};
    std::string_view pair = *decoded;
    // "alice:secret" gives user "alice" and password "secret". With no colon the whole text is the
    // user name and the password is empty.
    std::size_t colon = pair.find(':');
    std::string_view user = pair.substr(0, colon);
    std::string_view password =
        colon == std::string_view::npos ? std::string_view() : pair.substr(colon + 1);
    // Only the user name becomes the key. With BasicPassword "empty", any non-empty password
    // rejects the credential.
    if (auth.BasicPassword == "empty" && !password.empty()) return {};
    return {std::string(user), true};
  }
  return {};
}

bool primaryCredentialPresented(const Headers& headers, const QueryValues& query,
                                const AuthSpec& auth) {
  const std::string& scheme = auth.Scheme;
  // Presence needs a non-blank value, whereas primaryCredential accepts a blank header value as
  // valid for the "header" scheme.
  if (scheme == "query") return !auth.Param.empty() && !text::IsBlank(query.Get(auth.Param));
  if (scheme == "header") return !headerValue(headers, auth).empty();
  if (isBearer(scheme) || scheme == "basic") {
    const std::string value = headerValue(headers, auth);
    std::string_view word, rest;
    if (!cutAtBlank(value, &word, &rest)) return false;
    return text::EqualFold(word, isBearer(scheme) ? "bearer" : "basic") && !text::IsBlank(rest);
  }
  return false;
}

Credential extractCredential(const Headers& headers, const QueryValues& query,
                             std::string_view body, const AuthSpec& auth) {
  PrimaryKey primary = primaryCredential(headers, query, auth);
  const bool presented = primaryCredentialPresented(headers, query, auth);
  // Scheme "none" has no carrier, so counting is skipped.
  if (auth.Scheme == "none") return {std::move(primary.key), primary.valid, presented};

  std::size_t carried = 0;
  bool carrier = false;
  if (auth.Scheme == "query") {
    carrier = query.Has(auth.Param);
    carried = query.Values(auth.Param).size();
  } else {
    carried = headers.Count(headerName(auth));
    carrier = carried > 0;
  }
  if (carrier) {
    // Two headers or a repeated parameter give an empty, invalid key, but the presented flag is
    // kept, so the missing-credential answer does not replace the invalid-credential path.
    if (carried != 1) return {"", false, presented};
    return {std::move(primary.key), primary.valid, presented};
  }

  // The form body is read only when the primary carrier is absent entirely and exactly one
  // alternative, a form with a named parameter, is configured.
  if (auth.Alternatives.size() == 1 && auth.Alternatives[0].Scheme == "form" &&
      !auth.Alternatives[0].Param.empty()) {
    std::optional<MediaType> mt = ParseMediaType(headers.Get("Content-Type"));
    if (mt && mt->type == kFormType) {
      // A body that does not parse as a form presents nothing, so the
      // missing-credential answer applies.
      std::optional<FormPairs> pairs = ParseFormPairs(body);
      if (!pairs) return {};
      const std::string& param = auth.Alternatives[0].Param;
      std::vector<std::string_view> values;
      for (const auto& [k, v] : *pairs) {
        if (k == param) values.push_back(v);
      }
      const bool any = std::any_of(values.begin(), values.end(),
                                   [](std::string_view v) { return !text::IsBlank(v); });
      // "token=a&token=b" gives two values: invalid, yet presented, since one is non-blank.
      if (values.size() != 1) return {"", false, any};
      std::string key(text::TrimSpace(values.front()));
      const bool valid = !key.empty();
      return {std::move(key), valid, any};
    }
  }
  return {std::move(primary.key), primary.valid, presented};
}

bool answersMissingCredential(const MissingCredential* answer,
                              const std::set<std::string, std::less<>>& required,
                              std::string_view route_key, const AuthSpec& auth,
                              const Credential& cred, ResponseWriter* w) {
  // Only a route listed in required, with a credential that was not presented, gets the configured
  // answer.
  if (answer == nullptr || auth.Scheme == "none" || cred.presented) return false;
  if (!required.contains(route_key)) return false;
  // With a null writer the decision is reported without writing.
  if (w != nullptr) writeJSON(*w, answer->Status, answer->Body);
  return true;
}

std::string actorFromHeaders(const Headers& headers, std::string_view actor_key_header) {
  // kActorHeader wins over actor_key_header; when both are empty the actor is kDefaultActor.
  std::string actor = headers.Get(kActorHeader);
  if (!actor.empty()) return actor;
  if (!actor_key_header.empty()) {
    actor = headers.Get(actor_key_header);
    if (!actor.empty()) return actor;
  }
  return std::string(kDefaultActor);
}

Handler CredentialGate(std::vector<std::string> allowed, std::string refusal_body,
                       int refusal_status, Handler h) {
  // The refusal text is fixed configuration: read it once. A blank text
  // refuses with an empty object.
  Value refusal = Value::EmptyMap();
  if (!text::IsBlank(refusal_body)) {
    json::ReadResult r = json::Read(refusal_body);
    // In builds without assertions an unparsable body leaves the empty-map refusal.
    assert(r.ok && "CredentialGate needs a JSON refusal body");
    if (r.ok) refusal = std::move(r.value);
  }
  return [allowed = std::move(allowed), refusal = std::move(refusal), refusal_status,
          h = std::move(h)](Ctx& ctx) {
    KeyResult kind = ctx.credentialKind();
    // A failed credentialKind lookup lets the request through; only a known kind missing from
    // allowed is refused.
    if (!kind.ok || std::find(allowed.begin(), allowed.end(), kind.key) != allowed.end()) {
      h(ctx);
      return;
    }
    ctx.JSON(refusal_status, refusal);
  };
}

}  // namespace twin
