// The files family through the real pipeline: announcing an upload,
// completing and sharing it, reading, listing and deleting files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/json.h"
#include "twin/page.h"
#include "twin/text.h"

namespace twin::testing {
namespace {

// Each constant is the request path a test sends to the twin; Raw, PostForm, Get and Call pass it
// on unchanged.
constexpr char kUpload[] = "/files.getUploadURLExternal";
constexpr char kComplete[] = "/files.completeUploadExternal";
constexpr char kInfo[] = "/files.info";
constexpr char kList[] = "/files.list";
constexpr char kDelete[] = "/files.delete";

// Whole records are compared as JSON text, so the expected strings below depend on ToString
// writing object keys in sorted order, as every expectation here shows.
std::string Json(const Value& v) { return json::ToString(v); }
// A missing record prints as "null", so a deleted or unknown key can be compared as text without
// dereferencing an empty MapRef.
std::string Json(const MapRef& r) { return r ? json::ToString(Value(r)) : "null"; }

// A tiny world: a team, the default caller (U1) and its id-keyed record,
// another user, an admin, a restricted user, a channel the caller belongs to
// (C1), one it does not (C2), a private channel, and two world files shared
// by U2.
class FilesWorld : public ::testing::Test {
 protected:
  // The caller's record sits under both "member" and "U1". The scope tests for getUploadURL, info
  // and delete rewrite "member", while CompleteUpload rewrites "U1", so both keys must exist and
  // start out equal.
  FilesWorld() {
    t_.Put("state_team", "T1", R"({"id":"T1","name":"Studio","domain":"studio"})");
    t_.Put("state_user", "member", R"({"id":"U1","name":"me","team_id":"T1","is_admin":false})");
    t_.Put("state_user", "U1", R"({"id":"U1","name":"me","team_id":"T1","is_admin":false})");
    t_.Put("state_user", "U2", R"({"id":"U2","name":"ana","team_id":"T1","is_admin":false})");
    t_.Put("state_user", "U3", R"({"id":"U3","name":"boss","team_id":"T1","is_admin":true})");
    // U4 is restricted and has no team_id; announcing an upload as U4 is refused with
    // file_uploads_disabled.
    t_.Put("state_user", "U4", R"({"id":"U4","name":"temp","is_restricted":true})");
    // is_admin here is the text "true", not a boolean; the delete test shows that U5 still cannot
    // delete another user's file.
    t_.Put("state_user", "U5", R"({"id":"U5","name":"textadmin","is_admin":"true"})");
    // is_member is false, yet the caller can share into C1 through the membership record keyed
    // "C1:U1"; C2 has no such record and gives not_in_channel.
    t_.Put("state_channel", "C1", R"({"id":"C1","name":"general","is_member":false})");
    t_.Put("state_membership", "C1:U1", R"({"channel":"C1","user":"U1"})");
    t_.Put("state_channel", "C2", R"({"id":"C2","name":"elsewhere","is_member":false})");
    t_.Put("state_channel", "G3", R"({"id":"G3","name":"secret","is_private":true})");
    // FW1 is owned by U2, was created at 1772000000 for the ts filters, and has a public share in
    // C1; its stored comments_count of 7 is not what files.info reports.
    t_.Put(
        "state_file", "FW1",
        R"({"id":"FW1","name":"plan.xlsx","title":"Plan","user":"U2","size":10,)"
        R"("created":1772000000,"timestamp":1772000000,"mode":"hosted","mimetype":"x",)"
        R"("filetype":"xlsx","pretty_type":"Excel","channels":["C1"],"groups":[],"ims":[],)"
        R"("shares":{"public":{"C1":[{"ts":"1.000001","channel_name":"general","team_id":"T1"}]}},)"
        R"("is_public":true,"comments_count":7})");
    // FW2 was created exactly at the ts_from boundary 1772100000 used by the list tests, and it is
    // shared only privately in G3.
    t_.Put("state_file", "FW2",
           R"({"id":"FW2","name":"pic.png","user":"U2","created":1772100000,"mode":"hosted",)"
           R"("filetype":"png","channels":[],"groups":["G3"],"ims":[],)"
           R"("shares":{"private":{"G3":[{"ts":"1.000002"}]}},"is_public":false})");
  }

  // Posts a form with the default test token; extra headers let a test switch the actor or add
  // another Authorization header.
  Answer Announce(const Fields& f, const Fields& headers = {}) {
    return t_.PostForm(kUpload, f, "xoxb-test", headers);
  }
  // A new file owned by the default caller; returns its id.
  std::string NewFile(const std::string& name = "notes.md") {
    // Length 3 makes later completions report size 3. EXPECT is used here because gtest's ASSERT
    // macros cannot appear in a function that returns a value.
    Answer a = Announce({{"filename", name}, {"length", "3"}});
    EXPECT_THAT(a, IsOk());
    return AsString(*a.json.Find("file_id"));
  }
  Answer Complete(const Fields& f, const Fields& headers = {}) {
    return t_.PostForm(kComplete, f, "xoxb-test", headers);
  }
  Answer Raw(const std::string& path, const std::string& body, const std::string& content_type,
             const Fields& extra = {}) {
    // Extra headers come first. An empty content_type adds no Content-Type header at all, and the
    // JSONWithoutType case depends on that.
    Fields h = extra;
    if (!content_type.empty()) h.push_back({"Content-Type", content_type});
    return t_.Post(path, body, h, "xoxb-test");
  }
  // Returns an empty MapRef when the key is absent, which the delete tests compare against
  // nullptr.
  MapRef File(const std::string& key) { return t_.store().Get("state_file", key); }
  // Keys are compared with sorted vectors, so the store is expected to return them in key order.
  std::vector<std::string> MessageKeys() { return t_.store().Keys("state_message"); }

