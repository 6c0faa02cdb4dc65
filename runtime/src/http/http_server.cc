// The listener and its sessions, in the shape of Beast's asynchronous server
// example: one io_context run by a fixed pool, one strand per connection,
// and a session object kept alive by its pending operations.
#include "http/http_server.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/wire.h"

namespace twin::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Strand = asio::strand<asio::io_context::executor_type>;
using Socket = tcp::socket::rebind_executor<Strand>::other;

// Caps each request's line and headers at 1 MiB (1u << 20 bytes); exceeding the cap is answered
// with 431 in OnHeader.
constexpr std::uint32_t kHeaderLimit = 1u << 20;
// After the last answer on a connection, unread request bytes are drained
// this long so that closing does not reset the connection under the answer.
constexpr auto kLinger = std::chrono::milliseconds(500);
// After clamps delays to this (876,000 hours) so the conversion to the timer's duration and the
// addition to the current time stay within range.
constexpr auto kLongestDelay = std::chrono::hours(24 * 365 * 100);

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Formats "host:port" with IPv6 in brackets. With unspecified_bare, a wildcard address gives only
// ":port" (e.g. ":8080" in bind errors), whereas bound_ keeps the full form such as "[::]:8080".
std::string EndpointText(const tcp::endpoint& ep, bool unspecified_bare) {
  const asio::ip::address a = ep.address();
  std::string port = std::to_string(ep.port());
  if (unspecified_bare && a.is_unspecified()) return ":" + port;
  if (a.is_v6()) return "[" + a.to_string() + "]:" + port;
  return a.to_string() + ":" + port;
}

// Reads one request straight into an HttpRequest, so header lines and body
// bytes are copied once.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  // observe, when it holds a function, hears of every body piece.
  RequestParser(HttpRequest& req, const BodyObserver& observe) : req_(req), observe_(observe) {
    // No body cap is set here; instead Append reports every piece to observe, which is where body
    // growth can be watched.
    header_limit(kHeaderLimit);
    body_limit(boost::none);
  }

  // OnHeader rejects more than one Host line, and a missing one on HTTP/1.1.
  int host_lines() const { return host_lines_; }

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target,
                       int version, error_code&) override {
    req_.method.assign(method.data(), method.size());
    req_.target.assign(target.data(), target.size());
    req_.version = version;
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(bhttp::field f, beast::string_view name, beast::string_view value,
                     error_code&) override {
    // Only the first Host value is stored in req_.host, but every Host line is counted and added
    // to headers.
    if (f == bhttp::field::host && host_lines_++ == 0) req_.host.assign(value.data(), value.size());
    req_.headers.Add(CanonicalHeaderKey(std::string_view(name.data(), name.size())),
                     std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  // Holds Content-Length when the request gives one; for a chunked body it stays empty, so Append
  // grows by doubling alone.
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    declared_ = length;
  }
  // Plain and chunked bodies both land in the same string; returning the full size tells the
  // parser every byte was taken.
  std::size_t on_body_impl(beast::string_view body, error_code&) override {
    Append(body);
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
    Append(body);
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  // The body's room grows with the bytes that arrived, never ahead of them
  // by the declared length: a client that declares a huge body and sends
  // little then holds little. The room doubles as the string's own growth
  // would, but stops at the declared length, so a whole body fits exactly.
  void Append(beast::string_view bytes) {
    std::string& body = req_.body;
    const std::size_t need = body.size() + bytes.size();
    // Example: capacity 16 and need 20 give room max(20, 32) = 32; with 25 declared, room becomes
    // max(20, 25) = 25, so the whole body fits without growing again.
    if (need > body.capacity()) {
      std::size_t room = std::max(need, 2 * body.capacity());
      if (declared_ && room > *declared_) room = std::max<std::size_t>(need, *declared_);
      // Reserving on the body itself would round a step just short of
      // doubling up to double; a new string takes the room asked for.
      std::string grown;
      grown.reserve(room);
      grown.append(body);
      body.swap(grown);
    }
    body.append(bytes.data(), bytes.size());
    if (observe_) observe_(body.size(), body.capacity());
  }

  HttpRequest& req_;
  // Refers to the listener's observer, which stays alive through the session's impl_ pointer.
  const BodyObserver& observe_;
  boost::optional<std::uint64_t> declared_;
  int host_lines_ = 0;
};

// An error from Beast's HTTP category means malformed input and gets a 400. end_of_stream and
// partial_message mean the client went away, so the connection just closes.
bool IsParseError(const error_code& ec) {
  static const boost::system::error_category& kHttpCategory =
      bhttp::make_error_code(bhttp::error::bad_method).category();
  return ec.category() == kHttpCategory && ec != bhttp::error::end_of_stream &&
         ec != bhttp::error::partial_message;
}

// Accept errors that pass: the loop waits a little and accepts again.
bool IsTemporaryAcceptError(const error_code& ec) {
  // Any other accept error ends Serve with that error.
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == asio::error::connection_reset ||
         ec == error_code(ENFILE, boost::system::system_category()) ||
         ec == error_code(EPROTO, boost::system::system_category());
}

// Without this, writing to a connection the peer has closed raises SIGPIPE, whose default action
// ends the process. Only the default disposition is replaced, so a handler the host program
// installed is kept.
void IgnoreSigpipe() {
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
  }
}

class Session;

}  // namespace

