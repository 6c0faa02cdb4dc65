// The WebSocket gateway: the reduced opening handshake, the connection loop,
// the subscription commands, the fan-out of egress events and heartbeats.
//
// Each connection runs on tasks of its own, outside the HTTP pool: a reader
// (the loop and every command, one at a time), a poller and, when
// configured, a heartbeat. Locks, outermost first: the connection's snapMu
// (delivery order), the state lock (taken by RunStep), the connection's mu
// (subscriptions); wmu (one frame at a time) and the registry's lock are
// taken last and alone. mu is never held across a frame write or RunStep.
#include "twin/ws_gateway.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway/ws_frame.h"
#include "server/gateway_host.h"
#include "state/ws_registry.h"
#include "twin/json.h"
#include "twin/text.h"

namespace twin {

namespace {

// Asked for this position, EventsSince lists nothing and reports the current one.
constexpr std::int64_t kNowPosition = std::int64_t{1} << 62;
// The step name given to RunStep for every snapshot or market check made by a connection.
constexpr char kSnapshotStep[] = "ws-snapshot";

using TickerSet = std::optional<std::set<std::string>>;
using TickerList = std::optional<std::vector<std::string>>;

bool inSet(const WSNameSet& s, const std::string& name) {
  auto it = s.find(name);
  return it != s.end() && it->second;
}

// Used as the cutoff recorded with a snapshot: envelopes skips any event whose Seq is not above
// the position taken in the same step.
std::int64_t currentPosition(const EgressLog& log) { return log.EventsSince(kNowPosition).next; }

// The command's parameters; every one optional.
struct wsParams {
  std::optional<std::vector<std::string>> channels;
  std::string market_ticker;
  std::optional<std::vector<std::string>> market_tickers;
  std::optional<std::vector<std::int64_t>> sids;
  std::string action;
};

struct wsCommand {
  std::int64_t id = 0;
  std::string cmd;
  std::optional<wsParams> params;
};

// FieldSet decides how absent fields decode; the command counts as malformed only when Decode
// returns an error text.
bool decodeCommand(std::string_view text, wsCommand* out) {
  json::FieldSet f;
  f.Int("id", &out->id);
  f.String("cmd", &out->cmd);
  f.Object("params", &out->params, [](json::FieldSet& p, wsParams* r) {
    p.StringList("channels", &r->channels);
    p.String("market_ticker", &r->market_ticker);
    p.StringList("market_tickers", &r->market_tickers);
    p.IntList("sids", &r->sids);
    p.String("action", &r->action);
  });
  return f.Decode(text).empty();
}

// Merges market_ticker and market_tickers into one set, so duplicates collapse. Example: "A" plus
// ["B","A"] gives {A, B}. With no single ticker and an empty or absent list, the result is
// nullopt, which means no market filter.
TickerSet wsTickerSet(const wsParams& p) {
  const bool listed = p.market_tickers && !p.market_tickers->empty();
  if (p.market_ticker.empty() && !listed) return std::nullopt;
  std::set<std::string> s;
  if (!p.market_ticker.empty()) s.insert(p.market_ticker);
  if (listed) s.insert(p.market_tickers->begin(), p.market_tickers->end());
  return s;
}

// Ascending by bytes (std::set's order), none for no set.
TickerList wsTickerList(const TickerSet& s) {
  if (!s) return std::nullopt;
  return std::vector<std::string>(s->begin(), s->end());
}

Value errorReply(std::int64_t id, int code, std::string_view text) {
  return Value(Object({{"id", Value(id)},
                       {"msg", Value(Object({{"code", Value(code)}, {"msg", Value(text)}}))},
                       {"type", Value("error")}}));
}

// The "msg" object of an event payload, or null.
MapRef payloadMsg(const MapRef& payload) {
  if (!payload) return nullptr;
  auto it = payload->find("msg");
  if (it == payload->end() || !it->second.is_map()) return nullptr;
  return it->second.map();
}

// msg and seq are left out when absent; sid and type are always set.
Value wsEnvelope(const std::string& type, std::int64_t sid, std::optional<std::int64_t> seq,
                 const MapRef& msg) {
  Map m;
  if (msg) m.emplace("msg", Value(msg));
  if (seq) m.emplace("seq", Value(*seq));
  m.emplace("sid", Value(sid));
  m.emplace("type", Value(type));
  return Value(std::move(m));
}

// Erases from a copy, so the event's shared payload stays whole for its owner and for other
// readers of the log.
MapRef wsStripFields(const MapRef& msg, const std::vector<std::string>& keys) {
  auto out = std::make_shared<Map>(*msg);
  for (const std::string& k : keys) out->erase(k);
  return out;
}

class wsGateway;

// The gateway side of one open connection: its loop, commands and tasks.
class wsSession {
 public:
  // Holds a reference to the gateway: the session runs on a connection task counted in live_, and
  // the gateway's destructor waits for that count to reach zero.
  wsSession(wsGateway& gw, std::shared_ptr<wsConn> conn);
  wsSession(const wsSession&) = delete;
  wsSession& operator=(const wsSession&) = delete;