  // Each test builds a fresh twin, so file ids, upload sequences and message timestamps all begin
  // again at 1.
  SlackTwin t_;
};

// ---- files.getUploadURLExternal ----

using GetUploadURL = FilesWorld;

TEST_F(GetUploadURL, AnnouncesFilesWithSequentialIdsAndTickets) {
  // The filename keeps its surrounding blanks as both name and title, snippet_type is trimmed to
  // "Markdown", and the length "12.9" is stored as size 12.
  Answer a = Announce({{"filename", "  report.txt "},
                       {"length", "12.9"},
                       {"alt_txt", "alt"},
                       {"snippet_type", " Markdown "}});
  ASSERT_THAT(a, IsOk());
  // The answer's upload_url is built on the request origin, while the stored record holds the
  // files.slack.com form. Its path joins the file id to an eight-digit sequence, which is 00000001
  // here and 00000002 for the second announcement.
  EXPECT_EQ(AsString(*a.json.Find("file_id")), "F000000001");
  // The answer carries the upload URL on the request origin.
  EXPECT_EQ(AsString(*a.json.Find("upload_url")),
            "http://127.0.0.1:8080/upload/v1/F00000000100000001");
  // Until completion the record has empty filetype, mimetype and pretty_type, no channels and
  // empty shares. created and timestamp both come from the twin's fixed clock, 1772323200.
  EXPECT_EQ(Json(File("F000000001")),
            R"({"alt_txt":"alt","channels":[],"created":1772323200,"filetype":"","groups":[],)"
            R"("id":"F000000001","ims":[],"is_public":false,"mimetype":"","mode":"hosted",)"
            R"("name":"  report.txt ","pretty_type":"","shares":{},"size":12,)"
            R"("snippet_type":"Markdown","timestamp":1772323200,"title":"  report.txt ",)"
            R"("upload_url":"https://files.slack.com/upload/v1/F00000000100000001","user":"U1"})");
  // 5000000000 does not fit in 32 bits; it is stored and read back whole as a 64-bit size.
  Answer b = Announce({{"filename", "big.bin"}, {"length", "5000000000"}});
  ASSERT_THAT(b, IsOk());
  EXPECT_EQ(AsString(*b.json.Find("upload_url")),
            "http://127.0.0.1:8080/upload/v1/F00000000200000002");
  EXPECT_EQ(AsInt64(File("F000000002")->at("size")), 5000000000);
  // Exponent notation is accepted: "1e3" is stored as size 1000 for the third file.
  ASSERT_THAT(Announce({{"filename", "k.txt"}, {"length", "1e3"}}), IsOk());
  EXPECT_EQ(AsInt64(File("F000000003")->at("size")), 1000);
}

struct RefusalCase {
  const char* name;
  Fields fields;
  // A non-null content_type selects Raw with body; nullptr sends fields as a form through
  // Announce.
  const char* content_type;  // nullptr: a form
  const char* body;          // with content_type: the raw body
  // An empty string keeps the default caller; otherwise the value is sent in the actor header and
  // names a state_user key.
  const char* actor;
  // The error code the answer must carry.
  const char* want;
};

TEST_F(GetUploadURL, RefusalsWriteNothing) {
  // The record is stored under the key "scoped", and the EmptyScopes case selects it by that key
  // through the actor header.
  t_.Put("state_user", "scoped", R"({"id":"U9","scopes":[]})");
  // UnknownSnippet uses a length of 9999999 yet gets unknown_snippet_type, while 1048577 with the
  // known type "text" gets invalid_arguments, so the snippet type is checked before the snippet
  // size. A JSON body, or a form type whose parameter mentions json, is refused as
  // invalid_arguments; a piece without "=" or a multipart body is refused as invalid_form_data.
  const RefusalCase cases[] = {
      {"LengthZero", {{"filename", "a"}, {"length", "0"}}, nullptr, "", "", "invalid_arguments"},
      {"LengthNegative",
       {{"filename", "a"}, {"length", "-5"}},
       nullptr,
       "",
       "",
       "invalid_arguments"},
      {"LengthText", {{"filename", "a"}, {"length", "abc"}}, nullptr, "", "", "invalid_arguments"},
      {"LengthAbsent", {{"filename", "a"}}, nullptr, "", "", "invalid_arguments"},
      {"FilenameBlank",
       {{"filename", "  "}, {"length", "3"}},
       nullptr,
       "",
       "",
       "invalid_arguments"},
      {"UnknownSnippet",
       {{"filename", "a"}, {"length", "9999999"}, {"snippet_type", "txt"}},
       nullptr,
       "",
       "",
       "unknown_snippet_type"},
      {"SnippetTooLarge",
       {{"filename", "a"}, {"length", "1048577"}, {"snippet_type", "text"}},
       nullptr,
       "",
       "",
       "invalid_arguments"},
      {"JsonBody",
       {},
       "application/json",
       R"({"filename":"a","length":3})",
       "",
       "invalid_arguments"},
      {"JsonInParameter",
       {},
       "application/x-www-form-urlencoded; x=json",
       "filename=a&length=3",
       "",
       "invalid_arguments"},
      {"NoEquals", {}, "application/x-www-form-urlencoded", "filename", "", "invalid_form_data"},
      {"Multipart",
       {},
       "multipart/form-data; boundary=b",
       "--b\r\n\r\nx\r\n--b--",
       "",
       "invalid_form_data"},
      {"EmptyScopes", {{"filename", "a"}, {"length", "3"}}, nullptr, "", "scoped", "missing_scope"},
      {"Restricted",
       {{"filename", "a"}, {"length", "3"}},
       nullptr,
       "",
       "U4",
       "file_uploads_disabled"},
  };
  for (const RefusalCase& c : cases) {
    Fields extra;
    // The first character decides, so an empty actor adds no header.
    if (*c.actor) extra.push_back({"X-Quelvo-Actor", c.actor});
    // Raw is used whenever a content type is given, even if fields is empty.
    Answer a =
        c.content_type ? Raw(kUpload, c.body, c.content_type, extra) : Announce(c.fields, extra);
    EXPECT_THAT(a, HasError(c.want)) << c.name;
    // An invalid_arguments answer carries an empty response_metadata object.
    if (std::string(c.want) == "invalid_arguments") {
      EXPECT_EQ(Json(*a.json.Find("response_metadata")), "{}") << c.name;
    }
    // When the caller's scope list is empty, the missing_scope answer gives "provided" as empty
    // text.
    if (std::string(c.want) == "missing_scope") {
      EXPECT_EQ(AsString(*a.json.Find("provided")), "") << c.name;
    }
  }
  // A request carrying the other token xoxb-other is refused with invalid_auth.
  Answer twice = Raw(kUpload, "filename=a&length=3", "application/x-www-form-urlencoded",
                     {{"Authorization", "Bearer xoxb-other"}});
  EXPECT_THAT(twice, HasError("invalid_auth"));
  // Only FW1 and FW2 remain, so none of the refusals above stored a file.
  EXPECT_EQ(t_.store().Count("state_file"), 2u);
  // No counter moved: the next announcement is still the first.
  EXPECT_EQ(NewFile(), "F000000001");
}

TEST_F(GetUploadURL, ScopesAndTeamSwitches) {
  // Scopes may be comma-separated text. The blank piece between the commas is ignored, and
  // files:write is still found.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":"files:read, ,files:write"})");
  EXPECT_THAT(Announce({{"filename", "a"}, {"length", "3"}}), IsOk());
  t_.Put("state_user", "member", R"({"id":"U1","scopes":"a,,b"})");
  Answer scoped = Announce({{"filename", "a"}, {"length", "3"}});
  EXPECT_THAT(scoped, HasError("missing_scope"));
  // "provided" echoes the scope text exactly as stored, empty pieces included, and "needed" names
  // the one scope the endpoint requires.
  EXPECT_EQ(AsString(*scoped.json.Find("provided")), "a,,b");
  EXPECT_EQ(AsString(*scoped.json.Find("needed")), "files:write");
  t_.Put("state_user", "member", R"({"id":"U1"})");
  // file_uploads_enabled as the text "false" does not disable uploads; only the boolean false in
  // the next step does.
  t_.Put("state_team", "T1", R"({"id":"T1","prefs":{"file_uploads_enabled":"false"}})");
  EXPECT_THAT(Announce({{"filename", "a"}, {"length", "3"}}), IsOk());
  t_.Put("state_team", "T1", R"({"id":"T1","prefs":{"file_uploads_enabled":false}})");
  EXPECT_THAT(Announce({{"filename", "a"}, {"length", "3"}}), HasError("file_uploads_disabled"));
  // storage_limit_reached, unlike file_uploads_enabled, is honoured as the text "TRUE", so its
  // check accepts text in any letter case.
  t_.Put("state_team", "T1", R"({"id":"T1","storage_limit_reached":"TRUE"})");
  EXPECT_THAT(Announce({{"filename", "a"}, {"length", "3"}}), HasError("file_uploads_disabled"));
}

TEST_F(GetUploadURL, NoContentTypeFormBodySucceeds) {
  // With no Content-Type header at all, the body is still read as a form.
  Answer a =
      t_.Call("POST", kUpload, "filename=a.txt&length=3", {{"Authorization", "Bearer xoxb-test"}});
  EXPECT_THAT(a, IsOk());
}

// File names are kept byte for byte: nothing builds a path from them.
TEST_F(GetUploadURL, FileNamesAreKeptAsSent) {
  // The string constructor with length 8 keeps the embedded NUL, so that name is the eight bytes
  // "nul", NUL and ".txt".
  const std::vector<std::string> names = {"../../etc/passwd", "a/b.txt",
                                          std::string("nul\0.txt", 8), "a%00b",
                                          "r\xc3\xa9sum\xc3\xa9.pdf"};
  for (const std::string& name : names) {
    std::string id = NewFile(name);
    EXPECT_EQ(AsString(File(id)->at("name")), name);
    // Completing into C1 builds url_private by appending the name as it stands after the team and
    // file id.
    Answer c = Complete({{"files", R"([{"id":")" + id + R"("}])"}, {"channel_id", "C1"}});
    ASSERT_THAT(c, IsOk()) << name;
    EXPECT_EQ(AsString(File(id)->at("url_private")),
              "https://files.slack.com/files-pri/T1-" + id + "/" + name);
  }
}

// ---- files.completeUploadExternal ----

using CompleteUpload = FilesWorld;

TEST_F(CompleteUpload, SharesIntoOneChannel) {
  const std::string id = NewFile("notes.md");
  // The literal F000000001 names the file that NewFile just created, since it is the first id in a
  // fresh twin. The trailing blank of initial_comment survives into the message text.
  Answer a = Complete({{"files", R"([{"id":"F000000001","title":"Notes"}])"},
                       {"channel_id", "C1"},
                       {"initial_comment", "see "}});
  ASSERT_THAT(a, IsOk());
  MapRef rec = File(id);
  // The .md extension gives the markdown types and turns a hosted upload into a snippet.
  EXPECT_EQ(AsString(rec->at("mimetype")), "text/markdown");
  EXPECT_EQ(AsString(rec->at("filetype")), "markdown");
  EXPECT_EQ(AsString(rec->at("pretty_type")), "Markdown (raw)");
  EXPECT_EQ(AsString(rec->at("mode")), "snippet");
  EXPECT_EQ(AsString(rec->at("title")), "Notes");
  // Sharing into the public channel C1 makes the file public.
  EXPECT_EQ(Json(rec->at("is_public")), "true");
  EXPECT_EQ(Json(rec->at("channels")), R"(["C1"])");
  EXPECT_EQ(AsString(rec->at("upload_url")),
            "https://files.slack.com/upload/v1/F00000000100000001");
  // The stored permalink uses the team's domain "studio" and the owner U1.
  EXPECT_EQ(AsString(rec->at("permalink")),
            "https://studio.slack.com/files/U1/F000000001/notes.md");
  EXPECT_EQ(AsString(rec->at("url_private_download")),
            "https://files.slack.com/files-pri/T1-F000000001/download/notes.md");
  // The message key is channel and ts; ts is the clock value followed by a six-digit sequence, so
  // the first message is .000001.
  ASSERT_EQ(MessageKeys(), std::vector<std::string>{"C1:1772323200.000001"});
  // The share entry records the sharer, the channel name taken from the C1 record, the team, and
  // the message ts.
  EXPECT_EQ(Json(rec->at("shares")),
            R"({"public":{"C1":[{"channel_name":"general","is_silent_share":false,"reply_count":0,)"
            R"("reply_users":[],"reply_users_count":0,"share_user_id":"U1","source":"UNKNOWN",)"
            R"("team_id":"T1","ts":"1772323200.000001"}]}})");
  EXPECT_EQ(
      Json(t_.store().Get("state_message", "C1:1772323200.000001")),
      R"({"blocks":[],"channel":"C1","display_as_bot":false,"files":[{"filetype":"markdown",)"
      R"("id":"F000000001","mode":"snippet","name":"notes.md","title":"Notes"}],"text":"see ",)"
      R"("ts":"1772323200.000001","type":"message","upload":true,"user":"U1"})");
  const Value& f = (*a.json.Find("files")->list())[0];
  EXPECT_EQ(AsString(*f.Find("title")), "Notes");
  EXPECT_EQ(AsInt64(*f.Find("size")), 3);
  EXPECT_EQ(Json(*f.Find("channels")), R"(["C1"])");
  // The answer's permalink uses the request origin, unlike the stored one on the team domain
  // checked above.
  EXPECT_EQ(AsString(*f.Find("permalink")), "http://127.0.0.1:8080/files/U1/F000000001/notes.md");
}

TEST_F(CompleteUpload, RefusalsInOrderWriteNothing) {
  NewFile("a.txt");
  // This rewrites the caller's record under "U1", and a list holding only files:read is refused
  // with missing_scope.
  t_.Put("state_user", "U1", R"({"id":"U1","scopes":["files:read"]})");
  EXPECT_THAT(Complete({{"files", R"([{"id":"F000000001"}])"}}), HasError("missing_scope"));
  // With no scopes field, no scope check refuses the caller in the cases that follow.
  t_.Put("state_user", "U1", R"({"id":"U1"})");
  std::string many;
  // many holds 100 ids; together with channel_id C1 that makes 101 targets, which gives
  // channels_limit_exceeded.
  for (int i = 0; i < 100; ++i) many += "X" + std::to_string(i) + ",";
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    const char* want;
  } cases[] = {
      {"BadJSON", "{", "application/json", "invalid_json"},
      {"JSONArray", "[]", "application/json", "json_not_object"},
      {"TextPlain", R"({"files":[]})", "text/plain", "invalid_form_data"},
      {"JSONWithoutType", R"({"files":[]})", "", "invalid_form_data"},
      {"FilesAbsent", "channel_id=C1", "application/x-www-form-urlencoded", "invalid_arguments"},
      {"FilesEmptyList", "files=%5B%5D", "application/x-www-form-urlencoded", "invalid_arguments"},
      {"FilesOfTexts", "files=%5B%22a%22%5D", "application/x-www-form-urlencoded",
       "invalid_arguments"},
      {"FileMissing", R"({"files":[{"id":"F000000001"},{"id":"F9"}]})", "application/json",
       "file_not_found"},
      {"OthersFile", R"({"files":[{"id":"FW1"}]})", "application/json", "access_denied"},
      {"NoChannel", R"({"files":[{"id":"F000000001"}],"channel_id":"C9"})", "application/json",
       "channel_not_found"},
      {"NotInChannel", R"({"files":[{"id":"F000000001"}],"channel_id":"C2"})", "application/json",
       "not_in_channel"},
      {"TooManyChannels",
       R"({"files":[{"id":"F000000001"}],"channel_id":"C1","channels":")" + many + R"("})",
       "application/json", "channels_limit_exceeded"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Raw(kComplete, c.body, c.content_type), HasError(c.want)) << c.name;
  }
  // A request carrying the token xoxb-x is refused with invalid_auth.
  Answer unusable = Raw(kComplete, R"({"files":[{"id":"F000000001"}]})", "application/json",
                        {{"Authorization", "Bearer xoxb-x"}});
  EXPECT_THAT(unusable, HasError("invalid_auth"));
  // No message exists and the file is still hosted, so no refusal above wrote anything.
  EXPECT_TRUE(MessageKeys().empty());
  EXPECT_EQ(AsString(File("F000000001")->at("mode")), "hosted");
  // 100 distinct ids, most naming no channel, pass.
  std::string hundred;
  // 99 ids plus channel_id make exactly 100 targets, which is allowed.
  for (int i = 0; i < 99; ++i) hundred += "X" + std::to_string(i) + ",";
  EXPECT_THAT(
      Raw(kComplete,
          R"({"files":[{"id":"F000000001"}],"channel_id":"C1","channels":")" + hundred + R"("})",
          "application/json"),
      IsOk());
  // Ids that name no channel are dropped, so only the C1 message is written.
  EXPECT_EQ(MessageKeys(), std::vector<std::string>{"C1:1772323200.000001"});
}

TEST_F(CompleteUpload, ChannelsTextTargetsEachKnownChannelOnce) {
  NewFile("README");
  // The channels text is trimmed and blanks are skipped. The unknown C9 is ignored, and the
  // repeated C1 is shared once.
  ASSERT_THAT(Complete({{"files", R"([{"id":"F000000001"}])"}, {"channels", " C1, ,C9,G3,C1 "}}),
              IsOk());
  // Messages are made in the order the channels were named, so C1 gets .000001 and G3 gets
  // .000002.
  EXPECT_EQ(MessageKeys(),
            (std::vector<std::string>{"C1:1772323200.000001", "G3:1772323200.000002"}));
  MapRef rec = File("F000000001");
  EXPECT_EQ(Json(rec->at("channels")), R"(["C1","G3"])");
  // README has no extension, so it gets an empty filetype and stays hosted.
  EXPECT_EQ(AsString(rec->at("filetype")), "");
  EXPECT_EQ(AsString(rec->at("mode")), "hosted");
  // The share into the private channel G3 is still filed under "public".
  EXPECT_TRUE(rec->at("shares").Find("public")->Find("G3"));
}

TEST_F(CompleteUpload, TypeTableByExtension) {
  // Only the last extension counts, and its case is ignored. No extension, a trailing dot and
  // .tar.gz give an empty filetype, JPEG maps to jpg, and log maps to text.
  const std::pair<std::string, std::string> cases[] = {
      {"README", ""},        {"trailing.", ""}, {"archive.tar.gz", ""},
      {"REPORT.PDF", "pdf"}, {"a.JPEG", "jpg"}, {"x.log", "text"}};
  for (const auto& [name, filetype] : cases) {
    std::string id = NewFile(name);
    ASSERT_THAT(Complete({{"files", R"([{"id":")" + id + R"("}])"}}), IsOk()) << name;
    EXPECT_EQ(AsString(File(id)->at("filetype")), filetype) << name;
    // With neither channel_id nor channels, completion sets types but shares nowhere, so the file
    // stays private and no messages are written.
    EXPECT_EQ(Json(File(id)->at("channels")), "[]") << name;
    EXPECT_EQ(Json(File(id)->at("is_public")), "false") << name;
  }
  EXPECT_TRUE(MessageKeys().empty());
}

TEST_F(CompleteUpload, RepeatsAndSeveralFilesAndThreads) {
  NewFile("a.txt");
  NewFile("b.png");
  t_.Put("state_message", "C1:1.000100", R"({"channel":"C1","ts":"1.000100","text":"parent"})");
  // Files may also be named by form fields of the shape files[n][id]. channel_id comes first, so
  // C1 gets .000001 and G3 gets .000002.
  ASSERT_THAT(Complete({{"files[0][id]", "F000000001"},
                        {"files[1][id]", "F000000002"},
                        {"channel_id", "C1"},
                        {"channels", "G3"},
                        {"thread_ts", "1.000100"}}),
              IsOk());
  // The same file listed twice in one request is stored once with the last title, "Again". This
  // second call makes C1 message .000003.
  ASSERT_THAT(Complete({{"files", R"([{"id":"F000000001"},{"id":"F000000001","title":"Again"}])"},
                        {"channel_id", "C1"}}),
              IsOk());
  EXPECT_EQ(MessageKeys(),
            (std::vector<std::string>{"C1:1.000100", "C1:1772323200.000001", "C1:1772323200.000003",
                                      "G3:1772323200.000002"}));
  MapRef first = t_.store().Get("state_message", "C1:1772323200.000001");
  EXPECT_EQ(AsString(first->at("thread_ts")), "1.000100");
  EXPECT_EQ(first->at("files").list()->size(), 2u);
  // Replying in a thread leaves the parent message exactly as it was stored.
  EXPECT_EQ(Json(t_.store().Get("state_message", "C1:1.000100")),
            R"({"channel":"C1","text":"parent","ts":"1.000100"})");
  MapRef a = File("F000000001");
  EXPECT_EQ(Json(a->at("channels")), R"(["C1","G3"])");
  EXPECT_EQ(AsString(a->at("title")), "Again");
  // The C1 share entry is replaced by the newer share's ts .000003 instead of gaining a second
  // entry.
  EXPECT_EQ(AsString(*(*a->at("shares").Find("public")->Find("C1")->list())[0].Find("ts")),
            "1772323200.000003");
  // The message still lists both copies of the repeated file.
  EXPECT_EQ(t_.store().Get("state_message", "C1:1772323200.000003")->at("files").list()->size(),
            2u);
  MapRef b = File("F000000002");
  // The second file holds one public share for each of C1 and G3.
  EXPECT_EQ(b->at("shares").Find("public")->map()->size(), 2u);
}

TEST_F(CompleteUpload, WithoutCallerRecordNoOwnershipTests) {
  // "nobody" has no state_user record. Completion then checks neither ownership nor membership, so
  // U2's file is shared into C2.
  ASSERT_THAT(Complete({{"files", R"([{"id":"FW1"}])"}, {"channel_id", "C2"}},
                       {{"X-Quelvo-Actor", "nobody"}}),
              IsOk());
  MapRef rec = File("FW1");
  EXPECT_EQ(AsString(rec->at("user")), "U2");
  // The filetype is worked out again from the name; .xlsx is not in the table, so the stored
  // "xlsx" is replaced by an empty value.
  EXPECT_EQ(AsString(rec->at("filetype")), "");
  EXPECT_EQ(AsString(rec->at("url_private")), "https://files.slack.com/files-pri/T1-FW1/plan.xlsx");
  const Value& entry = (*rec->at("shares").Find("public")->Find("C2")->list())[0];
  // With no caller record, share_user_id falls back to the file's owner, U2.
  EXPECT_EQ(AsString(*entry.Find("share_user_id")), "U2");
  MapRef msg = t_.store().Get("state_message", MessageKeys().front());
  // The message written for an unknown caller has no user field.
  EXPECT_FALSE(msg->contains("user"));
}

// Many channels at once: each file's channel list gains the channels it does
// not hold yet, in the order they were named; its public shares gain an entry
// for each (replacing one a channel had) and keep the rest; a files list that
// names a file twice shares the last copy's title. Each message lists every
// file of the request.
TEST_F(CompleteUpload, ManyChannelsAndRepeatedFiles) {
  NewFile("a.txt");
  NewFile("b.png");
  // The edited copy is written back with store().Put, so the completion starts from these channels
  // and shares.
  MapRef a = CopyRecord(File("F000000001"));
  (*a)["channels"] = json::Read(R"(["C12",5,"C1"])").value;
  (*a)["shares"] =
      json::Read(R"({"public":{"C12":[{"old":1}],"C99":[{"keep":1}]},"private":{"G":[]}})").value;
  t_.store().Put("state_file", "F000000001", a);
  MapRef b = CopyRecord(File("F000000002"));
  (*b)["channels"] = Value("not a list");
  (*b)["shares"] = json::Read("[1]").value;
  t_.store().Put("state_file", "F000000002", b);
  std::string channels;
  std::vector<std::string> order = {"C1"};  // channel_id first
  // Fifty extra channels C10 to C59 are named n10 to n59, so with channel_id there are 51 targets,
  // under the 100 limit.
  for (int i = 10; i < 60; ++i) {
    const std::string id = "C" + std::to_string(i);
    t_.Put("state_channel", id, R"({"id":")" + id + R"(","name":"n)" + std::to_string(i) + "\"}");
    channels += id + ",";
    order.push_back(id);
  }
  // The repeated C12 and C1 add nothing new, and the unknown C404 is dropped.
  channels += "C12,C1,C404";
  ASSERT_THAT(Raw(kComplete,
                  R"({"files":[{"id":"F000000001","title":"one"},{"id":"F000000002"},)"
                  R"({"id":"F000000001","title":"again"}],"channel_id":"C1","channels":")" +
                      channels + R"("})",
                  "application/json"),
              IsOk());
  std::vector<std::string> want_messages;
  for (std::size_t i = 0; i < order.size(); ++i) {
    char ts[32];
    // The nth channel named (channel_id first) gets sequence n, so C10 gets .000002 and C59 gets
    // .000051.
    std::snprintf(ts, sizeof ts, "1772323200.%06zu", i + 1);
    want_messages.push_back(order[i] + ":" + ts);
  }
  // MessageKeys returns keys in sorted order, not in creation order.
  std::vector<std::string> sorted = want_messages;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(MessageKeys(), sorted);
  for (const std::string& key : want_messages) {
    // Every message lists all three request entries, including both copies of a.txt with their own
    // titles. b.png has no title, so its title is its name.
    EXPECT_EQ(Json(t_.store().Get("state_message", key)->at("files")),
              R"([{"filetype":"text","id":"F000000001","mode":"snippet","name":"a.txt",)"
              R"("title":"one"},{"filetype":"png","id":"F000000002","mode":"hosted",)"
              R"("name":"b.png","title":"b.png"},{"filetype":"text","id":"F000000001",)"
              R"("mode":"snippet","name":"a.txt","title":"again"}])")
        << key;
  }
  // a keeps its old entries, 5 included, and gains only the new channels. C1 and C12 are already
  // present, so they are skipped.
  std::string want_a = R"(["C12",5,"C1")";
  std::string want_b = "[";
  for (const std::string& c : order) {
    if (c != "C1" && c != "C12") want_a += ",\"" + c + "\"";
    // Only the first channel goes in without a leading comma.
    want_b += (want_b.size() > 1 ? ",\"" : "\"") + c + "\"";
  }
  want_a += "]";
  want_b += "]";
  MapRef stored_a = File("F000000001");
  EXPECT_EQ(AsString(stored_a->at("title")), "again");
  EXPECT_EQ(Json(stored_a->at("channels")), want_a);
  EXPECT_EQ(Json(File("F000000002")->at("channels")), want_b);
  for (const char* key : {"F000000001", "F000000002"}) {
    const Value& shares = File(key)->at("shares");
    const Value* pub = shares.Find("public");
    ASSERT_NE(pub, nullptr) << key;
    // Index 9 is the last digit of the key. Only F000000001 keeps its C99 share, so it holds one
    // more entry than the 51 channels.
    EXPECT_EQ(pub->map()->size(), order.size() + (key[9] == '1' ? 1 : 0)) << key;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const Value* entry = pub->Find(order[i]);
      ASSERT_NE(entry, nullptr) << key << " " << order[i];
      // Each share's ts is the ts of the message written for that channel.
      EXPECT_EQ(AsString(*(*entry->list())[0].Find("ts")),
                want_messages[i].substr(want_messages[i].find(':') + 1))
          << key;
      // The channel name comes from each channel record: "general" for C1 and nN for CN.
      EXPECT_EQ(AsString(*(*entry->list())[0].Find("channel_name")),
                order[i] == "C1" ? "general" : "n" + order[i].substr(1))
          << key;
    }
  }
  EXPECT_EQ(Json(*File("F000000001")->at("shares").Find("public")->Find("C99")), R"([{"keep":1}])");
  EXPECT_EQ(Json(*File("F000000001")->at("shares").Find("private")), R"({"G":[]})");
  // b's shares were a list before, so they now hold only the "public" map.
  EXPECT_EQ(File("F000000002")->at("shares").map()->size(), 1u);
}

