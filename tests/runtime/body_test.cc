/*
 * Checks how request bodies become a map: splitting form keys into bracket segments, building
 * nested objects and lists from urlencoded pairs, the json_fields form style, reading a content
 * type as an encoding name, spotting JSON text, and how decodeBody picks a decoder. Most checks
 * are tables of cases, run either in a loop or as parameterized suites that name each test after
 * its row. Results are compared as compact JSON text through Shown, so keys in the expected
 * strings appear in the order the map iterates. The CtxBody fixture checks that a Ctx decodes its
 * body once and keeps that result, success or failure, through later changes to headers or raw
 * body.
 */
#include "road/body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "road/ctx_access.h"
#include "twin/json.h"
#include "twin/config.h"

namespace twin {
namespace {

// The decoded object as compact JSON, or "none".
std::string Shown(const MapRef& m) { return m ? json::ToString(Value(m)) : "none"; }

// Each row gives a key and the segments formKeySegments should return: the text before the first
// '[' and then each closed bracket group in turn. Text after a ']' that does not open a new '['
// ends the split, as does an unclosed last group, so "a[b]c[d]" gives only a and b and "a[b][c"
// gives a and b.
TEST(FormKeySegments, SplitsBracketGroups) {
  struct Case {
    std::string_view key;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"a", {"a"}},
      {"", {""}},
      {"a[b]", {"a", "b"}},
      {"a[b][c]", {"a", "b", "c"}},
      {"a[]", {"a", ""}},
      {"a[b][]", {"a", "b", ""}},
      {"[x]", {"", "x"}},
      {"a[b]c", {"a", "b"}},
      {"a[b]c[d]", {"a", "b"}},
      {"a[b", {"a"}},
      {"a[b[c]]", {"a", "b[c"}},
      {"a]b[c]", {"a]b", "c"}},
      {"a[b][c", {"a", "b"}},
  };
  // The key is streamed after the check so a failing row can be told apart from the others.
  for (const Case& c : cases) EXPECT_EQ(formKeySegments(c.key), c.want) << c.key;
}

// One row of the parseForm table; name also becomes the test's name, so each name must be unique
// and usable as a test name.
struct FormCase {
  std::string_view name;
  std::string_view body;
  std::string_view want;  // compact JSON, or "none"
};

// Failing cases print their names.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// The rows fix parseForm's rules: a repeated key keeps its last value, a later shape for a name
// replaces the earlier one, and index keys from 0 with no gap become a list, while a gap, a start
// above 0 or a mixed name keeps an object. Any bad or short escape, or a semicolon anywhere,
// rejects the whole body. Index text is unescaped before it is read as a number, so %2B0 counts as
// 0 while a bare + turns into a blank and leaves a name.
const FormCase kFormCases[] = {
    {"last_value_wins", "a=1&a=2", R"({"a":"2"})"},
    {"keys_in_descending_order", "c=3&b=2&a=1", R"({"a":"1","b":"2","c":"3"})"},
    {"later_scalar_replaces_object", "a[b]=1&z=2&a=3", R"({"a":"3","z":"2"})"},
    {"later_object_replaces_scalar", "z=1&a=x&b=2&a[c]=y", R"({"a":{"c":"y"},"b":"2","z":"1"})"},
    {"brackets_collect_list", "a[]=1&a[]=2", R"({"a":["1","2"]})"},
    {"single_bracket_list", "a[]=1", R"({"a":["1"]})"},
    {"nested_object", "user[name]=x&user[id]=7", R"({"user":{"id":"7","name":"x"}})"},
    {"index_keys_become_list", "ids[0]=a&ids[1]=b", R"({"ids":["a","b"]})"},
    {"index_keys_out_of_order", "ids[1]=b&ids[0]=a", R"({"ids":["a","b"]})"},
    {"index_must_start_at_zero", "ids[1]=b", R"({"ids":{"1":"b"}})"},
    {"index_gap_stays_object", "ids[0]=a&ids[2]=c", R"({"ids":{"0":"a","2":"c"}})"},
    {"top_level_never_list", "0=a&1=b", R"({"0":"a","1":"b"})"},
    {"trailing_text_dropped", "a[b]c=1", R"({"a":{"b":"1"}})"},
    {"unclosed_bracket_dropped", "a[b=1", R"({"a":"1"})"},
    {"bad_escape_fails_whole", "a=%zz", "none"},
    {"short_escape_fails_whole", "a=1&b=%2", "none"},
    {"semicolon_fails_whole", "a=1;b=2", "none"},
    {"semicolon_in_key_fails_whole", "ok=1&a;b", "none"},
    {"leading_zeros_read_as_index", "ids[00]=a&ids[1]=b", R"({"ids":["a","b"]})"},
    {"plus_zero_reads_zero", "ids[%2B0]=a&ids[1]=b", R"({"ids":["a","b"]})"},
    {"plus_is_a_blank_not_a_sign", "ids[+0]=a&ids[1]=b", R"({"ids":{" 0":"a","1":"b"}})"},
    {"minus_zero_reads_zero", "ids[-0]=a", R"({"ids":["a"]})"},
    {"zero_twice_stays_object", "ids[0]=a&ids[-0]=b", R"({"ids":{"-0":"b","0":"a"}})"},
    {"zero_one_reads_one", "ids[01]=b&ids[0]=a", R"({"ids":["a","b"]})"},
    {"underscore_index_stays_object", "ids[0]=a&ids[1_0]=b", R"({"ids":{"0":"a","1_0":"b"}})"},
    {"huge_index_stays_object", "ids[0]=a&ids[99999999999999999999]=b",
     R"({"ids":{"0":"a","99999999999999999999":"b"}})"},
    {"inner_lists_first", "a[0][0]=x&a[0][1]=y", R"({"a":[["x","y"]]})"},
    {"bracket_list_under_index", "a[0][]=1&a[0][]=2", R"({"a":[["1","2"]]})"},
    {"nested_bracket_list", "a[b][]=1&a[b][]=2", R"({"a":{"b":["1","2"]}})"},
    {"deep_index_under_object", "a[b][0]=x", R"({"a":{"b":["x"]}})"},
    {"empty_segment_top", "[x]=1", R"({"":{"x":"1"}})"},
    {"empty_pairs_skipped", "&&a=1&", R"({"a":"1"})"},
    {"key_without_value", "a", R"({"a":""})"},
    {"empty_key", "=x", R"({"":"x"})"},
    {"plus_and_escapes", "a+b=c%20d%2B", R"({"a b":"c d+"})"},
    {"escaped_brackets_nest", "a%5Bb%5D=1", R"({"a":{"b":"1"}})"},
    {"value_keeps_equals", "a=b=c", R"({"a":"b=c"})"},
    {"json_text_is_one_key", R"({"a":1})", R"({"{\"a\":1}":""})"},
    {"empty_body", "", "{}"},
    {"repeated_bracket_key_last_wins", "a[b]=1&a[b]=2", R"({"a":{"b":"2"}})"},
    // Distinct keys apply in order of first appearance, all values of each at once.
    {"keys_apply_by_first_appearance", "a[x]c=1&a[x]d=2&a[x]c=3", R"({"a":{"x":"2"}})"},
    {"repeated_nested_key_among_others", "x=1&a[k2]=2&a[k1]=1&a[k1]=3&y=0",
     R"({"a":{"k1":"3","k2":"2"},"x":"1","y":"0"})"},
    {"object_replaces_list", "a[]=1&a[b]=2", R"({"a":{"b":"2"}})"},
    {"list_replaces_object", "a[b]=2&a[]=1", R"({"a":["1"]})"},
    {"scalar_replaces_list", "a[]=1&a=2", R"({"a":"2"})"},
    {"list_collects_across_other_keys", "a[]=1&b=2&a[]=3", R"({"a":["1","3"],"b":"2"})"},
    {"list_replaces_inner_scalar", "a[b]=1&a[b][]=2&a[b][]=3", R"({"a":{"b":["2","3"]}})"},
    {"empty_segment_nests", "a[][x]=1", R"({"a":{"":{"x":"1"}}})"},
    {"list_under_empty_segment", "a[][]=1&a[][]=2", R"({"a":{"":["1","2"]}})"},
    {"bare_brackets_list", "[]=1", R"({"":["1"]})"},
    {"bare_brackets_twice", "[][]=1", R"({"":{"":["1"]}})"},
    {"deep_list_replaces_deeper_object", "a[b][c][d]=1&a[b][e]=2&a[b][c][]=3",
     R"({"a":{"b":{"c":["3"],"e":"2"}}})"},
    // What a replaced object held does not come back when the name is reused.
    {"replaced_object_starts_empty", "a[b][c]=1&a[b]=2&a[b][d]=3", R"({"a":{"b":{"d":"3"}}})"},
    {"replaced_outer_object_starts_empty", "a[b][c]=1&a=2&a[b][d]=3", R"({"a":{"b":{"d":"3"}}})"},
    {"index_and_name_stay_object", "a[0]=x&a[1]=y&a[z]=w", R"({"a":{"0":"x","1":"y","z":"w"}})"},
    {"list_of_mixed_members", "a[0][b]=1&a[1]=2", R"({"a":[{"b":"1"},"2"]})"},
    {"descending_indexes_become_list", "a[2]=c&a[1]=b&a[0]=a", R"({"a":["a","b","c"]})"},
};

// The parameterized suite runs each kFormCases row as its own test.
class ParseForm : public testing::TestWithParam<FormCase> {};

TEST_P(ParseForm, Decodes) { EXPECT_EQ(Shown(parseForm(GetParam().body)), GetParam().want); }

// The generator turns each row's name into the test name, which gtest requires to be unique within
// the suite.
INSTANTIATE_TEST_SUITE_P(All, ParseForm, testing::ValuesIn(kFormCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Builds "a" followed by levels copies of "[seg]"; for example DeepKey("x", 2) is "a[x][x]". The
// reserve covers the leading a plus two brackets and seg for each level.
std::string DeepKey(std::string_view seg, std::size_t levels) {
  std::string key = "a";
  key.reserve(1 + levels * (seg.size() + 2));
  for (std::size_t i = 0; i < levels; ++i) {
    key += '[';
    key += seg;
    key += ']';
  }
  return key;
}

// Follows the chain below "a" and returns its depth (objects or lists).
std::size_t ChainDepth(const MapRef& top) {
  // A missing "a" gives depth 0.
  const Value* v = top->count("a") ? &top->at("a") : nullptr;
  std::size_t depth = 0;
  while (v != nullptr && (v->is_map() || v->is_list())) {
    ++depth;
    if (v->is_map()) {
      // Only the first member is followed; the chains built by these tests hold one member per
      // level, so this walks them whole. An empty object or list still counts as a level and ends
      // the walk.
      v = v->map()->empty() ? nullptr : &v->map()->begin()->second;
    } else {
      v = v->list()->empty() ? nullptr : &v->list()->front();
    }
  }
  return depth;
}

// Exactly 10000 bracket levels decode and 10001 give no map, for named segments and for empty ones
// alike.
TEST(ParseFormDepth, TenThousandBracketLevelsAndNoMore) {
  MapRef ok = parseForm(DeepKey("x", 10000) + "=1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ChainDepth(ok), 10000u);
  // One level over the limit rejects the whole body rather than cutting the key short.
  EXPECT_EQ(parseForm(DeepKey("x", 10001) + "=1"), nullptr);
  // One over-deep key fails the whole body, whatever else it holds.
  EXPECT_EQ(parseForm("b=2&" + DeepKey("", 10001) + "=1"), nullptr);
  EXPECT_TRUE(parseForm("b=2&" + DeepKey("", 10000) + "=1"));
}

// Each "0" segment turns its level into a one-element list, so the walk below expects 10000 nested
// lists ending in the string "v".
TEST(ParseFormDepth, NormalisesDeepIndexChainsWithoutRecursion) {
  MapRef top = parseForm(DeepKey("0", 10000) + "=v");
  ASSERT_TRUE(top);
  EXPECT_EQ(ChainDepth(top), 10000u);
  const Value* v = &top->at("a");
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(v->is_list()) << "level " << i;
    v = &v->list()->front();
  }
  ASSERT_TRUE(v->is_string());
  EXPECT_EQ(v->string_value(), "v");
}

// Member names that sort as their numbers do. They are longer than
// Key::kInternedMax, so that the many made here do not fill the process's
// table of shared key texts, which other tests count on.
std::string Numbered(std::size_t i) {
  std::string n = std::to_string(i);
  // Pads the number to six digits after the prefix, so Numbered(42) is the prefix followed by
  // "000042" and text order matches number order; i must stay below 1000000 for the padding width
  // to hold.
  return std::string(Key::kInternedMax, 'k') + std::string(6 - n.size(), '0') + n;
}

// Joins pairs with '&', putting none before the first or after the last; an empty vector gives an
// empty body.
std::string JoinPairs(const std::vector<std::string>& pairs) {
  std::string body;
  for (const std::string& p : pairs) {
    if (!body.empty()) body += '&';
    body += p;
  }
  return body;
}

// Keys that name distinct members decode to the same object in any order.
TEST(ParseFormOrder, DistinctKeysInAnyOrderDecodeAlike) {
  // Four key families for each index: names under a, numeric indexes under b that must become one
  // list, a three-level object chain under c, and a one-element bracket list under d.
  constexpr std::size_t kKeys = 1500;
  std::vector<std::string> pairs;
  Map want_a, want_c, want_d;
  // Sized up front because b's indexes 0 to kKeys-1 leave no gap and so form a list.
  List want_b(kKeys);
  for (std::size_t i = 0; i < kKeys; ++i) {
    const std::string k = Numbered(i), v = std::to_string(i);
    pairs.push_back("a[" + k + "]=" + v);
    pairs.push_back("b[" + v + "]=" + v);
    pairs.push_back("c[" + k + "][x][y]=" + v);
    pairs.push_back("d[" + k + "][]=" + v);
    want_a.insert_or_assign(k, Value(v));
    want_b[i] = Value(v);
    want_c.insert_or_assign(k, Value(Map{{"x", Value(Map{{"y", Value(v)}})}}));
    want_d.insert_or_assign(k, Value(List{Value(v)}));
  }
  // The expected text is built from the same map types and serialized by Shown, so both sides go
  // through one serializer.
  const std::string want = Shown(std::make_shared<Map>(Map{{"a", Value(std::move(want_a))},
                                                           {"b", Value(std::move(want_b))},
                                                           {"c", Value(std::move(want_c))},
                                                           {"d", Value(std::move(want_d))}}));

  std::vector<std::string> descending(pairs.rbegin(), pairs.rend());
  std::vector<std::string> shuffled = pairs;
  // A fixed seed gives the same shuffle on every run, so a failure can be repeated.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20240601));
  EXPECT_EQ(Shown(parseForm(JoinPairs(pairs))), want) << "ascending";
  EXPECT_EQ(Shown(parseForm(JoinPairs(descending))), want) << "descending";
  EXPECT_EQ(Shown(parseForm(JoinPairs(shuffled))), want) << "shuffled";
}

// Keys arrive from highest to lowest; because Numbered names sort like their numbers, ascending
// iteration means step i must meet Numbered(i) with value i.
TEST(ParseFormOrder, HundredThousandDescendingKeys) {
  constexpr std::size_t kKeys = 100000;
  std::vector<std::string> pairs;
  // Counting with i-- > 0 runs from kKeys-1 down to 0 without wrapping the unsigned index.
  for (std::size_t i = kKeys; i-- > 0;)
    pairs.push_back("a[" + Numbered(i) + "]=" + std::to_string(i));
  MapRef top = parseForm(JoinPairs(pairs));
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 1u);
  const Value& a = top->at("a");
  ASSERT_TRUE(a.is_map());
  ASSERT_EQ(a.map()->size(), kKeys);
  std::size_t i = 0;
  for (const auto& [k, v] : *a.map()) {
    ASSERT_EQ(k, Numbered(i));
    ASSERT_TRUE(v.is_string());
    ASSERT_EQ(v.string_value(), std::to_string(i));
    ++i;
  }
}

// In the json_fields style keys are kept whole, brackets included, and in these rows a value is
// replaced by its JSON reading only when, after leading blanks, it opens an object or list and
// parses. "[1," stays text, as do a quoted string and a bare 5. A semicolon still rejects the
// body.
TEST(ParseFormStyled, JsonFieldsKeepsKeysWholeAndDecodesJSONValues) {
  struct Case {
    std::string_view body;
    std::string_view want;
  };
  const Case cases[] = {
      {"blocks=[1,2]&text=hi", R"({"blocks":[1,2],"text":"hi"})"},
      {"blocks=[1,", R"({"blocks":"[1,"})"},
      {"a=%20%7B%22b%22%3Atrue%7D", R"({"a":{"b":true}})"},
      {"a=%22x%22", R"({"a":"\"x\""})"},
      {"a=5", R"({"a":"5"})"},
      {"a[b]=1&a[]=2", R"({"a[]":"2","a[b]":"1"})"},
      {"ids[0]=a", R"({"ids[0]":"a"})"},
      {"a=1&a=[2]", R"({"a":[2]})"},
      {"a=1;b", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(parseFormStyled(c.body, "json_fields")), c.want) << c.body;
  }
  // The plain style and an empty style both read index keys with the bracket rules.
  EXPECT_EQ(Shown(parseFormStyled("ids[0]=a", "plain")), R"({"ids":["a"]})");
  EXPECT_EQ(Shown(parseFormStyled("ids[0]=a", "")), R"({"ids":["a"]})");
}

// Only the media type before the first ';' counts, compared without case after trimming outer
// blanks, a non-breaking space included; parameters and junk after it are ignored. A blank inside
// the type or a longer name such as application/jsonx gives the empty string, as do multipart and
// text types.
TEST(EncodingForMediaType, LaxReading) {
  struct Case {
    std::string_view ct;
    std::string_view want;
  };
  const Case cases[] = {
      {"application/json", "json"},
      {"Application/JSON; charset=utf-8", "json"},
      {"  application/json  ;", "json"},
      {"application/json; garbage ;;", "json"},
      {"\u00a0application/json", "json"},
      {"application/x-www-form-urlencoded", "form"},
      {"APPLICATION/X-WWW-FORM-URLENCODED;charset", "form"},
      {"multipart/form-data; boundary=x", ""},
      {"text/plain", ""},
      {"application/jsonx", ""},
      {"application/ json", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodingForMediaType(c.ct), c.want) << c.ct;
}

// Only a first non-blank byte of '{' or '[' counts, so an empty body, a form body or a JSON string
// are not taken for JSON.
TEST(LooksLikeJSON, FirstNonBlankByte) {
  EXPECT_TRUE(looksLikeJSON("{"));
  EXPECT_TRUE(looksLikeJSON(" \t\r\n[1]"));
  EXPECT_FALSE(looksLikeJSON(""));
  EXPECT_FALSE(looksLikeJSON("  "));
  EXPECT_FALSE(looksLikeJSON("a={"));
  EXPECT_FALSE(looksLikeJSON("\f{"));  // only SP, HT, CR and LF are skipped
  EXPECT_FALSE(looksLikeJSON("\"x\""));
}

// A decodeBody row: accepted lists the route's encodings in order, policy names one decoding to
// use, ct_selects says whether the content type picks the decoder, and want_code is the BodyDecode
// result compared as an int. The rows give 1 for JSON that does not parse, 2 for JSON that parses
// to something other than an object, 3 for a type the route does not accept, and 0 otherwise, even
// when no map results.
struct DecodeCase {
  std::string_view name;
  std::string_view content_type;
  std::string_view body;
  std::vector<std::string> accepted;
  std::string_view policy;
  bool ct_selects;
  std::string_view want;  // compact JSON or "none"
  int want_code;
};

// Failing cases print their names.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Accepted-encoding lists; order matters when the content type does not select, because the first
// entry is then used.
const std::vector<std::string> kBoth = {"form", "json"};
const std::vector<std::string> kFormOnly = {"form"};

// With ct_selects the content type picks the decoder, and a missing type means form if form is
// accepted, else json. Without it, the first accepted encoding is used, or the policy if no list
// is given. With neither, a body that looks like JSON is read as JSON, and giving no object then
// yields no map with code 0, unless the type says form; anything else is read as form. An empty
// body gives no map and code 0 in every row.
const DecodeCase kDecodeCases[] = {
    {"empty_body", "application/json", "", kBoth, "", true, "none", 0},
    {"empty_body_unaccepted_type", "text/plain", "", kBoth, "", true, "none", 0},
    {"no_content_type_reads_form", "", "a=1&b[]=2", kBoth, "", true, R"({"a":"1","b":["2"]})", 0},
    {"no_content_type_json_text_is_a_key", "", R"({"a":1})", kBoth, "", true, R"({"{\"a\":1}":""})",
     0},
    {"no_content_type_without_form_reads_json",
     "",
     R"({"a":1})",
     {"json"},
     "",
     true,
     R"({"a":1})",
     0},
    {"json_object", "application/json", R"({"a":1,"b":[true,null]})", kBoth, "", true,
     R"({"a":1,"b":[true,null]})", 0},
    {"json_list_not_object", "application/json; charset=utf-8", "[1,2]", kBoth, "", true, "none",
     2},
    {"json_null_not_object", "APPLICATION/JSON", "null", kBoth, "", true, "none", 2},
    {"json_text_not_object", "application/json", "\"x\"", kBoth, "", true, "none", 2},
    {"json_lone_brace_invalid", "application/Json;charset=UTF-8", "{", kBoth, "", true, "none", 1},
    {"json_trailing_data_invalid", "application/json", "{} x", kBoth, "", true, "none", 1},
    {"json_out_of_range_number_invalid", "application/json", R"({"a":[1e400]})", kBoth, "", true,
     "none", 1},
    {"json_lax_content_type", " application/json ; junk", R"({"a":"b"})", kBoth, "", true,
     R"({"a":"b"})", 0},
    {"form_type", "application/x-www-form-urlencoded", "a=1", kBoth, "", true, R"({"a":"1"})", 0},
    {"form_type_any_case_and_params", "Application/X-WWW-Form-URLEncoded; charset=utf-8", "a=1",
     kBoth, "", true, R"({"a":"1"})", 0},
    {"form_unparsable", "application/x-www-form-urlencoded", "a=%zz", kBoth, "", true, "none", 0},
    {"multipart_unaccepted", "multipart/form-data; boundary=xyz", "--xyz--", kBoth, "", true,
     "none", 3},
    {"text_plain_unaccepted", "text/plain", "a=1", kBoth, "", true, "none", 3},
    {"json_on_form_only_route", "application/json", R"({"a":1})", kFormOnly, "", true, "none", 3},
    {"ct_not_selecting_uses_first_accepted",
     "application/x-www-form-urlencoded",
     "a=1",
     {"json", "form"},
     "",
     false,
     "none",
     1},
    {"ct_not_selecting_form_first", "text/plain", "a=1", kBoth, "", false, R"({"a":"1"})", 0},
    {"policy_form", "application/json", R"({"a":1})", {}, "form", false, R"({"{\"a\":1}":""})", 0},
    {"policy_form_unparsable", "", "a=%", {}, "form", false, "none", 0},
    {"policy_json", "", "[1]", {}, "json", false, "none", 2},
    {"sniff_json_object", "", R"( {"a":1})", {}, "", false, R"({"a":1})", 0},
    {"sniff_json_list_no_object", "text/plain", "[1]", {}, "", false, "none", 0},
    {"sniff_invalid_json_no_object", "", "{", {}, "", false, "none", 0},
    {"sniff_form", "", "a=1", {}, "", false, R"({"a":"1"})", 0},
    {"sniff_form_labelled_reads_form",
     "application/x-www-form-urlencoded",
     R"({"a":1})",
     {},
     "",
     false,
     R"({"{\"a\":1}":""})",
     0},
    {"sniff_unparsable_form_no_object", "", "a=%", {}, "", false, "none", 0},
};

class DecodeBody : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBody, ChoosesAndDecodes) {
  const DecodeCase& c = GetParam();
  // The first field is the raw body, as in.raw shows further down.
  BodyInputs in{c.body, c.content_type, c.accepted, c.policy, c.ct_selects, ""};
  BodyResultValue r = decodeBody(in);
  EXPECT_EQ(Shown(r.body), c.want);
  EXPECT_EQ(static_cast<int>(r.decode), c.want_code);
}