  // The connection loop with its poller and heartbeat; returns after
  // shutdown, when every task of the connection has ended.
  void run();

 private:
  const WSGatewayConfig& cfg() const;

  void loop();
  void writeJSON(const Value& v);
  void writeError(std::int64_t id, int code, std::string_view text) {
    writeJSON(errorReply(id, code, text));
  }
  void writeMarketError(std::int64_t id, const std::string& ticker);

  void handleCommand(std::string_view message);
  void cmdSubscribe(std::int64_t id, const wsParams& p);
  void cmdUnsubscribe(std::int64_t id, const wsParams& p);
  void cmdListSubscriptions(std::int64_t id);
  void cmdUpdateSubscription(std::int64_t id, const wsParams& p);

  // sid and envelopes are filled only when the subscription was created; refused holds the first
  // ticker that KnownMarket rejected.
  struct addResult {
    std::int64_t sid = 0;
    std::vector<Value> envelopes;
    std::optional<std::string> refused;
  };
  addResult addSub(const std::string& channel, const TickerSet& set, const TickerList& list);
  // Returns the first rejected ticker in ascending order. It returns none when there is no hook or
  // no ticker list.
  std::optional<std::string> unknownMarket(Ctx& c, const TickerList& list) const;
  // REQUIRES: mu held.
  std::vector<Value> snapEnvelopes(std::int64_t sid, wsSub& sub,
                                   const std::vector<EgressEvent>& events) const;

  // The poller, from the egress position and reseed generation at the start.
  void fanOut(std::int64_t pos, std::uint64_t gen);
  std::vector<Value> envelopes(const EgressEvent& e);
  void deliver(const EgressEvent& e);
  // Also sets *gen to the reseed generation the snapshots were taken at.
  std::int64_t resnapshot(std::int64_t pos, std::uint64_t* gen);
  void heartbeat();
  std::string tickerOf(const MapRef& msg) const;
  bool numbered(const std::string& channel) const {
    return !inSet(cfg().UnnumberedChannels, channel);
  }

  wsGateway& gw_;
  std::shared_ptr<wsConn> c_;
};

class wsGateway : public std::enable_shared_from_this<wsGateway> {
 public:
  wsGateway(Server& s, WSGatewayConfig cfg) : s_(GatewayHostOf(s)), cfg_(std::move(cfg)) {}
  wsGateway(const wsGateway&) = delete;
  wsGateway& operator=(const wsGateway&) = delete;
  // Ends every connection of this gateway and waits for their tasks.
  ~wsGateway();

  void ServeHTTP(const HttpRequest& req, ResponseWriter& w);

  GatewayHost& server() { return s_; }
  const WSGatewayConfig& cfg() const { return cfg_; }

 private:
  // Hands a taken-over socket to a task of its own.
  void start(TakenConnection taken, std::string key, std::string actor);
  // The rest of the handshake and the whole connection, on that task.
  void serveConnection(TakenConnection taken, const std::string& key, const std::string& actor);