// A files list naming two files over and over: one unknown id in the middle
// of 100,000 entries refuses the request before anything is written; of
// 20,000 valid entries every one answers and is listed, and the last copy of
// each file is stored.
TEST_F(CompleteUpload, ManyRepeatedFileEntries) {
  NewFile("a.txt");
  NewFile("b.png");
  // Even indexes name F000000001 and odd ones F000000002, with F9 at unknown_at; -1 leaves every
  // entry known. Each entry's title is t followed by its index.
  auto list = [](int n, int unknown_at) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
      if (i) out += ",";
      const std::string id = i == unknown_at ? "F9" : i % 2 ? "F000000002" : "F000000001";
      out += R"({"id":")" + id + R"(","title":"t)" + std::to_string(i) + R"("})";
    }
    return out + "]";
  };
  // The unknown id sits halfway through 100,000 entries, yet the refusal leaves no message and the
  // file still hosted.
  EXPECT_THAT(Raw(kComplete, R"({"files":)" + list(100000, 50000) + R"(,"channel_id":"C1"})",
                  "application/json"),
              HasError("file_not_found"));
  EXPECT_TRUE(MessageKeys().empty());
  EXPECT_EQ(AsString(File("F000000001")->at("mode")), "hosted");
  constexpr int kEntries = 20000;
  Answer ok = Raw(kComplete, R"({"files":)" + list(kEntries, -1) + R"(,"channel_id":"C1"})",
                  "application/json");
  ASSERT_THAT(ok, IsOk());
  // The answer holds one file object for each of the 20,000 entries, in request order.
  ASSERT_EQ(ok.json.Find("files")->list()->size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(AsString(*(*ok.json.Find("files")->list())[kEntries - 1].Find("title")),
            "t" + std::to_string(kEntries - 1));
  ASSERT_EQ(MessageKeys(), std::vector<std::string>{"C1:1772323200.000001"});
  EXPECT_EQ(t_.store().Get("state_message", "C1:1772323200.000001")->at("files").list()->size(),
            static_cast<std::size_t>(kEntries));
  // The last even index is 19998 and the last odd index is 19999, so those titles are the ones
  // stored.
  EXPECT_EQ(AsString(File("F000000001")->at("title")), "t" + std::to_string(kEntries - 2));
  EXPECT_EQ(AsString(File("F000000002")->at("title")), "t" + std::to_string(kEntries - 1));
  // Ten thousand entries for the same file add C1 to its channels only once.
  EXPECT_EQ(Json(File("F000000002")->at("channels")), R"(["C1"])");
}

