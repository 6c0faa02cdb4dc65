// What a stored chat.postMessage message costs the heap: posts through the
// whole request road in process (no sockets) into a freshly reset world and
// reports the growth per post, as malloc counts it (bytes in use, chunk
// overhead included) and as the process's resident set shows it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "state/reclaim.h"
#include "bench/road_request.h"
#include "server/server_impl.h"
#include "slack/routes.h"
#include "slack/twin_config.h"
#include "twin/server.h"

namespace twin {
namespace {

constexpr int kPosts = 50000;

using bench::FormRequest;

double HeapInUse() {
  struct mallinfo2 mi = mallinfo2();
  return static_cast<double>(mi.uordblks + mi.hblkhd);
}

double Resident() {
  long pages_total = 0, pages_resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
  std::fclose(f);
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void BM_StoredPostBytes(benchmark::State& state) {
  std::string error;
  std::unique_ptr<Server> s = New(slack::Spec(), &error);
  if (!s) std::abort();
  slack::registerRoutes(*s);
  s->ServeSync(FormRequest("/_quelvo/reset", ""));
  MapRef general = ImplOf(*s).store.Lookup("state_channel", "name", "general");
  std::string body = "channel=" + (general ? general->at("id").string_value() : std::string()) +
                     "&text=engine+bench";
  double heap = 0, rss = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s->ServeSync(FormRequest("/_quelvo/reset", ""));
    DrainRetired();
    // The first post after a reset builds what every later one reuses.
    s->ServeSync(FormRequest("/api/chat.postMessage", body));
    double heap0 = HeapInUse(), rss0 = Resident();
    state.ResumeTiming();
    for (int i = 0; i < kPosts; ++i) {
      HttpResponse r = s->ServeSync(FormRequest("/api/chat.postMessage", body));
      benchmark::DoNotOptimize(r.body.data());
    }
    state.PauseTiming();
    DrainRetired();
    heap += (HeapInUse() - heap0) / kPosts;
    rss += (Resident() - rss0) / kPosts;
    state.ResumeTiming();
  }
  state.counters["heap_B_per_post"] = benchmark::Counter(heap, benchmark::Counter::kAvgIterations);
  state.counters["rss_B_per_post"] = benchmark::Counter(rss, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StoredPostBytes)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace twin
