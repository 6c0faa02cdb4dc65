/*
 * Exercises the HTTP router and its alias layer: splitting paths, spotting parameters, resolving a
 * request by method, segment count and specificity, checking alias tables, and moving arguments
 * between query and body when an alias changes the method. Most tests are tables of cases fed to
 * one call, with helpers such as Joined, Params and QueryText flattening each result to a string
 * so a case is one comparison. RouterTest registers plain routes whose handlers record their row
 * number, so Called can tell which of several alike rows a request reached. Aliases are added
 * after the plain routes they name.
 */
#include "road/router.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "twin/ctx.h"

namespace twin {
namespace {

// Renders segments as a bracketed list of quoted items, so empty segments stay visible:
// {"a","","b"} becomes ['a','','b'] and an empty vector becomes [].
std::string Joined(const std::vector<std::string>& segs) {
  std::string out = "[";
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i) out += ",";
    out += "'" + segs[i] + "'";
  }
  return out + "]";
}

TEST(SplitPath, TrimsOuterSlashesKeepsInnerEmptySegments) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // splitPath drops any run of leading and trailing slashes but keeps the empty segments between
  // inner doubled slashes: "a///b/" gives a, '', '', b. Braces pass through as plain text.
  const Case cases[] = {
      {"", "[]"},
      {"/", "[]"},
      {"///", "[]"},
      {"a", "['a']"},
      {"/a", "['a']"},
      {"/a/", "['a']"},
      {"//a//", "['a']"},
      {"/a/b/c", "['a','b','c']"},
      {"/a//b", "['a','','b']"},
      {"a///b/", "['a','','','b']"},
      {"/{x}/", "['{x}']"},
  };
  // Streaming the input after the check makes a failing row name its path.
  for (const Case& c : cases) EXPECT_EQ(Joined(splitPath(c.in)), c.want) << c.in;
}

// A segment counts as a parameter only when it both starts with { and ends with }, so "{}"
// qualifies while "a{x}" and "{x" do not.
TEST(IsParam, NeedsBothBracesAndTwoCharacters) {
  EXPECT_TRUE(isParam("{x}"));
  EXPECT_TRUE(isParam("{}"));
  EXPECT_FALSE(isParam("{"));
  EXPECT_FALSE(isParam("}"));
  EXPECT_FALSE(isParam("{x"));
  EXPECT_FALSE(isParam("x}"));
  EXPECT_FALSE(isParam("a{x}"));
}

// Each plain route's handler records its row number, so that two rows with
// the same method and template can be told apart.
class RouterTest : public testing::Test {
 protected:
  // Row numbers start at 0 and follow registration order; id is captured by value, so each handler
  // keeps its own number and writes it into called_ when run.
  void Plain(std::string_view method, std::string_view tmpl) {
    int id = next_id_++;
    router_.Add(method, tmpl, [this, id](Ctx&) { called_ = id; });
  }
  // The row number of the plain route whose handler resolved, or -1.
  int Called(const ResolveResult& r) {
    // An unmatched result or empty handler gives -1 without running anything; called_ is reset
    // first so a value left by an earlier call cannot pass for this one.
    if (!r.found || !r.handler) return -1;
    called_ = -1;
    // A default Ctx is enough because the recording handlers ignore it.
    Ctx ctx;
    r.handler(ctx);
    return called_;
  }

  Router router_;
  int next_id_ = 0;
  int called_ = -1;
};

// One expected outcome of Resolve; want_method is the upper-case method of the route actually
// reached, and method_changed is set only when an alias switched the method.
struct ResolveCase {
  std::string_view name;
  std::string_view method;
  std::string_view path;
  bool found;
  std::string_view want_method;
  std::string_view want_tmpl;
  std::string_view want_params;  // "k=v;k=v"
  bool method_changed;
};

// Joins captured parameters as k=v separated by semicolons in map key order, so {x: c} gives "x=c"
// and an empty map gives "".
std::string Params(const std::map<std::string, std::string>& p) {
  std::string out;
  for (const auto& [k, v] : p) {
    if (!out.empty()) out += ";";
    out += k + "=" + v;
  }
  return out;
}