  GatewayHost& s_;
  const WSGatewayConfig cfg_;
  std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  // Incremented in start before the task exists and decremented as the task's last act, so the
  // destructor cannot return while any connection is being set up or served.
  int live_ = 0;  // connection tasks not yet ended
  bool closing_ = false;
  // Weak references keyed by address let the destructor reach live connections without keeping any
  // of them alive.
  std::map<wsConn*, std::weak_ptr<wsConn>> conns_;
};

// ---- Handshake -------------------------------------------------------------

void wsGateway::ServeHTTP(const HttpRequest& req, ResponseWriter& w) {
  const std::string upgrade = req.headers.Get("Upgrade");
  std::string key = req.headers.Get("Sec-WebSocket-Key");
  // The Upgrade value is compared ignoring case. No other handshake header is checked.
  if (!text::EqualFold(upgrade, "websocket") || key.empty()) {
    PlainTextError(w, 400, "websocket upgrade required");
    return;
  }
  std::string actor = s_.ActorFor(req.headers);
  // The take-over runs later on an I/O thread, possibly after this gateway
  // went away with its server; the socket is then just closed. A body the
  // HTTP layer has already read came first on the wire, so its bytes are the
  // first frames.
  bool taken = w.TakeOver([weak = weak_from_this(), key = std::move(key), actor = std::move(actor),
                           body = req.body](TakenConnection conn) mutable {
    conn.buffered.insert(0, body);
    if (std::shared_ptr<wsGateway> gw = weak.lock()) {
      gw->start(std::move(conn), std::move(key), std::move(actor));
    } else {
      ::close(conn.fd);
    }
  });
  if (!taken) PlainTextError(w, 500, "hijack unsupported");
}

// If closing_ is already set, the socket is closed and nothing is counted. Otherwise live_ is
// raised under mu_ before the thread is created.
void wsGateway::start(TakenConnection taken, std::string key, std::string actor) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) {
      ::close(taken.fd);
      return;
    }
    ++live_;
  }
  // Copied before taken is moved into the thread's lambda, so the failure path below can still
  // close the socket.
  const int fd = taken.fd;
  try {
    // The thread is detached; instead of a join, the destructor waits on cv_ until live_ is zero.
    std::thread([this, taken = std::move(taken), key = std::move(key),
                 actor = std::move(actor)]() mutable {
      serveConnection(std::move(taken), key, actor);
      // The last touch of the gateway: it may be destroyed right after.
      std::lock_guard<std::mutex> lock(mu_);
      --live_;
      cv_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
    // If no thread could be created, no task will take the count back, so it is done here.
    std::lock_guard<std::mutex> lock(mu_);
    --live_;
    cv_.notify_all();
  }
}

void wsGateway::serveConnection(TakenConnection taken, const std::string& key,
                                const std::string& actor) {
  // The 101 reply is written in a loop because send may take only part of it. MSG_NOSIGNAL keeps a
  // closed peer from raising SIGPIPE, and any failure closes the socket before a wsConn exists.
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      wsAcceptValue(key) + "\r\n\r\n";
  std::string_view rest = answer;
  while (!rest.empty()) {
    ssize_t n = ::send(taken.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(taken.fd);
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // From here the wsConn holds the socket and the bytes read past the request.
  auto conn = std::make_shared<wsConn>(taken.fd, std::move(taken.buffered), actor);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) return;  // conn closes the socket as it goes
    // Entered before the registry, so the destructor can shut the connection down from this point
    // on.
    conns_.emplace(conn.get(), conn);
  }
  s_.registry().add(conn);
  // Ended by the gateway's end between the two steps above: shutdown found
  // no registry to leave yet.
  if (conn->done()) s_.registry().remove(conn->id());
  // An exception from the session shuts the connection down and is logged. Letting it escape the
  // detached thread would end the process.
  try {
    wsSession session(*this, conn);
    session.run();
  } catch (const std::exception& e) {
    conn->shutdown();
    s_.Log(std::string("quelvo: ws connection failed: ") + e.what());
  }
  // Removed only after the session has ended, so the destructor's list never misses a connection
  // that is still running.
  std::lock_guard<std::mutex> lock(mu_);
  conns_.erase(conn.get());
}

// Sets closing_ so start and serveConnection refuse new connections. It then shuts down every
// connection still alive and waits until every task has given back its live_ count.
wsGateway::~wsGateway() {
  std::vector<std::shared_ptr<wsConn>> open;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    for (auto& [ptr, weak] : conns_) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) c->shutdown();
  // Drops these references before the wait, so this list does not keep a connection's wsConn alive
  // while its task ends.
  open.clear();
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return live_ == 0; });
}

// ---- Connection loop and writer ----------------------------------------------

wsSession::wsSession(wsGateway& gw, std::shared_ptr<wsConn> conn) : gw_(gw), c_(std::move(conn)) {}

const WSGatewayConfig& wsSession::cfg() const { return gw_.cfg(); }

void wsSession::run() {
  std::thread poller;
  std::thread beat;
  // Taken here rather than on the poller's own task, so that an event
  // appended once the connection is open is never taken for an older one.
  const std::int64_t pos = currentPosition(gw_.server().egressLog());
  const std::uint64_t gen = gw_.server().reseedGen();
  // If either thread cannot be started, the connection is shut down, the loop is skipped, and a
  // thread that did start sees the connection done and returns.
  try {
    poller = std::thread([this, pos, gen] { fanOut(pos, gen); });
    if (!cfg().HeartbeatBody.empty()) beat = std::thread([this] { heartbeat(); });
  } catch (const std::system_error&) {
    c_->shutdown();
  }
  if (!c_->done()) loop();
  // shutdown wakes the poller and heartbeat out of their waits, so both joins return.
  c_->shutdown();
  if (poller.joinable()) poller.join();
  if (beat.joinable()) beat.join();
}

