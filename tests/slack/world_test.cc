// The built-in world "design_studio": the committed scenario document against
// the shape, counts and rules it promises every handler, and the generator
// against the committed bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "slack/manifest.h"
#include "slack/twin_config.h"
#include "state/seed.h"
#include "tools/worldgen/cast.h"
#include "tools/worldgen/worldgen.h"
#include "twin/json.h"
#include "twin/value.h"

#ifndef TWIN_SOURCE_DIR
// Without a build-supplied source directory, paths resolve against the working directory, so the
// binary must then run from the repository root for World() to find the scenario file.
#define TWIN_SOURCE_DIR "."
#endif

namespace {

using twin::Map;
using twin::Value;

// The scenario's present moment, in seconds. Every creation, topic, pin, edit and file time must
// fall before it, and every scheduled post_at must fall after it.
constexpr std::int64_t kClock = 1772323200;  // 2026-03-01T00:00:00Z
// Seconds in a day. The channel test uses it to accept any creation time inside the day that
// starts at a bound.
constexpr std::int64_t kDay = 86400;

// The committed document, read once for the whole binary.
struct Loaded {
  // Raw file text, kept unparsed for the byte-for-byte generator comparison and the line-by-line
  // formatting check.
  std::string bytes;
  // Parsed document. It is only meaningful when ok is true.
  Value doc;
  // Stays false when the file cannot be opened or the JSON fails to parse. In both cases error
  // carries the reason.
  bool ok = false;
  // Reason for a failed load. WorldTest::SetUp prints it when it stops a test.
  std::string error;
};

// Holds the load result in a function-local static that an immediately invoked lambda fills. The
// file is read and parsed only on the first call, and every test shares the result. A failure is
// stored, not asserted, so each test reports it through SetUp instead of the whole binary
// aborting.
const Loaded& World() {
  static const Loaded loaded = [] {
    Loaded l;
    const std::string path = std::string(TWIN_SOURCE_DIR) + "/slack/scenarios/design_studio.json";
    // Binary mode stops newline translation, so the bytes compare exactly with the generator's
    // output and the size bounds hold on any platform.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      l.error = "cannot open " + path;
      return l;
    }
    // Streaming rdbuf into a string stream reads the whole file in one step.
    std::ostringstream ss;
    ss << in.rdbuf();
    l.bytes = ss.str();
    // The read result is copied field by field. On a parse failure ok is false and error holds the
    // parser's message.
    twin::json::ReadResult r = twin::json::Read(l.bytes);
    l.ok = r.ok;
    l.error = r.error;
    l.doc = r.value;
    return l;
  }();
  return loaded;
}

// Accessors that fail the test instead of crashing on a wrong shape.
const Map& AsMap(const Value& v) {
  static const Map kEmpty;
  EXPECT_TRUE(v.is_map());
  return v.is_map() ? *v.map() : kEmpty;
}
// A missing key yields a static null value, so chained lookups such as Field(Field(x, "topic"),
// "value") never dereference null. Callers cannot tell a missing key from an explicit null this
// way; Has and Keys make that distinction.
const Value& Field(const Value& v, std::string_view key) {
  static const Value kNull;
  const Value* f = v.Find(key);
  return f ? *f : kNull;
}
// Presence only; the member's value is not inspected.
bool Has(const Value& v, std::string_view key) { return v.Find(key) != nullptr; }
// Yields an empty string both for a missing key and for a non-string value, without recording a
// failure. Tests that need the field to exist check it through Keys or Has.
std::string Str(const Value& v, std::string_view key) {
  const Value& f = Field(v, key);
  return f.is_string() ? f.string_value() : std::string();
}
// JSON numbers arrive as doubles, so an integer means a finite double with no fraction. For
// example, 3.0 passes, while 3.5 and NaN fail.
bool IsInt(const Value& v) {
  return v.is_double() && std::isfinite(v.double_value()) &&
         std::floor(v.double_value()) == v.double_value();
}
// Records a failure tagged with the key and returns -1 when the field is not an integer. A
// following comparison against a real count or time then usually fails too, instead of quietly
// passing.
std::int64_t Int(const Value& v, std::string_view key) {
  const Value& f = Field(v, key);
  EXPECT_TRUE(IsInt(f)) << key;
  return IsInt(f) ? static_cast<std::int64_t>(f.double_value()) : -1;
}
// A missing or non-boolean field records a failure and reads as false. The counters that add Bool
// results therefore gain 0 for such records.
bool Bool(const Value& v, std::string_view key) {
  const Value& f = Field(v, key);
  EXPECT_TRUE(f.is_bool()) << key;
  return f.is_bool() && f.bool_value();
}
// A non-list records a failure and gives an empty vector. Non-string elements record a failure and
// are skipped, so the result can be shorter than the list.
std::vector<std::string> Strings(const Value& v, std::string_view key) {
  std::vector<std::string> out;
  const Value& f = Field(v, key);
  EXPECT_TRUE(f.is_list()) << key;
  if (!f.is_list()) return out;
  for (const Value& x : *f.list()) {
    EXPECT_TRUE(x.is_string());
    if (x.is_string()) out.push_back(x.string_value());
  }
  return out;
}
// The member names of a map in sorted order, or an empty set for any non-map. Comparing the result
// with an expected set checks a record's exact shape, so both extra and missing fields fail.
std::set<std::string> Keys(const Value& v) {
  std::set<std::string> k;
  if (v.is_map()) {
    for (const auto& [key, value] : *v.map()) k.insert(key);
  }
  return k;
}
// Takes the set by value and returns the copy with the extra names added. Bot and dnd variants of
// a field list can be built this way without changing the base set.
std::set<std::string> With(std::set<std::string> s, std::initializer_list<const char*> more) {
  for (const char* m : more) s.insert(m);
  return s;
}
// Whole seconds of a message timestamp. For example, "1772236800.000123" gives 1772236800. With no
// point, find returns npos and substr keeps the whole string. stoll throws when the text does not
// start with a number.
std::int64_t Seconds(const std::string& ts) { return std::stoll(ts.substr(0, ts.find('.'))); }

// Small shape checks (std::regex draws spurious warnings from g++ 12 at -O2).
bool AllOf(std::string_view s, std::string_view allowed) {
  // True when every character appears in allowed, which also makes an empty string pass. Callers
  // that need content check the size separately, as IsEmojiCode and the channel name check do.
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return allowed.find(c) != std::string_view::npos; });
}
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kNameChars = "abcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::string_view kEmojiChars = "abcdefghijklmnopqrstuvwxyz0123456789_+'-";
// prefix followed by exactly `digits` decimal digits.
bool IdShape(std::string_view id, std::string_view prefix, std::size_t digits) {
  return id.size() == prefix.size() + digits && id.substr(0, prefix.size()) == prefix &&
         AllOf(id.substr(prefix.size()), kDigits);
}
// Ten digits of seconds, a point and six digits.
bool IsTs(std::string_view ts) {
  // Index 10 must be the point. For example, "1772236800.000123" is 17 characters long with ten
  // digits, a point and six digits.
  return ts.size() == 17 && ts[10] == '.' && AllOf(ts.substr(0, 10), kDigits) &&
         AllOf(ts.substr(11), kDigits);
}
bool IsEmojiCode(std::string_view e) {
  // At least one character must sit between the colons, so "::" fails and ":tada:" passes. The
  // inner characters may include '+', apostrophe and '-' as well as lower-case letters, digits and
  // underscore.
  return e.size() > 2 && e.front() == ':' && e.back() == ':' &&
         AllOf(e.substr(1, e.size() - 2), kEmojiChars);
}
// The host of an https URL with a path, or "" when it is not one.
std::string HttpsHost(std::string_view url) {
  if (url.substr(0, 8) != "https://") return "";
  std::size_t slash = url.find('/', 8);
  if (slash == std::string_view::npos || slash == 8) return "";
  return std::string(url.substr(8, slash - 8));
}
// Every "<open...>" span of a message text, without the brackets.
std::vector<std::string> Spans(const std::string& text, std::string_view open) {
  std::vector<std::string> out;
  // Each new search starts one character past the previous match, not past its '>'.
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    std::size_t close = text.find('>', at);
    if (close == std::string::npos) break;
    out.push_back(text.substr(at + open.size(), close - at - open.size()));
  }
  return out;
}

// Every test first passes through SetUp, which stops the test when the document failed to load.
// SetUp then points seed_ at the "seed" map and builds the fixed ids the assertions use from
// worldgen::kTag. The helpers below look records up by register name and key, and answer whether
// an id is a user or a channel member.
class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT inside SetUp ends this test before its body runs, so no body ever reads an
    // unloaded document.
    ASSERT_TRUE(World().ok) << World().error;
    // Points into the function-static document, so the pointer stays valid for the whole process.
    seed_ = &Field(World().doc, "seed");
    ASSERT_TRUE(seed_->is_map());
    tag_ = std::string(worldgen::kTag);
    // The single team id: "T", the tag and a seven-digit number.
    team_ = "T" + tag_ + "0000001";
    // Team of the external people in shared channels. Their user ids use the "UEXT" prefix.
    ext_team_ = "TEXT0000001";
    // First bot user. The membership test ties every channel's is_member flag to this user's
    // memberships, and the "member" alias copies its record.
    bot1_ = "U" + tag_ + "BOT0001";
    // Third workspace user, whose record the "actor_b" alias copies.
    u3_ = "U" + tag_ + "0000003";
    general_ = "C" + tag_ + "0000001";
  }
  // A missing or non-map register records a failure and reads as empty.
  const Map& Reg(std::string_view name) { return AsMap(Field(*seed_, name)); }
  // Looks a record up by its exact key and gives nullptr when absent. Keys are ids for users,
  // channels, files, bookmarks and scheduled messages, "channel:ts" for messages and pins,
  // "channel:user" for memberships, and "channel:ts:name" for reactions.
  const Value* Rec(std::string_view reg, const std::string& key) {
    const Map& m = Reg(reg);
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
  }
  bool IsUser(const std::string& id) { return Rec("state_user", id) != nullptr; }
  // The seven-digit shape excludes bots, whose ids end in "BOT" plus four digits, and external
  // users, whose ids carry the "UEXT" prefix.
  bool IsWorkspaceUser(const std::string& id) { return IdShape(id, "U" + tag_, 7) && IsUser(id); }
  bool Member(const std::string& channel, const std::string& user) {
    // Membership records are keyed "channel:user", so membership is a single map lookup.
    return Rec("state_membership", channel + ":" + user) != nullptr;
  }

  // Null until SetUp runs.
  const Value* seed_ = nullptr;
  std::string tag_, team_, ext_team_, bot1_, u3_, general_;
};

