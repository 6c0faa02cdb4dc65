// The running twin's state: everything New assembles and the request road
// reads. Internal to the runtime.
//
// Thread safety: fields set by New are read-only afterwards; mu (the state
// lock) guards store, regs, seed (but for seed.reseed_gen) and the scenario
// state (scenarioGen; active is atomic for readers outside the lock); the
// logs, the route-count table, the WebSocket registry, the tape generation and
// the shaping switch guard themselves. Lock order: mu first, then at most one
// of the others.
#ifndef TWIN_SRC_SERVER_IMPL_H_
#define TWIN_SRC_SERVER_IMPL_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "road/netshape.h"
#include "road/request_policy.h"
#include "road/router.h"
#include "server/boot.h"
#include "server/gateway_host.h"
#include "server/run.h"
#include "state/scenario.h"
#include "state/seed.h"
#include "state/state_lock.h"
#include "state/ws_registry.h"
#include "twin/activity.h"
#include "twin/auth.h"
#include "twin/ctx.h"
#include "twin/registers.h"
#include "twin/server.h"
#include "twin/store.h"

namespace twin {

// The default initial clock of the virtual clock: 2026-01-01T00:00:00Z.
inline constexpr std::int64_t kDefaultInitialClockUnix = 1767225600;

struct ingressGate {
  bool enabled = false;
  std::array<std::uint8_t, 32> digest{};
  // Returns false (and fills *refusal) when the request is refused; on
  // success removes the token header from req.
  bool admit(HttpRequest& req, HttpResponse* refusal) const;
};

struct mount {
  std::string prefix;
  HttpHandler handler;
};

// A request taken apart before the state lock.
struct preparedRequest {
  Credential cred;
  std::string key;       // the route key
  bool missing = false;  // a credential-required route got no credential
  Ctx ctx;
};

// One Web API request on the request road, from its arrival to its answer.
struct RoadRequest {
  HttpRequest req;
  std::function<void(HttpResponse)> done;
  ResolveResult res;
  std::string actor;  // the store's actor for the request's turn
  preparedRequest prepared;
  std::optional<ShapingStage> shaping;  // set while network shaping is on
  std::string at;                       // a shaped request's event time
  BufferedResponse wire;                // the answer as it leaves
};

// What the request road needs from the server around it. ServerImpl is the
// implementation; tests drive the road against fakes.
class RoadServer {
 public:
  virtual ~RoadServer() = default;
  virtual StateLock& stateLock() = 0;
  // Sets r.res and r.actor. Reads only the request and the configuration.
  virtual void Resolve(RoadRequest& r) = 0;
  // Takes the routed request apart (body, credential, alias arguments, the
  // context's fields) into r.prepared. Reads only the request and the
  // configuration.
  virtual void Prepare(RoadRequest& r) = 0;
  // The network generator. REQUIRES: the state lock.
  virtual Rng& NetRng() = 0;
  // Sets the store's actor. REQUIRES: the state lock.
  virtual void SetActor(std::string_view actor) = 0;
  // The no-route answer, the missing-credential answer or the route's
  // handler and EndStep, into w. REQUIRES: the state lock, the actor set.
  virtual void Run(RoadRequest& r, ResponseWriter& w) = 0;
  // The event time, RFC 3339: clock plus steps, without a new step.
  // REQUIRES: the state lock.
  virtual std::string EventTime() = 0;
  // Appends a "request" activity event (see ActivityLog::Append).
  virtual void AppendRequest(const std::string& at, MapRef data, std::vector<Event>* released) = 0;
  // Counts the request under method and template.
  virtual void CountRoute(const std::string& method, const std::string& tmpl) = 0;
  // Runs fn once after d without blocking the caller, on a thread of the
  // server's; fn may be dropped unrun when the server shuts down.
  virtual void Schedule(std::chrono::nanoseconds d, std::function<void()> fn) = 0;
  virtual void Log(const std::string& line) const = 0;
};

// Serves r on the road, one sequence of stages with the shaping ones (marked
// so) only when r.shaping is set:
//   1. resolve the route and name the actor;
//   2. shaping: draw the delays and the rejection, under the state lock;
//   3. prepare the request, unless rejected;
//   4. shaping: the in delay, the lock released;
//   5. the turn, under the lock with the actor set: the rejection or Run;
//      the outcome; without shaping the event is appended here;
//   6. the JSON body encoded, the lock released;
//   7. shaping: the out delay; then the buffer flushed to the wire and the
//      event appended;
//   8. the route counted and the answer handed to r.done.
// Without a delay every stage runs on the calling thread. A stage run after a
// delay has no session around it: its failure is logged and r.done dropped,
// which closes the connection without an answer.
void ServeRoad(RoadServer& s, std::shared_ptr<RoadRequest> r);

class ServerImpl final : public GatewayHost, public RoadServer {
 public:
  explicit ServerImpl(Server* self);
  // Drops the mounts first: a mount may run tasks of its own (gateway
  // connections) that use the state lock, the logs and the registry.
  ~ServerImpl();
  ServerImpl(const ServerImpl&) = delete;
  ServerImpl& operator=(const ServerImpl&) = delete;