TEST_F(RouterTest, ResolvesByMethodSegmentsAndSpecificity) {
  // Row order is chosen on purpose: /a/{x} comes before /a/b and /p/{x} before /p/{y}, so the
  // cases show specificity beating order and order breaking exact ties.
  Plain("POST", "/chat.postMessage");
  // A target method of POST lets a GET request reach the POST route.
  router_.addAlias("GET", "/chat.postMessage", "/chat.postMessage", "POST");
  // An empty target method keeps the alias's own method, POST here.
  router_.addAlias("POST", "/api/chat.postMessage", "/chat.postMessage", "");
  Plain("GET", "/a/{x}");
  Plain("GET", "/a/b");
  Plain("GET", "/p/{x}");
  Plain("GET", "/p/{y}");
  Plain("GET", "/{a}/lit");
  Plain("GET", "/lit/{b}");
  Plain("GET", "/twice/{a}/{a}");
  Plain("GET", "/files/{id}");
  // A lower-case alias method still matches upper-case requests, as does the lower-case plain row
  // below.
  router_.addAlias("get", "/api/files/{id}", "/files/{id}", "");
  Plain("get", "/lower");

  // The cases pin the rules: methods match case-insensitively and come back upper-case; outer
  // slashes are ignored but inner empty segments count; literals are case-sensitive; segment
  // counts must be equal; a repeated parameter name keeps the later value ("/twice/1/2" gives
  // a=2); an alias captures parameters by its own template, so "/api/files/F1" yields id=F1 under
  // /files/{id}.
  const ResolveCase cases[] = {
      {"upper_method", "POST", "/chat.postMessage", true, "POST", "/chat.postMessage", "", false},
      {"lower_method", "post", "/chat.postMessage", true, "POST", "/chat.postMessage", "", false},
      {"mixed_method", "pOsT", "/chat.postMessage", true, "POST", "/chat.postMessage", "", false},
      {"trailing_slash", "POST", "/chat.postMessage/", true, "POST", "/chat.postMessage", "",
       false},
      {"leading_double_slash", "POST", "//chat.postMessage", true, "POST", "/chat.postMessage", "",
       false},
      {"no_leading_slash", "POST", "chat.postMessage", true, "POST", "/chat.postMessage", "",
       false},
      {"literal_case_sensitive", "POST", "/Chat.postMessage", false, "", "", "", false},
      {"inner_double_slash", "GET", "/a//b", false, "", "", "", false},
      {"method_must_match", "PUT", "/chat.postMessage", false, "", "", "", false},
      {"alias_changes_method", "GET", "/chat.postMessage", true, "POST", "/chat.postMessage", "",
       true},
      {"alias_same_method", "POST", "/api/chat.postMessage", true, "POST", "/chat.postMessage", "",
       false},
      {"alias_lower_request", "get", "/chat.postMessage", true, "POST", "/chat.postMessage", "",
       true},
      {"literal_beats_earlier_param", "GET", "/a/b", true, "GET", "/a/b", "", false},
      {"param_when_literal_differs", "GET", "/a/c", true, "GET", "/a/{x}", "x=c", false},
      {"equal_rows_earlier_wins", "GET", "/p/q", true, "GET", "/p/{x}", "x=q", false},
      {"first_differing_position_decides", "GET", "/lit/lit", true, "GET", "/lit/{b}", "b=lit",
       false},
      {"later_position_of_name_wins", "GET", "/twice/1/2", true, "GET", "/twice/{a}/{a}", "a=2",
       false},
      {"alias_captures_its_own_params", "GET", "/api/files/F1", true, "GET", "/files/{id}", "id=F1",
       false},
      {"segment_count_must_match", "GET", "/a/b/c", false, "", "", "", false},
      {"lower_case_row_method", "GET", "/lower", true, "GET", "/lower", "", false},
      {"empty_path", "GET", "/", false, "", "", "", false},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResolveResult r = router_.Resolve(c.method, c.path);
    // A mismatch in found ends the whole test, since the later fields mean nothing without it.
    ASSERT_EQ(r.found, c.found);
    // Unmatched cases stop here; their other fields are left empty and never compared.
    if (!c.found) continue;
    EXPECT_EQ(r.method, c.want_method);
    EXPECT_EQ(r.tmpl, c.want_tmpl);
    EXPECT_EQ(Params(r.params), c.want_params);
    EXPECT_EQ(r.method_changed, c.method_changed);
    EXPECT_TRUE(static_cast<bool>(r.handler));
  }
}