// Owns the io_context and the thread pool. It is shared so that sessions, timers and queued
// handlers keep it alive; the Listener destructor calls Shutdown, then Destroy.
class Listener::Impl : public std::enable_shared_from_this<Impl> {
 public:
  // The io_context gets the thread count as its concurrency hint. The acceptor and the retry timer
  // share one strand, so Accept, OnAccept and the close in Shutdown never run at once. The work
  // guard keeps run() from returning while nothing is pending.
  explicit Impl(int threads)
      : ioc_(std::make_unique<asio::io_context>(threads)),
        acceptor_strand_(asio::make_strand(*ioc_)),
        acceptor_(std::in_place, *acceptor_strand_),
        retry_timer_(std::in_place, *acceptor_strand_),
        guard_(std::in_place, ioc_->get_executor()) {}

  std::string Bind(std::string_view addr);
  void StartThreads(int n);
  std::string Serve(Handler h);
  void Shutdown(std::chrono::milliseconds grace);
  void Destroy();
  void After(std::chrono::nanoseconds d, std::function<void()> fn);

  // Adds s to the open connections; false once shutting down.
  bool Register(const std::shared_ptr<Session>& s);
  void Unregister(Session* s);
  void Log(std::string_view line) const { log_(line); }

  asio::io_context& ioc() { return *ioc_; }
  bool shutting_down() const { return shutting_down_.load(std::memory_order_acquire); }

  // SetLog ignores an empty function, so this field always holds one.
  std::function<void(std::string_view)> log_ = LogToStderr;
  BodyObserver body_observer_;
  Handler handler_;
  std::string bound_;
  // Bind sets port_ and bound_ from the socket's actual local endpoint, so binding port 0 reports
  // the port the system picked.
  int port_ = 0;

  // Guards posting into the pool from threads outside it: once stopped_ is
  // set, nothing is posted, so the io_context can be torn down safely.
  std::shared_mutex post_mu_;
  bool stopped_ = false;

 private:
  void Accept();
  void OnAccept(const error_code& ec, Socket socket);
  void FinishServe(std::string result);
  std::vector<std::shared_ptr<Session>> OpenSessions();

  std::unique_ptr<asio::io_context> ioc_;
  std::optional<Strand> acceptor_strand_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> retry_timer_;
  // Zero means the last accept succeeded; OnAccept grows it on temporary errors.
  std::chrono::milliseconds retry_delay_{0};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;

  // Atomic so that sessions on any pool thread can read it without taking mu_.
  std::atomic<bool> shutting_down_{false};
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  // Keyed by raw pointer so Unregister(this) can find the entry; the stored shared_ptr keeps the
  // session alive while it is registered.
  std::unordered_map<Session*, std::shared_ptr<Session>> sessions_;
  // serve_done_ and serve_result_ release Serve's wait; shutdown_started_ and shutdown_finished_
  // make a second Shutdown wait for the first.
  bool serve_done_ = false;
  std::string serve_result_;
  bool shutdown_started_ = false;
  bool shutdown_finished_ = false;
};