// ---- files.info ----

using FilesInfo = FilesWorld;

TEST_F(FilesInfo, WorldFileObject) {
  // The id is trimmed here, unlike files.delete, which refuses " FW1 " as file_not_found.
  Answer a = t_.Get(kInfo, {{"file", " FW1 "}});
  ASSERT_THAT(a, IsOk());
  const Value& f = *a.json.Find("file");
  // The stored comments_count of 7 is not echoed back; the count reported is 0.
  EXPECT_EQ(AsInt64(*f.Find("comments_count")), 0);
  EXPECT_EQ(AsString(*f.Find("user_team")), "T00000000");
  // The public permalink begins with the request origin, the fixed team part and the id in lower
  // case.
  EXPECT_EQ(AsString(*f.Find("permalink_public")).rfind("http://127.0.0.1:8080/t00000000-fw1-", 0),
            0u);
  EXPECT_EQ(Json(*a.json.Find("comments")), "[]");
  EXPECT_EQ(Json(*a.json.Find("response_metadata")), R"({"next_cursor":""})");
  // Without a page parameter, the answer has no paging object.
  EXPECT_EQ(a.json.Find("paging"), nullptr);
  EXPECT_EQ(AsString(*f.Find("file_access")), "visible");
}

TEST_F(FilesInfo, NewFileVisibleToOwnerOnly) {
  NewFile("a.TXT");
  NewFile("noext");
  // A new file is hidden from other users with records, yet the unknown actor "nobody" can read
  // it.
  EXPECT_THAT(t_.Get(kInfo, {{"file", "F000000001"}}, "xoxb-test", {{"X-Quelvo-Actor", "U2"}}),
              HasError("not_visible"));
  Answer nobody =
      t_.Get(kInfo, {{"file", "F000000001"}}, "xoxb-test", {{"X-Quelvo-Actor", "nobody"}});
  EXPECT_THAT(nobody, IsOk());
  Answer own = t_.Get(kInfo, {{"file", "F000000001"}});
  ASSERT_THAT(own, IsOk());
  const Value& f = *own.json.Find("file");
  // upload_url is left out of files.info, although files.list shows it.
  EXPECT_EQ(f.Find("upload_url"), nullptr);
  // Before completion, files.info derives types from the name: a.TXT reads as txt, TXT and
  // octet-stream, and a name with no extension reads as BINARY.
  EXPECT_EQ(AsString(*f.Find("filetype")), "txt");
  EXPECT_EQ(AsString(*f.Find("pretty_type")), "TXT");
  EXPECT_EQ(AsString(*f.Find("mimetype")), "application/octet-stream");
  std::uint64_t h = text::Fnv1a64("F000000001");
  char hex[32];
  // The permalink suffix is the FNV-1a 64-bit hash of the id, in lower-case hex with no padding.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(AsString(*f.Find("permalink_public")),
            std::string("http://127.0.0.1:8080/t00000000-f000000001-") + hex);
  Answer bin = t_.Get(kInfo, {{"file", "F000000002"}});
  EXPECT_EQ(AsString(*bin.json.Find("file")->Find("pretty_type")), "BINARY");
}

