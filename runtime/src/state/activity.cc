#include "twin/activity.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>

#include "state/reclaim.h"

namespace twin {

// ---- EventQueue ----

EventQueue::EventQueue(std::size_t capacity)
    : capacity_(capacity), ring_(capacity), taken_(capacity) {}

bool EventQueue::TryPush(const Event& e) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> l(push_mu_);
    if (closed_.load(std::memory_order_acquire)) return false;
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    if (tail - head >= capacity_) return false;
    Event& slot = ring_[tail % capacity_];
    slot.Seq = e.Seq;
    slot.Kind = e.Kind;
    slot.At = e.At;
    slot.Data = e.Data;
    // Publishing the slot, then looking whether the reader sleeps: the
    // reader marks its sleep, then looks at tail_ (both in one total order),
    // so one of the two always sees the other.
    tail_.store(tail + 1, std::memory_order_seq_cst);
    ReaderWait w = waiting_.load(std::memory_order_seq_cst);
    // head may be older than the reader's: a queue that looks half full
    // wakes the reader early at worst.
    if (w == ReaderWait::kAny ||
        (w == ReaderWait::kHalfFull && tail + 1 - head >= capacity_ / 2)) {
      wake = waiting_.compare_exchange_strong(w, ReaderWait::kNone);
    }
  }
  if (wake) {
    // Under wait_mu_, so the reader is inside its wait (or has seen the event).
    std::lock_guard<std::mutex> l(wait_mu_);
    ready_.notify_one();
  }
  return true;
}

std::size_t EventQueue::available() const {
  return static_cast<std::size_t>(tail_.load(std::memory_order_seq_cst) -
                                  head_.load(std::memory_order_relaxed));
}

Event EventQueue::takeFront() {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  Event& slot = ring_[head % capacity_];
  Event e{slot.Seq, slot.Kind, slot.At, std::move(slot.Data)};
  head_.store(head + 1, std::memory_order_release);
  return e;
}

std::size_t EventQueue::waitForEvents(std::chrono::microseconds linger) {
  if (available() == 0 && !closed_.load()) {
    std::unique_lock<std::mutex> l(wait_mu_);
    for (;;) {
      waiting_.store(ReaderWait::kAny, std::memory_order_seq_cst);
      if (available() > 0 || closed_.load()) break;
      ready_.wait(l);
    }
    waiting_.store(ReaderWait::kNone);
  }
  if (linger.count() > 0 && available() > 0) {
    const auto until = std::chrono::steady_clock::now() + linger;
    std::unique_lock<std::mutex> l(wait_mu_);
    for (;;) {
      waiting_.store(ReaderWait::kHalfFull, std::memory_order_seq_cst);
      if (closed_.load() || available() >= capacity_ / 2) break;
      if (ready_.wait_until(l, until) == std::cv_status::timeout) break;
    }
    waiting_.store(ReaderWait::kNone);
  }
  return available();
}

std::optional<Event> EventQueue::Pop() {
  if (waitForEvents(std::chrono::microseconds(0)) == 0) return std::nullopt;
  return takeFront();
}

bool EventQueue::PopAll(std::vector<Event>* out, std::chrono::microseconds linger) {
  const std::size_t n = waitForEvents(linger);
  if (n == 0) return false;
  // Exchanging hands the ring slots the buffers of events taken before.
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) std::swap(ring_[(head + i) % capacity_], taken_[i]);
  head_.store(head + n, std::memory_order_release);
  for (std::size_t i = 0; i < n; ++i) {
    Event& t = taken_[i];
    out->push_back(Event{t.Seq, t.Kind, t.At, std::move(t.Data)});
  }
  return true;
}

std::size_t EventQueue::PopBatch(std::vector<Event>* slots, std::chrono::microseconds linger) {
  if (slots->size() < capacity_) slots->resize(capacity_);
  for (Event& e : *slots) e.Data.reset();
  const std::size_t n = waitForEvents(linger);
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) std::swap(ring_[(head + i) % capacity_], (*slots)[i]);
  head_.store(head + n, std::memory_order_release);
  return n;
}

std::optional<Event> EventQueue::TryPop() {
  if (available() == 0) return std::nullopt;
  return takeFront();
}

void EventQueue::Close() {
  {
    std::lock_guard<std::mutex> l(push_mu_);
    closed_.store(true);
  }
  std::lock_guard<std::mutex> l(wait_mu_);
  ready_.notify_all();
}

bool EventQueue::closed() const { return closed_.load(); }

std::size_t EventQueue::size() const {
  return static_cast<std::size_t>(tail_.load() - head_.load());
}

// ---- ActivityLog ----

