#include "twin/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace twin {
namespace {

TEST(ParseQuery, DropsMalformedPairsAlone) {
  const QueryValues q = ParseQuery("a=1&b=2&a=3&bad=%zz&x=1;y=2&&c&=v&d=&e=a+b%2Bc&f=%E9");
  EXPECT_EQ(q.Values("a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(q.Get("a"), "1");
  EXPECT_EQ(q.Get("b"), "2");
  EXPECT_FALSE(q.Has("bad"));
  EXPECT_FALSE(q.Has("x"));
  EXPECT_FALSE(q.Has("x=1;y"));
  EXPECT_TRUE(q.Has("c"));
  EXPECT_EQ(q.Get("c"), "");
  EXPECT_EQ(q.Get(""), "v");
  EXPECT_TRUE(q.Has("d"));
  EXPECT_EQ(q.Get("e"), "a b+c");
  EXPECT_EQ(q.Get("f"), "\xe9");
  EXPECT_EQ(q.all().size(), 7u);
  EXPECT_TRUE(ParseQuery("").empty());
  EXPECT_TRUE(ParseQuery("a;b").empty());
}

TEST(ParseFormPairs, FailsWhole) {
  auto pairs = ParseFormPairs("b=2&a=1&&b=%41+x&k");
  ASSERT_TRUE(pairs.has_value());
  const FormPairs want = {{"b", "2"}, {"a", "1"}, {"b", "A x"}, {"k", ""}};
  EXPECT_EQ(*pairs, want);
  auto empty = ParseFormPairs("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  const std::string_view kBad[] = {"a=1;b=2", "a=1&b=2;", "a=%zz", "a=%4", "%=1", "a=1&b=%G0"};
  for (auto in : kBad) EXPECT_FALSE(ParseFormPairs(in).has_value()) << in;
}

TEST(QueryValues, EditAndEncode) {
  QueryValues q;
  q.Add("b", "2");
  q.Add("a", "x y");
  q.Add("b", "1");
  q.Add("\u00e9", "&=");
  EXPECT_EQ(q.Encode(), "a=x+y&b=2&b=1&%C3%A9=%26%3D");
  q.Set("b", "3");
  EXPECT_EQ(q.Values("b"), std::vector<std::string>{"3"});
  q.Del("a");
  EXPECT_FALSE(q.Has("a"));
  EXPECT_TRUE(q.Values("a").empty());
  EXPECT_EQ(q.Encode(), "b=3&%C3%A9=%26%3D");
  EXPECT_EQ(QueryValues().Encode(), "");
}

TEST(Escaping, QueryAndPath) {
  EXPECT_EQ(QueryEscape("a b&c=d/\u00e9~-_.*+"), "a+b%26c%3Dd%2F%C3%A9~-_.%2A%2B");
  EXPECT_EQ(QueryEscape(""), "");
  EXPECT_EQ(QueryUnescape("a+b%2b"), "a b+");
  EXPECT_EQ(PathUnescape("/a+b%2Fc%e9"), "/a+b/c\xe9");
  EXPECT_EQ(PathUnescape(""), "");
  for (auto bad : {"/%zz", "/%4", "%", "/a%"}) EXPECT_FALSE(PathUnescape(bad).has_value()) << bad;
}

struct RoundTrip {
  std::string_view name, in, want;
};
const RoundTrip kRoundTrips[] = {
    {"Plain", "https://slack.com/api/chat.postMessage", "https://slack.com/api/chat.postMessage"},
    {"NonAsciiPathEncoded", "https://files.slack.com/files-pri/T1-F1/caf\u00e9.png",
     "https://files.slack.com/files-pri/T1-F1/caf%C3%A9.png"},
    {"ValidEncodingKept", "https://a.com/b%2Fc/%41!'()*[]", "https://a.com/b%2Fc/%41!'()*[]"},
    {"InvalidEncodingReescaped", "https://a.com/x!y{z}|^`", "https://a.com/x%21y%7Bz%7D%7C%5E%60"},
    {"BlankInPath", "https://a.com/a%20b c", "https://a.com/a%20b%20c"},
    {"BareQueryKept", "https://slack.com/x?", "https://slack.com/x?"},
    {"BareFragmentDropped", "https://slack.com/x#", "https://slack.com/x"},
    {"QueryAndFragment", "https://slack.com/x?a=1&b=%zz#top", "https://slack.com/x?a=1&b=%zz#top"},
    {"SecondQuestionMarkInQuery", "https://a.com/p?b?c", "https://a.com/p?b?c"},
    {"BareQueryBareFragment", "https://a.com/?#", "https://a.com/?"},
    {"FragmentModeRaw", "https://a.com/#x?y!()*/", "https://a.com/#x?y!()*/"},
    {"FragmentReescaped", "https://a.com/#it's \u00e9", "https://a.com/#it%27s%20%C3%A9"},
    {"FragmentValidEncodingKept", "https://a.com/#it's%20ok", "https://a.com/#it's%20ok"},
    {"HashInFragment", "https://a.com/#a#b", "https://a.com/#a%23b"},
    {"PortKept", "https://slack.com:8443/x", "https://slack.com:8443/x"},
    {"EmptyPortKept", "https://slack.com:/x", "https://slack.com:/x"},
    {"HostCaseKeptSchemeLowered", "HTTPS://Slack.COM/X", "https://Slack.COM/X"},
    {"Ipv6", "http://[::1]:8080/x", "http://[::1]:8080/x"},
    {"Ipv6Zone", "http://[fe80::1%25en0]/", "http://[fe80::1%25en0]/"},
    {"Ipv6ZoneEscapedBlank", "http://[fe80::1%25en%200]/", "http://[fe80::1%25en%200]/"},
    {"NonAsciiHost", "https://caf\u00e9.com/", "https://caf%C3%A9.com/"},
    {"EncodedNonAsciiHost", "https://caf%c3%a9.com/", "https://caf%C3%A9.com/"},
    {"HostSubDelims", "http://a<b>\"c/", "http://a<b>\"c/"},
    {"Userinfo", "https://user:pa%3Ass@slack.com/", "https://user:pa%3Ass@slack.com/"},
    {"UserinfoReescaped", "https://a!b:c%41@h/", "https://a%21b:cA@h/"},
    {"UserinfoLastAt", "https://a@b@h/", "https://a%40b@h/"},
    {"EmptyHost", "https://", "https:"},
    {"NoPath", "https://slack.com", "https://slack.com"},
    {"NoPathBareQuery", "http://a?", "http://a?"},
    {"TripleSlash", "http:///p", "http:///p"},
    {"OmitHost", "http:/p", "http:/p"},
    {"Opaque", "mailto:x@y.com", "mailto:x@y.com"},
    {"SchemeRelative", "//h.com/p", "//h.com/p"},
    {"Relative", "a/b c", "a/b%20c"},
};
class URLRoundTrip : public testing::TestWithParam<RoundTrip> {};
TEST_P(URLRoundTrip, Serialises) {
  auto u = ParseURL(GetParam().in);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->String(), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(All, URLRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ParseURL, Refuses) {
  const std::string_view kBad[] = {
      "https://slack.com/a\x01",
      "https://slack.com/a\x7f",
      "https://slack.com/a\tb",
      "https://slack.com/#a\nb",
      "https://slack.com:80a/x",
      "https://slack.com:-1/x",
      "https://slack.com: 80/x",
      "https://a b.com/",
      "https://exa%41mple.com/",
      "https://a%/",
      "https://a{b/",
      "https://[::1/",
      "https://[::1]x/",
      "http://[fe80::1%25en%2F]/",
      "https://slack.com/%zz",
      "https://slack.com/%4",
      "https://slack.com/#%zz",
      "https://us er@h/",
      "https://\u00e9@h/",
      "https://a%zz@h/",
      ":foo",
      "b c:d/e",
  };
  for (auto in : kBad) EXPECT_FALSE(ParseURL(in).has_value()) << in;
}

TEST(ParseURL, Components) {
  auto u = ParseURL("https://u:p@Files.Slack.com:8080/a%2Fb?q=1#f%20g");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->has_userinfo);
  EXPECT_EQ(u->userinfo, "u:p");
  EXPECT_EQ(u->username, "u");
  EXPECT_EQ(u->password, "p");
  EXPECT_EQ(u->host, "Files.Slack.com:8080");
  EXPECT_EQ(u->Hostname(), "Files.Slack.com");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->raw_path, "/a%2Fb");
  EXPECT_EQ(u->raw_query, "q=1");
  EXPECT_EQ(u->fragment, "f g");
  EXPECT_FALSE(u->force_query);

  auto v6 = ParseURL("http://[::1]:80/");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->Hostname(), "::1");
  auto bare = ParseURL("http://[::1]/");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->Hostname(), "::1");
  auto empty = ParseURL("https://");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->host, "");
  EXPECT_EQ(empty->Hostname(), "");
}

