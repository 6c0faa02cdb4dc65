/*
 * Exercises the scenario layer: reading scenario JSON documents into Scenario, inflating gzip
 * scenario files, loading scenario packs through a parse cache, seeding a store with seedRaw and
 * applyScenarioDoc, and replaying timed frames with TapePlayer. Document errors are compared
 * against json::Read on the same text, so the reader must fail the way the whole-text reader does.
 * ScenarioSeedTest builds a one-register manifest, a store and registers with a fixed initial
 * clock. TapeTest swaps the real clock and timers for a manual queue, so frames run only when
 * RunUntil moves time on, and every call into the player is made with state_mu_ held.
 */
#include "state/scenario.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "twin/json.h"
#include "twin/page.h"
#include "twin/registers.h"
#include "twin/store.h"
#include "twin/time.h"

namespace twin {
namespace {

// Produces one complete gzip member: windowBits of 16 + MAX_WBITS picks the gzip wrapper, and one
// Z_FINISH call is enough because the buffer is sized from deflateBound with slack; the string is
// then trimmed to total_out.
std::string Gzip(std::string_view text) {
  z_stream zs{};
  EXPECT_EQ(
      deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string Compact(const Value& v) { return json::ToString(v); }

// ---- Reading scenario documents ----

TEST(ScenarioDocument, ReadsEveryKnownKey) {
  // Numbers in the seed are read as doubles, NetworkRaw keeps the exact source text while Network
  // is compact with sorted keys and the number spelled as written, and tape frames keep list order
  // with at_ms defaulting to 0, even for a null frame.
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenarioDocument(R"({
    "name": "w", "summary": "one line", "capability": "cap",
    "seed": {"state_user": {"U1": {"n": 5}}},
    "clock": "2026-03-01T09:30:00.25+09:00",
    "rng_seed": -42,
    "network": {"enabled_by_default": true, "default": {"in": {"base_ms": 1.50}}},
    "tape": [{"at_ms": 500, "seed": {}}, {"at_ms": 100, "network": null}, null],
    "loop": true
  })",
                                    &s, &error))
      << error;
  EXPECT_EQ(s.Name, "w");
  EXPECT_EQ(s.Summary, "one line");
  EXPECT_EQ(s.Capability, "cap");
  // summary() gives Summary when it is not empty.
  EXPECT_EQ(s.summary(), "one line");
  ASSERT_TRUE(s.HasSeed);
  const Value* n = s.Seed.Find("state_user")->Find("U1")->Find("n");
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->is_double());
  EXPECT_EQ(s.Clock, "2026-03-01T09:30:00.25+09:00");
  EXPECT_EQ(s.RngSeed, std::optional<std::int64_t>(-42));
  ASSERT_TRUE(s.HasNetwork);
  EXPECT_EQ(s.NetworkRaw, R"({"enabled_by_default": true, "default": {"in": {"base_ms": 1.50}}})");
  EXPECT_EQ(Compact(s.Network), R"({"default":{"in":{"base_ms":1.50}},"enabled_by_default":true})");
  ASSERT_EQ(s.Tape.size(), 3u);
  EXPECT_EQ(s.Tape[0].AtMs, 500);
  EXPECT_TRUE(s.Tape[0].HasSeed);
  EXPECT_FALSE(s.Tape[0].HasNetwork);
  EXPECT_EQ(s.Tape[1].AtMs, 100);
  EXPECT_FALSE(s.Tape[1].HasSeed);
  EXPECT_TRUE(s.Tape[1].HasNetwork);  // an explicit null is present
  EXPECT_EQ(s.Tape[1].NetworkRaw, "null");
  EXPECT_EQ(s.Tape[2].AtMs, 0);
  EXPECT_FALSE(s.Tape[2].HasSeed);
  EXPECT_TRUE(s.Loop);
  EXPECT_TRUE(s.Extra.empty());
}

TEST(ScenarioDocument, AbsentAndNullMembers) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenarioDocument(
      R"({"summary":"","capability":"c","rng_seed":null,"seed":null,"tape":null})", &s, &error))
      << error;
  // An empty summary falls back to the capability.
  EXPECT_EQ(s.summary(), "c");
  EXPECT_FALSE(s.RngSeed.has_value());
  EXPECT_TRUE(s.HasSeed);  // a null seed is handed to seeding
  EXPECT_TRUE(s.Seed.is_null());
  EXPECT_FALSE(s.HasNetwork);
  EXPECT_TRUE(s.Tape.empty());

  Scenario empty;
  // A whole document of null is accepted and leaves every field at its default.
  ASSERT_TRUE(ParseScenarioDocument("null", &empty, &error)) << error;
  EXPECT_FALSE(empty.HasSeed);
  EXPECT_TRUE(empty.Name.empty());
}