namespace {

// What a Reply reaches its session through; one per connection, so that
// replies never contend on a listener-wide counter.
struct SessionLink {
  // impl lets Post reach post_mu_ even after the session is gone; the weak session pointer means
  // an outstanding Reply does not keep a closed connection alive.
  std::shared_ptr<Listener::Impl> impl;
  std::weak_ptr<Session> session;
};

// One request's pending answer. A reply made on the handler's own thread
// while the handler runs is kept here and written when it returns; any
// other reply is posted to the session's strand.
struct ReplyState {
  ReplyState(std::shared_ptr<const SessionLink> l, std::thread::id t)
      : link(std::move(l)), handler_thread(t) {}
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;
  // If the last copy of the Reply goes away unanswered, a nullopt is posted, and the session then
  // closes instead of waiting forever. done makes Send and this destructor post at most once
  // between them.
  ~ReplyState() {
    if (!done.exchange(true)) Post(std::nullopt);
  }

  void Send(HttpResponse r) {
    if (done.exchange(true)) return;
    // Only a reply made from inside the handler call itself is stored; one from another thread, or
    // from this thread after the handler returned, is posted to the strand.
    if (in_handler.load(std::memory_order_acquire) &&
        std::this_thread::get_id() == handler_thread) {
      sync_reply = std::move(r);
      return;
    }
    Post(std::move(r));
  }

  void Post(std::optional<HttpResponse> r);

