// Boot and reset support: the record of the scenario applied last and the
// timer task that schedules tape frames.
//
// The boot and reset operations themselves are members of ServerImpl
// (server_impl.h), implemented in boot.cc.
#ifndef TWIN_SRC_BOOT_H_
#define TWIN_SRC_BOOT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace twin {

// The scenario applied last. Intentionally copyable.
struct ActiveScenarioState {
  std::string Name;
  std::uint64_t Gen = 0;  // the scenario generation at that application
  std::map<std::string, std::string> Extra;
};

// Runs functions at points in time on one task of its own, started on first
// use. A function runs once, never before its time and never on the thread
// that scheduled it; functions due at the same time run in scheduling order.
//
// Thread safety: At may be called from any thread, including from a running
// function. The destructor drops what is still pending, waits for a running
// function to return and ends the task; it must not run on that task.
class TimerThread {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  TimerThread() = default;
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;
  ~TimerThread();

  void At(TimePoint when, std::function<void()> fn);
  // Functions scheduled and not yet started.
  std::size_t pending() const;

 private:
  void Loop();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<TimePoint, std::function<void()>> queue_;  // guarded by mu_
  bool stop_ = false;                                      // guarded by mu_
  std::thread task_;                                       // started under mu_
};

}  // namespace twin

#endif  // TWIN_SRC_BOOT_H_