TEST(ScenarioDocument, KeepsUnknownKeysAsText) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenarioDocument(
      R"({"name":"x","owner": {"a" : [1, 2.50]},"Seed":{"state_user":{}},"z":null})", &s, &error))
      << error;
  // Case-insensitive matching fills the seed, but only the exact lower-case
  // names leave the extras.
  EXPECT_TRUE(s.HasSeed);
  // Unknown members keep their raw source text, blanks and number spelling included.
  EXPECT_EQ(s.Extra, (std::map<std::string, std::string>{{"Seed", R"({"state_user":{}})"},
                                                         {"owner", R"({"a" : [1, 2.50]})"},
                                                         {"z", "null"}}));
}

TEST(ScenarioDocument, LastDuplicateWinsWhateverItsCase) {
  Scenario s;
  std::string error;
  // Matching is case-insensitive, so "NAME" overwrites the earlier "name".
  ASSERT_TRUE(ParseScenarioDocument(R"({"name":"a","NAME":"b"})", &s, &error)) << error;
  EXPECT_EQ(s.Name, "b");
}

TEST(ScenarioDocument, RefusesWrongTypes) {
  // Refused: rng_seed that is not an integer literal within int64 (1e3, 1.5, a string, 2^63),
  // wrong member types, a document that is neither an object nor null, trailing text, an unclosed
  // object and empty input; each failure must also leave an error text.
  const std::string_view bad[] = {
      R"({"name":5})",
      R"({"rng_seed":1.5})",
      R"({"rng_seed":1e3})",
      R"({"rng_seed":"7"})",
      R"({"rng_seed":9223372036854775808})",
      R"({"loop":"yes"})",
      R"({"tape":{}})",
      R"({"tape":[{"at_ms":"1"}]})",
      R"({"tape":[5]})",
      R"({"clock":0})",
      R"([])",
      R"("name")",
      R"({"name":"a"} x)",
      R"({"name":"a")",
      "",
  };
  for (std::string_view text : bad) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(ParseScenarioDocument(text, &s, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// Documents whose seed members take every spelling and shape the reader
// accepts: the seed read and the extras kept must follow the decoding rules
// wherever the seed stands and however often it is given.
struct SeedMemberCase {
  std::string_view name;
  std::string_view doc;
  std::string_view want_seed;  // compact JSON of the seed read
  std::map<std::string, std::string> want_extra;
  // Most cases carry no name member, so the default expects an empty name.
  std::string_view want_name = "";
};

// A key whose case folds to seed fills the seed but is kept in Extra unless spelled exactly seed;
// an escaped key that decodes to the exact name is not kept, and "seeds" is just another unknown
// key.
const SeedMemberCase kSeedMemberCases[] = {
    {"LastDuplicateWinsAcrossCase",
     R"({"seed":{"a":{"k":{}}},"Seed" : { "b" : { } }})",
     R"({"b":{}})",
     {{"Seed", R"({ "b" : { } })"}}},
    {"LaterScalarWins", R"({"seed":{"a":{}},"SEED":null})", "null", {{"SEED", "null"}}},
    {"ListSeedAfterObject",
     R"({"Seed":{"a":{}},"seed":[1,2]})",
     "[1,2]",
     {{"Seed", R"({"a":{}})"}}},
    {"EscapedKeyIsTheExactName",
     R"({"\u0073eed":{"a":{"k":{"n":1}}}})",
     R"({"a":{"k":{"n":1}}})",
     {}},
    {"LongSFoldsToS", "{\"\u017Feed\":{\"a\":{}}}", R"({"a":{}})", {{"\u017Feed", R"({"a":{}})"}}},
    {"NotASeedKey",
     R"({"seeds":{"a":{}},"seed":{"b":{}}})",
     R"({"b":{}})",
     {{"seeds", R"({"a":{}})"}}},
    {"BracketsAndQuotesInsideStrings",
     R"({"seed":{"a":{"k":{"t":"}]\"{[\\"}}},"name":"n"})",
     R"({"a":{"k":{"t":"}]\"{[\\"}}})",
     {},
     "n"},
    {"BlanksEverywhere",
     " \n{ \"name\" : \"n\" ,\t\"seed\"\r\n:\n{\"a\":{}} , \"z\" : [ ] }\n",
     R"({"a":{}})",
     {{"z", "[ ]"}},
     "n"},
    {"ScalarSeed", R"({"seed":"text"})", R"("text")", {}},
};

