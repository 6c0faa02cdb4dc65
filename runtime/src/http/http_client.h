// A small HTTP/1.1 client for one exchange at a time, over TCP or TLS.
// Standard types only. Thread-safe: each call works on its own.
#ifndef TWIN_SRC_HTTP_HTTP_CLIENT_H_
#define TWIN_SRC_HTTP_HTTP_CLIENT_H_

#include <chrono>
#include <string>
#include <string_view>

#include "twin/http_types.h"

namespace twin::http {

struct FetchResult {
  // Empty when an answer was read whole; otherwise what failed, as
  // `Get "http://127.0.0.1:9/x": dial tcp 127.0.0.1:9: connect: connection refused`.
  std::string error;
  int status = 0;
  std::string status_text;  // the status line's code and reason as received: "403 Forbidden"
  Headers headers;
  std::string body;

  bool ok() const { return error.empty(); }
};

// Sends one request to an absolute "http://" or "https://" URL and reads the
// whole answer, all within timeout. The request carries Host, the caller's
// headers in their order, and Content-Length when there is a body or the
// method is POST, PUT or PATCH. HTTPS verifies the server's certificate
// against the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR are
// honoured) and its host name, and sends the host name as SNI. Redirects
// are not followed; any status is an answer.
[[nodiscard]] FetchResult Fetch(std::string_view method, std::string_view url,
                                const Headers& headers, std::string_view body,
                                std::chrono::milliseconds timeout);

}  // namespace twin::http

#endif  // TWIN_SRC_HTTP_HTTP_CLIENT_H_
