// The listener over real sockets on 127.0.0.1, driven with raw bytes so the
// wire itself is what the tests see; the client is tested against it.
#include "http/http_server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/http_client.h"

namespace twin::http {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// headers holds each line split at the first ": ". head keeps the raw bytes, so tests can check
// exact spelling and header order.
struct RawAnswer {
  std::string status_line;
  Headers headers;
  std::string head;  // the status line and header block as received
  std::string body;
};

// A blocking client connection that reads answers byte-exactly.
class RawConn {
 public:
  // The 5-second receive timeout bounds every blocking read, so a server that never answers makes
  // Read return nullopt instead of hanging the test. A failed connect is only recorded in
  // connected_.
  explicit RawConn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool connected() const { return connected_; }

  // send may write fewer bytes than asked, so it is repeated until all are written. MSG_NOSIGNAL
  // turns a closed peer into a false return instead of a SIGPIPE.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One answer; the body follows Content-Length (none for HEAD, or to the
  // end of the stream without one). nullopt when the connection ends first.
  std::optional<RawAnswer> Read(bool head_request = false) {
    // Bytes past one answer stay in buf_ for the next call; this is how pipelined answers are
    // separated.
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    RawAnswer a;
    a.head = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);
    std::size_t line_end = a.head.find("\r\n");
    a.status_line = a.head.substr(0, line_end);
    std::size_t pos = line_end + 2;
    // head ends with the CRLF of the blank line, so stopping two bytes short skips the empty
    // terminator. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", only "A: b" is parsed.
    while (pos < a.head.size() - 2) {
      std::size_t next = a.head.find("\r\n", pos);
      std::string line = a.head.substr(pos, next - pos);
      std::size_t colon = line.find(": ");
      // This assumes every line the server writes has exactly ": " between name and value.
      a.headers.Add(line.substr(0, colon), line.substr(colon + 2));
      pos = next + 2;
    }
    // The code sits at offset 9 of "HTTP/1.1 200 OK", after the eight-character version and a
    // space.
    int code = std::stoi(a.status_line.substr(9, 3));
    // Answers with 1xx, 204 or 304 carry no body. A HEAD answer's Content-Length describes a body
    // that is not sent. Reading a body in any of these cases would swallow the next answer.
    if (head_request || code < 200 || code == 204 || code == 304) return a;
    if (a.headers.Has("Content-Length")) {
      std::size_t n = std::stoul(a.headers.Get("Content-Length"));
      while (buf_.size() < n) {
        if (!Fill()) return std::nullopt;
      }
      a.body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else {
      // Without a length, the body runs until the server closes or the 5-second timeout ends recv.
      while (Fill()) {
      }
      a.body = std::move(buf_);
      buf_.clear();
    }
    return a;
  }