void wsSession::loop() {
  // Any bytes the connection already holds are handed to the reader, so frames that arrived with
  // the handshake are read first.
  wsFrameReader reader(c_->fd(), std::move(c_->buffered()));
  wsFrame f;
  for (;;) {
    // Any read error, an oversized frame included, ends the loop without sending a close frame.
    if (!reader.readFrame(&f).empty()) return;
    // Each text or binary message is handled to completion before the next frame is read. A close
    // is echoed with its payload, and a ping gets a pong with the same payload. Any other opcode,
    // continuation included, ends the connection.
    switch (f.opcode) {
      case kOpText:
      case kOpBinary:
        handleCommand(f.payload);
        break;
      case kOpClose:
        (void)c_->writeFrame(kOpClose, f.payload);
        return;
      case kOpPing:
        (void)c_->writeFrame(kOpPong, f.payload);
        break;
      case kOpPong:
        break;
      default:
        return;
    }
  }
}

void wsSession::writeJSON(const Value& v) {
  std::string text = json::ToString(v, json::WriteOptions{true, false});
  if (text.empty()) return;  // not encodable: not sent
  // A failed write shuts the whole connection down, which ends the reader, poller and heartbeat as
  // well.
  if (!c_->writeFrame(kOpText, text)) c_->shutdown();
}

void wsSession::writeMarketError(std::int64_t id, const std::string& ticker) {
  writeJSON(Value(Object({{"id", Value(id)},
                          {"msg", Value(Object({{"code", Value(16)},
                                                {"market_ticker", Value(ticker)},
                                                {"msg", Value("Market not found")}}))},
                          {"type", Value("error")}})));
}

// ---- Commands ------------------------------------------------------------------

void wsSession::handleCommand(std::string_view message) {
  wsCommand cmd;
  // A message that does not decode is answered with code 1 and id 0, whatever id it carried.
  if (!decodeCommand(message, &cmd)) {
    writeError(0, 1, "Unable to process message");
    return;
  }
  // Absent params behave like empty ones, so each command reports its own missing field.
  const wsParams p = cmd.params.value_or(wsParams());
  if (cmd.cmd == "subscribe") {
    cmdSubscribe(cmd.id, p);
  } else if (cmd.cmd == "unsubscribe") {
    cmdUnsubscribe(cmd.id, p);
  } else if (cmd.cmd == "list_subscriptions") {
    cmdListSubscriptions(cmd.id);
  } else if (cmd.cmd == "update_subscription") {
    cmdUpdateSubscription(cmd.id, p);
  } else {
    writeError(cmd.id, 5, "Unknown command");
  }
}

// Each listed channel is handled on its own, so one command can produce several replies. Example:
// channels [a, bogus, a], with a allowed, gives subscribed for a, then error 8, then error 6.
void wsSession::cmdSubscribe(std::int64_t id, const wsParams& p) {
  if (!p.channels || p.channels->empty()) {
    writeError(id, 3, "Channels required");
    return;
  }
  const TickerSet set = wsTickerSet(p);
  const TickerList list = wsTickerList(set);
  for (const std::string& channel : *p.channels) {
    if (!inSet(cfg().Channels, channel)) {
      writeError(id, 8, "Unknown channel name");
      continue;
    }
    if (inSet(cfg().MarketRequired, channel) && !set) {
      writeError(id, 14, "Market Ticker required");
      continue;
    }
    // Only one subscription per channel is allowed, whatever tickers it filters on.
    bool already = false;
    {
      std::lock_guard<std::mutex> lock(c_->mu);
      for (const auto& [sid, sub] : c_->subs) already = already || sub.channel == channel;
    }
    if (already) {
      writeError(id, 6, "Already subscribed");
      continue;
    }
    // snapMu is held from creation through the writes, so the subscribed reply and its snapshot go
    // out before any polled event for the new sid.
    std::lock_guard<std::mutex> snap(c_->snapMu);
    addResult r = addSub(channel, set, list);
    if (r.refused) {
      writeMarketError(id, *r.refused);
      continue;
    }
    writeJSON(
        Value(Object({{"id", Value(id)},
                      {"msg", Value(Object({{"channel", Value(channel)}, {"sid", Value(r.sid)}}))},
                      {"type", Value("subscribed")}})));
    for (const Value& e : r.envelopes) writeJSON(e);
  }
}

