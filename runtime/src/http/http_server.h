// The HTTP/1.1 listener: accepts connections, reads each request whole and
// hands it to a Handler, then writes the answer the handler replies with.
// Standard types only; the network library stays in the .cc.
//
// Thread safety: a Listener's methods may be called from any thread, except
// that Shutdown and the destructor must not run on one of its own pool
// threads (they wait for them). Handlers run on pool threads, several at a
// time for different connections; one connection's requests are handled one
// after another, in the order they arrived.
#ifndef TWIN_SRC_HTTP_HTTP_SERVER_H_
#define TWIN_SRC_HTTP_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "twin/http_types.h"

namespace twin::http {

// Delivers the answer to one request. Call it once, synchronously or later
// from any thread; later calls are ignored. Dropping every copy of it
// without a call closes the connection without an answer.
// Intentionally copyable.
using Reply = std::function<void(HttpResponse)>;

// Serves one request that was read whole. May throw: the failure is logged
// and the connection closed without an answer.
using Handler = std::function<void(HttpRequest&&, Reply)>;

// Hears of each piece of a request body as it is stored: the body bytes
// received so far and the bytes of room the body holds (its capacity).
using BodyObserver = std::function<void(std::size_t received, std::size_t held)>;

class Listener {
 public:
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Shuts down with no grace when still serving.
  ~Listener();

  // Binds and listens on addr ("host:port", ":port" for every interface,
  // dual-stack where IPv6 is available; "localhost" means 127.0.0.1; port 0
  // picks a free port) and starts `threads` pool threads (at least 1).
  // Returns null and sets *error ("listen tcp :80: bind: permission denied")
  // on failure.
  static std::unique_ptr<Listener> Open(std::string_view addr, int threads, std::string* error);

  // The bound address as host:port: "[::]:8080", "0.0.0.0:8080", "127.0.0.1:43121".
  std::string BoundAddress() const;
  int Port() const;

  // Where log lines go ("quelvo: ..."); standard error with a date prefix by
  // default. REQUIRES: before Serve.
  void SetLog(std::function<void(std::string_view line)> log);

  // For tests: observe runs on the connection's pool thread each time bytes
  // of a request body arrive. REQUIRES: before Serve.
  void SetBodyObserver(BodyObserver observe);

  // Accepts connections and serves them with h until Shutdown is called or
  // accepting fails for good. Returns "" after Shutdown, else the accept
  // error's text. Connections already open keep being served after an accept
  // failure, until Shutdown. REQUIRES: called once.
  std::string Serve(Handler h);

  // Stops accepting, closes idle connections, lets requests in progress
  // finish their answers for up to grace, then closes every connection and
  // stops the pool. Returns when all that is done. Connections taken over by
  // an upgrade are not waited for. Later calls return at once.
  void Shutdown(std::chrono::milliseconds grace);

  // Runs fn on a pool thread after d, without blocking any thread meanwhile.
  // A timer still pending at Shutdown never runs.
  void After(std::chrono::nanoseconds d, std::function<void()> fn);

  class Impl;

 private:
  explicit Listener(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace twin::http

#endif  // TWIN_SRC_HTTP_HTTP_SERVER_H_
