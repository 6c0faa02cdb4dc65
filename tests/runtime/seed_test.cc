/*
 * Exercises the seed path: ParseSeed turns a JSON body into a SeedDocument of register, key and
 * record, or into a list of SeedErrors; SeedGaps compares stored records with the manifest's
 * required and optional fields; applySeed merges a parsed document into a Store under the gate
 * mode held in SeedState. Table-driven cases pin the order and exact wording of parse errors. A
 * fixture with a captured log chains ParseSeed into applySeed on shared state, so it can check
 * warnings, rejection, merging, the reseed generation counter and the seed_applied hook.
 */
#include "state/seed.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "twin/registers.h"
#include "twin/store.h"
#include "twin/value.h"

namespace twin {
namespace {

// A small manifest: two ordinary registers (one with required fields), and a
// clock register that documents may not fill.
SeedManifest TestManifest() {
  // The last flag of each field entry marks it required: state_user requires id and name and has
  // four optional fields, while state_channel requires nothing. The clock register has kind
  // "clock", which seed documents may not fill.
  SeedManifest m;
  m.Registers.push_back(
      {"state_channel", "document_collection", {"id"}, {{"id", "string", "", false}}});
  m.Registers.push_back({"clock", "clock", {}, {}});
  m.Registers.push_back({"state_user",
                         "document_collection",
                         {"id"},
                         {{"a", "", "", false},
                          {"b", "", "", false},
                          {"c", "", "", false},
                          {"d", "", "", false},
                          {"id", "string", "", true},
                          {"name", "string", "", true}}});
  return m;
}

// Unknown-register messages list the known registers sorted by name, not in manifest order, where
// clock sits between the other two.
std::string_view kKnown = "clock, state_channel, state_user";

struct ParseCase {
  std::string_view name;
  std::string_view body;
  std::vector<SeedError> want;
};

// Every case expects no document. An error carries a register, a key and a message, and body-wide
// failures leave register and key empty; broken JSON and the out-of-range number 1e400 get the
// same not-an-object error as an array or number body. Errors come sorted by register, then key:
// state_channel before state_user, and "" before U1 before U2, whatever the body order. Names are
// escaped inside messages (\n, \"). An empty record key yields an error with no Key. One bad
// record discards the whole document, even beside a good one.
const ParseCase kInvalid[] = {
    {"EmptyArray", "[]", {{"", "", std::string(kSeedBodyNotObject)}}},
    {"Number", "5", {{"", "", std::string(kSeedBodyNotObject)}}},
    {"Text", "\"state_user\"", {{"", "", std::string(kSeedBodyNotObject)}}},
    {"BrokenJSON", "{\"state_user\":{}", {{"", "", std::string(kSeedBodyNotObject)}}},
    {"NumberOutOfRange",
     "{\"state_user\":{\"U1\":{\"n\":1e400}}}",
     {{"", "", std::string(kSeedBodyNotObject)}}},
    {"UnknownThenNonObjectRecord",
     "{\"state_user\":{\"U1\":5},\"state_token\":{}}",
     {{"state_token", "",
       "unknown register \"state_token\"; this twin has: " + std::string(kKnown)},
      {"state_user", "U1", "record \"U1\" must be a JSON object"}}},
    {"UnknownIdIsQuoted",
     "{\"st\\nx\":{}}",
     {{"st\nx", "", "unknown register \"st\\nx\"; this twin has: " + std::string(kKnown)}}},
    {"ClockKind",
     "{\"clock\":{}}",
     {{"clock", "", "register \"clock\" of kind \"clock\" is not filled by seed documents"}}},
    {"RegisterValueNotObject",
     "{\"state_user\":[1]}",
     {{"state_user", "", "state_user value must be an object of key -> record"}}},
    {"RegisterValueText",
     "{\"state_channel\":\"x\"}",
     {{"state_channel", "", "state_channel value must be an object of key -> record"}}},
    {"EmptyKeyCarriesNoKey",
     "{\"state_user\":{\"\":{}}}",
     {{"state_user", "", "record key must be a non-empty string"}}},
    {"NullRecord",
     "{\"state_user\":{\"U1\":null}}",
     {{"state_user", "U1", "record \"U1\" must be a JSON object"}}},
    {"RecordKeyQuoted",
     "{\"state_user\":{\"a\\\"b\":[]}}",
     {{"state_user", "a\"b", "record \"a\\\"b\" must be a JSON object"}}},
    {"RegistersAndKeysInAscendingOrder",
     "{\"state_user\":{\"U2\":1,\"\":{},\"U1\":true},\"state_channel\":7}",
     {{"state_channel", "", "state_channel value must be an object of key -> record"},
      {"state_user", "", "record key must be a non-empty string"},
      {"state_user", "U1", "record \"U1\" must be a JSON object"},
      {"state_user", "U2", "record \"U2\" must be a JSON object"}}},
    {"OneBadRecordSpoilsTheDocument",
     "{\"state_user\":{\"U1\":{\"id\":\"U1\"},\"U2\":null}}",
     {{"state_user", "U2", "record \"U2\" must be a JSON object"}}},
};

class ParseSeedInvalid : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSeedInvalid, ReportsEveryErrorInOrder) {
  const ParseCase& c = GetParam();
  ParseSeedResult r = ParseSeed(TestManifest(), c.body);
  EXPECT_FALSE(r.document.has_value());
  EXPECT_EQ(r.errors, c.want);
}

// The case name becomes the test name, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(All, ParseSeedInvalid, testing::ValuesIn(kInvalid),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ParseSeed, BlankBodySeedsNothingAndReportsNothing) {
  // Blank bodies, including one made of multi-byte characters, give neither a document nor errors,
  // unlike a body of null.
  for (std::string_view body : {"", " \t\r\n", "\xe2\x80\x83"}) {
    ParseSeedResult r = ParseSeed(TestManifest(), body);
    EXPECT_FALSE(r.document.has_value()) << body;
    EXPECT_TRUE(r.errors.empty()) << body;
  }
}

