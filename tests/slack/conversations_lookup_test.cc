/*
 * Unit tests for the lookup helpers behind the conversations methods. They cover identifying a
 * message from its store key and record, checking whether a ts orders as a number, building pair
 * and member keys, reading a membership's channel and reading loose boolean flags. The last test
 * declares every index from LookupIndexes on a fresh store and puts message, membership and
 * channel records. It then reads each index back with Where, to show which records it files under
 * which value.
 */
#include "slack/methods/conversations_lookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "twin/json.h"
#include "twin/store.h"
#include "twin/text.h"

namespace slack::conversations {
namespace {

// Parses a JSON object for use as a record. On bad input it records a test failure and returns an
// empty map, so callers can still dereference the result.
twin::MapRef Record(std::string_view json_text) {
  twin::json::ReadResult r = twin::json::Read(json_text);
  EXPECT_TRUE(r.ok && r.value.is_map()) << json_text;
  return r.ok && r.value.is_map() ? r.value.map() : std::make_shared<twin::Map>();
}

TEST(ConversationsLookup, IdentifyMessageFallsBackOnTheKey) {
  struct Case {
    const char* key;
    const char* json;
    const char* channel;
    const char* ts;
  };
  // A non-empty text channel or ts in the record wins. Otherwise the key supplies them, split at a
  // separator: "C1/a|1.0" gives "C1/a" and "1.0". A key with no separator, or with an empty side,
  // becomes the whole ts and leaves the channel empty. A number ts such as 5 falls back on the
  // key.
  const Case kCases[] = {
      {"C1:1.0", R"({"channel":"C9","ts":"2.0"})", "C9", "2.0"},
      {"C1:1.0", R"({})", "C1", "1.0"},
      {"C1/a|1.0", R"({})", "C1/a", "1.0"},
      {"C1#1.0", R"({"channel":"","ts":5})", "C1", "1.0"},
      {"1.0", R"({"channel":"C2"})", "C2", "1.0"},
      {":1.0", R"({})", "", ":1.0"},
      {"C1:", R"({})", "", "C1:"},
      {"", R"({})", "", ""},
  };
  for (const Case& c : kCases) {
    MessageIdentity id = IdentifyMessage(c.key, *Record(c.json));
    EXPECT_EQ(id.channel, c.channel) << c.key << " " << c.json;
    EXPECT_EQ(id.ts, c.ts) << c.key << " " << c.json;
  }
}

TEST(ConversationsLookup, OrdersAsNumberIsAFloatThatIsNoNaN) {
  const std::string thirty(30, '9');
  for (const std::string& ts : {std::string("1772323200.000001"),
                                std::string("1772323200.1000000"),
                                std::string("0"),
                                std::string("007.50"),
                                thirty + "." + thirty,
                                thirty + "9." + thirty,
                                thirty + "." + thirty + "9",
                                std::string(400, '9'),
                                std::string("1") + std::string(400, '0'),
                                std::string("1e400"),
                                std::string("1e-400"),
                                std::string("nan"),
                                std::string("NaN"),
                                std::string("+nan"),
                                std::string("inf"),
                                std::string("-Infinity"),
                                std::string("-0"),
                                std::string("1_0"),
                                std::string("1__0"),
                                std::string("0x1p3"),
                                std::string(".5"),
                                std::string("5."),
                                std::string("1.2.3"),
                                std::string(" 1"),
                                std::string("1x"),
                                std::string("."),
                                std::string("")}) {
    // The expected answer comes from ParseFloat itself. The list probes 400-digit values,
    // exponents outside double range, NaN and infinity spellings, underscores, hex floats and
    // blanks without fixing each answer here.
    const std::optional<double> v = twin::text::ParseFloat(ts);
    EXPECT_EQ(OrdersAsNumber(ts), v && !std::isnan(*v)) << ts;
  }
}

TEST(ConversationsLookup, KeysAndFlags) {
  // Different splits of the same letters must give different pair keys, so a pair key is not a
  // plain concatenation.
  EXPECT_NE(PairKey("a", "bc"), PairKey("ab", "c"));
  EXPECT_EQ(PairKey("C1", "U1"), PairKey("C1", "U1"));
  // Member keys trim, drop blanks, remove duplicates and sort before joining with commas. An empty
  // list gives "".
  EXPECT_EQ(MemberKey({" U3 ", "U1", "", "U2", "U1", "\t"}), "U1,U2,U3");
  EXPECT_EQ(MemberKey({}), "");
  // Only a members list counts. Its non-text entries are skipped, and the rest are trimmed and
  // deduplicated as above. A text members value yields "".
  EXPECT_EQ(RecordMemberKey(*Record(R"({"members":["U2",5," U1 ","U2"]})")), "U1,U2");
  EXPECT_EQ(RecordMemberKey(*Record(R"({"members":"U1,U2"})")), "");
  // The channel text wins. channel_id is read when channel is not text, and "" results when
  // neither is text.
  EXPECT_EQ(MembershipChannel(*Record(R"({"channel":"C1","channel_id":"C2"})")), "C1");
  EXPECT_EQ(MembershipChannel(*Record(R"({"channel":5,"channel_id":"C2"})")), "C2");
  EXPECT_EQ(MembershipChannel(*Record(R"({"channel_id":7})")), "");
  struct FlagCase {
    const char* json;
    bool want;
  };
  // True flags are the bool true, the exact texts "true" and "1", and any non-zero number. Other
  // texts, including case variants, are false, as are null, lists and a missing value.
  const FlagCase kFlags[] = {
      {"true", true},      {"false", false},     {R"("true")", true}, {R"("1")", true},
      {R"("yes")", false}, {R"("TRUE")", false}, {"1.5", true},       {"0", false},
      {"null", false},     {"[1]", false},
  };
  for (const FlagCase& f : kFlags) {
    twin::MapRef m = Record(std::string(R"({"f":)") + f.json + "}");
    EXPECT_EQ(TrueFlag(&m->at("f")), f.want) << f.json;
  }
  EXPECT_FALSE(TrueFlag(nullptr));
}

// Each derived index files exactly the records its reading picks out.
TEST(ConversationsLookup, IndexesFileTheRecordsTheirReadingsPick) {
  twin::Store store;
  for (const twin::StoreIndex& ix : LookupIndexes()) store.DeclareIndex(ix);
  const std::vector<std::pair<std::string, std::string>> messages = {
      {"C1:1.0", R"({"channel":"C1","ts":"1.0"})"},
      {"C1:x", R"({"channel":"C1","ts":"1x"})"},
      {"C2/nan", R"({})"},
      {"m", R"({"channel":"C3","ts":5})"},
      {"", R"({"channel":"C4"})"},
      {"zz", R"({})"},
  };
  for (const auto& [key, json] : messages) store.Put("state_message", key, Record(json));
  auto keys = [&store](std::string_view reg, std::string_view index, std::string_view value) {
    std::vector<std::string> out;
    if (const twin::Store::KeyIndex* rows = store.Where(reg, index, value)) {
      for (const twin::Store::Entry* e : *rows) out.push_back(e->first);
    }
    return out;
  };
  using Keys = std::vector<std::string>;
  // kUnorderedMessages files a message under its channel only when its ts does not order as a
  // number. "1.0" is left out, while "1x", "nan" and the key-derived ts "m" and "zz" are filed.
  EXPECT_EQ(keys("state_message", kUnorderedMessages, "C1"), Keys{"C1:x"});
  EXPECT_EQ(keys("state_message", kUnorderedMessages, "C2"), Keys{"C2/nan"});
  EXPECT_EQ(keys("state_message", kUnorderedMessages, "C3"), Keys{"m"});
  EXPECT_EQ(keys("state_message", kUnorderedMessages, ""), Keys{"zz"});
  // The message under the empty key has an empty ts, so it is filed nowhere, not even under C4.
  EXPECT_EQ(keys("state_message", kUnorderedMessages, "C4"), Keys{});

  const std::vector<std::pair<std::string, std::string>> memberships = {
      {"a", R"({"channel":"C1","user":"U1"})"},
      {"b", R"({"channel":"C1","user":5,"user_id":"U1","member":"U2"})"},
      {"c", R"({"channel":"","channel_id":"C1","user":"U1"})"},
      {"d", R"({"channel_id":"C1","user":""})"},
  };
  for (const auto& [key, json] : memberships) store.Put("state_membership", key, Record(json));
  // kMembershipPairs reads the raw channel and user texts. So c files under an empty channel, and
  // b, whose user is a number, is absent.
  EXPECT_EQ(keys("state_membership", kMembershipPairs, PairKey("C1", "U1")), Keys{"a"});
  EXPECT_EQ(keys("state_membership", kMembershipPairs, PairKey("", "U1")), Keys{"c"});
  // kMembershipChannels uses the channel_id fallback, so all four records file under C1, including
  // c, whose channel text is empty.
  EXPECT_EQ(keys("state_membership", kMembershipChannels, "C1"), (Keys{"a", "b", "c", "d"}));
  // The channel-user indexes pair that fallback channel with user, user_id or member respectively.
  // An empty user files nothing.
  EXPECT_EQ(keys("state_membership", kMembershipChannelUser, PairKey("C1", "U1")),
            (Keys{"a", "c"}));
  EXPECT_EQ(keys("state_membership", kMembershipChannelUser, PairKey("C1", "")), Keys{});
  EXPECT_EQ(keys("state_membership", kMembershipChannelUserId, PairKey("C1", "U1")), Keys{"b"});
  EXPECT_EQ(keys("state_membership", kMembershipChannelMember, PairKey("C1", "U2")), Keys{"b"});

  const std::vector<std::pair<std::string, std::string>> channels = {
      {"G1", R"({"is_mpim":"1","members":["U2","U1"],"name":"Grp"})"},
      {"G2", R"({"is_mpim":"yes","members":["U1","U2"]})"},
      {"G3", R"({"is_mpim":true,"members":[""],"name_normalized":"GRP"})"},
      {"G4", R"({"is_mpim":2,"members":["U1"," U2"],"name":""})"},
  };
  for (const auto& [key, json] : channels) store.Put("state_channel", key, Record(json));
  // kGroupsByMembers files channels whose is_mpim is a true flag, under their member key. G1 and
  // G4 both give "U1,U2". G2's "yes" is not a true flag, and G3's blank member gives an empty key
  // that is not filed.
  EXPECT_EQ(keys("state_channel", kGroupsByMembers, "U1,U2"), (Keys{"G1", "G4"}));
  EXPECT_EQ(keys("state_channel", kGroupsByMembers, ""), Keys{});
  // The name indexes lowercase name and name_normalized separately, and an empty name files
  // nothing.
  EXPECT_EQ(keys("state_channel", kLowerNames, "grp"), Keys{"G1"});
  EXPECT_EQ(keys("state_channel", kLowerNormalizedNames, "grp"), Keys{"G3"});
  EXPECT_EQ(keys("state_channel", kLowerNames, ""), Keys{});
  // The store reports no undeclared indexes after these lookups.
  EXPECT_TRUE(store.UndeclaredIndexes().empty());
}

}  // namespace
}  // namespace slack::conversations