TEST_F(FilesInfo, RefusalsInOrder) {
  t_.Put("state_file", "FP", R"({"id":"FP","state":"Pending"})");
  t_.Put("state_file", "FH", R"({"id":"FH","file_access":"hidden"})");
  EXPECT_THAT(
      t_.Call("GET", "/files.info?file=FW1&file=FW1", "", {{"Authorization", "Bearer xoxb-test"}}),
      HasError("invalid_arguments"));
  EXPECT_THAT(t_.Get(kInfo, {{"file", " "}}), HasError("invalid_arguments"));
  // A file in the Pending state is reported as not found.
  EXPECT_THAT(t_.Get(kInfo, {{"file", "FP"}}), HasError("file_not_found"));
  EXPECT_THAT(t_.Get(kInfo, {{"file", "FH"}}), HasError("not_visible"));
  // The file is looked at before the credential.
  Fields two = {{"Authorization", "Bearer xoxb-other"}};
  EXPECT_THAT(t_.Get(kInfo, {{"file", "F404"}}, "xoxb-test", two), HasError("file_not_found"));
  EXPECT_THAT(t_.Get(kInfo, {{"file", "FW1"}}, "xoxb-test", two), HasError("invalid_auth"));
  // token_scopes does not count; only "scopes" is consulted, and its empty list refuses the call.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":[],"token_scopes":["files:read"]})");
  EXPECT_THAT(t_.Get(kInfo, {{"file", "FW1"}}), HasError("missing_scope"));
  // A scopes value that is neither a list nor text imposes no limit.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":5})");
  EXPECT_THAT(t_.Get(kInfo, {{"file", "FW1"}}), IsOk());
  // A cursor that cannot be read is refused even on an otherwise valid call.
  EXPECT_THAT(t_.Get(kInfo, {{"file", "FW1"}, {"cursor", "%%%"}}), HasError("invalid_arguments"));
}

