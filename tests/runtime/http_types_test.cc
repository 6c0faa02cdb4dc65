// The std-only HTTP types and the wire rules for targets and answer heads.
#include "twin/http_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/wire.h"

namespace twin {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Header names compare without regard to ASCII case, while each added line keeps its own spelling
// and position. Get returns the first matching line's value and Values returns all matches in
// insertion order, so "2, 3" stays one value and is not split on the comma. A missing name gives
// an empty string, false and an empty list.
TEST(Headers, CaseInsensitiveLinesKeepTheirOrder) {
  Headers h;
  h.Add("X-Tag", "1");
  h.Add("Content-Type", "text/plain");
  h.Add("x-tag", "2, 3");
  EXPECT_EQ(h.Get("X-TAG"), "1");
  EXPECT_THAT(h.Values("x-Tag"), ElementsAre("1", "2, 3"));
  EXPECT_EQ(h.Count("x-tag"), 2u);
  EXPECT_EQ(h.Get("Missing"), "");
  EXPECT_FALSE(h.Has("Missing"));
  EXPECT_TRUE(h.Values("Missing").empty());

  // Set keeps the first line's place and drops the others of that name.
  h.Set("X-TAG", "only");
  // After Set, two lines remain: the first X-Tag line, now spelled as Set was given it, and
  // Content-Type still second.
  ASSERT_EQ(h.lines().size(), 2u);
  EXPECT_EQ(h.lines()[0].first, "X-TAG");
  EXPECT_EQ(h.lines()[0].second, "only");
  EXPECT_EQ(h.lines()[1].first, "Content-Type");
  // A name with no existing line is appended at the end.
  h.Set("New", "v");
  EXPECT_EQ(h.lines().back().first, "New");

  // Del matches case-insensitively and removes only lines of that name, so the count stays 2 while
  // X-TAG and New remain.
  h.Del("content-type");
  EXPECT_FALSE(h.Has("Content-Type"));
  EXPECT_EQ(h.lines().size(), 2u);
  h.Del("x-tag");
  h.Del("new");
  EXPECT_TRUE(h.empty());
}

// The canonical form capitalises the first letter and each letter after a hyphen and lowercases
// the rest. Underscores and digits do not start a new word, so "x_y" becomes "X_y". Names that are
// not tokens, such as those with a space, a colon or non-ASCII bytes, come back unchanged, and the
// empty name stays empty.
TEST(CanonicalHeaderKey, Table) {
  struct Case {
    std::string_view in, want;
  };
  const Case kCases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x-quelvo-actor", "X-Quelvo-Actor"},
      {"www-authenticate", "Www-Authenticate"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"x_y", "X_y"},
      {"etag1", "Etag1"},
      {"", ""},
      {"bad name", "bad name"},  // not a token: unchanged
      {"bad:name", "bad:name"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : kCases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

// IsToken accepts letters, digits and the listed token punctuation. It rejects empty input,
// spaces, separators such as the colon and the double quote, DEL and non-ASCII bytes.
TEST(HeaderNameRules, TokenAndAsciiFold) {
  struct TokenCase {
    std::string_view in;
    bool want;
  };
  const TokenCase kTokens[] = {
      {"Content-Type", true},
      {"!#$%&'*+-.^_`|~09az", true},
      {"", false},
      {"a b", false},
      {"a:b", false},
      {"a\x7f", false},
      {"caf\xc3\xa9", false},
      {"a\"b", false},
  };
  for (const TokenCase& c : kTokens) EXPECT_EQ(http::IsToken(c.in), c.want) << c.in;

  struct FoldCase {
    std::string_view a, b;
    bool want;
  };
  // EqualFoldAscii folds only ASCII letters. Strings of different byte length never match, and
  // characters that Unicode folding would equate with an ASCII letter count as different.
  const FoldCase kFolds[] = {
      {"Connection", "cONNECTION", true},
      {"", "", true},
      {"close", "closed", false},
      {"close", "clo\u017fe", false},  // U+017F folds to "s" in Unicode, not here
      {"keep", "\u212aeep", false},    // U+212A folds to "k" in Unicode, not here
      {"a-b", "a_b", false},
      {"@", "`", false},  // one bit apart, like the case bit, but not letters
  };
  for (const FoldCase& c : kFolds) {
    EXPECT_EQ(http::EqualFoldAscii(c.a, c.b), c.want) << c.a << " ~ " << c.b;
  }
}

// Known codes map to their standard reason phrase. Codes without one fall back to "status code"
// followed by the number; that includes unassigned codes inside a known class, such as 299 and
// 599, and 0.
TEST(StatusText, StandardAndUnknown) {
  struct Case {
    int code;
    std::string_view want;
  };
  const Case kCases[] = {
      {200, "OK"},
      {204, "No Content"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {100, "Continue"},
      {511, "Network Authentication Required"},
      {599, "status code 599"},
      {299, "status code 299"},
      {0, "status code 0"},
  };
  for (const Case& c : kCases) EXPECT_EQ(StatusText(c.code), c.want) << c.code;
}

// Only the first WriteHeader counts: header changes made after it and a second WriteHeader are
// ignored, while Write calls keep appending to the body. Take hands over the answer and resets the
// writer.
TEST(BufferedResponse, FirstStatusAndItsHeadersWin) {
  BufferedResponse w;
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(404);
  // Headers were fixed when 404 was written, so this line must not reach the taken answer.
  w.Header().Set("X-Late", "ignored");
  w.WriteHeader(500);
  w.Write("a");
  w.Write("b");
  EXPECT_TRUE(w.wrote_header());
  EXPECT_EQ(w.response().status, 404);
  HttpResponse r = w.Take();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "ab");
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/json");
  EXPECT_FALSE(r.headers.Has("X-Late"));
  // Take leaves the writer empty.
  EXPECT_FALSE(w.wrote_header());
  EXPECT_EQ(w.Take().body, "");
}

// Writing without WriteHeader implies 200. Taking a writer that wrote nothing still yields 200, an
// empty body and any headers that were set.
TEST(BufferedResponse, WriteWithoutStatusAndNothingWritten) {
  BufferedResponse w;
  w.Write("x");
  EXPECT_EQ(w.Take().status, 200);

  BufferedResponse empty;
  empty.Header().Set("X-Kept", "1");
  HttpResponse r = empty.Take();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.headers.Get("X-Kept"), "1");
}

// DeferBody fixes the status and headers at once but runs the producer only inside Take, which
// lets it append into the body.
TEST(BufferedResponse, DeferredBodyIsProducedWhenTaken) {
  BufferedResponse w;
  int produced = 0;
  w.Header().Set("Content-Type", "application/json");
  ASSERT_TRUE(w.DeferBody(201, [&produced](std::string* out) {
    ++produced;
    out->append("{}\n");
  }));
  // The status and headers are fixed now; the body waits.
  EXPECT_TRUE(w.wrote_header());
  EXPECT_EQ(w.response().status, 201);
  EXPECT_EQ(produced, 0);
  HttpResponse r = w.Take();
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{}\n");
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/json");
  // Produced once only, and gone with the answer.
  EXPECT_EQ(w.Take().body, "");
  EXPECT_EQ(produced, 1);
}

TEST(BufferedResponse, DeferredBodyKeepsItsPlaceAmongWrites) {
  // Bytes written after a deferred body follow it.
  BufferedResponse w;
  ASSERT_TRUE(w.DeferBody(200, [](std::string* out) { out->append("first"); }));
  w.Write("-second");
  EXPECT_EQ(w.Take().body, "first-second");

  // Once anything is written, a body can no longer wait: the caller writes it.
  BufferedResponse written;
  written.Write("x");
  // DeferBody returns false once a body byte exists. The 500 it was given is dropped too, leaving
  // the implied 200.
  EXPECT_FALSE(written.DeferBody(500, [](std::string* out) { out->append("never"); }));
  HttpResponse r = written.Take();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "x");
}

// PlainTextError sets a plain-text content type with nosniff and appends a newline to the message.
// It also removes any Content-Length set earlier: the 12 here would not match the 10-byte body.
TEST(PlainTextError, StatusTypeAndNewline) {
  BufferedResponse w;
  w.Header().Set("Content-Length", "12");
  PlainTextError(w, 403, "Forbidden");
  HttpResponse r = w.Take();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "Forbidden\n");
  EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(r.headers.Has("Content-Length"));
  // The overload without a writer returns the built answer directly.
  EXPECT_EQ(PlainTextError(400, "websocket upgrade required").body, "websocket upgrade required\n");
}