class ScenarioSeedMember : public testing::TestWithParam<SeedMemberCase> {};

TEST_P(ScenarioSeedMember, ReadsTheWinningSeed) {
  const SeedMemberCase& c = GetParam();
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenarioDocument(c.doc, &s, &error)) << error;
  EXPECT_TRUE(s.HasSeed);
  EXPECT_EQ(Compact(s.Seed), c.want_seed);
  EXPECT_EQ(s.Extra, c.want_extra);
  EXPECT_EQ(s.Name, c.want_name);
}

INSTANTIATE_TEST_SUITE_P(All, ScenarioSeedMember, testing::ValuesIn(kSeedMemberCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Builds levels nested empty lists, so 2 gives "[[]]".
std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Broken documents fail as a whole, with the reader's error for the whole
// text, even where the broken part is a seed a later member overrides.
TEST(ScenarioDocument, BrokenSeedsFailTheWholeDocument) {
  struct Case {
    std::string_view name;
    std::string doc;
  };
  const Case cases[] = {
      {"OverriddenSeedIsBroken", R"({"seed":{"a":},"seed":{}})"},
      {"WinningSeedIsBroken", R"({"name":"x","seed":{"a":{}]})"},
      {"NumberOutOfRange", R"({"seed":{"a":{"n":1e999}}})"},
      {"DataAfterTheDocument", R"({"seed":{"a":{}}}})"},
      {"TokenRightAfterTheSeed", R"({"seed":{}1})"},
      {"UnclosedSeed", R"({"seed":{"a":{})"},
      {"TooDeepWithTheDocument", R"({"seed":)" + Nested(json::kMaxDepth) + "}"},
  };
  for (const Case& c : cases) {
    // The expected error is what json::Read reports for the whole text.
    const json::ReadResult whole = json::Read(c.doc);
    ASSERT_FALSE(whole.ok) << c.name;
    Scenario s;
    std::string error;
    EXPECT_FALSE(ParseScenarioDocument(c.doc, &s, &error)) << c.name;
    EXPECT_EQ(error, whole.error) << c.name;
  }
  Scenario s;
  std::string error;
  // A type error in a member after a good seed is reported as that field's type error.
  EXPECT_FALSE(ParseScenarioDocument(R"({"seed":{"a":{}},"name":5})", &s, &error));
  EXPECT_EQ(error, "json: field \"name\" must be a string");
}

TEST(ScenarioDocument, DeepSeedWithinTheLimit) {
  // kMaxDepth - 1 lists inside the outer object reach exactly kMaxDepth levels, which is accepted.
  const std::string doc = R"({"name":"deep","seed":)" + Nested(json::kMaxDepth - 1) + "}";
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenarioDocument(doc, &s, &error)) << error;
  EXPECT_EQ(s.Name, "deep");
  EXPECT_EQ(Compact(s.Seed), Nested(json::kMaxDepth - 1));
}

TEST(ScenarioNames, FileNamesAndTests) {
  // ScenarioName strips .json.gz, .json or a lone .gz, while IsScenarioFile accepts only .json and
  // .json.gz.
  EXPECT_EQ(ScenarioName("a.json"), "a");
  EXPECT_EQ(ScenarioName("a.json.gz"), "a");
  EXPECT_EQ(ScenarioName("a.gz"), "a");
  EXPECT_EQ(ScenarioName("a.txt"), "a.txt");
  EXPECT_TRUE(IsScenarioFile("a.json"));
  EXPECT_TRUE(IsScenarioFile("a.json.gz"));
  EXPECT_FALSE(IsScenarioFile("a.gz"));
  EXPECT_FALSE(IsScenarioFile("a.json.txt"));
  // The unknown name is quoted with its quotes escaped, and the known names follow joined by ", ".
  EXPECT_EQ(UnknownScenarioError("design_studio", {}),
            "unknown scenario \"design_studio\" (have: )");
  EXPECT_EQ(UnknownScenarioError("x\"", {"a", "b"}), "unknown scenario \"x\\\"\" (have: a, b)");
}

// ---- Packs, gzip and the cache ----

TEST(Inflate, ConcatenatedMembersAndFailures) {
  std::string out, error;
  // Two gzip members back to back inflate into one continuous text.
  ASSERT_TRUE(InflateScenario("f.json.gz", Gzip("{\"a\":") + Gzip("1}"), &out, &error)) << error;
  EXPECT_EQ(out, "{\"a\":1}");

  struct Case {
    std::string_view name;
    std::string bytes;
    std::string_view want;
  };
  const std::string good = Gzip("{\"name\":\"abc\",\"summary\":\"some text to compress\"}");
  std::string corrupt = good;
  // A gzip trailer is the CRC-32 followed by a 4-byte length, so the sixth byte from the end lies
  // inside the CRC.
  corrupt[corrupt.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
  // Errors start with the file name; "not gzip" marks a bad first header and "inflate" a failure
  // later, so bytes after a good member are read as a second header and fail as one.
  const Case cases[] = {
      {"Empty", "", "f.json.gz: not gzip: EOF"},
      {"Short", "\x1f\x8b", "f.json.gz: not gzip: unexpected EOF"},
      {"PlainJSON", "{\"name\":\"not compressed\"}", "f.json.gz: not gzip: gzip: invalid header"},
      {"Truncated", good.substr(0, good.size() - 4), "f.json.gz: inflate: unexpected EOF"},
      {"BadChecksum", corrupt, "f.json.gz: inflate: gzip: invalid checksum"},
      {"TrailingGarbage", good + "xyzxyzxyzxyz", "f.json.gz: inflate: gzip: invalid header"},
  };
  for (const Case& c : cases) {
    std::string o, e;
    EXPECT_FALSE(InflateScenario("f.json.gz", c.bytes, &o, &e)) << c.name;
    EXPECT_EQ(e, c.want) << c.name;
  }
}

// Only files directly under Dir with a scenario extension are read; a name member overrides the
// file name, files go in path order so z.json replaces a.json for the shared name, and names come
// back sorted and unique.
TEST(ScenarioPacks, LoadsPlainAndGzipFilesInNameOrder) {
  ScenarioPack pack;
  pack.Dir = "scenarios";
  pack.Files["scenarios/b.json"] = R"({"summary":"plain"})";
  pack.Files["scenarios/c.json.gz"] = Gzip(R"({"summary":"zipped"})");
  pack.Files["scenarios/a.json"] = R"({"name":"z_named","summary":"first"})";
  pack.Files["scenarios/z.json"] = R"({"name":"z_named","summary":"later wins"})";
  pack.Files["scenarios/readme.txt"] = "not a scenario";
  pack.Files["scenarios/sub/d.json"] = "not read: a subdirectory";
  pack.Files["scenarios/e.json/inner"] = "a directory with a scenario-like name";
  // A broken file outside Dir is never read.
  pack.Files["other/f.json"] = "{";

  ScenarioPacksResult r = LoadScenarioPacks({pack});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.names, (std::vector<std::string>{"b", "c", "z_named"}));
  EXPECT_EQ(r.scenarios.at("b").Summary, "plain");
  EXPECT_EQ(r.scenarios.at("c").Summary, "zipped");
  EXPECT_EQ(r.scenarios.at("z_named").Summary, "later wins");
}

TEST(ScenarioPacks, LaterPackWinsAndRootDirectory) {
  // An empty Dir is the root; files in its subdirectories are still skipped, and the later pack
  // replaces a scenario of the same name.
  ScenarioPack first;  // Dir empty: the root
  first.Files["w.json"] = R"({"summary":"one"})";
  first.Files["dir/x.json"] = "{";
  ScenarioPack second;
  second.Dir = "more";
  second.Files["more/w.json"] = R"({"summary":"two"})";
  ScenarioPacksResult r = LoadScenarioPacks({first, second});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.names, (std::vector<std::string>{"w"}));
  EXPECT_EQ(r.scenarios.at("w").Summary, "two");
}

