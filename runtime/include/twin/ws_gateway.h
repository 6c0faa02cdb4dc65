// The WebSocket subscription gateway, ready to be mounted under a path prefix.
//
// A client opens a WebSocket under the prefix, subscribes to channels
// (optionally narrowed to market tickers) with JSON commands, and receives
// the egress log's events for those channels as JSON envelopes. Every open
// connection is entered in the Server's connection registry, so the control
// plane's ws-drop reaches it.
//
// Thread safety: the configuration is fixed when the mount is built; its hooks
// are called from connection tasks, KnownMarket and SnapshotFor under the
// state lock (they may read the Store through the step's Ctx), the others
// without it.
#ifndef TWIN_WS_GATEWAY_H_
#define TWIN_WS_GATEWAY_H_

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "twin/activity.h"
#include "twin/ctx.h"
#include "twin/config.h"

namespace twin {

// A set of names: only entries whose flag is true count.
using WSNameSet = std::map<std::string, bool, std::less<>>;

// Intentionally copyable.
struct WSGatewayConfig {
  // The channels a client may subscribe to; empty: none.
  WSNameSet Channels;
  // Channels whose subscription needs at least one market ticker.
  WSNameSet MarketRequired;
  // Whether a ticker names a known market; absent: every ticker is known.
  std::function<bool(Ctx&, const std::string& ticker)> KnownMarket;
  // The channel an egress event type feeds; "" feeds none. Required.
  std::function<std::string(const std::string& type)> ChannelFor;
  // True withholds the event from a connection of that actor.
  std::function<bool(const EgressEvent&, const std::string& actor)> DropEvent;
  // Keys taken out of an event's "msg" before it reaches other actors.
  std::vector<std::string> CallerFields;
  // Channels whose envelopes carry no "seq".
  WSNameSet UnnumberedChannels;
  // Keys of "msg" that hold an event's ticker, tried in order.
  std::vector<std::string> TickerKeys;
  // Payload of the heartbeat ping; empty: no heartbeat.
  std::string HeartbeatBody;
  // Period of the heartbeat; must be positive when HeartbeatBody is set.
  std::chrono::nanoseconds HeartbeatEvery{0};
  // Period at which each connection reads the egress log; must be positive.
  std::chrono::nanoseconds Poll{0};
  // The current state of a channel (for the tickers, or every market when
  // none) as events; absent: no snapshot is ever sent.
  std::function<std::vector<EgressEvent>(Ctx&, const std::string& channel,
                                         const std::optional<std::vector<std::string>>& tickers)>
      SnapshotFor;
};

// "" when cfg can run connections, else why not ("ws gateway: Poll must be
// positive").
[[nodiscard]] std::string CheckWSGatewayConfig(const WSGatewayConfig& cfg);

// A mount serving the gateway under prefix. The gateway lives as long as the
// mount's handler; destroying the last copy ends its connections and waits
// for their tasks. REQUIRES: CheckWSGatewayConfig(cfg) is "".
MountSpec WSGatewayMount(std::string prefix, WSGatewayConfig cfg);

}  // namespace twin

#endif  // TWIN_WS_GATEWAY_H_
