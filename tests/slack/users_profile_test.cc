// users.profile.get, users.profile.set, users.setPhoto, users.deletePhoto and
// users.identity over small hand-made worlds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"
#include "twin/text.h"

namespace twin::testing {
namespace {

// The default token for Set, Photo and most calls; tests send "xoxb-1" instead where a bot token
// must be refused.
constexpr const char* kUserToken = "xoxp-1";

std::string Stored(SlackTwin& t, std::string_view key, std::string_view field) {
  MapRef r = t.store().Get("state_user", key);
  if (r == nullptr) return "<none>";
  const Value* p = Value(r).Find("profile");
  const Value* v = p ? p->Find(field) : nullptr;
  return v ? json::ToString(*v) : "";
}

// The default caller is a copy of the bot user under "member"; an admin, a
// colleague, and the team.
void PutWorld(SlackTwin& t) {
  // "member" and "UBOT" hold identical records, which lets tests see which one a method writes:
  // profile.set and deletePhoto write the id-keyed UBOT, while setPhoto writes under "member".
  t.Put(
      "state_user", "member",
      R"({"id":"UBOT","name":"bot","team_id":"T1","profile":{"display_name":"Bot","email":null}})");
  t.Put(
      "state_user", "UBOT",
      R"({"id":"UBOT","name":"bot","team_id":"T1","profile":{"display_name":"Bot","email":null}})");
  // is_admin is a real boolean here. UADM has no profile and serves as the actor for admin edits
  // of U1.
  t.Put("state_user", "UADM", R"({"id":"UADM","name":"adm","team_id":"T1","is_admin":true})");
  // X1 is an object field and X2 a plain string. profile.get keeps only X1, so field entries that
  // are not objects are left out.
  t.Put("state_user", "U1",
        R"({"id":"U1","name":"ana","real_name":"Ana","team_id":"T1","profile":{"title":"Lead",)"
        R"("fields":{"X1":{"alt":"a","value":"v","label":"L"},"X2":"drop"}}})");
  // The team that users.identity reports in its team block.
  t.Put("state_team", "T1", R"({"id":"T1","name":"Studio"})");
}

// Only the body is required, so each case can vary just the headers or the token it probes.
Answer Set(SlackTwin& t, const std::string& body, const Fields& headers = kJSONType,
           const std::string& token = kUserToken) {
  return t.Post("/users.profile.set", body, headers, token);
}

// users.profile.get

TEST(UsersProfileGet, AnswersTheWholeProfile) {
  // A bare world with no "member" record and no team, where the user has no profile, so the answer
  // shows every default member.
  SlackTwin t;
  t.Put("state_user", "U2", R"({"id":"U2","name":"n","real_name":"R"})");
  // The padded " U2 " still finds U2, so the user argument is trimmed before lookup.
  Answer a = t.Get("/users.profile.get", {{"user", " U2 "}});
  ASSERT_THAT(a, IsOk()) << a.body;
  // display_name and its _normalized copy fall back to the record's name "n", and real_name
  // mirrors the record's real_name. Keys come out in sorted order.
  EXPECT_EQ(At(a, "profile"),
            R"({"always_active":false,"avatar_hash":"","display_name":"n",)"
            R"("display_name_normalized":"n","email":null,"fields":{},"first_name":"",)"
            R"("huddle_state":null,"huddle_state_expiration_ts":null,"image_192":"",)"
            R"("image_24":"","image_32":"","image_48":"","image_512":"","image_72":"",)"
            R"("last_name":"","phone":"","pronouns":null,"real_name":"R",)"
            R"("real_name_normalized":"R","skype":"","start_date":null,)"
            R"("status_clear_on_focus_end":false,"status_emoji":"",)"
            R"("status_emoji_display_info":[],"status_expiration":0,"status_text":"",)"
            R"("status_text_canonical":"","title":""})");
}

TEST(UsersProfileGet, FieldsLabelsAndTheCaller) {
  SlackTwin t;
  PutWorld(t);
  // include_labels is trimmed and read case-insensitively: " TRUE " keeps each field's label,
  // while an empty value drops it. X2 is missing either way.
  EXPECT_EQ(At(t.Get("/users.profile.get", {{"user", "U1"}, {"include_labels", " TRUE "}}),
               "profile.fields"),
            R"({"X1":{"alt":"a","label":"L","value":"v"}})");
  EXPECT_EQ(
      At(t.Get("/users.profile.get", {{"user", "U1"}, {"include_labels", ""}}), "profile.fields"),
      R"({"X1":{"alt":"a","value":"v"}})");
  // With no user argument the answer is the caller's own profile, here display name Bot.
  EXPECT_EQ(At(t.Get("/users.profile.get", {}), "profile.display_name"), R"("Bot")");
  struct Case {
    const char* name;
    Fields query;
    Fields headers;
    const char* token;
    const char* error;
  };
  // Every row runs against the same world. A repeated argument fails as invalid_arguments instead
  // of taking one value, "yes" is refused for include_labels, an actor header naming no record
  // gives user_not_found, and two Authorization headers with an empty token give not_authed.
  const Case cases[] = {
      {"user_twice", {{"user", "U1"}, {"user", "U1"}}, {}, "xoxb-1", "invalid_arguments"},
      {"labels_twice",
       {{"include_labels", "1"}, {"include_labels", "1"}},
       {},
       "xoxb-1",
       "invalid_arguments"},
      {"labels_yes", {{"include_labels", "yes"}}, {}, "xoxb-1", "invalid_arguments"},
      {"unknown_user", {{"user", "U404"}}, {}, "xoxb-1", "user_not_found"},
      {"unknown_actor", {}, {{"X-Quelvo-Actor", "nobody"}}, "xoxb-1", "user_not_found"},
      {"unusable", {}, {{"Authorization", "Bearer a"}, {"Authorization", "b"}}, "", "not_authed"},
  };
  for (const Case& c : cases) {
    // The case name is streamed so a failing row can be identified.
    EXPECT_THAT(t.Get("/users.profile.get", c.query, c.token, c.headers), HasError(c.error))
        << c.name;
  }
}

// users.profile.set

TEST(UsersProfileSet, MergesIntoTheIdKeyedRecordAndRenders) {
  SlackTwin t;
  PutWorld(t);
  // The list-valued member "n" is stored as given and rendered back unchanged beside the known
  // keys.
  Answer a = Set(t, R"({"profile":{"title":"Chief","n":[1,{"x":2.5}]}})");
  ASSERT_THAT(a, IsOk()) << a.body;
  // The answer carries the caller's name as username. In the set answer huddle_state renders as
  // "default_unset", where profile.get in a bare world gave null.
  EXPECT_EQ(At(a, "username"), R"("bot")");
  EXPECT_EQ(At(a, "profile.title"), R"("Chief")");
  EXPECT_EQ(At(a, "profile.huddle_state"), R"("default_unset")");
  EXPECT_EQ(At(a, "profile.email"), "null");
  EXPECT_EQ(At(a, "profile.n"), R"([1,{"x":2.5}])");
  EXPECT_EQ(At(a, "profile.display_name"), R"("Bot")");
  EXPECT_EQ(At(a, "profile.status_expiration"), "0");
  // The copy that named the caller keeps its old profile.
  EXPECT_EQ(Stored(t, "UBOT", "title"), R"("Chief")");
  // The "member" profile has no title, so "" shows that record was not written.
  EXPECT_EQ(Stored(t, "member", "title"), "");
  // Readers tolerate the stored list under a text key.
  EXPECT_THAT(t.Get("/users.info", {{"user", "UBOT"}}), IsOk());
}

TEST(UsersProfileSet, ProfileTextNameValueAndForms) {
  SlackTwin t;
  PutWorld(t);
  // A form body carries the profile as JSON text. The text is padded with spaces and is still
  // parsed.
  EXPECT_THAT(Set(t, FormBody({{"profile", R"( {"phone":"123"} )"}}), kFormType), IsOk());
  EXPECT_EQ(Stored(t, "UBOT", "phone"), R"("123")");
  // A name with no value sets that member to the empty string.
  EXPECT_THAT(Set(t, FormBody({{"name", "title"}}), kFormType), IsOk());
  EXPECT_EQ(Stored(t, "UBOT", "title"), R"("")");
  // With profile null, the name/value pair applies, and the answer shows the new member "mine".
  Answer own = Set(t, R"({"name":"mine","value":"x","profile":null})");
  EXPECT_EQ(At(own, "profile.mine"), R"("x")");
  // Both status fields cleared together pass.
  EXPECT_THAT(Set(t, R"({"profile":{"status_text":"","status_emoji":null}})"), IsOk());
  // 100 code points pass, however many bytes.
  std::string hundred;
  // Each é is two bytes in UTF-8, so this is 200 bytes and 100 code points. The error table uses
  // 101 to reach too_long.
  for (int i = 0; i < 100; ++i) hundred += "é";
  EXPECT_THAT(Set(t, R"({"profile":{"status_text":")" + hundred + R"(","status_emoji":":x:"}})"),
              IsOk());
  // Editing another user by id: the caller's own id needs nothing, an admin may.
  EXPECT_THAT(Set(t, R"({"user":"UBOT","profile":{"a":1}})"), IsOk());
  // UADM, as the actor, edits U1, and the write lands in U1's own record.
  EXPECT_THAT(Set(t, R"({"user":"U1","profile":{"title":"By admin"}})",
                  {kJSONType[0], {"X-Quelvo-Actor", "UADM"}}),
              IsOk());
  EXPECT_EQ(Stored(t, "U1", "title"), R"("By admin")");
}

TEST(UsersProfileSet, ADeeplyNestedValueStoresAndReadsBack) {
  SlackTwin t;
  PutWorld(t);
  // The 9990 nested lists plus the two enclosing objects give a depth of 9992. This stays under
  // the depth that the too_deep case (10001 lists inside one object) exceeds.
  const std::string deep = std::string(9990, '[') + std::string(9990, ']');
  ASSERT_THAT(Set(t, R"({"profile":{"deep":)" + deep + "}}"), IsOk());
  Answer listed = t.Get("/users.list", {});
  ASSERT_THAT(listed, IsOk());
  // users.list must emit the nested value verbatim. Searching for the whole bracket string shows
  // nothing was cut off.
  EXPECT_NE(listed.body.find(deep), std::string::npos);
  EXPECT_THAT(t.Get("/users.profile.get", {{"user", "UBOT"}}), IsOk());
}

// Large profiles whose keys interleave merge member by member: the given
// value wins, every other stored member stays, and the answer renders the
// whole merged profile over the defaults.
TEST(UsersProfileSet, LargeInterleavedProfilesMerge) {
  SlackTwin t;
  PutWorld(t);
  // Keys are zero-padded to six digits so their text order matches their numeric order, for
  // example key(7) is "k000007".
  constexpr int kKeys = 40000;
  auto key = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%06d", i);
    return std::string(buf);
  };
  std::string evens = R"({"profile":{)";
  // Writes 20000 even keys, each "old", plus a title of "t".
  for (int i = 0; i < kKeys; i += 2) evens += "\"" + key(i) + R"(":"old",)";
  evens += R"("title":"t"}})";
  ASSERT_THAT(Set(t, evens), IsOk());
  // Odd keys, every tenth even key again, and a key past them all.
  std::string odds = R"({"profile":{)";
  for (int i = 1; i < kKeys; i += 2) odds += "\"" + key(i) + R"(":"new",)";
  // Each tenth even key, 4000 in all, is sent again as "again" and must override the stored "old".
  // The odd keys are new.
  for (int i = 0; i < kKeys; i += 10) odds += "\"" + key(i) + R"(":"again",)";
  odds += R"("zz":1}})";
  Answer a = Set(t, odds);
  ASSERT_THAT(a, IsOk());
  MapRef stored = t.store().Get("state_user", "UBOT")->at("profile").map();
  // display_name, email, title, zz and the numbered keys.
  EXPECT_EQ(stored->size(), static_cast<std::size_t>(kKeys + 4));
  // The expected values trace as follows: 0 and 10 are multiples of ten, so "again"; 2, 12 and
  // 39998 are even, so "old"; 1, 11 and 39999 are odd, so "new".
  for (int i : {0, 1, 2, 10, 11, 12, kKeys - 2, kKeys - 1}) {
    const char* want = i % 10 == 0 ? "again" : i % 2 == 0 ? "old" : "new";
    EXPECT_EQ(AsString(stored->at(key(i))), want) << i;
  }
  EXPECT_EQ(Stored(t, "UBOT", "display_name"), R"("Bot")");
  EXPECT_EQ(Stored(t, "UBOT", "title"), R"("t")");
  EXPECT_EQ(Stored(t, "UBOT", "zz"), "1");
  // Each key must be strictly greater than the one before, so the merged map stays sorted with no
  // duplicates. The empty string precedes every key, so the first comparison passes.
  std::string previous;
  for (const auto& [k, v] : *stored) {
    EXPECT_LT(previous, k.str());
    previous = k.str();
  }
  const Value* rendered = a.json.Find("profile");
  ASSERT_NE(rendered, nullptr);
  // The 29 defaults, of which the profile holds display_name, email and title.
  EXPECT_EQ(rendered->map()->size(), static_cast<std::size_t>(kKeys + 4 + 29 - 3));
  EXPECT_EQ(At(a, "profile.k000010"), R"("again")");
  // phone exists only among the defaults and renders as "". email keeps the null stored by
  // PutWorld.
  EXPECT_EQ(At(a, "profile.phone"), R"("")");
  EXPECT_EQ(At(a, "profile.email"), "null");
}