  // The whole road for one request read in full.
  void ServeHTTP(HttpRequest req, std::function<void(HttpResponse)> done);
  // The request road's stages (RoadServer).
  StateLock& stateLock() override { return mu; }
  void Resolve(RoadRequest& r) override;
  void Prepare(RoadRequest& r) override;
  Rng& NetRng() override { return regs.NetRng(); }
  void SetActor(std::string_view actor) override { store.SetActor(actor); }
  void Run(RoadRequest& r, ResponseWriter& w) override;
  std::string EventTime() override;
  void AppendRequest(const std::string& at, MapRef data, std::vector<Event>* released) override;
  void CountRoute(const std::string& method, const std::string& tmpl) override;
  void Schedule(std::chrono::nanoseconds d, std::function<void()> fn) override;
  // The part of the road's preparation that reads only the request and the
  // configuration (body, credential, alias arguments, the context's fields):
  // needs no lock. A request without a route prepares nothing.
  void prepareRequest(HttpRequest& req, ResolveResult& res, preparedRequest& p) const;
  // The rest: the answers of no route and of a missing credential, or the
  // handler. REQUIRES: mu held and the store's actor set.
  void runPrepared(const HttpRequest& req, const ResolveResult& res, preparedRequest& p,
                   ResponseWriter& w);
  // The control plane under the state lock.
  HttpResponse serveControl(HttpRequest& req);
  void writeNoRoute(ResponseWriter& w, const HttpRequest& req);
  // The route's own encodings, or null when it takes the policy's.
  const RequestEncoding* routeEncoding(const std::string& method, const std::string& tmpl) const;
  // The actor for a request's headers ("member" when none is named).
  std::string ActorFor(const Headers& h) const override;
  // Runs work under the state lock with a request-less context, then appends
  // a "control" event named name.
  void RunStep(const std::string& name, const std::function<void(Ctx&)>& step) override;
  // The rest of what the gateway sees (GatewayHost).
  EgressLog& egressLog() override { return egress; }
  std::uint64_t reseedGen() const override { return seed.reseed_gen.load(); }
  wsRegistry& registry() override { return ws; }
  // Builds the request-less context of a step. REQUIRES: mu_ held.
  void stepCtx(Ctx& c);
  // Appends a "control" activity event {"op", "detail"} stamped with the
  // virtual time (no new step). REQUIRES: mu held.
  void control(const std::string& op, Value detail);

  // Control plane (control.cc). REQUIRES: mu held and the store's actor set.
  // Counts the request, checks its method and answers it.
  void controlPlane(ResponseWriter& w, const HttpRequest& req);
  // Answers reset, network and ws-drop; false for any other path.
  bool controlPlaneShared(ResponseWriter& w, const HttpRequest& req);
  // controlPlaneShared, else the unknown-endpoint answer.
  void controlPlaneExtra(ResponseWriter& w, const HttpRequest& req);

