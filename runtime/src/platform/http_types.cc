/*
 * Provides header-name rules, the Headers line list, status texts and a response writer that
 * buffers. Headers keeps name/value lines in insertion order, duplicates included, and compares
 * names by ASCII case folding only. BufferedResponse gathers a status, a snapshot of its headers
 * and the body into one HttpResponse. The first WriteHeader, Write, DeferBody or Take sets the
 * status and headers; a deferred body producer runs at the next Write or at Take, and Take resets
 * the writer. PlainTextError builds an error reply on any ResponseWriter.
 */
#include "twin/http_types.h"

#include <algorithm>
#include <array>

#include "platform/header_names.h"

namespace twin {

namespace http {

namespace {

// Folds A-Z only. Bytes 0x80 and above pass unchanged, so no non-ASCII letter matches another
// case.
char AsciiLowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// RFC 7230 tchar.
bool IsTokenChar(unsigned char c) {
  // Letters and digits first, then the listed punctuation. Space, ':' and every byte 0x80 and
  // above are not token bytes.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsToken(std::string_view s) {
  // An empty name is not a token.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Folding never changes a length, so different lengths can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
  }
  return true;
}

}  // namespace http

using http::EqualFoldAscii;

void Headers::Add(std::string name, std::string value) {
  // Appends without checking or merging, so one name may appear on several lines.
  lines_.emplace_back(std::move(name), std::move(value));
}

void Headers::Set(std::string name, std::string value) {
  // Finds the first line whose name matches in any ASCII case.
  auto it = std::find_if(lines_.begin(), lines_.end(),
                         [&](const auto& l) { return EqualFoldAscii(l.first, name); });
  if (it == lines_.end()) {
    lines_.emplace_back(std::move(name), std::move(value));
    return;
  }
  // The first line keeps its place; every later line of the name goes.
  it->first = std::move(name);
  it->second = std::move(value);
  // remove_if only moves lines after it, so this view into it->first stays valid during the
  // removal.
  std::string_view kept = it->first;
  auto tail = std::remove_if(it + 1, lines_.end(),
                             [&](const auto& l) { return EqualFoldAscii(l.first, kept); });
  lines_.erase(tail, lines_.end());
}

void Headers::Del(std::string_view name) {
  // Removes every line of the name, in any case.
  std::erase_if(lines_, [&](const auto& l) { return EqualFoldAscii(l.first, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& l : lines_) {
    // Returns only the first line's value. An absent name and an empty value both give an empty
    // string; Count tells them apart.
    if (EqualFoldAscii(l.first, name)) return l.second;
  }
  return std::string();
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    if (EqualFoldAscii(l.first, name)) out.push_back(l.second);
  }
  return out;
}

std::size_t Headers::Count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      lines_.begin(), lines_.end(), [&](const auto& l) { return EqualFoldAscii(l.first, name); }));
}