// For "/a/b" the templates differ first at position 0, where "/a/{b}" has the literal, so it wins
// whether added first or second.
TEST_F(RouterTest, LiteralWinsInEitherRowOrder) {
  Plain("GET", "/{a}/b");  // 0
  Plain("GET", "/a/{b}");  // 1: literal at the first position
  EXPECT_EQ(Called(router_.Resolve("GET", "/a/b")), 1);

  Router other;
  // The second router uses ids 10 and 11 so its handlers cannot be confused with Plain's
  // numbering.
  other.Add("GET", "/a/{b}", [this](Ctx&) { called_ = 10; });
  other.Add("GET", "/{a}/b", [this](Ctx&) { called_ = 11; });
  EXPECT_EQ(Called(other.Resolve("GET", "/a/b")), 10);
}

TEST_F(RouterTest, DuplicateRowsEarlierWins) {
  // Identical rows tie on everything, so the earlier one, row 0, answers.
  Plain("POST", "/dup");
  Plain("POST", "/dup");
  EXPECT_EQ(Called(router_.Resolve("POST", "/dup")), 0);
}

TEST_F(RouterTest, RowsSpelledApartWithTheSameSegmentsEarlierWins) {
  // "/same/" and "//same" both split to the single segment same, so they tie and row 0 wins for
  // every spelling of the request path; the parameter row gets only paths the literal misses, such
  // as "/other".
  Plain("GET", "/same/");   // 0
  Plain("GET", "//same");   // 1
  Plain("GET", "/{p}");     // 2
  for (std::string_view path : {"/same", "same/", "//same//"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Called(router_.Resolve("get", path)), 0);
  }
  EXPECT_EQ(Called(router_.Resolve("GET", "/other")), 2);
}

TEST_F(RouterTest, AliasTargetsTheFirstPlainRoute) {
  Plain("POST", "/t");  // 0
  Plain("POST", "/t");  // 1
  // With two identical target rows the alias reaches row 0, the first registered.
  router_.addAlias("GET", "/t", "/t", "POST");
  EXPECT_EQ(Called(router_.Resolve("GET", "/t")), 0);
}

TEST_F(RouterTest, AliasToMissingTargetHidesItsForm) {
  Plain("GET", "/a/{x}");
  // The alias's literal /a/b is more specific than /a/{x}, so it is chosen for /a/b even though
  // its target does not exist.
  router_.addAlias("GET", "/a/b", "/nowhere", "POST");
  // The alias row is the best candidate, so the less specific plain route
  // does not stand in for it.
  EXPECT_FALSE(router_.Resolve("GET", "/a/b").found);
  // /a/c does not match the alias literal, so the parameter route still serves it.
  EXPECT_TRUE(router_.Resolve("GET", "/a/c").found);
  // An alias only names plain routes, never other aliases.
  router_.addAlias("GET", "/c", "/a/b", "GET");
  EXPECT_FALSE(router_.Resolve("GET", "/c").found);
}