  // True when the server closes the connection with nothing more to read.
  bool ClosedByPeer() {
    // A byte already buffered means the connection is not closed.
    if (!buf_.empty()) return false;
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    // A timeout returns -1 with EAGAIN, which counts as not closed, as does a byte arriving.
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Every byte until the server closes.
  std::string ReadToEnd() {
    while (Fill()) {
    }
    return std::exchange(buf_, std::string());
  }

  // Whether something (or the end) arrives within d.
  bool Readable(std::chrono::milliseconds d) {
    if (!buf_.empty()) return true;
    // The timeout is shortened to d for one peek. For example, 2000ms gives {2, 0} and 1500ms
    // gives {1, 500000}. MSG_PEEK leaves the byte in the socket for the next Fill, and a return of
    // 0 (closed) also counts as readable.
    timeval tv{static_cast<time_t>(d.count() / 1000),
               static_cast<suseconds_t>(d.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
    // Restoring 5 s keeps later reads from inheriting the short wait.
    timeval back{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &back, sizeof back);
    return n >= 0;
  }

 private:
  // Close, error and timeout all return false, and callers treat each of them as the end of the
  // stream.
  bool Fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

std::string Get(std::string_view target, std::string_view extra = "") {
  // extra must carry its own trailing CRLF; the final CRLF ends the header block.
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

HttpResponse TextAnswer(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.Add("Content-Type", "text/plain");
  r.body = std::move(body);
  return r;
}

class HttpServerTest : public testing::Test {
 protected:
  void Start(Handler h, std::string_view addr = "127.0.0.1:0", BodyObserver observe = nullptr) {
    std::string err;
    listener_ = Listener::Open(addr, 2, &err);
    ASSERT_TRUE(listener_) << err;
    listener_->SetLog([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      log_.emplace_back(line);
    });
    if (observe) listener_->SetBodyObserver(std::move(observe));
    // Serve blocks on its own thread until Shutdown. Its returned string goes into serve_result_,
    // which TearDown expects to be empty.
    serve_ = std::thread([this, h = std::move(h)] { serve_result_ = listener_->Serve(h); });
  }

  // A handler that counts its calls and answers with the request's method,
  // path, raw query and body.
  void StartEcho(BodyObserver observe = nullptr) {
    // For a body-less GET of /b, the echo is "GET /b ? ", with an empty query and an empty body.
    Start(
        [this](HttpRequest&& req, Reply reply) {
          ++calls_;
          reply(
              TextAnswer(200, req.method + " " + req.path + " ?" + req.raw_query + " " + req.body));
        },
        "127.0.0.1:0", std::move(observe));
  }

  void TearDown() override {
    // Some tests call Shutdown themselves, so this second call with no grace period must do no
    // harm before the join.
    if (!listener_) return;
    listener_->Shutdown(0ms);
    serve_.join();
    EXPECT_EQ(serve_result_, "");
  }

  std::vector<std::string> Logged() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_;
  }

  int port() const { return listener_->Port(); }

  std::unique_ptr<Listener> listener_;
  std::thread serve_;
  // The value starts as a non-empty marker, so an empty value proves that Serve actually returned
  // and returned no error.
  std::string serve_result_ = "not returned";
  std::atomic<int> calls_{0};
  // The log callback runs on server threads while the test reads the log, so both sides take this
  // lock.
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

TEST(ListenerOpen, BoundAddresses) {
  std::string err;
  // With no host, the listener binds every interface and reports either the IPv6 or the IPv4
  // wildcard, depending on the host's stack. "localhost" must resolve to 127.0.0.1.
  auto any = Listener::Open(":0", 1, &err);
  ASSERT_TRUE(any) << err;
  EXPECT_GT(any->Port(), 0);
  std::string port = std::to_string(any->Port());
  EXPECT_TRUE(any->BoundAddress() == "[::]:" + port || any->BoundAddress() == "0.0.0.0:" + port)
      << any->BoundAddress();

  auto local = Listener::Open("localhost:0", 1, &err);
  ASSERT_TRUE(local) << err;
  EXPECT_EQ(local->BoundAddress(), "127.0.0.1:" + std::to_string(local->Port()));

  // Binding the port that local still holds must fail, and the error text must follow exactly this
  // form.
  auto taken = Listener::Open("127.0.0.1:" + std::to_string(local->Port()), 1, &err);
  EXPECT_FALSE(taken);
  EXPECT_EQ(err, "listen tcp 127.0.0.1:" + std::to_string(local->Port()) +
                     ": bind: address already in use");

  // A bare number has no colon, so it is not host:port. A named port is refused rather than looked
  // up.
  EXPECT_FALSE(Listener::Open("8080", 1, &err));
  EXPECT_THAT(err, HasSubstr("missing port in address"));
  EXPECT_FALSE(Listener::Open(":http-alt", 1, &err));
  EXPECT_THAT(err, HasSubstr("invalid port"));
}

TEST_F(HttpServerTest, DualStackAcceptsIPv4) {
  // The listener on ":0" must accept a connection made over IPv4 loopback.
  Start([](HttpRequest&&, Reply reply) { reply(TextAnswer(200, "v4")); }, ":0");
  RawConn c(port());
  ASSERT_TRUE(c.connected());
  c.Send(Get("/"));
  auto a = c.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "v4");
}

TEST_F(HttpServerTest, KeepAliveAnswersPipelinedRequestsInOrder) {
  // The first answer comes last from another thread; order must still hold.
  Start([](HttpRequest&& req, Reply reply) {
    if (req.path == "/slow") {
      std::thread([reply] {
        std::this_thread::sleep_for(50ms);
        reply(TextAnswer(200, "slow"));
      }).detach();
      return;
    }
    reply(TextAnswer(200, req.path.substr(1)));
  });
  RawConn c(port());
  ASSERT_TRUE(c.Send(Get("/slow") + Get("/b") + Get("/c")));
  std::vector<std::string> bodies;
  for (int i = 0; i < 3; ++i) {
    auto a = c.Read();
    ASSERT_TRUE(a) << i;
    EXPECT_EQ(a->status_line, "HTTP/1.1 200 OK");
    // On HTTP/1.1, persistence is the default, so a kept-open connection carries no Connection
    // header.
    EXPECT_FALSE(a->headers.Has("Connection"));
    bodies.push_back(a->body);
  }
  EXPECT_THAT(bodies, ElementsAre("slow", "b", "c"));
  // Still open for more.
  ASSERT_TRUE(c.Send(Get("/d")));
  auto d = c.Read();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->body, "d");
}

TEST_F(HttpServerTest, RequestViewAsReceived) {
  HttpRequest seen;
  std::mutex mu;
  // The handler runs on a server thread, so the copy of the request is guarded until the test
  // reads it.
  Start([&](HttpRequest&& req, Reply reply) {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen = std::move(req);
    }
    reply(HttpResponse());
  });
  RawConn c(port());
  c.Send(
      "purge /a%2Fb+c%20d//e?x=%zz&y=1+2 HTTP/1.1\r\n"
      "Host: example.test:99\r\n"
      "x-multi: 1\r\n"
      "X-Multi:   2, 3  \r\n"
      "content-TYPE: \t \r\n"
      "\r\n");
  auto a = c.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status_line, "HTTP/1.1 200 OK");
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(seen.method, "purge");
  EXPECT_EQ(seen.target, "/a%2Fb+c%20d//e?x=%zz&y=1+2");
  // The path is percent-decoded, including %2F. "+" and "//" are left as they are. The raw query
  // keeps even the invalid "%zz".
  EXPECT_EQ(seen.path, "/a/b+c d//e");
  EXPECT_EQ(seen.raw_query, "x=%zz&y=1+2");
  EXPECT_EQ(seen.host, "example.test:99");
  EXPECT_EQ(seen.version, 11);
  // Repeated headers keep their order. Values lose surrounding whitespace, so the tab-and-space
  // value becomes an empty value that is still present.
  EXPECT_THAT(seen.headers.Values("X-MULTI"), ElementsAre("1", "2, 3"));
  EXPECT_TRUE(seen.headers.Has("Content-Type"));
  EXPECT_EQ(seen.headers.Get("Content-Type"), "");
  // Names arrive canonical.
  EXPECT_EQ(seen.headers.lines()[1].first, "X-Multi");
  EXPECT_EQ(seen.headers.lines()[3].first, "Content-Type");
}

TEST_F(HttpServerTest, RefusalsBeforeTheHandler) {
  struct Case {
    std::string_view name;
    std::string request;
    std::string_view status_line;
    std::string_view body;
  };
  const Case kCases[] = {
      {"MissingHost", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request: missing required Host header\n"},
      {"TwoHosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request: too many Host headers\n"},
      {"TwoHostsHttp10", "GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request: too many Host headers\n"},
      {"BadEscape", Get("/a%zz"), "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"TruncatedEscape", Get("/a%4"), "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"RelativeTarget", Get("a/b"), "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"AbsoluteTarget", Get("http://t/a"), "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"StarWithoutOptions", Get("*"), "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"ControlInTarget", "GET /a\x01 HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request\n"},
      {"GzipTransferCoding", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       "HTTP/1.1 501 Not Implemented", "Unsupported transfer encoding\n"},
      {"ChunkedNotLast", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", "Unsupported transfer encoding\n"},
      {"LengthAndChunked",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"Garbage", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"Http2Version", "GET / HTTP/2.0\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request\n"},
  };
  StartEcho();
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    // A new connection is opened for each case because every refusal closes its connection.
    RawConn c(port());
    ASSERT_TRUE(c.Send(k.request));
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status_line, k.status_line);
    EXPECT_EQ(a->body, k.body);
    EXPECT_EQ(a->headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a->headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(a->headers.Get("Connection"), "close");
    EXPECT_TRUE(a->headers.Has("Date"));
    EXPECT_TRUE(c.ClosedByPeer());
  }
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(HttpServerTest, Http10WithoutHostIsServed) {
  HttpRequest seen;
  Start([&](HttpRequest&& req, Reply reply) {
    seen = std::move(req);
    reply(TextAnswer(200, "ok"));
  });
  RawConn c(port());
  // HTTP/1.0 does not require Host. The answer still carries a 1.1 status line, and the server
  // closes the connection after it.
  c.Send("GET /x HTTP/1.0\r\n\r\n");
  auto a = c.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status_line, "HTTP/1.1 200 OK");
  EXPECT_FALSE(a->headers.Has("Connection"));  // HTTP/1.0 closes by default
  EXPECT_TRUE(c.ClosedByPeer());
  EXPECT_EQ(seen.version, 10);
  EXPECT_EQ(seen.host, "");
}

TEST_F(HttpServerTest, ConnectionRules) {
  StartEcho();
  {
    RawConn c(port());
    // An HTTP/1.0 keep-alive request gets "keep-alive" echoed back. The next 1.0 request, which
    // does not ask for it, is answered and then closed.
    c.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->headers.Get("Connection"), "keep-alive");
    c.Send("GET /b HTTP/1.0\r\n\r\n");
    auto b = c.Read();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->body, "GET /b ? ");
    EXPECT_TRUE(c.ClosedByPeer());
  }
  {
    RawConn c(port());
    c.Send(Get("/a", "Connection: close\r\n"));
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->headers.Get("Connection"), "close");
    EXPECT_TRUE(c.ClosedByPeer());
  }
}

TEST_F(HttpServerTest, HeaderLimitIsAboutOneMebibyte) {
  StartEcho();
  {
    RawConn c(port());
    // A 900 KiB header is accepted and a 1100 KiB header gets 431, so the limit lies between the
    // two. Only the first request reaches the handler.
    c.Send(Get("/big", "X-Big: " + std::string(900 * 1024, 'a') + "\r\n"));
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status_line, "HTTP/1.1 200 OK");
  }
  {
    RawConn c(port());
    c.Send(Get("/huge", "X-Big: " + std::string(1100 * 1024, 'a') + "\r\n"));
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status_line, "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(a->body, "431 Request Header Fields Too Large\n");
    EXPECT_TRUE(c.ClosedByPeer());
  }
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(HttpServerTest, OptionsStarAnsweredWithoutHandler) {
  StartEcho();
  RawConn c(port());
  // The server answers OPTIONS * itself with an empty 200 and keeps the connection open, so only
  // /after counts as a handler call.
  c.Send("OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n" + Get("/after"));
  auto a = c.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(a->headers.Get("Content-Length"), "0");
  EXPECT_FALSE(a->headers.Has("Content-Type"));
  auto b = c.Read();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, "GET /after ? ");
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(HttpServerTest, ExpectContinueBeforeTheBody) {
  StartEcho();
  RawConn c(port());
  c.Send("POST /up HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // The interim line must come while the body is still unsent.
  ASSERT_TRUE(c.Readable(2000ms));
  auto interim = c.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->head, "HTTP/1.1 100 Continue\r\n\r\n");
  c.Send("hello");
  auto a = c.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "POST /up ? hello");

