// The state lock: one holder at a time.
//
// Holders keep the lock for a few to tens of microseconds, less than it costs
// to put a thread to sleep and wake it again (30-50 microseconds on these
// virtual machines). A lock whose waiters all sleep leaves the lock idle for
// a wake-up at every hand-off; spinning waiters beyond the cores left over
// take the cores the holder and the clients need. So at most max_spinners
// waiters spin, trying to take the lock whenever it looks free, and the rest
// sleep in the kernel. The server lets every one of its threads but the
// holder spin: it runs fewer threads than there are cores, so spinning never
// takes the holder's core, and with fewer spinners the lock sat idle between
// holds while a sleeper woke (measured: a third of chat.postMessage's
// throughput lost with two spinners on eight cores).
// When a spinner takes the lock, the next sleeper is woken at once (by the
// spinner still spinning, or by the new holder when none is left), so that it
// is awake and spinning by the time the lock is released: the wake-up's cost
// overlaps the hold instead of following it. An unlock that leaves nobody
// spinning wakes a sleeper itself, which is what keeps every waiter live.
//
// Order: a thread arriving takes a free lock at once only when nobody waits.
// Otherwise it spins when a spinner's place is free and no woken sleeper is
// on its way to that place, and sleeps when not; sleepers are woken oldest
// first (the kernel's futex queue), and the spinners take turns by whoever is
// running. So a wait is bounded by the holders ahead of it, and a spinner that
// has waited through many holds sleeps and leaves its core to others.
// A strict first-come order (a ticket lock) was measured and lost three
// quarters of the throughput once the cores were busy with other work: every
// hand-off then waits for one particular thread to be scheduled.
//
// Thread safety: all members may be called from any thread. Meets Lockable,
// so std::lock_guard<StateLock> works; it is not recursive.
#ifndef TWIN_SRC_STATE_LOCK_H_
#define TWIN_SRC_STATE_LOCK_H_

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace twin {

class StateLock {
 public:
  // At most max_spinners waiters spin at a time (at least one).
  explicit StateLock(std::uint32_t max_spinners = 2) { SetMaxSpinners(max_spinners); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  void lock() {
    // Take a free lock at once only when nobody is queued for it.
    if (spinners_.load(std::memory_order_relaxed) == 0 &&
        sleepers_.load(std::memory_order_relaxed) == 0 && try_lock()) {
      return;
    }
    lockSlow();
  }

  bool try_lock() {
    std::uint32_t expected = 0;
    return held_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }

  // REQUIRES: held by the caller.
  void unlock() {
    held_.store(0, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0 &&
        spinners_.load(std::memory_order_seq_cst) == 0) {
      wakeOne();
    }
  }

  // REQUIRES: no thread uses the lock yet.
  void SetMaxSpinners(std::uint32_t n) { max_spinners_ = n < 1 ? 1 : n; }

  // The holder (when held) and the threads waiting: a moment's reading, for
  // tests and measurements.
  std::uint32_t Queued() const {
    return spinners_.load(std::memory_order_acquire) + sleepers_.load(std::memory_order_acquire) +
           (held_.load(std::memory_order_acquire) != 0 ? 1 : 0);
  }

 private:
  // How long a spinner tries before it sleeps: many typical holds, so that
  // only a long one (a reset, a large rebuild) puts it to sleep.
  static constexpr std::chrono::microseconds kSpinFor{500};

  void lockSlow() {
    for (bool woken = false;; woken = true) {
      // A thread arriving while a sleeper is being woken leaves the free
      // place to it and queues: the woken one has waited longer.
      bool may_spin = woken || !waking_.load(std::memory_order_relaxed);
      if (may_spin && enterSpin() && spin()) return;
      sleep();
    }
  }

  bool enterSpin() {
    std::uint32_t n = spinners_.load(std::memory_order_relaxed);
    while (n < max_spinners_) {
      if (spinners_.compare_exchange_weak(n, n + 1, std::memory_order_seq_cst)) return true;
    }
    return false;
  }

  // Spins for the lock; true once taken. Leaves the spinners either way.
  bool spin() {
    const auto until = std::chrono::steady_clock::now() + kSpinFor;
    for (std::uint32_t i = 1;; ++i) {
      if (held_.load(std::memory_order_relaxed) == 0 && try_lock()) {
        const std::uint32_t left = spinners_.fetch_sub(1, std::memory_order_seq_cst) - 1;
        // Nobody spins behind us: wake the next now, so that it is
        // spinning when we unlock.
        if (left == 0) replenish();
        return true;
      }
      // A spinner took the lock: call up the next sleeper to spin in its place.
      replenish();
      Pause();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) {
        spinners_.fetch_sub(1, std::memory_order_seq_cst);
        return false;
      }
    }
  }

  // Wakes one sleeper when there is room to spin and no wake-up is on its way.
  void replenish() {
    if (spinners_.load(std::memory_order_relaxed) < max_spinners_ &&
        sleepers_.load(std::memory_order_relaxed) > 0 && !waking_.load(std::memory_order_relaxed) &&
        !waking_.exchange(true, std::memory_order_acq_rel)) {
      wakeOne();
    }
  }

  void wakeOne() {
    seq_.fetch_add(1, std::memory_order_seq_cst);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&seq_), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
  }

  // Sleeps while the lock is held, until a wake-up. Every change a sleeper
  // may wait for (the lock freed, a spinner leaving) is followed by a look at
  // sleepers_ and, when one is counted, by a wake-up that bumps seq_: the
  // sleeper counts itself before it reads seq_ and looks at the lock, so
  // either it sees the change or the wake-up finds it.
  void sleep() {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const std::uint32_t seen = seq_.load(std::memory_order_seq_cst);
    if (held_.load(std::memory_order_seq_cst) != 0) {
      syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&seq_), FUTEX_WAIT_PRIVATE, seen, nullptr,
              nullptr, 0);
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    waking_.store(false, std::memory_order_release);
  }

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::uint32_t max_spinners_ = 2;
  std::atomic<std::uint32_t> held_{0};
  std::atomic<std::uint32_t> spinners_{0};
  std::atomic<std::uint32_t> sleepers_{0};
  std::atomic<std::uint32_t> seq_{0};  // bumped by every wake-up; sleepers wait on it
  std::atomic<bool> waking_{false};    // a wake-up is on its way to a sleeper
};

}  // namespace twin

#endif  // TWIN_SRC_STATE_LOCK_H_
