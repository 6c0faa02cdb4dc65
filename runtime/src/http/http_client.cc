// One exchange per call, run as a coroutine on a private io_context; a timer
// closes the socket when the deadline passes, which ends whatever step is
// pending.
#include "http/http_client.h"

// GCC 12 misreads the frame allocation of Asio's awaitables
// (awaitable_frame_base's own operator new and delete) as a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <optional>

namespace twin::http {

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Caps the response's status line and headers at 1 MiB (1u << 20 = 1,048,576 bytes); the body is
// given no cap, so only the deadline bounds it.
constexpr std::uint32_t kHeaderLimit = 1u << 20;

// Lowercases only the first character, so a library message such as "Connection refused" reads
// "connection refused" after a prefix; the rest is left as it is.
std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII-only comparison that ignores case, with the lengths checked first: "HTTPS" matches
// "https", but "http " does not match "http".
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// "GET" -> "Get", as failures name the operation.
std::string OperationName(std::string_view method) {
  std::string out(method);
  // Index 0 keeps its case and the rest is lowercased, so "PATCH" gives "Patch" and an already
  // lowercase "get" stays "get".
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = LowerAscii(out[i]);
  return out;
}

// The parts of a parsed URL that the exchange needs: tls picks the stream type, host and port feed
// resolving, connecting and the TLS name check, authority becomes the Host header, and
// request_target goes on the request line.
struct Target {
  bool tls = false;
  std::string host;       // without brackets
  std::string port;       // digits
  std::string authority;  // the Host header: host[:port] as written
  std::string request_target;
};

// Returns "" or the reason the URL cannot be fetched.
std::string ParseTarget(std::string_view url, Target* t) {
  // The scheme is everything before the first "://", compared without case; a URL with no "://" is
  // reported as having an empty scheme.
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return "unsupported protocol scheme \"\"";
  std::string_view scheme = url.substr(0, colon);
  if (EqualFoldAscii(scheme, "https")) {
    t->tls = true;
  } else if (!EqualFoldAscii(scheme, "http")) {
    return "unsupported protocol scheme \"" + std::string(scheme) + "\"";
  }
  std::string_view rest = url.substr(colon + 3);
  std::size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  std::size_t auth_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? "" : rest.substr(auth_end);
  // Userinfo is removed by cutting at the last '@', so it is neither sent nor used as the host.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return "no Host in request URL";
  // The blank and control-character check scans the whole original URL, including any dropped
  // fragment and userinfo, and runs after the scheme and empty-host checks, so those errors are
  // reported first.
  for (unsigned char c : url) {
    if (c < 0x21 || c == 0x7f) return "invalid control character or blank in URL";
  }

  std::string_view host = authority, port;
  // For a bracketed literal the host is what lies inside the brackets, and anything after ']' must
  // be ":port": "[::1]:8080" gives host "::1" and port "8080", while "[::1]x" fails.
  if (authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return "invalid port after host";
      port = after.substr(1);
    }
  } else {
    // Otherwise the last ':' separates host from port, so "h:" yields an empty port that is
    // defaulted below.
    std::size_t c = authority.rfind(':');
    if (c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
  }
  // The port must be digits only; an empty port passes this check.
  for (char c : port) {
    if (c < '0' || c > '9') return "invalid port \":" + std::string(port) + "\" after host";
  }
  t->host.assign(host);
  t->port = port.empty() ? (t->tls ? "443" : "80") : std::string(port);
  t->authority.assign(authority);
  if (tail.empty() || tail.front() == '?') {
    t->request_target = "/" + std::string(tail);
  } else {
    t->request_target.assign(tail);
  }
  return std::string();
}

// Rebrackets a host that contains ':' for error texts, e.g. "[::1]:443".
std::string HostPort(const Target& t) {
  if (t.host.find(':') != std::string::npos) return "[" + t.host + "]:" + t.port;
  return t.host + ":" + t.port;
}

// Beast's end_of_stream (the peer closed before any byte of an answer) reads "EOF", and a cut-off
// message or a bare socket EOF reads "unexpected EOF"; other errors keep the library text with its
// first letter lowercased.
std::string ReadErrorText(const error_code& ec) {
  if (ec == bhttp::error::end_of_stream) return "EOF";
  if (ec == bhttp::error::partial_message || ec == asio::error::eof) return "unexpected EOF";
  return LowerFirst(ec.message());
}

// State shared by the coroutine and the deadline handler. Both run on the one thread inside
// Fetch's ioc.run(), so these plain fields are never touched concurrently.
struct Exchange {
  asio::io_context ioc;
  asio::steady_timer deadline{ioc};
  // Set while the coroutine has them, so the deadline can close them.
  tcp::resolver* resolver = nullptr;
  tcp::socket* socket = nullptr;
  // Set by the deadline handler; after that, every failure text passes through TimeoutOr.
  bool timed_out = false;
  bool headers_done = false;
  std::string cause;  // the failure, without the "<Op> \"<url>\": " prefix
  // Points at Fetch's result; Talk writes status, headers and body only after the whole answer has
  // been read.
  FetchResult* out = nullptr;