// ParseOriginTarget accepts only targets that start with a slash. It splits at the first question
// mark, percent-decodes the path (turning %2F into a literal slash) and leaves the query raw. Plus
// signs, dot segments, double slashes and a hash stay as sent in the path. Bad or short escapes
// fail only in the path, while control bytes and DEL fail anywhere.
TEST(ParseOriginTarget, Table) {
  struct Case {
    std::string_view name, target;
    bool ok;
    std::string_view path, query;
  };
  const Case kCases[] = {
      {"Plain", "/chat.postMessage", true, "/chat.postMessage", ""},
      {"Query", "/a?b=%zz&c", true, "/a", "b=%zz&c"},
      {"EmptyQuery", "/a?", true, "/a", ""},
      {"SlashEscape", "/_quelvo%2Fws-drop", true, "/_quelvo/ws-drop", ""},
      {"PlusStays", "/a+b%2B", true, "/a+b+", ""},
      {"DoubleSlash", "//x/../y", true, "//x/../y", ""},
      {"LowerHex", "/%c3%a9", true, "/\xc3\xa9", ""},
      {"HashKept", "/a#b", true, "/a#b", ""},
      {"QuestionInQuery", "/a?b?c", true, "/a", "b?c"},
      {"BadEscapeInQueryIsRaw", "/a?%", true, "/a", "%"},
  };
  const Case kFailures[] = {
      {"Empty", "", false, "", ""},
      {"NoSlash", "a/b", false, "", ""},
      {"Absolute", "http://h/a", false, "", ""},
      {"Star", "*", false, "", ""},
      {"BadHex", "/a%zz", false, "", ""},
      {"ShortEscape", "/a%4", false, "", ""},
      {"BareEscape", "/a%", false, "", ""},
      {"Control", "/a\x01", false, "", ""},
      {"Delete", "/a\x7f", false, "", ""},
      {"ControlInQuery", "/a?\t", false, "", ""},
  };
  // Both tables run through one loop. Path and query are compared only when the call and the
  // expectation both report success.
  for (const auto* table : {&kCases, &kFailures}) {
    for (const Case& c : *table) {
      std::string path, query;
      bool ok = http::ParseOriginTarget(c.target, &path, &query);
      EXPECT_EQ(ok, c.ok) << c.name;
      if (ok && c.ok) {
        EXPECT_EQ(path, c.path) << c.name;
        EXPECT_EQ(query, c.query) << c.name;
      }
    }
  }
}