  // Boot and reset (boot.cc).
  // Applies the built-in world once before serving and logs its line.
  // Returns the scenario-pack loading error or the error of applying it.
  std::string bootWorld(const BootArgs& args);
  // applyScenarioLocked under the state lock.
  std::string ApplyScenario(const std::string& name);
  // Stops the tape, resets, then loads the named scenario: clock, generators,
  // seed, network; appends "scenario" and starts its tape. Returns "" or the
  // first error (the twin is then left as far as it got; an unknown name
  // changes nothing). REQUIRES: mu held.
  std::string applyScenarioLocked(const std::string& name);
  // applyScenarioLocked with the built-in world. REQUIRES: mu held.
  std::string resetBaselineLocked();
  // resetLocked under the state lock; leaves the store empty.
  void Reset();
  // The plain reset: tape stopped, store emptied, registers reset, both logs
  // cleared, a saved pre-scenario network setting re-installed, warned gaps
  // forgotten, active cleared, reseed generation raised, then the "reset"
  // event. Cannot fail. REQUIRES: mu held.
  void resetLocked();
  // A scenario's or frame's network setting (present when raw is not empty);
  // saves the setting it replaces once. Returns "" or the shaper's error.
  // REQUIRES: mu held.
  std::string applyScenarioNetwork(const std::string& raw);
  // Re-installs the setting saved before a scenario, switch included, and
  // drops it; nothing when none is saved. REQUIRES: mu held.
  void restorePreScenarioNetwork();
  // What seeding works on. REQUIRES: mu held while the target is used.
  SeedTarget seedTarget();
  // The scenario applied last, or null.
  std::shared_ptr<const ActiveScenarioState> Active() const { return active.load(); }
  // Writes a line through log, else the standard logger.
  void Log(const std::string& line) const override;

  Server* self_;
  std::vector<std::string> apiBasePaths;
  std::vector<std::string> serviceHosts;
  bool preserveURLs = false;
  std::shared_ptr<const MissingCredential> missingCred;
  std::set<std::string, std::less<>> credRequired;
  Router router;
  Store store;
  Registers regs;
  EgressLog egress;
  ActivityLog activity;
  // The body and credential rules, the identity register and the answer's
  // service hosts (none when service URLs are preserved), read by every
  // request's context: actorKeyHeader, identityFamily, identityField, auth,
  // bodyPolicy, bodyAccepted and bodyCTSelects.
  RequestPolicy policy;
  bool compatAuth = false;
  ingressGate ingress;
  std::string modelHash;
  std::map<std::string, RequestEncoding, std::less<>> routeEnc;
  bool compatBodyEnc = false;
  std::shared_ptr<const SeedManifest> seedManifest;
  // The seed gate, warned gaps, quiet mark, reseed generation and the
  // configured seed-applied hook, wrapped to run in a request-less step.
  SeedState seed;
  std::function<NoRouteAnswer(const std::string&, const std::string&)> noRoute;
  std::vector<mount> mounts;
  std::vector<EnvVar> env;
  std::map<std::string, Scenario> scenarios;
  std::vector<std::string> scenarioNames;  // ascending
  std::string scenarioErr;                 // the pack-loading error, reported at boot
  std::atomic<std::shared_ptr<const ActiveScenarioState>> active;
  std::uint64_t scenarioGen = 0;
  wsRegistry ws;
  netShaper net;  // the network shaper: switch, profile, digest, source, saved setting
  // Where boot and seed warnings go; null: the standard logger.
  std::function<void(const std::string&)> log;
  StateLock mu;  // the state lock
  // The tape player and its timer task. The timer stays the last member so
  // that it is destroyed first: no frame runs while the rest goes away.
  std::unique_ptr<TapePlayer> tape;
  TimerThread timer;
};

// The running twin behind a Server. Valid as long as s.
ServerImpl& ImplOf(Server& s);

// Indexes request encodings by route key; a later row replaces an earlier one.
std::map<std::string, RequestEncoding, std::less<>> indexRequestEncodings(
    const std::vector<RequestEncoding>& rows);

}  // namespace twin

#endif  // TWIN_SRC_SERVER_IMPL_H_
