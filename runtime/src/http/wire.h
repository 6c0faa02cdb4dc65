// The HTTP/1.1 wire rules shared by the listener's sessions: reading the
// request target and writing an answer's head. Standard types only, so the
// rules compile and test without the network library.
#ifndef TWIN_SRC_HTTP_WIRE_H_
#define TWIN_SRC_HTTP_WIRE_H_

#include <string>
#include <string_view>

#include "platform/header_names.h"
#include "twin/http_types.h"

namespace twin::http {

inline constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

// Splits an origin-form target at its first "?" into the percent-decoded path
// ("+" stays "+") and the raw query. Returns false, leaving the outputs
// unspecified, for a target not starting with "/", a control byte, or a bad
// escape in the path.
[[nodiscard]] bool ParseOriginTarget(std::string_view target, std::string* path,
                                     std::string* raw_query);

// Whether the comma-separated header value lists token, ignoring ASCII case.
bool HasToken(std::string_view value, std::string_view token);

// What the request leaves for the answer's framing.
struct AnswerContext {
  bool head = false;       // a HEAD request: no body bytes on the wire
  int version = 11;        // 10 or 11
  bool keep_alive = true;  // the request (and the listener) allow another request
};

// What WriteAnswerHead decided.
struct AnswerFraming {
  bool send_body = false;  // the body follows the head on the wire
  bool close = false;      // the connection closes after this answer
};

// Appends the status line and header block of r to out. A 1xx status other
// than 101 is written as 200 (an interim status cannot be final); 1xx, 204
// and 304 carry no body; every other answer carries Content-Length (a HEAD
// answer the length of the body not sent, unless that body is empty). Adds
// Date unless r has one; drops r's Content-Length, Transfer-Encoding and
// Connection lines and header names that are not tokens; names are written
// canonical, CR and LF in values become blanks and values are trimmed.
// REQUIRES: 100 <= r.status <= 999.
AnswerFraming WriteAnswerHead(const HttpResponse& r, const AnswerContext& ctx, std::string* out);

// Appends the current time as an HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT").
void AppendHttpDate(std::string* out);

// The default log sink: one line on standard error with the local date and
// time in front ("2006/01/02 15:04:05 "), a newline added when missing.
void LogToStderr(std::string_view line);

}  // namespace twin::http

#endif  // TWIN_SRC_HTTP_WIRE_H_