// A JSON null body, even when padded, parses to a present but empty document.
TEST(ParseSeed, NullBodyIsAnEmptyDocument) {
  ParseSeedResult r = ParseSeed(TestManifest(), " null ");
  ASSERT_TRUE(r.document.has_value());
  EXPECT_TRUE(r.document->empty());
  EXPECT_TRUE(r.errors.empty());
}

// A null register value still puts the register in the document, as an empty map, so the size is
// 2.
TEST(ParseSeed, NullRegisterIsAnEmptyRegister) {
  ParseSeedResult r = ParseSeed(TestManifest(), "{\"state_user\":null,\"state_channel\":{}}");
  ASSERT_TRUE(r.document.has_value());
  ASSERT_EQ(r.document->size(), 2u);
  EXPECT_TRUE(r.document->at("state_user").empty());
  EXPECT_TRUE(r.document->at("state_channel").empty());
}

// Integers come back as doubles, unknown fields such as extra keep their nested maps, and U2
// parses though it lacks required fields, because ParseSeed does not check them.
TEST(ParseSeed, ValidDocumentKeepsRecordsWithNumbersAsDoubles) {
  ParseSeedResult r = ParseSeed(
      TestManifest(),
      "{\"state_user\":{\"U1\":{\"id\":\"U1\",\"n\":5,\"extra\":{\"x\":[1]}},\"U2\":{}}}");
  // On failure, streams the first message to help diagnose.
  ASSERT_TRUE(r.document.has_value()) << (r.errors.empty() ? "" : r.errors[0].Message);
  const auto& users = r.document->at("state_user");
  ASSERT_EQ(users.size(), 2u);
  const MapRef& u1 = users.at("U1");
  ASSERT_TRUE(u1->at("n").is_double());
  EXPECT_EQ(u1->at("n").double_value(), 5.0);
  EXPECT_EQ(u1->at("id").string_value(), "U1");
  EXPECT_TRUE(u1->at("extra").is_map());
  EXPECT_TRUE(users.at("U2")->empty());
}

// The earlier U1 value of 5 would be an error on its own, but the later duplicate replaces it
// before any check.
TEST(ParseSeed, LastDuplicateKeyWins) {
  ParseSeedResult r =
      ParseSeed(TestManifest(), "{\"state_user\":{\"U1\":5,\"U1\":{\"id\":\"b\"}}}");
  ASSERT_TRUE(r.document.has_value());
  EXPECT_EQ(r.document->at("state_user").at("U1")->at("id").string_value(), "b");
}

// The key member is dropped when the key is empty; members compare in sorted order.
TEST(SeedErrorJSON, LeavesOutAnEmptyKey) {
  MapRef with_key = SeedErrorJSON({"state_user", "U1", "m"});
  EXPECT_EQ(*with_key, *Object({{"error", "m"}, {"key", "U1"}, {"register", "state_user"}}));
  MapRef without_key = SeedErrorJSON({"state_user", "", "m"});
  EXPECT_EQ(*without_key, *Object({{"error", "m"}, {"register", "state_user"}}));
}

