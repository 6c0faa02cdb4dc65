// The runtime's own view of HTTP requests and answers, free of any HTTP
// library: the HTTP layer converts to and from these.
#ifndef TWIN_HTTP_TYPES_H_
#define TWIN_HTTP_TYPES_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twin {

// Header lines in arrival order; names compare ASCII case-insensitively.
// A header given on two lines has two values; values are never split at
// commas. Intentionally copyable.
class Headers {
 public:
  void Add(std::string name, std::string value);
  // Replaces every line of name with one.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  // The first value, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  std::size_t Count(std::string_view name) const;
  bool Has(std::string_view name) const { return Count(name) > 0; }
  bool empty() const { return lines_.empty(); }
  const std::vector<std::pair<std::string, std::string>>& lines() const { return lines_; }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

// "content-type" -> "Content-Type"; names holding non-token bytes unchanged.
std::string CanonicalHeaderKey(std::string_view name);
// The standard reason phrase, or "status code N" for codes without one.
std::string StatusText(int status);

struct HttpRequest {
  std::string method;     // as sent, any token
  std::string target;     // the raw request target
  std::string path;       // percent-decoded ("+" stays "+", %2F becomes "/")
  std::string raw_query;  // after the first "?", not decoded
  Headers headers;
  std::string body;  // read whole before the request is served
  std::string host;  // the Host header as received ("" for HTTP/1.0 without one)
  bool tls = false;
  int version = 11;  // 10 or 11
  // When the headers were complete; request durations start here.
  std::chrono::steady_clock::time_point received = std::chrono::steady_clock::now();
};

// A connection handed over by the HTTP layer after an upgrade request.
struct TakenConnection {
  int fd = -1;           // connected, in blocking mode; the receiver closes it
  std::string buffered;  // bytes read past the request; they come before the socket's
};

struct HttpResponse {
  int status = 200;
  Headers headers;
  std::string body;
  // HEAD: headers as for the body, no body bytes on the wire.
  bool close = false;  // close the connection after this answer
  // When set, nothing is written: the connection leaves the HTTP layer (and
  // its graceful shutdown) and take_over receives it, on an I/O thread. It
  // must return promptly, handing the socket to a thread of its own.
  std::function<void(TakenConnection)> take_over;
};

// The writer handlers and answer helpers write through. The first status
// written reaches the wire; later ones are ignored there.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  virtual void WriteHeader(int status) = 0;
  virtual void Write(std::string_view bytes) = 0;
  // Fixes the status now and leaves the body to produce, which appends it
  // when the answer is taken: on the request road, after the state lock is
  // released. produce must read nothing that can change meanwhile. Returns
  // false when this writer cannot wait; the caller then writes the body now.
  virtual bool DeferBody(int status, std::function<void(std::string*)> produce);
  // Asks for the connection instead of an answer: the HTTP layer hands it to
  // take_over (see HttpResponse::take_over) and writes nothing. Returns false
  // when this writer has no connection to hand over; nothing changes then.
  virtual bool TakeOver(std::function<void(TakenConnection)> take_over);
};

// Buffers one answer. Writing bytes before a status sends 200. The first
// WriteHeader (or Write) fixes the status and the headers that reach the
// wire; later header changes and statuses are ignored there. Not thread-safe.
class BufferedResponse final : public ResponseWriter {
 public:
  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  void Write(std::string_view bytes) override;
  // Waits unless something was written already. A later Write produces the
  // waiting body first.
  bool DeferBody(int status, std::function<void(std::string*)> produce) override;
  // Sets the answer's take_over; Take carries it.
  bool TakeOver(std::function<void(TakenConnection)> take_over) override;
  bool wrote_header() const { return wrote_; }
  // The answer as it will go on the wire (200 and empty when nothing was
  // written), with a waiting body produced. Leaves this writer empty.
  HttpResponse Take();
  // The answer so far; before the first write its headers are still empty,
  // and a waiting body is not there yet.
  const HttpResponse& response() const { return response_; }

 private:
  void producePending();

  Headers header_;
  HttpResponse response_;
  bool wrote_ = false;
  std::function<void(std::string*)> pending_;
};

// The platform's plain-text error answer: the status, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff" and the body
// message + "\n".
void PlainTextError(ResponseWriter& w, int status, std::string_view message);
HttpResponse PlainTextError(int status, std::string_view message);

}  // namespace twin

#endif  // TWIN_HTTP_TYPES_H_
