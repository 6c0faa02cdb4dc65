/*
 * Implements the gateway's WebSocket connections and the registry that numbers them. Frames go out
 * whole under wmu through non-blocking sends that wait in polls of at most 50 ms, so a write
 * deadline or a shutdown from another thread ends even a write that is already blocked. A drop
 * sets a one-second deadline, may send a close frame, then shuts the connection once. Shutting it
 * wakes any waiter and removes its id from the registry.
 */
#include "state/ws_registry.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace twin {

namespace {

// Caps how long a drop's close frame, or a write already blocked, may still take against a peer
// that stops reading.
constexpr auto kDropWriteDeadline = std::chrono::seconds(1);

// How long one poll may wait: 0 once the deadline has passed, else at most
// kPollSliceMs, so that a deadline set while a write waits is seen in time.
constexpr long long kPollSliceMs = 50;
// Example: with 120 ms left, the rounded-up count of 120 is capped to 50. With 0.3 ms left it
// rounds up to 1, so a deadline that has not yet passed never reads as 0.
int pollTimeout(wsConn::Clock::rep deadline) {
  if (deadline == wsConn::Clock::time_point::max().time_since_epoch().count()) {
    return static_cast<int>(kPollSliceMs);
  }
  auto left = wsConn::Clock::time_point(wsConn::Clock::duration(deadline)) - wsConn::Clock::now();
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  if (ms <= 0) return 0;
  return static_cast<int>(std::min<long long>(ms, kPollSliceMs));
}

}  // namespace

wsConn::wsConn(int fd, std::string buffered, std::string actor)
    : fd_(fd),
      buffered_(std::move(buffered)),
      actor_(std::move(actor)),
      deadline_(Clock::time_point::max().time_since_epoch().count()) {}

// The descriptor is closed here and not in shutdown, so its number stays this connection's while
// anyone holding the object might still write.
wsConn::~wsConn() {
  if (fd_ >= 0) ::close(fd_);
}

void wsConn::SetWriteDeadline(Clock::time_point deadline) {
  deadline_.store(deadline.time_since_epoch().count());
}

bool wsConn::sendAll(std::string_view bytes) {
  // Non-blocking sends plus poll, so that a deadline set while a write is
  // already blocked still ends it: a socket send timeout would not.
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // A full buffer, or a send that wrote zero bytes, falls through to the poll below to wait for
    // room.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    for (;;) {
      int timeout = pollTimeout(deadline_.load());
      if (timeout == 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      int r = ::poll(&p, 1, timeout);
      if (r < 0 && errno != EINTR) return false;
      // Checked after every poll, so a shutdown from another thread ends the wait within one
      // slice.
      if (done_.load()) return false;
      if (r > 0) {
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
        break;
      }
    }
  }
  return true;
}

bool wsConn::writeFrame(std::uint8_t opcode, std::string_view payload) {
  std::string header;
  header.push_back(static_cast<char>(0x80 | (opcode & 0x0f)));
  const std::uint64_t n = payload.size();
  // Example: a 300-byte payload takes the 16-bit form 126, 0x01, 0x2c, and 70000 bytes take 127
  // followed by eight big-endian bytes.
  if (n <= 125) {
    header.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    header.push_back(static_cast<char>(126));
    header.push_back(static_cast<char>((n >> 8) & 0xff));
    header.push_back(static_cast<char>(n & 0xff));
  } else {
    header.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      header.push_back(static_cast<char>((n >> shift) & 0xff));
    }
  }
  std::lock_guard<std::mutex> lock(wmu);
  if (done_.load()) return false;
  return sendAll(header) && sendAll(payload);
}

void wsConn::drop(bool graceful) {
  // Set before writeFrame takes wmu, so a writer blocked while holding wmu times out and lets the
  // close frame through.
  SetWriteDeadline(Clock::now() + kDropWriteDeadline);
  if (graceful) {
    // writeFrame builds its own header, so the constant's first two bytes are skipped.
    std::string_view frame = kDropCloseFrame;
    (void)writeFrame(0x8, frame.substr(2));
  }
  shutdown();
}

void wsConn::shutdown() {
  std::call_once(close_once_, [this] {
    {
      // done_ is raised under done_mu_ so that a waitDone between its predicate check and its
      // sleep cannot miss the notify.
      std::lock_guard<std::mutex> lock(done_mu_);
      done_.store(true);
    }
    done_cv_.notify_all();
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (wsRegistry* r = registry_.load()) r->remove(id());
  });
}

bool wsConn::waitDone(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(done_mu_);
  done_cv_.wait_until(lock, deadline, [this] { return done_.load(); });
  return done_.load();
}

bool wsConn::carriesAny(const std::vector<std::string>& tickers) {
  if (tickers.empty()) return false;
  std::lock_guard<std::mutex> lock(mu);
  for (const auto& [sid, sub] : subs) {
    if (!sub.tickers) continue;
    for (const std::string& t : tickers) {
      if (sub.tickers->count(t) != 0) return true;
    }
  }
  return false;
}

void wsRegistry::add(const std::shared_ptr<wsConn>& c) {
  std::lock_guard<std::mutex> lock(mu_);
  // The pre-increment makes the first id 1, and next_ only grows.
  c->id_.store(++next_);
  c->registry_.store(this);
  conns_[c->id()] = c;
}

void wsRegistry::remove(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  conns_.erase(id);
}

std::vector<std::shared_ptr<wsConn>> wsRegistry::open() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::shared_ptr<wsConn>> out;
  out.reserve(conns_.size());
  for (const auto& [id, c] : conns_) out.push_back(c);
  return out;  // the map keeps them in ascending id order
}

std::vector<std::int64_t> wsRegistry::drop(bool all, const std::vector<std::int64_t>& ids,
                                           const std::vector<std::string>& tickers, bool graceful) {
  const std::set<std::int64_t> wanted(ids.begin(), ids.end());
  std::vector<std::int64_t> dropped;
  // Iterates a snapshot because each drop reaches remove, which locks mu_; holding mu_ here would
  // lock it twice on one thread.
  for (const std::shared_ptr<wsConn>& c : open()) {
    const std::int64_t id = c->id();
    if (all || wanted.count(id) != 0 || c->carriesAny(tickers)) {
      c->drop(graceful);
      dropped.push_back(id);
    }
  }
  return dropped;
}

}  // namespace twin
