// The program: this twin of the Slack Web API.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "slack/twin_config.h"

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
