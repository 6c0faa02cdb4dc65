/*
 * Tests the activity runtime. ActivityLog numbers events from 1, keeps only its newest events
 * (1000 by default), can hand the dropped ones to the caller and offers each new event to every
 * subscriber's bounded queue without blocking. EventQueue is a ring that refuses pushes when it is
 * full or closed; its Pop, PopAll and PopBatch wait, linger or report the end once it is closed
 * and empty. EgressLog counts emit positions, holds a retain window and calls a hook outside its
 * lock. Several tests run writers and readers on separate threads to check ordering and wake-ups.
 */
#include "twin/activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace twin {
namespace {

// A one-field data map, so tests can tell events apart by their content.
MapRef Op(std::string op) { return Object({{"op", std::move(op)}}); }

std::vector<std::int64_t> Seqs(const std::vector<Event>& events) {
  std::vector<std::int64_t> out;
  for (const auto& e : events) out.push_back(e.Seq);
  return out;
}

// Pop waits for an event or the end, so Drain returns only once the queue is closed and empty;
// callers Cancel first or run it on another thread.
std::vector<std::int64_t> Drain(EventQueue& q) {
  std::vector<std::int64_t> out;
  while (auto e = q.Pop()) out.push_back(e->Seq);
  return out;
}

TEST(ActivityLog, AppendRecordsTheEvent) {
  ActivityLog log;
  MapRef data = Op("reset");
  Event e = log.Append(kEventControl, "2026-01-01T00:00:00Z", data);
  EXPECT_EQ(e.Seq, 1);
  EXPECT_EQ(e.Kind, "control");
  EXPECT_EQ(e.At, "2026-01-01T00:00:00Z");
  // MapRef equality compares pointers, so this checks that the log stores the caller's object
  // itself.
  EXPECT_EQ(e.Data, data);  // the same object, not a copy
  ASSERT_EQ(log.Events().size(), 1u);
  EXPECT_EQ(log.Events()[0].Data, data);
  EXPECT_EQ(log.Append(kEventRequest, "t", nullptr).Seq, 2);
}

TEST(ActivityLog, HoldsTheNewestThousand) {
  ActivityLog log;
  // 1001 appends push out Seq 1, leaving 2..1001; numbering goes on from 1002.
  for (int i = 0; i < 1001; ++i) static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  std::vector<Event> held = log.Events();
  ASSERT_EQ(held.size(), 1000u);
  EXPECT_EQ(held.front().Seq, 2);
  EXPECT_EQ(held.back().Seq, 1001);
  EXPECT_EQ(log.Append(kEventRequest, "t", nullptr).Seq, 1002);
}

TEST(ActivityLog, ClearKeepsNumbering) {
  ActivityLog log;
  for (int i = 0; i < 5; ++i) static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  // Subscribing before Clear shows that Clear empties the held events but keeps the subscribers
  // and the sequence counter.
  auto sub = log.Subscribe();
  log.Clear();
  EXPECT_TRUE(log.Events().empty());
  EXPECT_EQ(log.LastSeq(), 5);
  EXPECT_EQ(log.Append(kEventControl, "t", Op("reset")).Seq, 6);
  EXPECT_EQ(Seqs(log.Events()), (std::vector<std::int64_t>{6}));
  // The subscriber stays subscribed across the clear.
  sub.Cancel();
  // Events 1..5 came before the subscription, so the queue holds only 6; after Cancel, Drain still
  // gets it and then ends.
  EXPECT_EQ(Drain(*sub.Queue), (std::vector<std::int64_t>{6}));
}

TEST(ActivityLog, SubscriberSeesOnlyLaterEvents) {
  ActivityLog log;
  static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  // The subscriber joins after Seq 1, so it receives only 2 and 3.
  auto sub = log.Subscribe();
  static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  EXPECT_EQ(sub.Queue->size(), 2u);
  EXPECT_EQ(sub.Queue->TryPop()->Seq, 2);
  EXPECT_EQ(sub.Queue->TryPop()->Seq, 3);
  EXPECT_FALSE(sub.Queue->TryPop().has_value());
  sub.Cancel();
}

TEST(ActivityLog, FullQueueMissesEventsWithoutBlocking) {
  ActivityLog log;
  auto slow = log.Subscribe();
  auto fast = log.Subscribe();
  std::vector<std::int64_t> fast_seen;
  // fast pops each event at once, so its queue never fills, while slow never reads and fills at
  // 256.
  for (int i = 0; i < 300; ++i) {
    static_cast<void>(log.Append(kEventRequest, "t", nullptr));
    fast_seen.push_back(fast.Queue->TryPop()->Seq);
  }
  // The slow reader got the first 256 and missed 257..300; the fast one got all.
  EXPECT_EQ(slow.Queue->size(), kSubscriberQueueSize);
  EXPECT_EQ(fast_seen.size(), 300u);
  EXPECT_EQ(fast_seen.back(), 300);
  // Popping Seq 1 frees one slot, so 301 is taken and 302 refused; slow then drains 2..256 (255
  // events) plus 301, 256 in all, with 256 at index 254.
  ASSERT_EQ(slow.Queue->TryPop()->Seq, 1);
  // Room for one: the next event arrives, the one after is missed again.
  static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  slow.Cancel();
  std::vector<std::int64_t> got = Drain(*slow.Queue);
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got.front(), 2);
  EXPECT_EQ(got[254], 256);
  EXPECT_EQ(got.back(), 301);
  fast.Cancel();
}