TEST_F(RouterTest, RoutesListingIsSortedAndNamesTargets) {
  // The expected rows sort by template and then by method (GET before POST at /chat.postMessage);
  // Target is empty for plain routes, and TargetMethod is stored upper-case ("post" becomes POST).
  Plain("POST", "/z");
  Plain("POST", "/chat.postMessage");
  router_.addAlias("GET", "/chat.postMessage", "/chat.postMessage", "post");
  router_.addAlias("POST", "/api/chat.postMessage", "/chat.postMessage", "");
  std::vector<RouteInfo> rows = router_.Routes();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Template, "/api/chat.postMessage");
  EXPECT_EQ(rows[0].Target, "/chat.postMessage");
  EXPECT_EQ(rows[0].TargetMethod, "");  // same as its own method
  EXPECT_EQ(rows[1].Method, "GET");
  EXPECT_EQ(rows[1].Template, "/chat.postMessage");
  EXPECT_EQ(rows[1].TargetMethod, "POST");
  EXPECT_EQ(rows[2].Method, "POST");
  EXPECT_EQ(rows[2].Template, "/chat.postMessage");
  EXPECT_EQ(rows[2].Target, "");
  EXPECT_EQ(rows[3].Template, "/z");
}

TEST(RouteKey, UpperCasesTheMethod) {
  // The key is the upper-cased method, one space, then the template as given.
  EXPECT_EQ(RouteKey("post", "/chat.postMessage"), "POST /chat.postMessage");
}

struct ValidationCase {
  std::string_view name;
  std::vector<httproutes::Route> routes;
  std::vector<httproutes::Alias> aliases;
  std::string_view want;  // "" for no error
};

// Alias rules the cases show: templates need a leading slash and no empty segment, ?, # or
// backslash; "." and ".." segments are refused; the reserved control path is refused exactly or as
// a slash prefix, but not as a longer name; methods must be upper-case; an empty target method
// means the alias's own; parameter lists must equal the target's, names included; an alias may not
// share method and shape with a route, where shape ignores parameter names.
TEST(Validate, ReportsTheFirstBrokenRule) {
  const std::vector<httproutes::Route> base = {
      {"POST", "/chat.postMessage"}, {"GET", "/y/{b}"}, {"POST", "/a/{x}"}, {"POST", "/b/{z}"}};
  const ValidationCase cases[] = {
      {"sound",
       base,
       {{"GET", "/chat.postMessage", "/chat.postMessage", "POST"},
        {"POST", "/api/chat.postMessage", "/chat.postMessage", ""},
        {"GET", "/api/y/{b}", "/y/{b}", ""}},
       ""},
      {"missing_target",
       base,
       {{"GET", "/x", "/nope", "POST"}},
       "HTTP alias GET /x targets missing route POST /nope"},
      {"missing_target_own_method",
       base,
       {{"GET", "/x", "/chat.postMessage", ""}},
       "HTTP alias GET /x targets missing route GET /chat.postMessage"},
      {"lower_case_method",
       base,
       {{"get", "/x", "/chat.postMessage", "POST"}},
       "HTTP alias get /x names a method that is not upper-case"},
      {"lower_case_target_method",
       base,
       {{"GET", "/x", "/chat.postMessage", "post"}},
       "HTTP alias GET /x names a method that is not upper-case"},
      {"changed_params",
       base,
       {{"GET", "/x/{a}", "/y/{b}", ""}},
       "HTTP alias /x/{a} changes target path parameters of /y/{b}"},
      {"dropped_params",
       base,
       {{"GET", "/x", "/y/{b}", ""}},
       "HTTP alias /x changes target path parameters of /y/{b}"},
      {"conflicts_with_route",
       base,
       {{"POST", "/a/{z}", "/b/{z}", ""}},
       "HTTP alias POST /a/{z} conflicts with route POST /a/{x}"},
      {"conflicts_with_earlier_alias",
       {{"POST", "/one"}, {"POST", "/two"}},
       {{"GET", "/p", "/one", "POST"}, {"GET", "/p", "/two", "POST"}},
       "HTTP alias GET /p conflicts with route POST /one"},
      {"same_shape_same_target",
       {{"POST", "/one"}},
       {{"GET", "/p", "/one", "POST"}, {"GET", "/p/", "/one", "POST"}},
       ""},
      {"empty_template",
       base,
       {{"GET", "", "/chat.postMessage", "POST"}},
       "invalid HTTP path template \"\""},
      {"no_leading_slash",
       base,
       {{"GET", "a/b", "/chat.postMessage", "POST"}},
       "invalid HTTP path template \"a/b\""},
      {"double_slash",
       base,
       {{"GET", "/a//b", "/chat.postMessage", "POST"}},
       "invalid HTTP path template \"/a//b\""},
      {"question_mark",
       base,
       {{"GET", "/a?b", "/chat.postMessage", "POST"}},
       "invalid HTTP path template \"/a?b\""},
      {"hash",
       base,
       {{"GET", "/a#b", "/chat.postMessage", "POST"}},
       "invalid HTTP path template \"/a#b\""},
      {"backslash",
       base,
       {{"GET", "/a\\b", "/chat.postMessage", "POST"}},
       "invalid HTTP path template \"/a\\\\b\""},
      {"dot_segment",
       base,
       {{"GET", "/a/./b", "/chat.postMessage", "POST"}},
       "HTTP path contains a dot segment: \"/a/./b\""},
      {"dot_dot_segment",
       base,
       {{"GET", "/a/..", "/chat.postMessage", "POST"}},
       "HTTP path contains a dot segment: \"/a/..\""},
      {"reserved_exact",
       base,
       {{"GET", "/_quelvo", "/chat.postMessage", "POST"}},
       "HTTP alias uses reserved control path \"/_quelvo\""},
      {"reserved_prefix",
       base,
       {{"GET", "/_quelvo/x", "/chat.postMessage", "POST"}},
       "HTTP alias uses reserved control path \"/_quelvo/x\""},
      {"reserved_lookalike_allowed", base, {{"GET", "/_quelvox", "/chat.postMessage", "POST"}}, ""},
      {"path_checked_before_method",
       base,
       {{"get", "/a//b", "/nope", ""}},
       "invalid HTTP path template \"/a//b\""},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> err = httproutes::Validate(c.routes, c.aliases);
    // An empty want means the tables must validate without an error.
    if (c.want.empty()) {
      EXPECT_FALSE(err.has_value()) << *err;
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(*err, c.want);
    }
  }
}