  std::shared_ptr<const SessionLink> link;
  const std::thread::id handler_thread;
  // Starts true because the state is made just before the handler is called; Dispatch clears it
  // once the handler returns.
  std::atomic<bool> in_handler{true};
  std::atomic<bool> done{false};
  std::optional<HttpResponse> sync_reply;
};

// One connection, driven on its own strand: ReadRequest, OnHeader, ReadBody, Dispatch,
// WriteAnswer, OnWritten, then back to ReadRequest or on to LingerClose. Pending operations keep
// the session alive, as does its entry in the listener's map while registered.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Socket socket, std::shared_ptr<Listener::Impl> impl)
      : socket_(std::move(socket)), impl_(std::move(impl)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // REQUIRES (all below): on the session's strand.
  void Start() {
    // One link per connection, shared by the ReplyState of every request on it.
    auto link = std::make_shared<SessionLink>();
    link->impl = impl_;
    link->session = weak_from_this();
    link_ = std::move(link);
    error_code ec;
    tcp::endpoint peer = socket_.remote_endpoint(ec);
    // peer_ stays empty if the remote endpoint cannot be read; it is used only in log lines.
    if (!ec) peer_ = EndpointText(peer, false);
    // A connection accepted just as shutdown began is closed without reading.
    if (impl_->shutting_down()) return Close();
    ReadRequest();
  }

  // Shutdown closes connections that have no request in progress.
  void OnShutdown() {
    // A busy connection is left to finish its answer; Shutdown closes it by force once the grace
    // period ends.
    if (!busy_) Close();
  }

  void OnReply(std::optional<HttpResponse> r) {
    // A reply that arrives after the connection closed, or after the request was already answered,
    // is dropped.
    if (!awaiting_reply_ || closed_) return;
    if (!r) return Close();  // every copy of the Reply dropped unanswered
    WriteAnswer(std::move(*r));
  }

  void Close() {
    if (closed_) return;
    // Keeps the session alive through Unregister, which may drop the map's last reference.
    auto self = shared_from_this();
    closed_ = true;
    awaiting_reply_ = false;
    error_code ec;
    socket_.close(ec);
    // The cancelled linger wait still calls Close, which returns at the closed_ check.
    if (linger_) linger_->cancel();
    impl_->Unregister(this);
  }

  Strand strand() { return socket_.get_executor(); }

 private:
  void ReadRequest() {
    // The request and parser are new for each request, but buffer_ is kept, so bytes of a
    // pipelined next request that were already read are parsed first.
    req_ = HttpRequest();
    parser_.emplace(req_, impl_->body_observer_);
    options_star_ = false;
    bhttp::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(const error_code& ec) {
    // Close may have run, for example from Shutdown, while this read was pending.
    if (closed_) return;
    if (ec) {
      // A header over the limit gets 431 and malformed input gets 400; any other error, such as
      // the peer closing or a reset, closes the connection silently.
      if (ec == bhttp::error::header_limit) {
        return Refuse(431, "431 Request Header Fields Too Large");
      }
      if (IsParseError(ec)) return Refuse(400, "400 Bad Request");
      return Close();
    }
    // From here OnShutdown leaves the connection open until its answer is written.
    busy_ = true;
    req_.received = std::chrono::steady_clock::now();
    if (parser_->host_lines() > 1) return Refuse(400, "400 Bad Request: too many Host headers");
    // HTTP/1.0 (version 10) may omit Host; 1.1 and later need exactly one.
    if (req_.version >= 11 && parser_->host_lines() == 0) {
      return Refuse(400, "400 Bad Request: missing required Host header");
    }
    // "OPTIONS *" is answered by the session with a default HttpResponse and never reaches the
    // handler.
    if (req_.target == "*" && req_.method == "OPTIONS") {
      options_star_ = true;
      req_.path = "*";
    } else if (!ParseOriginTarget(req_.target, &req_.path, &req_.raw_query)) {
      return Refuse(400, "400 Bad Request");
    }
    // Only chunked framing is understood; any other coding would leave its
    // body to be read as the next request.
    if (req_.headers.Has("Transfer-Encoding") && !parser_->chunked()) {
      return Refuse(501, "Unsupported transfer encoding");
    }
    // Records whether the method is HEAD, the version, and whether the parser considers the
    // connection persistent; WriteAnswerHead uses these to frame the answer.
    answer_ = AnswerContext{req_.method == "HEAD", req_.version, parser_->keep_alive()};

    bool send_continue = false;
    if (req_.headers.Has("Expect")) {
      std::string expect = req_.headers.Get("Expect");
      if (HasToken(expect, "100-continue")) {
        // The interim line goes only to HTTP/1.1 or later clients with body bytes still to come;
        // with "Content-Length: 0" the parser is already done and nothing is sent.
        send_continue = req_.version >= 11 && !parser_->is_done();
      } else if (!expect.empty()) {
        // Any other non-empty Expect gets 417 and the connection closes, without calling the
        // handler.
        HttpResponse r;
        r.status = 417;
        r.close = true;
        awaiting_reply_ = true;
        return WriteAnswer(std::move(r));
      }
    }
    if (send_continue) {
      // Clients wait for this line before they send the body.
      asio::async_write(socket_, asio::buffer(kContinueLine.data(), kContinueLine.size()),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    // A request without a body is dispatched at once.
    if (parser_->is_done()) return Dispatch();
    ReadBody();
  }

  void ReadBody() {
    if (closed_) return;
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (self->closed_) return;
                        // A request whose body cannot be read whole is not served.
                        if (ec) return self->Close();
                        self->Dispatch();
                      });
  }

  void Dispatch() {
    // Set before the handler runs, so a reply posted from another thread during the call can still
    // be written.
    awaiting_reply_ = true;
    if (options_star_) return WriteAnswer(HttpResponse());
    auto state = std::make_shared<ReplyState>(link_, std::this_thread::get_id());
    std::string failure;
    bool failed = false;
    try {
      // Each copy of the Reply holds the shared state, so the last copy to be destroyed posts
      // nullopt if nothing was ever sent.
      impl_->handler_(std::move(req_),
                      Reply([state](HttpResponse r) { state->Send(std::move(r)); }));
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    } catch (...) {
      failed = true;
      failure = "unknown exception";
    }
    // From here on, a Send on this thread is posted rather than stored.
    state->in_handler.store(false, std::memory_order_release);
    if (failed) {
      // Marking the state done stops any surviving Reply copy from sending or posting; the
      // connection closes without an answer.
      state->done.store(true);
      impl_->Log("quelvo: handler failed serving " + peer_ + ": " + failure);
      return Close();
    }
    // A reply stored during the handler call is written only now that the handler has returned.
    if (state->sync_reply) {
      HttpResponse r = std::move(*state->sync_reply);
      state.reset();
      WriteAnswer(std::move(r));
    }
  }

  // Answers with a plain-text error and closes, using HTTP/1.1 framing with keep-alive off
  // whatever the request said, and always sending the body.
  void Refuse(int status, std::string_view message) {
    HttpResponse r = PlainTextError(status, message);
    r.close = true;
    answer_ = AnswerContext{false, 11, false};
    busy_ = true;
    awaiting_reply_ = true;
    WriteAnswer(std::move(r));
  }

  void WriteAnswer(HttpResponse r) {
    // Clearing the flag on the first call makes sure each request gets at most one answer.
    if (!awaiting_reply_ || closed_) return;
    awaiting_reply_ = false;
    // A take-over answer hands the raw connection to the caller instead of writing anything.
    if (r.take_over) return TakeOver(std::move(r.take_over));
    // A status outside 100..999 cannot form a three-digit status line, so it is logged and the
    // connection closes.
    if (r.status < 100 || r.status > 999) {
      impl_->Log("quelvo: invalid status code " + std::to_string(r.status) + " serving " + peer_);
      return Close();
    }
    // The response and its head are members because async_write reads their bytes until it
    // completes.
    out_ = std::move(r);
    head_.clear();
    AnswerContext ctx = answer_;
    // During shutdown every answer is framed to close, so the connection ends after it.
    if (impl_->shutting_down()) ctx.keep_alive = false;
    AnswerFraming f = WriteAnswerHead(out_, ctx, &head_);
    close_after_ = f.close;
    std::array<asio::const_buffer, 2> buffers = {
        asio::buffer(head_), f.send_body ? asio::buffer(out_.body) : asio::const_buffer()};
    asio::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, std::size_t) {
      self->OnWritten(ec);
    });
  }

