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
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "road/netshape.h"
#include "road/router.h"
#include "server/boot.h"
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

class ServerImpl {
 public:
  explicit ServerImpl(Server* self);
  // Drops the mounts first: a mount may run tasks of its own (gateway
  // connections) that use the state lock, the logs and the registry.
  ~ServerImpl();
  ServerImpl(const ServerImpl&) = delete;
  ServerImpl& operator=(const ServerImpl&) = delete;

  // The whole road for one request read in full.
  void ServeHTTP(HttpRequest req, std::function<void(HttpResponse)> done);
  // The direct pipeline; returns the answer.
  HttpResponse serveDirect(HttpRequest& req);
  // The pipeline's steps between setting the actor and the event: the
  // no-route answer, or the credential checks and the route's handler,
  // writing into w. REQUIRES: mu held and the store's actor set.
  void pipelineLocked(HttpRequest& req, ResolveResult& res, ResponseWriter& w);
  // The part of those steps that reads only the request and the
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
  // The route's accepted encodings and form style.
  void routeBody(const std::string& method, const std::string& tmpl,
                 std::vector<std::string>* accepted, std::string* form_style) const;
  // The actor for a request's headers ("member" when none is named).
  std::string ActorFor(const Headers& h) const;
  // Runs work under the state lock with a request-less context, then appends
  // a "control" event named name.
  void RunStep(const std::string& name, const std::function<void(Ctx&)>& step);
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
  void Log(const std::string& line) const;
  // The answer's service hosts: none when service URLs are preserved.
  const std::vector<std::string>& responseServiceHosts() const;

  Server* self_;
  std::vector<std::string> apiBasePaths;
  std::vector<std::string> serviceHosts;
  std::vector<std::string> noHosts;
  bool preserveURLs = false;
  std::shared_ptr<const MissingCredential> missingCred;
  std::set<std::string, std::less<>> credRequired;
  Router router;
  Store store;
  Registers regs;
  EgressLog egress;
  ActivityLog activity;
  std::string actorKeyHeader, identityFamily, identityField;
  AuthSpec auth;
  bool compatAuth = false;
  ingressGate ingress;
  std::string modelHash;
  std::string bodyPolicy;
  std::vector<std::string> bodyAccepted;
  bool bodyCTSelects = false;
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

// Indexes request encodings by route key; a later row replaces an earlier one.
std::map<std::string, RequestEncoding, std::less<>> indexRequestEncodings(
    const std::vector<RequestEncoding>& rows);

}  // namespace twin

#endif  // TWIN_SRC_SERVER_IMPL_H_