TEST(ScenarioPacks, FirstFailureStopsLoading) {
  struct Case {
    std::string_view name;
    ScenarioPack pack;
    std::string_view want;
  };
  // On the first failure the result holds only the error, with no scenarios or names kept from
  // files read before it.
  const Case cases[] = {
      {"BrokenGzip",
       {{{"s/a.json", "{}"}, {"s/bad.json.gz", "{\"plain\":true}"}}, "s"},
       "scenario bad.json.gz: bad.json.gz: not gzip: gzip: invalid header"},
      {"MissingDirectory",
       {{{"s/a.json", "{}"}}, "t"},
       "scenario pack t: open t: file does not exist"},
  };
  for (const Case& c : cases) {
    ScenarioPacksResult r = LoadScenarioPacks({c.pack});
    EXPECT_EQ(r.error, c.want) << c.name;
    EXPECT_TRUE(r.scenarios.empty()) << c.name;
    EXPECT_TRUE(r.names.empty()) << c.name;
  }
  // Brace order is the Files map and then Dir.
  ScenarioPacksResult bad_json = LoadScenarioPacks({{{{"s/a.json", "{\"name\":1}"}}, "s"}});
  EXPECT_EQ(bad_json.error.rfind("scenario a.json: ", 0), 0u) << bad_json.error;
}