// HasToken splits a comma list, trims blanks and compares whole elements ignoring case, so
// "closed" does not contain "close".
TEST(HasToken, CommaListsIgnoringCase) {
  EXPECT_TRUE(http::HasToken("close", "close"));
  EXPECT_TRUE(http::HasToken("keep-alive, Close", "close"));
  EXPECT_TRUE(http::HasToken(" 100-Continue ", "100-continue"));
  EXPECT_FALSE(http::HasToken("closed", "close"));
  EXPECT_FALSE(http::HasToken("", "close"));
}

// The head alone, with the Date line's value blanked out so it compares.
std::string Head(const HttpResponse& r, http::AnswerContext ctx, http::AnswerFraming* f = nullptr) {
  std::string out;
  http::AnswerFraming got = http::WriteAnswerHead(r, ctx, &out);
  if (f) *f = got;
  // The generated Date value changes with time, so it is replaced by "D". The replaced length runs
  // from just after "Date: " up to that line's CRLF.
  std::size_t d = out.find("Date: ");
  if (d != std::string::npos) out.replace(d + 6, out.find("\r\n", d) - d - 6, "D");
  return out;
}

// WriteAnswerHead canonicalises header names and follows the answer's own lines with Date and then
// a Content-Length taken from the body. It reports in AnswerFraming whether to send the body and
// whether to close.
TEST(WriteAnswerHead, Framing) {
  HttpResponse r;
  r.headers.Add("content-type", "application/json");
  r.body = "{}\n";
  http::AnswerFraming f;
  EXPECT_EQ(Head(r, {}, &f),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nDate: D\r\n"
            "Content-Length: 3\r\n\r\n");
  EXPECT_TRUE(f.send_body);
  EXPECT_FALSE(f.close);

  // HEAD: the length of the body not sent; an empty body gives no length.
  EXPECT_THAT(Head(r, {.head = true}, &f), HasSubstr("Content-Length: 3\r\n"));
  EXPECT_FALSE(f.send_body);
  HttpResponse empty;
  // Under HEAD an empty body gives no Content-Length at all, while an ordinary request with an
  // empty body gets "Content-Length: 0".
  EXPECT_THAT(Head(empty, {.head = true}), Not(HasSubstr("Content-Length")));
  EXPECT_THAT(Head(empty, {}), HasSubstr("Content-Length: 0\r\n"));

  HttpResponse no_content;
  no_content.status = 204;
  no_content.body = "dropped";
  // A 204 gets neither a Content-Length nor its body, even though the answer carries one.
  EXPECT_EQ(Head(no_content, {}, &f), "HTTP/1.1 204 No Content\r\nDate: D\r\n\r\n");
  EXPECT_FALSE(f.send_body);

  HttpResponse interim;
  interim.status = 103;
  interim.body = "x";
  // A 1xx status is not written as a final answer; this head goes out as 200 OK with its body
  // sent.
  EXPECT_THAT(Head(interim, {}, &f), testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(f.send_body);
}

// Connection and Transfer-Encoding lines from the handler are not copied as given. "Connection:
// close" is written last, after Content-Length, and the chunked encoding gives way to a length. A
// Date set by the handler is kept in place of a generated one. A value's outer blanks are trimmed
// and each inner CR or LF becomes a space, giving "a  b".
TEST(WriteAnswerHead, ConnectionAndHeaderRules) {
  HttpResponse r;
  r.headers.Add("Connection", "close");
  r.headers.Add("Transfer-Encoding", "chunked");
  r.headers.Add("Date", "Mon, 02 Jan 2006 15:04:05 GMT");
  r.headers.Add("x-v", " \ta\r\nb\n ");
  http::AnswerFraming f;
  std::string out;
  f = http::WriteAnswerHead(r, {}, &out);
  EXPECT_TRUE(f.close);
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nDate: Mon, 02 Jan 2006 15:04:05 GMT\r\nX-V: a  b\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");

  // HTTP/1.0 (version 10) closes unless the request asked to keep alive, in which case the head
  // says so. An answer with close set writes "Connection: close".
  HttpResponse plain;
  EXPECT_THAT(Head(plain, {.version = 10, .keep_alive = true}, &f),
              HasSubstr("Connection: keep-alive\r\n"));
  EXPECT_FALSE(f.close);
  EXPECT_THAT(Head(plain, {.version = 10, .keep_alive = false}, &f), Not(HasSubstr("Connection")));
  EXPECT_TRUE(f.close);
  plain.close = true;
  EXPECT_THAT(Head(plain, {}, &f), HasSubstr("Connection: close\r\n"));
  EXPECT_TRUE(f.close);
}

}  // namespace
}  // namespace twin