std::string CanonicalHeaderKey(std::string_view name) {
  // A name that is not a token comes back unchanged.
  if (!http::IsToken(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  // A letter is upper-cased at the start and after each '-', and lower-cased elsewhere. A digit
  // also ends a word's start, so "x-1abc" gives "X-1abc" and "content-TYPE" gives "Content-Type".
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string StatusText(int status) {
  struct Entry {
    int code;
    std::string_view text;
  };
  // Entries rise by code, which the lower_bound below depends on.
  static constexpr std::array kTable = {
      Entry{100, "Continue"},
      Entry{101, "Switching Protocols"},
      Entry{102, "Processing"},
      Entry{103, "Early Hints"},
      Entry{200, "OK"},
      Entry{201, "Created"},
      Entry{202, "Accepted"},
      Entry{203, "Non-Authoritative Information"},
      Entry{204, "No Content"},
      Entry{205, "Reset Content"},
      Entry{206, "Partial Content"},
      Entry{207, "Multi-Status"},
      Entry{208, "Already Reported"},
      Entry{226, "IM Used"},
      Entry{300, "Multiple Choices"},
      Entry{301, "Moved Permanently"},
      Entry{302, "Found"},
      Entry{303, "See Other"},
      Entry{304, "Not Modified"},
      Entry{305, "Use Proxy"},
      Entry{307, "Temporary Redirect"},
      Entry{308, "Permanent Redirect"},
      Entry{400, "Bad Request"},
      Entry{401, "Unauthorized"},
      Entry{402, "Payment Required"},
      Entry{403, "Forbidden"},
      Entry{404, "Not Found"},
      Entry{405, "Method Not Allowed"},
      Entry{406, "Not Acceptable"},
      Entry{407, "Proxy Authentication Required"},
      Entry{408, "Request Timeout"},
      Entry{409, "Conflict"},
      Entry{410, "Gone"},
      Entry{411, "Length Required"},
      Entry{412, "Precondition Failed"},
      Entry{413, "Request Entity Too Large"},
      Entry{414, "Request URI Too Long"},
      Entry{415, "Unsupported Media Type"},
      Entry{416, "Requested Range Not Satisfiable"},
      Entry{417, "Expectation Failed"},
      Entry{418, "I'm a teapot"},
      Entry{421, "Misdirected Request"},
      Entry{422, "Unprocessable Entity"},
      Entry{423, "Locked"},
      Entry{424, "Failed Dependency"},
      Entry{425, "Too Early"},
      Entry{426, "Upgrade Required"},
      Entry{428, "Precondition Required"},
      Entry{429, "Too Many Requests"},
      Entry{431, "Request Header Fields Too Large"},
      Entry{451, "Unavailable For Legal Reasons"},
      Entry{500, "Internal Server Error"},
      Entry{501, "Not Implemented"},
      Entry{502, "Bad Gateway"},
      Entry{503, "Service Unavailable"},
      Entry{504, "Gateway Timeout"},
      Entry{505, "HTTP Version Not Supported"},
      Entry{506, "Variant Also Negotiates"},
      Entry{507, "Insufficient Storage"},
      Entry{508, "Loop Detected"},
      Entry{510, "Not Extended"},
      Entry{511, "Network Authentication Required"},
  };
  auto it = std::lower_bound(kTable.begin(), kTable.end(), status,
                             [](const Entry& e, int code) { return e.code < code; });
  // Codes not in the table, such as 299, give "status code 299".
  if (it != kTable.end() && it->code == status) return std::string(it->text);
  return "status code " + std::to_string(status);
}

// The base writer supports neither a deferred body nor taking over the connection, and callers
// learn that from false.
bool ResponseWriter::DeferBody(int, std::function<void(std::string*)>) { return false; }

bool ResponseWriter::TakeOver(std::function<void(TakenConnection)>) { return false; }

// The callback is stored in the response for whatever handles it, and the buffer accepts it in any
// state.
bool BufferedResponse::TakeOver(std::function<void(TakenConnection)> take_over) {
  response_.take_over = std::move(take_over);
  return true;
}

bool BufferedResponse::DeferBody(int status, std::function<void(std::string*)> produce) {
  // Refused once a status is written. Otherwise the status is set now and the producer fills the
  // body later.
  if (wrote_) return false;
  WriteHeader(status);
  pending_ = std::move(produce);
  return true;
}

void BufferedResponse::producePending() {
  if (!pending_) return;
  // Moved out and cleared before the call, so the producer runs at most once.
  auto produce = std::move(pending_);
  pending_ = nullptr;
  produce(&response_.body);
}

void BufferedResponse::WriteHeader(int status) {
  // Only the first call counts. The headers are copied now, so later changes to header_ do not
  // reach the response.
  if (wrote_) return;
  wrote_ = true;
  response_.status = status;
  response_.headers = header_;
}

void BufferedResponse::Write(std::string_view bytes) {
  // Writing with no status implies 200, and a deferred producer's bytes come before these.
  if (!wrote_) WriteHeader(200);
  producePending();
  response_.body.append(bytes);
}

HttpResponse BufferedResponse::Take() {
  // A pending producer still runs here, so a deferred body with no Write after it is filled at
  // Take.
  producePending();
  // If nothing was written, the status is 200 and the headers are moved, since the writer is reset
  // anyway.
  if (!wrote_) {
    response_.status = 200;
    response_.headers = std::move(header_);
  }
  HttpResponse out = std::move(response_);
  *this = BufferedResponse();
  return out;
}

void PlainTextError(ResponseWriter& w, int status, std::string_view message) {
  Headers& h = w.Header();
  // The body is replaced, so a length set earlier would no longer match it. The headers are set
  // before WriteHeader because that call settles them.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(message);
  // The message always ends with one added newline.
  body.push_back('\n');
  w.Write(body);
}

HttpResponse PlainTextError(int status, std::string_view message) {
  BufferedResponse w;
  PlainTextError(w, status, message);
  return w.Take();
}

}  // namespace twin
