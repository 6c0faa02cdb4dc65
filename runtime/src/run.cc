// The program's start: command line, listening and serving until a signal.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "http/http_server.h"
#include "router.h"
#include "server_impl.h"

namespace twin {

namespace {

// The standard line logger: date and time, then the text, on standard error.
void logLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The value of a valued flag at args[i] ("--name v", "-name v", "--name=v").
bool valuedFlag(const std::vector<std::string>& args, size_t& i, std::string_view name,
                std::string* value) {
  const std::string& a = args[i];
  // Each name is tried with "--" and then "-", in both forms: for "addr", the four spellings
  // "--addr x", "-addr x", "--addr=x" and "-addr=x" all match. A bare "--addr" as the last
  // argument yields false and leaves i alone.
  for (std::string_view dash : {"--", "-"}) {
    std::string exact = std::string(dash) + std::string(name);
    if (a == exact) {
      if (i + 1 < args.size()) {
        *value = args[++i];
        return true;
      }
      return false;
    }
    if (a.starts_with(exact + "=")) {
      *value = a.substr(exact.size() + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string Server::Run(const std::string& default_addr, int argc, char** argv) {
  ServerImpl& d = *impl_;
  std::vector<std::string> prefixes;
  for (const mount& m : d.mounts) prefixes.push_back(m.prefix);
  if (std::optional<std::string> err = d.router.validateAliases(prefixes)) return *err;

  // argv[0] is dropped when present; every argument is scanned, the last matching addr flag wins
  // and anything else is ignored.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string addr;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string v;
    if (valuedFlag(args, i, "addr", &v)) addr = v;
  }
  if (addr.empty()) addr = default_addr;

  // Signals are taken by one waiting thread; every other thread blocks them.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  // The mask is set before any thread starts, so later threads inherit it and SIGINT and SIGTERM
  // reach only the sigwait calls below.
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  // hardware_concurrency may report 0; the floor keeps two threads, so 0 or 1 gives 2.
  int threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  std::unique_ptr<http::Listener> listener = http::Listener::Open(addr, threads, &error);
  if (!listener) {
    return "quelvo: cannot listen on " + addr + ": " + error +
           "\nSomething is probably already using that port — stop it, or point the twin "
           "elsewhere with --addr or $QUELVO_ADDR";
  }
  logLine("quelvo: ostrel " TWIN_VERSION " listening on " + listener->BoundAddress() + " (model " +
          d.modelHash + ")");

  // The first signal starts a shutdown with a two-second grace; a second signal during it flushes
  // standard output and ends the process at once with status 0.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&sigs, &sig);
    std::thread second([&] {
      int again = 0;
      sigwait(&sigs, &again);
      std::fflush(stdout);
      std::_Exit(0);
    });
    second.detach();
    listener->Shutdown(std::chrono::seconds(2));
  });
  Server* self = this;
  std::string served = listener->Serve([self](HttpRequest&& req, http::Reply reply) {
    self->Serve(std::move(req), std::move(reply));
  });
  if (!served.empty()) {
    // The waiter is still blocked in sigwait here, so joining it would wait for a signal that may
    // never come.
    waiter.detach();
    return served;
  }
  waiter.join();
  return "";
}

}  // namespace twin
