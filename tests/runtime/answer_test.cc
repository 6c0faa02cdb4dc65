// Answers written with their service URLs rewritten in one walk come out
// byte for byte as the rewritten value written afterwards.
#include "road/answer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/compact_list.h"
#include "twin/json.h"
#include "twin/value.h"

namespace twin {
namespace {

// Nested lists depth levels deep around leaf.
Value Nested(int depth, Value leaf) {
  // Each pass makes the current value the only element of a new array, so depth 0 returns leaf
  // itself and depth 2 gives [[leaf]].
  Value v = std::move(leaf);
  for (int i = 0; i < depth; ++i) v = Value(Array({v}));
  return v;
}

// Compares the one-walk writer with the two-step route, which rewrites the tree with
// rewriteServiceURLs and then writes it with appendJSONBody, for every case under each origin.
TEST(RewrittenJSONBody, SameBytesAsRewritingFirst) {
  // The cases hold subdomains, mixed-case hosts, percent-escaped hosts and hosts that only look
  // alike, so both routes must agree on which strings they rewrite.
  const std::vector<std::string> hosts = {"files.slack.com", "slack.com"};
  // A NaN leaf checks that both routes write a non-finite number the same way, whatever form that
  // takes.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Value v;
  };
  // Three cases sit close to json::kMaxDepth: the outer object plus kMaxDepth arrays around a
  // string, kMaxDepth-1 arrays around an empty object, and kMaxDepth-2 arrays around a number, so
  // both routes must agree at the limit and just under it.
  const Case cases[] = {
      {"plain", Value(Object({{"ok", true}, {"text", "hello"}, {"n", 3}}))},
      {"urls", Value(Object({{"file", "https://files.slack.com/files-pri/T1-F1/a.png?x=1"},
                             {"team", "https://acme.slack.com/archives/C1/p1"},
                             {"upper_host", "https://Files.SLACK.com/x"},
                             {"escaped_host", "https://%73lack.com/x"},
                             {"other", "https://a.slack-edge.com/bot_36.png"},
                             {"not_url", "see https://slack.com/x"},
                             {"list", Array({"https://slack.com/a", "x", 1})}}))},
      {"invalid_text", Value(Object({{"t",
                                      "a\xff"
                                      "b"},
                                     {"u", "https://slack.com/\xfe"}}))},
      {"invalid_text_no_url", Value(Object({{"t", "caf\xc3"}}))},
      {"line_separators", Value(Object({{"t", "a\u2028b\u2029<&>"}}))},
      {"invalid_key", Value(Object({{"k\xff", "https://slack.com/x"}, {"k\xfe", "y"}}))},
      {"root_text", Value("https://slack.com/root")},
      {"nan", Value(Object({{"u", "https://slack.com/x"}, {"x", nan}}))},
      {"deep_with_url", Value(Object({{"u", "https://slack.com/x"},
                                      {"d", Nested(json::kMaxDepth, Value("\xff"))}}))},
      {"deep_empty", Value(Object({{"u", "https://slack.com/x"},
                                   {"d", Nested(json::kMaxDepth - 1, Value(Object()))}}))},
      {"just_shallow_enough", Value(Object({{"u", "https://slack.com/x\xff"},
                                            {"d", Nested(json::kMaxDepth - 2, Value(1))}}))},
      {"null", Value()},
  };
  // The origins include an empty string and an ill-formed one, so the routes must also match when
  // the origin is not a usable URL.
  for (const std::string origin : {"http://127.0.0.1:8080", "https://twin.local", "", "::bad"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + origin);
      std::string want;
      appendJSONBody(rewriteServiceURLs(c.v, hosts, origin), &want);
      // got starts with a prefix, so the test also checks that appendRewrittenJSONBody appends to
      // the buffer instead of replacing what is already there.
      std::string got = "kept:";
      appendRewrittenJSONBody(c.v, hosts, origin, &got);
      EXPECT_EQ(got, "kept:" + want);
    }
  }
  // And with no service hosts (URLs preserved).
  std::string want;
  // cases[1] is the urls case; with an empty host list the one-walk writer must give exactly the
  // bytes of the unchanged tree.
  appendJSONBody(cases[1].v, &want);
  std::string got;
  appendRewrittenJSONBody(cases[1].v, {}, "http://127.0.0.1:8080", &got);
  EXPECT_EQ(got, want);
}

// A record whose blocks are kept as text rewrites as its tree does, and the
// stored text is not read into a tree for it.
TEST(RewrittenJSONBody, CompactedListsAsTheirTrees) {
  const std::vector<std::string> hosts = {"files.slack.com", "slack.com"};
  // Builds a new blocks array on each call, so the tree and the compacted copy hold equal but
  // separate values. The trailing string carries a line separator and HTML-sensitive characters.
  auto blocks = [](const char* url) {
    return Value(Array(
        {Value(Object(
             {{"type", "rich_text"},
              {"elements", Value(Array({Value(Object({{"type", "link"}, {"url", url}}))}))}})),
         "a\u2028b<&>"}));
  };
  // A service URL, a non-service URL and plain text, so the link is rewritten in one case only.
  for (const char* url :
       {"https://files.slack.com/files-pri/T1-F1/a.png", "https://example.com/", "plain text"}) {
    // These depths bury the record in nested arrays while the blocks' own nesting still keeps the
    // total under json::kMaxDepth.
    for (int depth : {0, json::kMaxDepth - 70, json::kMaxDepth - 64}) {
      SCOPED_TRACE(std::string(url) + " at depth " + std::to_string(depth));
      const Value tree = Nested(depth, Value(Object({{"blocks", blocks(url)}})));
      const Value compact = Compacted(blocks(url));
      // The value must really be compact here; otherwise the test would only compare two trees.
      ASSERT_NE(compact.compact(), nullptr);
      const Value held = Nested(depth, Value(Object({{"blocks", compact}})));
      for (const std::string origin : {"http://127.0.0.1:8080", ""}) {
        std::string want, got, got_walked;
        appendRewrittenJSONBody(tree, hosts, origin, &want);
        appendRewrittenJSONBody(held, hosts, origin, &got);
        EXPECT_EQ(got, want) << origin;
        // The two-step route over the compact-holding tree must give the same bytes too.
        appendJSONBody(rewriteServiceURLs(held, hosts, origin), &got_walked);
        EXPECT_EQ(got_walked, want) << origin;
      }
      EXPECT_TRUE(encodesAsJSON(held));
      // After all three writes, read() still returns nullptr, which is how the test checks that
      // the stored text was never parsed into a tree.
      EXPECT_EQ(compact.compact()->read(), nullptr);
    }
  }
}

}  // namespace
}  // namespace twin
