// One caller through the whole request road in process (no sockets): what a
// request costs the server, most of it under the state lock. The world is the
// built-in one; posts grow it, and the benchmark resets it between runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>

#include "server_impl.h"
#include "slack/routes.h"
#include "slack/twin_config.h"
#include "twin/server.h"

namespace twin {
namespace {

HttpRequest Form(const std::string& path, std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.target = path;
  r.path = path;
  r.host = "127.0.0.1:8080";
  r.headers.Add("Host", r.host);
  r.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  r.headers.Add("Authorization", "Bearer xoxb-bench");
  r.body = std::move(body);
  return r;
}

Server& Twin() {
  static Server* server = [] {
    std::string error;
    std::unique_ptr<Server> s = New(slack::Spec(), &error);
    if (!s) std::abort();
    slack::registerRoutes(*s);
    s->ServeSync(Form("/_quelvo/reset", ""));
    return s.release();
  }();
  return *server;
}

std::string General() {
  MapRef general = Twin().impl().store.Lookup("state_channel", "name", "general");
  return general ? general->at("id").string_value() : std::string();
}

void Run(benchmark::State& state, const std::string& path, const std::string& body) {
  Server& s = Twin();
  s.ServeSync(Form("/_quelvo/reset", ""));
  for (auto _ : state) {
    HttpResponse r = s.ServeSync(Form(path, body));
    benchmark::DoNotOptimize(r.body.data());
  }
}

void BM_RoadApiTest(benchmark::State& state) { Run(state, "/api/api.test", ""); }
void BM_RoadPostMessage(benchmark::State& state) {
  Run(state, "/api/chat.postMessage", "channel=" + General() + "&text=engine+bench");
}
void BM_RoadHistory(benchmark::State& state) {
  Run(state, "/api/conversations.history", "channel=" + General() + "&limit=100");
}
BENCHMARK(BM_RoadApiTest);
BENCHMARK(BM_RoadPostMessage)->Iterations(50000);
BENCHMARK(BM_RoadHistory);

}  // namespace
}  // namespace twin
