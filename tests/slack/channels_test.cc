// The channel vocabulary: finding a channel, membership, flags, and the
// preamble parts the conversations methods share.
#include "slack/methods/channels.h"
#include "slack/methods/preamble.h"
#include "slack/methods/support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"

namespace twin::testing {
namespace {

namespace channels = slack::channels;

class ChannelsTest : public ::testing::Test {
 protected:
  // Seeds channels whose keys and ids differ, two records sharing the id C9 (keys a and b), two
  // sharing the name dup (keys key and b), and memberships placed three ways: C1:U1 known only by
  // its key, m1 and m2 naming C2 and U2 in fields, and C3 under the | and # separators.
  ChannelsTest() {
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general"})");
    t_.Put("state_channel", "key", R"({"id":"C8","name":"dup"})");
    t_.Put("state_channel", "b", R"({"id":"C9","name":"dup"})");
    t_.Put("state_channel", "a", R"({"id":"C9"})");
    t_.Put("state_membership", "C1:U1", R"({"note":"key only"})");
    t_.Put("state_membership", "m2", R"({"channel":"C2","user":"U2"})");
    t_.Put("state_membership", "m1", R"({"channel":"C2","user":"U2"})");
    t_.Put("state_membership", "C3|U3", R"({})");
    t_.Put("state_membership", "C3#U3", R"({})");
  }
  SlackTwin t_;
};

// FindChannel tries the argument as a key, then as an id, never as a name: C8 is found as the id
// of the record under key, C9 matches the records under a and b and the smaller key a wins, and
// general misses although it is C1's name.
TEST_F(ChannelsTest, FindChannelByKeyThenId) {
  struct Case {
    const char* id;
    const char* want_key;  // "" finds nothing
  };
  const Case kCases[] = {
      {"C1", "C1"}, {"key", "key"}, {"C8", "key"}, {"C9", "a"}, {"", ""}, {"general", ""},
  };
  for (const Case& c : kCases) {
    slack::support::FoundRecord found = channels::FindChannel(t_.store(), c.id);
    EXPECT_EQ(found.record == nullptr, *c.want_key == '\0') << c.id;
    EXPECT_EQ(found.key, c.want_key) << c.id;
  }
  // The name is read only when the id finds nothing; the smallest key wins.
  EXPECT_EQ(channels::FindChannelOrNamed(t_.store(), "C1", "dup"),
            t_.store().Get("state_channel", "C1"));
  // x finds no key or id, so the name decides: key and b both hold dup, and b sorts first.
  EXPECT_EQ(channels::FindChannelOrNamed(t_.store(), "x", "dup"),
            t_.store().Get("state_channel", "b"));
  // An empty name after an id miss finds nothing.
  EXPECT_EQ(channels::FindChannelOrNamed(t_.store(), "x", ""), nullptr);
}

// HasMembershipUnderKey sees C1:U1 but not the records under C3|U3 and C3#U3, HasMembershipPair
// reads only fields, and MembershipKey takes either: m1 over m2 for C2 and U2, the | form ahead of
// the # form for C3 and U3.
TEST_F(ChannelsTest, MembershipTests) {
  struct Case {
    const char* channel;
    const char* user;
    bool under_key;
    bool pair;
    const char* key;  // MembershipKey, "" for none
  };
  const Case kCases[] = {
      {"C1", "U1", true, false, "C1:U1"},   // a key form holding any record
      {"C2", "U2", false, true, "m1"},      // the smallest key naming both
      {"C3", "U3", false, false, "C3|U3"},  // key forms in their order
      {"C2", "U1", false, false, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(channels::HasMembershipUnderKey(t_.store(), c.channel, c.user), c.under_key)
        << c.channel << c.user;
    EXPECT_EQ(channels::HasMembershipPair(t_.store(), c.channel, c.user), c.pair)
        << c.channel << c.user;
    std::optional<std::string> key = channels::MembershipKey(t_.store(), c.channel, c.user);
    EXPECT_EQ(key.value_or(""), c.key) << c.channel << c.user;
  }
}

TEST(Channels, RecordReaders) {
  MapRef c = SlackTwin::Record(R"({"members":["U1",2,"U3 "],"a":true,"b":false,"t":"true"})");
  EXPECT_TRUE(channels::ListsMember(*c, "U1"));
  // Elements must equal the user exactly, so "U3 " with its trailing space fails, and the number 2
  // never matches the text 2.
  EXPECT_FALSE(channels::ListsMember(*c, "U3"));
  EXPECT_FALSE(channels::ListsMember(*c, "2"));
  // A members value that is not a list matches nothing.
  EXPECT_FALSE(channels::ListsMember(*SlackTwin::Record(R"({"members":"U1"})"), "U1"));
  EXPECT_TRUE(slack::support::BoolOr(*c, "a", false));
  EXPECT_FALSE(slack::support::BoolOr(*c, "b", true));
  EXPECT_TRUE(slack::support::BoolOr(*c, "t", true));  // a text is no boolean
  EXPECT_FALSE(slack::support::BoolOr(*c, "t", false));
  EXPECT_TRUE(slack::support::BoolOr(*c, "absent", true));
  EXPECT_EQ(channels::SaturatingMillis(1700000000), 1700000000000);
  EXPECT_EQ(channels::SaturatingMillis(-3), -3000);
  // 9223372036854776 times 1000 is 9223372036854776000, past INT64_MAX, so the product clamps
  // rather than wrapping; the negative case clamps to INT64_MIN.
  EXPECT_EQ(channels::SaturatingMillis(9223372036854776), INT64_MAX);
  EXPECT_EQ(channels::SaturatingMillis(-9223372036854776), INT64_MIN);
  EXPECT_EQ(channels::ReadScopeFor("im"), "im:read");
  EXPECT_EQ(channels::ReadScopeFor("mpim"), "mpim:read");
  EXPECT_EQ(channels::ReadScopeFor("private_channel"), "groups:read");
  EXPECT_EQ(channels::ReadScopeFor("public_channel"), "channels:read");
  // Only im, mpim and private_channel have scopes of their own; any other type, group included,
  // falls to channels:read.
  EXPECT_EQ(channels::ReadScopeFor("group"), "channels:read");
}

// A list of texts is kept as it is, spaces and empty entries included, but the list holding a
// number comes back without the number and the empty text; a text is split at commas, trimmed and
// stripped of blanks, so all-blank text gives an empty list, not none; any other type or an absent
// field gives none, and token_scopes is not consulted.
TEST(Channels, ScopesField) {
  using Scopes = std::optional<std::vector<std::string>>;
  using V = std::vector<std::string>;
  struct Case {
    const char* caller;
    Scopes want;
  };
  const Case kCases[] = {
      {R"({"scopes":[" a ",""]})", V{" a ", ""}},
      {R"({"scopes":[" a ","",1]})", V{" a "}},
      {R"({"scopes":" a , ,b"})", V{"a", "b"}},
      {R"({"scopes":"  "})", V{}},
      {R"({"scopes":7,"token_scopes":"x"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(slack::preamble::ReadScopes(channels::ScopesField(), *SlackTwin::Record(c.caller)),
              c.want)
        << c.caller;
  }
}

// PiecesHoldEquals needs every non-empty &-piece to hold =, with blank bodies passing;
// BlankOrHoldsEquals needs only one = anywhere, so a=1&b passes it; BlankOrHoldsEqualsNotJSON also
// refuses bodies that open with { or [.
TEST(Channels, FormTests) {
  struct Case {
    const char* raw;
    bool pieces_hold_equals;
    bool blank_or_holds_equals;
    bool blank_or_pairs_not_json;
  };
  const Case kCases[] = {
      {"", true, true, true},
      {"  ", true, true, true},
      {"a=1&b=2", true, true, true},
      {"=a&&b=", true, true, true},
      {"a=1&b", false, true, true},
      {"channel", false, false, false},
      {"{\"a\":\"=\"}", true, true, false},
      {"[=]", true, true, false},
      {" {", false, false, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(slack::preamble::PiecesHoldEquals(c.raw), c.pieces_hold_equals) << c.raw;
    EXPECT_EQ(slack::preamble::BlankOrHoldsEquals(c.raw), c.blank_or_holds_equals) << c.raw;
    EXPECT_EQ(slack::preamble::BlankOrHoldsEqualsNotJSON(c.raw), c.blank_or_pairs_not_json) << c.raw;
  }
}

}  // namespace
}  // namespace twin::testing
