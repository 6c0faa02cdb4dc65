// The state lock: one holder at a time, served in arrival order.
//
// Holders keep the lock for tens of microseconds, less than it costs to put a
// thread to sleep and wake it again, yet long enough that a crowd of waiters
// spinning on it would steal the holder's cores. So a waiter takes a ticket;
// the one whose turn comes next spins briefly, and every other one (and the
// next one once its spin runs out) sleeps on a word of its own, woken only
// when it becomes the next in line or the holder: an unlock wakes at most two
// threads, and usually the next holder is already spinning. Arrival
// order bounds every wait by the work queued ahead of it: no request can be
// overtaken forever, however busy the cores are.
//
// Thread safety: all members may be called from any thread. Meets Lockable,
// so std::lock_guard<StateLock> works; it is not recursive.
#ifndef TWIN_SRC_STATE_LOCK_H_
#define TWIN_SRC_STATE_LOCK_H_

#include <atomic>
#include <cstdint>

namespace twin {

class StateLock {
 public:
  StateLock() = default;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  void lock() {
    const std::uint32_t mine = next_.fetch_add(1, std::memory_order_relaxed);
    std::atomic<std::uint32_t>& slot = slots_[mine % kSlots];
    for (;;) {
      std::uint32_t serving = serving_.load(std::memory_order_acquire);
      if (serving == mine) return;
      // Only the next in line spins; the rest would burn cores for nothing.
      if (mine - serving == 1) {
        for (int i = 0; i < kSpins; ++i) {
          Pause();
          if (serving_.load(std::memory_order_acquire) == mine) return;
        }
      }
      // Sleep until an unlock makes this ticket the next in line or the
      // holder. The slot is read before the turn is checked again, so an
      // unlock in between changes the slot and the wait returns at once.
      const std::uint32_t seen = slot.load(std::memory_order_seq_cst);
      serving = serving_.load(std::memory_order_seq_cst);
      if (serving == mine) return;
      slot.wait(seen, std::memory_order_seq_cst);
    }
  }

  // Takes the lock only when nobody holds it or waits for it.
  bool try_lock() {
    std::uint32_t serving = serving_.load(std::memory_order_acquire);
    std::uint32_t expected = serving;
    return next_.compare_exchange_strong(expected, serving + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }

  // The holder and the waiters: tickets taken and not yet served. A moment's
  // reading, for tests and measurements.
  std::uint32_t Queued() const {
    return next_.load(std::memory_order_acquire) - serving_.load(std::memory_order_acquire);
  }

  // REQUIRES: held by the caller.
  void unlock() {
    const std::uint32_t serving = serving_.fetch_add(1, std::memory_order_seq_cst) + 1;
    // Wakes only the new holder (should its spin have run out) and the next
    // in line (to start spinning); two tickets sharing a slot both wake and
    // one sleeps again.
    for (std::uint32_t ticket : {serving, serving + 1}) {
      std::atomic<std::uint32_t>& slot = slots_[ticket % kSlots];
      slot.fetch_add(1, std::memory_order_seq_cst);
      slot.notify_all();
    }
  }

 private:
  // About 20-40 microseconds of pauses: a typical hold.
  static constexpr int kSpins = 1000;

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  // More slots than threads ever wait at once, so a slot is nearly always
  // one waiter's alone.
  static constexpr std::uint32_t kSlots = 64;

  std::atomic<std::uint32_t> next_{0};
  std::atomic<std::uint32_t> serving_{0};
  // Wake-up words: a waiter sleeps on the slot of its ticket.
  std::atomic<std::uint32_t> slots_[kSlots] = {};
};

}  // namespace twin

#endif  // TWIN_SRC_STATE_LOCK_H_