TEST(ParseURL, RewritingKeepsTheRest) {
  // The service-URL rewrite swaps scheme and host and must keep the rest.
  auto u = ParseURL("https://files.slack.com/files-pri/T1-F1/r\u00e9sum\u00e9.pdf?t=x%20y#p");
  ASSERT_TRUE(u.has_value());
  u->scheme = "http";
  u->host = "127.0.0.1:8080";
  EXPECT_EQ(u->String(), "http://127.0.0.1:8080/files-pri/T1-F1/r%C3%A9sum%C3%A9.pdf?t=x%20y#p");
}

TEST(MediaTypeLax, TextBeforeSemicolon) {
  struct Case {
    std::string_view in, want;
  };
  const Case kCases[] = {
      {"application/json", "application/json"},
      {" Application/JSON ; charset=utf-8", "application/json"},
      {"application/json; garbage", "application/json"},
      {"\u00a0TEXT/Plain\u3000", "text/plain"},
      {"not a type", "not a type"},
      {"", ""},
      {";x", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(MediaTypeLax(c.in), c.want) << c.in;
}

struct MediaCase {
  std::string_view name, in, type;
  std::map<std::string, std::string> params;
};
const MediaCase kMediaCases[] = {
    {"Form", "application/x-www-form-urlencoded", "application/x-www-form-urlencoded", {}},
    {"LowerCased",
     "Application/X-WWW-Form-URLEncoded; Charset=UTF-8",
     "application/x-www-form-urlencoded",
     {{"charset", "UTF-8"}}},
    {"BareType", "text", "text", {}},
    {"TrailingSemicolon", "text/plain;", "text/plain", {}},
    {"TrailingSemicolonAfterParam", "text/plain; a=b ; ", "text/plain", {{"a", "b"}}},
    {"BlanksAroundEquals", " text/plain ; charset = utf-8", "text/plain", {{"charset", "utf-8"}}},
    {"Quoted", R"(form-data; name="a \"b\" ; c")", "form-data", {{"name", R"(a "b" ; c)"}}},
    {"LoneBackslashKept", R"(a/b; p="C:\dev\x")", "a/b", {{"p", R"(C:\dev\x)"}}},
    {"EmptyQuoted", R"(a/b; p="")", "a/b", {{"p", ""}}},
    {"Rfc2231Encoded",
     "attachment; filename*=UTF-8''%E2%82%AC%20rates",
     "attachment",
     {{"filename", "\u20ac rates"}}},
    {"Rfc2231UnknownCharsetDropped", "attachment; filename*=iso-8859-1''x", "attachment", {}},
    {"Rfc2231PlusKept",
     "attachment; filename*=utf-8''a+b%2B",
     "attachment",
     {{"filename", "a+b+"}}},
    {"Rfc2231BadEscapeDropped", "attachment; filename*=utf-8''%zz", "attachment", {}},
    {"Rfc2231Continuation",
     R"(message/external-body; access-type=URL; URL*0="ftp://"; URL*1="cs.utk.edu/pub")",
     "message/external-body",
     {{"access-type", "URL"}, {"url", "ftp://cs.utk.edu/pub"}}},
    {"Rfc2231EncodedContinuation",
     R"(a/b; title*0*=us-ascii'en'This%20is%20; title*1*=%2A%2Afun%2A%2A; title*2=" isn't it!")",
     "a/b",
     {{"title", "This is **fun** isn't it!"}}},
    {"PlainAndEncodedSameName", "a/b; name=x; name*=utf-8''y", "a/b", {{"name", "y"}}},
};
class ParseMediaTypeOk : public testing::TestWithParam<MediaCase> {};
TEST_P(ParseMediaTypeOk, Parses) {
  auto mt = ParseMediaType(GetParam().in);
  ASSERT_TRUE(mt.has_value());
  EXPECT_EQ(mt->type, GetParam().type);
  EXPECT_EQ(mt->params, GetParam().params);
}
INSTANTIATE_TEST_SUITE_P(All, ParseMediaTypeOk, testing::ValuesIn(kMediaCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ParseMediaType, Refuses) {
  const std::string_view kBad[] = {
      "",
      "   ",
      "/plain",
      "text/",
      "text/plain/x",
      "text/pl ain",
      "text/plain;;",
      "text/plain; charset",
      "application/x-www-form-urlencoded; charset",
      "text/plain; charset=",
      "text/plain; =utf-8",
      "text/plain; a=1; A=2",
      "text/plain; a=1; a=1",
      "text/plain; a*0=x; a*0=y",
      "text/plain; a=\"unterminated",
      "text/plain; a=\"x\ry\"",
      "text/plain; a=b c",
      "text/plain a=b",
      "t\u00e9xt/plain",
      "text/plain; a=\u00e9",
  };
  for (auto in : kBad) EXPECT_FALSE(ParseMediaType(in).has_value()) << in;
}

}  // namespace
}  // namespace twin