TEST_F(FilesInfo, CommentPages) {
  t_.Put(
      "state_file", "FC",
      R"({"id":"FC","comments":[{"id":"c3"},{"id":"c1"},{"timestamp":"c2"}],"comments_count":1})");
  // With limit 1, the first page holds c1 and the next page holds the entry with timestamp c2, not
  // the stored order. comments_count reports the three entries instead of the stored 1.
  Answer first = t_.Get(kInfo, {{"file", "FC"}, {"limit", "1"}});
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(Json(*first.json.Find("comments")), R"([{"id":"c1"}])");
  EXPECT_EQ(AsInt64(*first.json.Find("file")->Find("comments_count")), 3);
  std::string cursor = AsString(*first.json.Find("response_metadata")->Find("next_cursor"));
  Answer second = t_.Get(kInfo, {{"file", "FC"}, {"limit", "1"}, {"cursor", cursor}});
  EXPECT_EQ(Json(*second.json.Find("comments")), R"([{"timestamp":"c2"}])");
  // A page parameter adds paging, with a default count of 100; a file with no comments gives total
  // 0 and pages 1.
  Answer paged = t_.Get(kInfo, {{"file", "FW1"}, {"page", "2"}});
  EXPECT_EQ(Json(*paged.json.Find("paging")), R"({"count":100,"page":2,"pages":1,"total":0})");
}

