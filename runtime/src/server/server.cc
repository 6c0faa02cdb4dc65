/*
 * Assembles a running twin from a spec and carries each HTTP request from arrival to answer. New
 * fills ServerImpl from the spec and environment variables. ServeHTTP first applies the ingress
 * gate, then sends "/_quelvo/" paths to the control plane under the state lock, a matching mount
 * prefix to its handler, and anything else down the staged request road in ServeRoad. The road
 * passes one shared RoadRequest through its stages, which run inline or later on the timer task
 * through Schedule. ServeSync blocks on that asynchronous path until the answer arrives.
 */
#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "road/answer.h"
#include "road/auth.h"
#include "road/ctx_access.h"
#include "road/request_event.h"
#include "server/server_impl.h"
#include "state/route_counts.h"
#include "twin/text.h"
#include "twin/time.h"

namespace twin {

namespace {

// admit strips this header once it accepts a request, so handlers and request events never see the
// token.
constexpr std::string_view kGatewayTokenHeader = "X-Quelvo-Gateway-Token";
// This prefix is tested before any mount, so a mount prefix cannot capture a control-plane path.
constexpr std::string_view kControlPrefix = "/_quelvo/";

// An unset variable and an empty one both give "", and every caller treats them alike.
std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Records the last status a handler set while the wire keeps the first.
class statusRecorder final : public ResponseWriter {
 public:
  explicit statusRecorder(ResponseWriter& w) : w_(w) {}
  Headers& Header() override { return w_.Header(); }
  // Every call overwrites the recorded status, so the event gets the handler's last status even
  // when the wire sent an earlier one.
  void WriteHeader(int status) override {
    status_ = status;
    w_.WriteHeader(status);
  }
  void Write(std::string_view bytes) override {
    // A body written with no status set counts as 200, the HTTP default; a status already recorded
    // is kept.
    if (status_ == 0) status_ = 200;
    w_.Write(bytes);
  }
  bool DeferBody(int status, std::function<void(std::string*)> produce) override {
    // The status is recorded only when the wire accepts the deferred body; on refusal the recorded
    // status stays as it was.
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
  // The destructor also runs when the control plane throws, so the store never keeps a request's
  // actor afterwards.
  ~actorScope() { s_.SetActor(kDefaultActor); }
  actorScope(const actorScope&) = delete;
  actorScope& operator=(const actorScope&) = delete;

 private:
  Store& s_;
};

// Sets the store's actor for one turn and puts "member" back on every way out.
class actorTurn {
 public:
  actorTurn(RoadServer& s, std::string_view actor) : s_(s) { s_.SetActor(actor); }
  ~actorTurn() { s_.SetActor(kDefaultActor); }
  actorTurn(const actorTurn&) = delete;
  actorTurn& operator=(const actorTurn&) = delete;