// Matching ignores case and trims surrounding whitespace, including multi-byte padding; none maps
// to off and strict to reject. Anything else, including the empty string and "of f", falls back to
// warn.
TEST(SeedGate, ParsesModes) {
  struct Case {
    std::string_view in;
    SeedGateMode want;
  };
  const Case cases[] = {
      {"off", SeedGateMode::kOff},       {"none", SeedGateMode::kOff},
      {"NONE", SeedGateMode::kOff},      {" Off\t", SeedGateMode::kOff},
      {"reject", SeedGateMode::kReject}, {"  Strict \n", SeedGateMode::kReject},
      {"REJECT", SeedGateMode::kReject}, {"warn", SeedGateMode::kWarn},
      {"", SeedGateMode::kWarn},         {"yes", SeedGateMode::kWarn},
      {"of f", SeedGateMode::kWarn},     {"\xc2\xa0strict\xc2\xa0", SeedGateMode::kReject},
  };
  // The input is streamed so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(parseSeedGateMode(c.in), c.want) << c.in;
  EXPECT_EQ(String(SeedGateMode::kWarn), "warn");
  EXPECT_EQ(String(SeedGateMode::kReject), "reject");
  EXPECT_EQ(String(SeedGateMode::kOff), "off");
}

// A message counts the missing required fields and lists them all, then counts the missing
// optional fields and names at most three. The key is quoted with escapes, so a tab shows as \t.
TEST(SeedGap, MessagesAndIdentity) {
  struct Case {
    SeedGap gap;
    std::string_view message;
  };
  const Case cases[] = {
      {{"r", "U1", {"id"}, {}}, "record \"U1\" is missing 1 required field(s): id"},
      {{"r", "U1", {"id"}, {"a", "b", "c", "d"}},
       "record \"U1\" is missing 1 required field(s): id (and 4 optional, e.g. a, b, c)"},
      {{"r", "k\t", {"id", "name"}, {"a"}},
       "record \"k\\t\" is missing 2 required field(s): id, name (and 1 optional, e.g. a)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.gap.message(), c.message);
    EXPECT_EQ(c.gap.seedError(), (SeedError{c.gap.Register, c.gap.Key, std::string(c.message)}));
  }
  // The id joins register, key and the comma-joined required names with NUL bytes and leaves out
  // the optional ones: 1 + 1 + 2 + 1 + 7 = 12 bytes. The explicit length is needed because the
  // literal holds embedded NULs.
  EXPECT_EQ(cases[2].gap.id(), std::string("r\0k\t\0id,name", 12));
}

// The warning wraps the gap message with its register name and the environment setting that turns
// warning into rejection.
TEST(SeedGap, WarningText) {
  SeedGap gap{"state_user", "U1", {"id"}, {}};
  EXPECT_EQ(GapWarning(gap),
            "quelvo: WARNING — incomplete seed: state_user record \"U1\" is missing 1 required "
            "field(s): id. The twin will serve this record as though it were whole; a client that "
            "assumes the model's shape will fail on the missing keys. QUELVO_SEED_GATE=reject "
            "refuses such a seed instead.");
}

// Gaps come in manifest order and then by key, so U1 precedes U2 though U2 was inserted first. U3
// is whole, C1 belongs to a register with no required fields, and state_other is not in the
// manifest, so none of the three yields a gap.
TEST(SeedGaps, WalksManifestOrderAndSkipsWhatCannotGap) {
  SeedManifest m = TestManifest();
  SeedDocument doc;
  doc["state_user"]["U2"] = Object({{"id", "U2"}, {"a", 1}});
  doc["state_user"]["U1"] = Object({{"name", "n"}});
  doc["state_user"]["U3"] = Object({{"id", "U3"}, {"name", "n"}});
  doc["state_channel"]["C1"] = Object();  // no required field
  doc["state_other"]["X"] = Object();     // not in the manifest
  std::set<std::string> asked;            // registers whose field sets were asked for
  // The callback reports which fields a record has. This one lists the record's own keys and
  // records which registers it was asked about.
  const auto own_fields = [&asked](const std::string& reg, const std::string&, const MapRef& r) {
    asked.insert(reg);
    std::set<std::string> names;
    for (const auto& [k, v] : *r) names.insert(k);
    return names;
  };
  std::vector<SeedGap> gaps = SeedGaps(&m, doc, own_fields);
  // A register without a required field cannot gap: its records need no field set.
  EXPECT_EQ(asked, std::set<std::string>{"state_user"});
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].Key, "U1");
  EXPECT_EQ(gaps[0].MissingRequired, (std::vector<std::string>{"id"}));
  // U1 has only name, so id is missing along with all four optional fields.
  EXPECT_EQ(gaps[0].MissingOptional, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(gaps[1].Key, "U2");
  EXPECT_EQ(gaps[1].MissingRequired, (std::vector<std::string>{"name"}));
  // U2 carries a, so only b, c and d remain missing.
  EXPECT_EQ(gaps[1].MissingOptional, (std::vector<std::string>{"b", "c", "d"}));
  // Without a manifest there is nothing to compare against, so there are no gaps.
  EXPECT_TRUE(SeedGaps(nullptr, doc, own_fields).empty());
}