  // No body: no interim line.
  c.Send(Get("/nobody", "Expect: 100-continue\r\n"));
  auto b = c.Read();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status_line, "HTTP/1.1 200 OK");

  // Another expectation cannot be met.
  c.Send(Get("/odd", "Expect: something-else\r\n"));
  // An expectation the server cannot meet gets 417, and the connection is closed.
  auto e = c.Read();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status_line, "HTTP/1.1 417 Expectation Failed");
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(HttpServerTest, BodiesAreReadWhole) {
  StartEcho();
  RawConn c(port());
  // The chunk extension ";ext=1" must be ignored, and the two chunks are joined into "hello
  // world".
  c.Send(
      "POST /chunked HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n");
  auto a = c.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "POST /chunked ? hello world");

  std::string big(10 * 1024 * 1024, 'x');
  // A single 'y' inside 10 MiB catches a misplaced or dropped byte. The comparison uses
  // EXPECT_TRUE, so a failure does not print 10 MiB.
  big[12345] = 'y';
  std::string seen;
  listener_->Shutdown(0ms);  // a handler of its own for the big body
  // serve_ must be joined before Start assigns a new thread to it, because assigning to a joinable
  // std::thread calls std::terminate.
  serve_.join();
  listener_.reset();
  Start([&](HttpRequest&& req, Reply reply) {
    seen = std::move(req.body);
    reply(TextAnswer(200, std::to_string(seen.size())));
  });
  RawConn d(port());
  // The sender runs on its own thread so that Read can run at the same time as the large send.
  std::thread sender([&] {
    d.Send("PUT /big HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(big.size()) +
           "\r\n\r\n" + big);
  });
  auto b = d.Read();
  sender.join();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, std::to_string(big.size()));
  EXPECT_TRUE(seen == big);
}

