/*
 * Implements the shared lifecycle rules: scope readers over a caller record, Own preamble steps
 * that refuse a body by its decode result, form-body sanity tests, loose flag and kind readers,
 * name and topic checks, and a scan of membership keys. ScopesCutAtSpaces builds its Scope once
 * and hands out the same object, and ScopeRefused applies any Scope with the caller the preamble
 * already read. The body steps and ScopeRefused answer the request themselves through
 * support::Fail before reporting a refusal, so a handler only returns.
 */
#include "slack/methods/conversations_rules.h"

#include <twin/text.h>

#include "slack/methods/channels.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack::conversations::rules {

using twin::Map;
using twin::Value;

namespace {

// Trims surrounding space and appends only what remains, so "" or "  " adds nothing; both branches
// of TrimmedTextList rely on this to drop blank pieces.
void AddTrimmed(std::vector<std::string>& out, std::string_view piece) {
  std::string_view t = twin::text::TrimSpace(piece);
  if (!t.empty()) out.emplace_back(t);
}

}  // namespace

// ---- scopes ----

const preamble::Scope& ScopesCutAtSpaces() {
  // A function-local static is built on the first call only, so every caller gets a reference to
  // the same Scope, valid for the whole run.
  static const preamble::Scope rule = [] {
    preamble::Scope s;
    s.fields = {"scopes"};
    s.pick = preamble::Scope::kFirstPresent;
    s.other = preamble::Scope::kSkip;
    s.list = preamble::Scope::kNonEmptyTexts;
    // Both a comma and a space act as separators, and with trim off the pieces stay as cut.
    s.separators = ", ";
    s.trim = false;
    s.empty = preamble::Scope::kFailEmpty;
    // Any one of the five write scopes grants; needed is the single scope named in a refusal.
    s.granted = kWriteScopes;
    s.needed = "channels:manage";
    return s;
  }();
  return rule;
}

// Gets its result in three stages: decide whether to test at all, read the scopes with the rule's
// reader, then answer with the rule's refusal style.
bool ScopeRefused(twin::Ctx& ctx, const preamble::Call& call, const preamble::Scope& rule) {
  static const Map kNoCaller;
  // With no caller the rule is skipped unless test_without_caller is set, and then it reads from
  // the empty kNoCaller map.
  if (!call.caller.found && !rule.test_without_caller) return false;
  const Map& caller = call.caller.found ? *call.caller.record : kNoCaller;
  std::optional<std::vector<std::string>> scopes = preamble::ReadScopes(rule, caller);
  // A nullopt reading means no test, so it passes just as a granting reading does.
  if (!scopes || preamble::Grants(rule, *scopes)) return false;
  // kBare answers only "missing_scope"; otherwise the scopes read are joined with commas, e.g.
  // ["a:read","b:write"] reports "a:read,b:write".
  if (rule.refusal == preamble::Scope::kBare) {
    support::Fail(ctx, "missing_scope");
  } else {
    support::FailMissingScope(ctx, rule.needed, support::Join(*scopes, ","));
  }
  return true;
}

// Example: " a, ,b " gives ["a","b"]; the list ["x", 3, " "] gives ["x"]; a number or null gives
// an empty vector.
std::vector<std::string> TrimmedTextList(const Value& v) {
  std::vector<std::string> out;
  if (v.is_list()) {
    for (const Value& e : *v.list()) {
      if (e.is_string()) AddTrimmed(out, e.string_value());
    }
  } else if (v.is_string()) {
    for (std::string_view p : twin::text::Split(v.string_value(), ",")) AddTrimmed(out, p);
  }
  return out;
}

std::optional<std::vector<std::string>> TrimmedScopesOrNone(const Map& caller) {
  const Value* v = support::Field(caller, "scopes");
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out = TrimmedTextList(*v);
  // An empty reading becomes nullopt (no test), where FirstTrimmedScopes would return it empty and
  // so fail.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> FirstTrimmedScopes(const Map& caller) {
  // "scopes" wins whenever it holds a text or a list, even one that reads empty; only an absent
  // field or one of another type falls through to "token_scopes".
  for (std::string_view f : {"scopes", "token_scopes"}) {
    const Value* v = support::Field(caller, f);
    if (v != nullptr && (v->is_string() || v->is_list())) return TrimmedTextList(*v);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> ScopesTrimmingMixedLists(const Map& caller) {
  const Value* v = support::Field(caller, "scopes");
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return TrimmedTextList(*v);
  if (!v->is_list()) return std::nullopt;
  bool all_texts = true;
  // An empty list counts as all texts, so it yields an empty vector.
  for (const Value& e : *v->list()) all_texts = all_texts && e.is_string();
  // One non-text element switches the whole list to trimming, so ["a ", 1] gives ["a"], while ["
  // a", ""] alone is kept exactly as given.
  if (!all_texts) return TrimmedTextList(*v);
  std::vector<std::string> out;
  for (const Value& e : *v->list()) out.push_back(e.string_value());
  return out;
}

std::optional<std::vector<std::string>> ScopeListOnly(const Map& caller) {
  const Value* v = support::Field(caller, "scopes");
  // An empty list returns nullopt before the loop, so only a non-empty list can produce an empty,
  // failing reading.
  if (v == nullptr || !v->is_list() || v->list()->empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const Value& e : *v->list()) {
    // Empty texts are dropped but others are not trimmed, so [" "] keeps " ".
    if (e.is_string() && !e.string_value().empty()) out.push_back(e.string_value());
  }
  return out;
}

// ---- bodies ----

bool RefuseNotObject(twin::Ctx& ctx, preamble::Call&) {
  // True lets the preamble continue; every decode result other than kNotObject passes untouched.
  if (ctx.BodyResult().decode != twin::BodyDecode::kNotObject) return true;
  support::Fail(ctx, "json_not_object");
  return false;
}

bool RefuseUnacceptedAsPostType(twin::Ctx& ctx, preamble::Call&) {
  // Returns false only after answering, so the caller must stop at false.
  if (ctx.BodyResult().decode != twin::BodyDecode::kUnaccepted) return true;
  support::Fail(ctx, "invalid_post_type");
  return false;
}

bool FormMedia(std::string_view media) {
  // The comparison is exact and case-sensitive, so the URL-encoded type with parameters such as ";
  // charset=utf-8" does not match, while any multipart type matches by prefix.
  return media == "application/x-www-form-urlencoded" || media.starts_with("multipart/form-data");
}

bool NonBlankPairsWellFormed(std::string_view raw) {
  return !twin::text::IsBlank(raw) && preamble::PairsWellFormed(raw);
}

bool NonBlankPiecesHoldEquals(std::string_view raw) {
  return !twin::text::IsBlank(raw) && preamble::PiecesHoldEquals(raw);
}

// Pieces are not trimmed: "a=1& b" fails because " b" lacks "=", and "&&" or "" gives false
// because no piece is non-empty.
bool SomePieceAndAllHoldEquals(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  bool any = false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (piece.empty()) continue;
    if (!support::Contains(piece, "=")) return false;
    any = true;
  }
  return any;
}

bool SomePieceKeyed(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return false;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    std::size_t eq = piece.find('=');
    // eq > 0 demands a key before "=", so "=1" alone is false, while "a=1&junk" is true because
    // one keyed piece is enough.
    if (eq != std::string_view::npos && eq > 0) return true;
  }
  return false;
}

