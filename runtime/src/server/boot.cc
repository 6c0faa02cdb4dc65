// Boot, scenario application and reset.
#include "server/boot.h"

#include <utility>

#include "server/server_impl.h"
#include "twin/text.h"

namespace twin {

TimerThread::~TimerThread() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  if (task_.joinable()) task_.join();
}

void TimerThread::At(TimePoint when, std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_) return;
  queue_.emplace(when, std::move(fn));
  // The worker thread is started lazily by the first At; the notify wakes a waiting Loop so it can
  // see an earlier deadline.
  if (!task_.joinable()) task_ = std::thread([this] { Loop(); });
  cv_.notify_all();
}

std::size_t TimerThread::pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

void TimerThread::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    // A copy: the entry may be gone when the wait returns.
    const TimePoint when = first->first;
    if (std::chrono::steady_clock::now() < when) {
      cv_.wait_until(lock, when);
      continue;
    }
    std::function<void()> fn = std::move(first->second);
    queue_.erase(first);
    // The task runs without the lock, so it may call At itself without deadlock.
    lock.unlock();
    fn();
    lock.lock();
  }
}

void ServerImpl::Log(const std::string& line) const {
  if (log) {
    log(line);
  } else {
    logLine(line);
  }
}

SeedTarget ServerImpl::seedTarget() { return {seedManifest.get(), &seed, &store, &regs}; }

std::string ServerImpl::bootWorld(const BootArgs&) {
  // --scenario and --seed are accepted and not used: the twin serves one world.
  if (!scenarioErr.empty()) return scenarioErr;
  const std::string& name = Build().world;
  if (std::string err = ApplyScenario(name); !err.empty()) return err;
  auto it = scenarios.find(name);
  // With an unknown name the summary is empty, though ApplyScenario has already failed in that
  // case.
  const std::string summary = it != scenarios.end() ? it->second.summary() : std::string();
  Log("quelvo: world " + text::Quote(name) + " loaded — " + summary);
  return "";
}

std::string ServerImpl::ApplyScenario(const std::string& name) {
  std::lock_guard<StateLock> lock(mu);
  return applyScenarioLocked(name);
}

std::string ServerImpl::resetBaselineLocked() { return applyScenarioLocked(Build().world); }

void ServerImpl::Reset() {
  std::lock_guard<StateLock> lock(mu);
  resetLocked();
}

void ServerImpl::resetLocked() {
  // The tape is stopped first so frames already scheduled find their generation stale and change
  // nothing after the clear.
  tape->Stop();
  store.Clear();
  regs.Reset();
  egress.Clear();
  activity.Clear();
  restorePreScenarioNetwork();
  seed.warned_gaps.clear();
  active.store(nullptr);
  seed.reseed_gen.fetch_add(1);
  control("reset", Value());
}

std::string ServerImpl::applyScenarioNetwork(const std::string& raw) {
  if (raw.empty()) return "";
  // The current network is saved before the scenario's is set, so resetLocked can restore it.
  net.SavePreScenario();
  return net.setNetworkJSON(raw, "scenario");
}

void ServerImpl::restorePreScenarioNetwork() { net.RestorePreScenario(); }

std::string ServerImpl::applyScenarioLocked(const std::string& name) {
  auto it = scenarios.find(name);
  // An unknown name returns before the reset, so the running world is left as it was.
  if (it == scenarios.end()) return UnknownScenarioError(name, scenarioNames);
  const Scenario& s = it->second;
  resetLocked();  // stops the tape first
  // The reset has already happened, so an error here leaves a cleared world with no active
  // scenario.
  if (std::string err = applyScenarioDoc(seedTarget(), s); !err.empty()) return err;
  ++scenarioGen;
  auto state = std::make_shared<ActiveScenarioState>();
  state->Name = s.Name;
  state->Gen = scenarioGen;
  state->Extra = s.Extra;
  // The active state is published before the network is applied, so a network error returns with
  // this scenario already marked active.
  active.store(std::move(state));
  if (s.HasNetwork) {
    if (std::string err = applyScenarioNetwork(s.NetworkRaw); !err.empty()) {
      return "scenario " + s.Name + ": network: " + err;
    }
  }
  control("scenario",
          Value(Object({{"name", s.Name}, {"frames", static_cast<std::int64_t>(s.Tape.size())}})));
  if (!s.Tape.empty()) tape->Start(s);
  return "";
}

}  // namespace twin
