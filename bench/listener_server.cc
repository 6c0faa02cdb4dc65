// The runtime's listener answering {"ok":true} to everything, the twin's
// HTTP layer without the twin: compare it with ceiling_server under wrk.
//
// Usage: listener_server [address] [threads]   (defaults 127.0.0.1:8091 4)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/http_server.h"

int main(int argc, char** argv) {
  std::string address = argc > 1 ? argv[1] : "127.0.0.1:8091";
  int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  std::string error;
  auto listener = twin::http::Listener::Open(address, threads, &error);
  if (!listener) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("listener_server listening on %s with %d threads\n", listener->BoundAddress().c_str(),
              threads);
  std::fflush(stdout);
  std::string result = listener->Serve([](twin::HttpRequest&&, twin::http::Reply reply) {
    twin::HttpResponse r;
    r.headers.Add("Content-Type", "application/json");
    r.body = "{\"ok\":true}\n";
    reply(std::move(r));
  });
  if (!result.empty()) std::fprintf(stderr, "%s\n", result.c_str());
  return result.empty() ? 0 : 1;
}