 private:
  RoadServer& s_;
};

using roadStep = void (*)(RoadServer&, const std::shared_ptr<RoadRequest>&);

// Runs step now, or after d through the server's scheduler.
void after(RoadServer& s, const std::shared_ptr<RoadRequest>& r, std::chrono::nanoseconds d,
           roadStep step) {
  // A zero or negative delay runs the step on the calling thread. With no shaping, every stage of
  // a request therefore runs inline.
  if (d <= std::chrono::nanoseconds::zero()) {
    step(s, r);
    return;
  }
  // The server is captured by reference and must outlive the timer. The shared_ptr keeps the
  // request alive through the delay.
  s.Schedule(d, [&s, r, step] {
    // No session surrounds a delayed step, so an exception is only logged. done is never called
    // here.
    try {
      step(s, r);
    } catch (const std::exception& e) {
      s.Log(std::string("quelvo: shaped request failed: ") + e.what());
    } catch (...) {
      s.Log("quelvo: shaped request failed: unknown exception");
    }
  });
}

// Stage 8, and before it the end of stage 7.
void finishRoad(RoadServer& s, const std::shared_ptr<RoadRequest>& r) {
  if (r->shaping) {
    r->shaping->Flush(r->wire);
    // A shaped request's event is appended only now, stamped with the time taken during its turn
    // and carrying the shaping buffer's status.
    s.AppendRequest(r->at, requestEventData(r->req, r->res.tmpl, r->shaping->status()), nullptr);
  }
  // The usage counts are the process's, not the world's: they need no turn.
  s.CountRoute(r->req.method, r->res.tmpl);
  // A deferred JSON body of an unshaped answer is encoded here.
  HttpResponse answer = r->wire.Take();
  // done is moved out of the request before it is called, so the request no longer holds the
  // callback while it runs.
  auto done = std::move(r->done);
  done(std::move(answer));
}

// Stage 5, under the lock. The direct answer's status recorder keeps the last
// status set for the event while the wire keeps the first (200 when none);
// the shaped buffer keeps the first for both, and 0 when none.
void turn(RoadServer& s, RoadRequest& r) {
  ShapingStage* shaping = r.shaping ? &*r.shaping : nullptr;
  statusRecorder rec(r.wire);
  // Shaped requests write into the shaping buffer, and unshaped ones go through the recorder to
  // the wire.
  ResponseWriter& w = shaping ? shaping->writer() : static_cast<ResponseWriter&>(rec);
  // An unshaped request's event is built before its turn; only its outcome
  // is set in it then. Events that the log lets go of are destroyed after
  // the turn.
  MapRef event = shaping ? nullptr : requestEventData(r.req, r.res.tmpl, 0);
  // Declared before the lock guard, so events the log releases are destroyed only after the lock
  // is released.
  std::vector<Event> released;
  std::lock_guard<StateLock> lock(s.stateLock());
  // Declared after the lock, so the actor is reset to the default while the lock is still held.
  actorTurn actor(s, r.actor);
  // A rejected shaped request gets the shaper's rejection, and its handler never runs.
  if (shaping && shaping->rejects()) {
    shaping->WriteRejection();
  } else {
    s.Run(r, w);
  }
  if (shaping) {
    // The event time is read under the lock, but the event is appended later in finishRoad, after
    // the out delay.
    r.at = s.EventTime();
    return;
  }
  // For example, a handler that writes nothing leaves status 0, and the event records 200.
  if (rec.status() == 0) rec.set_status(200);
  setRequestOutcome(*event, r.req, rec.status());
  s.AppendRequest(s.EventTime(), std::move(event), &released);
}

// Stages 5 to 7.
void turnAndOut(RoadServer& s, const std::shared_ptr<RoadRequest>& r) {
  turn(s, *r);
  if (!r->shaping) {
    finishRoad(s, r);
    return;
  }
  // Stage 6: the shaped answer's JSON body is encoded now, with the state
  // lock released, as an unshaped one is when it is taken.
  r->shaping->ProduceBody();
  // The out delay follows; when it is zero, finishRoad runs right away on this thread.
  after(s, r, r->shaping->out(), finishRoad);
}

}  // namespace

bool ingressGate::admit(HttpRequest& req, HttpResponse* refusal) const {
  // When no gateway token is configured, every request is admitted and its headers are left
  // untouched.
  if (!enabled) return true;
  std::vector<std::string> values = req.headers.Values(kGatewayTokenHeader);
  bool ok = false;
  // Exactly one header value is required; a missing header or a repeated one is refused.
  if (values.size() == 1) {
    auto got = text::Sha256(values.front());
    // Only SHA-256 digests are compared, never the raw token, and CRYPTO_memcmp takes the same
    // time wherever the bytes differ.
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
  // Rows are keyed by method and template. For two rows with the same key, the later row is
  // stored.
  for (const RequestEncoding& row : rows) index[RouteKey(row.Method, row.Template)] = row;
  return index;
}

ServerImpl::ServerImpl(Server* self)
    : self_(self), regs(Time{kDefaultInitialClockUnix * 1000000000LL, 0}) {
  // Frames run on the timer task and take the state lock themselves; the
  // player is always called with the lock held, so it never runs one inline.
  tape = std::make_unique<TapePlayer>(
      [this](TapePlayer::TimePoint when, std::function<void()> fn) {
        // Frames are scheduled on the timer task, so they never run on the thread that started the
        // tape.
        timer.At(when, std::move(fn));
      },
      [this](std::uint64_t gen, const ScenarioFrame& frame) {
        // Each frame takes the state lock itself because it runs on the timer task, outside any
        // request's turn.
        std::lock_guard<StateLock> lock(mu);
        return ApplyTapeFrameLocked(
            *tape, gen, frame,
            [this](const ScenarioFrame& f) { return applyScenarioNetwork(f.NetworkRaw); },
            [this](std::string_view label, const Value& seed_doc) {
              return seedRaw(seedTarget(), label, seed_doc);
            },
            [this](const std::string& op, MapRef detail) {
              // A null detail becomes an empty Value in the control event.
              control(op, detail ? Value(std::move(detail)) : Value());
            });
      },
      [this](std::uint64_t gen, const std::string& op, MapRef detail) {
        // The callback takes the state lock; ControlIfLiveLocked receives the tape generation, and
        // the control event is passed to control through the callback.
        std::lock_guard<StateLock> lock(mu);
        ControlIfLiveLocked(*tape, gen, op, std::move(detail),
                            [this](const std::string& o, MapRef d) {
                              control(o, d ? Value(std::move(d)) : Value());
                            });
      });
}

std::string ServerImpl::ActorFor(const Headers& h) const {
  std::string a = actorFromHeaders(h, policy.actor_key_header);
  // A request that names no actor runs as the default actor.
  return a.empty() ? std::string(kDefaultActor) : a;
}

const RequestEncoding* ServerImpl::routeEncoding(const std::string& method,
                                                 const std::string& tmpl) const {
  // The result points into routeEnc, which New fills once, so the pointer stays valid while
  // serving.
  auto it = routeEnc.find(RouteKey(method, tmpl));
  return it == routeEnc.end() ? nullptr : &it->second;
}

void ServerImpl::writeNoRoute(ResponseWriter& w, const HttpRequest& req) {
  // A configured no-route hook picks the status and body. Without one, the answer is a 404 whose
  // message names the method and path.
  if (noRoute) {
    NoRouteAnswer a = noRoute(req.method, req.path);
    writeJSON(w, a.Status, a.Body);
    return;
  }
  writeJSON(w, 404,
            Value(Object({{"message", "No route in twin for " + req.method + " " + req.path}})));
}

void ServerImpl::stepCtx(Ctx& c) {
  // A request-less step always runs as the default actor.
  store.SetActor(kDefaultActor);
  c.Store = &store;
  c.Regs = &regs;
  c.Egress = &egress;
  CtxAccess::policy(c) = &policy;
}

void ServerImpl::RunStep(const std::string& name, const std::function<void(Ctx&)>& step) {
  std::lock_guard<StateLock> lock(mu);
  Ctx c;
  stepCtx(c);
  // The order is step, EndStep, then the control event, so the event follows the step's effects.
  // The actor is reset to the default afterwards.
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
  // The lock and actor scope end before Take, so the buffered answer is taken outside the state
  // lock.
  return w.Take();
}

void ServerImpl::prepareRequest(HttpRequest& req, ResolveResult& res, preparedRequest& p) const {
  // An unrouted request leaves p untouched; runPrepared answers it with the no-route answer.
  if (!res.found) return;
  const RequestEncoding* enc = routeEncoding(res.method, res.tmpl);
  QueryValues query = ParseQuery(req.raw_query);
  // The credential is read from the original query and body before the body is moved out below.
  p.cred = extractCredential(req.headers, query, req.body, policy.auth);
  Ctx& c = p.ctx;
  std::string body = std::move(req.body);
  // When an alias changed the method, the arguments are rebuilt using the route's own accepted
  // encodings, or the policy's when the route has none.
  if (res.method_changed) {
    AliasArgs moved =
        aliasArguments(req, std::move(body), enc ? enc->Accepted : policy.body_accepted);
    query = std::move(moved.query);
    body = std::move(moved.body);
    c.Headers = std::move(moved.headers);
  } else {
    c.Headers = req.headers;
  }
  p.key = RouteKey(res.method, res.tmpl);
  // A null writer only tests for a missing credential; runPrepared writes the answer later under
  // the lock.
  p.missing = answersMissingCredential(missingCred.get(), credRequired, p.key, policy.auth, p.cred,
                                       nullptr);
  // When the credential is missing, the context stays unfilled because the handler will not run.
  if (p.missing) return;
  c.Method = req.method;
  c.PathParams = std::move(res.params);
  c.Query = std::move(query);
  CtxAccess::raw_body(c) = std::move(body);
  CtxAccess::policy(c) = &policy;
  CtxAccess::encoding(c) = enc;
  CtxAccess::origin(c) = requestOrigin(req);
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
        answersMissingCredential(missingCred.get(), credRequired, p.key, policy.auth, p.cred, &w));
    return;
  }
  Ctx& c = p.ctx;
  c.Store = &store;
  c.Regs = &regs;
  c.Egress = &egress;
  // The writer is attached only now, so any handler output goes to the writer chosen for this
  // turn.
  CtxAccess::writer(c) = &w;
  res.handler(c);
  c.EndStep();
}

void ServerImpl::Resolve(RoadRequest& r) {
  // The router is read-only once serving starts: no lock needed.
  r.res = router.Resolve(r.req.method, r.req.path);
  r.actor = ActorFor(r.req.headers);
}

void ServerImpl::Prepare(RoadRequest& r) { prepareRequest(r.req, r.res, r.prepared); }

void ServerImpl::Run(RoadRequest& r, ResponseWriter& w) {
  runPrepared(r.req, r.res, r.prepared, w);
}

std::string ServerImpl::EventTime() { return FormatRFC3339(regs.Now()); }

void ServerImpl::AppendRequest(const std::string& at, MapRef data, std::vector<Event>* released) {
  activity.Append(kEventRequest, at, std::move(data), released);
}

void ServerImpl::CountRoute(const std::string& method, const std::string& tmpl) {
  routeCountTable().countRoute(method, tmpl);
}

void ServerImpl::Schedule(std::chrono::nanoseconds d, std::function<void()> fn) {
  // Shaping delays are timers on the timer task, never sleeps on a session's thread.
  timer.At(DeadlineAfter(d), std::move(fn));
}

void ServeRoad(RoadServer& s, std::shared_ptr<RoadRequest> r) {
  s.Resolve(*r);
  if (r->shaping) {
    std::lock_guard<StateLock> lock(s.stateLock());
    // Drawing uses the network generator, which requires the state lock, so this brief lock is
    // separate from the turn's.
    r->shaping->Draw(r->res, s.NetRng());
  }
  // What is taken from the request alone depends on nothing the lock guards.
  if (!r->shaping || !r->shaping->rejects()) s.Prepare(*r);
  const std::chrono::nanoseconds in = r->shaping ? r->shaping->in() : std::chrono::nanoseconds(0);
  after(s, r, in, turnAndOut);
}

void ServerImpl::ServeHTTP(HttpRequest req, std::function<void(HttpResponse)> done) {
  HttpResponse refusal;
  // The gate comes before every route, so the control plane and the mounts also require the token.
  if (!ingress.admit(req, &refusal)) {
    done(std::move(refusal));
    return;
  }
  if (!req.path.starts_with(kControlPrefix)) {
    // Mounts are tried in spec order, and the first prefix that matches answers synchronously into
    // a buffer.
    for (const mount& m : mounts) {
      if (req.path.starts_with(m.prefix)) {
        BufferedResponse w;
        m.handler(req, w);
        done(w.Take());
        return;
      }
    }
    auto r = std::make_shared<RoadRequest>();
    r->req = std::move(req);
    r->done = std::move(done);
    // Shaping is chosen once, when the request arrives; switching the network later does not
    // affect a request already on the road.
    if (net.enabled()) r->shaping.emplace(net);
    ServeRoad(*this, std::move(r));
    return;
  }
  done(serveControl(req));
}

// Mounts are cleared before the other members are destroyed, so their tasks stop while the lock,
// logs and registry still exist.
ServerImpl::~ServerImpl() { mounts.clear(); }

Server::Server() : impl_(std::make_unique<ServerImpl>(this)) {}

ServerImpl& ImplOf(Server& s) { return *s.impl_; }

GatewayHost& GatewayHostOf(Server& s) { return ImplOf(s); }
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
  // The callback may run on another thread after a delay. The flag, set under the mutex, lets the
  // wait ignore spurious wakeups.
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
  ServerImpl& d = ImplOf(*s);
  d.apiBasePaths = spec.APIBasePaths;
  d.serviceHosts = spec.ServiceHosts;
  // Only the exact value "1" preserves service URLs; otherwise the answer's service hosts come
  // from the spec.
  d.preserveURLs = envOr("QUELVO_PRESERVE_SERVICE_URLS") == "1";
  if (!d.preserveURLs) d.policy.service_hosts = spec.ServiceHosts;
  d.store.SetActor(kDefaultActor);
  d.regs.Reset();