TEST(ScenarioPacks, CacheIsKeyedByNameAndDigest) {
  // The counter is process-wide, so the test compares deltas from before and uses a body of its
  // own.
  const std::string body = R"({"summary":"cache probe 7f3a"})";
  ScenarioPack pack{{{"p/cache_probe.json", body}}, "p"};
  const std::uint64_t before = ScenarioFileParses();
  // A miss parses once and bumps the counter.
  ASSERT_TRUE(ParseScenarioFile(pack, "cache_probe.json").scenario.has_value());
  EXPECT_EQ(ScenarioFileParses(), before + 1);
  ScenarioFileResult again = ParseScenarioFile(pack, "cache_probe.json");
  ASSERT_TRUE(again.scenario.has_value());
  EXPECT_EQ(again.scenario->Name, "cache_probe");
  EXPECT_EQ(ScenarioFileParses(), before + 1);  // a hit

  // The same bytes from another pack still hit; other bytes or another name miss.
  ScenarioPack elsewhere{{{"q/cache_probe.json", body}}, "q"};
  // The cache is keyed by file name and content digest, not by pack or directory, so this is a
  // hit.
  ASSERT_TRUE(ParseScenarioFile(elsewhere, "cache_probe.json").scenario.has_value());
  EXPECT_EQ(ScenarioFileParses(), before + 1);
  ScenarioPack changed{{{"p/cache_probe.json", body + " "}}, "p"};
  ASSERT_TRUE(ParseScenarioFile(changed, "cache_probe.json").scenario.has_value());
  EXPECT_EQ(ScenarioFileParses(), before + 2);
  ScenarioPack renamed{{{"p/cache_probe2.json", body}}, "p"};
  // The cached scenario's name comes from its file name, so a new name is a fresh parse.
  ScenarioFileResult other = ParseScenarioFile(renamed, "cache_probe2.json");
  ASSERT_TRUE(other.scenario.has_value());
  EXPECT_EQ(other.scenario->Name, "cache_probe2");
  EXPECT_EQ(ScenarioFileParses(), before + 3);
}

// ---- Applying seeds and documents ----

class ScenarioSeedTest : public testing::Test {
 protected:
  // The registers start from a fixed initial clock, and the manifest declares one register,
  // state_user, keyed by id with a required string field id.
  ScenarioSeedTest() : regs_(*ParseRFC3339("2026-01-01T00:00:00Z")) {
    manifest_.Registers.push_back(
        {"state_user", "document_collection", {"id"}, {{"id", "string", "", true}}});
    // Seeding log lines are discarded.
    state_.log = [](const std::string&) {};
  }
  SeedTarget Target(bool with_manifest = true) {
    // Without a manifest no register checks run, only the shape of the seed body.
    return {with_manifest ? &manifest_ : nullptr, &state_, &store_, &regs_};
  }
  Value Json(std::string_view text) {
    json::ReadResult r = json::Read(text);
    EXPECT_TRUE(r.ok) << text;
    return r.value;
  }

  SeedManifest manifest_;
  SeedState state_;
  Store store_;
  Registers regs_;
};

// seedRaw returns "" on success and otherwise an error led by the label; by default every invalid
// entry is counted (here an unknown register and a non-object record) and the first is quoted.
TEST_F(ScenarioSeedTest, SeedRawErrorTexts) {
  EXPECT_EQ(seedRaw(Target(), "w", Json(R"({"state_token":{},"state_user":{"U1":5}})")),
            "w rejected: 2 invalid entries (first: state_token/: unknown register "
            "\"state_token\"; this twin has: state_user)");
  // Under kReject, records lacking required fields are refused and the store is left untouched.
  state_.gate = SeedGateMode::kReject;
  EXPECT_EQ(seedRaw(Target(), kTapeFrameLabel, Json(R"({"state_user":{"U1":{},"U2":{}}})")),
            "scenario tape frame rejected: 2 incomplete record(s) (first: state_user/U1: record "
            "\"U1\" is missing 1 required field(s): id)");
  EXPECT_EQ(store_.Count("state_user"), 0u);
  // Without a manifest only the shape is checked, and a non-object record breaks it.
  EXPECT_EQ(seedRaw(Target(false), "w", Json(R"({"state_user":{"U1":5}})")),
            "w: seed body must be a JSON object of register id -> {key -> record}");
}

