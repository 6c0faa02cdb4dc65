#include "state/reclaim.h"

#include <malloc.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

// jemalloc's control entry, when the program is linked with it.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp,
                       std::size_t newlen) __attribute__((weak));

namespace twin {

namespace {

// Gives freed pages back to the system rather than keeping them for reuse.
void ReturnFreeMemory() {
  if (mallctl != nullptr) {
    // Every arena ("arena.<MALLCTL_ARENAS_ALL>.purge").
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
  } else {
    malloc_trim(0);
  }
}

// One task for the whole process. It is never destroyed: a store may retire
// state during static destruction, and at exit the process simply ends with
// whatever is still queued (reachable from here, so no leak is reported).
class Reclaimer {
 public:
  Reclaimer() : task_([this] { Run(); }) { task_.detach(); }

  void Add(std::shared_ptr<void> garbage) {
    {
      std::lock_guard<std::mutex> l(mu_);
      queue_.push_back(std::move(garbage));
      ++added_;
    }
    ready_.notify_one();
  }

  void Drain() {
    std::unique_lock<std::mutex> l(mu_);
    const std::uint64_t target = added_;
    done_cv_.wait(l, [&] { return done_ >= target; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      ready_.wait(l, [this] { return !queue_.empty(); });
      std::deque<std::shared_ptr<void>> batch;
      batch.swap(queue_);
      l.unlock();
      const std::size_t n = batch.size();
      batch.clear();  // the destructors run here
      ReturnFreeMemory();
      l.lock();
      done_ += n;
      done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable done_cv_;
  std::deque<std::shared_ptr<void>> queue_;
  std::uint64_t added_ = 0;
  std::uint64_t done_ = 0;
  std::thread task_;
};

Reclaimer& TheReclaimer() {
  static Reclaimer* r = new Reclaimer();
  return *r;
}

}  // namespace

void RetireShared(std::shared_ptr<void> garbage) {
  if (garbage) TheReclaimer().Add(std::move(garbage));
}

void DrainRetired() { TheReclaimer().Drain(); }

}  // namespace twin