TEST(ValidatePath, QuotesNonPrintableBytes) {
  // The error quotes the template with C-style escapes, so a newline shows as \n and a quote as
  // \".
  std::optional<std::string> err = httproutes::ValidatePath("/a\n\"b//");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "invalid HTTP path template \"/a\\n\\\"b//\"");
}

TEST(PatternAndParams, ShapeIgnoresParamNames) {
  // Pattern drops outer slashes and turns every parameter into {}, so templates that differ only
  // in parameter names share a shape; "/" gives "". params returns the parameter segments in order
  // with braces kept.
  EXPECT_EQ(httproutes::Pattern("/upload/v1/{ticket}"), "upload/v1/{}");
  EXPECT_EQ(httproutes::Pattern("//a/{x}//"), "a/{}");
  EXPECT_EQ(httproutes::Pattern("/"), "");
  EXPECT_EQ(httproutes::Pattern("/{}/b"), "{}/b");
  EXPECT_EQ(httproutes::params("/a/{x}/b/{y}"), (std::vector<std::string>{"{x}", "{y}"}));
  EXPECT_EQ(httproutes::params("/a/b"), std::vector<std::string>{});
  EXPECT_EQ(httproutes::params("{x}/"), std::vector<std::string>{"{x}"});
}

TEST(ValidateAliases, MountsShadowAliasesThenTableRules) {
  Router r;
  r.Add("POST", "/files.upload", [](Ctx&) {});
  r.Add("GET", "/files/{id}", [](Ctx&) {});
  // Lower-case methods given to addAlias do not trip the upper-case rule here.
  r.addAlias("get", "/files/x/{id}", "/files/{id}", "");
  r.addAlias("GET", "/files.upload", "/files.upload", "post");
  EXPECT_FALSE(r.validateAliases({}).has_value());
  // "/upload/" is a prefix of no alias template, so nothing is shadowed.
  EXPECT_FALSE(r.validateAliases({"/upload/"}).has_value());

  // Mounts are checked against alias templates first: "/files/" is a prefix of "/files/x/{id}" but
  // not of "/files.upload", and "/other" matches nothing.
  std::optional<std::string> err = r.validateAliases({"/other", "/files/"});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "HTTP alias /files/x/{id} is shadowed by mount /files/");

  // After the mount check passes, the table rules still run, so the missing target is reported.
  r.addAlias("GET", "/gone", "/missing", "POST");
  err = r.validateAliases({});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "HTTP alias GET /gone targets missing route POST /missing");
}