  void OnWritten(const error_code& ec) {
    // Frees the response body as soon as the write ends, whatever the outcome.
    out_ = HttpResponse();
    if (closed_) return;
    if (ec) return Close();
    busy_ = false;
    // close_after_ carries the framing's decision, and shutdown forces the same path.
    if (close_after_ || impl_->shutting_down()) return LingerClose();
    ReadRequest();
  }

  // Half-closes, then reads and drops whatever the client still sends until
  // it closes too or the linger time ends. The connection no longer counts
  // as open for shutdown.
  void LingerClose() {
    // Unregistering first lets Shutdown stop waiting for a connection whose answer is already out.
    impl_->Unregister(this);
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    // The linger timer and Drain race: whichever ends first, the timer or the client's EOF or
    // error, calls Close.
    linger_.emplace(socket_.get_executor());
    linger_->expires_after(kLinger);
    linger_->async_wait([self = shared_from_this()](error_code) { self->Close(); });
    Drain();
  }

  void Drain() {
    // Read data is discarded each round, so the buffer never holds more than 16 KiB while
    // draining.
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec || self->closed_) return self->Close();
                              self->Drain();
                            });
  }

  void TakeOver(std::function<void(TakenConnection)> take_over) {
    auto self = shared_from_this();
    TakenConnection conn;
    auto data = buffer_.data();
    // Bytes that were already read but not yet parsed are passed along in buffered, so the new
    // owner loses none.
    conn.buffered.assign(static_cast<const char*>(data.data()), data.size());
    buffer_.consume(buffer_.size());
    // Marked closed and unregistered before release, so no later step on the strand touches the
    // socket.
    closed_ = true;
    impl_->Unregister(this);
    error_code ec;
    conn.fd = socket_.release(ec);
    if (ec) {
      impl_->Log("quelvo: cannot hand over the connection of " + peer_ + ": " + ec.message());
      socket_.close(ec);
      return;
    }
    int flags = ::fcntl(conn.fd, F_GETFL);
    // Clears O_NONBLOCK so the new owner gets a blocking descriptor; if F_GETFL fails, the flags
    // are left as they are.
    if (flags >= 0) ::fcntl(conn.fd, F_SETFL, flags & ~O_NONBLOCK);
    try {
      take_over(std::move(conn));
    } catch (const std::exception& e) {
      impl_->Log("quelvo: connection take-over failed for " + peer_ + ": " + e.what());
    }
  }

  Socket socket_;
  std::shared_ptr<Listener::Impl> impl_;
  std::shared_ptr<const SessionLink> link_;
  std::string peer_;
  beast::flat_buffer buffer_;
  HttpRequest req_;
  std::optional<RequestParser> parser_;
  AnswerContext answer_;
  HttpResponse out_;
  std::string head_;
  std::optional<asio::steady_timer> linger_;
  bool options_star_ = false;
  bool busy_ = false;            // a request is in progress: headers read, answer not yet written
  bool awaiting_reply_ = false;  // the current request may still be answered
  bool closed_ = false;
  bool close_after_ = false;
};

void ReplyState::Post(std::optional<HttpResponse> r) {
  const SessionLink& l = *link;
  // The shared lock lets many posts run together while Shutdown's exclusive lock waits for them;
  // once stopped_ is set, nothing more is posted into the stopping io_context.
  std::shared_lock<std::shared_mutex> lock(l.impl->post_mu_);
  if (l.impl->stopped_) return;
  std::shared_ptr<Session> s = l.session.lock();
  // A reply for a session that is already gone is dropped.
  if (!s) return;
  asio::post(s->strand(), [s, r = std::move(r)]() mutable { s->OnReply(std::move(r)); });
}

}  // namespace

