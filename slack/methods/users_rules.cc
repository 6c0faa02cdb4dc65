/*
 * Implements the shared users.* rules declared in users_rules.h. Field readers such as TextFlag,
 * MemberFlag, ProfileOf and PutProfileNames fix how loosely typed record fields read. Lookup
 * helpers find the caller's record through its login, the actor key or a sole record. Step
 * functions each return true to let a call go on, or refuse through preamble::Refuse or
 * support::FailMissingScope. Some of them also fill call.scopes or call.body for later steps to
 * use.
 */
#include "slack/methods/users_rules.h"

#include <twin/text.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "slack/methods/world.h"

namespace slack::users {

using support::Field;
using support::Text;

// Numbers and other types count as not found, so a later "found && !value" test ignores them.
Flag TextFlag(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  if (v == nullptr) return {};
  if (v->is_bool()) return {v->bool_value(), true};
  // Any text but "true" in some letter case reads as a found false.
  if (v->is_string()) return {twin::text::AsciiLower(v->string_value()) == "true", true};
  return {};
}

// Unlike TextFlag, the text match is exact, so "TRUE" reads false here while "1" and any non-zero
// number read true.
bool MemberFlag(const twin::Map& m, std::string_view key) {
  const twin::Value* v = Field(m, key);
  if (v == nullptr) return false;
  if (v->is_bool()) return v->bool_value();
  if (v->is_string()) return v->string_value() == "true" || v->string_value() == "1";
  if (v->is_number()) return twin::AsFloat(*v).value != 0;
  return false;
}

std::string FirstNonEmpty(std::initializer_list<std::string> texts) {
  for (const std::string& t : texts) {
    if (!t.empty()) return t;
  }
  return {};
}

const twin::Map& ProfileOf(const twin::Map& user) {
  // A static empty map means the returned reference stays valid even when the record has no
  // profile.
  static const twin::Map kNoProfile;
  const twin::Value* v = Field(user, "profile");
  return v != nullptr && v->is_map() ? *v->map() : kNoProfile;
}

twin::MapRef ProfileCopy(const twin::Map& user) {
  return std::make_shared<twin::Map>(ProfileOf(user));
}

void PutProfileNames(twin::Map& out, const twin::Map& user) {
  const twin::Map& p = ProfileOf(user);
  // For example, a profile display_name "" with record name "bob" gives display_name "bob", and
  // then display_name_normalized "bob" when the profile has none.
  const std::string display = FirstNonEmpty({Text(p, "display_name"), Text(user, "name")});
  const std::string real = FirstNonEmpty({Text(p, "real_name"), Text(user, "real_name")});
  out["display_name"] = display;
  out["display_name_normalized"] = FirstNonEmpty({Text(p, "display_name_normalized"), display});
  out["real_name"] = real;
  out["real_name_normalized"] = FirstNonEmpty({Text(p, "real_name_normalized"), real});
}

std::string IdOf(const twin::Value& record) {
  const twin::Value* id = record.Find("id");
  return id ? twin::AsString(*id) : std::string();
}

bool TokenUnusable(const twin::Map& caller) {
  for (std::string_view key : {"deleted", "token_revoked", "token_expired"}) {
    if (TextFlag(caller, key).value) return true;
  }
  return false;
}

bool VisibleTo(const twin::Map& user, const twin::MapRef& caller) {
  // A visibility flag hides only when it is found false. Because any text but "true" reads false,
  // "visible":"yes" hides the user, while a number does not.
  for (std::string_view key : {"is_visible", "visible"}) {
    Flag f = TextFlag(user, key);
    if (f.found && !f.value) return false;
  }
  for (std::string_view key : {"is_hidden", "hidden"}) {
    if (TextFlag(user, key).value) return false;
  }
  const std::string team = Text(user, "team_id");
  // With no team on the user, or no caller record, visibility rests on the flags alone.
  if (team.empty() || caller == nullptr) return true;
  const std::string caller_team = Text(*caller, "team_id");
  if (caller_team.empty() || caller_team == team) return true;
  // A user of another team is visible only when its enterprise "teams" list holds the caller's
  // team as a text.
  twin::MapRef enterprise = support::Object(user, "enterprise_user");
  if (enterprise == nullptr) return false;
  const twin::Value* teams = Field(*enterprise, "teams");
  if (teams == nullptr || !teams->is_list()) return false;
  for (const twin::Value& t : *teams->list()) {
    if (t.is_string() && t.string_value() == caller_team) return true;
  }
  return false;
}

std::string PresenceOf(const twin::Map& user) {
  // Any presence other than "away", including a missing one, answers "active".
  return Text(user, "presence") == "away" ? "away" : "active";
}

bool SettablePresence(std::string_view presence) {
  // "active" is not settable; only "auto" and "away" are.
  return presence == "auto" || presence == "away";
}

std::string TrimmedArg(const twin::Ctx& ctx, std::string_view name) {
  return std::string(twin::text::TrimSpace(ctx.Query.Get(name)));
}

namespace {

struct TypeAndScope {
  std::string_view type;
  std::string_view scope;
};
// Each known conversation type maps to the scope that reads it; the order of this table does not
// affect the result order.
constexpr TypeAndScope kTypeScopes[] = {{"public_channel", "channels:read"},
                                        {"private_channel", "groups:read"},
                                        {"im", "im:read"},
                                        {"mpim", "mpim:read"}};

using preamble::Refuse;

}  // namespace

Types ReadTypes(std::string_view arg) {
  Types out;
  for (std::string_view piece : twin::text::Split(twin::text::TrimSpace(arg), ",")) {
    piece = twin::text::TrimSpace(piece);
    // Blank pieces are skipped, so "im,,mpim" names two types and " , " names none.
    if (piece.empty()) continue;
    bool known = false;
    for (const TypeAndScope& ts : kTypeScopes) {
      if (ts.type != piece) continue;
      known = true;
      // A repeated type adds nothing: the scope test meets the types in the
      // order they first came, and the filter only asks which are named.
      if (std::find(out.types.begin(), out.types.end(), ts.type) == out.types.end()) {
        out.types.push_back(ts.type);
      }
    }
    // An unknown piece marks the result invalid but does not discard the known types. For example,
    // "im, x, im" gives [im] and invalid.
    out.invalid = out.invalid || !known;
  }
  // The public default is applied only when nothing was named and nothing was invalid, so "x"
  // alone gives no types.
  if (out.types.empty() && !out.invalid) out.types.push_back("public_channel");
  return out;
}

std::string_view TypeScope(std::string_view type) {
  for (const TypeAndScope& ts : kTypeScopes) {
    if (ts.type == type) return ts.scope;
  }
  // An unknown type answers an empty scope.
  return {};
}

std::string_view KindOf(const twin::Map& channel) {
  // The flags are tested in order: a record marked both im and private counts as "im".
  if (support::IsTrue(channel, "is_im")) return "im";
  if (support::IsTrue(channel, "is_mpim")) return "mpim";
  if (support::IsTrue(channel, "is_private")) return "private_channel";
  return "public_channel";
}

preamble::Scope TrimmedScopes(std::string_view scope) {
  return {.list = preamble::Scope::kTrimmedTexts, .granted = {scope}, .needed = scope};
}

std::optional<std::vector<std::string>> TrimmedScopesOrUsersRead(const twin::Map& caller) {
  std::optional<std::vector<std::string>> scopes =
      preamble::ReadScopes(TrimmedScopes("users.profile:write"), caller);
  // A readable but empty scope list becomes {"users:read"}; an unreadable one stays nullopt.
  if (scopes && scopes->empty()) scopes->push_back("users:read");
  return scopes;
}

twin::MapRef OnlyRecord(const twin::Store& store, std::string_view reg) {
  const auto* table = store.Table(reg);
  // A table with two or more records gives null, the same as an empty or missing table.
  if (table == nullptr || table->size() != 1) return nullptr;
  return table->begin()->second;
}

support::FoundRecord RecordByLogin(twin::Ctx& ctx) {
  return support::FindByKeyOrId(*ctx.Store, world::kUsers, ctx.CallerLogin().key);
}

support::FoundRecord RecordByLoginOrActor(twin::Ctx& ctx) {
  support::FoundRecord found = RecordByLogin(ctx);
  if (found.record == nullptr) {
    // The fallback record is keyed by the actor's key.
    if (twin::MapRef r = ctx.Store->Get(world::kUsers, ctx.Actor())) found = {ctx.Actor(), r};
  }
  return found;
}

twin::MapRef IdentityUser(twin::Ctx& ctx, const preamble::Call& call) {
  if (call.caller.found) return call.caller.record;
  return OnlyRecord(*ctx.Store, world::kUsers);
}

preamble::Own ScopeOf(RecordFinder find, preamble::Scope rule) {
  return {[find = std::move(find), rule = std::move(rule)](twin::Ctx& ctx, preamble::Call& call) {
    twin::MapRef record = find(ctx, call);
    // No record, or scopes that cannot be read, lets the call go on untested. The scopes read are
    // stored on the call for later steps.
    if (record == nullptr) return true;
    call.scopes = preamble::ReadScopes(rule, *record);
    if (!call.scopes || preamble::Grants(rule, *call.scopes)) return true;
    // A bare refusal answers only "missing_scope". Otherwise the needed scope and the caller's
    // comma-joined scopes are reported.
    if (rule.refusal == preamble::Scope::kBare) return Refuse(ctx, "missing_scope");
    support::FailMissingScope(ctx, rule.needed, support::Join(*call.scopes, ","));
    return false;
  }};
}

bool RefuseUnusableToken(twin::Ctx& ctx, preamble::Call& call) {
  if (call.caller.found && TokenUnusable(*call.caller.record)) return Refuse(ctx, "invalid_auth");
  return true;
}

bool RefuseWithoutIdentityUser(twin::Ctx& ctx, preamble::Call& call) {
  // The || only reaches Refuse when no identity user is found.
  return IdentityUser(ctx, call) != nullptr || Refuse(ctx, "invalid_auth");
}

bool RefuseWithoutOwnRecord(twin::Ctx& ctx, preamble::Call& call) {
  // A caller record is required, and so is a record by login or by actor key.
  if (!call.caller.found || RecordByLoginOrActor(ctx).record == nullptr) {
    return Refuse(ctx, "invalid_auth");
  }
  return true;
}

bool RefuseTypesNotGranted(twin::Ctx& ctx, preamble::Call& call) {
  if (!call.caller.found) return true;
  // Scopes are read with an empty needed scope, so only the reading is used here. Unreadable
  // scopes pass.
  call.scopes = preamble::ReadScopes(TrimmedScopes(""), *call.caller.record);
  if (!call.scopes) return true;
  // Only known types are checked, in the order first named. An invalid types argument still checks
  // its known pieces, and a missing one checks channels:read.
  for (std::string_view type : ReadTypes(ctx.Query.Get("types")).types) {
    const std::string_view needed = TypeScope(type);
    if (!support::HasScope(*call.scopes, needed)) {
      support::FailMissingScope(ctx, needed, support::Join(*call.scopes, ","));
      return false;
    }
  }
  return true;
}

bool RefuseFormWithoutPair(twin::Ctx& ctx, preamble::Call&) {
  // The form test is a substring match on the lower-cased header, so parameters after ";" do not
  // matter.
  if (support::AsciiLowerContentType(ctx).find("x-www-form-urlencoded") == std::string::npos) {
    return true;
  }
  std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
  // "a" is refused with "invalid_json", while "a=1" and "=x" pass.
  return raw.empty() || raw.find('=') != std::string_view::npos || Refuse(ctx, "invalid_json");
}

namespace {

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
constexpr std::string_view kMultipartType = "multipart/form-data";
constexpr std::string_view kJSONType = "application/json";

// The media type: the Content-Type before any ";", trimmed, lower-cased in ASCII.
std::string MediaType(const twin::Ctx& ctx) {
  std::string ct = ctx.Headers.Get("Content-Type");
  // For example, "Application/JSON; charset=utf-8" becomes "application/json".
  if (std::size_t semi = ct.find(';'); semi != std::string::npos) ct.resize(semi);
  return twin::text::AsciiLower(twin::text::TrimSpace(ct));
}

// Every non-empty piece between "&" holds a "=" (a blank body passes; unlike
// preamble::PairsWellFormed, a piece may open with it).
bool PiecesHoldPairs(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return true;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    // "a=1&&b=2" passes because the empty piece is skipped; "a=1&b" fails.
    if (!piece.empty() && piece.find('=') == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

bool RefuseSetActiveBody(twin::Ctx& ctx, preamble::Call& call) {
  const std::string type = MediaType(ctx);
  // A missing Content-Type is accepted; any type outside the four listed and text/plain is refused
  // first.
  if (!type.empty() && type != "text/plain" && type != kJSONType && type != kMultipartType &&
      type != kFormType) {
    return Refuse(ctx, "invalid_post_type");
  }
  // The decoded body is stored on the call before the decode codes are tested.
  call.body = ctx.BodyResult();
  const twin::BodyDecode decode = call.body.decode;
  const bool form_like = type == kFormType || type == kMultipartType;
  // An unaccepted body passes when it is blank. Otherwise the refusal word depends on whether the
  // type is form-like.
  if (decode == twin::BodyDecode::kUnaccepted && !twin::text::IsBlank(ctx.RawBody())) {
    return Refuse(ctx, form_like ? "invalid_form_data" : "invalid_post_type");
  }
  if (type == kJSONType) {
    if (decode == twin::BodyDecode::kInvalidJSON) return Refuse(ctx, "invalid_json");
    if (decode == twin::BodyDecode::kNotObject) return Refuse(ctx, "json_not_object");
  }
  if (form_like) {
    if (decode == twin::BodyDecode::kInvalidJSON || decode == twin::BodyDecode::kNotObject) {
      return Refuse(ctx, "invalid_form_data");
    }
    // Only urlencoded bodies are checked piece by piece; multipart bodies are not.
    if (type == kFormType && !PiecesHoldPairs(ctx.RawBody())) {
      return Refuse(ctx, "invalid_form_data");
    }
  }
  return true;
}

bool RefuseSetPresenceBody(twin::Ctx& ctx, preamble::Call& call) {
  // Lower-cased in ASCII only, unlike the Body step's label test.
  const bool form = twin::text::AsciiLower(twin::text::TrimSpace(ctx.Headers.Get("Content-Type")))
                        .find(kFormType) != std::string::npos;
  call.body = ctx.BodyResult();
  if (std::optional<std::string> code = support::BodyCodeError(call.body.decode, !form, false)) {
    return Refuse(ctx, *code);
  }
  if (form) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    // A form body that opens like JSON, or that has no "=" at all, is refused. "a=1" passes, while
    // "{}" and "a" fail.
    if (!raw.empty() &&
        (raw.front() == '{' || raw.front() == '[' || raw.find('=') == std::string_view::npos)) {
      return Refuse(ctx, "invalid_form_data");
    }
  }
  return true;
}

}  // namespace slack::users