// Argument moving when an alias changed the method.
struct MoveCase {
  std::string_view name;
  std::string_view raw_query;
  std::string_view content_type;  // "" for none
  std::string_view body;
  std::vector<std::string> accepted;
  // Same format as QueryText: names separated by semicolons, each name's values separated by |.
  std::string_view want_query;  // name=v1|v2;name=v
  std::string_view want_body;
  std::string_view want_content_type;
};

// Failing cases print their names.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

// Flattens all() into "name=v1|v2;name=v"; the expected strings list names alphabetically, so
// all() yields names in sorted order.
std::string QueryText(const QueryValues& q) {
  std::string out;
  for (const auto& [name, values] : q.all()) {
    if (!out.empty()) out += ";";
    out += name + "=";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out += "|";
      out += values[i];
    }
  }
  return out;
}

// Accepted body formats with form listed first.
const std::vector<std::string> kFormJSON = {"form", "json"};

// The cases show: with no body, the query is encoded into one, as form when form is accepted or
// the list is empty and as JSON when only json is; form output sorts names, keeps each name's
// value order, writes spaces as + and escapes & and +; JSON output escapes <, > and &; a malformed
// query pair is dropped alone; body fields fill the query but a query value wins; a body that is
// sent is kept as sent.
const MoveCase kMoveCases[] = {
    {"query_builds_form_body", "text=hi&channel=C1", "", "", kFormJSON, "channel=C1;text=hi",
     "channel=C1&text=hi", "application/x-www-form-urlencoded"},
    {"form_body_escapes_and_keeps_value_order", "b=x%20y&a=2&a=1&c=%26%2B~", "text/plain", "",
     kFormJSON, "a=2|1;b=x y;c=&+~", "a=2&a=1&b=x+y&c=%26%2B~",
     "application/x-www-form-urlencoded"},
    {"no_accepted_list_builds_form",
     "a=1",
     "",
     "",
     {},
     "a=1",
     "a=1",
     "application/x-www-form-urlencoded"},
    {"json_only_route_builds_json",
     "t=%3Cb%3E%26&a=1&a=2",
     "",
     "",
     {"json"},
     "a=1|2;t=<b>&",
     "{\"a\":\"1\",\"t\":\"\\u003cb\\u003e\\u0026\"}",
     "application/json"},
    {"malformed_query_pair_dropped_alone", "a=%zz&b=1&c;d=2", "", "", kFormJSON, "b=1", "b=1",
     "application/x-www-form-urlencoded"},
    {"query_wins_over_body_field", "channel=C2", "application/x-www-form-urlencoded",
     "channel=C1&limit=5", kFormJSON, "channel=C2;limit=5", "channel=C1&limit=5",
     "application/x-www-form-urlencoded"},
    {"form_body_fills_query", "", "application/x-www-form-urlencoded", "limit=5&ids=a&ids=b",
     kFormJSON, "ids=a|b;limit=5", "limit=5&ids=a&ids=b", "application/x-www-form-urlencoded"},
    {"form_without_content_type", "", "", "a=1&flag", kFormJSON, "a=1;flag=", "a=1&flag", ""},
    {"form_semicolon_moves_nothing", "q=1", "application/x-www-form-urlencoded", "a=1;b=2",
     kFormJSON, "q=1", "a=1;b=2", "application/x-www-form-urlencoded"},
    {"form_bad_escape_moves_nothing", "", "application/x-www-form-urlencoded", "a=1&b=%z1",
     kFormJSON, "", "a=1&b=%z1", "application/x-www-form-urlencoded"},
    {"json_members_as_texts", "", "application/json",
     "{\"limit\":5,\"inclusive\":true,\"n\":null,\"f\":1.0,\"s\":\"<x>\","
     "\"o\":{\"b\":\"<&>\",\"a\":[1,2.5]}}",
     kFormJSON,
     "f=1;inclusive=true;limit=5;n=null;o={\"a\":[1,2.5],\"b\":\"\\u003c\\u0026\\u003e\"};s=<x>",
     "", "application/json"},
    {"json_big_integer_loses_digits", "", "application/json", "{\"n\":12345678901234567890}",
     kFormJSON, "n=12345678901234567000", "", "application/json"},
    {"json_sniffed_without_content_type", "", "", " \n{\"a\":\"x\"}", kFormJSON, "a=x", "", ""},
    {"json_sniffed_under_other_type", "", "text/plain", "[1]", kFormJSON, "", "", "text/plain"},
    {"json_content_type_lax", "", " Application/JSON ; junk", "{\"a\":\"x\"}", kFormJSON, "a=x", "",
     " Application/JSON ; junk"},
    {"json_list_moves_nothing", "q=1", "application/json", "[{\"a\":1}]", kFormJSON, "q=1", "",
     "application/json"},
    {"invalid_json_moves_nothing", "", "application/json", "{\"a\":", kFormJSON, "", "",
     "application/json"},
    {"json_type_forces_json_reading", "", "application/json", "a=1", kFormJSON, "", "",
     "application/json"},
    {"nothing_to_move", "", "text/plain", "", kFormJSON, "", "", "text/plain"},
};

