// One caller through the whole request road in process (no sockets): what a
// request costs the server, most of it under the state lock. The world is the
// built-in one; posts grow it, and the benchmark resets it between runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>

#include "bench/road_request.h"
#include "server/server_impl.h"
#include "slack/routes.h"
#include "slack/twin_config.h"
#include "twin/server.h"

namespace twin {
namespace {

using bench::FormRequest;

Server& Twin() {
  static Server* server = [] {
    std::string error;
    std::unique_ptr<Server> s = New(slack::Spec(), &error);
    if (!s) std::abort();
    slack::registerRoutes(*s);
    s->ServeSync(FormRequest("/_quelvo/reset", ""));
    return s.release();
  }();
  return *server;
}

std::string General() {
  MapRef general = ImplOf(Twin()).store.Lookup("state_channel", "name", "general");
  return general ? general->at("id").string_value() : std::string();
}

void Run(benchmark::State& state, const std::string& path, const std::string& body) {
  Server& s = Twin();
  s.ServeSync(FormRequest("/_quelvo/reset", ""));
  for (auto _ : state) {
    HttpResponse r = s.ServeSync(FormRequest(path, body));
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
