/*
 * Tests how a credential is taken from a request under an AuthSpec, when a missing credential is
 * answered, how the actor is picked from headers, and how Ctx reports keys, kinds, gated handlers
 * and the caller's stored identity. Table-driven cases feed Headers, a parsed query and a raw body
 * to extractCredential, and its key, valid and presented fields drive the later checks. Ctx tests
 * install a RequestPolicy and a Credential through CtxAccess before calling accessors, so Ctx
 * reads the credential the pipeline already took. Caller tests fill a Store with user records,
 * then look the actor up first by record key and then by the policy's identity field.
 */
#include "road/auth.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "road/ctx_access.h"
#include "twin/server.h"
#include "twin/store.h"

namespace twin {
namespace {

// This twin's credential settings: bearer in Authorization, else a form field.
AuthSpec ServiceAuth() {
  // Kinds map key prefixes to kind names for credentialKind and CredentialGate, and Alternatives
  // names the form field token as the fallback carrier.
  AuthSpec a;
  a.Scheme = "bearer";
  a.Kinds = {{"bot", "xoxb-"}, {"user", "xoxp-"}};
  a.Alternatives = {{"form", "token"}};
  return a;
}

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// want_valid and want_presented tell a key that was sent but is unusable from nothing sent at all.
// For example, two bearer headers give presented true, valid false and an empty key.
struct ExtractCase {
  std::string_view name;
  HeaderLines headers;
  std::string_view raw_query;
  std::string_view body;
  std::string_view want_key;
  bool want_valid;
  bool want_presented;
};

// Failing cases print their names.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

constexpr std::string_view kForm = "application/x-www-form-urlencoded";

// Checks that the bearer word matches in any case but must be followed by a space, that blanks
// including Unicode spaces are trimmed, and that any Authorization header blocks the form
// fallback. The form token is read only from a urlencoded body whose first Content-Type parses
// cleanly and whose whole body decodes; a repeated token counts as presented but invalid.
const ExtractCase kBearerCases[] = {
    {"bearer_lower_case_padded", {{"Authorization", "bearer   abc  "}}, "", "", "abc", true, true},
    {"bearer_upper_case", {{"Authorization", "BEARER xoxb-1"}}, "", "", "xoxb-1", true, true},
    {"header_name_any_case", {{"authorization", "Bearer z"}}, "", "", "z", true, true},
    {"bearer_word_alone", {{"Authorization", "Bearer"}}, "", "", "", false, false},
    {"bearer_then_blanks", {{"Authorization", "Bearer    "}}, "", "", "", false, false},
    {"unicode_blanks_trimmed",
     {{"Authorization", "Bearer \u3000abc\u00a0"}},
     "",
     "",
     "abc",
     true,
     true},
    {"unicode_blank_alone", {{"Authorization", "Bearer \u3000"}}, "", "", "", false, false},
    {"tab_is_not_the_separator", {{"Authorization", "Bearer\tabc"}}, "", "", "", false, false},
    {"other_word", {{"Authorization", "Token abc"}}, "", "", "", false, false},
    {"basic_under_bearer_blocks_form",
     {{"Authorization", "Basic dXNlcjpwdw=="}, {"Content-Type", std::string(kForm)}},
     "",
     "token=abc",
     "",
     false,
     false},
    {"two_headers_presented_unusable",
     {{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}},
     "",
     "",
     "",
     false,
     true},
    {"two_headers_first_malformed",
     {{"Authorization", "Basic x"}, {"Authorization", "Bearer b"}},
     "",
     "",
     "",
     false,
     false},
    {"comma_list_is_one_value",
     {{"Authorization", "Bearer a, Bearer b"}},
     "",
     "",
     "a, Bearer b",
     true,
     true},
    {"empty_header_blocks_form",
     {{"Authorization", ""}, {"Content-Type", std::string(kForm)}},
     "",
     "token=abc",
     "",
     false,
     false},
    {"header_wins_over_form",
     {{"Authorization", "Bearer h"}, {"Content-Type", std::string(kForm)}},
     "",
     "token=f",
     "h",
     true,
     true},
    {"form_token", {{"Content-Type", std::string(kForm)}}, "", "token=abc", "abc", true, true},
    {"form_token_trimmed",
     {{"Content-Type", std::string(kForm)}},
     "",
     "a=1&token=+abc+",
     "abc",
     true,
     true},
    {"form_token_twice",
     {{"Content-Type", std::string(kForm)}},
     "",
     "token=abc&token=def",
     "",
     false,
     true},
    {"form_token_twice_one_blank",
     {{"Content-Type", std::string(kForm)}},
     "",
     "token=&token=def",
     "",
     false,
     true},
    {"form_token_blank", {{"Content-Type", std::string(kForm)}}, "", "token=%20", "", false, false},
    {"form_token_empty", {{"Content-Type", std::string(kForm)}}, "", "token=", "", false, false},
    {"form_token_absent", {{"Content-Type", std::string(kForm)}}, "", "a=1", "", false, false},
    {"form_type_with_charset",
     {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
     "",
     "token=abc",
     "abc",
     true,
     true},
    {"form_type_any_case",
     {{"Content-Type", "Application/X-WWW-Form-Urlencoded"}},
     "",
     "token=abc",
     "abc",
     true,
     true},
    {"form_type_quoted_param",
     {{"Content-Type", "application/x-www-form-urlencoded; charset=\"utf-8\""}},
     "",
     "token=abc",
     "abc",
     true,
     true},
    {"form_type_trailing_semicolon",
     {{"Content-Type", "application/x-www-form-urlencoded;"}},
     "",
     "token=abc",
     "abc",
     true,
     true},
    {"param_without_value_no_token",
     {{"Content-Type", "application/x-www-form-urlencoded; charset"}},
     "",
     "token=abc",
     "",
     false,
     false},
    {"duplicate_param_no_token",
     {{"Content-Type", "application/x-www-form-urlencoded; a=1; a=2"}},
     "",
     "token=abc",
     "",
     false,
     false},
    {"form_type_only_first_content_type_counts",
     {{"Content-Type", "text/plain"}, {"Content-Type", std::string(kForm)}},
     "",
     "token=abc",
     "",
     false,
     false},
    {"no_content_type_no_token", {}, "", "token=abc", "", false, false},
    {"json_body_no_token",
     {{"Content-Type", "application/json"}},
     "",
     R"({"token":"abc"})",
     "",
     false,
     false},
    {"query_token_not_read", {}, "token=abc", "", "", false, false},
    {"unparsable_form_presents_nothing",
     {{"Content-Type", std::string(kForm)}},
     "",
     "token=abc;x=1",
     "",
     false,
     false},
    {"bad_escape_elsewhere_presents_nothing",
     {{"Content-Type", std::string(kForm)}},
     "",
     "token=abc&x=%zz",
     "",
     false,
     false},
    {"nothing_at_all", {}, "", "", "", false, false},
};

class ExtractCredential : public testing::TestWithParam<ExtractCase> {};

// Headers are added in listed order because the first of a repeated header decides the result, as
// the two-header and two-Content-Type cases show. The query is parsed first, and the body is
// passed as raw text.
TEST_P(ExtractCredential, BearerThenFormField) {
  const ExtractCase& c = GetParam();
  Headers h;
  for (const auto& [name, value] : c.headers) h.Add(name, value);
  Credential got = extractCredential(h, ParseQuery(c.raw_query), c.body, ServiceAuth());
  EXPECT_EQ(got.key, c.want_key);
  EXPECT_EQ(got.valid, c.want_valid);
  EXPECT_EQ(got.presented, c.want_presented);
}

// Each case's name becomes its test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Bearer, ExtractCredential, testing::ValuesIn(kBearerCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct SchemeCase {
  std::string_view name;
  AuthSpec auth;
  HeaderLines headers;
  std::string_view raw_query;
  std::string_view want_key;
  bool want_valid;
  bool want_presented;
};

// Sets only the carrier fields; Kinds, Alternatives and KeyPrefix keep their defaults.
AuthSpec Scheme(std::string scheme, std::string header = "", std::string param = "",
                std::string basic_password = "") {
  AuthSpec a;
  a.Scheme = std::move(scheme);
  a.Header = std::move(header);
  a.Param = std::move(param);
  a.BasicPassword = std::move(basic_password);
  return a;
}

// Covers each scheme: none accepts without a key, an empty scheme acts as bearer, basic yields the
// user part, and query and header read a named carrier. A blank or absent query or header value is
// valid but not presented, a duplicate is presented but invalid, and an unknown scheme or a query
// scheme without Param is invalid.
TEST(ExtractCredentialSchemes, EachCarrier) {
  // "dXNlcjpwdw==" is user:pw, "dXNlcg==" is user, "OnB3" is :pw.
  const SchemeCase cases[] = {
      {"none", Scheme("none"), {{"Authorization", "Bearer x"}}, "", "", true, false},
      {"empty_means_bearer", Scheme(""), {{"Authorization", "Bearer x"}}, "", "x", true, true},
      {"bearer_other_header",
       Scheme("bearer", "X-Auth"),
       {{"x-auth", "Bearer k"}},
       "",
       "k",
       true,
       true},
      {"basic", Scheme("basic"), {{"Authorization", "basic dXNlcjpwdw=="}}, "", "user", true, true},
      {"basic_no_colon",
       Scheme("basic"),
       {{"Authorization", "Basic dXNlcg=="}},
       "",
       "user",
       true,
       true},
      {"basic_password_must_be_empty",
       Scheme("basic", "", "", "empty"),
       {{"Authorization", "Basic dXNlcjpwdw=="}},
       "",
       "",
       false,
       true},
      {"basic_empty_password_ok",
       Scheme("basic", "", "", "empty"),
       {{"Authorization", "Basic dXNlcg=="}},
       "",
       "user",
       true,
       true},
      {"basic_empty_user", Scheme("basic"), {{"Authorization", "Basic OnB3"}}, "", "", true, true},
      {"basic_bad_base64", Scheme("basic"), {{"Authorization", "Basic !!!"}}, "", "", false, true},
      {"basic_unpadded_refused",
       Scheme("basic"),
       {{"Authorization", "Basic dXNlcg"}},
       "",
       "",
       false,
       true},
      {"query", Scheme("query", "", "key"), {}, "key=+k1+", "k1", true, true},
      {"query_twice", Scheme("query", "", "key"), {}, "key=a&key=b", "", false, true},
      {"query_blank", Scheme("query", "", "key"), {}, "key=%20", "", true, false},
      {"query_absent", Scheme("query", "", "key"), {}, "other=1", "", true, false},
      {"query_without_param", Scheme("query"), {}, "key=a", "", false, false},
      {"header", Scheme("header", "X-Key"), {{"X-Key", " k "}}, "", "k", true, true},
      {"header_twice",
       Scheme("header", "X-Key"),
       {{"X-Key", "a"}, {"x-key", "b"}},
       "",
       "",
       false,
       true},
      {"header_absent", Scheme("header", "X-Key"), {}, "", "", true, false},
      {"unknown_scheme", Scheme("magic"), {{"Authorization", "Bearer x"}}, "", "", false, false},
  };
  for (const SchemeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Headers h;
    for (const auto& [name, value] : c.headers) h.Add(name, value);
    // The body is empty, so only headers and the query can carry a key.
    Credential got = extractCredential(h, ParseQuery(c.raw_query), "", c.auth);
    EXPECT_EQ(got.key, c.want_key);
    EXPECT_EQ(got.valid, c.want_valid);
    EXPECT_EQ(got.presented, c.want_presented);
  }
}

// An answer is written only when one is configured, the route key is in the required set, the
// scheme is not none and cred.presented is false. Valid plays no part, as the
// valid_key_not_presented case shows.
TEST(AnswersMissingCredential, OnlyWhenNothingWasPresentedOnARequiredRoute) {
  MissingCredential answer{200, Value(Object({{"ok", false}, {"error", "not_authed"}}))};
  // The transparent comparator lets the set be searched with a string_view route key.
  const std::set<std::string, std::less<>> required = {"POST /chat.postMessage"};
  const AuthSpec bearer = ServiceAuth();
  struct Case {
    std::string_view name;
    const MissingCredential* answer;
    std::string_view route_key;
    AuthSpec auth;
    Credential cred;
    bool want;
  };
  const Case cases[] = {
      {"nothing_presented", &answer, "POST /chat.postMessage", bearer, {"", false, false}, true},
      {"presented_but_unusable",
       &answer,
       "POST /chat.postMessage",
       bearer,
       {"", false, true},
       false},
      {"valid_key_not_presented_still_answers",
       &answer,
       "POST /chat.postMessage",
       bearer,
       {"", true, false},
       true},
      {"route_not_required", &answer, "POST /api.test", bearer, {}, false},
      {"no_configured_answer", nullptr, "POST /chat.postMessage", bearer, {}, false},
      {"scheme_none", &answer, "POST /chat.postMessage", Scheme("none"), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called once with a null writer to get the decision alone, then with a buffer to check that
    // it writes exactly when it returns true.
    EXPECT_EQ(answersMissingCredential(c.answer, required, c.route_key, c.auth, c.cred, nullptr),
              c.want);
    BufferedResponse w;
    EXPECT_EQ(answersMissingCredential(c.answer, required, c.route_key, c.auth, c.cred, &w),
              c.want);
    EXPECT_EQ(w.wrote_header(), c.want);
    if (c.want) {
      EXPECT_EQ(w.response().status, 200);
      // The body is the answer Value written with sorted keys and a trailing newline.
      EXPECT_EQ(w.response().body, "{\"error\":\"not_authed\",\"ok\":false}\n");
      EXPECT_EQ(w.response().headers.Get("Content-Type"), "application/json");
    }
  }
}

// The actor header matches in any name case, and only its first value counts, kept unchanged. If
// that value is empty, the named key header is tried, and when that is unnamed or empty the result
// is member.
TEST(ActorFromHeaders, ActorHeaderThenKeyHeaderThenMember) {
  struct Case {
    std::string_view name;
    HeaderLines headers;
    std::string_view key_header;
    std::string_view want;
  };
  const Case cases[] = {
      {"no_headers", {}, "", "member"},
      {"actor", {{"X-Quelvo-Actor", "U1"}}, "", "U1"},
      {"actor_any_name_case", {{"x-quelvo-actor", "U1"}}, "", "U1"},
      {"actor_kept_as_received", {{"X-Quelvo-Actor", " u1 "}}, "", " u1 "},
      {"first_actor_value", {{"X-Quelvo-Actor", "A"}, {"X-Quelvo-Actor", "B"}}, "", "A"},
      {"empty_actor", {{"X-Quelvo-Actor", ""}}, "", "member"},
      {"empty_first_actor_value", {{"X-Quelvo-Actor", ""}, {"X-Quelvo-Actor", "B"}}, "", "member"},
      {"key_header", {{"X-Quelvo-Actor", ""}, {"X-User", "U7"}}, "X-User", "U7"},
      {"actor_before_key_header", {{"X-Quelvo-Actor", "U1"}, {"X-User", "U7"}}, "X-User", "U1"},
      {"key_header_unnamed", {{"X-User", "U7"}}, "", "member"},
      {"key_header_empty", {{"X-User", ""}}, "X-User", "member"},
  };
  for (const Case& c : cases) {
    Headers h;
    for (const auto& [name, value] : c.headers) h.Add(name, value);
    EXPECT_EQ(actorFromHeaders(h, c.key_header), c.want) << c.name;
  }
}

// ctx_ holds policy_ by pointer; policy_ is declared first, so it outlives ctx_.
class CtxCredential : public testing::Test {
 protected:
  void SetUp() override {
    policy_.auth = ServiceAuth();
    CtxAccess::policy(ctx_) = &policy_;
  }
  // Installs a credential as if the pipeline had already extracted it.
  void Taken(std::string key, bool valid, bool presented) {
    CtxAccess::set_credential(ctx_, Credential{std::move(key), valid, presented});
  }
  RequestPolicy policy_;
  Ctx ctx_;
};

// APIKey is ok only for a valid credential with a non-empty key that starts with KeyPrefix when
// one is set, and it returns an empty key when not ok. Under scheme none an empty key is ok even
// with a prefix set, but valid is still required.
TEST_F(CtxCredential, APIKeyNeedsAValidNonEmptyKey) {
  struct Case {
    std::string_view name;
    std::string_view key;
    bool valid;
    bool presented;
    std::string_view key_prefix;
    std::string_view scheme;
    std::string_view want_key;
    bool want_ok;
  };
  const Case cases[] = {
      {"usable", "xoxb-1", true, true, "", "bearer", "xoxb-1", true},
      {"not_valid", "xoxb-1", false, true, "", "bearer", "", false},
      {"empty_key", "", true, true, "", "bearer", "", false},
      {"prefix_matches", "xoxb-1", true, true, "xox", "bearer", "xoxb-1", true},
      {"prefix_mismatch", "abc", true, true, "xox", "bearer", "", false},
      {"scheme_none_empty_key_ok", "", true, false, "xox", "none", "", true},
      {"scheme_none_still_needs_valid", "", false, false, "", "none", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestPolicy policy;
    policy.auth.Scheme = std::string(c.scheme);
    policy.auth.KeyPrefix = std::string(c.key_prefix);
    Ctx ctx;
    CtxAccess::policy(ctx) = &policy;
    CtxAccess::set_credential(ctx, Credential{std::string(c.key), c.valid, c.presented});
    KeyResult k = ctx.APIKey();
    EXPECT_EQ(k.key, c.want_key);
    EXPECT_EQ(k.ok, c.want_ok);
    // CredentialPresented reports the installed presented flag whether or not the key is usable.
    EXPECT_EQ(ctx.CredentialPresented(), c.presented);
  }
}

TEST_F(CtxCredential, PipelineCredentialWinsOverTheContextsOwnRequest) {
  // Argument moving may have put a token into the body; the credential taken
  // before it stays the one that counts.
  ctx_.Headers.Add("Content-Type", std::string(kForm));
  CtxAccess::raw_body(ctx_) = "token=moved";
  // An empty, unpresented credential is enough to stop Ctx from reading its own headers and body.
  Taken("", false, false);
  EXPECT_FALSE(ctx_.APIKey().ok);
  EXPECT_FALSE(ctx_.CredentialPresented());
}

// With no credential installed, APIKey extracts one from ctx_'s own headers under policy_.auth,
// which are the ServiceAuth bearer settings.
TEST_F(CtxCredential, RequestLessContextReadsItsOwnFields) {
  ctx_.Headers.Add("Authorization", "Bearer xoxp-9");
  KeyResult k = ctx_.APIKey();
  EXPECT_TRUE(k.ok);
  EXPECT_EQ(k.key, "xoxp-9");
  EXPECT_TRUE(ctx_.CredentialPresented());
}

// Picks the kind whose non-empty prefix starts the key, preferring the longest prefix and, on
// equal lengths, the first listed. For example, xoxz matches xo and xox and gets long. An unusable
// credential or no match gives an empty kind with ok false.
TEST_F(CtxCredential, KindByLongestPrefixFirstListedOnTies) {
  struct Case {
    std::string_view name;
    std::vector<CredentialKind> kinds;
    Credential cred;
    std::string_view want_kind;
    bool want_found;
  };
  const Case cases[] = {
      {"bot", {{"bot", "xoxb-"}, {"user", "xoxp-"}}, {"xoxb-1", true, true}, "bot", true},
      {"user", {{"bot", "xoxb-"}, {"user", "xoxp-"}}, {"xoxp-1", true, true}, "user", true},
      {"neither", {{"bot", "xoxb-"}, {"user", "xoxp-"}}, {"abc", true, true}, "", false},
      {"unusable", {{"bot", "xoxb-"}}, {"xoxb-1", false, true}, "", false},
      {"longest_wins", {{"short", "xo"}, {"long", "xox"}}, {"xoxz", true, true}, "long", true},
      {"longest_wins_listed_first",
       {{"long", "xox"}, {"short", "xo"}},
       {"xoxz", true, true},
       "long",
       true},
      {"tie_first_listed", {{"first", "xo"}, {"second", "xo"}}, {"xoz", true, true}, "first", true},
      {"empty_prefix_ignored", {{"any", ""}}, {"abc", true, true}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestPolicy policy;
    policy.auth.Kinds = c.kinds;
    Ctx ctx;
    CtxAccess::policy(ctx) = &policy;
    CtxAccess::set_credential(ctx, c.cred);
    KeyResult k = ctx.credentialKind();
    EXPECT_EQ(k.key, c.want_kind);
    EXPECT_EQ(k.ok, c.want_found);
  }
}

class Gate : public testing::Test {
 protected:
  // Runs the gated handler with the given pipeline credential.
  void Run(const Handler& h, Credential cred) {
    // Each run points a fresh Ctx at w_, so a refusal shows up in w_ and a pass shows up in
    // calls_.
    policy_.auth = ServiceAuth();
    Ctx ctx;
    CtxAccess::policy(ctx) = &policy_;
    CtxAccess::set_credential(ctx, std::move(cred));
    CtxAccess::writer(ctx) = &w_;
    h(ctx);
  }
  Handler Gated(std::string refusal) {
    // Only the user kind is allowed; the refusal text and status 200 are written whenever the gate
    // refuses.
    return CredentialGate({"user"}, std::move(refusal), 200, [this](Ctx&) { ++calls_; });
  }

  // The answer's service hosts are the policy's: it outlives w_'s body.
  RequestPolicy policy_;
  BufferedResponse w_;
  int calls_ = 0;
};

// The gate refuses only a valid credential whose kind is known and not allowed; unknown kinds,
// unusable credentials and absent credentials all reach the handler.
TEST_F(Gate, RefusesOnlyUsableKeysOfAKnownKindNotAllowed) {
  struct Case {
    std::string_view name;
    Credential cred;
    bool want_call;
  };
  const Case cases[] = {
      {"allowed_kind", {"xoxp-1", true, true}, true},
      {"other_kind_refused", {"xoxb-1", true, true}, false},
      {"unknown_kind", {"abc", true, true}, true},
      {"unusable_credential", {"xoxb-1", false, true}, true},
      {"no_credential", {"", false, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting w_ and calls_ makes each case start with nothing written and no calls counted.
    w_ = BufferedResponse();
    calls_ = 0;
    Run(Gated(R"({"ok":false,"error":"not_allowed_token_type"})"), c.cred);
    EXPECT_EQ(calls_, c.want_call ? 1 : 0);
    EXPECT_EQ(w_.wrote_header(), !c.want_call);
    if (!c.want_call) {
      HttpResponse r = w_.Take();
      EXPECT_EQ(r.status, 200);
      // The refusal text is read as JSON and written again, keys sorted.
      EXPECT_EQ(r.body, "{\"error\":\"not_allowed_token_type\",\"ok\":false}\n");
    }
  }
}

TEST_F(Gate, BlankRefusalIsAnEmptyObjectWithItsStatus) {
  // A refusal made only of blanks is written as an empty object, with the gate's own status 403.
  Handler h = CredentialGate({"bot"}, " \n ", 403, [this](Ctx&) { ++calls_; });
  Run(h, {"xoxp-1", true, true});
  EXPECT_EQ(calls_, 0);
  HttpResponse r = w_.Take();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "{}\n");
}

class Caller : public testing::Test {
 protected:
  void SetUp() override {
    // "A0" comes before "U1" by key order and has the id U1.
    store_.Put("state_user", "A0", Object({{"id", "U1"}, {"name", "by-id"}}));
    store_.Put("state_user", "U1", Object({{"id", "U9"}, {"name", "by-key"}}));
    store_.Put("state_user", "member", Object({{"id", "UBOT"}, {"name", "bot"}}));
    // N1's id is a number, so actor 5 finds no record and N1 yields no login, as the table below
    // expects.
    store_.Put("state_user", "N1", Object({{"id", 5}, {"name", "numeric"}}));
    ctx_.Store = &store_;
    // identity_family names the store family that is searched, and identity_field names the record
    // field matched when the actor is not a record key.
    policy_.identity_family = "state_user";
    policy_.identity_field = "id";
    CtxAccess::policy(ctx_) = &policy_;
  }
  std::string Name(const CallerResult& r) {
    // Returns the found record's name, or empty when no record was found or it has no name.
    const Value* n = r.record ? Value(r.record).Find("name") : nullptr;
    return n ? n->string_value() : "";
  }

  Store store_;
  RequestPolicy policy_;
  Ctx ctx_;
};

// The actor is tried first as a record key, then against the identity field, and with no actor the
// member record is used. For example, U1 is a key and wins over A0, whose id is U1, giving by-key
// and login U9. CallerLogin gives the found record's identity field, which is empty for N1's
// numeric id.
TEST_F(Caller, KeyFirstThenIdentityField) {
  struct Case {
    std::string_view actor;  // "" for no actor header
    std::string_view want_name;
    std::string_view want_login;
  };
  const Case cases[] = {
      {"U1", "by-key", "U9"}, {"U9", "by-key", "U9"}, {"", "bot", "UBOT"}, {"UBOT", "bot", "UBOT"},
      {"N1", "numeric", ""},  {"5", "", ""},          {"nobody", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.actor));
    // Headers are reset so an earlier case's actor header does not carry over.
    ctx_.Headers = Headers();
    if (!c.actor.empty()) ctx_.Headers.Add("X-Quelvo-Actor", std::string(c.actor));
    CallerResult r = ctx_.CallerIdentity();
    EXPECT_EQ(r.found, !c.want_name.empty());
    EXPECT_EQ(Name(r), c.want_name);
    KeyResult login = ctx_.CallerLogin();
    EXPECT_EQ(login.key, c.want_login);
    EXPECT_EQ(login.ok, !c.want_login.empty());
  }
}

TEST_F(Caller, ReturnsTheStoredRecordItself) {
  ctx_.Headers.Add("X-Quelvo-Actor", "U1");
  // Pointer equality checks that the result is the very record held by the store.
  EXPECT_EQ(ctx_.CallerIdentity().record.get(), store_.Get("state_user", "U1").get());
}

// The context keeps the caller it found; a write to the identity register
// between two reads must show in the second.
TEST_F(Caller, FollowsWritesToTheIdentityRegister) {
  ctx_.Headers.Add("X-Quelvo-Actor", "U1");
  EXPECT_EQ(Name(ctx_.CallerIdentity()), "by-key");
  store_.Put("state_user", "U1", Object({{"id", "U9"}, {"name", "rewritten"}}));
  EXPECT_EQ(Name(ctx_.CallerIdentity()), "rewritten");
  // Once U1's record is gone, U1 only matches A0 by id, so the name is by-id and the login is A0's
  // id, U1.
  store_.Delete("state_user", "U1");
  EXPECT_EQ(Name(ctx_.CallerIdentity()), "by-id");
  EXPECT_EQ(ctx_.CallerLogin().key, "U1");
  // Clearing the store removes even the member fallback, so nothing is found.
  store_.Clear();
  EXPECT_FALSE(ctx_.CallerIdentity().found);
}

TEST_F(Caller, IdentityFieldDefaultsToLogin) {
  store_.Put("state_user", "L", Object({{"login", "alice"}, {"name", "by-login"}}));
  // With an empty identity_field, lookup matches the login field, so actor alice finds record L.
  policy_.identity_field = "";
  ctx_.Headers.Add("X-Quelvo-Actor", "alice");
  EXPECT_EQ(Name(ctx_.CallerIdentity()), "by-login");
  EXPECT_EQ(ctx_.CallerLogin().key, "alice");
}

TEST_F(Caller, NoneWithoutFamilyOrStore) {
  policy_.identity_family = "";
  // Lookup needs both a family name and a store; when either is missing nothing is found, and
  // CallerLogin then fails too.
  EXPECT_FALSE(ctx_.CallerIdentity().found);
  policy_.identity_family = "state_user";
  ctx_.Store = nullptr;
  EXPECT_FALSE(ctx_.CallerIdentity().found);
  EXPECT_FALSE(ctx_.CallerLogin().ok);
}

}  // namespace
}  // namespace twin