// A declared length is not reserved ahead of the bytes: connections that
// declare huge bodies and send little must hold little.
TEST_F(HttpServerTest, BodyRoomFollowsTheBytesReceived) {
  struct Report {
    std::size_t received;
    std::size_t held;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Report> reports;
  // The observer receives pairs of bytes received and room held for a body, reported from server
  // threads. The lock and the condition variable let the test wait for a particular report.
  StartEcho([&](std::size_t received, std::size_t held) {
    std::lock_guard<std::mutex> lock(mu);
    reports.push_back({received, held});
    cv.notify_all();
  });

  struct Case {
    std::string_view name;
    std::string head;  // the request line and headers; the test sends `sent` body bytes
    std::size_t sent;
  };
  const std::string post = "POST /up HTTP/1.1\r\nHost: t\r\n";
  // The declared lengths, up to the largest 64-bit value, far exceed the bytes actually sent. The
  // check is that room held stays near the bytes received, for example at most 264 bytes of room
  // for 100 bytes received.
  const Case stalled[] = {
      {"declared_gigabyte", post + "Content-Length: 1000000000\r\n\r\n", 100},
      {"declared_largest", post + "Content-Length: 18446744073709551615\r\n\r\n", 100},
      {"declared_gigabyte_more_bytes", post + "Content-Length: 1000000000\r\n\r\n", 5000},
      {"chunk_of_a_gigabyte", post + "Transfer-Encoding: chunked\r\n\r\n3b9aca00\r\n", 100},
  };
  // Every connection stays open, stalled, while the next one sends.
  std::vector<std::unique_ptr<RawConn>> open;
  for (const Case& c : stalled) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mu);
      reports.clear();
    }
    // Earlier connections stay open and stalled. Because they send nothing more, the reports
    // cleared above can only come from this connection.
    open.push_back(std::make_unique<RawConn>(port()));
    ASSERT_TRUE(open.back()->Send(c.head + std::string(c.sent, 'b')));
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s,
                            [&] { return !reports.empty() && reports.back().received == c.sent; }));
    for (const Report& r : reports) EXPECT_LE(r.held, 2 * r.received + 64) << r.received;
  }

  // A whole body ends with exactly its own size of room.
  {
    std::lock_guard<std::mutex> lock(mu);
    reports.clear();
  }
  const std::string whole(300000, 'w');
  RawConn c(port());
  std::thread sender([&] {
    c.Send(post + "Content-Length: " + std::to_string(whole.size()) + "\r\n\r\n" + whole);
  });
  auto a = c.Read();
  sender.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "POST /up ? " + whole);
  EXPECT_EQ(calls_.load(), 1);
  // The observer captures these locals by reference, so it must be stopped before they go away.
  // After Shutdown, the reports can be read without the lock.
  listener_->Shutdown(0ms);  // the observer refers to this test's locals
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().received, whole.size());
  EXPECT_EQ(reports.back().held, whole.size());
}