// Accepts "host:port", "[v6]:port" and ":port": "[::1]:0" gives host "::1" and port "0", while
// "a:b:80" fails with too many colons.
std::string Listener::Impl::Bind(std::string_view addr) {
  std::string host, port_text;
  if (!addr.empty() && addr.front() == '[') {
    std::size_t close = addr.find(']');
    if (close == std::string_view::npos) {
      return "listen tcp: address " + std::string(addr) + ": missing ']' in address";
    }
    if (close + 1 >= addr.size() || addr[close + 1] != ':') {
      return "listen tcp: address " + std::string(addr) + ": missing port in address";
    }
    host.assign(addr.substr(1, close - 1));
    port_text.assign(addr.substr(close + 2));
  } else {
    std::size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) {
      return "listen tcp: address " + std::string(addr) + ": missing port in address";
    }
    host.assign(addr.substr(0, colon));
    if (host.find(':') != std::string::npos) {
      return "listen tcp: address " + std::string(addr) + ": too many colons in address";
    }
    port_text.assign(addr.substr(colon + 1));
  }
  unsigned port = 0;
  // The whole text must be a number from 0 to 65535: "80x" fails because parsing stops before the
  // end, and "-1" fails to parse as unsigned.
  auto [end, perr] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || perr != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return "listen tcp: address " + port_text + ": invalid port";
  }

  // On any failure the acceptor is closed, so the IPv4 fallback can open it again; reuse_address
  // lets a restarted server bind a port that still has recently closed connections.
  auto listen_on = [&](const tcp::endpoint& ep, bool dual_stack) -> error_code {
    error_code ec;
    acceptor_->open(ep.protocol(), ec);
    if (ec) return ec;
    acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (dual_stack && !ec) acceptor_->set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor_->bind(ep, ec);
    if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error_code ignored;
      acceptor_->close(ignored);
    }
    return ec;
  };

  tcp::endpoint ep;
  error_code ec;
  // An empty host binds the IPv6 wildcard with v6_only off, so IPv4 clients are accepted too.
  if (host.empty()) {
    ep = tcp::endpoint(asio::ip::address_v6::any(), static_cast<unsigned short>(port));
    ec = listen_on(ep, true);
    // Without IPv6 the wildcard listens on IPv4 only.
    if (ec == asio::error::address_family_not_supported || ec == asio::error::no_protocol_option ||
        ec == error_code(EADDRNOTAVAIL, boost::system::system_category()) ||
        ec == error_code(EPROTONOSUPPORT, boost::system::system_category())) {
      ep = tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port));
      ec = listen_on(ep, false);
    }
  } else {
    asio::ip::address address;
    // "localhost" maps straight to the IPv4 loopback without a lookup.
    if (host == "localhost") {
      address = asio::ip::address_v4::loopback();
    } else {
      address = asio::ip::make_address(host, ec);
      if (ec) {
        tcp::resolver resolver(*ioc_);
        // numeric_service requires a numeric port. The first result is used unless an IPv4 address
        // is among them, which is preferred.
        auto results = resolver.resolve(host, port_text, tcp::resolver::numeric_service, ec);
        if (ec || results.empty()) {
          return "listen tcp: lookup " + host + ": " +
                 (ec ? LowerFirst(ec.message()) : std::string("no such host"));
        }
        address = results.begin()->endpoint().address();
        for (const auto& r : results) {
          if (r.endpoint().address().is_v4()) {
            address = r.endpoint().address();
            break;
          }
        }
      }
    }
    ep = tcp::endpoint(address, static_cast<unsigned short>(port));
    ec = listen_on(ep, false);
  }
  if (ec) return "listen tcp " + EndpointText(ep, true) + ": bind: " + LowerFirst(ec.message());
  tcp::endpoint local = acceptor_->local_endpoint(ec);
  if (ec) return "listen tcp " + EndpointText(ep, true) + ": " + LowerFirst(ec.message());
  port_ = local.port();
  bound_ = EndpointText(local, false);
  return std::string();
}

void Listener::Impl::StartThreads(int n) {
  for (int i = 0; i < n; ++i) {
    // Each pool thread runs the shared io_context; the work guard keeps run() from returning until
    // Shutdown resets it and stops the context.
    threads_.emplace_back([this] {
      for (;;) {
        try {
          ioc_->run();
          return;
        } catch (const std::exception& e) {
          // Nothing in the pool should throw; keep the thread serving if it does.
          Log(std::string("quelvo: http: ") + e.what());
        }
      }
    });
  }
}

