/*
 * Implements the HTTP/1.1 wire rules: splitting and decoding a request target, finding tokens in
 * comma-separated header values, and writing an answer's status line and headers. WriteAnswerHead
 * scans the response headers once to decide closing and whether a Date exists, then writes the
 * status, filtered header lines, Date, Content-Length and Connection, and returns whether a body
 * follows and whether to close. Date text is cached per thread and reformatted only when the
 * second changes. LogToStderr serializes its writes through one static mutex.
 */
#include "http/wire.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "twin/url.h"

namespace twin::http {

namespace {

// Names the writer sets itself; a handler's lines of these never reach the wire.
bool IsFramingHeader(std::string_view name) {
  return EqualFoldAscii(name, "Content-Length") || EqualFoldAscii(name, "Transfer-Encoding") ||
         EqualFoldAscii(name, "Connection");
}

// Trims spaces, tabs, CR and LF from both ends, then turns any CR or LF left inside into a blank
// so the value cannot end its header line; " a\r\nb " becomes "a  b".
void AppendValue(std::string_view v, std::string* out) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t b = 0, e = v.size();
  while (b < e && blank(v[b])) ++b;
  while (e > b && blank(v[e - 1])) --e;
  for (std::size_t i = b; i < e; ++i) {
    char c = v[i];
    out->push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
}

// 24 bytes hold the 20 digits of the largest 64-bit size_t plus the terminator.
void AppendDecimal(std::size_t n, std::string* out) {
  char buf[24];
  int len = std::snprintf(buf, sizeof buf, "%zu", n);
  out->append(buf, static_cast<std::size_t>(len));
}

// The date text changes once a second; each thread keeps the last one it made.
struct DateCache {
  // Starts at -1 so the first call at a real time formats the text.
  std::time_t second = -1;
  char text[32] = {};
  std::size_t size = 0;
};

}  // namespace

bool ParseOriginTarget(std::string_view target, std::string* path, std::string* raw_query) {
  if (target.empty() || target[0] != '/') return false;
  // Control bytes and DEL are rejected anywhere in the target, query included, before it is split.
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  std::size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  if (q == std::string_view::npos) {
    // Without a "?" the query is cleared so a reused string keeps no old value.
    raw_query->clear();
  } else {
    raw_query->assign(target.substr(q + 1));
  }
  // Only the path is decoded; on a bad escape raw_query is already set and path is left as it was.
  std::optional<std::string> decoded = PathUnescape(raw_path);
  if (!decoded) return false;
  *path = std::move(*decoded);
  return true;
}

bool HasToken(std::string_view value, std::string_view token) {
  // Compares each comma-separated piece after trimming blanks and tabs; "keep-alive, Close" with
  // token "close" matches on the second piece.
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view piece = value.substr(0, comma);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (EqualFoldAscii(piece, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

void AppendHttpDate(std::string* out) {
  thread_local DateCache cache;
  std::time_t now = std::time(nullptr);
  // Any other call in the same second appends the cached text unchanged.
  if (now != cache.second) {
    // Spelled out rather than strftime's %a and %b, which follow the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&now, &tm);
    int n = std::snprintf(cache.text, sizeof cache.text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                          kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                          tm.tm_hour, tm.tm_min, tm.tm_sec);
    // A failed snprintf leaves size 0, so nothing is appended.
    cache.size = n > 0 ? static_cast<std::size_t>(n) : 0;
    cache.second = now;
  }
  out->append(cache.text, cache.size);
}

AnswerFraming WriteAnswerHead(const HttpResponse& r, const AnswerContext& ctx, std::string* out) {
  int status = r.status;
  // An interim status such as 103 is written as 200.
  if (status >= 100 && status < 200 && status != 101) status = 200;
  bool body_allowed = !(status == 101 || status == 204 || status == 304);

  AnswerFraming f;
  // A 101 answer always closes the connection afterwards.
  f.close = !ctx.keep_alive || r.close || status == 101;
  bool has_date = false;
  for (const auto& [name, value] : r.headers.lines()) {
    // A handler's own "Connection: close" forces close even though that line is dropped from the
    // output below.
    if (EqualFoldAscii(name, "Connection") && HasToken(value, "close")) f.close = true;
    if (EqualFoldAscii(name, "Date")) has_date = true;
  }

  out->append("HTTP/1.1 ");
  AppendDecimal(static_cast<std::size_t>(status), out);
  out->push_back(' ');
  out->append(StatusText(status));
  out->append("\r\n");
  for (const auto& [name, value] : r.headers.lines()) {
    if (!IsToken(name) || IsFramingHeader(name)) continue;
    out->append(CanonicalHeaderKey(name));
    out->append(": ");
    AppendValue(value, out);
    out->append("\r\n");
  }
  if (!has_date) {
    out->append("Date: ");
    AppendHttpDate(out);
    out->append("\r\n");
  }
  // A HEAD answer with an empty body gets no Content-Length; with a non-empty body it gets the
  // length of the body not sent.
  if (body_allowed && !(ctx.head && r.body.empty())) {
    out->append("Content-Length: ");
    AppendDecimal(r.body.size(), out);
    out->append("\r\n");
  }
  // HTTP/1.1 keeps alive by default and 1.0 closes by default, so only the choice differing from
  // the request version's default is written.
  if (f.close && ctx.version >= 11) {
    out->append("Connection: close\r\n");
  } else if (!f.close && ctx.version < 11) {
    out->append("Connection: keep-alive\r\n");
  }
  out->append("\r\n");
  f.send_body = body_allowed && !ctx.head && !r.body.empty();
  return f;
}

void LogToStderr(std::string_view line) {
  static std::mutex mu;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Local time here, unlike the GMT date written in answers.
  localtime_r(&now, &tm);
  char prefix[32];
  std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string text(prefix, n);
  text.append(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  // Only the write and flush are under the lock, so whole lines from different threads do not
  // interleave.
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace twin::http
