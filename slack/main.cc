// The program: this twin of the Slack Web API.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "slack/twin_config.h"

#ifdef TWIN_JEMALLOC
// jemalloc's settings, read once at start-up (MALLOC_CONF in the environment
// still overrides them). Nearly every allocation of a request is made under
// the state lock, one thread at a time, so one arena serves them all and keeps
// a world's records together instead of spread over an arena per thread. The
// world grows into memory touched ahead of it by a task of the runtime's,
// freed in blocks of megabytes; the allocator may carve small records out of
// such a block only when allowed a large size ratio. Huge pages were tried
// and dropped: zeroing one took milliseconds under the lock.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "narenas:1,lg_extent_max_active_fit:16";
}
#endif

namespace {

// The standard line logger: date and time, then the text.
void logLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::unique_ptr<twin::Server> s = slack::newTwin(&error);
  if (!s) {
    logLine(error);
    return 1;
  }
  const char* addr = std::getenv("QUELVO_ADDR");
  std::string run_error = s->Run(addr && *addr ? addr : ":8080", argc, argv);
  if (!run_error.empty()) {
    logLine(run_error);
    return 1;
  }
  return 0;
}
