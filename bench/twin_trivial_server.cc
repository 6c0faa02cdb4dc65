// The whole request road of the twin (gate, routing, state lock, context,
// JSON answer with service-URL rewriting, activity event, route count) with
// a trivial handler: compare it with ceiling_server under wrk.
//
// Usage: twin_trivial_server [address] [threads]   (defaults 127.0.0.1:8092 4)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/http_server.h"
#include "twin/server.h"

int main(int argc, char** argv) {
  std::string address = argc > 1 ? argv[1] : "127.0.0.1:8092";
  int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  twin::TwinSpec spec;
  spec.ServiceHosts = {"files.slack.com", "slack.com"};
  std::string error;
  std::unique_ptr<twin::Server> server = twin::New(spec, &error);
  if (!server) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  server->Handle("GET", "/", [](twin::Ctx& c) {
    c.JSON(200, twin::Value(twin::Object({{"ok", true}})));
  });
  auto listener = twin::http::Listener::Open(address, threads, &error);
  if (!listener) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("twin_trivial_server listening on %s with %d threads\n",
              listener->BoundAddress().c_str(), threads);
  std::fflush(stdout);
  twin::Server* s = server.get();
  std::string result = listener->Serve([s](twin::HttpRequest&& req, twin::http::Reply reply) {
    s->Serve(std::move(req), std::move(reply));
  });
  if (!result.empty()) std::fprintf(stderr, "%s\n", result.c_str());
  return result.empty() ? 0 : 1;
}
