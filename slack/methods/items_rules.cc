/*
 * Implements the shared checks of the reactions, pins and bookmarks handlers. Each preamble step
 * takes the context and the call. On a failure it answers the code through support::Fail or
 * FailMissingScope and returns false to stop the request; otherwise it returns true.
 * TokenScopeTextStep builds such a step around a captured scope. The other functions are pure
 * tests and builders over texts and records: timestamp shapes, reaction names, bookmark links and
 * emojis, permalinks, and the bookmark lookup by key or "id".
 */
#include "slack/methods/items_rules.h"

#include <twin/text.h>
#include <twin/url.h>

#include <algorithm>
#include <utility>

#include "slack/methods/world.h"

namespace slack::items {
namespace {

using twin::Map;
using twin::Value;

// Every "," starts a new piece and each piece is trimmed, so "chat:write, reactions:read" grants
// "reactions:read".
bool TextGrants(std::string_view scopes, std::string_view scope) {
  for (std::string_view piece : twin::text::Split(scopes, ",")) {
    if (twin::text::TrimSpace(piece) == scope) return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), IsDigit); }

// The characters of a loose name or a bookmark emoji, but the "'" that only
// names take.
bool IsLooseChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '-' ||
         c == '+' || c == ':' || c == '.';
}

}  // namespace

preamble::Own TokenScopeTextStep(std::string_view scope) {
  // The lambda captures the string_view by value, so the text it points to must outlive the step.
  return {[scope](twin::Ctx& ctx, preamble::Call&) {
    twin::MapRef token = ctx.Store->Lookup(world::kTokens, "token", ctx.APIKey().key);
    if (!token) return true;
    std::string scopes = support::Text(*token, "scopes");
    if (scopes.empty() || TextGrants(scopes, scope)) return true;
    support::FailMissingScope(ctx, scope, scopes);
    return false;
  }};
}

std::optional<std::vector<std::string>> SortedScopes(const twin::Map& caller) {
  // A function-local static built once on first use; only its list reading is set, to the
  // trimmed-texts kind.
  static const preamble::Scope kTrimmed = [] {
    preamble::Scope rule;
    rule.list = preamble::Scope::kTrimmedTexts;
    return rule;
  }();
  std::optional<std::vector<std::string>> scopes = preamble::ReadScopes(kTrimmed, caller);
  // Sorting gives ascending byte order. A nullopt reading (no test) is passed through untouched.
  if (scopes) std::sort(scopes->begin(), scopes->end());
  return scopes;
}

bool CredentialByAuthorizationHeader(twin::Ctx& ctx, preamble::Call&) {
  if (ctx.APIKey().ok) return true;
  support::Fail(
      ctx, twin::text::IsBlank(ctx.Headers.Get("Authorization")) ? "not_authed" : "invalid_auth");
  return false;
}

bool FormMediaType(twin::Ctx& ctx) {
  // The urlencoded type must match exactly, while any media type beginning with
  // "multipart/form-data" is taken.
  std::string media = twin::MediaTypeLax(ctx.Headers.Get("Content-Type"));
  return media == "application/x-www-form-urlencoded" || media.starts_with("multipart/form-data");
}

bool MediaTypedBody(twin::Ctx& ctx, preamble::Call& call) {
  const bool form = FormMediaType(ctx);
  // call.body is filled before the decode test, so it holds the result whether or not this step
  // passes.
  call.body = ctx.BodyResult();
  // A request that is not a form is judged under the JSON label (the !form argument).
  if (std::optional<std::string> code =
          support::BodyCodeError(call.body.decode, !form, /*unaccepted_as_json=*/false)) {
    support::Fail(ctx, *code);
    return false;
  }
  if (form) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    // For example "token" alone fails, "token=" passes, and a blank body passes.
    if (!raw.empty() && raw.find('=') == std::string_view::npos) {
      support::Fail(ctx, "invalid_form_data");
      return false;
    }
  }
  return true;
}

bool FormMediaTypedBodyAssigns(twin::Ctx& ctx, preamble::Call&) {
  // Unlike MediaTypedBody, a blank body fails here: "" or "  " under a form type answers
  // invalid_form_data.
  if (FormMediaType(ctx) &&
      (twin::text::IsBlank(ctx.RawBody()) || !SomePieceAssigns(ctx.RawBody()))) {
    support::Fail(ctx, "invalid_form_data");
    return false;
  }
  return true;
}

bool FormMarkedBodyNotJSON(twin::Ctx& ctx, preamble::Call&) {
  const std::string ct = support::LowerContentType(ctx);
  // A Content-Type holding "application/json" is never treated as a form, even when it also names
  // a form type.
  const bool form = !support::Contains(ct, "application/json") &&
                    support::ContainsAny(ct, {"x-www-form-urlencoded", "multipart/form-data"});
  if (form && !preamble::BlankOrHoldsEqualsNotJSON(ctx.RawBody())) {
    support::Fail(ctx, "invalid_form_data");
    return false;
  }
  return true;
}

bool BodyWhenGiven(twin::Ctx& ctx, preamble::Call&) {
  std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
  if (raw.empty()) return true;
  const bool json_label = support::Contains(support::LowerContentType(ctx), "application/json");
  std::optional<std::string> code =
      support::BodyCodeError(ctx.BodyResult().decode, json_label, /*unaccepted_as_json=*/false);
  // Only reached when decoding raised no code. Without the JSON label, a non-empty body lacking
  // "=" is refused; for example "abc" gives invalid_form_data.
  if (!code && !json_label && raw.find('=') == std::string_view::npos) code = "invalid_form_data";
  if (!code) return true;
  support::Fail(ctx, *code);
  return false;
}