  // Once the deadline has fired, whatever error the closed socket produced is replaced. The
  // replacement depends on headers_done: a "deadline exceeded" text before the headers arrived, a
  // "request canceled" text after.
  std::string TimeoutOr(std::string text) const {
    if (!timed_out) return text;
    return headers_done
               ? "net/http: request canceled (Client.Timeout or context cancellation while reading "
                 "body)"
               : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
  }
};

// Shared by the plain and TLS paths. It writes the prepared request in one call, then reads the
// header and after it the body. Each failure sets x.cause and returns with *x.out untouched.
template <class Stream>
asio::awaitable<void> Talk(Exchange& x, Stream& stream, const std::string& request, bool head) {
  error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_write(stream, asio::buffer(request), token);
  if (ec) {
    x.cause = x.TimeoutOr("write: " + LowerFirst(ec.message()));
    co_return;
  }
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
  // For HEAD the parser expects no body even when Content-Length is present, so it is done after
  // the header.
  if (head) parser.skip(true);
  co_await bhttp::async_read_header(stream, buffer, parser, token);
  if (ec) {
    x.cause = x.TimeoutOr(ReadErrorText(ec));
    co_return;
  }
  x.headers_done = true;
  // When the header shows that no body follows, the answer is already complete; otherwise the rest
  // is read.
  if (!parser.is_done()) {
    co_await bhttp::async_read(stream, buffer, parser, token);
    // A TLS peer that closes without close_notify ends a body framed by EOF.
    if (ec == ssl::error::stream_truncated && !parser.is_done()) {
      ec = {};
      // put_eof completes a body delimited by the end of the stream. For a body framed by length
      // or chunks it sets ec instead, and the check below reports that.
      parser.put_eof(ec);
    }
    if (ec || !parser.is_done()) {
      x.cause = x.TimeoutOr(ec ? ReadErrorText(ec) : std::string("unexpected EOF"));
      co_return;
    }
  }
  auto& res = parser.get();
  x.out->status = static_cast<int>(res.result_int());
  // A code of 200 with reason "OK" gives "200 OK"; an empty reason gives just "200".
  x.out->status_text = std::to_string(x.out->status);
  if (!res.reason().empty()) {
    x.out->status_text += " ";
    x.out->status_text.append(res.reason().data(), res.reason().size());
  }
  // Names are canonicalized and values copied as received, in order; repeated fields are each
  // added.
  for (const auto& f : res) {
    x.out->headers.Add(
        CanonicalHeaderKey(std::string_view(f.name_string().data(), f.name_string().size())),
        std::string(f.value().data(), f.value().size()));
  }
  x.out->body = std::move(res.body());
}

// Resolves (unless the host is an address literal), connects, optionally runs the TLS handshake,
// then hands off to Talk. Each step also checks timed_out, so a step that succeeded right as the
// deadline fired does not lead into the next step.
asio::awaitable<void> Run(Exchange& x, const Target& t, const std::string& request, bool head) {
  error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  auto executor = co_await asio::this_coro::executor;

  std::vector<tcp::endpoint> endpoints;
  unsigned short port = 0;
  // This number is used only for address literals; names are resolved with the port string as the
  // service.
  std::from_chars(t.port.data(), t.port.data() + t.port.size(), port);
  // A host that parses as an IPv4 or IPv6 address skips DNS; the parse error of a name is cleared
  // before resolving.
  asio::ip::address literal = asio::ip::make_address(t.host, ec);
  const bool is_literal = !ec;
  if (is_literal) {
    endpoints.emplace_back(literal, port);
  } else {
    ec = {};
    tcp::resolver resolver(executor);
    // Exposed only during the lookup so the deadline can cancel it, and cleared right after
    // because the resolver is a local.
    x.resolver = &resolver;
    auto results = co_await resolver.async_resolve(t.host, t.port, token);
    x.resolver = nullptr;
    if (ec || x.timed_out) {
      x.cause = x.TimeoutOr("dial tcp: lookup " + t.host + ": " + LowerFirst(ec.message()));
      co_return;
    }
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }

  tcp::socket socket(executor);
  x.socket = &socket;
  // The endpoints are tried in order until one connects.
  co_await asio::async_connect(socket, endpoints, token);
  if (ec || x.timed_out) {
    // x.socket is cleared on every way out, before the local socket is destroyed, so the deadline
    // handler never reaches a dead socket.
    x.socket = nullptr;
    x.cause = x.TimeoutOr("dial tcp " + HostPort(t) + ": connect: " + LowerFirst(ec.message()));
    co_return;
  }
  error_code opt_ec;
  // Disables Nagle's delay for the single write; a failure is ignored.
  socket.set_option(tcp::no_delay(true), opt_ec);

  if (!t.tls) {
    co_await Talk(x, socket, request, head);
    x.socket = nullptr;
    co_return;
  }

  // A fresh client context for each call. Any error from loading the default trust paths is
  // discarded rather than failing the call here.
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_default_verify_paths(ec);
  ec = {};
  // The TLS stream wraps a reference to the socket, so the deadline closing x.socket also ends a
  // pending handshake or TLS read.
  ssl::stream<tcp::socket&> tls(socket, ctx);
  tls.set_verify_mode(ssl::verify_peer);
  // OpenSSL checks the name (or address) itself, so a mismatch is reported
  // as such by the verify result.
  if (is_literal) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls.native_handle()), t.host.c_str());
  } else {
    SSL_set1_host(tls.native_handle(), t.host.c_str());
  }
  if (!is_literal) {
    // Only names go into SNI; an address literal never does.
    SSL_set_tlsext_host_name(tls.native_handle(), t.host.c_str());
  }
  // On failure the verify result is checked, so a certificate problem is reported by its X509
  // reason rather than by the generic handshake text.
  co_await tls.async_handshake(ssl::stream_base::client, token);
  if (ec || x.timed_out) {
    std::string text = LowerFirst(ec.message());
    long verify = SSL_get_verify_result(tls.native_handle());
    if (verify != X509_V_OK) {
      text = std::string("failed to verify certificate: ") + X509_verify_cert_error_string(verify);
    }
    x.socket = nullptr;
    x.cause = x.TimeoutOr("tls: " + text);
    co_return;
  }
  co_await Talk(x, tls, request, head);
  x.socket = nullptr;
}

}  // namespace

