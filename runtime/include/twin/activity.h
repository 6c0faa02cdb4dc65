// The activity log and the egress log.
//
// The ActivityLog records what happens to the twin as events: every Web API
// request ("request"), every operator action ("control") and every outbound
// effect ("effect"). It holds the newest events and offers each new one to
// live subscribers without ever waiting for them. The EgressLog holds outbound
// effects by position for readers that follow it from a position of their own.
//
// Thread safety: every operation of ActivityLog, EventQueue and EgressLog is
// safe from any thread; each log has its own mutex, held for the whole of an
// operation and never while another lock is taken (callers may hold the
// server's state lock around them; the state lock comes first).
#ifndef TWIN_ACTIVITY_H_
#define TWIN_ACTIVITY_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "twin/value.h"

namespace twin {

// The kind of an activity event: "request", "control" or "effect".
using EventKind = std::string;
inline constexpr char kEventRequest[] = "request";
inline constexpr char kEventControl[] = "control";
inline constexpr char kEventEffect[] = "effect";

inline constexpr std::size_t kActivityLogMax = 1000;
inline constexpr std::size_t kSubscriberQueueSize = 256;

// One activity event. Data is read, never changed, once appended: subscribers
// and the held history share it. Intentionally copyable.
struct Event {
  std::int64_t Seq = 0;  // 1 for the first event of a log, one more for each later one
  EventKind Kind;
  std::string At;  // RFC 3339, the virtual time when appended
  MapRef Data;     // may be null (no data)
};

// A bounded first-in first-out queue of events with one reader: Pop, TryPop,
// PopAll and PopBatch are called from one thread at a time. Writers never
// wait for the reader: TryPush refuses when the queue is full or closed.
// EventQueue(const EventQueue&) = delete; shared through std::shared_ptr.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity = kSubscriberQueueSize);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Adds e at the end. Returns false, dropping e, when full or closed.
  // Writers copy into slots kept from earlier events, so a push allocates
  // nothing once the queue has been round once.
  bool TryPush(const Event& e);
  // Waits for the next event. Returns nullopt once the queue is closed and
  // every event queued before the close has been taken.
  std::optional<Event> Pop();
  // Takes the next event without waiting; nullopt when none is queued.
  std::optional<Event> TryPop();
  // Waits for at least one event, then moves every queued event to the end
  // of *out. With a linger, it first waits up to that long for more, while
  // the queue is less than half full and open: events then come in batches,
  // and writers wake the reader once a batch instead of once an event.
  // Returns false (adding nothing) once the queue is closed and empty. A
  // writer wakes the reader only while it waits here for a first event, or
  // lingers and the queue reaches half its capacity, or waits in Pop, so a
  // busy reader costs writers no wake-up.
  bool PopAll(std::vector<Event>* out,
              std::chrono::microseconds linger = std::chrono::microseconds(0));
  // Waits as PopAll does, then exchanges the queued events, oldest first,
  // with the first slots of *slots, which it makes at least capacity() long;
  // returns how many it took (0 once the queue is closed and empty). The
  // ring gets those slots' buffers back and the data their earlier events
  // held is dropped before it waits, so a reader that keeps one
  // vector of slots neither allocates nor copies once it has gone round.
  std::size_t PopBatch(std::vector<Event>* slots,
                       std::chrono::microseconds linger = std::chrono::microseconds(0));
  // Ends the queue after the events already in it. Idempotent.
  void Close();
  bool closed() const;
  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  // What the reader waits for on ready_: nothing (it is busy), any event,
  // or (lingering) a queue half full.
  enum class ReaderWait : std::uint8_t { kNone, kAny, kHalfFull };

  // The reader's. How many events are queued.
  std::size_t available() const;
  // The reader's. REQUIRES: available() > 0. The oldest event, its slot left for reuse.
  Event takeFront();
  // The reader's. Waits for a first event (and with a linger, for more);
  // returns available().
  std::size_t waitForEvents(std::chrono::microseconds linger);