TEST_F(ScenarioSeedTest, LaterSeedsLeaveTheScenarioValueAsItIs) {
  const Value raw = Json(R"({"state_user":{"U1":{"id":"U1","tags":["a"]}}})");
  // The store must not share the seed's values: a tape frame merged into the record and a
  // handler-style write both change the stored record, yet raw still prints as parsed.
  ASSERT_EQ(seedRaw(Target(), "w", raw), "");
  // A frame merging into the record seeded from raw, and a write the way
  // handlers make them.
  ASSERT_EQ(seedRaw(Target(), kTapeFrameLabel, Json(R"({"state_user":{"U1":{"tags":[]}}})")), "");
  MapRef copy = CopyRecord(store_.Get("state_user", "U1"));
  (*copy)["name"] = "n";
  store_.Put("state_user", "U1", copy);
  EXPECT_EQ(Compact(Value(store_.Get("state_user", "U1"))), R"({"id":"U1","name":"n","tags":[]})");
  EXPECT_EQ(Compact(raw), R"({"state_user":{"U1":{"id":"U1","tags":["a"]}}})");
}

TEST_F(ScenarioSeedTest, EachScenarioSeedsItsOwnRecordsAgain) {
  Scenario a;
  a.Name = "a";
  a.HasSeed = true;
  a.Seed = Json(R"({"state_user":{"U1":{"id":"U1"}}})");
  Scenario b = a;
  b.Name = "b";
  b.Seed = Json(R"({"state_token":{},"state_user":{"U2":{"id":"U2"}}})");
  // Clearing the store and applying again each round shows applyScenarioDoc seeds from the
  // Scenario every time.
  for (int round = 0; round < 2; ++round) {
    store_.Clear();
    ASSERT_EQ(applyScenarioDoc(Target(), a), "");
    EXPECT_EQ(store_.Keys("state_user"), std::vector<std::string>{"U1"});
    // b's seed is refused against the manifest, and read alike without one.
    EXPECT_EQ(applyScenarioDoc(Target(), b).rfind("b rejected: 1 invalid entries", 0), 0u);
    ASSERT_EQ(applyScenarioDoc(Target(false), b), "");
    EXPECT_EQ(store_.Keys("state_user"), (std::vector<std::string>{"U1", "U2"}));
  }
}

TEST_F(ScenarioSeedTest, ApplyScenarioDocSetsClockGeneratorsAndSeed) {
  Scenario s;
  s.Name = "w";
  s.Clock = "2026-03-01T09:00:00+09:00";
  s.RngSeed = 99;
  s.HasSeed = true;
  s.Seed = Json(R"({"state_user":{"U1":{"id":"U1"}}})");
  // The registers are stepped once before applying, and initial_clock must still read as
  // constructed afterwards.
  regs_.SampleStep();
  ASSERT_EQ(applyScenarioDoc(Target(), s), "");
  EXPECT_EQ(regs_.Now(), *ParseRFC3339("2026-03-01T09:00:00+09:00"));
  // The zone offset of the clock text is kept: +09:00 is 9 × 3600 = 32400 seconds.
  EXPECT_EQ(regs_.Now().offset_seconds, 9 * 3600);
  EXPECT_EQ(regs_.seed(), 99);
  EXPECT_EQ(regs_.initial_clock(), *ParseRFC3339("2026-01-01T00:00:00Z"));
  EXPECT_NE(store_.Get("state_user", "U1"), nullptr);

  // Absent clock, rng_seed and seed leave the registers and store as they were.
  Scenario keep;  // no clock, no rng_seed, no seed: nothing changes
  keep.Name = "k";
  ASSERT_EQ(applyScenarioDoc(Target(), keep), "");
  EXPECT_EQ(regs_.seed(), 99);
  EXPECT_EQ(regs_.Now(), *ParseRFC3339("2026-03-01T09:00:00+09:00"));
}

TEST_F(ScenarioSeedTest, BadClock) {
  Scenario s;
  s.Name = "w";
  // A clock with no zone is refused with a "bad clock" error, and the seed is not applied: the
  // store stays empty.
  s.Clock = "2026-03-01T00:00:00";  // no zone
  s.HasSeed = true;
  s.Seed = Json(R"({"state_user":{"U1":{"id":"U1"}}})");
  std::string error = applyScenarioDoc(Target(), s);
  EXPECT_EQ(error.rfind("scenario w: bad clock: ", 0), 0u) << error;
  EXPECT_EQ(store_.Count("state_user"), 0u);
}