INSTANTIATE_TEST_SUITE_P(All, DecodeBody, testing::ValuesIn(kDecodeCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DecodeBodyDepth, DeepJSONWithinLimitAndBeyond) {
  // nested(n) builds n objects, each but the innermost holding the next under "a"; nested(2) is
  // {"a":{}}. 10000 levels decode and 10001 report invalid JSON.
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels - 1; ++i) s += "{\"a\":";
    s += "{}";
    for (int i = 0; i < levels - 1; ++i) s += "}";
    return s;
  };
  BodyInputs in{"", "application/json", kBoth, "", true, ""};
  std::string ok = nested(10000);
  in.raw = ok;
  EXPECT_EQ(decodeBody(in).decode, BodyDecode::kDecoded);
  std::string deep = nested(10001);
  in.raw = deep;
  EXPECT_EQ(decodeBody(in).decode, BodyDecode::kInvalidJSON);
}

// The Ctx gets a request policy accepting form and json with the content type selecting; it holds
// a pointer to policy_, which lives as long as the fixture.
class CtxBody : public testing::Test {
 protected:
  void SetUp() override {
    policy_.body_accepted = kBoth;
    policy_.body_ct_selects = true;
    CtxAccess::policy(ctx_) = &policy_;
  }
  RequestPolicy policy_;
  Ctx ctx_;
};