TEST(ActivityLog, CancelTwiceIsHarmlessAndEndsAfterQueuedEvents) {
  ActivityLog log;
  auto sub = log.Subscribe();
  auto other = log.Subscribe();
  EXPECT_EQ(log.Subscribers(), 2u);
  static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  sub.Cancel();
  // A copy of the Cancel callable is called too; every call after the first must change nothing.
  auto copy = sub.Cancel;
  copy();
  sub.Cancel();
  EXPECT_EQ(log.Subscribers(), 1u);
  EXPECT_TRUE(sub.Queue->closed());
  static_cast<void>(log.Append(kEventRequest, "t", nullptr));  // not offered any more
  // Events queued before Cancel are still delivered; Seq 3 came after and was not offered.
  EXPECT_EQ(Drain(*sub.Queue), (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(sub.Queue->Pop().has_value());  // still the end
  // The other subscriber is untouched.
  EXPECT_FALSE(other.Queue->closed());
  EXPECT_EQ(other.Queue->size(), 3u);
  other.Cancel();
  EXPECT_EQ(log.Subscribers(), 0u);
}

TEST(ActivityLog, PopWaitsForAppendOrCancel) {
  ActivityLog log;
  auto sub = log.Subscribe();
  // The reader blocks in Pop; the 20 ms timeout shows it waits for an append rather than returning
  // empty.
  auto reader = std::async(std::launch::async, [q = sub.Queue] { return Drain(*q); });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  // Fifty more appends from another thread give Seqs 2..51, which the reader must see in
  // increasing order.
  std::thread writer([&log] {
    for (int i = 0; i < 50; ++i) static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  });
  writer.join();
  sub.Cancel();
  std::vector<std::int64_t> got = reader.get();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), 1);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
  EXPECT_EQ(got.back(), 51);  // the reader keeps up with 50 events in a 256 queue
}