  std::string token = envOr("QUELVO_GATEWAY_TOKEN");
  d.ingress.enabled = !token.empty();
  if (d.ingress.enabled) d.ingress.digest = text::Sha256(token);
  // The token is overwritten with zeros once hashed; only its digest stays in the gate.
  token.assign(token.size(), '\0');

  d.routeEnc = indexRequestEncodings(spec.RequestEncodings);
  d.missingCred = spec.MissingCredentialAnswer;
  d.policy.actor_key_header = spec.ActorKeyHeader;
  d.policy.identity_family = spec.IdentityFamily;
  d.policy.identity_field = spec.IdentityField;
  d.policy.auth = spec.Auth;
  d.compatAuth = spec.CompatAuth;
  d.modelHash = spec.ModelHash;
  d.policy.body_policy = spec.BodyPolicy;
  d.policy.body_accepted = spec.BodyAccepted;
  d.policy.body_ct_selects = spec.BodyCTSelects;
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

  // "startup" sets the clock to the real time at boot. An empty value or "fixed" keeps the default
  // clock, and any other value fails New with a null result.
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
  // "on" enables shaping only when a profile is installed, and "off" always disables it. Any other
  // value keeps the spec's default.
  if (net == "on" && d.net.profile()) d.net.SetEnabled(true);
  if (net == "off") d.net.SetEnabled(false);