// ---------------------------------------------------------------- the document

TEST_F(WorldTest, DocumentHasOnlyClockNameSeedAndSummary) {
  const Value& doc = World().doc;
  EXPECT_EQ(Keys(doc), (std::set<std::string>{"clock", "name", "seed", "summary"}));
  EXPECT_EQ(Str(doc, "clock"), "2026-03-01T00:00:00Z");
  EXPECT_EQ(Str(doc, "name"), "design_studio");
  const std::string summary = Str(doc, "summary");
  EXPECT_EQ(summary.find('\n'), std::string::npos);
  for (const char* phrase :
       {"web design studio", "a year", "five company channels", "five craft channels",
        "ten live client projects", "two channels shared with clients' workspaces",
        "four private channels", "five direct conversations", "one group direct conversation",
        "twenty-eight archived projects", "2,959 messages", "cast of 43",
        "answer the questions a client asks"}) {
    EXPECT_NE(summary.find(phrase), std::string::npos) << phrase;
  }
}

// Checks the formatting of the raw bytes without a JSON parser, so a generator change that
// reorders keys or alters indentation fails here even if the parsed value stays the same.
TEST_F(WorldTest, TextIsTwoSpaceIndentedWithAscendingKeys) {
  const std::string& text = World().bytes;
  // Size bounds catch a truncated file or a large unplanned growth.
  EXPECT_GT(text.size(), 2000000u);
  EXPECT_LT(text.size(), 2500000u);
  ASSERT_GE(text.size(), 2u);
  // The file must end with the closing brace and exactly one newline.
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  EXPECT_EQ(text.front(), '{');
  // One member or element per line; a key's predecessor at the same depth of the same
  // object sorts before it.
  std::vector<std::string> last_key(16);
  std::istringstream lines(text);
  std::string line;
  // Keeps scanning after a formatting fault, so the final EXPECTs report how many lines are bad
  // instead of stopping at the first one.
  int n = 0, bad_indent = 0, bad_order = 0;
  while (std::getline(lines, line)) {
    ++n;
    std::size_t spaces = line.find_first_not_of(' ');
    // Also rejects a line made only of spaces, since find_first_not_of returns npos for it.
    ASSERT_NE(spaces, std::string::npos) << "blank line " << n;
    // Odd indentation and tabs are counted, not asserted, so every bad line is tallied.
    if (spaces % 2 != 0 || line.find('\t') != std::string::npos) ++bad_indent;
    const std::size_t depth = spaces / 2;
    // Keeps depth + 1 inside last_key, because the reset below writes one level deeper. Nesting
    // beyond 14 levels stops the test.
    ASSERT_LT(depth + 1, last_key.size());
    // Only lines starting with a quote and containing `": ` are members. Bare string elements of
    // arrays have no `": ` and are skipped.
    if (line[spaces] == '"') {
      std::size_t close = line.find("\": ", spaces + 1);
      if (close != std::string::npos) {
        std::string key = line.substr(spaces + 1, close - spaces - 1);
        // Strict less-than, so a repeated key counts as out of order as well as a descending one.
        if (!last_key[depth].empty() && !(last_key[depth] < key)) ++bad_order;
        last_key[depth] = key;
      }
    }
    const char end = line.back();
    // A line that opens an object or array clears the predecessor one level deeper. Each nested
    // object then starts its own ordering, while after the closing brace the next sibling key at
    // this depth still compares with the key that opened it.
    if (end == '{' || end == '[') last_key[depth + 1].clear();
  }
  EXPECT_EQ(bad_indent, 0);
  EXPECT_EQ(bad_order, 0);
}

// Record counts per register.
TEST_F(WorldTest, SeedsTheTenRegistersWithTheirCounts) {
  const std::map<std::string, std::size_t> want = {
      {"state_bookmark", 74},    {"state_channel", 60},          {"state_file", 48},
      {"state_membership", 448}, {"state_message", 2959},        {"state_pin", 45},
      {"state_reaction", 324},   {"state_scheduled_message", 4}, {"state_team", 1},
      {"state_user", 45}};
  std::map<std::string, std::size_t> got;
  // Builds a map of every register present, so an extra or missing register fails the equality
  // just as a wrong count does.
  for (const auto& [reg, records] : AsMap(*seed_)) got[reg] = AsMap(records).size();
  EXPECT_EQ(got, want);
}

TEST_F(WorldTest, SeedPassesTheManifest) {
  // Runs the seed through the same manifest-driven parser that loads seeds for the twin.
  twin::ParseSeedResult r = twin::ParseSeedValue(*slack::Manifest(), *seed_);
  // Shows only the first error's register and message, to keep the failure readable.
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty()
                                        ? ""
                                        : r.errors[0].Register + " " + r.errors[0].Message);
  EXPECT_TRUE(r.document.has_value());
}

// Regenerates the whole world and demands the committed bytes, so the generator and the JSON file
// cannot drift apart.
TEST_F(WorldTest, GeneratorReproducesTheCommittedBytes) {
  // The generator's own quota checks must report no problems before its output is compared.
  EXPECT_TRUE(worldgen::QuotaProblems().empty());
  const std::string generated = worldgen::GenerateDesignStudio();
  // Sizes are compared with ASSERT first, and the contents through EXPECT_TRUE of ==, so a
  // mismatch does not dump two multi-megabyte strings.
  ASSERT_EQ(generated.size(), World().bytes.size());
  EXPECT_TRUE(generated == World().bytes);
}

TEST_F(WorldTest, GeneratorUsesTheTwinsServiceHosts) {
  // The generator writes file URLs and workspace URLs from its own constants. These must equal the
  // twin's, or links in the world would name hosts the twin does not serve.
  EXPECT_STREQ(worldgen::kFileHost, slack::kFileHost);
  EXPECT_STREQ(worldgen::kApiHost, slack::kAPIHost);
}

// ---------------------------------------------------------------- ids