std::optional<std::string> wsSession::unknownMarket(Ctx& c, const TickerList& list) const {
  if (!cfg().KnownMarket || !list) return std::nullopt;
  for (const std::string& t : *list) {
    if (!cfg().KnownMarket(c, t)) return t;
  }
  return std::nullopt;
}

// Every snapshot event takes the subscription's next seq, even on unnumbered channels, so one
// counter runs across snapshots, live events and replies.
std::vector<Value> wsSession::snapEnvelopes(std::int64_t sid, wsSub& sub,
                                            const std::vector<EgressEvent>& events) const {
  std::vector<Value> out;
  out.reserve(events.size());
  const bool with_seq = numbered(sub.channel);
  for (const EgressEvent& e : events) {
    const std::int64_t n = ++sub.seq;
    out.push_back(
        wsEnvelope(e.Type, sid, with_seq ? std::optional(n) : std::nullopt, payloadMsg(e.Payload)));
  }
  return out;
}

wsSession::addResult wsSession::addSub(const std::string& channel, const TickerSet& set,
                                       const TickerList& list) {
  addResult r;
  auto create = [&](std::int64_t after, const std::vector<EgressEvent>& snapshot) {
    std::lock_guard<std::mutex> lock(c_->mu);
    r.sid = ++c_->nextSid;
    wsSub& sub = c_->subs[r.sid];
    sub.channel = channel;
    sub.tickers = set;
    sub.afterSeq = after;
    r.envelopes = snapEnvelopes(r.sid, sub, snapshot);
  };
  // The subscription is created inside one step under the state lock when there is a snapshot
  // hook, or a market check with tickers to check. The snapshot and the afterSeq cutoff then
  // describe the same log position. Otherwise afterSeq is 0 and cuts off no event.
  if (cfg().SnapshotFor || (cfg().KnownMarket && set)) {
    gw_.server().RunStep(kSnapshotStep, [&](Ctx& c) {
      r.refused = unknownMarket(c, list);
      if (r.refused) return;
      std::vector<EgressEvent> snapshot;
      if (cfg().SnapshotFor) snapshot = cfg().SnapshotFor(c, channel, list);
      create(currentPosition(*c.Egress), snapshot);
    });
  } else {
    create(0, {});
  }
  return r;
}

void wsSession::cmdUnsubscribe(std::int64_t id, const wsParams& p) {
  if (!p.sids || p.sids->empty()) {
    writeError(id, 4, "Subscription IDs required");
    return;
  }
  // Each sid is handled separately, so a repeated sid gets error 7 the second time.
  for (const std::int64_t sid : *p.sids) {
    // With snapMu held and the entry erased under mu, no envelope for this sid can be written
    // after its unsubscribed reply.
    std::lock_guard<std::mutex> snap(c_->snapMu);
    std::optional<std::int64_t> n;
    {
      std::lock_guard<std::mutex> lock(c_->mu);
      auto it = c_->subs.find(sid);
      if (it != c_->subs.end()) {
        // The reply takes one more seq from the subscription so the client can order it after that
        // subscription's envelopes.
        n = ++it->second.seq;
        c_->subs.erase(it);
      }
    }
    if (!n) {
      writeError(id, 7, "Unknown subscription ID");
      continue;
    }
    writeJSON(Value(Object({{"id", Value(id)},
                            {"seq", Value(*n)},
                            {"sid", Value(sid)},
                            {"type", Value("unsubscribed")}})));
  }
}

void wsSession::cmdListSubscriptions(std::int64_t id) {
  auto items = std::make_shared<List>();
  {
    std::lock_guard<std::mutex> lock(c_->mu);
    // Listed in ascending sid order, the order of the subscription map.
    for (const auto& [sid, sub] : c_->subs) {
      items->push_back(Value(Object({{"channel", Value(sub.channel)}, {"sid", Value(sid)}})));
    }
  }
  writeJSON(Value(Object({{"id", Value(id)}, {"msg", Value(items)}, {"type", Value("ok")}})));
}

