// Retiring grown state off the request path.
//
// A reset drops everything the world grew since boot. Freeing that takes time
// in proportion to its size, so the state lock's holder hands it here instead:
// a background task destroys it and then gives the freed memory back to the
// system, and the reset answers in time independent of how much was grown.
//
// Thread safety: Retire may be called from any thread.
#ifndef TWIN_SRC_RECLAIM_H_
#define TWIN_SRC_RECLAIM_H_

#include <memory>
#include <utility>

namespace twin {

// Takes the last reference to garbage and drops it on the reclaiming task.
// Destructors run there, without any lock of the caller's.
void RetireShared(std::shared_ptr<void> garbage);

// Moves value into a holder the reclaiming task destroys.
template <typename T>
void Retire(T&& value) {
  RetireShared(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
}

// Waits until everything retired before the call has been destroyed and its
// memory returned. For tests and measurements.
void DrainRetired();

// With jemalloc, starts a task that keeps already-touched memory among the
// allocator's free pages, so that records made under the state lock do not
// take first-touch page faults there. Without it, does nothing.
void StartKeepingTouchedMemory();

}  // namespace twin

#endif  // TWIN_SRC_RECLAIM_H_