TEST_F(HttpServerTest, TruncatedBodyIsNotServed) {
  StartEcho();
  {
    RawConn c(port());
    // This first connection closes partway through the body. The second one stays open with the
    // same partial body and must get no answer within 100 ms.
    c.Send("POST /cut HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nonly a part");
  }
  RawConn c(port());
  c.Send("POST /cut HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nonly a part");
  EXPECT_FALSE(c.Readable(100ms));
  // The probe shows the server still serves. A call count of 1 means neither partial body reached
  // the handler.
  RawConn probe(port());
  probe.Send(Get("/probe"));
  ASSERT_TRUE(probe.Read());
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(HttpServerTest, HeadRunsHandlerAndSendsNoBody) {
  Start([](HttpRequest&& req, Reply reply) {
    // The handler runs for HEAD and its Content-Length of 5 is kept, but no body bytes are
    // written.
    reply(TextAnswer(200, req.method == "HEAD" ? "hello" : "second"));
  });
  RawConn c(port());
  c.Send("HEAD /h HTTP/1.1\r\nHost: t\r\n\r\n" + Get("/g"));
  auto h = c.Read(/*head_request=*/true);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->headers.Get("Content-Length"), "5");
  // The next bytes on the wire are the second answer, not a body.
  auto g = c.Read();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(g->body, "second");
}

TEST_F(HttpServerTest, StatusFraming) {
  struct Case {
    std::string_view name;
    int status;
    std::string_view status_line;
    std::string_view content_length;  // "-" for none
    std::string_view body;
  };
  const Case kCases[] = {
      {"Ok", 200, "HTTP/1.1 200 OK", "4", "body"},
      {"NoContent", 204, "HTTP/1.1 204 No Content", "-", ""},
      {"NotModified", 304, "HTTP/1.1 304 Not Modified", "-", ""},
      {"Unknown", 599, "HTTP/1.1 599 status code 599", "4", "body"},
      {"TooMany", 429, "HTTP/1.1 429 Too Many Requests", "4", "body"},
      {"InterimBecomesOk", 150, "HTTP/1.1 200 OK", "4", "body"},
      {"ContinueBecomesOk", 100, "HTTP/1.1 200 OK", "4", "body"},
  };
  Start([&](HttpRequest&& req, Reply reply) {
    reply(TextAnswer(std::stoi(req.path.substr(1)), "body"));
  });
  // All cases share one connection, so a framing error in one answer would desynchronize the Read
  // of the next. 204 and 304 carry neither a length nor a body, an unknown code gets generic text,
  // and a 1xx status from a handler is sent as 200.
  RawConn c(port());
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    c.Send(Get("/" + std::to_string(k.status)));
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status_line, k.status_line);
    EXPECT_EQ(a->headers.Has("Content-Length") ? a->headers.Get("Content-Length") : "-",
              k.content_length);
    EXPECT_EQ(a->body, k.body);
  }
}

TEST_F(HttpServerTest, AnswerHeaders) {
  Start([](HttpRequest&&, Reply reply) {
    HttpResponse r;
    r.status = 201;
    // The CR and the LF each become a space, so "a\r\nInjected: yes" arrives as one value with two
    // spaces and no injected header.
    r.headers.Add("x-lower-case", "a\r\nInjected: yes");
    r.headers.Add("set-cookie", "a=1");
    r.headers.Add("Set-Cookie", "b=2");
    // The handler's own Content-Length is replaced by the real body length of 5. A name containing
    // a space is dropped. Names are canonicalized, and the order of repeated names is kept.
    r.headers.Add("Content-Length", "999");
    r.headers.Add("Bad Name", "dropped");
    r.body = "12345";
    reply(std::move(r));
  });
  RawConn c(port());
  c.Send(Get("/"));
  auto a = c.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status_line, "HTTP/1.1 201 Created");
  EXPECT_EQ(a->headers.Get("X-Lower-Case"), "a  Injected: yes");
  EXPECT_FALSE(a->headers.Has("Injected"));
  EXPECT_THAT(a->headers.Values("Set-Cookie"), ElementsAre("a=1", "b=2"));
  EXPECT_THAT(a->headers.Values("Content-Length"), ElementsAre("5"));
  EXPECT_FALSE(a->headers.Has("Server"));
  EXPECT_FALSE(a->headers.Has("Bad Name"));
  // The Date header must be in the fixed GMT form. No Server header is added.
  EXPECT_THAT(a->headers.Get("Date"),
              testing::MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                    "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT"));
  EXPECT_THAT(a->head, HasSubstr("\r\nX-Lower-Case: "));
  EXPECT_THAT(a->head, HasSubstr("\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"));
  EXPECT_EQ(a->body, "12345");
}

