// The serial engine: the state lock, and what slow or vanishing clients do
// to everyone else, over loopback connections to the
// real listener and request road. Every wait here is bounded (a few seconds
// at most), so a fault fails the test instead of hanging it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http_server.h"
#include "server/server_impl.h"
#include "state/reclaim.h"
#include "state/state_lock.h"
#include "tests/testing/fixture.h"

namespace twin {
namespace {

using namespace std::chrono_literals;

// Polls cond every millisecond for up to limit.
bool Eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

TEST(StateLock, SleepingWaitersAreWokenOneUnlockAtATime) {
  StateLock lock;
  std::atomic<int> done{0};
  std::vector<std::thread> waiters;
  lock.lock();
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      std::lock_guard<StateLock> held(lock);
      ++done;
    });
  }
  ASSERT_TRUE(Eventually([&] { return lock.Queued() == 5; }));
  // Long past their spin: they sleep, and the holder still excludes them.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(lock.try_lock());
  EXPECT_EQ(done.load(), 0);
  lock.unlock();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(lock.Queued(), 0u);
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(StateLock, ExcludesUnderContention) {
  StateLock lock;
  std::int64_t counter = 0;  // guarded by lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        std::lock_guard<StateLock> held(lock);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 5000);
}

// Holds of every length, from nothing to past the spinners' patience, with
// threads arriving all the time: every thread gets through, and never two at
// once, whether one waiter spins or all of them. A lost wake-up would hang
// here until CTest's timeout.
TEST(StateLock, MixedHoldsNeverOverlapAndEveryoneGetsThrough) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 1500;
  for (std::uint32_t spinners : {1u, 2u, std::uint32_t{kThreads}}) {
    SCOPED_TRACE(spinners);
    StateLock lock(spinners);
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    std::int64_t counter = 0;  // guarded by lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          std::lock_guard<StateLock> held(lock);
          if (inside.exchange(true)) ++overlaps;
          ++counter;
          if ((i + t) % 400 == 0) {
            std::this_thread::sleep_for(1ms);  // longer than a spin: the others sleep
          } else if (i % 7 == 0) {
            std::this_thread::yield();  // a short hold that may give up the core
          }
          inside.store(false);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, std::int64_t{kThreads} * kRounds);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(lock.Queued(), 0u);
  }
}

// A loopback client with bounded reads.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{3, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until the answer's body (of its Content-Length) is complete; the
  // whole answer, or "" on a timeout or close.
  std::string ReadAnswer() {
    for (;;) {
      std::size_t head = buf_.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::size_t cl = buf_.find("Content-Length: ");
        std::size_t len = cl < head ? std::stoul(buf_.substr(cl + 16)) : 0;
        if (buf_.size() >= head + 4 + len) {
          std::string answer = buf_.substr(0, head + 4 + len);
          buf_.erase(0, head + 4 + len);
          return answer;
        }
      }
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

std::string Post(std::string_view path, std::string_view body) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nContent-Type: text/plain\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The twin's road behind the real listener, with one route that appends a
// record per request.
class LoopbackTwin : public ::testing::Test {
 protected:
  void SetUp() override {
    twin_ = std::make_unique<testing::Twin>(TwinSpec{});
    twin_->server().Handle("POST", "/add", [](Ctx& c) {
      c.Store->Put("r", std::to_string(c.NextSeq("add")), Object({{"body", c.RawBody()}}));
      c.JSON(200, Value(Object({{"ok", true}})));
    });
    std::string err;
    listener_ = http::Listener::Open("127.0.0.1:0", 4, &err);
    ASSERT_TRUE(listener_) << err;
    Server* server = &twin_->server();
    serve_ = std::thread([this, server] {
      serve_result_ = listener_->Serve([server](HttpRequest&& req, http::Reply reply) {
        server->Serve(std::move(req), std::move(reply));
      });
    });
  }
  void TearDown() override {
    if (!listener_) return;
    listener_->Shutdown(0ms);
    serve_.join();
    EXPECT_EQ(serve_result_, "");
  }
  ServerImpl& impl() { return ImplOf(twin_->server()); }
  std::size_t Stored() {
    std::lock_guard<StateLock> lock(impl().mu);
    return impl().store.Count("r");
  }
  std::size_t RequestEvents() {
    std::size_t n = 0;
    for (const Event& e : impl().activity.Events()) n += e.Kind == kEventRequest;
    return n;
  }

  std::unique_ptr<testing::Twin> twin_;
  std::unique_ptr<http::Listener> listener_;
  std::thread serve_;
  std::string serve_result_ = "not returned";
};

TEST_F(LoopbackTwin, StalledClientHoldsNobodyUp) {
  Client stalled(listener_->Port());
  ASSERT_TRUE(stalled.connected());
  // Headers complete, the body promised and never finished.
  ASSERT_TRUE(
      stalled.Send("POST /add HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nonly part of it"));
  std::vector<std::thread> others;
  std::atomic<int> answered{0};
  for (int c = 0; c < 4; ++c) {
    others.emplace_back([&] {
      Client client(listener_->Port());
      for (int i = 0; i < 10; ++i) {
        if (!client.Send(Post("/add", "x"))) return;
        if (client.ReadAnswer().find("200 OK") == std::string::npos) return;
        ++answered;
      }
    });
  }
  for (std::thread& t : others) t.join();
  EXPECT_EQ(answered.load(), 40);
  // The stalled request reached no handler and left no event.
  EXPECT_EQ(Stored(), 40u);
  EXPECT_EQ(RequestEvents(), 40u);
}

TEST_F(LoopbackTwin, ClientGoneWhileWaitingLeavesAWholeRequestOrNone) {
  {
    // The test holds the world, so the request must wait for its turn.
    std::unique_lock<StateLock> world(impl().mu);
    Client gone(listener_->Port());
    ASSERT_TRUE(gone.connected());
    ASSERT_TRUE(gone.Send(Post("/add", "left early")));
    ASSERT_TRUE(Eventually([&] { return impl().mu.Queued() == 2; }));
    gone.Close();
    std::this_thread::sleep_for(20ms);  // let the close reach the server first
  }
  // Served after its client left: the record, the event and the count agree.
  ASSERT_TRUE(Eventually([&] { return impl().mu.Queued() == 0 && RequestEvents() == 1; }));
  EXPECT_EQ(Stored(), 1u);
  // And the road still serves.
  Client next(listener_->Port());
  ASSERT_TRUE(next.Send(Post("/add", "next")));
  EXPECT_NE(next.ReadAnswer().find("200 OK"), std::string::npos);
  EXPECT_EQ(Stored(), 2u);
}

TEST(Reclaim, RetiredStateIsDestroyedOffTheCallersThread) {
  struct Probe {
    std::atomic<std::thread::id>* where = nullptr;
    ~Probe() {
      if (where) where->store(std::this_thread::get_id());
    }
  };
  std::atomic<std::thread::id> where{};
  auto probe = std::make_shared<Probe>();
  probe->where = &where;
  RetireShared(std::move(probe));
  DrainRetired();
  EXPECT_NE(where.load(), std::thread::id{});
  EXPECT_NE(where.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace twin