// Blocks the caller until FinishServe runs, either because accepting failed for good or because
// Shutdown began; a call made after that returns the same result at once. The handler is stored
// under mu_ before accepting starts.
std::string Listener::Impl::Serve(Handler h) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (serve_done_) return serve_result_;
    handler_ = std::move(h);
  }
  asio::post(*acceptor_strand_, [self = shared_from_this()] { self->Accept(); });
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return serve_done_; });
  return serve_result_;
}

void Listener::Impl::Accept() {
  // Each accepted socket gets a new strand of its own, which becomes its session's strand.
  acceptor_->async_accept(asio::make_strand(*ioc_),
                          [self = shared_from_this()](error_code ec, Socket socket) {
                            self->OnAccept(ec, std::move(socket));
                          });
}

void Listener::Impl::OnAccept(const error_code& ec, Socket socket) {
  // After shutdown, an accepted socket is simply destroyed, which closes it, and accepting is not
  // re-armed.
  if (shutting_down()) return;
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    if (IsTemporaryAcceptError(ec)) {
      // The delay runs 5, 10, 20, …, 640 ms, then stays at 1000 ms; one successful accept resets
      // it to zero.
      retry_delay_ = retry_delay_.count() == 0
                         ? std::chrono::milliseconds(5)
                         : std::min(retry_delay_ * 2, std::chrono::milliseconds(1000));
      Log("quelvo: http: Accept error: " + LowerFirst(ec.message()) + "; retrying in " +
          std::to_string(retry_delay_.count()) + "ms");
      retry_timer_->expires_after(retry_delay_);
      retry_timer_->async_wait([self = shared_from_this()](error_code wait_ec) {
        if (!wait_ec && !self->shutting_down()) self->Accept();
      });
      return;
    }
    // Any other error ends Serve with, e.g., "accept tcp [::]:8080: …", and the acceptor is not
    // re-armed.
    FinishServe("accept tcp " + bound_ + ": " + LowerFirst(ec.message()));
    return;
  }
  retry_delay_ = std::chrono::milliseconds(0);
  error_code opt_ec;
  socket.set_option(tcp::no_delay(true), opt_ec);
  auto session = std::make_shared<Session>(std::move(socket), shared_from_this());
  // Register fails if shutdown began after the check above; the session is then dropped, which
  // closes its socket.
  if (Register(session)) {
    asio::post(session->strand(), [session] { session->Start(); });
  }
  Accept();
}

void Listener::Impl::FinishServe(std::string result) {
  std::lock_guard<std::mutex> lock(mu_);
  if (serve_done_) return;
  serve_done_ = true;
  serve_result_ = std::move(result);
  cv_.notify_all();
}

bool Listener::Impl::Register(const std::shared_ptr<Session>& s) {
  std::lock_guard<std::mutex> lock(mu_);
  // The flag is read under mu_, and Shutdown sets it under mu_, so no session can register after
  // Shutdown has taken its snapshot of open sessions.
  if (shutting_down()) return false;
  sessions_.emplace(s.get(), s);
  return true;
}

void Listener::Impl::Unregister(Session* s) {
  // keep is declared before the lock guard, so it is destroyed after mu_ is released; a Session
  // destructor never runs while mu_ is held.
  std::shared_ptr<Session> keep;  // released after the lock
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(s);
  if (it == sessions_.end()) return;
  keep = std::move(it->second);
  sessions_.erase(it);
  // Wakes Shutdown, which waits for the map to be empty.
  if (sessions_.empty()) cv_.notify_all();
}

// Copies the sessions under the lock, so callers post to the strands without holding mu_.
std::vector<std::shared_ptr<Session>> Listener::Impl::OpenSessions() {
  std::vector<std::shared_ptr<Session>> out;
  std::lock_guard<std::mutex> lock(mu_);
  out.reserve(sessions_.size());
  for (const auto& [ptr, s] : sessions_) out.push_back(s);
  return out;
}

