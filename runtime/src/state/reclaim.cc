#include "state/reclaim.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

// The allocator's free pages that were touched already ("dirty"), after a
// statistics refresh. False when it keeps no statistics.
bool DirtyPages(std::size_t* pages) {
  std::uint64_t epoch = 1;
  std::size_t len = sizeof(epoch);
  std::size_t pages_len = sizeof(*pages);
  return mallctl("epoch", &epoch, &len, &epoch, len) == 0 &&
         mallctl("stats.arenas.0.pdirty", pages, &pages_len, nullptr, 0) == 0;
}

// Fresh memory costs a page fault on first touch, and on these machines
// zeroing a page is slow: faulted in under the state lock it was a fifth of a
// post's turn. This task keeps some memory that has been touched already
// among the allocator's free pages, so that the world grows into it.
void KeepTouchedMemory() {
  // Below kLow of free touched memory, kChunks blocks of kBlock are touched
  // and freed. Blocks stay under jemalloc's size for a separate huge arena.
  constexpr std::size_t kLow = 8u << 20;
  constexpr std::size_t kBlock = 2u << 20;
  constexpr int kChunks = 4;
  constexpr std::chrono::microseconds kFastest{1000};
  constexpr std::chrono::microseconds kSlowest{16000};
  // How long to wait after a refill that the allocator gave straight back
  // (its decay purges as fast as this touches, which happens once the world
  // is large): doubling from kFastest up to this.
  constexpr std::chrono::microseconds kSlowestAfterLoss{1000000};
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::chrono::microseconds pause = kFastest;
  std::chrono::microseconds pause_after_loss = kFastest;
  std::size_t last_dirty = 0;
  for (;;) {
    std::size_t dirty = 0;
    if (!DirtyPages(&dirty)) return;  // built without statistics: nothing to steer by
    if (dirty * page >= kLow) {
      // Looking costs a statistics refresh: an idle world is looked at
      // rarely, a growing one often.
      pause = dirty < last_dirty ? kFastest : std::min(pause * 2, kSlowest);
      last_dirty = dirty;
      std::this_thread::sleep_for(pause);
      continue;
    }
    pause = kFastest;
    last_dirty = SIZE_MAX;  // what follows a refill counts as use
    std::vector<void*> blocks;
    for (int i = 0; i < kChunks; ++i) {
      auto* p = static_cast<volatile char*>(std::malloc(kBlock));
      if (p == nullptr) break;
      for (std::size_t at = 0; at < kBlock; at += page) p[at] = 0;
      blocks.push_back(const_cast<char*>(p));
    }
    for (void* p : blocks) std::free(p);
    if (!DirtyPages(&dirty)) return;
    if (dirty * page >= kLow) {
      pause_after_loss = kFastest;
    } else {
      std::this_thread::sleep_for(pause_after_loss);
      pause_after_loss = std::min(pause_after_loss * 2, kSlowestAfterLoss);
    }
  }
}

}  // namespace

void StartKeepingTouchedMemory() {
  if (mallctl == nullptr) return;
  static std::once_flag once;
  std::call_once(once, [] { std::thread(KeepTouchedMemory).detach(); });
}

void RetireShared(std::shared_ptr<void> garbage) {
  if (garbage) TheReclaimer().Add(std::move(garbage));
}

void DrainRetired() { TheReclaimer().Drain(); }

}  // namespace twin