// A store, registers and seeding state over the test manifest, with the
// warnings captured.
class ApplySeedTest : public testing::Test {
 protected:
  // Every log line is captured, so tests can count warnings.
  ApplySeedTest() : regs_(Time{}) {
    state_.log = [this](const std::string& line) { warnings_.push_back(line); };
  }

  // Any parse error fails the test, and an empty document is still returned so Apply can run.
  SeedDocument Doc(std::string_view body) {
    ParseSeedResult r = ParseSeed(manifest_, body);
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0].Message);
    return r.document.value_or(SeedDocument{});
  }

  // All calls in one test share the store and state, so later applies see earlier merges and the
  // warned-gap set.
  std::vector<SeedError> Apply(std::string_view body) {
    return applySeed(&manifest_, state_, store_, regs_, Doc(body));
  }

  SeedManifest manifest_ = TestManifest();
  SeedState state_;
  Store store_;
  Registers regs_;
  std::vector<std::string> warnings_;
};

// Has id but not name, so it forms exactly one gap under the test manifest.
constexpr std::string_view kGapSeed = "{\"state_user\":{\"U1\":{\"id\":\"U1\"}}}";

// The gate is left at its default, which acts as warn here: the record is stored and the gap is
// logged. warned_gaps suppresses the repeat on the second apply.
TEST_F(ApplySeedTest, WarnLogsEachGapOnceUntilReset) {
  EXPECT_TRUE(Apply(kGapSeed).empty());
  EXPECT_TRUE(Apply(kGapSeed).empty());
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], GapWarning({"state_user", "U1", {"name"}, {"a", "b", "c", "d"}}));
  ASSERT_NE(store_.Get("state_user", "U1"), nullptr);

  // Once the set is emptied, the same gap warns again, raising the count to 2.
  state_.warned_gaps.clear();  // what a reset does
  EXPECT_TRUE(Apply(kGapSeed).empty());
  EXPECT_EQ(warnings_.size(), 2u);
}

// U1 lacks name and U2 lacks both; U3 is whole and C1 needs nothing. Rejection merges none of
// them, leaves the pre-stored C0 alone, raises no generation and logs nothing.
TEST_F(ApplySeedTest, RejectReturnsOneErrorPerGapAndMergesNothing) {
  state_.gate = SeedGateMode::kReject;
  store_.Put("state_channel", "C0", Object({{"id", "C0"}}));
  std::vector<SeedError> errors = Apply(
      "{\"state_channel\":{\"C1\":{}},"
      "\"state_user\":{\"U1\":{\"id\":\"U1\"},\"U2\":{},\"U3\":{\"id\":\"U3\",\"name\":\"n\"}}}");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], (SeedError{"state_user", "U1",
                                  "record \"U1\" is missing 1 required field(s): name (and 4 "
                                  "optional, e.g. a, b, c)"}));
  EXPECT_EQ(errors[1], (SeedError{"state_user", "U2",
                                  "record \"U2\" is missing 2 required field(s): id, name (and 4 "
                                  "optional, e.g. a, b, c)"}));
  EXPECT_EQ(store_.Count("state_user"), 0u);
  EXPECT_EQ(store_.Keys("state_channel"), (std::vector<std::string>{"C0"}));
  EXPECT_EQ(state_.reseed_gen.load(), 0u);
  EXPECT_TRUE(warnings_.empty());
}

