// What the WebSocket gateway needs of the server it is mounted on, and no
// more: request-less steps under the state lock, the egress log, the seed's
// reseed generation, the connection registry, the actor of a request and the
// server's log. The gateway sees the server through this alone.
//
// Thread safety: every member may be called from any thread. RunStep takes
// the state lock itself; the egress log and the registry guard themselves;
// the reseed generation is atomic.
#ifndef TWIN_SRC_SERVER_GATEWAY_HOST_H_
#define TWIN_SRC_SERVER_GATEWAY_HOST_H_

#include <cstdint>
#include <functional>
#include <string>

#include "twin/http_types.h"

namespace twin {

class Ctx;
class EgressLog;
class Server;
class wsRegistry;

class GatewayHost {
 public:
  // Runs step under the state lock with a request-less context, then appends
  // a "control" event named name.
  virtual void RunStep(const std::string& name, const std::function<void(Ctx&)>& step) = 0;
  // The egress log the connections read.
  virtual EgressLog& egressLog() = 0;
  // The seed's reseed generation: it changes whenever the world is seeded
  // again, so a connection knows its positions are stale.
  virtual std::uint64_t reseedGen() const = 0;
  // The registry every open connection is entered in.
  virtual wsRegistry& registry() = 0;
  // The actor for a request's headers ("member" when none is named).
  virtual std::string ActorFor(const Headers& h) const = 0;
  // Writes a line to the server's log.
  virtual void Log(const std::string& line) const = 0;

 protected:
  ~GatewayHost() = default;
};

// The host of a running server. Valid as long as the server.
GatewayHost& GatewayHostOf(Server& s);

}  // namespace twin

#endif  // TWIN_SRC_SERVER_GATEWAY_HOST_H_