// ---- files.list ----

using FilesList = FilesWorld;

// Joins the listed ids, each followed by a blank, so an empty list gives "".
std::string Ids(const Answer& a) {
  std::string out;
  for (const Value& f : *a.json.Find("files")->list()) out += AsString(*f.Find("id")) + " ";
  return out;
}

TEST_F(FilesList, FiltersAndPages) {
  NewFile("c.txt");
  Answer all = t_.Get(kList, {});
  ASSERT_THAT(all, IsOk());
  // With no filters, all three files come back in id order with the default page size of 100.
  EXPECT_EQ(Ids(all), "F000000001 FW1 FW2 ");
  EXPECT_EQ(Json(*all.json.Find("paging")), R"({"count":100,"page":1,"pages":1,"total":3})");
  // A new file is listed at once, internal fields included.
  EXPECT_EQ(AsString(*(*all.json.Find("files")->list())[0].Find("upload_url")),
            "http://127.0.0.1:8080/upload/v1/F00000000100000001");
  // Type names ignore case, "all" overrides the others, and a blank types value is ignored.
  // "member" is a store key, not a user id, so it lists nothing rather than user_not_found.
  // ts_from and ts_to include their bound, and ts_from also accepts a date. A fractional bound or
  // a non-numeric count is ignored, and a huge page comes back empty without an error.
  const std::pair<Fields, std::string> cases[] = {
      {{{"types", "images,pdfs"}}, "FW2 "},
      {{{"types", "IMAGES"}}, "FW2 "},
      {{{"types", "all,zips"}}, "F000000001 FW1 FW2 "},
      {{{"types", " , "}}, "F000000001 FW1 FW2 "},
      {{{"user", "U2"}}, "FW1 FW2 "},
      {{{"user", "member"}}, ""},
      {{{"channel", "G3"}}, "FW2 "},
      {{{"channel", "C1"}}, "FW1 "},
      {{{"ts_from", "2026-02-26T00:00:00Z"}}, "F000000001 FW2 "},
      {{{"ts_from", "1772100000"}}, "F000000001 FW2 "},
      {{{"ts_from", "1772100000.5"}}, "F000000001 FW1 FW2 "},
      {{{"ts_to", "1772000000"}}, "FW1 "},
      {{{"count", "2"}, {"page", "2"}}, "FW2 "},
      {{{"count", "abc"}}, "F000000001 FW1 FW2 "},
      {{{"count", "9223372036854775807"}, {"page", "9223372036854775807"}}, ""},
  };
  for (const auto& [query, want] : cases) {
    Answer a = t_.Get(kList, query);
    ASSERT_THAT(a, IsOk()) << query.front().second;
    EXPECT_EQ(Ids(a), want) << query.front().first << "=" << query.front().second;
  }
  Answer beyond = t_.Get(kList, {{"count", "2"}, {"page", "9"}});
  // A page past the end still echoes the page asked for: 3 files at count 2 give pages 2.
  EXPECT_EQ(Json(*beyond.json.Find("paging")), R"({"count":2,"page":9,"pages":2,"total":3})");
  // Only the plural class names are known, so "image" is refused.
  EXPECT_THAT(t_.Get(kList, {{"types", "image"}}), HasError("unknown_type"));
  EXPECT_THAT(t_.Get(kList, {{"user", "U404"}}), HasError("user_not_found"));
  EXPECT_THAT(t_.Get(kList, {}, "xoxb-test", {{"Authorization", "Bearer xoxb-x"}}),
              HasError("invalid_auth"));
}

// Type classes over files of every shape: filetype and mode in any letter
// case, non-text values, files of several classes, ids shared by two keys
// (listed in key order) and ids that sort apart from their keys.
TEST(FilesListTypes, ClassesSelectAsTheirFilters) {
  // This test builds its own twin and does not use FilesWorld.
  SlackTwin t;
  t.Put("state_user", "U2", R"({"id":"U2"})");
  struct Shape {
    const char* key;
    const char* json;
  };
  // Files are listed by id and, when ids match, by key: the record without an id comes first, and
  // FZ under k00 comes before FZ under k11. gz counts as a zip, gsheet_x as a gdoc, and quip or
  // mode canvas as a canvas. FF belongs to both images and posts, and FJ appears only under "all".
  const Shape shapes[] = {
      {"k01", R"({"id":"FA","name":"a","filetype":"PDF","mode":"hosted","created":100})"},
      {"k02", R"({"id":"FB","name":"b","filetype":"gz"})"},
      {"k03", R"({"id":"FC","name":"c","filetype":"gsheet_x","user":"U2"})"},
      {"k04", R"({"id":"FD","name":"d","mode":"LIST"})"},
      {"k05", R"({"id":"FE","name":"e","filetype":"space"})"},
      {"k06", R"({"id":"FF","name":"f","filetype":"png","mode":"Post"})"},
      {"k07", R"({"id":"FG","name":"g","filetype":"quip"})"},
      {"k08", R"({"id":"FH","name":"h","filetype":"python","mode":"snippet","user":"U2"})"},
      {"k09", R"({"id":"FI","name":"i","filetype":5,"mode":"canvas"})"},
      {"k10", R"({"id":"FJ","name":"j"})"},
      {"k11", R"({"id":"FZ","name":"z1","filetype":"pdf","channels":["C7"]})"},
      {"k00", R"({"id":"FZ","name":"z0","filetype":"pdf","created":300})"},
      {"k12", R"({"id":"F0","name":"zero","filetype":"JPEG","user":"U2"})"},
      {"k13", R"({"name":"noid","filetype":"zip"})"},
  };
  for (const Shape& f : shapes) t.Put("state_file", f.key, f.json);
  auto names = [](const Answer& a) {
    std::string out;
    for (const Value& f : *a.json.Find("files")->list()) out += AsString(*f.Find("name")) + " ";
    return out;
  };
  const std::pair<Fields, std::string> cases[] = {
      {{{"types", "pdfs"}}, "a z0 z1 "},
      {{{"types", "zips"}}, "noid b "},
      {{{"types", "gdocs"}}, "c "},
      {{{"types", "lists"}}, "d "},
      {{{"types", "posts"}}, "e f "},
      {{{"types", "SPACES"}}, "e f "},
      {{{"types", "images"}}, "zero f "},
      {{{"types", "canvases"}}, "g i "},
      {{{"types", "snippets"}}, "h "},
      {{{"types", "pdfs, images"}}, "zero a f z0 z1 "},
      {{{"types", "posts,spaces,posts"}}, "e f "},
      {{{"types", "images,posts"}}, "zero e f "},
      {{{"types", "all,pdfs"}}, "noid zero a b c d e f g h i j z0 z1 "},
      {{{"types", "pdfs"}, {"channel", "C7"}}, "z1 "},
      {{{"types", "pdfs"}, {"ts_from", "150"}}, "z0 "},
      {{{"types", "pdfs"}, {"ts_to", "150"}}, "a z1 "},
      {{{"types", "pdfs"}, {"count", "1"}, {"page", "2"}}, "z0 "},
      {{{"types", "images,gdocs,snippets"}, {"user", "U2"}}, "zero c h "},
  };
  for (const auto& [query, want] : cases) {
    Answer a = t.Get(kList, query);
    ASSERT_THAT(a, IsOk()) << query.front().second;
    EXPECT_EQ(names(a), want) << query.front().second << " " << query.back().second;
  }
  // Three pdfs at count 2 give two pages.
  EXPECT_EQ(Json(*t.Get(kList, {{"types", "pdfs"}, {"count", "2"}}).json.Find("paging")),
            R"({"count":2,"page":1,"pages":2,"total":3})");
  // A file whose type changes moves to its new class.
  t.Put("state_file", "k01", R"({"id":"FA","name":"a","filetype":"zip"})");
  EXPECT_EQ(names(t.Get(kList, {{"types", "pdfs"}})), "z0 z1 ");
  EXPECT_EQ(names(t.Get(kList, {{"types", "zips"}})), "noid a b ");
}