// The stored name plus the seeded id make U1 whole, so rejection does not trigger and the merge
// keeps the stored name.
TEST_F(ApplySeedTest, FieldsAlreadyStoredFillTheGap) {
  state_.gate = SeedGateMode::kReject;
  store_.Put("state_user", "U1", Object({{"name", "stored"}}));
  EXPECT_TRUE(Apply(kGapSeed).empty());
  EXPECT_EQ(store_.Get("state_user", "U1")->at("name").string_value(), "stored");
}

// With the gate off, gaps are neither checked nor logged and the record is stored.
TEST_F(ApplySeedTest, OffSkipsTheGate) {
  state_.gate = SeedGateMode::kOff;
  EXPECT_TRUE(Apply(kGapSeed).empty());
  EXPECT_TRUE(warnings_.empty());
  EXPECT_NE(store_.Get("state_user", "U1"), nullptr);
}

// Seeded fields overwrite or add, and the others stay; the integer 1 arrives as 1.0.
TEST_F(ApplySeedTest, MergesKeepingOtherFields) {
  MapRef stored = Object({{"id", "U1"}, {"name", "old"}, {"keep", true}});
  store_.Put("state_user", "U1", stored);
  EXPECT_TRUE(Apply("{\"state_user\":{\"U1\":{\"name\":\"new\",\"add\":1}}}").empty());
  MapRef now = store_.Get("state_user", "U1");
  EXPECT_EQ(*now, *Object({{"add", 1.0}, {"id", "U1"}, {"keep", true}, {"name", "new"}}));
  // The map handed out before is left as it was.
  EXPECT_EQ(*stored, *Object({{"id", "U1"}, {"keep", true}, {"name", "old"}}));
}

// With no hook, each apply raises the generation by one, even the empty null document: two applies
// give 2.
TEST_F(ApplySeedTest, WithoutHookRaisesReseedGeneration) {
  EXPECT_TRUE(Apply("{\"state_channel\":{}}").empty());
  EXPECT_TRUE(Apply("null").empty());
  EXPECT_EQ(state_.reseed_gen.load(), 2u);
}

// The hook runs once per apply, with changes in register and key order: state_channel C1, then
// state_user U1 and U2. A new record has a null Before. With a hook present the generation stays
// at 0.
TEST_F(ApplySeedTest, HookGetsBeforeAndAfterCopies) {
  std::vector<SeedChange> seen;
  int calls = 0;
  state_.seed_applied = [&](Store& s, Registers& r, const std::vector<SeedChange>& changes) {
    EXPECT_EQ(&s, &store_);
    EXPECT_EQ(&r, &regs_);
    seen = changes;
    ++calls;
  };
  MapRef stored = Object({{"id", "U1"}, {"name", "old"}});
  store_.Put("state_user", "U1", stored);
  EXPECT_TRUE(Apply("{\"state_user\":{\"U2\":{\"id\":\"U2\",\"name\":\"b\"},"
                    "\"U1\":{\"name\":\"new\"}},\"state_channel\":{\"C1\":{}}}")
                  .empty());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(state_.reseed_gen.load(), 0u);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Register, "state_channel");
  EXPECT_EQ(seen[0].Before, nullptr);
  ASSERT_NE(seen[0].After, nullptr);
  EXPECT_EQ(seen[1].Key, "U1");
  ASSERT_NE(seen[1].Before, nullptr);
  EXPECT_EQ(seen[1].Before->at("name").string_value(), "old");
  MapRef now = store_.Get("state_user", "U1");
  EXPECT_NE(seen[1].After, now);  // a copy, not the stored map
  EXPECT_EQ(*seen[1].After, *now);
  EXPECT_EQ(seen[1].After->at("name").string_value(), "new");
  EXPECT_EQ(seen[2].Key, "U2");
  EXPECT_EQ(seen[2].Before, nullptr);
  EXPECT_EQ(seen[2].After->at("name").string_value(), "b");
}

// quiet_seed skips the hook and falls back to raising the generation, here to 1.
TEST_F(ApplySeedTest, QuietSeedSkipsTheHook) {
  int calls = 0;
  state_.seed_applied = [&](Store&, Registers&, const std::vector<SeedChange>&) { ++calls; };
  state_.quiet_seed = true;
  EXPECT_TRUE(Apply("{\"state_channel\":{\"C1\":{}}}").empty());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(state_.reseed_gen.load(), 1u);
}

}  // namespace
}  // namespace twin