TEST(UsersProfileSet, ErrorsComeInTheirOrderAndWriteNothing) {
  // The 10001 nested lists inside {"profile": give a depth of 10002, which fails as invalid_json.
  // The same brackets sent as profile text fail as invalid_profile instead.
  std::string deep(10001, '[');
  deep += std::string(10001, ']');
  std::string too_long;
  // Builds 101 two-byte code points, one past the 100 that pass.
  for (int i = 0; i < 101; ++i) too_long += "é";
  struct Case {
    const char* name;
    std::string body;
    Fields headers;
    std::string token;
    const char* error;
  };
  // Two Authorization headers with an empty token make the credential unusable. With these headers
  // a "[1]" body still gets json_not_object and "{}" gets invalid_auth, so the body's shape is
  // judged before the credential.
  const Fields two_keys = {kJSONType[0], {"Authorization", "Bearer a"}, {"Authorization", "b"}};
  // Every row causes one failure. U1S lacks users.profile:write and so gets missing_scope. The
  // text "null", a list text or a number are not object profiles. UTXT's is_admin is the text
  // "true", which does not count. Even an admin gets not_admin when the target U404 does not
  // exist.
  const Case cases[] = {
      {"bad_json", "{", kJSONType, kUserToken, "invalid_json"},
      {"too_deep", R"({"profile":)" + deep + "}", kJSONType, kUserToken, "invalid_json"},
      {"unaccepted", "a=1", {{"Content-Type", "text/plain"}}, kUserToken, "invalid_json"},
      {"form_without_equals", "profile", kFormType, kUserToken, "invalid_json"},
      {"not_object", "[1]", two_keys, "", "json_not_object"},
      {"unusable", "{}", two_keys, "", "invalid_auth"},
      {"no_caller", "{}", {kJSONType[0], {"X-Quelvo-Actor", "nobody"}}, kUserToken, "invalid_auth"},
      {"scope", "{}", {kJSONType[0], {"X-Quelvo-Actor", "U1S"}}, kUserToken, "missing_scope"},
      {"profile_blank", R"({"profile":"  "})", kJSONType, kUserToken, "invalid_profile"},
      {"profile_null_text", R"({"profile":"null"})", kJSONType, kUserToken, "invalid_profile"},
      {"profile_list_text", R"({"profile":"[1]"})", kJSONType, kUserToken, "invalid_profile"},
      {"profile_not_json", R"({"profile":"{x"})", kJSONType, kUserToken, "invalid_profile"},
      {"profile_deep_text", R"({"profile":")" + deep + R"("})", kJSONType, kUserToken,
       "invalid_profile"},
      {"profile_number", R"({"profile":5})", kJSONType, kUserToken, "invalid_profile"},
      {"one_status_cleared", R"({"profile":{"status_text":""}})", kJSONType, kUserToken,
       "must_clear_both_status_text_and_status_emoji"},
      {"status_too_long",
       R"({"profile":{"status_text":")" + too_long + R"(","status_emoji":":x:"}})", kJSONType,
       kUserToken, "too_long"},
      {"not_admin", R"({"user":"U1","profile":{"a":1}})", kJSONType, kUserToken, "not_admin"},
      {"admin_text",
       R"({"user":"U1","profile":{"a":1}})",
       {kJSONType[0], {"X-Quelvo-Actor", "UTXT"}},
       kUserToken,
       "not_admin"},
      {"admin_unknown_target",
       R"({"user":"U404","profile":{"a":1}})",
       {kJSONType[0], {"X-Quelvo-Actor", "UADM"}},
       kUserToken,
       "not_admin"},
      {"bot_token", R"({"profile":{"a":1}})", kJSONType, "xoxb-1", "not_allowed_token_type"},
  };
  for (const Case& c : cases) {
    // A fresh world for each case means a write leaked by one row cannot hide another. The two
    // checks below confirm the member "a" never reached UBOT or U1.
    SlackTwin t;
    PutWorld(t);
    t.Put("state_user", "U1S", R"({"id":"U1S","scopes":"users:read, users.profile:read"})");
    t.Put("state_user", "UTXT", R"({"id":"UTXT","is_admin":"true"})");
    Answer a = Set(t, c.body, c.headers, c.token);
    EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
    EXPECT_EQ(Stored(t, "UBOT", "a"), "") << c.name;
    EXPECT_EQ(Stored(t, "U1", "a"), "") << c.name;
  }
  SlackTwin t;
  // The list scopes are trimmed and joined with ", " in provided, unlike deletePhoto's "," seen
  // later.
  t.Put("state_user", "U1S", R"({"id":"U1S","scopes":["users:read"," users.profile:write"]})");
  Answer a = Set(t, "{}", {kJSONType[0], {"X-Quelvo-Actor", "U1S"}});
  EXPECT_EQ(At(a, "provided"), R"("users:read, users.profile:write")");
}

// users.setPhoto and users.deletePhoto

std::string Png(unsigned width, unsigned height, std::size_t size = 24) {
  // Starts with the fixed 8-byte signature and zero-fills up to size. When size is at least 24,
  // width goes big-endian into bytes 16 to 19 and height into bytes 20 to 23, so 6000 becomes 00
  // 00 17 70. Below 24 bytes no dimensions are written, and short_png_unchecked shows such an
  // image is still accepted.
  std::string b("\x89PNG\r\n\x1a\n", 8);
  b.resize(size, '\0');
  for (int i = 0; i < 4 && size >= 24; ++i) {
    b[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    b[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  return b;
}

// controls adds two bytes each and separators one byte each, followed by a final ';'. Fifty of
// either kind pass and 51 fail with too_many_frames.
std::string Gif(int controls, int separators) {
  std::string b = "GIF89a";
  b += std::string("\x01\x00\x01\x00", 4);
  for (int i = 0; i < controls; ++i) b += "\x21\xF9";
  for (int i = 0; i < separators; ++i) b += "\x2C";
  return b + ";";
}

// Wraps the image JSON and any extra members into {"image":...}, appends the JSON content type
// after the given headers, and always sends the user token.
Answer Photo(SlackTwin& t, const std::string& image_json, const std::string& extra = "",
             const Fields& headers = {}) {
  Fields h = headers;
  h.push_back(kJSONType[0]);
  return t.Post("/users.setPhoto", R"({"image":)" + image_json + extra + "}", h, kUserToken);
}

// Quotes the base64 text so it lands in the body as a JSON string.
std::string B64(std::string_view bytes) { return "\"" + text::Base64Encode(bytes) + "\""; }

TEST(UsersSetPhoto, StoresTheAvatarUnderTheActor) {
  SlackTwin t;
  PutWorld(t);
  // A data: URL prefix in front of the base64 is accepted.
  Answer a = Photo(t, "\"data:image/png;base64," + text::Base64Encode(Png(1, 1)) + "\"");
  ASSERT_THAT(a, IsOk()) << a.body;
  // The hash and the URLs built from it are compared as literals, so they must come out the same
  // in every fresh twin.
  EXPECT_EQ(At(a, "profile.avatar_hash"), R"("79b97f4a7c15")");
  EXPECT_EQ(At(a, "profile.image_1024"),
            R"("https://avatars.slack-edge.com/2026-03-01/79b97f4a7c15_1024.jpg")");
  // The answer profile holds exactly 9 members, not the full defaults that profile.set renders.
  EXPECT_EQ(a.json.Find("profile")->map()->size(), 9u);
  // setPhoto writes under the "member" key and keeps display_name there, leaving UBOT untouched,
  // the reverse of profile.set.
  EXPECT_EQ(Stored(t, "member", "image_original"),
            R"("https://avatars.slack-edge.com/2026-03-01/79b97f4a7c15_original.jpg")");
  EXPECT_EQ(Stored(t, "member", "display_name"), R"("Bot")");
  EXPECT_EQ(Stored(t, "UBOT", "avatar_hash"), "");
  // An image given as an object whose data.content holds the base64 is also accepted.
  Answer b = Photo(t, R"({"data":{"content":)" + B64(Gif(1, 0)) + "}}");
  EXPECT_EQ(At(b, "profile.avatar_hash"), R"("f372fe94f82a")");
  // An actor naming a user by id rather than by key writes under that key.
  t.Put("state_user", "keyed", R"({"id":"UK","profile":{"title":"t"}})");
  EXPECT_THAT(Photo(t, B64(Png(2, 2)), "", {{"X-Quelvo-Actor", "UK"}}), IsOk());
  EXPECT_EQ(Stored(t, "keyed", "avatar_hash"), R"("6d2c7ddf743f")");
  EXPECT_EQ(Stored(t, "keyed", "title"), R"("t")");
  // An actor naming no record gets one holding only the profile.
  EXPECT_THAT(Photo(t, B64(Png(2, 2)), "", {{"X-Quelvo-Actor", "newbie"}}), IsOk());
  EXPECT_EQ(json::ToString(Value(t.store().Get("state_user", "newbie"))).substr(0, 12),
            R"({"profile":{)");
}

TEST(UsersSetPhoto, ImageChecks) {
  // The first segment's length field is too short, yet the image is accepted without its
  // dimensions being read. jpeg_big carries the dimensions given in its trailing comment.
  std::string jpeg_bad_segment("\xFF\xD8\xFF\xE0\x00\x01", 6);
  jpeg_bad_segment.resize(32, '\0');
  std::string jpeg_big("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x0A\x17\x71", 11);  // 10 x 6001
  jpeg_big.resize(32, '\0');
  struct Case {
    const char* name;
    std::string image;
    std::string extra;
    const char* error;  // nullptr: accepted
  };
  // Rows with a nullptr error must pass. A crop_x of 0 and a crop_y text of "2.5" are accepted,
  // while zero width, negatives, empty text, booleans and null are refused. A null or blank image
  // is invalid_arguments, but a number is bad_image. 6000 per side passes and 6001 is too_large,
  // as is a width with its top bit set.
  const Case cases[] = {
      {"max_side", B64(Png(6000, 6000)), "", nullptr},
      {"short_png_unchecked", B64(Png(0, 0, 20)), "", nullptr},
      {"jpeg_short_segment_unchecked", B64(jpeg_bad_segment), "", nullptr},
      {"url_safe_unpadded", "\"" + text::Base64RawURLEncode(Png(3, 3)) + "\"", "", nullptr},
      {"fifty_frames", B64(Gif(50, 0)), "", nullptr},
      {"crop_x_zero", B64(Png(1, 1)), R"(,"crop_x":0,"crop_y":"2.5")", nullptr},
      {"missing", "null", "", "invalid_arguments"},
      {"blank", R"("  ")", "", "invalid_arguments"},
      {"crop_w_zero", B64(Png(1, 1)), R"(,"crop_w":0)", "invalid_arguments"},
      {"crop_x_negative", B64(Png(1, 1)), R"(,"crop_x":-1)", "invalid_arguments"},
      {"crop_y_empty", B64(Png(1, 1)), R"(,"crop_y":"")", "invalid_arguments"},
      {"crop_x_bool", B64(Png(1, 1)), R"(,"crop_x":true)", "invalid_arguments"},
      {"crop_x_null", B64(Png(1, 1)), R"(,"crop_x":null)", "invalid_arguments"},
      {"not_base64", R"("hello")", "", "bad_image"},
      {"number", "5", "", "bad_image"},
      {"base64_of_text", B64("plain text"), "", "bad_image"},
      {"zero_width", B64(Png(0, 10)), "", "bad_image"},
      {"too_wide", B64(Png(6001, 10)), "", "too_large"},
      {"png_high_bit", B64(Png(0x80000000u, 10)), "", "too_large"},
      {"jpeg_too_tall", B64(jpeg_big), "", "too_large"},
      {"gif_controls", B64(Gif(51, 0)), "", "too_many_frames"},
      {"gif_separators", B64(Gif(0, 51)), "", "too_many_frames"},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    PutWorld(t);
    Answer a = Photo(t, c.image, c.extra);
    if (c.error == nullptr) {
      EXPECT_THAT(a, IsOk()) << c.name << ": " << a.body;
    } else {
      EXPECT_THAT(a, HasError(c.error)) << c.name << ": " << a.body;
      EXPECT_EQ(Stored(t, "member", "avatar_hash"), "") << c.name;
      // The hash sequence still reads 1, so a refused image draws no hash number.
      EXPECT_EQ(t.regs().NextSeq("user_avatar_hash"), 1) << c.name;
    }
  }
}

TEST(UsersSetPhoto, CredentialScopeAndBodyComeFirst) {
  SlackTwin t;
  PutWorld(t);
  // A blank scopes text is reported as provided "users:read". Because the broken "{" body still
  // gets a scope error, scopes are checked before the body is parsed.
  t.Put("state_user", "member", R"({"id":"UBOT","scopes":" "})");
  EXPECT_EQ(At(Photo(t, "{"), "provided"), R"("users:read")");
  t.Put("state_user", "member", R"({"id":"UBOT","scopes":"users.profile:write"})");
  EXPECT_THAT(Photo(t, "{"), HasError("invalid_json"));
  EXPECT_THAT(t.Post("/users.setPhoto", "[1]", kJSONType, kUserToken),
              HasError("json_not_object"));
  EXPECT_THAT(t.Call("POST", "/users.setPhoto", "{}",
                     {kJSONType[0], {"Authorization", "Bearer a"}, {"Authorization", "b"}}),
              HasError("invalid_auth"));
  // Post with no token argument is refused as not_allowed_token_type.
  EXPECT_THAT(t.Post("/users.setPhoto", "{}", kJSONType), HasError("not_allowed_token_type"));
}

TEST(UsersDeletePhoto, ResetsTheIdKeyedRecord) {
  SlackTwin t;
  PutWorld(t);
  // deletePhoto writes this id-keyed record, not "member", as the last check of the test confirms.
  t.Put("state_user", "UBOT",
        R"({"id":"UBOT","profile":{"image_1024":"keep","image_original":"gone","title":"t"}})");
  ASSERT_THAT(t.Get("/users.deletePhoto", {}, kUserToken), IsOk());
  // The reset sets a fixed hash, removes image_original, sets is_custom_image to false and sets
  // image_48 to a default URL. image_1024 is left as "keep".
  EXPECT_EQ(Stored(t, "UBOT", "avatar_hash"), R"("g0000000000")");
  EXPECT_EQ(Stored(t, "UBOT", "image_original"), "");
  EXPECT_EQ(Stored(t, "UBOT", "is_custom_image"), "false");
  EXPECT_EQ(Stored(t, "UBOT", "image_1024"), R"("keep")");
  EXPECT_EQ(Stored(t, "UBOT", "image_48"),
            R"("https://a.slack-edge.com/80588/img/avatars/ava_0000-48.png")");
  Answer get = t.Get("/users.profile.get", {{"user", "UBOT"}});
  EXPECT_EQ(At(get, "profile.is_custom_image"), "false");
  EXPECT_EQ(At(get, "profile.image_original"), "");
  EXPECT_EQ(Stored(t, "member", "avatar_hash"), "");
  // No caller record: ok, nothing written. Scopes and tokens refuse first.
  EXPECT_THAT(t.Get("/users.deletePhoto", {}, kUserToken, {{"X-Quelvo-Actor", "nobody"}}), IsOk());
  EXPECT_EQ(t.store().Get("state_user", "nobody"), nullptr);
  EXPECT_THAT(t.Get("/users.deletePhoto", {}, "xoxb-1"), HasError("not_allowed_token_type"));
  EXPECT_THAT(
      t.Get("/users.deletePhoto", {}, "", {{"Authorization", "Bearer a"}, {"Authorization", "b"}}),
      HasError("invalid_auth"));
  // List scopes are trimmed and joined with "," and no space. The refusal writes no avatar_hash.
  t.Put("state_user", "UBOT", R"({"id":"UBOT","scopes":["a"," b "]})");
  Answer refused = t.Get("/users.deletePhoto", {}, kUserToken);
  EXPECT_EQ(At(refused, "provided"), R"("a,b")");
  EXPECT_EQ(Stored(t, "UBOT", "avatar_hash"), "");
}

// users.identity

TEST(UsersIdentity, AnswersTheCallerAndTeam) {
  SlackTwin t;
  PutWorld(t);
  Answer a = t.Get("/users.identity", {}, kUserToken);
  // The whole body is compared, trailing newline included. Before any photo the user block holds
  // only id and name.
  EXPECT_EQ(a.body,
            R"({"ok":true,"team":{"id":"T1","name":"Studio"},"user":{"id":"UBOT","name":"bot"}})"
            "\n");
  // A token of no known kind passes the gate; a bot token does not.
  EXPECT_THAT(t.Get("/users.identity", {}, "other-token"), IsOk());
  EXPECT_THAT(t.Get("/users.identity", {}, "xoxb-1"), HasError("not_allowed_token_type"));
  // With other records present, an actor header naming no record gives invalid_auth, unlike the
  // one-record world at the end of the next test.
  EXPECT_THAT(t.Get("/users.identity", {}, kUserToken, {{"X-Quelvo-Actor", "nobody"}}),
              HasError("invalid_auth"));
  // After a photo the images come from the profile; the e-mail too.
  ASSERT_THAT(Photo(t, B64(Png(1, 1))), IsOk());
  Answer b = t.Get("/users.identity", {}, kUserToken);
  EXPECT_EQ(At(b, "user.image_24"),
            R"("https://avatars.slack-edge.com/2026-03-01/79b97f4a7c15_24.jpg")");
  // image_original renders "" even though setPhoto stored one in the profile.
  EXPECT_EQ(At(b, "user.image_original"), "");
}

TEST(UsersIdentity, ScopesInactivityAndTheOnlyRecord) {
  struct Case {
    const char* name;
    const char* caller;
    const char* team;
    const char* want;  // the error, or "" for ok
    const char* provided;
  };
  // identity.email alone is enough. A number under scopes makes the check fall back to
  // token_scopes. Scopes are judged before inactivity, as deleted_without_scope shows. deleted, a
  // "deactivated" status, is_active false or a deleted team give account_inactive, but deleted as
  // the text "true" does not.
  const Case cases[] = {
      {"email_scope", R"({"id":"U","scopes":["identity.email"]})", R"({"id":"T1"})", "", ""},
      {"other_scopes", R"({"id":"U","scopes":"a, b"})", R"({"id":"T1"})", "missing_scope", "a,b"},
      {"blank_scopes", R"({"id":"U","scopes":" "})", R"({"id":"T1"})", "missing_scope", ""},
      {"number_then_token_scopes", R"({"id":"U","scopes":5,"token_scopes":"x"})", R"({"id":"T1"})",
       "missing_scope", "x"},
      {"deleted_without_scope", R"({"id":"U","deleted":true,"scopes":"a"})", R"({"id":"T1"})",
       "missing_scope", "a"},
      {"deleted", R"({"id":"U","deleted":true})", R"({"id":"T1"})", "account_inactive", ""},
      {"deactivated", R"({"id":"U","status":"deactivated"})", R"({"id":"T1"})", "account_inactive",
       ""},
      {"not_active", R"({"id":"U","is_active":false})", R"({"id":"T1"})", "account_inactive", ""},
      {"deleted_text", R"({"id":"U","deleted":"true"})", R"({"id":"T1"})", "", ""},
      {"team_deleted", R"({"id":"U","team_id":"T1"})", R"({"id":"T1","deleted":true})",
       "account_inactive", ""},
  };
  for (const Case& c : cases) {
    SlackTwin t;
    t.Put("state_user", "member", c.caller);
    t.Put("state_team", "T1", c.team);
    Answer a = t.Get("/users.identity", {}, kUserToken);
    // An empty want string means the call must succeed.
    if (*c.want == '\0') {
      EXPECT_THAT(a, IsOk()) << c.name << ": " << a.body;
    } else {
      EXPECT_THAT(a, HasError(c.want)) << c.name << ": " << a.body;
      if (std::string(c.want) == "missing_scope") {
        // needed is always identity:read, and provided joins the scopes with "," and no spaces.
        EXPECT_EQ(At(a, "needed"), R"("identity:read")") << c.name;
        EXPECT_EQ(At(a, "provided"), "\"" + std::string(c.provided) + "\"") << c.name;
      }
    }
  }
  // In a world of one user record an unknown actor answers as that user; a
  // missing team leaves the user's team id and no name.
  SlackTwin t;
  // U7 is the only user record, so the unknown actor resolves to it. T9 has no record, so the team
  // block holds only the id. The top-level email is empty, so email comes from the profile, and
  // with no name field the name comes from the profile's real_name.
  t.Put("state_user", "U7",
        R"({"id":"U7","team_id":"T9","email":"","profile":{"email":"p@x","real_name":"P"}})");
  Answer a = t.Get("/users.identity", {}, kUserToken, {{"X-Quelvo-Actor", "nobody"}});
  EXPECT_EQ(a.body, R"({"ok":true,"team":{"id":"T9"},"user":{"email":"p@x","id":"U7","name":"P"}})"
                    "\n");
}

}  // namespace
}  // namespace twin::testing