TEST_F(HttpServerTest, EmptyAnswerHasZeroLength) {
  // A default HttpResponse goes out as 200 with Content-Length 0 and no Content-Type.
  Start([](HttpRequest&&, Reply reply) { reply(HttpResponse()); });
  RawConn c(port());
  c.Send(Get("/"));
  auto a = c.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(a->headers.Get("Content-Length"), "0");
  EXPECT_FALSE(a->headers.Has("Content-Type"));
}

TEST_F(HttpServerTest, HandlerFailuresCloseWithoutAnswer) {
  Start([](HttpRequest&& req, Reply reply) {
    // A throw, a Reply dropped without answering and an invalid status 1000 all close the
    // connection without an answer.
    if (req.path == "/throw") throw std::runtime_error("boom");
    if (req.path == "/drop") return;  // the Reply goes unanswered
    if (req.path == "/status") {
      HttpResponse r;
      r.status = 1000;
      reply(std::move(r));
      return;
    }
    if (req.path == "/twice") {
      reply(TextAnswer(200, "first"));
      reply(TextAnswer(500, "second"));
      return;
    }
  });
  for (std::string_view path : {"/throw", "/drop", "/status"}) {
    SCOPED_TRACE(path);
    RawConn c(port());
    c.Send(Get(path));
    EXPECT_FALSE(c.Read());
  }
  auto log = Logged();
  ASSERT_FALSE(log.empty());
  // The exception is logged as one line with a fixed prefix followed by its message.
  EXPECT_THAT(log[0], testing::StartsWith("quelvo: "));
  EXPECT_THAT(log[0], HasSubstr("boom"));

  RawConn c(port());
  // The second reply from each handler call is ignored. Both pipelined requests get "first", so
  // the extra reply never fills the next request's slot.
  c.Send(Get("/twice") + Get("/twice"));
  for (int i = 0; i < 2; ++i) {
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "first");
  }
}

TEST_F(HttpServerTest, AfterRunsTimersWithoutBlocking) {
  std::mutex mu;
  std::vector<std::string> order;
  std::condition_variable cv;
  Start([this](HttpRequest&& req, Reply reply) {
    // A shaped answer: the delay is a timer, so the pool stays free.
    listener_->After(std::chrono::milliseconds(std::stoi(req.path.substr(1))),
                     [reply, path = req.path] { reply(TextAnswer(200, path)); });
  });
  auto push = [&](std::string s) {
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(std::move(s));
    cv.notify_all();
  };
  // These timers are scheduled out of order. They must fire by due time, and the negative delay
  // must run at once.
  listener_->After(60ms, [&] { push("late"); });
  listener_->After(10ms, [&] { push("early"); });
  listener_->After(-5ms, [&] { push("now"); });

  // Two pool threads, three delayed answers in parallel: all arrive in about
  // the longest delay, not the sum.
  auto t0 = std::chrono::steady_clock::now();
  RawConn a(port()), b(port()), d(port());
  a.Send(Get("/150"));
  b.Send(Get("/150"));
  d.Send(Get("/150"));
  ASSERT_TRUE(a.Read() && b.Read() && d.Read());
  auto took = std::chrono::steady_clock::now() - t0;
  // Three delays of 150 ms on a small pool must overlap. The lower bound shows the timer waited,
  // and the upper bound rules out running them one after another.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 400ms);

  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 2s, [&] { return order.size() == 3; }));
  EXPECT_THAT(order, ElementsAre("now", "early", "late"));
}

TEST_F(HttpServerTest, ShutdownLetsInFlightAnswersFinish) {
  std::atomic<bool> in_handler{false};
  Start([&](HttpRequest&&, Reply reply) {
    in_handler = true;
    std::thread([reply] {
      std::this_thread::sleep_for(300ms);
      reply(TextAnswer(200, "finished"));
    }).detach();
  });
  RawConn idle(port());
  RawConn busy(port());
  ASSERT_TRUE(idle.Send(Get("/warm")));
  ASSERT_TRUE(idle.Read());
  // The warm request already set the flag, so it is reset before busy sends its request.
  in_handler = false;
  busy.Send(Get("/slow"));
  while (!in_handler) std::this_thread::sleep_for(1ms);

  auto t0 = std::chrono::steady_clock::now();
  std::thread stopper([this] { listener_->Shutdown(2000ms); });
  // An idle connection is closed at once, while the busy connection still gets its answer, marked
  // Connection: close.
  EXPECT_TRUE(idle.ClosedByPeer());
  auto a = busy.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "finished");
  EXPECT_EQ(a->headers.Get("Connection"), "close");
  stopper.join();
  auto took = std::chrono::steady_clock::now() - t0;
  // Shutdown returns once the last answer is out, well before the 2000ms grace ends. New
  // connections are refused afterwards.
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(busy.ClosedByPeer());
  RawConn late(port());
  EXPECT_FALSE(late.connected());
}