bool BlankOrTrimmedPiecesHoldEquals(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  // A blank body passes, and a piece that trims to empty is skipped, so "a=1& &b=2" passes.
  if (raw.empty()) return true;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    piece = twin::text::TrimSpace(piece);
    if (!piece.empty() && !support::Contains(piece, "=")) return false;
  }
  return true;
}

// ---- flags and kinds ----

bool LooseFlag(const Value* v) {
  // Example: " YES " is true, "no" false, 0 false, -2 true; lists and objects are false.
  if (v == nullptr) return false;
  if (v->is_bool()) return v->bool_value();
  if (v->is_string()) {
    std::string t = twin::text::ToLower(twin::text::TrimSpace(v->string_value()));
    return t == "true" || t == "1" || t == "yes";
  }
  if (v->is_number()) return twin::AsFloat(*v).value != 0;
  return false;
}

bool IsDirect(const Map& channel) {
  return support::IsTrue(channel, "is_im") || support::IsTrue(channel, "is_mpim");
}

// Stops false at the first listed field that is true; true needs at least one listed field present
// and none true, so {"is_channel": false} is true while {} is false.
bool NoKind(const Map& channel, std::initializer_list<std::string_view> kinds) {
  bool present = false;
  for (std::string_view f : kinds) {
    if (support::IsTrue(channel, f)) return false;
    present = present || support::Field(channel, f) != nullptr;
  }
  return present;
}

// ---- names and texts ----

bool TopicTooLong(std::string_view text) {
  // Counts code points, not bytes: 250 two-byte characters (500 bytes) pass, 251 fail.
  return twin::text::CountCodePoints(text) > kMaxTopicRunes;
}

// Every character is checked before the length, so a 100-rune name with "!" answers
// invalid_name_specials rather than maxlength.
std::string_view NameErrorAnyScript(std::string_view name) {
  bool has_alnum = false;
  for (std::string_view rest = name; !rest.empty();) {
    twin::text::Rune r = twin::text::DecodeRune(rest);
    rest.remove_prefix(r.size);
    // An upper-case letter fails as a special before the letter test could accept it.
    if (support::IsUpperRune(r.cp)) return "invalid_name_specials";
    bool alnum = support::IsLetterRune(r.cp) || support::IsDecimalDigitRune(r.cp);
    if (!alnum && r.cp != '-' && r.cp != '_') return "invalid_name_specials";
    has_alnum = has_alnum || alnum;
  }
  if (twin::text::CountCodePoints(name) > kMaxNameRunes) return "invalid_name_maxlength";
  // An empty name reaches here with has_alnum false, so it answers invalid_name_punctuation.
  if (!has_alnum) return "invalid_name_punctuation";
  return "";
}

std::string_view NameErrorAscii(std::string_view name) {
  if (name.empty()) return "invalid_name_required";
  // Length comes first: an 81-rune name with bad characters answers invalid_name_maxlength.
  if (twin::text::CountCodePoints(name) > kMaxNameRunes) return "invalid_name_maxlength";
  bool has_alnum = false;
  // Walks bytes, so any byte of a non-ASCII character fails as invalid_name_specials.
  for (char c : name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '_') return "invalid_name_specials";
    has_alnum = has_alnum || alnum;
  }
  if (!has_alnum) return "invalid_name_punctuation";
  return "";
}

// ---- memberships ----

bool MembershipKeyHoldsBoth(const twin::Store& store, std::string_view channel,
                            std::string_view user) {
  // A missing table gives false; otherwise every key is visited, stopping at the first that
  // contains both texts.
  if (const auto* table = store.Table(world::kMemberships)) {
    for (const auto& [key, record] : *table) {
      if (support::Contains(key, channel) && support::Contains(key, user)) return true;
    }
  }
  return false;
}

}  // namespace slack::conversations::rules