// Writers on several threads and a reader that sleeps whenever it catches
// up: no event is taken twice or out of its writer's order, every event the
// queue accepted reaches the reader, and the reader is never left asleep
// with events queued (the test would hang).
TEST(EventQueue, ConcurrentWritersAndASleepingReader) {
  // Four writers push 20000 events each into a 64-slot queue, so many pushes are refused; accepted
  // counts only those taken in.
  constexpr int kWriters = 4;
  constexpr std::int64_t kEach = 20000;
  EventQueue q(64);
  std::atomic<std::int64_t> accepted{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&q, &accepted, w] {
      for (std::int64_t i = 0; i < kEach; ++i) {
        // Seq carries the writer and its own count.
        if (q.TryPush(Event{w * kEach + i, kEventRequest, "at", nullptr})) ++accepted;
        // The pauses let the reader catch up, empty the queue and wait, which exercises the
        // wake-up path.
        if (i % 1000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  std::thread closer([&] {
    for (auto& t : writers) t.join();
    // Closing only after every writer has joined means the reader's end marks the point where
    // every accepted event is already out.
    q.Close();
  });
  std::vector<std::int64_t> last(kWriters, -1);
  std::int64_t taken = 0;
  std::vector<Event> slots;
  auto take = [&](const Event& e) {
    int w = static_cast<int>(e.Seq / kEach);
    ASSERT_GE(w, 0);
    ASSERT_LT(w, kWriters);
    // Each writer's counts must rise strictly, so no event is taken twice or out of its writer's
    // order.
    EXPECT_LT(last[w], e.Seq % kEach) << "writer " << w;
    last[w] = e.Seq % kEach;
    ++taken;
  };
  for (int round = 0;; ++round) {
    if (round % 2 == 0) {
      // Even rounds take batches, lingering 0 or 300 µs; odd rounds take one event; the loop ends
      // on a zero count or an empty Pop.
      std::size_t n = q.PopBatch(&slots, std::chrono::microseconds(round % 4 == 0 ? 0 : 300));
      if (n == 0) break;
      for (std::size_t i = 0; i < n; ++i) take(slots[i]);
    } else {
      std::optional<Event> e = q.Pop();
      if (!e) break;
      take(*e);
    }
  }
  closer.join();
  // Every event the queue accepted was taken exactly once.
  EXPECT_EQ(taken, accepted.load());
  EXPECT_GT(taken, 0);
  EXPECT_EQ(q.size(), 0u);
}

// The Subscription outlives the log it came from.
TEST(ActivityLog, CancelAfterTheLogIsGone) {
  Subscription sub;
  std::future<std::vector<std::int64_t>> reader;
  {
    ActivityLog log;
    sub = log.Subscribe();
    reader = std::async(std::launch::async, [q = sub.Queue] { return Drain(*q); });
    // Destroying the log at the end of this block closes the queue, which lets the reader's Drain
    // finish after Seq 1.
    static_cast<void>(log.Append(kEventRequest, "t", nullptr));
  }
  // The log's end closed the queue, so its reader finished.
  EXPECT_EQ(reader.get(), (std::vector<std::int64_t>{1}));
  // Cancelling after the log is gone, even twice, must not touch the destroyed log.
  sub.Cancel();
  sub.Cancel();
}

TEST(EventQueue, RefusesWhenFullOrClosed) {
  // Capacity 2: the third push is refused while both slots are full.
  EventQueue q(2);
  EXPECT_TRUE(q.TryPush(Event{1, kEventRequest, "", nullptr}));
  EXPECT_TRUE(q.TryPush(Event{2, kEventRequest, "", nullptr}));
  EXPECT_FALSE(q.TryPush(Event{3, kEventRequest, "", nullptr}));
  EXPECT_EQ(q.TryPop()->Seq, 1);
  q.Close();
  EXPECT_FALSE(q.TryPush(Event{4, kEventRequest, "", nullptr}));
  // A closed queue still yields what it holds, and only then reports the end.
  EXPECT_EQ(q.Pop()->Seq, 2);
  EXPECT_FALSE(q.Pop().has_value());
}

// Slots are reused round the ring: whatever mix of takes, every event comes
// out once, in order, with its own texts and data.
TEST(EventQueue, EventsSurviveTheRingWrappingRound) {
  // A capacity of 3 filled by twos and threes moves the ring's start around, so the slots wrap
  // within each round.
  EventQueue q(3);
  std::int64_t next = 1;
  std::int64_t expected = 1;
  auto push = [&] {
    // Texts of changing length, long ones past the small-string buffer.
    std::string at(static_cast<std::size_t>(next % 5) * 9, 'a' + static_cast<char>(next % 26));
    ASSERT_TRUE(q.TryPush(Event{next, kEventRequest, at, Op("op" + std::to_string(next))}));
    ++next;
  };
  auto check = [&](const Event& e) {
    EXPECT_EQ(e.Seq, expected);
    EXPECT_EQ(e.At, std::string(static_cast<std::size_t>(expected % 5) * 9,
                                'a' + static_cast<char>(expected % 26)));
    ASSERT_NE(e.Data, nullptr);
    EXPECT_EQ(e.Data->at("op").string_value(), "op" + std::to_string(expected));
    ++expected;
  };
  for (int round = 0; round < 7; ++round) {
    push();
    push();
    std::vector<Event> got;
    ASSERT_TRUE(q.PopAll(&got));
    ASSERT_EQ(got.size(), 2u);
    for (const Event& e : got) check(e);
    push();
    push();
    push();
    // Three events are queued, so the ring is at capacity and a fourth push is refused.
    EXPECT_FALSE(q.TryPush(Event{0, kEventRequest, "", nullptr}));  // full
    check(*q.TryPop());
    push();
    got.clear();
    ASSERT_TRUE(q.PopAll(&got));
    ASSERT_EQ(got.size(), 3u);
    for (const Event& e : got) check(e);
    EXPECT_EQ(q.size(), 0u);
  }

  // The same ring taken by batches of slots, kept across rounds.
  std::vector<Event> slots;
  std::weak_ptr<Map> earlier;
  for (int round = 0; round < 7; ++round) {
    push();
    push();
    // PopBatch refills the caller's slot vector, which it keeps at least the capacity long for
    // reuse.
    ASSERT_EQ(q.PopBatch(&slots), 2u);
    ASSERT_GE(slots.size(), q.capacity());
    // earlier points at data left in slot 2 by the last 3-event batch, so a 2-event batch must
    // release it rather than leave it in the unused slot.
    EXPECT_EQ(earlier.lock(), nullptr) << "a batch keeps the data of the one before";
    for (std::size_t i = 0; i < 2; ++i) check(slots[i]);
    earlier = slots[0].Data;
    push();
    push();
    push();
    EXPECT_FALSE(q.TryPush(Event{0, kEventRequest, "", nullptr}));  // full
    ASSERT_EQ(q.PopBatch(&slots), 3u);
    for (std::size_t i = 0; i < 3; ++i) check(slots[i]);
    earlier = slots[2].Data;
  }
  q.Close();
  // Closed and empty, PopBatch reports 0 at once.
  EXPECT_EQ(q.PopBatch(&slots), 0u);
}

TEST(ActivityLog, DroppedEventsGoToTheCallerOldestFirst) {
  // Holding only 3, the fourth and fifth appends drop Seq 1 and 2, which arrive in released oldest
  // first.
  ActivityLog log(3);
  std::vector<Event> released;
  for (int i = 0; i < 3; ++i) {
    static_cast<void>(log.Append(kEventRequest, "t", Op("held"), &released));
  }
  EXPECT_TRUE(released.empty());
  static_cast<void>(log.Append(kEventRequest, "t", Op("fourth"), &released));
  static_cast<void>(log.Append(kEventRequest, "t", Op("fifth"), &released));
  EXPECT_EQ(Seqs(released), (std::vector<std::int64_t>{1, 2}));
  ASSERT_NE(released[0].Data, nullptr);  // whole events, data and all
  EXPECT_EQ(Seqs(log.Events()), (std::vector<std::int64_t>{3, 4, 5}));
}

// A lingering reader takes events in batches: it returns once the queue is
// half full, or when the linger ends with whatever came, or when the queue
// closes. Every wait below is bounded by a 10 s linger that must not be used.
TEST(EventQueue, LingeringPopAllReturnsAtHalfFullOrClose) {
  // The 10 s linger exceeds every wait below, so any return that comes before it shows an early
  // wake-up.
  constexpr auto kLong = std::chrono::seconds(10);
  EventQueue q(8);
  std::vector<Event> got;
  // Four pushes fill half of the 8 slots, which wakes the lingering reader well before its linger
  // ends.
  auto reader = std::async(std::launch::async, [&] { return q.PopAll(&got, kLong); });
  for (std::int64_t i = 1; i <= 4; ++i)
    ASSERT_TRUE(q.TryPush(Event{i, kEventRequest, "", nullptr}));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(reader.get());
  EXPECT_EQ(Seqs(got), (std::vector<std::int64_t>{1, 2, 3, 4}));

  got.clear();
  reader = std::async(std::launch::async, [&] { return q.PopAll(&got, kLong); });
  // One event is below half full, so the reader keeps lingering, as the 50 ms timeout shows, until
  // Close returns it with true.
  ASSERT_TRUE(q.TryPush(Event{5, kEventRequest, "", nullptr}));
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  q.Close();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(reader.get());
  EXPECT_EQ(Seqs(got), (std::vector<std::int64_t>{5}));
  got.clear();
  EXPECT_FALSE(q.PopAll(&got, kLong));  // closed and empty: the end, at once
}

TEST(EventQueue, ShortLingerReturnsWhatCame) {
  EventQueue q(256);
  ASSERT_TRUE(q.TryPush(Event{1, kEventRequest, "", nullptr}));
  ASSERT_TRUE(q.TryPush(Event{2, kEventRequest, "", nullptr}));
  std::vector<Event> got;
  // A 5 ms linger ends with the two events already queued, even though the queue is far from half
  // full.
  EXPECT_TRUE(q.PopAll(&got, std::chrono::milliseconds(5)));
  EXPECT_EQ(Seqs(got), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(q.size(), 0u);
}

std::vector<std::int64_t> EgressSeqs(const std::vector<EgressEvent>& events) {
  std::vector<std::int64_t> out;
  for (const auto& e : events) out.push_back(e.Seq);
  return out;
}

TEST(EgressLog, EmptyLog) {
  EgressLog log;
  EXPECT_EQ(log.Len(), 0);
  // The default retain is 100000; on an empty log next is 0 for any position, negative or
  // INT64_MAX included.
  EXPECT_EQ(log.Retain(), 100000);
  for (std::int64_t pos : {std::int64_t{-5}, std::int64_t{0}, std::int64_t{3}, INT64_MAX}) {
    auto r = log.EventsSince(pos);
    EXPECT_TRUE(r.events.empty()) << pos;
    EXPECT_EQ(r.next, 0) << pos;
  }
}

TEST(EgressLog, SetRetain) {
  EgressLog log;
  static const struct {
    std::int64_t in, want;
  } kCases[] = {{-1, 0}, {INT64_MIN, 0}, {0, 0}, {7, 7}, {100000, 100000}};
  for (const auto& c : kCases) {
    log.SetRetain(c.in);
    EXPECT_EQ(log.Retain(), c.want) << c.in;
  }
}

TEST(EgressLog, PositionsAndRetainWindow) {
  EgressLog log;
  log.SetRetain(3);
  for (int i = 0; i < 5; ++i) {
    EgressEvent e = log.Emit("send", "message", i % 2 ? "U1" : "", Object({{"i", i}}));
    EXPECT_EQ(e.Seq, i + 1);  // the event taking position n carries n + 1
  }
  EXPECT_EQ(log.Len(), 5);
  // Held: positions 2..4, i.e. Seq 3..5.
  static const struct {
    std::int64_t pos;
    std::vector<std::int64_t> want;
  } kCases[] = {
      {-1, {3, 4, 5}}, {0, {3, 4, 5}}, {2, {3, 4, 5}}, {3, {4, 5}}, {4, {5}}, {5, {}}, {100, {}},
  };
  for (const auto& c : kCases) {
    auto r = log.EventsSince(c.pos);
    EXPECT_EQ(EgressSeqs(r.events), c.want) << c.pos;
    EXPECT_EQ(r.next, 5) << c.pos;
  }
  auto r = log.EventsSince(4);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].Effect, "send");
  EXPECT_EQ(r.events[0].Type, "message");
  EXPECT_EQ(r.events[0].Owner, "");
  EXPECT_EQ(r.events[0].Payload->at("i").int_value(), 4);
}

TEST(EgressLog, RetainZeroHoldsNothingButCountsPositions) {
  EgressLog log;
  log.SetRetain(0);
  static_cast<void>(log.Emit("e", "t", "", nullptr));
  static_cast<void>(log.Emit("e", "t", "", nullptr));
  EXPECT_EQ(log.Len(), 2);
  auto r = log.EventsSince(0);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.next, 2);
}

TEST(EgressLog, OnEmitRunsOutsideTheLogsMutex) {
  EgressLog log;
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;  // (event seq, Len in the hook)
  // The hook reads Len, which would wait on the log's lock if it were still held; Len already
  // counts the event being emitted.
  log.SetOnEmit([&](const EgressEvent& e) { seen.emplace_back(e.Seq, log.Len()); });
  static_cast<void>(log.Emit("send", "message", "U1", nullptr));
  static_cast<void>(log.Emit("send", "message", "", nullptr));
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {2, 2}}));
}

TEST(EgressLog, ClearRestartsPositionsKeepsRetainAndHook) {
  EgressLog log;
  log.SetRetain(10);
  int calls = 0;
  log.SetOnEmit([&](const EgressEvent&) { ++calls; });
  // Clear keeps the hook, so the four emits here and the one after Clear make five calls, and Seq
  // restarts at 1.
  for (int i = 0; i < 4; ++i) static_cast<void>(log.Emit("e", "t", "", nullptr));
  log.Clear();
  EXPECT_EQ(log.Len(), 0);
  EXPECT_TRUE(log.EventsSince(0).events.empty());
  EXPECT_EQ(log.Retain(), 10);
  EgressEvent e = log.Emit("e", "t", "", nullptr);
  EXPECT_EQ(e.Seq, 1);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(EgressSeqs(log.EventsSince(0).events), (std::vector<std::int64_t>{1}));
}

}  // namespace
}  // namespace twin