// After the first BodyResult the map is shared: the insert through first.body shows up in second,
// and a new raw body and content type are not decoded.
TEST_F(CtxBody, DecodesOnceAndReturnsTheSameMap) {
  ctx_.Headers.Add("Content-Type", "application/json");
  CtxAccess::raw_body(ctx_) = R"({"a":"1"})";
  BodyResultValue first = ctx_.BodyResult();
  ASSERT_TRUE(first.body);
  first.body->insert_or_assign("added", Value("x"));

  // Later changes to the inputs do not decode again.
  CtxAccess::raw_body(ctx_) = "[1]";
  ctx_.Headers.Set("Content-Type", "text/plain");
  BodyResultValue second = ctx_.BodyResult();
  EXPECT_EQ(second.body.get(), first.body.get());
  EXPECT_EQ(second.decode, BodyDecode::kDecoded);
  EXPECT_EQ(Shown(second.body), R"({"a":"1","added":"x"})");
}

// A kUnaccepted result is kept as well, so switching to an accepted type later still gives no map.
TEST_F(CtxBody, FailureIsRememberedToo) {
  ctx_.Headers.Add("Content-Type", "text/plain");
  CtxAccess::raw_body(ctx_) = "a=1";
  EXPECT_EQ(ctx_.BodyResult().decode, BodyDecode::kUnaccepted);
  ctx_.Headers.Set("Content-Type", "application/x-www-form-urlencoded");
  BodyResultValue again = ctx_.BodyResult();
  EXPECT_EQ(again.decode, BodyDecode::kUnaccepted);
  EXPECT_EQ(again.body, nullptr);
}