// Lives behind a shared pointer so that a cancel function outliving the log
// finds the state still there (or at least a valid weak reference).
struct ActivityLog::State {
  explicit State(std::size_t m) : max(m) {}
  mutable std::mutex mu;
  std::deque<Event> events;
  std::int64_t seq = 0;
  const std::size_t max;
  std::set<std::shared_ptr<EventQueue>> subs;
};

ActivityLog::ActivityLog(std::size_t max) : state_(std::make_shared<State>(max)) {}

ActivityLog::~ActivityLog() {
  // Readers blocked on a queue of a log that is going away would wait forever.
  std::lock_guard<std::mutex> l(state_->mu);
  for (const auto& q : state_->subs) q->Close();
  state_->subs.clear();
}

Event ActivityLog::Append(EventKind kind, std::string at, MapRef data,
                          std::vector<Event>* released) {
  State& s = *state_;
  std::lock_guard<std::mutex> l(s.mu);
  Event e{++s.seq, std::move(kind), std::move(at), std::move(data)};
  s.events.push_back(e);
  while (s.events.size() > s.max) {
    if (released) released->push_back(std::move(s.events.front()));
    s.events.pop_front();
  }
  // A full queue refuses at once: a slow subscriber loses events, the caller never waits.
  for (const auto& q : s.subs) static_cast<void>(q->TryPush(e));
  return e;
}

Subscription ActivityLog::Subscribe() {
  auto queue = std::make_shared<EventQueue>(kSubscriberQueueSize);
  {
    std::lock_guard<std::mutex> l(state_->mu);
    state_->subs.insert(queue);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<State> weak = state_;
  std::weak_ptr<EventQueue> weak_queue = queue;
  auto cancel = [done, weak, weak_queue] {
    if (done->exchange(true)) return;
    auto q = weak_queue.lock();
    if (!q) return;
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> l(s->mu);
      s->subs.erase(q);
      q->Close();
    } else {
      q->Close();
    }
  };
  return Subscription{std::move(queue), std::move(cancel)};
}

void ActivityLog::Clear() {
  std::lock_guard<std::mutex> l(state_->mu);
  Retire(std::move(state_->events));
  state_->events.clear();
}

std::vector<Event> ActivityLog::Events() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return {state_->events.begin(), state_->events.end()};
}

std::int64_t ActivityLog::LastSeq() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->seq;
}

std::size_t ActivityLog::Subscribers() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->subs.size();
}

// ---- EgressLog ----

void EgressLog::SetRetain(std::int64_t n) {
  std::lock_guard<std::mutex> l(mu_);
  retain_ = std::max<std::int64_t>(n, 0);
}

std::int64_t EgressLog::Retain() const {
  std::lock_guard<std::mutex> l(mu_);
  return retain_;
}

std::int64_t EgressLog::Len() const {
  std::lock_guard<std::mutex> l(mu_);
  return next_;
}

EgressLog::SinceResult EgressLog::EventsSince(std::int64_t pos) const {
  std::lock_guard<std::mutex> l(mu_);
  std::int64_t from = std::max<std::int64_t>(std::min(pos, next_) - base_, 0);
  SinceResult r;
  r.next = next_;
  if (from < static_cast<std::int64_t>(events_.size())) {
    r.events.assign(events_.begin() + from, events_.end());
  }
  return r;
}

void EgressLog::Clear() {
  std::lock_guard<std::mutex> l(mu_);
  // Up to retain events: destroyed off the caller's road.
  Retire(std::move(events_));
  events_.clear();
  next_ = 0;
  base_ = 0;
}

void EgressLog::SetOnEmit(OnEmitHook hook) {
  auto h = hook ? std::make_shared<const OnEmitHook>(std::move(hook)) : nullptr;
  std::lock_guard<std::mutex> l(mu_);
  on_emit_ = std::move(h);
}

EgressEvent EgressLog::Emit(std::string effect, std::string type, std::string owner,
                            MapRef payload) {
  EgressEvent e;
  std::shared_ptr<const OnEmitHook> hook;
  {
    std::lock_guard<std::mutex> l(mu_);
    e = EgressEvent{next_ + 1, std::move(effect), std::move(type), std::move(owner),
                    std::move(payload)};
    events_.push_back(e);
    ++next_;
    // Dropping from the front keeps the held events at positions base_ .. next_-1.
    while (static_cast<std::int64_t>(events_.size()) > retain_) {
      events_.pop_front();
      ++base_;
    }
    hook = on_emit_;
  }
  // The hook appends to the activity log, whose mutex must not nest inside ours.
  if (hook) (*hook)(e);
  return e;
}

}  // namespace twin