class AliasArguments : public testing::TestWithParam<MoveCase> {};

TEST_P(AliasArguments, MovesBetweenQueryAndBody) {
  const MoveCase& c = GetParam();
  HttpRequest req;
  req.method = "GET";
  req.raw_query = std::string(c.raw_query);
  // Content-Type is added only when the case names one, so the Count check can tell an absent
  // header from an empty one.
  if (!c.content_type.empty()) req.headers.Add("Content-Type", std::string(c.content_type));
  // An unrelated header shows the result carries over headers it does not rewrite.
  req.headers.Add("X-Other", "kept");

  // The body is passed apart from the request, which is only read.
  AliasArgs got = aliasArguments(req, std::string(c.body), c.accepted);
  EXPECT_EQ(QueryText(got.query), c.want_query);
  // A case whose want_body is "" but whose body is not keeps the body as sent.
  EXPECT_EQ(got.body, c.want_body.empty() ? c.body : c.want_body);
  EXPECT_EQ(got.headers.Get("Content-Type"), c.want_content_type);
  EXPECT_EQ(got.headers.Count("Content-Type"), c.want_content_type.empty() ? 0u : 1u);
  EXPECT_EQ(got.headers.Get("X-Other"), "kept");
  // The request itself is never changed.
  EXPECT_EQ(req.headers.Get("Content-Type"), c.content_type);
}

// Tests are named after each case's name, so names must use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, AliasArguments, testing::ValuesIn(kMoveCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(BodyFields, NoneForUnusableBodies) {
  // A JSON body that is not an object, or a form body with a broken escape, gives no value, while
  // "{}" gives an empty but present set, so callers can tell an unusable body from one with no
  // fields.
  EXPECT_FALSE(bodyFields("application/json", "\"text\"").has_value());
  EXPECT_FALSE(bodyFields("", "a=%").has_value());
  std::optional<QueryValues> empty_object = bodyFields("application/json", "{}");
  ASSERT_TRUE(empty_object.has_value());
  EXPECT_TRUE(empty_object->empty());
}

}  // namespace
}  // namespace twin