// Steps in order: release Serve, close the acceptor on its strand, close idle sessions, wait up to
// the grace period, force-close the rest, wait 100 ms more, block further posts, then stop the
// context and join the pool. A concurrent second call waits for the first to finish.
void Listener::Impl::Shutdown(std::chrono::milliseconds grace) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (shutdown_started_) {
      cv_.wait(lock, [&] { return shutdown_finished_; });
      return;
    }
    shutdown_started_ = true;
    shutting_down_.store(true, std::memory_order_release);
  }
  // With a grace of 0, as the destructor passes, the first wait ends at once unless no sessions
  // remain.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  FinishServe(std::string());
  asio::post(*acceptor_strand_, [self = shared_from_this()] {
    error_code ec;
    self->acceptor_->close(ec);
    self->retry_timer_->cancel();
  });
  for (auto& s : OpenSessions()) {
    asio::post(s->strand(), [s] { s->OnShutdown(); });
  }
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return sessions_.empty(); });
  }
  for (auto& s : OpenSessions()) {
    asio::post(s->strand(), [s] { s->Close(); });
  }
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Gives the posted Close calls a moment to run before the pool stops.
    cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return sessions_.empty(); });
  }
  {
    // The exclusive lock waits for any Post in progress; after this, no ReplyState posts anything.
    std::unique_lock<std::shared_mutex> lock(post_mu_);
    stopped_ = true;
  }
  guard_.reset();
  // stop() makes run() return even with handlers still queued; those are destroyed later in
  // Destroy.
  ioc_->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  std::unordered_map<Session*, std::shared_ptr<Session>> left;
  std::lock_guard<std::mutex> lock(mu_);
  // Sessions still registered are moved out and destroyed only after the lock is released, since
  // left is declared before the guard.
  left.swap(sessions_);
  shutdown_finished_ = true;
  cv_.notify_all();
}

void Listener::Impl::Destroy() {
  // Order matters: objects of the io_context go before it, and destroying it
  // drops the handlers still queued (and the sessions they hold).
  acceptor_.reset();
  retry_timer_.reset();
  acceptor_strand_.reset();
  guard_.reset();
  {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.clear();
  }
  ioc_.reset();
}

void Listener::Impl::After(std::chrono::nanoseconds d, std::function<void()> fn) {
  // A negative delay runs the callback as soon as possible; a very long one is clamped to
  // kLongestDelay.
  if (d < std::chrono::nanoseconds::zero()) d = std::chrono::nanoseconds::zero();
  if (d > kLongestDelay) d = kLongestDelay;
  auto timer = std::make_shared<asio::steady_timer>(*ioc_);
  timer->expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(d));
  // The handler holds its own timer, which keeps it alive until it runs; an error code, such as a
  // cancelled wait, skips fn. Only std::exception thrown by fn is caught and logged.
  timer->async_wait([timer, fn = std::move(fn), this](error_code ec) {
    if (ec) return;
    try {
      fn();
    } catch (const std::exception& e) {
      Log(std::string("quelvo: timer callback failed: ") + e.what());
    }
  });
}

Listener::Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() {
  // A grace of 0 closes idle connections at once and busy ones right after, before the context is
  // torn down.
  impl_->Shutdown(std::chrono::milliseconds(0));
  impl_->Destroy();
}

std::unique_ptr<Listener> Listener::Open(std::string_view addr, int threads, std::string* error) {
  // Done before any socket exists.
  IgnoreSigpipe();
  // At least one pool thread is always started.
  threads = std::max(threads, 1);
  auto impl = std::make_shared<Impl>(threads);
  std::string err = impl->Bind(addr);
  if (!err.empty()) {
    if (error) *error = std::move(err);
    // When binding fails, no threads have started yet, so Destroy alone tears everything down.
    impl->Destroy();
    return nullptr;
  }
  impl->StartThreads(threads);
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

std::string Listener::BoundAddress() const { return impl_->bound_; }
int Listener::Port() const { return impl_->port_; }
void Listener::SetLog(std::function<void(std::string_view)> log) {
  // An empty function is ignored, keeping the current log sink.
  if (log) impl_->log_ = std::move(log);
}
void Listener::SetBodyObserver(BodyObserver observe) { impl_->body_observer_ = std::move(observe); }
std::string Listener::Serve(Handler h) { return impl_->Serve(std::move(h)); }
void Listener::Shutdown(std::chrono::milliseconds grace) { impl_->Shutdown(grace); }
void Listener::After(std::chrono::nanoseconds d, std::function<void()> fn) {
  impl_->After(d, std::move(fn));
}

}  // namespace twin::http
