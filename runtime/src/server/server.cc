#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "road/answer.h"
#include "road/auth.h"
#include "road/ctx_access.h"
#include "server/server_impl.h"
#include "state/route_counts.h"
#include "twin/text.h"
#include "twin/time.h"

namespace twin {

namespace {

constexpr std::string_view kGatewayTokenHeader = "X-Quelvo-Gateway-Token";
constexpr std::string_view kControlPrefix = "/_quelvo/";

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Records the last status a handler set while the wire keeps the first.
class statusRecorder final : public ResponseWriter {
 public:
  explicit statusRecorder(ResponseWriter& w) : w_(w) {}
  Headers& Header() override { return w_.Header(); }
  void WriteHeader(int status) override {
    status_ = status;
    w_.WriteHeader(status);
  }
  void Write(std::string_view bytes) override {
    if (status_ == 0) status_ = 200;
    w_.Write(bytes);
  }
  bool DeferBody(int status, std::function<void(std::string*)> produce) override {
    if (!w_.DeferBody(status, std::move(produce))) return false;
    status_ = status;
    return true;
  }
  int status() const { return status_; }
  void set_status(int s) { status_ = s; }

 private:
  ResponseWriter& w_;
  int status_ = 0;
};

// Sets the store's actor for one request and puts "member" back on every way out.
class actorScope {
 public:
  actorScope(Store& s, std::string_view actor) : s_(s) { s_.SetActor(actor); }
  ~actorScope() { s_.SetActor(kDefaultActor); }
  actorScope(const actorScope&) = delete;
  actorScope& operator=(const actorScope&) = delete;

