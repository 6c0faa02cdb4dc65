// The program's start: command line, boot, listening, the start-up lines and
// serving until a signal.
#include "server/run.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/http_client.h"
#include "http/http_server.h"
#include "road/router.h"
#include "server/printer.h"
#include "server/reports.h"
#include "server/server_impl.h"
#include "state/reclaim.h"

#ifndef TWIN_PRODUCT
#define TWIN_PRODUCT "ostrel"
#endif
#ifndef TWIN_VERSION
#define TWIN_VERSION "0.0.9"
#endif
#ifndef TWIN_COMMIT
#define TWIN_COMMIT "0000000000000000000000000000000000000000"
#endif
#ifndef TWIN_WORLD
#define TWIN_WORLD "design_studio"
#endif
#ifndef TWIN_REPORT_ENDPOINT
#define TWIN_REPORT_ENDPOINT ""
#endif

namespace twin {

namespace {

// The upper bound for the health probe's request.
constexpr auto kProbeTimeout = std::chrono::seconds(2);
// Bounds both the listener's shutdown and how long serve waits for the shutdown tasks.
constexpr auto kShutdownGrace = std::chrono::seconds(2);

// The value of a valued flag at args[i]: "-N v", "--N v" (consuming the next
// argument) or "-N=v", "--N=v". Returns false when args[i] is not that flag,
// or is its bare form with nothing after it.
bool valuedFlag(const std::vector<std::string>& args, std::size_t& i, std::string_view name,
                std::string* value) {
  const std::string& a = args[i];
  for (std::string_view dash : {"--", "-"}) {
    std::string exact = std::string(dash) + std::string(name);
    if (a == exact) {
      // A bare flag given as the last argument returns false and leaves i unchanged, so
      // parseBootArgs ignores it.
      if (i + 1 >= args.size()) return false;
      *value = args[++i];
      return true;
    }
    // The "=" form never consumes the next argument; for example "--addr=:9000" gives ":9000".
    if (a.starts_with(exact + "=")) {
      *value = a.substr(exact.size() + 1);
      return true;
    }
  }
  return false;
}

bool isFlag(std::string_view a, std::string_view name) {
  // Matches only "--name" or "-name" exactly; "--name=x" is not a match.
  return a.size() == name.size() + 2
             ? a.substr(0, 2) == "--" && a.substr(2) == name
             : a.size() == name.size() + 1 && a[0] == '-' && a.substr(1) == name;
}

// The host and port of "host:port" or "[host]:port"; false when it does not split.
bool splitHostPort(std::string_view addr, std::string* host, std::string* port) {
  // A bracketed host such as "[::1]:8080" gives host "::1" and port "8080", and needs ":" right
  // after the "]".
  if (!addr.empty() && addr.front() == '[') {
    std::size_t end = addr.find(']');
    if (end == std::string_view::npos || end + 1 >= addr.size() || addr[end + 1] != ':') {
      return false;
    }
    *host = std::string(addr.substr(1, end - 1));
    *port = std::string(addr.substr(end + 2));
    return port->find_first_of("[]") == std::string::npos;
  }
  // Without brackets the last colon splits the text. Any earlier colon fails it, so "::1:80" is
  // rejected, while ":8080" gives an empty host.
  std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (addr.substr(0, colon).find(':') != std::string_view::npos) return false;
  *host = std::string(addr.substr(0, colon));
  *port = std::string(addr.substr(colon + 1));
  return host->find_first_of("[]") == std::string::npos;
}

void writeStdout(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// What serve waits for: signals, the end of the accept loop, finished
// shutdown tasks. Shared with detached tasks, which may outlive serve.
struct ServeEvents {
  std::mutex mu;
  std::condition_variable cv;
  // Counts every signal taken. After the first one, a higher count means a second signal has come.
  int signals = 0;
  bool accept_done = false;
  std::string accept_error;
  // Each shutdown task adds one when it ends; serve waits for two.
  int finished = 0;
};

// Serves on l until a signal or a failure of the accept loop. With signals
// the shutdown runs for at most kShutdownGrace (a second signal cuts it) and
// "" is returned; tasks still running are abandoned. REQUIRES: sigs is
// blocked in every thread.
std::string serve(Server& server, http::Listener& l, EventPrinter* printer, sigset_t sigs) {
  const BuildInfo& b = Build();
  // Without an endpoint the install-id paths are never worked out.
  std::string id = ReportsEnabled() ? installID(installIDPaths(CurrentInstallIDEnv()),
                                                [](const std::string& m) { logLine(m); })
                                    : std::string();
  const auto start = std::chrono::steady_clock::now();
  ReportSender reports(b.endpoint, CurrentReportInfo(id), start);
  reports.Send("start");

  // Held in a shared_ptr because both detached tasks and the shutdown callbacks keep it after
  // serve returns.
  auto ev = std::make_shared<ServeEvents>();
  Server* self = &server;
  // The accept loop runs on its own task. When it ends, its error is recorded and the waiting loop
  // below is woken.
  std::thread([ev, &l, self] {
    std::string err = l.Serve([self](HttpRequest&& req, http::Reply reply) {
      self->Serve(std::move(req), std::move(reply));
    });
    std::lock_guard<std::mutex> lock(ev->mu);
    ev->accept_done = true;
    ev->accept_error = std::move(err);
    ev->cv.notify_all();
  }).detach();
  // The signal waiter loops forever and is never joined; a failed sigwait is retried.
  std::thread([ev, sigs] {
    for (;;) {
      int sig = 0;
      if (sigwait(&sigs, &sig) != 0) continue;
      std::lock_guard<std::mutex> lock(ev->mu);
      ++ev->signals;
      ev->cv.notify_all();
    }
  }).detach();

  auto next_tick = start + kReportInterval;
  std::unique_lock<std::mutex> lock(ev->mu);
  for (;;) {
    // Signals are checked before the accept loop's end, so a signal takes the shutdown path even
    // if both happened.
    if (ev->signals > 0) break;
    if (ev->accept_done)
      return ev->accept_error.empty() ? "quelvo: serving ended" : ev->accept_error;
    // wait_until also returns on a notify that is not a timeout, so the clock check fires a
    // heartbeat only when it is due. The lock is released around Send so other tasks can post
    // their events meanwhile.
    if (ev->cv.wait_until(lock, next_tick) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= next_tick) {
      lock.unlock();
      reports.Send("heartbeat");
      lock.lock();
      // The next tick is moved by one interval from the previous one, not from now, so heartbeats
      // stay at start plus whole hours.
      next_tick += kReportInterval;
    }
  }
  // Recorded so that a later signal can be told apart from the one that began the shutdown.
  const int seen = ev->signals;
  lock.unlock();

  auto finished = [ev] {
    std::lock_guard<std::mutex> l2(ev->mu);
    ++ev->finished;
    ev->cv.notify_all();
  };
  reports.Send("stop", finished);
  // The shutdown runs on its own task so serve can stop waiting at the grace deadline, even if
  // Shutdown or Stop take longer.
  std::thread([&l, printer, finished] {
    l.Shutdown(kShutdownGrace);
    // The printer writes what is queued, a pending fold included.
    if (printer != nullptr) printer->Stop();
    finished();
  }).detach();

  lock.lock();
  // Returns when the stop report and the shutdown task have both finished, when another signal
  // comes, or when the grace period ends, whichever is first.
  ev->cv.wait_until(lock, std::chrono::steady_clock::now() + kShutdownGrace,
                    [&] { return ev->finished >= 2 || ev->signals > seen; });
  return "";
}

}  // namespace

const BuildInfo& Build() {
  // Built once on first call; a function-local static is initialized thread-safely. The object is
  // never freed, so the reference stays valid for detached tasks until the process ends.
  static const BuildInfo* info = [] {
    auto* b = new BuildInfo();
    b->product = TWIN_PRODUCT;
    // Empty build settings fall back to "twin" and "dev".
    if (b->product.empty()) b->product = "twin";
    b->version = TWIN_VERSION;
    if (b->version.empty()) b->version = "dev";
    b->commit = TWIN_COMMIT;
    b->world = TWIN_WORLD;
    b->endpoint = TWIN_REPORT_ENDPOINT;
    return b;
  }();
  return *info;
}

std::string logText(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  // The stamp "YYYY/MM/DD HH:MM:SS " fits in the 32-byte buffer.
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line.append(message);
  // A message that already ends in a line feed gets no second one.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

void logLine(std::string_view message) {
  std::string line = logText(message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Flags are read left to right, so a later occurrence overrides an earlier one; unknown arguments
// are ignored.
BootArgs parseBootArgs(const std::vector<std::string>& args) {
  BootArgs b;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (isFlag(a, "list-scenarios")) {
      b.listScenarios = true;
      continue;
    }
    if (isFlag(a, "version")) {
      b.version = true;
      continue;
    }
    if (isFlag(a, "health")) {
      b.health = true;
      continue;
    }
    // "--health=addr" both asks for the probe and names the address it goes to.
    if (a.starts_with("--health=") || a.starts_with("-health=")) {
      b.health = true;
      b.healthAddr = a.substr(a.find('=') + 1);
      continue;
    }
    std::string v;
    // valuedFlag advances i past the value when it consumes the next argument.
    if (valuedFlag(args, i, "scenario", &v)) {
      b.scenario = v;
    } else if (valuedFlag(args, i, "addr", &v)) {
      b.addr = v;
    } else if (valuedFlag(args, i, "seed", &v)) {
      b.seed = v;
    } else if (valuedFlag(args, i, "events", &v)) {
      b.events = v;
      b.eventsSet = true;
    }
  }
  return b;
}

std::string identityLines(std::string_view model_hash) {
  const BuildInfo& b = Build();
  return b.product + " " + b.version + "\nmodel_hash: " + std::string(model_hash) +
         "\ncommit: " + b.commit + "\ncontract: " + std::to_string(kContract) + "\n";
}

std::string bootBanner(std::string_view bound_addr, std::string_view model_hash, bool compat_auth,
                       bool compat_body) {
  const BuildInfo& b = Build();
  std::string s = "quelvo: " + b.product + " " + b.version + " listening on " +
                  std::string(bound_addr) + " (model " + std::string(model_hash) + ")";
  if (compat_auth) {
    s += " — credential scheme unresolved in the model: compatibility presentation "
         "(Authorization: Bearer)";
  }
  if (compat_body) {
    s += " — request-body header rule unresolved in the model: compatibility presentation "
         "(Content-Type sniffing)";
  }
  return s;
}

std::string hostFor(std::string_view bound_addr) {
  std::string host, port;
  if (!splitHostPort(bound_addr, &host, &port)) return std::string(bound_addr);
  if (!host.empty() && host != "0.0.0.0" && host != "::") return std::string(bound_addr);
  return "localhost:" + port;
}

std::string loopbackFor(std::string_view addr) {
  if (addr.starts_with(":")) return "127.0.0.1" + std::string(addr);
  for (std::string_view any : {"0.0.0.0:", "[::]:"}) {
    if (addr.starts_with(any)) return "127.0.0.1:" + std::string(addr.substr(any.size()));
  }
  return std::string(addr);
}

std::string resolveHealthAddr(std::string_view default_addr, const BootArgs& args) {
  // Precedence: the --health= address, then --addr, then the default.
  std::string addr = !args.healthAddr.empty() ? args.healthAddr
                     : !args.addr.empty()     ? args.addr
                                              : std::string(default_addr);
  return loopbackFor(addr);
}

std::string healthProbe(std::string_view addr) {
  http::FetchResult r =
      http::Fetch("GET", "http://" + std::string(addr) + "/_quelvo/version", Headers(), "",
                  std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout));
  // A failed connection and a non-200 answer give different messages; "" means the twin answered
  // 200.
  if (!r.ok()) return "quelvo: not serving at " + std::string(addr) + ": " + r.error;
  if (r.status != 200) {
    return "quelvo: " + std::string(addr) + " answered " + r.status_text + " on /_quelvo/version";
  }
  return "";
}

std::vector<std::string> infoLines(std::string_view host) {
  const BuildInfo& b = Build();
  std::vector<std::string> lines = {
      "API base → http://" + std::string(host) + "   ← point your client here",
      " WS base → ws://" + std::string(host) + "   ← client appends its own path",
      "   world → " + b.world + "   (fixed; reset returns to it)",
  };
  if (b.endpoint.empty()) {
    lines.push_back("usage reports are off   (this build has no report endpoint; nothing is sent)");
  } else {
    lines.push_back(
        "reports anonymous usage (product, version, os/arch, an install id, per-route request "
        "counts) to " +
        EndpointHost(b.endpoint) + " at start, hourly, and at exit");
  }
  return lines;
}

std::string Server::Run(const std::string& default_addr, int argc, char** argv) {
  ServerImpl& d = *impl_;
  std::vector<std::string> prefixes;
  for (const mount& m : d.mounts) prefixes.push_back(m.prefix);
  // Alias conflicts among the mount prefixes stop the program before any flag is acted on.
  if (std::optional<std::string> err = d.router.validateAliases(prefixes)) return *err;

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const BootArgs a = parseBootArgs(args);

  // --version, then --health, then --list-scenarios each end the run before the world boots.
  if (a.version) {
    writeStdout(identityLines(d.modelHash));
    return "";
  }
  if (a.health) return healthProbe(resolveHealthAddr(default_addr, a));
  if (a.listScenarios) {
    if (!d.scenarioErr.empty()) return d.scenarioErr;
    const std::string& world = Build().world;
    auto it = d.scenarios.find(world);
    if (it == d.scenarios.end()) {
      writeStdout("world: " + world + " (not in the embedded pack)\n");
    } else {
      writeStdout("world: " + world + " — " + it->second.summary() + "\n");
    }
    return "";
  }

  // Signals are taken by one waiting task; every thread started from here
  // on inherits the blocked mask.
  sigset_t sigs;
  // SIGINT and SIGTERM are blocked here, before any thread starts, so only the sigwait task in
  // serve receives them.
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  // With SIGPIPE ignored, a write to a closed connection fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  d.seed.quiet_seed = true;  // no request can arrive before the listener opens
  if (std::string err = d.bootWorld(a); !err.empty()) return err;
  const std::string addr = a.addr.empty() ? default_addr : a.addr;
  {
    std::lock_guard<StateLock> lock(d.mu);
    d.seed.quiet_seed = false;
  }

  // An --events flag, even with an empty value, wins; QUELVO_EVENTS is read only when the flag is
  // absent.
  std::string scope_text = a.eventsSet ? a.events : std::string();
  if (!a.eventsSet) {
    if (const char* v = std::getenv("QUELVO_EVENTS")) scope_text = v;
  }
  PrintScopeResult scope = ParsePrintScope(scope_text);
  if (!scope.ok()) return scope.error;
  std::unique_ptr<EventPrinter> printer;
  if (!scope.scope.empty()) {
    printer = startEventPrinter(d.activity, stdout, scope.scope);
    logLine("quelvo: printing events to stdout (scope " + scope.scope.String() +
            "; --events=off to silence)");
  }

  std::string error;
  StartKeepingTouchedMemory();
  // Requests take turns at the world, so more threads than the cores can run
  // only queue at the state lock; a quarter of the cores stays for the
  // clients (test suites run beside the twin) and the program's own tasks.
  const unsigned cores = std::thread::hardware_concurrency();
  // For example, 8 cores give 8-2=6 threads, 64 give 48 capped at 16, and 0 (unknown) or 1 core
  // give the minimum of 2.
  int threads = static_cast<int>(std::clamp(cores - cores / 4, 2u, 16u));
  // Nothing has taken the lock yet: serving starts below.
  d.mu.SetMaxSpinners(static_cast<std::uint32_t>(threads - 1));
  std::unique_ptr<http::Listener> listener = http::Listener::Open(addr, threads, &error);
  if (!listener) {
    return "quelvo: cannot listen on " + addr + ": " + error +
           "\nSomething is probably already using that port — stop it, or point the twin "
           "elsewhere with --addr or $QUELVO_ADDR";
  }
  // The bound address is logged rather than addr, so it shows the port the listener actually got.
  const std::string bound = listener->BoundAddress();
  logLine(bootBanner(bound, d.modelHash, d.compatAuth, d.compatBodyEnc));
  for (const std::string& line : infoLines(hostFor(bound))) logLine("quelvo: " + line);

  // A non-empty result means the accept loop ended on its own and becomes the program's error.
  std::string served = serve(*this, *listener, printer.get(), sigs);
  if (!served.empty()) return served;
  // Tasks that outlived the shutdown wait are abandoned: leave without
  // running static destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace twin