TEST(FilesListTypes, AFewFilesOfAClassAmongThousands) {
  SlackTwin t;
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "F" + std::to_string(100000 + i);
    t.Put("state_file", id, R"({"id":")" + id + R"(","filetype":"bin"})");
  }
  t.Put("state_file", "F101500x", R"({"id":"F101500x","filetype":"pdf"})");
  // Listing by class must leave the file table's stamp unchanged, so the listing writes nothing to
  // it.
  const std::uint64_t stamp = t.store().Stamp("state_file");
  Answer a = t.Get(kList, {{"types", "pdfs"}});
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(Ids(a), "F101500x ");
  EXPECT_EQ(Ids(t.Get(kList, {{"types", "gdocs"}})), "");
  EXPECT_EQ(t.store().Stamp("state_file"), stamp);
}

// ---- files.delete ----

using FilesDelete = FilesWorld;

TEST_F(FilesDelete, OwnFileGoesAway) {
  const std::string id = NewFile();
  const std::string path = "/upload/v1/F00000000100000001";
  // A PUT to the upload path answers with the number of bytes it received.
  EXPECT_EQ(t_.Call("PUT", path, "abc").body, "OK - 3");
  Answer a = t_.PostForm(kDelete, {{"file", id}});
  ASSERT_THAT(a, IsOk());
  // The success body is exactly this text, trailing newline included.
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  EXPECT_THAT(t_.Get(kInfo, {{"file", id}}), HasError("file_not_found"));
  // After deletion, the upload URL no longer works and a second delete finds nothing.
  EXPECT_THAT(t_.Call("PUT", path, "abc"), HasError("invalid_upload_url"));
  EXPECT_THAT(t_.PostForm(kDelete, {{"file", id}}), HasError("file_not_found"));
}

TEST_F(FilesDelete, RefusalsInOrderDeleteNothing) {
  // FD is already marked deleted. FT's filetype is matched regardless of case, which gives
  // delete_not_allowed.
  t_.Put("state_file", "FD", R"({"id":"FD","deleted":true,"user":"U1"})");
  t_.Put("state_file", "FT", R"({"id":"FT","filetype":"Canvas_TEMPLATE","user":"U1"})");
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    const char* want;
  } cases[] = {
      {"Multipart", "--b\r\n\r\nx\r\n--b--", "multipart/form-data; boundary=b", "invalid_json"},
      {"BadJSON", "{", "application/json", "invalid_json"},
      {"JSONArray", "[1]", "application/json", "json_not_object"},
      {"BlankForm", " ", "application/x-www-form-urlencoded", "invalid_form_data"},
      {"PieceWithoutName", "file=FW1&=x", "application/x-www-form-urlencoded", "invalid_form_data"},
      {"TrailingAmpersand", "file=FW1&", "application/x-www-form-urlencoded", "invalid_form_data"},
      {"FileBlank", "file=+", "application/x-www-form-urlencoded", "invalid_arguments"},
      {"FileNotText", R"({"file":5})", "application/json", "invalid_arguments"},
      {"FileWithBlanks", R"({"file":" FW1 "})", "application/json", "file_not_found"},
      {"Deleted", "file=FD", "application/x-www-form-urlencoded", "file_deleted"},
      {"OthersFile", "file=FW1", "application/x-www-form-urlencoded", "cant_delete_file"},
      {"CanvasTemplate", "file=FT", "application/x-www-form-urlencoded", "delete_not_allowed"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Raw(kDelete, c.body, c.content_type), HasError(c.want)) << c.name;
  }
  // U5's is_admin is the text "true", which does not allow deleting another user's file.
  EXPECT_THAT(
      Raw(kDelete, "file=FW1", "application/x-www-form-urlencoded", {{"X-Quelvo-Actor", "U5"}}),
      HasError("cant_delete_file"));
  // The empty scope entry is dropped, so "provided" reports only files:read.
  t_.Put("state_user", "member", R"({"id":"U1","scopes":["files:read",""]})");
  Answer scoped = t_.PostForm(kDelete, {{"file", "FW1"}});
  EXPECT_THAT(scoped, HasError("missing_scope"));
  EXPECT_EQ(AsString(*scoped.json.Find("provided")), "files:read");
  // FW1, FW2, FD and FT all remain after the refusals.
  EXPECT_EQ(t_.store().Count("state_file"), 4u);
  // U3 is a real admin and may delete U2's file.
  EXPECT_THAT(
      Raw(kDelete, "file=FW1", "application/x-www-form-urlencoded", {{"X-Quelvo-Actor", "U3"}}),
      IsOk());
}

// A record reached through its "id" is deleted under its own key only; a
// record stored under that id as key is another file and stays.
TEST_F(FilesDelete, DeletesOnlyTheKeyItFound) {
  // Deleting "K1" matches the key K1 even though that record's id is K2.
  t_.Put("state_file", "K1", R"({"id":"K2","user":"U1"})");
  t_.Put("state_file", "K2", R"({"id":"K2","user":"U2"})");
  ASSERT_THAT(t_.PostForm(kDelete, {{"file", "K1"}}), IsOk());
  EXPECT_EQ(File("K1"), nullptr);
  EXPECT_NE(File("K2"), nullptr);
  // No key is named FX, so the file is found through its id.
  t_.Put("state_file", "A-key", R"({"id":"FX","user":"U1"})");
  ASSERT_THAT(t_.PostForm(kDelete, {{"file", "FX"}}), IsOk());
  EXPECT_EQ(File("A-key"), nullptr);
}

// Of several records reached through the same "id", the one under the
// smallest key is deleted, whatever order they were stored in.
TEST_F(FilesDelete, SharedIdDeletesTheSmallestKey) {
  // B-key is stored first, but A-key is the smaller key and is the one removed.
  t_.Put("state_file", "B-key", R"({"id":"FY","user":"U1"})");
  t_.Put("state_file", "A-key", R"({"id":"FY","user":"U1"})");
  ASSERT_THAT(t_.PostForm(kDelete, {{"file", "FY"}}), IsOk());
  EXPECT_EQ(File("A-key"), nullptr);
  EXPECT_NE(File("B-key"), nullptr);
}

}  // namespace
}  // namespace twin::testing