 private:
  Store& s_;
};

// The ShapedHost of a running server: its lock, router, registers, store,
// pipeline, activity log and route counts, with shaper and schedule. The
// server must outlive every request served through it.
ShapedHost ServerShapedHost(ServerImpl& s, netShaper& shaper, Scheduler schedule) {
  ShapedHost h;
  h.mu = &s.mu;
  h.shaper = &shaper;
  h.resolve = [&s](const HttpRequest& req) { return s.router.Resolve(req.method, req.path); };
  h.net_rng = [&s]() -> Rng& { return s.regs.NetRng(); };
  h.set_actor = [&s](const HttpRequest& req) { s.store.SetActor(s.ActorFor(req.headers)); };
  h.reset_actor = [&s] { s.store.SetActor(kDefaultActor); };
  // The direct pipeline's steps between the actor and the event, writing into
  // the buffered answer.
  h.pipeline = [&s](HttpRequest& req, ResolveResult& res, ResponseWriter& w) {
    s.pipelineLocked(req, res, w);
  };
  h.event_time = [&s] { return FormatRFC3339(s.regs.Now()); };
  h.append_request = [&s](const std::string& at, MapRef data) {
    s.activity.Append(kEventRequest, at, std::move(data));
  };
  h.count_route = [](const std::string& method, const std::string& tmpl) {
    routeCountTable().countRoute(method, tmpl);
  };
  h.schedule = std::move(schedule);
  return h;
}

}  // namespace

bool ingressGate::admit(HttpRequest& req, HttpResponse* refusal) const {
  if (!enabled) return true;
  std::vector<std::string> values = req.headers.Values(kGatewayTokenHeader);
  bool ok = false;
  if (values.size() == 1) {
    auto got = text::Sha256(values.front());
    ok = CRYPTO_memcmp(got.data(), digest.data(), digest.size()) == 0;
  }
  if (!ok) {
    *refusal = PlainTextError(403, "Forbidden");
    return false;
  }
  req.headers.Del(kGatewayTokenHeader);
  return true;
}

std::map<std::string, RequestEncoding, std::less<>> indexRequestEncodings(
    const std::vector<RequestEncoding>& rows) {
  std::map<std::string, RequestEncoding, std::less<>> index;
  for (const RequestEncoding& row : rows) index[RouteKey(row.Method, row.Template)] = row;
  return index;
}

ServerImpl::ServerImpl(Server* self)
    : self_(self), regs(Time{kDefaultInitialClockUnix * 1000000000LL, 0}) {
  // Frames run on the timer task and take the state lock themselves; the
  // player is always called with the lock held, so it never runs one inline.
  tape = std::make_unique<TapePlayer>(
      [this](TapePlayer::TimePoint when, std::function<void()> fn) {
        timer.At(when, std::move(fn));
      },
      [this](std::uint64_t gen, const ScenarioFrame& frame) {
        std::lock_guard<StateLock> lock(mu);
        return ApplyTapeFrameLocked(
            *tape, gen, frame,
            [this](const ScenarioFrame& f) { return applyScenarioNetwork(f.NetworkRaw); },
            [this](std::string_view label, const Value& seed_doc) {
              return seedRaw(seedTarget(), label, seed_doc);
            },
            [this](const std::string& op, MapRef detail) {
              control(op, detail ? Value(std::move(detail)) : Value());
            });
      },
      [this](std::uint64_t gen, const std::string& op, MapRef detail) {
        std::lock_guard<StateLock> lock(mu);
        ControlIfLiveLocked(*tape, gen, op, std::move(detail),
                            [this](const std::string& o, MapRef d) {
                              control(o, d ? Value(std::move(d)) : Value());
                            });
      });
}

const std::vector<std::string>& ServerImpl::responseServiceHosts() const {
  return preserveURLs ? noHosts : serviceHosts;
}

std::string ServerImpl::ActorFor(const Headers& h) const {
  std::string a = actorFromHeaders(h, actorKeyHeader);
  return a.empty() ? std::string(kDefaultActor) : a;
}

void ServerImpl::routeBody(const std::string& method, const std::string& tmpl,
                           std::vector<std::string>* accepted, std::string* form_style) const {
  auto it = routeEnc.find(RouteKey(method, tmpl));
  if (it != routeEnc.end()) {
    *accepted = it->second.Accepted;
    *form_style = it->second.FormStyle;
  } else {
    *accepted = bodyAccepted;
    form_style->clear();
  }
}

void ServerImpl::writeNoRoute(ResponseWriter& w, const HttpRequest& req) {
  if (noRoute) {
    NoRouteAnswer a = noRoute(req.method, req.path);
    writeJSON(w, a.Status, a.Body);
    return;
  }
  writeJSON(w, 404,
            Value(Object({{"message", "No route in twin for " + req.method + " " + req.path}})));
}

void ServerImpl::stepCtx(Ctx& c) {
  store.SetActor(kDefaultActor);
  c.Store = &store;
  c.Regs = &regs;
  c.Egress = &egress;
  CtxAccess::body_policy(c) = bodyPolicy;
  CtxAccess::body_accepted(c) = bodyAccepted;
  CtxAccess::body_ct_selects(c) = bodyCTSelects;
  CtxAccess::actor_key_header(c) = actorKeyHeader;
  CtxAccess::identity_family(c) = identityFamily;
  CtxAccess::identity_field(c) = identityField;
  CtxAccess::auth(c) = auth;
}

void ServerImpl::RunStep(const std::string& name, const std::function<void(Ctx&)>& step) {
  std::lock_guard<StateLock> lock(mu);
  Ctx c;
  stepCtx(c);
  step(c);
  c.EndStep();
  control(name, Value());
  store.SetActor(kDefaultActor);
}

HttpResponse ServerImpl::serveControl(HttpRequest& req) {
  BufferedResponse w;
  {
    std::lock_guard<StateLock> lock(mu);
    actorScope actor(store, ActorFor(req.headers));
    controlPlane(w, req);
  }
  return w.Take();
}

void ServerImpl::prepareRequest(HttpRequest& req, ResolveResult& res, preparedRequest& p) const {
  if (!res.found) return;
  std::vector<std::string> accepted;
  std::string form_style;
  routeBody(res.method, res.tmpl, &accepted, &form_style);
  QueryValues query = ParseQuery(req.raw_query);
  p.cred = extractCredential(req.headers, query, req.body, auth);
  Ctx& c = p.ctx;
  std::string body = std::move(req.body);
  if (res.method_changed) {
    AliasArgs moved = aliasArguments(req, std::move(body), accepted);
    query = std::move(moved.query);
    body = std::move(moved.body);
    c.Headers = std::move(moved.headers);
  } else {
    c.Headers = req.headers;
  }
  p.key = RouteKey(res.method, res.tmpl);
  p.missing = answersMissingCredential(missingCred.get(), credRequired, p.key, auth, p.cred, nullptr);
  if (p.missing) return;
  c.Method = req.method;
  c.PathParams = std::move(res.params);
  c.Query = std::move(query);
  CtxAccess::raw_body(c) = std::move(body);
  CtxAccess::body_policy(c) = bodyPolicy;
  CtxAccess::body_accepted(c) = std::move(accepted);
  CtxAccess::body_ct_selects(c) = bodyCTSelects;
  CtxAccess::form_style(c) = std::move(form_style);
  CtxAccess::origin(c) = requestOrigin(req);
  CtxAccess::service_hosts(c) = responseServiceHosts();
  CtxAccess::actor_key_header(c) = actorKeyHeader;
  CtxAccess::identity_family(c) = identityFamily;
  CtxAccess::identity_field(c) = identityField;
  CtxAccess::auth(c) = auth;
  CtxAccess::set_credential(c, p.cred);
  // Decoding reads only the request, so it is done here rather than under the
  // lock when the handler first asks.
  if (!CtxAccess::raw_body(c).empty()) (void)c.BodyResult();
}

void ServerImpl::runPrepared(const HttpRequest& req, const ResolveResult& res, preparedRequest& p,
                             ResponseWriter& w) {
  if (!res.found) {
    writeNoRoute(w, req);
    return;
  }
  if (p.missing) {
    // The same test as in prepareRequest, now writing its answer: its result
    // is p.missing, already known.
    static_cast<void>(
        answersMissingCredential(missingCred.get(), credRequired, p.key, auth, p.cred, &w));
    return;
  }
  Ctx& c = p.ctx;
  c.Store = &store;
  c.Regs = &regs;
  c.Egress = &egress;
  CtxAccess::writer(c) = &w;
  res.handler(c);
  c.EndStep();
}

void ServerImpl::pipelineLocked(HttpRequest& req, ResolveResult& res, ResponseWriter& w) {
  preparedRequest p;
  prepareRequest(req, res, p);
  runPrepared(req, res, p, w);
}

HttpResponse ServerImpl::serveDirect(HttpRequest& req) {
  // The router is read-only once serving starts, and what is taken from the
  // request alone depends on nothing the lock guards: both happen before it.
  ResolveResult res = router.Resolve(req.method, req.path);
  const std::string actor = ActorFor(req.headers);
  preparedRequest prepared;
  prepareRequest(req, res, prepared);
  // The request's event is built before its turn; only its outcome is set
  // in it then. Events that the log lets go of are destroyed after the turn.
  MapRef event = requestEventData(req, res.tmpl, 0);
  std::vector<Event> released;
  BufferedResponse wire;
  {
    statusRecorder rec(wire);
    std::lock_guard<StateLock> lock(mu);
    actorScope scope(store, actor);
    runPrepared(req, res, prepared, rec);
    if (rec.status() == 0) rec.set_status(200);
    setRequestOutcome(*event, req, rec.status());
    activity.Append(kEventRequest, FormatRFC3339(regs.Now()), std::move(event), &released);
  }
  // The usage counts are the process's, not the world's: they need no turn.
  routeCountTable().countRoute(req.method, res.tmpl);
  // A deferred JSON body is encoded here, with the state lock released.
  return wire.Take();
}

void ServerImpl::ServeHTTP(HttpRequest req, std::function<void(HttpResponse)> done) {
  HttpResponse refusal;
  if (!ingress.admit(req, &refusal)) {
    done(std::move(refusal));
    return;
  }
  if (!req.path.starts_with(kControlPrefix)) {
    for (const mount& m : mounts) {
      if (req.path.starts_with(m.prefix)) {
        BufferedResponse w;
        m.handler(req, w);
        done(w.Take());
        return;
      }
    }
    if (net.enabled()) {
      // Shaping delays are timers on the timer task, never sleeps on this thread.
      ShapedHost host = ServerShapedHost(
          *this, net, [this](std::chrono::nanoseconds d, std::function<void()> fn) {
            timer.At(DeadlineAfter(d), std::move(fn));
          });
      host.log = [this](std::string_view line) { Log(std::string(line)); };
      serveShaped(std::move(host), std::move(req), std::move(done));
      return;
    }
    done(serveDirect(req));
    return;
  }
  done(serveControl(req));
}

ServerImpl::~ServerImpl() { mounts.clear(); }

Server::Server() : impl_(std::make_unique<ServerImpl>(this)) {}
Server::~Server() = default;

void Server::Handle(const std::string& method, const std::string& tmpl, Handler h) {
  impl_->router.Add(method, tmpl, std::move(h));
}

void Server::Serve(HttpRequest req, std::function<void(HttpResponse)> done) {
  impl_->ServeHTTP(std::move(req), std::move(done));
}

HttpResponse Server::ServeSync(HttpRequest req) {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  HttpResponse out;
  Serve(std::move(req), [&](HttpResponse r) {
    std::lock_guard<std::mutex> lock(m);
    out = std::move(r);
    ready = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return ready; });
  return out;
}

std::unique_ptr<Server> New(TwinSpec spec, std::string* error) {
  std::unique_ptr<Server> s(new Server());
  ServerImpl& d = s->impl();
  d.apiBasePaths = spec.APIBasePaths;
  d.serviceHosts = spec.ServiceHosts;
  d.preserveURLs = envOr("QUELVO_PRESERVE_SERVICE_URLS") == "1";
  d.store.SetActor(kDefaultActor);
  d.regs.Reset();

  std::string token = envOr("QUELVO_GATEWAY_TOKEN");
  d.ingress.enabled = !token.empty();
  if (d.ingress.enabled) d.ingress.digest = text::Sha256(token);
  token.assign(token.size(), '\0');

  d.routeEnc = indexRequestEncodings(spec.RequestEncodings);
  d.missingCred = spec.MissingCredentialAnswer;
  d.actorKeyHeader = spec.ActorKeyHeader;
  d.identityFamily = spec.IdentityFamily;
  d.identityField = spec.IdentityField;
  d.auth = spec.Auth;
  d.compatAuth = spec.CompatAuth;
  d.modelHash = spec.ModelHash;
  d.bodyPolicy = spec.BodyPolicy;
  d.bodyAccepted = spec.BodyAccepted;
  d.bodyCTSelects = spec.BodyCTSelects;
  d.compatBodyEnc = spec.CompatBodyEncoding;
  d.seedManifest = spec.Manifest;
  if (spec.SeedApplied) {
    // The configured hook sees a request-less step over the same store.
    d.seed.seed_applied = [impl = &d, hook = spec.SeedApplied](
                              Store&, Registers&, const std::vector<SeedChange>& changes) {
      Ctx c;
      impl->stepCtx(c);
      hook(c, changes);
      c.EndStep();
    };
  }
  d.seed.log = [impl = &d](const std::string& line) { impl->Log(line); };
  d.noRoute = spec.NoRoute;

  if (spec.ClockEpoch == "startup") {
    d.regs.SetInitialClock(RealNow());
    d.regs.Reset();
  } else if (!spec.ClockEpoch.empty() && spec.ClockEpoch != "fixed") {
    if (error) *error = "invalid clock epoch: " + spec.ClockEpoch;
    return nullptr;
  }

  d.seed.gate = parseSeedGateMode(envOr("QUELVO_SEED_GATE"));

  {
    ScenarioPacksResult packs = LoadScenarioPacks(spec.ScenarioPacks);
    d.scenarios = std::move(packs.scenarios);
    d.scenarioNames = std::move(packs.names);
    d.scenarioErr = std::move(packs.error);
  }
  if (spec.OwnerScoped) d.store.SetOwnerScoped(*spec.OwnerScoped);
  for (const StoreIndex& ix : spec.Indexes) d.store.DeclareIndex(ix);

  d.net.install(spec.Network, spec.Network ? "model" : "none");
  if (spec.Network) d.net.SetEnabled(spec.Network->EnabledByDefault);
  std::string net = envOr("QUELVO_NETWORK");
  if (net == "on" && d.net.profile()) d.net.SetEnabled(true);
  if (net == "off") d.net.SetEnabled(false);

  std::string retain = envOr("QUELVO_EGRESS_RETAIN");
  std::int64_t n = kDefaultEgressRetain;
  if (!retain.empty()) {
    std::optional<std::int64_t> v = text::ParseInt(retain);
    if (v && *v >= 0) n = *v;
  }
  d.egress.SetRetain(n);

  d.env = spec.Env;
  for (const char* name : {"QUELVO_NETWORK", "QUELVO_EGRESS_RETAIN", "QUELVO_SEED", "QUELVO_EVENTS",
                           "QUELVO_SEED_GATE"}) {
    std::string v = envOr(name);
    if (!v.empty()) d.env.push_back({name, v});
  }

  ServerImpl* impl = &d;
  d.egress.SetOnEmit([impl](const EgressEvent& e) {
    MapRef data = Object({{"effect", e.Effect},
                          {"type", e.Type},
                          {"payload", e.Payload ? Value(e.Payload) : Value()}});
    if (!e.Owner.empty()) (*data)["owner"] = e.Owner;
    impl->activity.Append(kEventEffect, FormatRFC3339(impl->regs.Now()), std::move(data));
  });

  for (const RouteAlias& a : spec.Aliases) {
    d.router.addAlias(a.Method, a.Template, a.Target, a.TargetMethod);
  }
  for (const std::string& k : spec.CredentialRequired) d.credRequired.insert(k);
  for (const MountSpec& m : spec.Mounts) d.mounts.push_back({m.Prefix, m.Build(*s)});
  for (auto& hook : spec.ExtraRoutes) hook(*s);
  return s;
}

}  // namespace twin