// Of two Content-Type headers the first, form, decides. The route's RequestEncoding set through
// CtxAccess brings the json_fields style, so a[b] stays one key and blocks is read as JSON;
// RawBody still returns the undecoded text.
TEST_F(CtxBody, FirstContentTypeValueCountsAndStyleApplies) {
  ctx_.Headers.Add("Content-Type", "application/x-www-form-urlencoded");
  ctx_.Headers.Add("Content-Type", "application/json");
  RequestEncoding route;  // the route's own encodings: the same two, read in its style
  route.Accepted = kBoth;
  route.FormStyle = "json_fields";
  CtxAccess::encoding(ctx_) = &route;
  CtxAccess::raw_body(ctx_) = "blocks=[1]&a[b]=c";
  BodyResultValue r = ctx_.BodyResult();
  EXPECT_EQ(Shown(r.body), R"({"a[b]":"c","blocks":[1]})");
  EXPECT_EQ(ctx_.RawBody(), "blocks=[1]&a[b]=c");
}

// Path returns an empty string for a missing parameter, and Actor gives "member" until the actor
// header is present.
TEST_F(CtxBody, PathAndActor) {
  ctx_.PathParams["ticket"] = "T1";
  EXPECT_EQ(ctx_.Path("ticket"), "T1");
  EXPECT_EQ(ctx_.Path("other"), "");
  EXPECT_EQ(ctx_.Actor(), "member");
  ctx_.Headers.Add("X-Quelvo-Actor", "U2");
  EXPECT_EQ(ctx_.Actor(), "U2");
}

}  // namespace
}  // namespace twin