TEST_F(HttpServerTest, ShutdownGivesUpAfterGrace) {
  std::mutex mu;
  std::vector<Reply> held;
  Start([&](HttpRequest&&, Reply reply) {
    std::lock_guard<std::mutex> lock(mu);
    held.push_back(std::move(reply));
  });
  RawConn c(port());
  c.Send(Get("/never"));
  // This spins on the lock until the handler has stored its Reply, so the request is known to be
  // in flight.
  for (;;) {
    std::lock_guard<std::mutex> lock(mu);
    if (!held.empty()) break;
  }
  auto t0 = std::chrono::steady_clock::now();
  listener_->Shutdown(200ms);
  auto took = std::chrono::steady_clock::now() - t0;
  // An unanswered reply keeps Shutdown waiting for the whole grace period, and the client then
  // sees the connection close without an answer.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 1000ms);
  EXPECT_FALSE(c.Read());
  // A reply after the pool stopped goes nowhere.
  held[0](TextAnswer(200, "too late"));
}

TEST_F(HttpServerTest, TakeOverHandsTheSocketAndBufferedBytes) {
  std::mutex mu;
  std::condition_variable cv;
  std::string buffered;
  bool taken = false;
  Start([&](HttpRequest&&, Reply reply) {
    HttpResponse r;
    // take_over receives the socket together with the bytes already read past the request head.
    // Here that is "FRAME", which was sent in the same packet.
    r.take_over = [&](TakenConnection conn) {
      std::thread([&, conn = std::move(conn)] {
        std::string hello = "RAW " + conn.buffered;
        ::send(conn.fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        ::close(conn.fd);
        std::lock_guard<std::mutex> lock(mu);
        buffered = conn.buffered;
        taken = true;
        cv.notify_all();
      }).detach();
    };
    reply(std::move(r));
  });
  RawConn c(port());
  c.Send(Get("/ws", "Upgrade: websocket\r\n") + "FRAME");
  EXPECT_EQ(c.ReadToEnd(), "RAW FRAME");
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 2s, [&] { return taken; }));
  EXPECT_EQ(buffered, "FRAME");
}

TEST_F(HttpServerTest, FetchAgainstTheServer) {
  HttpRequest seen;
  std::mutex mu;
  std::vector<Reply> held;
  Start([&](HttpRequest&& req, Reply reply) {
    std::lock_guard<std::mutex> lock(mu);
    seen = std::move(req);
    if (seen.path == "/hang") {  // the reply never comes
      held.push_back(std::move(reply));
      return;
    }
    HttpResponse r = TextAnswer(seen.path == "/made" ? 201 : 403, "answer:" + seen.body);
    r.headers.Add("X-Reply", "1");
    reply(std::move(r));
  });
  std::string base = "http://127.0.0.1:" + std::to_string(port());
  Headers h;
  h.Add("Content-Type", "application/json");
  h.Add("User-Agent", "ostrel/0.0.9");
  // The fragment is dropped from the target. Host carries the port, and Content-Length comes from
  // the 7-byte body.
  FetchResult r = Fetch("POST", base + "/made?x=1#frag", h, "{\"a\":1}", 2000ms);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.status_text, "201 Created");
  EXPECT_EQ(r.headers.Get("X-Reply"), "1");
  EXPECT_EQ(r.body, "answer:{\"a\":1}");
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/made?x=1");
    EXPECT_EQ(seen.host, "127.0.0.1:" + std::to_string(port()));
    EXPECT_EQ(seen.headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(seen.headers.Get("Content-Length"), "7");
  }

  FetchResult g = Fetch("GET", base + "/_quelvo/version", Headers(), "", 2000ms);
  ASSERT_TRUE(g.ok()) << g.error;
  EXPECT_EQ(g.status_text, "403 Forbidden");
  {
    std::lock_guard<std::mutex> lock(mu);
    // A GET with an empty body is sent without any Content-Length.
    EXPECT_FALSE(seen.headers.Has("Content-Length"));
  }

  auto t0 = std::chrono::steady_clock::now();
  FetchResult t = Fetch("GET", base + "/hang", Headers(), "", 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  // The timeout is reported in this fixed form while the handler still holds its reply.
  EXPECT_EQ(t.error, "Get \"" + base +
                         "/hang\": context deadline exceeded (Client.Timeout exceeded while "
                         "awaiting headers)");
  // The handler holds the hanging reply before the locals it writes go away.
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!held.empty()) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(held.size(), 1u);
}

