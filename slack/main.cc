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
// world grows by small records; on huge pages a growing heap takes one page
// fault per 2 MiB instead of one per 4 KiB, and those faults were a fifth of
// a post's time under the lock.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "narenas:1,thp:always,metadata_thp:always";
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