void wsSession::cmdUpdateSubscription(std::int64_t id, const wsParams& p) {
  if (!p.sids || p.sids->size() != 1) {
    writeError(id, 12, "Exactly one subscription ID is required");
    return;
  }
  const std::int64_t sid = p.sids->front();
  std::string channel;
  bool open = false;
  {
    // This lookup only picks the channel for the snapshot. apply looks the sid up again under
    // snapMu and mu, and found records that second result.
    std::lock_guard<std::mutex> lock(c_->mu);
    auto it = c_->subs.find(sid);
    if (it != c_->subs.end()) {
      open = true;
      channel = it->second.channel;
    }
  }
  if (!open) {
    writeError(id, 7, "Unknown subscription ID");
    return;
  }
  const TickerSet set = wsTickerSet(p);
  const TickerList list = wsTickerList(set);
  const std::string& action = p.action;
  // add_markets widens the ticker filter, delete_markets narrows it and get_snapshot only resends
  // state. Tickers are required for add and delete only, so an unknown action without tickers
  // still gets code 13.
  const bool add = action == "add_markets";
  const bool del = action == "delete_markets";
  const bool snap_action = action == "get_snapshot";
  if ((add || del) && !set) {
    writeError(id, 14, "Market Ticker required");
    return;
  }
  if (!add && !del && !snap_action) {
    writeError(id, 13, "Unsupported action");
    return;
  }

  std::lock_guard<std::mutex> snap(c_->snapMu);
  bool found = false;
  std::vector<std::string> tickers_after;
  std::int64_t n = 0;
  std::vector<Value> envs;
  auto apply = [&](const std::vector<EgressEvent>& snapshot, std::int64_t pos) {
    std::lock_guard<std::mutex> lock(c_->mu);
    auto it = c_->subs.find(sid);
    if (it == c_->subs.end()) return;
    found = true;
    wsSub& sub = it->second;
    // A per-ticker cutoff is recorded only when a snapshot was taken. Live events for those
    // tickers at or below pos are then skipped, while other tickers keep their older cutoffs.
    if (add) {
      if (!sub.tickers) sub.tickers.emplace();
      sub.tickers->insert(set->begin(), set->end());
      if (!snapshot.empty()) {
        if (!sub.tickerAfter) sub.tickerAfter.emplace();
        for (const std::string& t : *set) (*sub.tickerAfter)[t] = pos;
      }
    } else if (del) {
      // Deleting from a subscription with no ticker filter changes nothing: it still receives
      // every market.
      if (sub.tickers) {
        for (const std::string& t : *set) sub.tickers->erase(t);
      }
    } else if (!snapshot.empty()) {
      if (set) {
        if (!sub.tickerAfter) sub.tickerAfter.emplace();
        for (const std::string& t : *set) (*sub.tickerAfter)[t] = pos;
      } else {
        sub.afterSeq = pos;
        sub.tickerAfter.reset();
      }
    }
    if (sub.tickers) tickers_after.assign(sub.tickers->begin(), sub.tickers->end());
    // The ok reply takes its seq before the snapshot envelopes take theirs, so it is numbered
    // first.
    n = ++sub.seq;
    envs = snapEnvelopes(sid, sub, snapshot);
  };

  std::optional<std::string> refused;
  // delete never takes a snapshot or checks markets. With neither hook, add and get_snapshot also
  // skip the step; their snapshot is empty and only the seq advances.
  if (del || (!cfg().SnapshotFor && !cfg().KnownMarket)) {
    apply({}, 0);
  } else {
    gw_.server().RunStep(kSnapshotStep, [&](Ctx& c) {
      refused = unknownMarket(c, list);
      if (refused) return;
      std::vector<EgressEvent> snapshot;
      if (cfg().SnapshotFor) {
        TickerList ask = list;
        // get_snapshot without tickers asks for the subscription's own filter, or for every market
        // when it has none.
        if (snap_action && !set) {
          std::lock_guard<std::mutex> lock(c_->mu);
          auto it = c_->subs.find(sid);
          if (it != c_->subs.end() && it->second.tickers) {
            ask.emplace(it->second.tickers->begin(), it->second.tickers->end());
          }
        }
        snapshot = cfg().SnapshotFor(c, channel, ask);
      }
      apply(snapshot, currentPosition(*c.Egress));
    });
  }
  if (refused) {
    writeMarketError(id, *refused);
    return;
  }
  if (!found) {
    writeError(id, 7, "Unknown subscription ID");
    return;
  }
  auto list_value = std::make_shared<List>();
  for (const std::string& t : tickers_after) list_value->push_back(Value(t));
  writeJSON(Value(Object({{"id", Value(id)},
                          {"msg", Value(Object({{"market_tickers", Value(list_value)}}))},
                          {"seq", Value(n)},
                          {"sid", Value(sid)},
                          {"type", Value("ok")}})));
  for (const Value& e : envs) writeJSON(e);
}

