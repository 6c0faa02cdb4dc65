/*
 * Serves the operator's control requests. Each request is counted first, then checked against its
 * path's allowed methods. It is then answered by the routes listing, the version report, or
 * controlPlaneShared's reset, network and ws-drop handlers, with a 404 for any other path. Network
 * updates and ws-drops are recorded through control() as activity-log events carrying the
 * operation name and a detail object.
 */
#include "server/control.h"

#include <optional>
#include <utility>

#include "road/answer.h"
#include "road/router.h"
#include "server/server_impl.h"
#include "state/route_counts.h"
#include "twin/time.h"

namespace twin {

namespace {

// The separator goes before every item but the first, so {"GET", "POST"} gives "GET, POST" and an
// empty list gives "".
std::string joinMethods(const std::vector<std::string_view>& methods) {
  std::string out;
  for (std::string_view m : methods) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  return out;
}

Value textList(const std::vector<std::string>& items) {
  auto l = std::make_shared<List>();
  l->reserve(items.size());
  for (const std::string& s : items) l->emplace_back(s);
  return Value(std::move(l));
}

Value intList(const std::vector<std::int64_t>& items) {
  auto l = std::make_shared<List>();
  l->reserve(items.size());
  for (std::int64_t i : items) l->emplace_back(static_cast<long long>(i));
  return Value(std::move(l));
}

void writeMessage(ResponseWriter& w, int status, std::string message) {
  writeJSON(w, status, Value(Object({{"message", std::move(message)}})));
}

}  // namespace

const std::vector<ControlMethods>& controlMethods() {
  // The table is allocated once and never deleted, so references returned by controlMethods stay
  // valid for the rest of the program.
  static const std::vector<ControlMethods>* table = new std::vector<ControlMethods>{
      {kControlReset, {"POST"}},
      {kControlWsDrop, {"POST"}},
      {kControlNetwork, {"GET", "POST"}},
  };
  return *table;
}

// This is a linear search of the table. Paths not listed (routes, version and unknown paths) yield
// null, so for example any method on "/_quelvo/version" reaches versionReport.
const std::vector<std::string_view>* allowedMethods(std::string_view path) {
  for (const ControlMethods& c : controlMethods()) {
    if (c.path == path) return &c.methods;
  }
  return nullptr;
}

bool guardMethod(ResponseWriter& w, const HttpRequest& req,
                 const std::vector<std::string_view>* allowed) {
  // A null table means the path has no method restriction, so the request passes on.
  if (allowed == nullptr) return false;
  for (std::string_view m : *allowed) {
    // The comparison is exact, so "post" on the reset path is refused.
    if (m == req.method) return false;
  }
  // For example, DELETE on the network path gets Allow "GET, POST" and "DELETE /_quelvo/network is
  // not allowed — this endpoint takes GET, POST".
  const std::string joined = joinMethods(*allowed);
  w.Header().Set("Allow", joined);
  writeMessage(w, 405,
               req.method + " " + req.path + " is not allowed — this endpoint takes " + joined);
  return true;
}

void countControl(std::string_view method, std::string_view path) {
  // Every path outside routes, version and the method table maps to the same "control:(unknown)"
  // key, so arbitrary paths share one count.
  const bool served =
      path == kControlRoutes || path == kControlVersion || allowedMethods(path) != nullptr;
  routeCountTable().countRoute(
      method, std::string("control:") + (served ? std::string(path) : std::string("(unknown)")));
}

void badBody(ResponseWriter& w, std::string_view what, std::string_view error) {
  std::string message = "body must be " + std::string(what);
  if (!error.empty()) message += " — " + std::string(error);
  writeMessage(w, 400, std::move(message));
}

std::string decode(const HttpRequest& req, json::FieldSet& f) {
  // An empty body never reaches the decoder, so a bodiless ws-drop answers 400 "body must be … —
  // request body is empty".
  if (req.body.empty()) return std::string(kEmptyBody);
  return f.Decode(req.body);
}

Value versionReport(const ServerImpl& s) {
  const BuildInfo& b = Build();
  Value env;
  // With no variables set, env keeps its default-constructed Value rather than becoming an empty
  // list.
  if (!s.env.empty()) {
    auto l = std::make_shared<List>();
    for (const EnvVar& e : s.env) l->emplace_back(Object({{"name", e.Name}, {"value", e.Value}}));
    env = Value(std::move(l));
  }
  std::shared_ptr<const NetworkProfile> profile = s.net.profile();
  std::int64_t endpoints = 0;
  // The count stays 0 when there is no profile or the profile has no endpoint list.
  if (profile && profile->Endpoints)
    endpoints = static_cast<std::int64_t>(profile->Endpoints->size());
  MapRef network = Object({{"enabled", s.net.enabled()},
                           {"endpoints", static_cast<long long>(endpoints)},
                           {"profile_digest", s.net.digest()}});
  return Value(Object({
      {"api_base_paths", textList(s.apiBasePaths)},
      {"auth_scheme", s.policy.auth.Scheme},
      {"body_accepted", textList(s.policy.body_accepted)},
      {"body_ct_selects", s.policy.body_ct_selects},
      {"commit", b.commit},
      {"compat_auth", s.compatAuth},
      {"compat_body_encoding", s.compatBodyEnc},
      {"contract", kContract},
      {"credential_required", static_cast<long long>(s.credRequired.size())},
      {"egress_retain", static_cast<long long>(s.egress.Retain())},
      {"env", std::move(env)},
      {"initial_clock", FormatRFC3339(s.regs.initial_clock())},
      {"model_hash", s.modelHash},
      {"network", Value(std::move(network))},
      {"preserve_service_urls", s.preserveURLs},
      {"product", b.product},
      {"service_hosts", textList(s.serviceHosts)},
      {"version", b.version},
      {"world", b.world},
  }));
}

std::string routeListing(const Router& r) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  w.Key("routes");
  w.BeginArray();
  for (const RouteInfo& info : r.Routes()) {
    w.BeginObject();
    w.Key("method");
    w.String(info.Method);
    w.Key("template");
    w.String(info.Template);
    if (!info.Target.empty()) {
      w.Key("target");
      w.String(info.Target);
    }
    if (!info.TargetMethod.empty()) {
      w.Key("target_method");
      w.String(info.TargetMethod);
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  // A newline is appended after the closing brace of the object.
  out.push_back('\n');
  return out;
}

void ServerImpl::control(const std::string& op, Value detail) {
  // The event is stamped with the registry clock, regs.Now(), formatted as RFC 3339.
  activity.Append(kEventControl, FormatRFC3339(regs.Now()),
                  Object({{"op", op}, {"detail", std::move(detail)}}));
}

void ServerImpl::controlPlane(ResponseWriter& w, const HttpRequest& req) {
  countControl(req.method, req.path);
  // Counting happens before this guard, so refused methods are still counted.
  if (guardMethod(w, req, allowedMethods(req.path))) return;
  if (req.path == kControlRoutes) {
    writeEncodedJSON(w, 200, routeListing(router));
    return;
  }
  if (req.path == kControlVersion) {
    writeJSON(w, 200, versionReport(*this));
    return;
  }
  controlPlaneExtra(w, req);
}

void ServerImpl::controlPlaneExtra(ResponseWriter& w, const HttpRequest& req) {
  if (controlPlaneShared(w, req)) return;
  writeMessage(w, 404, std::string(kUnknownControlEndpoint) + req.path);
}

bool ServerImpl::controlPlaneShared(ResponseWriter& w, const HttpRequest& req) {
  if (req.path == kControlReset) {
    // A failed reset answers 500 with the error prefixed by "reset: ". A successful reset answers
    // 204 with no body, and no control event is appended here.
    if (std::string err = resetBaselineLocked(); !err.empty()) {
      writeMessage(w, 500, "reset: " + err);
      return true;
    }
    w.WriteHeader(204);
    return true;
  }

  if (req.path == kControlNetwork) {
    // The guard lets only GET and POST through on this path, so anything that is not GET is
    // handled as the update.
    if (req.method == "GET") {
      std::string out;
      if (!net.StateJSON(&out)) {
        writeMessage(w, 500, std::string(kEncodeFailurePrefix) + "json: unsupported value");
        return true;
      }
      writeEncodedJSON(w, 200, out);
      return true;
    }
    // On an error the body is refused with 400 and no control event is recorded; the event and the
    // 204 follow only a successful update.
    if (std::string err = net.setNetworkJSON(req.body, "control"); !err.empty()) {
      writeMessage(w, 400, std::move(err));
      return true;
    }
    control("network", Value(Object({{"enabled", net.enabled()}, {"digest", net.digest()}})));
    w.WriteHeader(204);
    return true;
  }

  if (req.path == kControlWsDrop) {
    bool all = false;
    bool graceful = false;
    std::optional<std::vector<std::int64_t>> connections;
    std::optional<std::vector<std::string>> tickers;
    json::FieldSet f;
    f.Bool("all", &all);
    f.IntList("connections", &connections);
    f.StringList("tickers", &tickers);
    f.Bool("graceful", &graceful);
    if (std::string err = decode(req, f); !err.empty()) {
      badBody(w, kWsDropShape, err);
      return true;
    }
    // {"connections": []} alone selects nothing and gets 400, as does {"graceful": true}, while
    // {"all": false, "tickers": ["X"]} passes.
    const bool selects =
        all || (connections && !connections->empty()) || (tickers && !tickers->empty());
    if (!selects) {
      badBody(w, kWsDropShape, "");
      return true;
    }
    // Absent lists are passed to ws.drop as empty vectors.
    std::vector<std::int64_t> dropped =
        ws.drop(all, connections.value_or(std::vector<std::int64_t>{}),
                tickers.value_or(std::vector<std::string>{}), graceful);
    // The event keeps an absent list as a default Value, separate from an empty list, while the
    // response carries only the dropped ids.
    control("ws-drop", Value(Object({
                           {"all", all},
                           {"connections", connections ? intList(*connections) : Value()},
                           {"tickers", tickers ? textList(*tickers) : Value()},
                           {"graceful", graceful},
                           {"dropped", intList(dropped)},
                       })));
    writeJSON(w, 200, Value(Object({{"dropped", intList(dropped)}})));
    return true;
  }
  // Returning false makes controlPlaneExtra answer 404 for the path.
  return false;
}

}  // namespace twin