bool FieldsHoldEquals(std::string_view raw) {
  std::string_view body = twin::text::TrimSpace(raw);
  std::size_t start = 0;
  // The <= lets the loop visit the empty field after a trailing separator. Once end reaches size,
  // start = end + 1 ends the loop. For example "a=1&b" yields fields "a=1" and "b", and "b" fails.
  while (start <= body.size()) {
    std::size_t end = body.find_first_of("&;", start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view field = body.substr(start, end - start);
    if (!twin::text::IsBlank(field) && field.find('=') == std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

bool SomePieceAssigns(std::string_view raw) {
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    // The "=" must sit at index 1 or later, so "=x" does not count but "a=" does.
    if (piece.size() > 1 && piece.find('=', 1) != std::string_view::npos) return true;
  }
  return false;
}

bool ChannelFits(const twin::Map& m, std::string_view channel) {
  const Value* c = support::Field(m, "channel");
  // A non-text or empty "channel" fits every channel; for example {"channel":5} fits "C1".
  return !c || !c->is_string() || c->string_value().empty() || c->string_value() == channel;
}

bool Locked(const twin::Map& m) {
  return support::IsTrue(m, "locked") || support::IsTrue(m, "thread_locked");
}

bool IsBoundedTs(std::string_view ts) {
  std::size_t dot = ts.find('.');
  // Capping dot at 12 bounds the integer part to 1–12 digits. "1700000000.123456" passes;
  // "1.1234567" fails on its 7-digit fraction.
  if (dot == std::string_view::npos || dot == 0 || dot > 12) return false;
  std::string_view frac = ts.substr(dot + 1);
  return !frac.empty() && frac.size() <= 6 && AllDigits(ts.substr(0, dot)) && AllDigits(frac);
}

bool IsDigitsDotDigits(std::string_view ts) {
  std::size_t dot = ts.find('.');
  // There are no length bounds here, unlike IsBoundedTs. "1." and ".5" fail; "123.0000001" passes.
  // find takes the first ".", so a second dot falls in the fraction and fails AllDigits.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == ts.size()) return false;
  return AllDigits(ts.substr(0, dot)) && AllDigits(ts.substr(dot + 1));
}

std::string Permalink(std::string_view host, std::string_view channel, std::string_view ts) {
  std::string out = "https://";
  out.append(host).append("/archives/").append(channel).append("/p");
  // Every "." is dropped, so ts "1700000000.123456" becomes "/p1700000000123456".
  for (char c : ts) {
    if (c != '.') out.push_back(c);
  }
  return out;
}

std::string_view StripColons(std::string_view s) {
  while (!s.empty() && s.front() == ':') s.remove_prefix(1);
  while (!s.empty() && s.back() == ':') s.remove_suffix(1);
  return s;
}

bool IsReactionName(std::string_view name) {
  // No character of the suffix but its digit is a name character, so the
  // suffix is either there whole or the name must be all name characters.
  constexpr std::string_view kTone = "::skin-tone-";
  std::string_view base = name;
  // The name needs at least one byte before the 13-byte suffix. So "::skin-tone-3" alone is
  // checked whole and fails on ":", while "thumbsup::skin-tone-2" leaves base "thumbsup".
  if (name.size() > kTone.size() + 1) {
    std::string_view tail = name.substr(name.size() - kTone.size() - 1);
    char digit = tail.back();
    if (tail.starts_with(kTone) && digit >= '2' && digit <= '6') {
      base = name.substr(0, name.size() - kTone.size() - 1);
    }
  }
  if (base.empty()) return false;
  return std::all_of(base.begin(), base.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '+' || c == '\'' || c == '-';
  });
}

bool IsLooseReactionName(std::string_view name) {
  constexpr std::size_t kMaxNameBytes = 100;
  // The 100-byte limit counts the colons too, since it is checked before StripColons; "::" strips
  // to empty and fails.
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  std::string_view core = StripColons(name);
  if (core.empty()) return false;
  // Inner colons survive StripColons and are allowed, so "a::b" passes.
  return std::all_of(core.begin(), core.end(), [](char c) { return IsLooseChar(c) || c == '\''; });
}

bool SameReactionName(std::string_view a, std::string_view b) {
  // For example ":Thumbsup:" and "thumbsup" compare equal.
  return twin::text::EqualFold(StripColons(a), StripColons(b));
}

bool IsBookmarkLink(std::string_view link) {
  return link.empty() || link.starts_with("http://") || link.starts_with("https://");
}

bool IsBookmarkEmoji(std::string_view emoji) {
  // A size of at least 3 guarantees a non-empty inner part between the two colons.
  if (emoji.size() < 3 || emoji.front() != ':' || emoji.back() != ':') return false;
  std::string_view inner = emoji.substr(1, emoji.size() - 2);
  return std::all_of(inner.begin(), inner.end(), IsLooseChar);
}

support::FoundRecord FindBookmark(const twin::Store& store, const std::string& id) {
  // A direct key hit wins, even when another record's "id" also names id.
  if (twin::MapRef stored = store.Get(world::kBookmarks, id)) return {id, stored};
  if (const twin::Store::KeyIndex* rows = store.Where(world::kBookmarks, "id", id)) {
    return {(*rows->begin())->first, (*rows->begin())->second};
  }
  return {};
}

}  // namespace slack::items