// ---- The tape player ----

// A manual clock and timer queue: nothing runs until the test advances time.
class TapeTest : public testing::Test {
 protected:
  using TimePoint = TapePlayer::TimePoint;

  TapeTest()
      : player_(
            [this](TimePoint when, std::function<void()> fn) {
              // Callbacks are keyed by time and then a running sequence number, so equal times run
              // in the order scheduled.
              queue_.emplace(std::make_pair(when, seq_++), std::move(fn));
            },
            [this](std::uint64_t gen, const ScenarioFrame& f) {
              std::lock_guard<std::mutex> lock(state_mu_);
              // Frames apply under state_mu_ with three callbacks: network fails only on the text
              // "\"bad\"", seed logs label, JSON and elapsed milliseconds, and control logs the
              // event.
              return ApplyTapeFrameLocked(
                  player_, gen, f,
                  [this](const ScenarioFrame& fr) {
                    log_.push_back("net " + fr.NetworkRaw);
                    return fr.NetworkRaw == "\"bad\"" ? std::string("bad network") : std::string();
                  },
                  [this](std::string_view label, const Value& seed) {
                    log_.push_back(std::string(label) + " " + json::ToString(seed) + " at " +
                                   std::to_string(Elapsed()));
                    return std::string();
                  },
                  [this](const std::string& op, MapRef detail) { Control(op, detail); });
            },
            [this](std::uint64_t gen, const std::string& op, MapRef detail) {
              std::lock_guard<std::mutex> lock(state_mu_);
              // Control events from the player go through ControlIfLiveLocked with the tape's
              // generation, again under state_mu_.
              ControlIfLiveLocked(player_, gen, op, detail,
                                  [this](const std::string& o, MapRef d) { Control(o, d); });
            },
            [this] { return now_; }) {}

  void Control(const std::string& op, const MapRef& detail) {
    // The detail is logged as compact JSON only when it is not null.
    log_.push_back("ctl " + op + (detail ? " " + json::ToString(Value(detail)) : ""));
  }
  std::int64_t Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
  }
  // Runs due callbacks in time order until the clock reaches until_ms.
  void RunUntil(std::int64_t until_ms) {
    const TimePoint until = start_ + std::chrono::milliseconds(until_ms);
    while (!queue_.empty() && queue_.begin()->first.first <= until) {
      // The node is taken out before running, so a callback that schedules more does not disturb
      // the loop.
      auto node = queue_.extract(queue_.begin());
      // max keeps the clock from moving backwards when a callback is due earlier than now_.
      now_ = std::max(now_, node.key().first);
      node.mapped()();
    }
    // The clock ends at until even when the queue runs dry first.
    now_ = until;
  }
  // An empty seed or network text means that part is absent; seed text is parsed as JSON.
  static ScenarioFrame Frame(std::int64_t at_ms, std::string seed, std::string network = "") {
    ScenarioFrame f;
    f.AtMs = at_ms;
    if (!seed.empty()) {
      f.HasSeed = true;
      f.Seed = json::Read(seed).value;
    }
    if (!network.empty()) {
      f.HasNetwork = true;
      f.NetworkRaw = network;
    }
    return f;
  }
  Scenario Tape(std::vector<ScenarioFrame> frames, bool loop = false) {
    Scenario s;
    s.Name = "taped";
    s.Tape = std::move(frames);
    s.Loop = loop;
    return s;
  }
  void Start(const Scenario& s) {
    std::lock_guard<std::mutex> lock(state_mu_);
    player_.Start(s);
  }

  TimePoint start_ = TimePoint{} + std::chrono::hours(1);
  TimePoint now_ = start_;
  std::uint64_t seq_ = 0;
  std::map<std::pair<TimePoint, std::uint64_t>, std::function<void()>> queue_;
  std::mutex state_mu_;
  std::vector<std::string> log_;
  // Declared after the members its callbacks use, so they are built before it and destroyed after
  // it.
  TapePlayer player_;
};

