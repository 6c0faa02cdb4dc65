// The ceiling of this machine for the HTTP benchmarks: the smallest Beast
// keep-alive server (Beast's asynchronous server example, one strand per
// connection, one io_context run by a pool) answering {"ok":true} to
// everything. No routing, no state, no logging.
//
// Usage: ceiling_server [address] [port] [threads]   (defaults 127.0.0.1 8090 4)
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Keeps one connection's stream, read buffer, request and response. Each pending handler holds a
// shared_ptr to the session, so the session is destroyed once a handler returns without starting
// another operation, as happens after Close.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket socket) : stream_(std::move(socket)) {}

  void Run() {
    // Starts the first read through the stream's executor, which is the strand the acceptor made
    // for this socket, so every handler of the connection runs serialized on it.
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

 private:
  void Read() {
    // Make the request empty before reading, otherwise the operation behavior is undefined.
    req_ = {};
    http::async_read(
        stream_, buffer_, req_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) return Close();
    // Starts a new response for each request, so nothing set for the previous answer stays.
    res_ = {};
    res_.version(req_.version());
    res_.result(http::status::ok);
    res_.set(http::field::content_type, "application/json");
    // Mirrors the request's keep-alive. For example, an HTTP/1.0 request without a Keep-Alive
    // header gives false, and the write handler then closes the connection.
    res_.keep_alive(req_.keep_alive());
    res_.body() = "{\"ok\":true}\n";
    // Sets Content-Length from the body's size.
    res_.prepare_payload();
    http::async_write(stream_, res_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        // After an error or a non-keep-alive answer the chain ends here. Otherwise
                        // it reads the next request with the same buffer_, which may already hold
                        // that request's bytes.
                        if (ec || !self->res_.keep_alive()) return self->Close();
                        self->Read();
                      });
  }

  void Close() {
    beast::error_code ec;
    // Shuts down only the sending side and ignores any error; the socket itself closes when the
    // last handler releases the session.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  // Kept across requests because a read can take in more bytes than one message, and those bytes
  // belong to the next request.
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  http::response<http::string_body> res_;
};

class Acceptor : public std::enable_shared_from_this<Acceptor> {
 public:
  Acceptor(asio::io_context& ioc, const tcp::endpoint& ep) : ioc_(ioc), acceptor_(ioc) {
    acceptor_.open(ep.protocol());
    // Lets a restarted server bind the port again while old connections from the previous run
    // still linger.
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }

  void Accept() {
    // Makes a new strand for each accepted connection. Handlers of one connection never run at
    // once, while different connections spread over the pool's threads.
    acceptor_.async_accept(asio::make_strand(ioc_),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                             if (!ec) {
                               // A failure to set no_delay is written into ec and ignored; the
                               // session starts anyway.
                               s.set_option(tcp::no_delay(true), ec);
                               std::make_shared<Session>(std::move(s))->Run();
                             }
                             // Accepts again after every result, failed or not, so the listener
                             // keeps going; self keeps the Acceptor alive between accepts.
                             self->Accept();
                           });
  }

 private:
  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[1] : "127.0.0.1";
  int port = argc > 2 ? std::atoi(argv[2]) : 8090;
  // A missing thread count gives 4, but a zero or non-numeric one gives 1 through the max.
  int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  asio::io_context ioc(threads);
  auto acceptor = std::make_shared<Acceptor>(
      ioc, tcp::endpoint(asio::ip::make_address(address), static_cast<unsigned short>(port)));
  acceptor->Accept();
  std::printf("ceiling_server listening on %s:%d with %d threads\n", address, port, threads);
  std::fflush(stdout);
  std::vector<std::thread> pool;
  // The main thread is one of the runners, so threads - 1 extra threads are started.
  for (int i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  // Blocks for as long as the accept loop keeps work pending on the io_context.
  ioc.run();
  for (auto& t : pool) t.join();
}