// ---- Fan-out, re-snapshots and heartbeats ----------------------------------------

std::string wsSession::tickerOf(const MapRef& msg) const {
  // Takes the first TickerKeys entry whose value is a string. An event with no such key has no
  // ticker.
  if (!msg) return std::string();
  for (const std::string& key : cfg().TickerKeys) {
    auto it = msg->find(key);
    if (it != msg->end() && it->second.is_string()) return it->second.string_value();
  }
  return std::string();
}

std::vector<Value> wsSession::envelopes(const EgressEvent& e) {
  std::vector<Value> out;
  // Works out which of this connection's subscriptions the event reaches and gives each one its
  // own seq. Events pass first through ChannelFor and DropEvent for this actor, then through each
  // subscription's channel, ticker filter and cutoffs.
  const std::string channel = cfg().ChannelFor(e.Type);
  if (channel.empty() || !e.Payload) return out;
  MapRef msg = payloadMsg(e.Payload);
  if (cfg().DropEvent && cfg().DropEvent(e, c_->actor())) return out;
  const std::string ticker = tickerOf(msg);
  // An event owned by another actor loses its CallerFields; the map is copied only when one of
  // them is present. An event with no owner is sent whole to everyone.
  const bool foreign = !e.Owner.empty() && e.Owner != c_->actor();
  if (foreign && msg && !cfg().CallerFields.empty()) {
    bool present = false;
    for (const std::string& k : cfg().CallerFields) present = present || msg->count(k) != 0;
    if (present) msg = wsStripFields(msg, cfg().CallerFields);
  }
  struct target {
    std::int64_t sid;
    std::int64_t seq;
  };
  std::vector<target> targets;
  {
    std::lock_guard<std::mutex> lock(c_->mu);
    for (auto& [sid, sub] : c_->subs) {
      if (sub.channel != channel) continue;
      // An event without a ticker passes any ticker filter.
      if (sub.tickers && !ticker.empty() && sub.tickers->count(ticker) == 0) continue;
      // An event goes out only when its Seq is above afterSeq and above any cutoff for its ticker.
      // Example: afterSeq 40 skips Seq 40 and passes Seq 41.
      if (sub.afterSeq >= e.Seq) continue;
      if (sub.tickerAfter) {
        auto it = sub.tickerAfter->find(ticker);
        if (it != sub.tickerAfter->end() && it->second >= e.Seq) continue;
      }
      // seq is incremented under mu here, as in snapEnvelopes and the reply paths, so each number
      // on a subscription is used once.
      targets.push_back({sid, ++sub.seq});
    }
  }
  const bool with_seq = numbered(channel);
  out.reserve(targets.size());
  for (const target& t : targets) {
    out.push_back(wsEnvelope(e.Type, t.sid, with_seq ? std::optional(t.seq) : std::nullopt, msg));
  }
  return out;
}

void wsSession::deliver(const EgressEvent& e) {
  // Callers hold snapMu, so these writes never interleave with a command's reply and its snapshot.
  for (const Value& env : envelopes(e)) writeJSON(env);
}

// After a reseed, this catches up on the log and sends each subscription a fresh snapshot within
// one step. The subscriptions are copied first under mu alone, because mu must not be held across
// RunStep; any removed in the meantime are skipped at the lookup below.
std::int64_t wsSession::resnapshot(std::int64_t pos, std::uint64_t* gen) {
  if (!cfg().SnapshotFor) return pos;
  struct note {
    std::int64_t sid;
    std::string channel;
    TickerList tickers;
  };
  std::vector<note> notes;  // ascending sid: the map's order
  {
    std::lock_guard<std::mutex> lock(c_->mu);
    for (const auto& [sid, sub] : c_->subs) {
      notes.push_back({sid, sub.channel, wsTickerList(sub.tickers)});
    }
  }
  if (notes.empty()) return pos;
  std::lock_guard<std::mutex> snap(c_->snapMu);
  std::vector<Value> kept;
  gw_.server().RunStep(kSnapshotStep, [&](Ctx& c) {
    // Reseeds happen under the state lock, so the snapshots below cover every
    // reseed counted so far: one reset that raises the generation twice
    // gives one re-snapshot even when a tick falls between the two.
    *gen = gw_.server().reseedGen();
    // Events logged since pos become envelopes first, under the old cutoffs, and go out ahead of
    // the snapshots.
    EgressLog::SinceResult since = c.Egress->EventsSince(pos);
    pos = since.next;
    for (const EgressEvent& e : since.events) {
      for (Value& env : envelopes(e)) kept.push_back(std::move(env));
    }
    for (const note& n : notes) {
      std::vector<EgressEvent> snapshot = cfg().SnapshotFor(c, n.channel, n.tickers);
      // A subscription whose snapshot is empty keeps its cutoffs and gets nothing.
      if (snapshot.empty()) continue;
      const std::int64_t now = currentPosition(*c.Egress);
      std::lock_guard<std::mutex> lock(c_->mu);
      auto it = c_->subs.find(n.sid);
      if (it == c_->subs.end()) continue;
      it->second.afterSeq = now;
      it->second.tickerAfter.reset();
      for (Value& env : snapEnvelopes(n.sid, it->second, snapshot)) kept.push_back(std::move(env));
    }
  });
  // Written after the step, outside the state lock but still under snapMu.
  for (const Value& env : kept) writeJSON(env);
  return pos;
}