  const std::size_t capacity_;
  // A ring of capacity_ slots holding the events from position head_ up to
  // tail_ (positions count from the start). A slot keeps its texts' buffers
  // when its event is taken (only the data moves out). Writers take turns on
  // push_mu_ (the log pushes under its own mutex, so that one is never
  // contended); the reader takes no lock of theirs: a writer publishes a slot
  // by moving tail_ on, the reader frees slots by moving head_ on.
  std::vector<Event> ring_;
  std::mutex push_mu_;
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> tail_{0};
  std::atomic<bool> closed_{false};
  // The reader sleeps on ready_ under wait_mu_ after marking in waiting_
  // what it waits for; a writer wakes it only when that has come.
  std::mutex wait_mu_;
  std::condition_variable ready_;
  std::atomic<ReaderWait> waiting_{ReaderWait::kNone};
  // The reader's: slots exchanged with the ring's by PopAll and copied out.
  std::vector<Event> taken_;
};

// What Subscribe returns. Cancel does its work only the first time it is
// called (from any copy): it removes the queue from the log and closes it, so
// its reader sees the end after the events already queued. Cancel stays safe
// to call after the log is gone. Intentionally copyable.
struct Subscription {
  std::shared_ptr<EventQueue> Queue;
  std::function<void()> Cancel;
};

class ActivityLog {
 public:
  explicit ActivityLog(std::size_t max = kActivityLogMax);
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;
  ~ActivityLog();

  // Numbers the event, holds it (dropping the oldest beyond max) and offers it
  // to every subscriber queue without waiting: a full queue misses it.
  // Returns the event as recorded. With released, the events dropped go
  // there, for the caller to destroy once it holds no lock.
  Event Append(EventKind kind, std::string at, MapRef data, std::vector<Event>* released = nullptr);

  // A new queue of kSubscriberQueueSize events that receives every event
  // appended from now on; held events are not replayed.
  [[nodiscard]] Subscription Subscribe();

  // Drops the held events. Numbering continues; subscribers stay subscribed.
  void Clear();

  // A copy of the held events, oldest first.
  std::vector<Event> Events() const;
  // The number of the last event appended (0 before the first).
  std::int64_t LastSeq() const;
  // How many subscriber queues are live.
  std::size_t Subscribers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with cancel functions
};

// One outbound effect. Intentionally copyable.
struct EgressEvent {
  std::int64_t Seq = 0;  // the event taking position n carries n + 1
  std::string Effect;
  std::string Type;
  std::string Owner;  // left out of JSON when empty
  MapRef Payload;     // left out of JSON when null or empty
};

// Called with each recorded egress event, after the log's mutex is released.
using OnEmitHook = std::function<void(const EgressEvent&)>;

inline constexpr std::int64_t kDefaultEgressRetain = 100000;

class EgressLog {
 public:
  EgressLog() = default;
  EgressLog(const EgressLog&) = delete;
  EgressLog& operator=(const EgressLog&) = delete;

  // Sets how many events may be held; a negative n gives 0.
  void SetRetain(std::int64_t n);
  std::int64_t Retain() const;
  // The position the next event will take: positions used since the last clear.
  std::int64_t Len() const;

  struct [[nodiscard]] SinceResult {
    std::vector<EgressEvent> events;  // copies, oldest first
    std::int64_t next = 0;
  };
  // The held events from position pos on (from the oldest held event when pos
  // is older than the held window; none when pos >= Len()), and Len().
  SinceResult EventsSince(std::int64_t pos) const;

  // Drops the held events and restarts positions at 0; retain and hook stay.
  void Clear();

  // Installs the hook called for each recorded event (replacing any earlier one).
  void SetOnEmit(OnEmitHook hook);

  // Records an outbound effect at the next position, keeps at most Retain()
  // events (dropping the oldest), then hands the event to the OnEmit hook.
  // Returns the recorded event.
  EgressEvent Emit(std::string effect, std::string type, std::string owner, MapRef payload);

 private:
  mutable std::mutex mu_;
  std::deque<EgressEvent> events_;  // positions base_ .. next_-1
  std::int64_t next_ = 0;
  std::int64_t base_ = 0;
  std::int64_t retain_ = kDefaultEgressRetain;
  std::shared_ptr<const OnEmitHook> on_emit_;
};

}  // namespace twin

#endif  // TWIN_ACTIVITY_H_
