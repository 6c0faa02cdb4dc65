// The upload endpoint: the multipart reader over good and bad bodies, and the
// endpoint through the real pipeline (tickets, counts, plain-text answers).
#include "slack/upload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testing/slack_fixture.h"
#include "twin/page.h"

namespace twin::testing {
namespace {

// One multipart body read with boundary "b", and the first part the reader should return for it;
// the same shape serves the good table and the bad table.
struct PartCase {
  std::string_view name;
  std::string body;
  std::optional<std::string> want;  // nullopt: no first part can be read
};

// Builds n parts that have no headers and carry the data "part<i>", then the closing delimiter;
// for n=2 the body is "--b\r\n\r\npart0\r\n--b\r\n\r\npart1\r\n--b--\r\n". The reader must stop
// after the first part, so 10000 parts still yield "part0".
std::string ManyParts(int n) {
  std::string body;
  for (int i = 0; i < n; ++i) body += "--b\r\n\r\npart" + std::to_string(i) + "\r\n";
  return body + "--b--\r\n";
}

// Expected reads: text before the first delimiter line is skipped; blanks may trail a delimiter; a
// bare LF ends delimiter and header lines, yet a CRLF inside data stays; "a--b" and "--bX" are not
// delimiters because the boundary must start a line and end it; a transfer-encoding name matches
// in any letter case, so "=3D" gives "=", "=\r\n" joins lines, the blank before a line end drops
// and "=e9" gives byte 0xe9.
const PartCase kPartCases[] = {
    {"TwoParts",
     "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc\r\n--b\r\n\r\nxyz\r\n--b--\r\n",
     "abc"},
    {"Preamble", "junk line\r\n--b\r\n\r\nabc\r\n--b--", "abc"},
    {"BlanksAfterBoundary", "--b \t\r\n\r\nabc\r\n--b--", "abc"},
    {"LfOnlyLines", "--b\n\nab\r\nc\n--b--\n", "ab\r\nc"},
    {"EmptyPart", "--b\r\n\r\n--b--\r\n", ""},
    {"DelimiterAtEndOfBody", "--b\r\n\r\nabc\r\n--b", "abc"},
    {"BoundaryInsideData", "--b\r\n\r\na--b\r\n--bX\r\nz\r\n--b--", "a--b\r\n--bX\r\nz"},
    {"QuotedPrintable",
     "--b\r\nContent-Transfer-Encoding: Quoted-Printable\r\n\r\na=3Db=\r\nc=e9 \r\n--b--",
     "a=bc\xe9"},
    {"TenThousandParts", ManyParts(10000), "part0"},
    {"HeaderContinuation", "--b\r\nX-A: 1\r\n  more\r\n\r\nabc\r\n--b--", "abc"},
};

// Each body must yield no part: no opening delimiter, a part or its headers never closed, a
// closing delimiter before any opening one, a header line with no colon, a blank in its name, a
// control byte or a leading continuation, an invalid quoted-printable escape or a raw 0xe9 byte,
// and look-alikes such as "--bb" that never close the part.
const PartCase kBadBodies[] = {
    {"NoDelimiterLine", "abc", std::nullopt},
    {"Unterminated", "--b\r\n\r\nabc", std::nullopt},
    {"UnterminatedHeaders", "--b\r\nX-A: 1\r\n", std::nullopt},
    {"FinalDelimiterFirst", "--b--\r\n\r\nabc\r\n--b--", std::nullopt},
    {"HeaderWithoutColon", "--b\r\nnot a header\r\n\r\nabc\r\n--b--", std::nullopt},
    {"HeaderNameWithBlank", "--b\r\nX A: 1\r\n\r\nabc\r\n--b--", std::nullopt},
    {"ContinuationFirst", "--b\r\n X: 1\r\n\r\nabc\r\n--b--", std::nullopt},
    {"HeaderControlByte", std::string("--b\r\nX: a\x01\r\n\r\nabc\r\n--b--"), std::nullopt},
    {"BadQuotedPrintable",
     "--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=zz\r\n--b--", std::nullopt},
    {"QuotedPrintableRawByte",
     "--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n\xe9\r\n--b--", std::nullopt},
    {"OnlyDataLikeDelimiters", "--b\r\n\r\nabc\r\n--bb\r\n--b-x", std::nullopt},
};

TEST(MultipartReader, FirstPart) {
  for (const PartCase& c : kPartCases) {
    // The case name is streamed so that a failed expectation shows which body broke.
    EXPECT_EQ(slack::FirstMultipartPart(c.body, "b"), c.want) << c.name;
  }
}

TEST(MultipartReader, BadBodiesReadNoPart) {
  for (const PartCase& c : kBadBodies) {
    // The want field is not read here, because every bad body must give nullopt.
    EXPECT_EQ(slack::FirstMultipartPart(c.body, "b"), std::nullopt) << c.name;
  }
  // An empty boundary is refused even though the body is shaped with bare "--" delimiter lines.
  EXPECT_EQ(slack::FirstMultipartPart("--\r\n\r\nabc\r\n--", ""), std::nullopt) << "empty boundary";
}

// A long boundary over a body made of near-delimiters stays linear.
TEST(MultipartReader, LongBoundaryOverNearMisses) {
  // Each near-miss line is "\r\n--" plus 3999 'a' and a 'b', so it matches the 4000-byte boundary
  // in every byte but the last, and none of them ends the part.
  const std::string boundary(4000, 'a');
  std::string body = "--" + boundary + "\r\n\r\n";
  for (int i = 0; i < 200; ++i) body += "\r\n--" + std::string(3999, 'a') + "b";
  body += "\r\n--" + boundary + "--";
  std::optional<std::string> part = slack::FirstMultipartPart(body, boundary);
  ASSERT_TRUE(part.has_value());
  // The part is all 200 near-misses at 2+2+3999+1 bytes each, so 800800 bytes; the last "\r\n"
  // belongs to the real delimiter and is not counted.
  EXPECT_EQ(part->size(), 200u * (4 + 3999 + 1));
}

TEST(MultipartReader, QuotedPrintable) {
  // Hex escapes decode in either letter case: "=41" gives 'A' and "=4a" gives 'J'.
  EXPECT_EQ(slack::DecodeQuotedPrintable("a=41=4a=4b"), "aAJK");
  // A soft break works with a bare LF as well as CRLF.
  EXPECT_EQ(slack::DecodeQuotedPrintable("soft=\nbreak"), "softbreak");
  // Blanks before a line break are dropped, but the break itself stays.
  EXPECT_EQ(slack::DecodeQuotedPrintable("trail  \r\nx"), "trail\r\nx");
  EXPECT_EQ(slack::DecodeQuotedPrintable("end="), "end");
  // A truncated escape "=4" and an escape followed by a blank both fail the whole decode.
  EXPECT_EQ(slack::DecodeQuotedPrintable("a=4"), std::nullopt);
  EXPECT_EQ(slack::DecodeQuotedPrintable("a= x"), std::nullopt);
  EXPECT_EQ(slack::DecodeQuotedPrintable("="), std::nullopt);
}

// A Content-Type value and a body, with the byte count uploadPayload must give; "" stands for no
// Content-Type header.
struct PayloadCase {
  std::string_view name;
  std::string_view content_type;
  std::string_view body;
  std::size_t want;
};

// The raw body is counted unless the type is multipart with a single boundary parameter and the
// first part is read and decoded. For example NoContentType counts all 17 bytes of
// "--b\r\n\r\nabc\r\n--b--", BadQuotedPrintablePart counts all 63 bytes of its body, and
// QuotedPrintablePart counts the 3 bytes of the decoded "a=b".
const PayloadCase kPayloadCases[] = {
    {"NoContentType", "", "--b\r\n\r\nabc\r\n--b--", 17},
    {"OctetStream", "application/octet-stream", "12345", 5},
    {"Multipart", "multipart/form-data; boundary=b", "--b\r\n\r\nabc\r\n--b--", 3},
    {"QuotedBoundary", "multipart/mixed; boundary=\"b\"", "--b\r\n\r\nabc\r\n--b--", 3},
    {"NoBoundary", "multipart/form-data", "--b\r\n\r\nabc\r\n--b--", 17},
    {"EmptyBoundary", "multipart/form-data; boundary=\"\"", "--\r\n\r\nabc\r\n----", 15},
    {"WrongBoundary", "multipart/form-data; boundary=c", "--b\r\n\r\nabc\r\n--b--", 17},
    {"BareMultipart", "multipart; boundary=b", "--b\r\n\r\nabc\r\n--b--", 17},
    {"DuplicateParameter", "multipart/form-data; boundary=b; boundary=b", "--b\r\n\r\nabc\r\n--b--",
     17},
    {"Unterminated", "multipart/form-data; boundary=b", "--b\r\n\r\nabc", 10},
    {"QuotedPrintablePart", "multipart/form-data; boundary=b",
     "--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=3Db\r\n--b--", 3},
    {"BadQuotedPrintablePart", "multipart/form-data; boundary=b",
     "--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=zz\r\n--b--", 63},
};

TEST(UploadPayload, CountsFirstPartOrRawBody) {
  for (const PayloadCase& c : kPayloadCases) {
    EXPECT_EQ(slack::uploadPayload(c.content_type, c.body).size(), c.want) << c.name;
  }
}

// Each test gets a twin holding a caller record under "member" and a file FW1 that stores no
// upload_url.
class UploadEndpoint : public ::testing::Test {
 protected:
  UploadEndpoint() {
    t_.Put("state_user", "member", R"({"id":"U1","name":"me","team_id":"T1"})");
    t_.Put("state_file", "FW1", R"({"id":"FW1","name":"world.txt","user":"U2"})");
  }
  // Announces a file and returns its upload path.
  std::string Announce() {
    // files.getUploadURLExternal creates the file and answers its upload_url; only the part from
    // "/upload/v1/" on is kept, since the endpoint is called by path.
    Answer a = t_.PostForm("/files.getUploadURLExternal", {{"filename", "a.txt"}, {"length", "3"}});
    EXPECT_THAT(a, IsOk());
    std::string url = AsString(*a.json.Find("upload_url"));
    return url.substr(url.find("/upload/v1/"));
  }
  Answer Send(const std::string& method, const std::string& path, const std::string& body,
              const Fields& headers = {}) {
    return t_.Call(method, path, body, headers);
  }
  SlackTwin t_;
};

TEST_F(UploadEndpoint, CountsBytesWithoutCredential) {
  const std::string path = Announce();
  Answer put = Send("PUT", path, "12345", {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(put.status, 200);
  // The answer is plain text giving the payload byte count, not a JSON object.
  EXPECT_EQ(put.body, "OK - 5");
  EXPECT_EQ(put.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  // An empty POST body counts 0, and POST is accepted as well as PUT.
  EXPECT_EQ(Send("POST", path, "").body, "OK - 0");
  // Only the first part "abc" is counted; the second part "longer" is ignored.
  Answer multi = Send("POST", path, "--zz\r\n\r\nabc\r\n--zz\r\n\r\nlonger\r\n--zz--\r\n",
                      {{"Content-Type", "multipart/form-data; boundary=zz"}});
  EXPECT_EQ(multi.body, "OK - 3");
  // The ticket stays valid: a second upload is counted again.
  EXPECT_EQ(Send("PUT", path, "ab").body, "OK - 2");
}

TEST_F(UploadEndpoint, RefusesTicketsOfNoOrSeveralFiles) {
  const std::string path = Announce();
  for (const std::string& bad :
       {std::string("/upload/v1/F00000000999999999"), std::string("/upload/v1/FW1")}) {
    // The first ticket names no stored file, and FW1 is a real file id that holds no upload URL,
    // so neither can be used as a ticket.
    EXPECT_THAT(Send("PUT", bad, "x"), HasError("invalid_upload_url")) << bad;
  }
  // Two records holding the same upload URL: the ticket is ambiguous.
  MapRef copy = CopyRecord(t_.store().Get("state_file", "F000000001"));
  (*copy)["id"] = "F000000099";
  t_.store().Put("state_file", "F000000099", copy);
  EXPECT_THAT(Send("PUT", path, "x"), HasError("invalid_upload_url"));
}

TEST_F(UploadEndpoint, CountsWhatThePayloadReaderReads) {
  const std::string path = Announce();
  for (const PayloadCase& c : kPayloadCases) {
    Fields headers;
    // The header is left out for an empty type, so the NoContentType case really sends none.
    if (!c.content_type.empty()) headers.push_back({"Content-Type", std::string(c.content_type)});
    // The endpoint's count must equal uploadPayload's count for every case in the table.
    EXPECT_EQ(Send("POST", path, std::string(c.body), headers).body,
              "OK - " + std::to_string(c.want))
        << c.name;
  }
}

// Which stored upload URLs a ticket names: the URL must end with
// "/upload/v1/" and the ticket, whatever comes before; exactly one file may.
TEST_F(UploadEndpoint, TheTicketMatchesTheEndOfOneUploadUrl) {
  struct Case {
    std::string_view name;
    // Each entry is spliced raw into its own record, so it can be a number, a list or null as well
    // as a string.
    std::vector<std::string_view> urls;  // JSON values of "upload_url", one file each
    bool ok;
  };
  // A match needs the URL to end in exactly "/upload/v1/TK9", with the same letter case. So
  // "xTK9", "TK9x", an extra path segment, "v2", "UPLOAD", a query or a bare "TK9" all fail,
  // non-string values are skipped, and two matching files make the ticket ambiguous. In
  // OneOfSeveral only the first URL matches.
  const Case cases[] = {
      {"FileHost", {R"("https://files.slack.com/upload/v1/TK9")"}, true},
      {"AnyHost", {R"("http://elsewhere.test/a/b/upload/v1/TK9")"}, true},
      {"BarePath", {R"("/upload/v1/TK9")"}, true},
      {"LongerTicket", {R"("https://h/upload/v1/xTK9")"}, false},
      {"TicketPrefix", {R"("https://h/upload/v1/TK9x")"}, false},
      {"DeeperPath", {R"("https://h/upload/v1/a/TK9")"}, false},
      {"OtherPrefix", {R"("https://h/upload/v2/TK9")"}, false},
      {"LetterCase", {R"("https://h/UPLOAD/v1/TK9")"}, false},
      {"QueryAfter", {R"("https://h/upload/v1/TK9?x=1")"}, false},
      {"NoSlash", {R"("TK9")"}, false},
      {"NotText", {"5", R"(["https://h/upload/v1/TK9"])", "null"}, false},
      {"TwoFiles", {R"("https://h/upload/v1/TK9")", R"("x/upload/v1/TK9")"}, false},
      {"OneOfSeveral",
       {R"("https://h/upload/v1/TK9")", R"("https://h/upload/v1/TK98")",
        R"("https://h/upload/v1/TK9/")", R"("TK9")"},
       true},
  };
  for (const Case& c : cases) {
    // A fresh twin for each case keeps files from earlier cases from matching the ticket.
    SlackTwin t;
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
      t.Put(
          "state_file", "F" + std::to_string(i),
          R"({"id":"F)" + std::to_string(i) + R"(","upload_url":)" + std::string(c.urls[i]) + "}");
    }
    // This twin stores no caller record, yet the upload is still counted.
    Answer a = t.Call("PUT", "/upload/v1/TK9", "abc");
    if (c.ok) {
      EXPECT_EQ(a.body, "OK - 3") << c.name;
    } else {
      EXPECT_THAT(a, HasError("invalid_upload_url")) << c.name;
    }
  }
}

TEST_F(UploadEndpoint, AnUnknownTicketAmongThousandsOfFilesChangesNothing) {
  // 3000 files, each with an upload URL ending in its own id as the ticket.
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "FX" + std::to_string(i);
    t_.Put(
        "state_file", id,
        R"({"id":")" + id + R"(","upload_url":"https://files.slack.com/upload/v1/)" + id + R"("})");
  }
  const std::uint64_t stamp = t_.store().Stamp("state_file");
  // "FX3000" is one past the last ticket; "X2999" is a tail of a real ticket but does not follow
  // the slash directly.
  EXPECT_THAT(Send("PUT", "/upload/v1/FX3000", "x"), HasError("invalid_upload_url"));
  EXPECT_THAT(Send("PUT", "/upload/v1/X2999", "x"), HasError("invalid_upload_url"));
  EXPECT_EQ(Send("PUT", "/upload/v1/FX2999", "xy").body, "OK - 2");
  // None of the three calls, failed or counted, may move the state_file stamp.
  EXPECT_EQ(t_.store().Stamp("state_file"), stamp);
}

TEST_F(UploadEndpoint, OtherMethodsGetTheNoRouteAnswer) {
  const std::string path = Announce();
  // The upload path answers PUT and POST only; GET falls through to the no-route answer.
  Answer get = Send("GET", path, "");
  EXPECT_THAT(get, HasError("unknown_method"));
  // The echoed req_method is the request path without its leading slash.
  EXPECT_EQ(AsString(*get.json.Find("req_method")), path.substr(1));
}

}  // namespace
}  // namespace twin::testing