TEST_F(WorldTest, EveryIdHasItsShape) {
  // The tag must be three upper-case letters and must not be "EXT". This keeps workspace user ids
  // from colliding with the "UEXT" external ones.
  ASSERT_TRUE(tag_.size() == 3 && AllOf(tag_, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  ASSERT_NE(tag_, "EXT");
  // Workspace users take seven digits. External users take "UEXT" and seven digits. Bots take
  // "BOT" and four digits after the tag.
  auto user = [&](const std::string& id) {
    return IdShape(id, "U" + tag_, 7) || IdShape(id, "UEXT", 7) ||
           IdShape(id, "U" + tag_ + "BOT", 4);
  };
  // Public and private channels use "C", direct conversations "D" and group conversations "G",
  // each with the tag and seven digits.
  auto channel = [&](const std::string& id) {
    return IdShape(id, "C" + tag_, 7) || IdShape(id, "D" + tag_, 7) || IdShape(id, "G" + tag_, 7);
  };
  for (const auto& [key, u] : Reg("state_user")) {
    EXPECT_TRUE(user(Str(u, "id"))) << key;
    // The two alias keys hold copies of other users' records, so their stored id differs from the
    // key.
    if (key != "member" && key != "actor_b") {
      EXPECT_EQ(key, Str(u, "id"));
    }
  }
  for (const auto& [key, c] : Reg("state_channel")) {
    EXPECT_TRUE(channel(key)) << key;
    EXPECT_EQ(key, Str(c, "id"));
  }
  for (const auto& [key, f] : Reg("state_file")) {
    EXPECT_TRUE(IdShape(key, "F" + tag_, 7)) << key;
    EXPECT_EQ(key, Str(f, "id"));
  }
  for (const auto& [key, b] : Reg("state_bookmark")) {
    EXPECT_TRUE(IdShape(key, "Bk" + tag_, 6)) << key;
    EXPECT_EQ(key, Str(b, "id"));
  }
  for (const auto& [key, q] : Reg("state_scheduled_message")) {
    EXPECT_TRUE(IdShape(key, "Q" + tag_, 6)) << key;
    EXPECT_EQ(key, Str(q, "id"));
  }
  // The team register holds exactly one record, keyed by the team id.
  EXPECT_EQ(Keys(Field(*seed_, "state_team")), (std::set<std::string>{team_}));
  std::set<int> suffixes;
  for (const auto& [key, m] : Reg("state_message")) {
    const std::string t = Str(m, "ts");
    ASSERT_TRUE(IsTs(t)) << key;
    // A message's key is its channel and timestamp joined by a colon.
    EXPECT_EQ(key, Str(m, "channel") + ":" + t);
    // The six digits after the point are kept as a number, so the smallest and largest suffix in
    // the world can be checked.
    suffixes.insert(std::stoi(t.substr(11)));
  }
  // Suffixes run from 1 up to 733, the length of the busiest conversation checked in
  // SuffixesNumberEachConversationInTimeOrder.
  EXPECT_EQ(*suffixes.begin(), 1);
  EXPECT_EQ(*suffixes.rbegin(), 733);
  // The user ids sort before the two copies.
  const Map& users = Reg("state_user");
  // Map keys sort bytewise, so every "U..." id comes before the lower-case aliases, and "actor_b"
  // comes before "member".
  EXPECT_EQ(std::prev(users.end(), 2)->first, "actor_b");
  EXPECT_EQ(std::prev(users.end(), 1)->first, "member");
}

// ---------------------------------------------------------------- team and users

TEST_F(WorldTest, TeamRecord) {
  // The team record's exact shape, its URLs derived from its domain and the API host, and
  // non-empty name and email domain.
  const Value* t = Rec("state_team", team_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Keys(*t), (std::set<std::string>{"avatar_base_url", "domain", "email_domain", "icon",
                                             "id", "is_verified", "name", "url"}));
  EXPECT_FALSE(Bool(*t, "is_verified"));
  // The icon object holds only image_default, and its value is true.
  EXPECT_TRUE(Bool(Field(*t, "icon"), "image_default"));
  EXPECT_EQ(Keys(Field(*t, "icon")), (std::set<std::string>{"image_default"}));
  const std::string domain = Str(*t, "domain");
  EXPECT_EQ(Str(*t, "url"), "https://" + domain + "." + slack::kAPIHost + "/");
  // The avatar base URL must be https with a path, and its host must be a subdomain of the API
  // host.
  EXPECT_TRUE(HttpsHost(Str(*t, "avatar_base_url")).ends_with(std::string(".") + slack::kAPIHost));
  EXPECT_FALSE(Str(*t, "name").empty());
  EXPECT_FALSE(Str(*t, "email_domain").empty());
}

TEST_F(WorldTest, UserRecordsCarryExactlyTheirFields) {
  // Fields every user carries. Bots add api_app_id, app_id and bot_id, and users on do-not-disturb
  // add dnd.
  const std::set<std::string> base = {"color",         "deleted",
                                      "has_2fa",       "id",
                                      "is_admin",      "is_app_user",
                                      "is_bot",        "is_email_confirmed",
                                      "is_owner",      "is_primary_owner",
                                      "is_restricted", "is_ultra_restricted",
                                      "name",          "presence",
                                      "profile",       "real_name",
                                      "team_id",       "tz",
                                      "tz_label",      "tz_offset",
                                      "updated"};
  const std::set<std::string> profile = {"avatar_hash",  "display_name", "display_name_normalized",
                                         "email",        "first_name",   "last_name",
                                         "phone",        "real_name",    "real_name_normalized",
                                         "status_emoji", "status_text",  "team",
                                         "title"};
  // dnd and status count only real users, so the two alias copies are not counted twice.
  int dnd = 0, status = 0;
  std::set<std::string> emails, names;
  for (const auto& [key, u] : Reg("state_user")) {
    // Checks that is_bot is a boolean before calling Bool, so a malformed flag is reported once,
    // by the key-set comparison, not twice.
    const bool bot = Field(u, "is_bot").is_bool() && Bool(u, "is_bot");
    std::set<std::string> want = bot ? With(base, {"api_app_id", "app_id", "bot_id"}) : base;
    if (Has(u, "dnd")) {
      want.insert("dnd");
      // Aliases are skipped in the counts because they duplicate the bot and the third user.
      if (key != "member" && key != "actor_b") ++dnd;
      const Value& d = Field(u, "dnd");
      EXPECT_EQ(Keys(d), (std::set<std::string>{"dnd_enabled", "next_dnd_end_ts",
                                                "next_dnd_start_ts", "snooze_enabled"}));
      EXPECT_TRUE(Bool(d, "dnd_enabled"));
      EXPECT_FALSE(Bool(d, "snooze_enabled"));
      // The do-not-disturb window starts before it ends.
      EXPECT_LT(Int(d, "next_dnd_start_ts"), Int(d, "next_dnd_end_ts"));
    }
    EXPECT_EQ(Keys(u), want) << key;
    EXPECT_TRUE(Str(u, "color").size() == 6 && AllOf(Str(u, "color"), kLowerHex)) << key;
    // Every user has the same updated value.
    EXPECT_EQ(Int(u, "updated"), 1769731200);
    EXPECT_TRUE(IsInt(Field(u, "tz_offset")));
    const std::string presence = Str(u, "presence");
    EXPECT_TRUE(presence == "active" || presence == "away") << key;
    const Value& p = Field(u, "profile");
    EXPECT_EQ(Keys(p), bot ? With(profile, {"always_active", "api_app_id", "bot_id"}) : profile)
        << key;
    // The avatar hash is always 12 characters long, and the phone is always empty.
    EXPECT_EQ(Str(p, "avatar_hash").size(), 12u);
    EXPECT_EQ(Str(p, "phone"), "");
    // A profile's team matches the user's team_id, for workspace and external users alike.
    EXPECT_EQ(Str(p, "team"), Str(u, "team_id"));
    if (bot) {
      // Bots have a null email. Their profile repeats the bot and app ids, and api_app_id equals
      // app_id on both the user and the profile.
      EXPECT_TRUE(Field(p, "email").is_null()) << key;
      EXPECT_EQ(Str(p, "bot_id"), Str(u, "bot_id"));
      EXPECT_EQ(Str(p, "api_app_id"), Str(u, "app_id"));
      EXPECT_EQ(Str(u, "api_app_id"), Str(u, "app_id"));
    } else if (key != "member" && key != "actor_b") {
      // insert().second is false on a duplicate, so two real people sharing an email fails. Bots
      // are exempt because their email is null.
      EXPECT_TRUE(emails.insert(Str(p, "email")).second) << key;
    }
    if (key != "member" && key != "actor_b") {
      // User names are unique among non-alias users, bots included.
      EXPECT_TRUE(names.insert(Str(u, "name")).second) << key;
      if (!Str(p, "status_text").empty()) {
        ++status;
        // Any user with status text also carries a well-formed emoji code such as ":tada:".
        EXPECT_TRUE(IsEmojiCode(Str(p, "status_emoji")));
      }
    }
    // None of these fields may appear at the top level of a user record.
    for (const char* banned : {"scopes", "token_scopes", "oauth_scopes", "granted_scopes", "scope",
                               "bot_profile", "email", "locale", "is_visible", "online"}) {
      EXPECT_FALSE(Has(u, banned)) << key << " " << banned;
    }
  }
  // Exactly two users are on do-not-disturb and exactly three show a status.
  EXPECT_EQ(dnd, 2);
  EXPECT_EQ(status, 3);
}

TEST_F(WorldTest, CastOfUsersBotsAndExternalPeople) {
  int workspace = 0, external = 0, bots = 0, primary = 0, owners = 0, admins = 0, restricted = 0,
      ultra = 0, deleted = 0, active = 0, away = 0;
  // These counts include the aliases and every kind of user. There are 29 active and 16 away,
  // making 45 records, against 21 and 15 (36 records) among workspace people only.
  int all_active = 0, all_away = 0, all_deleted = 0;
  std::map<std::string, int> zones;
  const std::map<std::string, std::int64_t> offsets = {
      {"America/New_York", -18000}, {"America/Denver", -25200}, {"America/Los_Angeles", -28800},
      {"Asia/Manila", 28800},       {"Europe/Berlin", 3600},    {"Europe/Paris", 3600}};
  for (const auto& [key, u] : Reg("state_user")) {
    const std::string id = Str(u, "id");
    const std::string presence = Str(u, "presence");
    all_active += presence == "active";
    all_away += presence == "away";
    all_deleted += Bool(u, "deleted");
    // Everything below counts each real person once, skipping the copies.
    if (key == "member" || key == "actor_b") continue;
    // The id shape decides the kind: workspace person, external person, or otherwise bot.
    if (IdShape(id, "U" + tag_, 7)) {
      ++workspace;
      EXPECT_EQ(Str(u, "team_id"), team_);
      EXPECT_FALSE(Bool(u, "is_bot"));
      EXPECT_FALSE(Bool(u, "is_app_user"));
      primary += Bool(u, "is_primary_owner");
      owners += Bool(u, "is_owner");
      admins += Bool(u, "is_admin");
      restricted += Bool(u, "is_restricted");
      ultra += Bool(u, "is_ultra_restricted");
      // Ultra-restricted implies restricted, and the primary owner is also an owner and an admin.
      if (Bool(u, "is_ultra_restricted")) {
        EXPECT_TRUE(Bool(u, "is_restricted"));
      }
      if (Bool(u, "is_primary_owner")) {
        EXPECT_TRUE(Bool(u, "is_owner"));
        EXPECT_TRUE(Bool(u, "is_admin"));
      }
      // Deleted people always show as away.
      if (Bool(u, "deleted")) {
        ++deleted;
        EXPECT_EQ(presence, "away") << key;
      }
      active += presence == "active";
      away += presence == "away";
      ++zones[Str(u, "tz")];
      // ASSERT stops the test on an unknown zone before offsets.at would throw.
      ASSERT_TRUE(offsets.count(Str(u, "tz"))) << key;
      EXPECT_EQ(Int(u, "tz_offset"), offsets.at(Str(u, "tz"))) << key;
    } else if (IdShape(id, "UEXT", 7)) {
      ++external;
      EXPECT_EQ(Str(u, "team_id"), ext_team_);
      EXPECT_TRUE(Bool(u, "is_email_confirmed"));
      for (const char* flag :
           {"deleted", "has_2fa", "is_admin", "is_app_user", "is_bot", "is_owner",
            "is_primary_owner", "is_restricted", "is_ultra_restricted"}) {
        EXPECT_FALSE(Bool(u, flag)) << key << " " << flag;
      }
    } else {
      ++bots;
      EXPECT_TRUE(IdShape(id, "U" + tag_ + "BOT", 4));
      // A bot's id, bot_id and app_id share the last four digits. For example, the user ending
      // "BOT0002" must have bot and app ids ending "BOT0002".
      const std::string n = id.substr(id.size() - 4);
      EXPECT_EQ(Str(u, "bot_id"), "B" + tag_ + "BOT" + n);
      EXPECT_EQ(Str(u, "app_id"), "A" + tag_ + "BOT" + n);
      EXPECT_TRUE(Bool(u, "is_bot"));
      EXPECT_FALSE(Bool(u, "is_app_user"));
      EXPECT_EQ(Str(u, "team_id"), team_);
    }
  }
  // 36 workspace, 4 external and 3 bot users, plus the 2 aliases, make the 45 user records.
  EXPECT_EQ(workspace, 36);
  EXPECT_EQ(external, 4);
  EXPECT_EQ(bots, 3);
  EXPECT_EQ(primary, 1);
  EXPECT_EQ(owners, 1);
  EXPECT_EQ(admins, 3);
  EXPECT_EQ(restricted, 6);
  EXPECT_EQ(ultra, 3);
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(active, 21);
  EXPECT_EQ(away, 15);
  EXPECT_EQ(all_active, 29);
  EXPECT_EQ(all_away, 16);
  EXPECT_EQ(all_deleted, 3);
  // Zone spread across the 36 workspace users: 31 in one zone and one in each of the other five.
  EXPECT_EQ(zones, (std::map<std::string, int>{{"America/Denver", 1},
                                               {"America/Los_Angeles", 1},
                                               {"America/New_York", 31},
                                               {"Asia/Manila", 1},
                                               {"Europe/Berlin", 1},
                                               {"Europe/Paris", 1}}));
}

// "member" must equal the first bot's record exactly, and "actor_b" the third workspace user's.
// The rest pins the properties those copies provide: a bot that is active, and an active admin who
// is not an owner or restricted and has no dnd or status.
TEST_F(WorldTest, CopiesAreTheDefaultCallerAndTheSecondActor) {
  const Value* member = Rec("state_user", "member");
  const Value* bot = Rec("state_user", bot1_);
  const Value* actor_b = Rec("state_user", "actor_b");
  const Value* u3 = Rec("state_user", u3_);
  ASSERT_TRUE(member && bot && actor_b && u3);
  EXPECT_TRUE(*member == *bot);
  EXPECT_TRUE(*actor_b == *u3);
  EXPECT_TRUE(Bool(*member, "is_bot"));
  EXPECT_FALSE(Has(*member, "bot_profile"));
  EXPECT_EQ(Str(*member, "presence"), "active");
  EXPECT_TRUE(Bool(*u3, "is_admin"));
  EXPECT_FALSE(Bool(*u3, "is_owner"));
  EXPECT_FALSE(Bool(*u3, "is_restricted"));
  EXPECT_EQ(Str(*u3, "presence"), "active");
  EXPECT_FALSE(Has(*u3, "dnd"));
  EXPECT_TRUE(Str(Field(*u3, "profile"), "status_text").empty());
}

// ---------------------------------------------------------------- channels and memberships

TEST_F(WorldTest, ChannelKindsAndFlags) {
  // Fields of every non-direct conversation. Direct conversations add "user", the other
  // participant.
  const std::set<std::string> fields = {"context_team_id",
                                        "created",
                                        "creator",
                                        "id",
                                        "is_archived",
                                        "is_channel",
                                        "is_ext_shared",
                                        "is_general",
                                        "is_group",
                                        "is_im",
                                        "is_member",
                                        "is_mpim",
                                        "is_org_shared",
                                        "is_pending_ext_shared",
                                        "is_private",
                                        "is_shared",
                                        "last_read",
                                        "name",
                                        "name_normalized",
                                        "num_members",
                                        "parent_conversation",
                                        "pending_connected_team_ids",
                                        "pending_shared",
                                        "previous_names",
                                        "priority",
                                        "purpose",
                                        "shared_team_ids",
                                        "topic",
                                        "unlinked",
                                        "updated"};
  // Kinds are counted by the branches below. Archived, general and shared are counted only among
  // public channels.
  int pub = 0, archived = 0, general = 0, shared = 0, priv = 0, im = 0, mpim = 0;
  std::set<std::string> names;
  // Track the earliest and latest channel creation times for the bounds at the end.
  std::int64_t min_created = INT64_MAX, max_created = 0;
  for (const auto& [id, c] : Reg("state_channel")) {
    const bool is_im = Bool(c, "is_im"), is_mpim = Bool(c, "is_mpim");
    EXPECT_EQ(Keys(c), is_im ? With(fields, {"user"}) : fields) << id;
    EXPECT_EQ(Str(c, "context_team_id"), team_);
    EXPECT_FALSE(Bool(c, "is_org_shared"));
    EXPECT_FALSE(Bool(c, "is_pending_ext_shared"));
    EXPECT_TRUE(Field(c, "parent_conversation").is_null());
    EXPECT_EQ(Int(c, "priority"), 0);
    EXPECT_EQ(Int(c, "unlinked"), 0);
    EXPECT_TRUE(Strings(c, "pending_connected_team_ids").empty());
    EXPECT_TRUE(Strings(c, "pending_shared").empty());
    EXPECT_TRUE(Strings(c, "previous_names").empty());
    // Names equal their normalized form. They must be 1 to 80 lower-case letters, digits, '_' or
    // '-', unique across all 60 conversations, direct ones included.
    EXPECT_EQ(Str(c, "name"), Str(c, "name_normalized"));
    const std::string name = Str(c, "name");
    EXPECT_TRUE(!name.empty() && name.size() <= 80 && AllOf(name, kNameChars)) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
    // Every conversation's creator is a workspace person, never a bot or an external user.
    EXPECT_TRUE(IsWorkspaceUser(Str(c, "creator"))) << id;
    const std::int64_t created = Int(c, "created");
    min_created = std::min(min_created, created);
    max_created = std::max(max_created, created);
    const std::int64_t updated = Int(c, "updated");
    // updated is in milliseconds, so it is compared against created and kClock scaled by 1000.
    EXPECT_GE(updated, created * 1000) << id;
    EXPECT_LT(updated, kClock * 1000) << id;
    const bool is_shared = Bool(c, "is_shared");
    // is_shared and is_ext_shared always agree. Shared channels list the home team first and then
    // the external team, in that order.
    EXPECT_EQ(is_shared, Bool(c, "is_ext_shared"));
    const std::vector<std::string> teams =
        is_shared ? std::vector<std::string>{team_, ext_team_} : std::vector<std::string>{team_};
    EXPECT_EQ(Strings(c, "shared_team_ids"), teams);
    // is_group is true exactly for group conversations.
    EXPECT_EQ(Bool(c, "is_group"), is_mpim) << id;
    if (is_im) {
      ++im;
      EXPECT_EQ(id[0], 'D');
      EXPECT_TRUE(Bool(c, "is_private"));
      EXPECT_FALSE(Bool(c, "is_channel"));
    } else if (is_mpim) {
      ++mpim;
      EXPECT_EQ(id[0], 'G');
      EXPECT_TRUE(Bool(c, "is_private"));
      EXPECT_FALSE(Bool(c, "is_channel"));
      // rfind at position 0 tests for the "mpdm-" prefix.
      EXPECT_EQ(name.rfind("mpdm-", 0), 0u);
    } else {
      EXPECT_EQ(id[0], 'C');
      EXPECT_TRUE(Bool(c, "is_channel"));
      if (Bool(c, "is_private")) {
        ++priv;
      } else {
        ++pub;
        archived += Bool(c, "is_archived");
        general += Bool(c, "is_general");
        shared += is_shared;
        // The general channel and the shared channels are never archived.
        if (is_shared || Bool(c, "is_general")) {
          EXPECT_FALSE(Bool(c, "is_archived"));
        }
      }
    }
    // Private channels and all direct conversations are never archived or shared.
    if (is_im || is_mpim || Bool(c, "is_private")) {
      EXPECT_FALSE(Bool(c, "is_archived"));
      EXPECT_FALSE(is_shared);
    }
    for (const char* which : {"topic", "purpose"}) {
      const Value& t = Field(c, which);
      EXPECT_EQ(Keys(t), (std::set<std::string>{"creator", "last_set", "value"})) << id;
      // Topic and purpose are always present with three fields. They are empty in direct
      // conversations. Elsewhere they are non-empty, set by a current member, and dated between
      // channel creation and kClock.
      if (is_im || is_mpim) {
        EXPECT_EQ(Str(t, "value"), "") << id;
      } else {
        EXPECT_FALSE(Str(t, "value").empty()) << id << " " << which;
        EXPECT_TRUE(Member(id, Str(t, "creator"))) << id << " " << which;
        EXPECT_GE(Int(t, "last_set"), created);
        EXPECT_LT(Int(t, "last_set"), kClock);
      }
    }
  }
  // 50 public, 4 private, 5 direct and 1 group conversation make the 60 channel records.
  EXPECT_EQ(pub, 50);
  EXPECT_EQ(archived, 28);
  EXPECT_EQ(general, 1);
  EXPECT_EQ(shared, 2);
  EXPECT_EQ(priv, 4);
  EXPECT_EQ(im, 5);
  EXPECT_EQ(mpim, 1);
  EXPECT_GE(min_created, 1729987200);  // 2024-10-27
  EXPECT_LT(min_created, 1729987200 + kDay);
  EXPECT_GE(max_created, 1768521600);  // 2026-01-16
  EXPECT_LT(max_created, 1768521600 + kDay);
  // The general channel's id is fixed from the tag in SetUp, and that record must carry
  // is_general.
  const Value* g = Rec("state_channel", general_);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(Bool(*g, "is_general"));
}

TEST_F(WorldTest, MembershipsDecideMembersAndTheDefaultCallersFlag) {
  std::map<std::string, int> per_channel, per_user;
  for (const auto& [key, m] : Reg("state_membership")) {
    // Each membership is keyed "channel:user" and points at an existing channel and user.
    EXPECT_EQ(Keys(m), (std::set<std::string>{"channel", "last_read", "user"})) << key;
    EXPECT_EQ(key, Str(m, "channel") + ":" + Str(m, "user"));
    EXPECT_NE(Rec("state_channel", Str(m, "channel")), nullptr) << key;
    EXPECT_TRUE(IsUser(Str(m, "user"))) << key;
    // last_read uses the same format as message timestamps.
    EXPECT_TRUE(IsTs(Str(m, "last_read")));
    ++per_channel[Str(m, "channel")];
    ++per_user[Str(m, "user")];
  }
  int member_of = 0, min_members = 1000, max_members = 0;
  for (const auto& [id, c] : Reg("state_channel")) {
    // operator[] yields 0 for a conversation with no memberships, so num_members and the minimum
    // both catch an empty channel.
    EXPECT_EQ(Int(c, "num_members"), per_channel[id]) << id;
    min_members = std::min(min_members, per_channel[id]);
    max_members = std::max(max_members, per_channel[id]);
    // A channel's is_member flag is true exactly when the first bot belongs to it.
    EXPECT_EQ(Bool(c, "is_member"), Member(id, bot1_)) << id;
    member_of += Bool(c, "is_member");
    if (Bool(c, "is_member")) {
      // The default caller is never in a private channel. Direct and group conversations are
      // exempt because their is_channel is false.
      EXPECT_FALSE(Bool(c, "is_private") && Bool(c, "is_channel")) << "private channel " << id;
    }
    // A direct conversation has two members: its creator and the "user" it names. When the bot is
    // in it the other party is not the bot; otherwise the other party is not the creator.
    if (Bool(c, "is_im")) {
      EXPECT_EQ(per_channel[id], 2);
      const std::string other = Str(c, "user");
      EXPECT_TRUE(Member(id, other)) << id;
      EXPECT_TRUE(Member(id, Str(c, "creator"))) << id;
      if (Member(id, bot1_)) {
        EXPECT_NE(other, bot1_);
      } else {
        EXPECT_NE(other, Str(c, "creator"));
      }
    }
    if (Bool(c, "is_mpim")) {
      EXPECT_GE(per_channel[id], 3);
    }
  }
  // 55 flagged channels must match the bot's 55 membership records.
  EXPECT_EQ(member_of, 55);
  EXPECT_EQ(min_members, 2);
  EXPECT_EQ(max_members, 30);
  EXPECT_EQ(per_user[bot1_], 55);
  EXPECT_EQ(per_user["U" + tag_ + "BOT0002"], 6);
  EXPECT_EQ(per_user["U" + tag_ + "BOT0003"], 4);
  std::map<std::string, int> externals_per_channel;
  // External users UEXT0000001 to UEXT0000004 each belong to exactly one channel, and it is
  // shared. The four split two and two over exactly two shared channels.
  for (int i = 1; i <= 4; ++i) {
    std::string ext = "UEXT000000" + std::to_string(i);
    EXPECT_EQ(per_user[ext], 1) << ext;
    for (const auto& [key, m] : Reg("state_membership")) {
      if (Str(m, "user") == ext) {
        const Value* c = Rec("state_channel", Str(m, "channel"));
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(Bool(*c, "is_shared"));
        ++externals_per_channel[Str(m, "channel")];
      }
    }
  }
  EXPECT_EQ(externals_per_channel.size(), 2u);
  for (const auto& [c, n] : externals_per_channel) EXPECT_EQ(n, 2) << c;
}

// ---------------------------------------------------------------- messages

TEST_F(WorldTest, MessagesByConversationKindAndTime) {
  // The only top-level fields a message may carry. The first six are required strings.
  const std::set<std::string> allowed = {"channel",
                                         "team",
                                         "text",
                                         "ts",
                                         "type",
                                         "user",
                                         "subtype",
                                         "thread_ts",
                                         "reply_count",
                                         "reply_users",
                                         "reply_users_count",
                                         "latest_reply",
                                         "subscribed",
                                         "parent_user_id",
                                         "bot_id",
                                         "app_id",
                                         "bot_profile",
                                         "blocks",
                                         "attachments",
                                         "edited",
                                         "files",
                                         "reactions",
                                         "pinned_to"};
  int pub = 0, priv = 0, im = 0, mpim = 0;
  std::int64_t first = INT64_MAX, last = 0;
  std::map<std::string, int> top_level;
  std::set<std::int64_t> seconds;
  int repeated_seconds = 0;
  for (const auto& [key, m] : Reg("state_message")) {
    for (const auto& k : Keys(m)) EXPECT_TRUE(allowed.count(k)) << key << " " << k;
    for (const char* k : {"channel", "team", "text", "ts", "type", "user"}) {
      EXPECT_TRUE(Field(m, k).is_string()) << key << " " << k;
    }
    EXPECT_EQ(Str(m, "type"), "message");
    EXPECT_EQ(Str(m, "team"), team_);
    EXPECT_FALSE(Str(m, "text").empty()) << key;
    EXPECT_TRUE(IsUser(Str(m, "user"))) << key;
    const Value* c = Rec("state_channel", Str(m, "channel"));
    ASSERT_NE(c, nullptr) << key;
    const std::int64_t s = Seconds(Str(m, "ts"));
    first = std::min(first, s);
    last = std::max(last, s);
    // No two messages in the whole world share a second, so whole seconds alone already order
    // every message.
    if (!seconds.insert(s).second) ++repeated_seconds;
    // A message never predates its channel. Its author must be a member of the channel.
    EXPECT_GE(s, Int(*c, "created")) << key;
    EXPECT_TRUE(Member(Str(m, "channel"), Str(m, "user"))) << key;
    if (Bool(*c, "is_im")) {
      ++im;
    } else if (Bool(*c, "is_mpim")) {
      ++mpim;
    } else if (Bool(*c, "is_private")) {
      ++priv;
    } else {
      ++pub;
    }
    // A message is top level when it has no thread_ts or is a thread parent, whose thread_ts
    // equals its own ts.
    if (!Has(m, "thread_ts") || Str(m, "thread_ts") == Str(m, "ts")) ++top_level[Str(m, "channel")];
  }
  // 2771 public, 149 private, 31 direct and 8 group messages make the 2959 message records.
  EXPECT_EQ(pub, 2771);
  EXPECT_EQ(priv, 149);
  EXPECT_EQ(im, 31);
  EXPECT_EQ(mpim, 8);
  EXPECT_GE(first, 1732838400);  // 2024-11-29
  EXPECT_LT(first, 1732924800);
  EXPECT_GE(last, 1772236800);  // 2026-02-28
  EXPECT_LT(last, kClock);
  EXPECT_EQ(repeated_seconds, 0);
  EXPECT_GT(top_level[general_], 0);
  // At least one public conversation must hold more than 100 top-level messages.
  int paging = 0;
  for (const auto& [channel, n] : top_level) {
    const Value* c = Rec("state_channel", channel);
    if (n > 100 && !Bool(*c, "is_private")) ++paging;
  }
  EXPECT_GE(paging, 1);
}

TEST_F(WorldTest, SuffixesNumberEachConversationInTimeOrder) {
  std::map<std::string, std::vector<std::string>> by_channel;
  // Groups every message timestamp by conversation.
  for (const auto& [key, m] : Reg("state_message"))
    by_channel[Str(m, "channel")].push_back(Str(m, "ts"));
  std::size_t busiest = 0;
  for (auto& [channel, list] : by_channel) {
    // All timestamps have the same width, so sorting the strings sorts them by time.
    std::sort(list.begin(), list.end());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The suffix counts messages within the conversation. For example, the third message by time
      // must end in ".000003", with no gaps or repeats.
      EXPECT_EQ(std::stoul(list[i].substr(11)), i + 1) << channel << " " << list[i];
    }
    busiest = std::max(busiest, list.size());
  }
  // The busiest conversation has 733 messages, matching the largest suffix. All 60 conversations
  // hold at least one message.
  EXPECT_EQ(busiest, 733u);
  EXPECT_EQ(by_channel.size(), 60u);
}

TEST_F(WorldTest, SubtypesAndTheirAuthors) {
  std::map<std::string, int> subtypes;
  int bot_joins = 0;
  for (const auto& [key, m] : Reg("state_message")) {
    // Only messages with a subtype are checked here.
    if (!Has(m, "subtype")) continue;
    const std::string st = Str(m, "subtype");
    ++subtypes[st];
    // The author's mention markup, which each system text below starts with.
    const std::string mention = "<@" + Str(m, "user") + ">";
    if (st == "channel_join") {
      EXPECT_EQ(Str(m, "text"), mention + " has joined the channel");
      if (Bool(*Rec("state_user", Str(m, "user")), "is_bot")) {
        ++bot_joins;
        // A bot's join carries its bot and app ids but no profile, blocks or attachments.
        EXPECT_TRUE(Has(m, "bot_id") && Has(m, "app_id"));
        EXPECT_FALSE(Has(m, "bot_profile") || Has(m, "blocks") || Has(m, "attachments"));
      }
    }
    if (st == "channel_topic" || st == "channel_purpose") {
      const std::string which = st == "channel_topic" ? "topic" : "purpose";
      // rfind at position 0 tests that the text starts with the mention and "set the channel
      // topic: " or "... purpose: ".
      EXPECT_EQ(Str(m, "text").rfind(mention + " set the channel " + which + ": ", 0), 0u) << key;
    }
    if (st == "pinned_item") {
      EXPECT_EQ(Str(m, "text"), mention + " pinned a message to this channel.");
    }
    // A broadcast is a thread reply that also shows in the channel, so it has a thread_ts that
    // differs from its ts.
    if (st == "thread_broadcast") {
      EXPECT_TRUE(Has(m, "thread_ts"));
      EXPECT_NE(Str(m, "thread_ts"), Str(m, "ts"));
    }
  }
  EXPECT_EQ(subtypes, (std::map<std::string, int>{{"channel_join", 17},
                                                  {"channel_purpose", 3},
                                                  {"channel_topic", 9},
                                                  {"me_message", 2},
                                                  {"pinned_item", 5},
                                                  {"thread_broadcast", 2}}));
  // Three of the 17 joins are by bots, one for each bot user.
  EXPECT_EQ(bot_joins, 3);
}

// The newest topic or purpose change message in each channel must agree with the channel record.
// Its text ends with the current value, its author is the recorded creator, and its second is
// last_set.
TEST_F(WorldTest, LatestTopicAndPurposeChangesAreTheChannelsOwn) {
  std::map<std::string, const Value*> topic, purpose;
  for (const auto& [key, m] : Reg("state_message")) {
    const std::string st = Str(m, "subtype");
    // The map is chosen before filtering. Messages that are neither kind are skipped on the next
    // line.
    auto& latest = st == "channel_topic" ? topic : purpose;
    if (st != "channel_topic" && st != "channel_purpose") continue;
    const Value*& cur = latest[Str(m, "channel")];
    // Timestamp strings of equal width compare in time order, so the latest change wins.
    if (!cur || Str(*cur, "ts") < Str(m, "ts")) cur = &m;
  }
  // At least one channel has a topic change. A world with no purpose changes would still pass.
  EXPECT_FALSE(topic.empty());
  for (auto* which : {&topic, &purpose}) {
    const std::string field = which == &topic ? "topic" : "purpose";
    for (const auto& [channel, m] : *which) {
      const Value& t = Field(*Rec("state_channel", channel), field);
      const std::string prefix = "<@" + Str(*m, "user") + "> set the channel " + field + ": ";
      EXPECT_EQ(Str(*m, "text"), prefix + Str(t, "value")) << channel;
      EXPECT_EQ(Str(t, "creator"), Str(*m, "user")) << channel;
      EXPECT_EQ(Int(t, "last_set"), Seconds(Str(*m, "ts"))) << channel;
    }
  }
}

TEST_F(WorldTest, ThreadCountersAgreeWithTheirReplies) {
  const Map& msgs = Reg("state_message");
  // Replies are grouped under their parent's key, "channel:thread_ts", which is the parent
  // message's own key.
  std::map<std::string, std::vector<const Value*>> replies;  // parent key -> replies
  int parents = 0, reply_count_sum = 0;
  for (const auto& [key, m] : msgs) {
    if (!Has(m, "thread_ts") || Str(m, "thread_ts") == Str(m, "ts")) continue;
    const std::string parent_key = Str(m, "channel") + ":" + Str(m, "thread_ts");
    replies[parent_key].push_back(&m);
    // Reply counters belong only on the parent. Any reply carrying one fails.
    for (const char* k :
         {"reply_count", "reply_users", "reply_users_count", "latest_reply", "subscribed"})
      EXPECT_FALSE(Has(m, k)) << key << " " << k;
  }
  std::set<std::int64_t> counts;
  for (const auto& [key, m] : msgs) {
    if (!Has(m, "thread_ts")) {
      // A message outside any thread carries neither a parent pointer nor a reply count.
      EXPECT_FALSE(Has(m, "parent_user_id") || Has(m, "reply_count")) << key;
      continue;
    }
    // Replies were handled in the first pass. From here on only parents remain.
    if (Str(m, "thread_ts") != Str(m, "ts")) continue;
    ++parents;
    EXPECT_FALSE(Has(m, "parent_user_id")) << key;
    // operator[] gives an empty list for a parent with no replies. The ASSERT below then stops the
    // test, so every parent has at least one reply.
    auto& list = replies[key];
    std::sort(list.begin(), list.end(),
              [](const Value* a, const Value* b) { return Str(*a, "ts") < Str(*b, "ts"); });
    const std::int64_t n = Int(m, "reply_count");
    counts.insert(n);
    reply_count_sum += static_cast<int>(n);
    EXPECT_EQ(n, static_cast<std::int64_t>(list.size())) << key;
    ASSERT_FALSE(list.empty()) << key;
    // latest_reply is the ts of the newest reply once replies are sorted by time.
    EXPECT_EQ(Str(m, "latest_reply"), Str(*list.back(), "ts")) << key;
    std::vector<std::string> users;
    for (const Value* r : list) {
      // reply_users lists each replier once, in the order of their first reply.
      if (std::find(users.begin(), users.end(), Str(*r, "user")) == users.end())
        users.push_back(Str(*r, "user"));
      // Each reply points at its parent's author and comes after the parent.
      EXPECT_EQ(Str(*r, "parent_user_id"), Str(m, "user"));
      EXPECT_GT(Str(*r, "ts"), Str(m, "ts"));
    }
    EXPECT_EQ(Strings(m, "reply_users"), users) << key;
    EXPECT_EQ(Int(m, "reply_users_count"), static_cast<std::int64_t>(users.size())) << key;
    // No parent is marked subscribed.
    EXPECT_FALSE(Bool(m, "subscribed"));
  }
  int reply_total = 0;
  for (const auto& [parent, list] : replies) {
    // Every reply group must have an existing parent message.
    EXPECT_NE(msgs.find(parent), msgs.end()) << "orphan replies under " << parent;
    reply_total += static_cast<int>(list.size());
  }
  // 240 parents, with 694 replies in total. The replies counted directly and the summed
  // reply_count agree, and each parent has between 1 and 20 replies.
  EXPECT_EQ(parents, 240);
  EXPECT_EQ(reply_total, 694);
  EXPECT_EQ(reply_count_sum, 694);
  EXPECT_EQ(*counts.begin(), 1);
  EXPECT_EQ(*counts.rbegin(), 20);
}

TEST_F(WorldTest, BotMessagesCarryTheirIdentityBlocksAndAttachments) {
  int with_bot = 0, rich = 0, with_context = 0, with_fields = 0;
  for (const auto& [key, m] : Reg("state_message")) {
    // The author decides the rules. People's messages carry none of the bot fields.
    const Value* author = Rec("state_user", Str(m, "user"));
    ASSERT_NE(author, nullptr);
    const bool bot = Bool(*author, "is_bot");
    if (!bot) {
      for (const char* k : {"bot_id", "app_id", "bot_profile", "blocks", "attachments"})
        EXPECT_FALSE(Has(m, k)) << key << " " << k;
      continue;
    }
    ++with_bot;
    // A bot message repeats its author's bot and app ids.
    EXPECT_EQ(Str(m, "bot_id"), Str(*author, "bot_id"));
    EXPECT_EQ(Str(m, "app_id"), Str(*author, "app_id"));
    // Only join messages may lack the rich bot fields. This accounts for 371 bot messages but 368
    // rich ones, which leaves the three bot joins.
    if (!Has(m, "bot_profile")) {
      EXPECT_EQ(Str(m, "subtype"), "channel_join") << key;
      continue;
    }
    ++rich;
    const Value& bp = Field(m, "bot_profile");
    // The embedded profile names the same bot, app and team, is not deleted, and has an integer
    // updated time.
    EXPECT_EQ(Keys(bp),
              (std::set<std::string>{"app_id", "deleted", "id", "name", "team_id", "updated"}));
    EXPECT_EQ(Str(bp, "id"), Str(m, "bot_id"));
    EXPECT_EQ(Str(bp, "app_id"), Str(m, "app_id"));
    EXPECT_EQ(Str(bp, "team_id"), team_);
    EXPECT_FALSE(Bool(bp, "deleted"));
    EXPECT_TRUE(IsInt(Field(bp, "updated")));
    const Value& blocks = Field(m, "blocks");
    ASSERT_TRUE(blocks.is_list()) << key;
    ASSERT_GE(blocks.list()->size(), 1u);
    EXPECT_EQ(Str((*blocks.list())[0], "type"), "section");
    // A rich message has a section block and sometimes a second, context block, never more than
    // two.
    if (blocks.list()->size() == 2) {
      EXPECT_EQ(Str((*blocks.list())[1], "type"), "context");
      ++with_context;
    } else {
      EXPECT_EQ(blocks.list()->size(), 1u) << key;
    }
    const Value& atts = Field(m, "attachments");
    // Each rich message has exactly one attachment with fixed keys. When it has fields, the list
    // is non-empty.
    ASSERT_TRUE(atts.is_list() && atts.list()->size() == 1) << key;
    const Value& a = (*atts.list())[0];
    std::set<std::string> want = {"color", "fallback", "text", "title"};
    if (Has(a, "fields")) {
      want.insert("fields");
      ++with_fields;
      EXPECT_FALSE(Field(a, "fields").list()->empty());
    }
    EXPECT_EQ(Keys(a), want) << key;
  }
  EXPECT_EQ(with_bot, 371);
  EXPECT_EQ(rich, 368);
  EXPECT_EQ(with_context, 358);
  EXPECT_EQ(with_fields, 306);
}

TEST_F(WorldTest, EditsFilesReactionsAndPinsOnMessages) {
  int edited = 0, files = 0, reacted = 0, entries = 0, pinned = 0;
  for (const auto& [key, m] : Reg("state_message")) {
    if (Has(m, "edited")) {
      ++edited;
      const Value& e = Field(m, "edited");
      EXPECT_EQ(Keys(e), (std::set<std::string>{"ts", "user"}));
      // An edit is by the message's own author and comes after the message but before kClock.
      EXPECT_EQ(Str(e, "user"), Str(m, "user"));
      EXPECT_GT(Str(e, "ts"), Str(m, "ts"));
      EXPECT_LT(Seconds(Str(e, "ts")), kClock);
    }
    if (Has(m, "files")) {
      ++files;
      // A message carries at most one file, and 48 messages do, one for each file record.
      ASSERT_EQ(Field(m, "files").list()->size(), 1u);
    }
    if (Has(m, "reactions")) {
      ++reacted;
      std::set<std::string> names;
      for (const Value& r : *Field(m, "reactions").list()) {
        ++entries;
        EXPECT_EQ(Keys(r), (std::set<std::string>{"count", "name", "users"}));
        // A reaction name appears once per message. Its count equals its number of users, and no
        // user reacts twice with the same name.
        EXPECT_TRUE(names.insert(Str(r, "name")).second) << key;
        std::vector<std::string> users = Strings(r, "users");
        EXPECT_EQ(Int(r, "count"), static_cast<std::int64_t>(users.size()));
        EXPECT_EQ(std::set<std::string>(users.begin(), users.end()).size(), users.size());
        for (const auto& u : users) EXPECT_TRUE(IsUser(u)) << key;
      }
    }
    if (Has(m, "pinned_to")) {
      ++pinned;
      // A pinned message lists exactly its own channel.
      EXPECT_EQ(Strings(m, "pinned_to"), std::vector<std::string>{Str(m, "channel")});
    }
  }
  EXPECT_EQ(edited, 42);
  EXPECT_EQ(files, 48);
  EXPECT_EQ(reacted, 321);
  // 321 messages hold 324 reaction entries, matching the reaction register's 324 records.
  EXPECT_EQ(entries, 324);
  EXPECT_EQ(pinned, 45);
}

TEST_F(WorldTest, MarkupNamesExistingUsersAndChannels) {
  int mentions = 0, channel_links = 0, web_links = 0;
  for (const auto& [key, m] : Reg("state_message")) {
    const std::string text = Str(m, "text");
    for (const std::string& id : Spans(text, "<@")) {
      ++mentions;
      EXPECT_TRUE(IsUser(id)) << key;
    }
    for (const std::string& link : Spans(text, "<#")) {
      ++channel_links;
      // Channel markup has the form "<#id|name>". The id must exist and the name after the bar
      // must be that channel's name.
      const std::size_t bar = link.find('|');
      ASSERT_NE(bar, std::string::npos) << key;
      const Value* c = Rec("state_channel", link.substr(0, bar));
      ASSERT_NE(c, nullptr) << key;
      EXPECT_EQ(Str(*c, "name"), link.substr(bar + 1)) << key;
    }
    for (const std::string& link : Spans(text, "<https://")) {
      ++web_links;
      // Only the part before any '|' is the URL. It must have a host and a path.
      const std::string host = HttpsHost("https://" + link.substr(0, link.find('|')));
      EXPECT_FALSE(host.empty()) << key;
      // Web links point away from the API host and all its subdomains.
      EXPECT_FALSE(host == slack::kAPIHost || host.ends_with(std::string(".") + slack::kAPIHost))
          << key;
    }
  }
  // Lower bounds on how much markup appears across all messages.
  EXPECT_GT(mentions, 100);
  EXPECT_GT(channel_links, 5);
  EXPECT_GT(web_links, 100);
}

// People's texts: no sentence is said by more than three messages, and at most
// one message in ten shares its exact text with another. Bots keep their
// recurring posts word for word, so they are left out.
TEST_F(WorldTest, PeopleRarelyRepeatThemselves) {
  std::map<std::string, int> uses;
  int people = 0;
  for (const auto& [key, m] : Reg("state_message")) {
    // Every bot message, including bot joins, has a bot_id, so only people's messages are counted.
    if (m.Find("bot_id") != nullptr) continue;
    ++people;
    ++uses[Str(m, "text")];
  }
  int sharing = 0;
  for (const auto& [text, n] : uses) {
    EXPECT_LE(n, 3) << text;
    // Every message in a repeated group counts. For example, a text used three times adds 3.
    if (n > 1) sharing += n;
  }
  EXPECT_GT(people, 2000);
  // Multiplying avoids a fraction, so at most one message in ten may share its text.
  EXPECT_LE(sharing * 10, people) << sharing << " of " << people << " messages share a text";
}

// Talk points at other channels in the service's markup, each to a channel
// that exists under that id and name (checked above for every link).
TEST_F(WorldTest, PeopleLinkOtherChannels) {
  int linking = 0;
  for (const auto& [key, m] : Reg("state_message")) {
    if (m.Find("bot_id") != nullptr) continue;
    const std::string own = Str(m, "channel");
    for (const std::string& link : Spans(Str(m, "text"), "<#")) {
      // Only links to a channel other than the message's own count. break counts each message once
      // however many links it has.
      if (link.substr(0, link.find('|')) != own) {
        ++linking;
        break;
      }
    }
  }
  // At least 30 people's messages link another channel.
  EXPECT_GE(linking, 30);
}

// ---------------------------------------------------------------- reactions, pins, files

TEST_F(WorldTest, ReactionRecordsMirrorTheMessagesExactly) {
  const Map& msgs = Reg("state_message");
  std::map<std::string, int> per_name;
  std::set<std::int64_t> counts;
  bool outside_default_caller = false;
  for (const auto& [key, r] : Reg("state_reaction")) {
    // Each record is keyed "channel:timestamp:name", and its name uses the emoji-name characters.
    EXPECT_EQ(Keys(r), (std::set<std::string>{"channel", "count", "name", "timestamp", "users"}));
    EXPECT_EQ(key, Str(r, "channel") + ":" + Str(r, "timestamp") + ":" + Str(r, "name"));
    EXPECT_TRUE(!Str(r, "name").empty() && AllOf(Str(r, "name"), kEmojiChars));
    auto it = msgs.find(Str(r, "channel") + ":" + Str(r, "timestamp"));
    ASSERT_NE(it, msgs.end()) << key;
    bool found = false;
    const Value& list = Field(it->second, "reactions");
    ASSERT_TRUE(list.is_list()) << key;
    // The message's entry with the same name must list the same users in the same order and carry
    // the same count.
    for (const Value& e : *list.list()) {
      if (Str(e, "name") != Str(r, "name")) continue;
      found = true;
      EXPECT_EQ(Strings(e, "users"), Strings(r, "users")) << key;
      EXPECT_EQ(Int(e, "count"), Int(r, "count")) << key;
    }
    EXPECT_TRUE(found) << key;
    ++per_name[Str(r, "name")];
    counts.insert(Int(r, "count"));
    // Notes whether any reaction sits in a channel the default caller is not a member of.
    if (!Bool(*Rec("state_channel", Str(r, "channel")), "is_member")) outside_default_caller = true;
  }
  // And every entry has its record.
  int entries = 0;
  for (const auto& [key, m] : msgs) {
    if (!Has(m, "reactions")) continue;
    for (const Value& e : *Field(m, "reactions").list()) {
      ++entries;
      // The reverse direction: every entry on a message has a record keyed by the message key plus
      // its name.
      EXPECT_NE(Rec("state_reaction", key + ":" + Str(e, "name")), nullptr) << key;
    }
  }
  EXPECT_EQ(entries, 324);
  // 24 distinct names, with counts from 1 to 14 users.
  EXPECT_EQ(per_name.size(), 24u);
  EXPECT_EQ(*counts.begin(), 1);
  EXPECT_EQ(*counts.rbegin(), 14);
  // By number of records, tada beats eyes, eyes beats raised_hands, and raised_hands beats every
  // other name.
  EXPECT_GT(per_name["tada"], per_name["eyes"]);
  EXPECT_GT(per_name["eyes"], per_name["raised_hands"]);
  for (const auto& [name, n] : per_name) {
    if (name != "tada" && name != "eyes" && name != "raised_hands") {
      EXPECT_GT(per_name["raised_hands"], n) << name;
    }
  }
  EXPECT_TRUE(outside_default_caller);
}

TEST_F(WorldTest, PinsMatchPinnedMessages) {
  const Map& msgs = Reg("state_message");
  bool in_public = false;
  for (const auto& [key, p] : Reg("state_pin")) {
    // Each pin is keyed by its message, "channel:ts", and that message lists exactly the pin's
    // channel in pinned_to.
    EXPECT_EQ(Keys(p), (std::set<std::string>{"channel", "created", "created_by", "ts", "type"}));
    EXPECT_EQ(key, Str(p, "channel") + ":" + Str(p, "ts"));
    EXPECT_EQ(Str(p, "type"), "message");
    auto it = msgs.find(key);
    ASSERT_NE(it, msgs.end()) << key;
    EXPECT_EQ(Strings(it->second, "pinned_to"), std::vector<std::string>{Str(p, "channel")});
    // A pin is created no earlier than its message and before kClock, by a member of the channel.
    EXPECT_GE(Int(p, "created"), Seconds(Str(p, "ts")));
    EXPECT_LT(Int(p, "created"), kClock);
    EXPECT_TRUE(Member(Str(p, "channel"), Str(p, "created_by"))) << key;
    const Value* c = Rec("state_channel", Str(p, "channel"));
    if (Bool(*c, "is_channel") && !Bool(*c, "is_private")) in_public = true;
  }
  // The reverse direction: every pinned message has its pin record.
  for (const auto& [key, m] : msgs) {
    if (Has(m, "pinned_to")) {
      EXPECT_NE(Rec("state_pin", key), nullptr) << key;
    }
  }
  // At least one pin is in a public channel.
  EXPECT_TRUE(in_public);
}

TEST_F(WorldTest, FilesAndTheMessagesThatCarryThem) {
  const std::set<std::string> fields = {"channels",  "comments_count", "created",
                                        "filetype",  "groups",         "id",
                                        "ims",       "is_external",    "is_public",
                                        "mimetype",  "mode",           "name",
                                        "permalink", "pretty_type",    "public_url_shared",
                                        "shares",    "size",           "timestamp",
                                        "title",     "url_private",    "url_private_download",
                                        "user"};
  // The required mimetype for each allowed file type. Any other type stops the test.
  const std::map<std::string, std::string> mimes = {
      {"png", "image/png"},
      {"pdf", "application/pdf"},
      {"csv", "text/csv"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"mp4", "video/mp4"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"jpg", "image/jpeg"}};
  const std::string domain = Str(*Rec("state_team", team_), "domain");
  // Permalinks start with the workspace URL, built from the team's domain and slack::kAPIHost.
  const std::string workspace = "https://" + domain + "." + slack::kAPIHost;
  std::map<std::string, int> types;
  int pub = 0, priv = 0;
  std::int64_t min_size = INT64_MAX, max_size = 0;
  std::map<std::string, int> carriers;
  for (const auto& [key, m] : Reg("state_message")) {
    if (!Has(m, "files")) continue;
    const Value& f = (*Field(m, "files").list())[0];
    ++carriers[Str(f, "id")];
    const Value* rec = Rec("state_file", Str(f, "id"));
    ASSERT_NE(rec, nullptr) << key;
    // The copy embedded in a message must equal the file record with only "shares" removed.
    Map without = *rec->map();
    without.erase("shares");
    EXPECT_TRUE(f == Value(without)) << key;
    EXPECT_EQ(Str(*rec, "user"), Str(m, "user"));
    // A file is created in the same second as the message that carries it.
    EXPECT_EQ(Int(*rec, "created"), Seconds(Str(m, "ts"))) << key;
    const Value& shares = Field(*rec, "shares");
    // Shares are keyed by scope, public or private. The message's channel must hold exactly one
    // share entry, whose ts is that message's ts.
    const std::string scope = Has(shares, "public") ? "public" : "private";
    const Value& entries = Field(Field(shares, scope), Str(m, "channel"));
    ASSERT_TRUE(entries.is_list() && entries.list()->size() == 1) << key;
    EXPECT_EQ(Str((*entries.list())[0], "ts"), Str(m, "ts"));
  }
  // 48 distinct files, each carried by exactly one message.
  EXPECT_EQ(carriers.size(), 48u);
  for (const auto& [id, n] : carriers) EXPECT_EQ(n, 1) << id;
  for (const auto& [id, f] : Reg("state_file")) {
    EXPECT_EQ(Keys(f), fields) << id;
    const std::string type = Str(f, "filetype");
    ++types[type];
    // ASSERT stops the test on an unknown type before mimes.at would throw.
    ASSERT_TRUE(mimes.count(type)) << id;
    EXPECT_EQ(Str(f, "mimetype"), mimes.at(type));
    EXPECT_EQ(Int(f, "comments_count"), 0);
    // created equals timestamp, comments are zero, and every file is hosted, internal and unshared
    // by public URL.
    EXPECT_EQ(Int(f, "created"), Int(f, "timestamp"));
    EXPECT_LT(Int(f, "created"), kClock);
    EXPECT_FALSE(Bool(f, "is_external"));
    EXPECT_FALSE(Bool(f, "public_url_shared"));
    EXPECT_EQ(Str(f, "mode"), "hosted");
    EXPECT_TRUE(Strings(f, "ims").empty());
    EXPECT_TRUE(IsWorkspaceUser(Str(f, "user"))) << id;
    const std::string user = Str(f, "user"), name = Str(f, "name");
    // The permalink is the workspace URL + "/files/" + user + "/" + id + "/" + name. The private
    // URLs live under slack::kFileHost, at "/files-pri/<team>-<id>", and the download URL inserts
    // "/download".
    EXPECT_EQ(Str(f, "permalink"), workspace + "/files/" + user + "/" + id + "/" + name);
    const std::string pri =
        std::string("https://") + slack::kFileHost + "/files-pri/" + team_ + "-" + id;
    EXPECT_EQ(Str(f, "url_private"), pri + "/" + name);
    EXPECT_EQ(Str(f, "url_private_download"), pri + "/download/" + name);
    min_size = std::min(min_size, Int(f, "size"));
    max_size = std::max(max_size, Int(f, "size"));
    const Value& shares = Field(f, "shares");
    const std::vector<std::string> channels = Strings(f, "channels"), groups = Strings(f, "groups");
    // A public file sits in one public channel with a public share. A private file sits in one
    // private channel, listed under groups, with a private share.
    if (Bool(f, "is_public")) {
      ++pub;
      ASSERT_EQ(channels.size(), 1u);
      EXPECT_TRUE(groups.empty());
      EXPECT_EQ(Keys(shares), (std::set<std::string>{"public"}));
      const Value* c = Rec("state_channel", channels[0]);
      ASSERT_NE(c, nullptr);
      EXPECT_FALSE(Bool(*c, "is_private"));
    } else {
      ++priv;
      ASSERT_EQ(groups.size(), 1u);
      EXPECT_TRUE(channels.empty());
      EXPECT_EQ(Keys(shares), (std::set<std::string>{"private"}));
      const Value* c = Rec("state_channel", groups[0]);
      ASSERT_NE(c, nullptr);
      EXPECT_TRUE(Bool(*c, "is_private") && Bool(*c, "is_channel"));
    }
    // The file's single conversation, whether listed under channels or under groups.
    const std::string where = channels.empty() ? (groups.empty() ? "" : groups[0]) : channels[0];
    for (const auto& [scope, per_channel] : *shares.map()) {
      // Each scope is keyed only by that conversation. Its entries name it, carry the home team,
      // and the uploader must be a member.
      EXPECT_EQ(Keys(per_channel), (std::set<std::string>{where})) << id;
      for (const Value& e : *Field(per_channel, where).list()) {
        EXPECT_EQ(Keys(e), (std::set<std::string>{"channel_name", "team_id", "ts"}));
        EXPECT_EQ(Str(e, "channel_name"), Str(*Rec("state_channel", where), "name"));
        EXPECT_EQ(Str(e, "team_id"), team_);
        EXPECT_TRUE(Member(where, user)) << id;
      }
    }
  }
  // The type counts add up to the 48 files, split 45 public and 3 private.
  EXPECT_EQ(
      types,
      (std::map<std::string, int>{
          {"csv", 4}, {"docx", 2}, {"jpg", 1}, {"mp4", 2}, {"pdf", 18}, {"png", 19}, {"xlsx", 2}}));
  EXPECT_EQ(pub, 45);
  EXPECT_EQ(priv, 3);
  EXPECT_EQ(min_size, 14770);
  EXPECT_EQ(max_size, 14884210);
}

// ---------------------------------------------------------------- scheduled messages and bookmarks

TEST_F(WorldTest, ScheduledMessagesLieAfterTheClock) {
  std::set<std::int64_t> post_at;
  for (const auto& [id, q] : Reg("state_scheduled_message")) {
    EXPECT_EQ(Keys(q),
              (std::set<std::string>{"channel_id", "date_created", "id", "post_at", "text"}));
    // Every scheduled message was created one hour before kClock.
    EXPECT_EQ(Int(q, "date_created"), 1772319600);
    EXPECT_FALSE(Str(q, "text").empty());
    const Value* c = Rec("state_channel", Str(q, "channel_id"));
    ASSERT_NE(c, nullptr) << id;
    // Scheduled messages go only to unarchived channels that the default caller belongs to.
    EXPECT_TRUE(Bool(*c, "is_member"));
    EXPECT_FALSE(Bool(*c, "is_archived"));
    post_at.insert(Int(q, "post_at"));
  }
  EXPECT_EQ(*post_at.begin(), 1772460000);   // 2026-03-02T14:00:00Z
  EXPECT_EQ(*post_at.rbegin(), 1772629200);  // 2026-03-04T13:00:00Z
  // Even the earliest post_at lies after kClock.
  EXPECT_GT(*post_at.begin(), kClock);
}

TEST_F(WorldTest, BookmarksOnExampleHosts) {
  const std::set<std::string> fields = {"app_action_id",
                                        "app_id",
                                        "channel_id",
                                        "date_created",
                                        "date_updated",
                                        "emoji",
                                        "entity_id",
                                        "icon_url",
                                        "id",
                                        "last_updated_by_team_id",
                                        "last_updated_by_user_id",
                                        "link",
                                        "rank",
                                        "shortcut_id",
                                        "title",
                                        "type"};
  std::map<std::string, int> per_channel;
  for (const auto& [id, b] : Reg("state_bookmark")) {
    EXPECT_EQ(Keys(b), fields) << id;
    // App-related fields are null. Every bookmark is a link with rank "g" and date_updated 0.
    for (const char* k : {"app_action_id", "app_id", "entity_id", "shortcut_id"})
      EXPECT_TRUE(Field(b, k).is_null());
    EXPECT_EQ(Str(b, "type"), "link");
    EXPECT_EQ(Str(b, "rank"), "g");
    EXPECT_EQ(Int(b, "date_updated"), 0);
    EXPECT_EQ(Str(b, "last_updated_by_team_id"), team_);
    EXPECT_TRUE(IsEmojiCode(Str(b, "emoji")));
    const std::string l = Str(b, "link");
    const std::string h = HttpsHost(l);
    ASSERT_FALSE(h.empty()) << id;
    // The host must be longer than eight characters and end in one of the example names.
    EXPECT_TRUE(h.size() > 8 && (h.ends_with(".example") || h.ends_with("example.com") ||
                                 h.ends_with("example.org") || h.ends_with("example.net")))
        << h;
    EXPECT_FALSE(h.ends_with("slack.com"));
    // The icon is the favicon at the link's own host.
    EXPECT_EQ(Str(b, "icon_url"), "https://" + h + "/favicon.ico");
    const Value* c = Rec("state_channel", Str(b, "channel_id"));
    ASSERT_NE(c, nullptr) << id;
    // A bookmark is created between its channel's creation and kClock, and its last updater is a
    // member of the channel.
    EXPECT_GE(Int(b, "date_created"), Int(*c, "created"));
    EXPECT_LT(Int(b, "date_created"), kClock);
    EXPECT_TRUE(Member(Str(b, "channel_id"), Str(b, "last_updated_by_user_id"))) << id;
    ++per_channel[Str(b, "channel_id")];
  }
  std::map<int, int> shape;
  for (const auto& [c, n] : per_channel) ++shape[n];
  // shape counts how many channels hold a given number of bookmarks. 38 channels hold one and 12
  // hold three, which makes the 74 records.
  EXPECT_EQ(shape, (std::map<int, int>{{1, 38}, {3, 12}}));
}

// ---------------------------------------------------------------- people and their time

TEST_F(WorldTest, EveryReferencedPersonExists) {
  for (const auto& [key, m] : Reg("state_message")) {
    // Every user in reply_users exists.
    for (const auto& u :
         Has(m, "reply_users") ? Strings(m, "reply_users") : std::vector<std::string>{})
      EXPECT_TRUE(IsUser(u)) << key;
    if (Has(m, "parent_user_id")) {
      EXPECT_TRUE(IsUser(Str(m, "parent_user_id"))) << key;
    }
  }
  for (const auto& [id, c] : Reg("state_channel")) {
    if (Bool(c, "is_im")) {
      // Every direct conversation's other participant exists.
      EXPECT_TRUE(IsUser(Str(c, "user"))) << id;
    }
  }
  for (const auto& [key, r] : Reg("state_reaction")) {
    for (const auto& u : Strings(r, "users")) {
      EXPECT_TRUE(IsUser(u)) << key;
      // Each user in a reaction exists, belongs to the reaction's channel, and is a person rather
      // than a bot.
      EXPECT_TRUE(Member(Str(r, "channel"), u)) << key;
      EXPECT_FALSE(Bool(*Rec("state_user", u), "is_bot")) << key;
    }
  }
}

}  // namespace
