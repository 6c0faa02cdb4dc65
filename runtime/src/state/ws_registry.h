// The WebSocket connection registry: every open gateway connection under an
// id from 1, and the operator's drop that closes a selection of them.
//
// A wsConn owns its socket descriptor. Closing is split in two: shutdown()
// ends the connection for every task at once (::shutdown wakes a blocked
// reader with end-of-file and makes later writes fail), while the descriptor
// itself is closed only when the last reference to the wsConn goes, so a late
// writer can never reach a descriptor number the system has handed out again.
//
// Thread safety: wsRegistry's mutex is held only inside add, remove and open,
// never while a connection is dropped. Each wsConn: wmu serialises whole
// frames (no other lock is taken while it is held); mu guards subs and
// next_sid; shutdown may race from any number of threads and takes effect once.
#ifndef TWIN_SRC_WS_REGISTRY_H_
#define TWIN_SRC_WS_REGISTRY_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace twin {

class wsRegistry;

// One subscription of a connection. Guarded by its connection's mu.
// Intentionally copyable.
struct wsSub {
  std::string channel;
  std::optional<std::set<std::string>> tickers;  // none: every market of the channel
  std::int64_t seq = 0;                          // the last sequence number given out
  std::int64_t afterSeq = 0;                     // live events at or below are skipped
  std::optional<std::map<std::string, std::int64_t>> tickerAfter;
};

// The close frame a graceful drop sends: code 1001, reason "quelvo drop".
inline constexpr std::string_view kDropCloseFrame =
    "\x88\x0d\x03\xe9"
    "quelvo drop";

class wsConn {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes ownership of fd (a connected stream socket in blocking mode).
  // buffered holds bytes already read past the handshake; the reader takes
  // them before the socket's.
  wsConn(int fd, std::string buffered, std::string actor);
  wsConn(const wsConn&) = delete;
  wsConn& operator=(const wsConn&) = delete;
  // Closes the descriptor.
  ~wsConn();

  int fd() const { return fd_; }
  const std::string& actor() const { return actor_; }
  // The registry id; 0 until add.
  std::int64_t id() const { return id_.load(); }
  std::string& buffered() { return buffered_; }

  // Every later write, and one already blocked, fails once the deadline has
  // passed. Clock::time_point::max() means none (the default).
  void SetWriteDeadline(Clock::time_point deadline);

  // Writes one final, unmasked frame under wmu, with the shortest length
  // form. Returns false when the write failed (deadline passed, socket shut).
  [[nodiscard]] bool writeFrame(std::uint8_t opcode, std::string_view payload);

  // Closes this connection: a write deadline one second from now, the close
  // frame first when graceful (its failure ignored), then shutdown.
  void drop(bool graceful);

  // Ends the connection once: raises done, shuts the socket down both ways
  // and removes the id from the registry. Later calls do nothing.
  void shutdown();
  bool done() const { return done_.load(); }
  // Waits until done or until deadline; returns done().
  bool waitDone(Clock::time_point deadline);

  // Whether any subscription filters on one of tickers (an empty list: false
  // without taking mu).
  bool carriesAny(const std::vector<std::string>& tickers);

  std::mutex wmu;     // one frame at a time on the socket
  std::mutex snapMu;  // keeps replies, snapshots and live envelopes in order
  std::mutex mu;      // guards subs and nextSid
  std::map<std::int64_t, wsSub> subs;
  std::int64_t nextSid = 0;

 private:
  friend class wsRegistry;
  // Sends all of bytes before the write deadline. REQUIRES: wmu held.
  bool sendAll(std::string_view bytes);

  const int fd_;
  std::string buffered_;
  const std::string actor_;
  std::atomic<std::int64_t> id_{0};
  std::atomic<Clock::rep> deadline_;  // ticks of Clock; max() = none
  std::atomic<bool> done_{false};
  std::once_flag close_once_;
  std::mutex done_mu_;
  std::condition_variable done_cv_;
  std::atomic<wsRegistry*> registry_{nullptr};  // set by add; outlives its connections
};

class wsRegistry {
 public:
  wsRegistry() = default;
  wsRegistry(const wsRegistry&) = delete;
  wsRegistry& operator=(const wsRegistry&) = delete;

  // Gives c the next id (from 1, never reused) and enters it.
  void add(const std::shared_ptr<wsConn>& c);
  // Deletes the entry of id; no effect when there is none.
  void remove(std::int64_t id);
  // A snapshot of the open connections, ascending id.
  std::vector<std::shared_ptr<wsConn>> open() const;

  // Closes every selected connection (all; or its id listed; or carrying a
  // listed ticker) in ascending id order and returns their ids, ascending;
  // an empty list when nothing was selected. Cannot fail.
  std::vector<std::int64_t> drop(bool all, const std::vector<std::int64_t>& ids,
                                 const std::vector<std::string>& tickers, bool graceful);

 private:
  mutable std::mutex mu_;
  std::int64_t next_ = 0;
  std::map<std::int64_t, std::shared_ptr<wsConn>> conns_;
};

}  // namespace twin

#endif  // TWIN_SRC_WS_REGISTRY_H_
