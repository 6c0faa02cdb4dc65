// The running twin's state: everything New assembles and the request road
// reads. Internal to the runtime.
//
// Thread safety: fields set by New are read-only afterwards; mu_ (the state
// lock) guards store, regs and the scenario state; the logs, the route-count
// table and the shaping switch guard themselves.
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

#include "router.h"
#include "twin/activity.h"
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

class ServerImpl {
 public:
  explicit ServerImpl(Server* self);
  ServerImpl(const ServerImpl&) = delete;
  ServerImpl& operator=(const ServerImpl&) = delete;

  // The whole road for one request read in full.
  void ServeHTTP(HttpRequest req, std::function<void(HttpResponse)> done);
  // The direct pipeline; returns the answer.
  HttpResponse serveDirect(HttpRequest& req);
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
  // Appends a "control" activity event. REQUIRES: mu_ held.
  void control(const std::string& op, Value detail);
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
  std::function<void(Ctx&, const std::vector<SeedChange>&)> seedApplied;
  bool quietSeed = false;
  std::function<NoRouteAnswer(const std::string&, const std::string&)> noRoute;
  std::vector<mount> mounts;
  std::vector<EnvVar> env;
  std::vector<ScenarioPack> scenarioPacks;
  std::shared_ptr<const NetworkProfile> networkProfile;
  std::atomic<bool> netEnabled{false};
  std::set<std::string> warnedGaps;
  std::mutex mu;  // the state lock
};

// Indexes request encodings by route key; a later row replaces an earlier one.
std::map<std::string, RequestEncoding, std::less<>> indexRequestEncodings(
    const std::vector<RequestEncoding>& rows);

}  // namespace twin

#endif  // TWIN_SRC_SERVER_IMPL_H_