TEST_F(TapeTest, FramesInListOrderLateOnesAtOnce) {
  // Frames run in list order: the 100 ms frame comes due after the 500 ms one has run, so it runs
  // at once at 500; a done event naming the tape follows the last frame.
  Start(Tape({Frame(500, "1"), Frame(100, "2"), Frame(700, "3")}));
  RunUntil(499);
  EXPECT_TRUE(log_.empty());
  RunUntil(10000);
  EXPECT_EQ(log_, (std::vector<std::string>{"scenario tape frame 1 at 500", "ctl scenario_frame",
                                            "scenario tape frame 2 at 500", "ctl scenario_frame",
                                            "scenario tape frame 3 at 700", "ctl scenario_frame",
                                            "ctl scenario_tape_done {\"name\":\"taped\"}"}));
  EXPECT_TRUE(queue_.empty());
}

TEST_F(TapeTest, NetworkOnlyFramesAppendNoFrameEvents) {
  // Network-only frames call only the network callback and log no scenario_frame event.
  Start(Tape({Frame(0, "", "{\"a\":1}"), Frame(10, "", "null")}));
  RunUntil(100);
  EXPECT_EQ(log_, (std::vector<std::string>{"net {\"a\":1}", "net null",
                                            "ctl scenario_tape_done {\"name\":\"taped\"}"}));
}

TEST_F(TapeTest, FailingFrameEndsTheTapeWithAnError) {
  // A failing frame stops the tape: the next frame never runs and an error event carries the
  // message.
  Start(Tape({Frame(0, "", "\"bad\""), Frame(10, "1")}));
  RunUntil(100);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "net \"bad\"", "ctl scenario_tape_error {\"error\":\"bad network\"}"}));
}

TEST_F(TapeTest, LoopReplaysUntilStopped) {
  // Offsets count from the start of each pass and a new pass begins as the last frame runs, so the
  // frames fall at 0, 20, 20, 40 and 40 ms before the clock stops at 45.
  Start(Tape({Frame(0, "1"), Frame(20, "2")}, /*loop=*/true));
  RunUntil(45);
  EXPECT_EQ(log_, (std::vector<std::string>{"scenario tape frame 1 at 0", "ctl scenario_frame",
                                            "scenario tape frame 2 at 20", "ctl scenario_frame",
                                            "scenario tape frame 1 at 20", "ctl scenario_frame",
                                            "scenario tape frame 2 at 40", "ctl scenario_frame",
                                            "scenario tape frame 1 at 40", "ctl scenario_frame"}));
  log_.clear();
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    player_.Stop();  // what a reset does while the tape waits
  }
  // Callbacks already queued still run but do nothing, leaving the log and queue empty.
  RunUntil(1000);
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(queue_.empty());
}

TEST_F(TapeTest, LoopOfZeroOffsetsPausesBetweenPasses) {
  // A loop whose frames all sit at offset 0 moves on 1 ms per pass, so passes land at 0, 1 and 2
  // ms instead of all at one instant.
  Start(Tape({Frame(0, "1")}, /*loop=*/true));
  RunUntil(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"scenario tape frame 1 at 0", "ctl scenario_frame",
                                            "scenario tape frame 1 at 1", "ctl scenario_frame",
                                            "scenario tape frame 1 at 2", "ctl scenario_frame"}));
}

TEST_F(TapeTest, NewStartSupersedesTheOldTape) {
  Start(Tape({Frame(50, "1")}));
  // Each Start takes a new generation, and the earlier one stops being live.
  const std::uint64_t first = player_.generation();
  Scenario other = Tape({Frame(10, "2")});
  other.Name = "other";
  Start(other);
  EXPECT_FALSE(player_.IsLive(first));
  RunUntil(100);
  EXPECT_EQ(log_, (std::vector<std::string>{"scenario tape frame 2 at 10", "ctl scenario_frame",
                                            "ctl scenario_tape_done {\"name\":\"other\"}"}));
}

TEST_F(TapeTest, EmptyTapeFinishesThroughTheScheduler) {
  Start(Tape({}));
  EXPECT_TRUE(log_.empty());  // never inline: Start runs under the state lock
  // The done event comes from the scheduled callback, due at once.
  RunUntil(0);
  EXPECT_EQ(log_, (std::vector<std::string>{"ctl scenario_tape_done {\"name\":\"taped\"}"}));
}

TEST_F(TapeTest, HugeOffsetSaturates) {
  // INT64_MAX milliseconds cannot fit in a time point, so the due time saturates at TimePoint::max
  // and the frame never runs.
  Start(Tape({Frame(INT64_MAX, "1")}));
  ASSERT_EQ(queue_.size(), 1u);
  EXPECT_EQ(queue_.begin()->first.first, TimePoint::max());
  RunUntil(1000);
  EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace twin