// Builds the whole request text, then runs Run on a private io_context bounded by the deadline
// timer. Every failure goes through fail, which wipes any fields Talk had already set.
FetchResult Fetch(std::string_view method, std::string_view url, const Headers& headers,
                  std::string_view body, std::chrono::milliseconds timeout) {
  FetchResult out;
  auto fail = [&](const std::string& cause) {
    out = FetchResult();
    out.error = OperationName(method) + " \"" + std::string(url) + "\": " + cause;
    return out;
  };
  Target t;
  std::string bad = ParseTarget(url, &t);
  if (!bad.empty()) return fail(bad);

  std::string request;
  request.reserve(256 + body.size());
  request.append(method).append(" ").append(t.request_target).append(" HTTP/1.1\r\n");
  // Host comes from the URL's authority unless the caller supplied one, which then goes out with
  // the caller's other headers.
  if (!headers.Has("Host")) request.append("Host: ").append(t.authority).append("\r\n");
  for (const auto& [name, value] : headers.lines()) {
    // A caller's Content-Length is always dropped; the real one is computed from body below, so a
    // mismatched value never reaches the wire.
    if (EqualFoldAscii(name, "Content-Length")) continue;
    request.append(name).append(": ");
    // CR and LF in a value become spaces, so a value cannot end its line or start a new header.
    for (char c : value) request.push_back(c == '\r' || c == '\n' ? ' ' : c);
    request.append("\r\n");
  }
  // A POST with an empty body still sends "Content-Length: 0"; a GET with an empty body sends
  // none.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  request.append("\r\n").append(body);

  Exchange x;
  x.out = &out;
  x.deadline.expires_after(timeout);
  // A cancelled wait (the exchange finished first) does nothing. Otherwise the handler marks the
  // timeout and cancels the lookup or closes the socket, which makes the pending await finish with
  // an error.
  x.deadline.async_wait([&x](error_code ec) {
    if (ec) return;
    x.timed_out = true;
    if (x.resolver) x.resolver->cancel();
    if (x.socket) {
      error_code ignored;
      x.socket->close(ignored);
    }
  });
  bool finished = false;
  // Runs when Run ends, normally or by exception. Cancelling the deadline removes the last pending
  // work, so ioc.run() returns.
  asio::co_spawn(x.ioc, Run(x, t, request, method == "HEAD"), [&](std::exception_ptr e) {
    finished = true;
    x.deadline.cancel();
    if (e && x.cause.empty()) x.cause = "internal error";
  });
  x.ioc.run();
  // A coroutine that never completed is reported as an internal error, as is an exception that
  // left no cause.
  if (!finished || !x.cause.empty()) return fail(x.cause.empty() ? "internal error" : x.cause);
  return out;
}

}  // namespace twin::http