TEST(Fetch, TransportFailures) {
  // A port nobody listens on: bind one, note it, close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 on loopback picks a free port. Closing it right away leaves a port where
  // connect is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  int port = ntohs(sa.sin_port);
  ::close(fd);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/_quelvo/version";
  FetchResult r = Fetch("GET", url, Headers(), "", 2000ms);
  EXPECT_EQ(r.error, "Get \"" + url + "\": dial tcp 127.0.0.1:" + std::to_string(port) +
                         ": connect: connection refused");

  // An unsupported scheme is refused before any connection is attempted.
  FetchResult s = Fetch("GET", "ftp://x/", Headers(), "", 100ms);
  EXPECT_EQ(s.error, "Get \"ftp://x/\": unsupported protocol scheme \"ftp\"");
}

// A one-thread TLS server with a fresh self-signed certificate for the given
// subjectAltName; it answers every request "ok" and records the SNI name.
class TlsTestServer {
 public:
  explicit TlsTestServer(const char* san) {
    // The constructor makes a P-256 key and a self-signed X.509 v3 certificate (version value 2)
    // that is valid from an hour ago to an hour ahead. Issuer and subject are the same, and the
    // critical CA:TRUE constraint lets the certificate act as its own trust anchor.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("twin test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, san},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The PEM copy is what TrustOnly installs as the client's only trusted certificate.
    cert_pem_.assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);

    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    EVP_PKEY_free(key);

    // The socket binds port 0 on loopback, and getsockname reads back the port that was assigned.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 8);
    socklen_t sl = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &sl);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~TlsTestServer() {
    // Loop checks stop_ after each poll of at most 20 ms, so the join returns soon after.
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

  int port() const { return port_; }
  const std::string& cert_pem() const { return cert_pem_; }
  std::string sni() {
    std::lock_guard<std::mutex> lock(mu_);
    return sni_;
  }

 private:
  // Connections are served one at a time. The loop reads until the end of the header block and
  // answers "ok" whatever was asked. A failed handshake just frees the connection.
  void Loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        const char* sn = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        {
          std::lock_guard<std::mutex> lock(mu_);
          // A client that sends no SNI leaves the name null, and it is recorded as "".
          sni_ = sn ? sn : "";
        }
        std::string req;
        char buf[4096];
        int n;
        while (req.find("\r\n\r\n") == std::string::npos &&
               (n = SSL_read(ssl, buf, sizeof buf)) > 0) {
          req.append(buf, static_cast<std::size_t>(n));
        }
        std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(c);
      // Clearing OpenSSL's error queue for this thread keeps a failed handshake from affecting
      // later calls.
      ERR_clear_error();
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::string cert_pem_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string sni_;
  std::thread thread_;
};

// Points the client's trust store at one PEM file for the test's duration.
class TrustOnly {
 public:
  // The PEM is written to a per-process temporary file, and SSL_CERT_FILE is pointed at it. The
  // tests rely on each Fetch reading that variable.
  explicit TrustOnly(const std::string& pem)
      : path_(std::filesystem::temp_directory_path() /
              ("twin-http-test-" + std::to_string(::getpid()) + ".pem")) {
    std::ofstream(path_) << pem;
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old) old_ = old;
    ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
  }
  ~TrustOnly() {
    // The destructor restores any earlier value of SSL_CERT_FILE, or unsets it if there was none,
    // and then deletes the file.
    if (old_) {
      ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_;
};

TEST(FetchTls, VerifiesCertificateAndHostName) {
  TlsTestServer server("DNS:localhost,IP:127.0.0.1");
  std::string port = std::to_string(server.port());

  // Not in the system's store: refused.
  FetchResult untrusted = Fetch("GET", "https://localhost:" + port + "/", Headers(), "", 2000ms);
  // This runs before TrustOnly is in place, so the self-signed certificate must fail verification.
  EXPECT_THAT(untrusted.error, HasSubstr(": tls: failed to verify certificate: "));

  TrustOnly trust(server.cert_pem());
  FetchResult named = Fetch("GET", "https://localhost:" + port + "/r", Headers(), "", 2000ms);
  ASSERT_TRUE(named.ok()) << named.error;
  EXPECT_EQ(named.status, 200);
  EXPECT_EQ(named.body, "ok");
  EXPECT_EQ(server.sni(), "localhost");

  // The address is verified against the IP entry of the certificate, and no server name is sent
  // with it.
  FetchResult by_address = Fetch("GET", "https://127.0.0.1:" + port + "/", Headers(), "", 2000ms);
  ASSERT_TRUE(by_address.ok()) << by_address.error;
  EXPECT_EQ(server.sni(), "");  // an address is never sent as SNI
}

TEST(FetchTls, RefusesAnotherHostsCertificate) {
  TlsTestServer server("DNS:elsewhere.test");
  TrustOnly trust(server.cert_pem());
  FetchResult r = Fetch("GET", "https://localhost:" + std::to_string(server.port()) + "/",
                        Headers(), "", 2000ms);
  EXPECT_FALSE(r.ok());
  // The certificate is trusted but names only another host, so verification must fail on the name.
  EXPECT_THAT(r.error, HasSubstr(": tls: failed to verify certificate: hostname mismatch"));
}

}  // namespace
}  // namespace twin::http
