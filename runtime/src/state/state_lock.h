// The state lock: one holder at a time.
//
// Holders keep the lock for a few to tens of microseconds, less than it costs
// to put a thread to sleep and wake it again (30-50 microseconds on these
// virtual machines). So a waiter first spins for about as long as a few holds,
// trying to take the lock whenever it looks free, and then sleeps in the
// kernel until an unlock wakes it: the wait is bounded by that spin and the
// holders ahead of it, with no yielding loop that stays runnable and steals
// the holder's cores. A strict first-come order (a ticket lock) was measured
// and lost three quarters of the throughput once the cores were busy with
// other work: every hand-off then waits for one particular thread to be
// scheduled. Here whoever is running takes a free lock.
//
// Thread safety: all members may be called from any thread. Meets Lockable,
// so std::lock_guard<StateLock> works; it is not recursive.
#ifndef TWIN_SRC_STATE_LOCK_H_
#define TWIN_SRC_STATE_LOCK_H_

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace twin {

class StateLock {
 public:
  StateLock() = default;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  void lock() {
    waiting_.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < kSpins; ++i) {
      if (state_.load(std::memory_order_relaxed) == kFree && try_lock()) {
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        return;
      }
      Pause();
    }
    // Sleep. A sleeper marks the word contended, so that the unlock that
    // frees it wakes one sleeper (the classic three-state futex mutex).
    std::uint32_t s = state_.exchange(kContended, std::memory_order_acquire);
    while (s != kFree) {
      FutexWait(state_, kContended);
      s = state_.exchange(kContended, std::memory_order_acquire);
    }
    waiting_.fetch_sub(1, std::memory_order_relaxed);
  }

  bool try_lock() {
    std::uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  // REQUIRES: held by the caller.
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) FutexWakeOne(state_);
  }

  // The holder (when held) and the threads waiting: a moment's reading, for
  // tests and measurements.
  std::uint32_t Queued() const {
    return waiting_.load(std::memory_order_acquire) +
           (state_.load(std::memory_order_acquire) != kFree ? 1 : 0);
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kContended = 2;  // held, and someone may sleep
  // About 20-50 microseconds of pauses: a few typical holds.
  static constexpr int kSpins = 1000;

  static void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen,
            nullptr, nullptr, 0);
  }
  static void FutexWakeOne(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
  }
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::atomic<std::uint32_t> state_{kFree};
  std::atomic<std::uint32_t> waiting_{0};
};

}  // namespace twin

#endif  // TWIN_SRC_STATE_LOCK_H_