// Waits for tick k of a schedule that started at start; missed ticks are
// skipped, not made up. Returns false once the connection is done.
class periodTimer {
 public:
  // Ticks are counted from start_, not from the last wake-up, so delays do not add up over time.
  periodTimer(wsConn& c, std::chrono::nanoseconds period)
      : c_(c),
        period_(std::chrono::duration_cast<wsConn::Clock::duration>(period)),
        start_(wsConn::Clock::now()) {}
  bool wait() {
    const auto next = start_ + period_ * k_;
    if (c_.waitDone(next)) return false;
    const auto elapsed = wsConn::Clock::now() - start_;
    // Example: period 100 ms and a wake at 350 ms give k_ 4, so the next wait targets 400 ms and
    // the ticks at 200 and 300 are skipped.
    k_ = elapsed / period_ + 1;
    return true;
  }

 private:
  wsConn& c_;
  const wsConn::Clock::duration period_;
  const wsConn::Clock::time_point start_;
  std::int64_t k_ = 1;
};

void wsSession::fanOut(std::int64_t pos, std::uint64_t gen) {
  periodTimer tick(*c_, cfg().Poll);
  while (tick.wait()) {
    EgressLog::SinceResult since = gw_.server().egressLog().EventsSince(pos);
    // pos advances even when there are no events, so the next read starts from where the log now
    // ends.
    pos = since.next;
    if (!since.events.empty()) {
      std::lock_guard<std::mutex> snap(c_->snapMu);
      for (const EgressEvent& e : since.events) deliver(e);
    }
    const std::uint64_t now = gw_.server().reseedGen();
    if (now != gen) {
      // gen is updated before resnapshot, which sets it again to the generation it saw under the
      // state lock.
      gen = now;
      pos = resnapshot(pos, &gen);
    }
  }
}

void wsSession::heartbeat() {
  periodTimer tick(*c_, cfg().HeartbeatEvery);
  while (tick.wait()) {
    // The first failed ping stops the heartbeat; the connection itself is not shut down here.
    if (!c_->writeFrame(kOpPing, cfg().HeartbeatBody)) return;
  }
}

}  // namespace

// Checks run in order and only the first problem is reported. Example: a missing ChannelFor with a
// zero Poll reports only ChannelFor.
std::string CheckWSGatewayConfig(const WSGatewayConfig& cfg) {
  if (!cfg.ChannelFor) return "ws gateway: ChannelFor is required";
  if (cfg.Poll <= std::chrono::nanoseconds::zero()) return "ws gateway: Poll must be positive";
  if (!cfg.HeartbeatBody.empty() && cfg.HeartbeatEvery <= std::chrono::nanoseconds::zero()) {
    return "ws gateway: HeartbeatEvery must be positive with a heartbeat body";
  }
  return std::string();
}

MountSpec WSGatewayMount(std::string prefix, WSGatewayConfig cfg) {
  MountSpec m;
  m.Prefix = std::move(prefix);
  // Each call of Build creates a separate gateway with its own copy of cfg; the handler's copies
  // share that gateway through gw.
  m.Build = [cfg = std::move(cfg)](Server& s) {
    auto gw = std::make_shared<wsGateway>(s, cfg);
    return HttpHandler([gw](const HttpRequest& req, ResponseWriter& w) { gw->ServeHTTP(req, w); });
  };
  return m;
}

}  // namespace twin