  std::string retain = envOr("QUELVO_EGRESS_RETAIN");
  std::int64_t n = kDefaultEgressRetain;
  if (!retain.empty()) {
    std::optional<std::int64_t> v = text::ParseInt(retain);
    // A value that is not an integer, or is negative, keeps kDefaultEgressRetain; zero is
    // accepted.
    if (v && *v >= 0) n = *v;
  }
  d.egress.SetRetain(n);

  d.env = spec.Env;
  // Each of these variables that is set to a non-empty value is added after the spec's own
  // entries.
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
    // The owner field is added only when the effect has an owner.
    if (!e.Owner.empty()) (*data)["owner"] = e.Owner;
    impl->activity.Append(kEventEffect, FormatRFC3339(impl->regs.Now()), std::move(data));
  });

  for (const RouteAlias& a : spec.Aliases) {
    d.router.addAlias(a.Method, a.Template, a.Target, a.TargetMethod);
  }
  for (const std::string& k : spec.CredentialRequired) d.credRequired.insert(k);
  // Each mount handler is built against the server being assembled, in spec order, which is also
  // the order of matching.
  for (const MountSpec& m : spec.Mounts) d.mounts.push_back({m.Prefix, m.Build(*s)});
  // Extra route hooks run last, when routes, aliases and mounts are already in place.
  for (auto& hook : spec.ExtraRoutes) hook(*s);
  return s;
}

}  // namespace twin
