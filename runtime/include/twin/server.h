// The twin configuration record, the running twin and its assembly.
//
// A service fills a TwinSpec, builds the Server with New, registers its
// routes with Handle and calls Run. Nothing here exposes an HTTP library.
//
// Thread safety: New, Handle and AddExtraRoutes run before serving, on one
// thread. Serve and Run are safe to call from the serving threads; one state
// lock inside the Server serialises every request's work on the world.
#ifndef TWIN_SERVER_H_
#define TWIN_SERVER_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "twin/auth.h"
#include "twin/ctx.h"
#include "twin/http_types.h"
#include "twin/seed_manifest.h"
#include "twin/store.h"
#include "twin/value.h"

namespace twin {

class Server;
struct NetworkProfile;

// Another method and path that resolves to a registered route. An empty
// TargetMethod keeps the alias's own method.
struct RouteAlias {
  std::string Method;
  std::string Template;
  std::string Target;
  std::string TargetMethod;
};

// The encodings one route accepts in place of BodyAccepted.
struct RequestEncoding {
  std::string Method;
  std::string Template;
  std::vector<std::string> Accepted;  // "form", "json"
  std::string FormStyle;              // "json_fields" or empty
};

// An HTTP handler served under a path prefix ahead of routing.
using HttpHandler = std::function<void(const HttpRequest&, ResponseWriter&)>;

struct MountSpec {
  std::string Prefix;
  std::function<HttpHandler(Server&)> Build;
};

struct MissingCredential {
  int Status = 0;
  Value Body;
};

struct EnvVar {
  std::string Name;
  std::string Value;
};

// A read-only collection of files (name -> bytes) and the directory in it
// that holds scenario files.
struct ScenarioPack {
  std::map<std::string, std::string> Files;
  std::string Dir;
};

struct NoRouteAnswer {
  int Status = 0;
  Value Body;
};

struct TwinSpec {
  std::string ClockEpoch;  // "", "fixed" or "startup"
  std::vector<RouteAlias> Aliases;
  std::vector<std::string> APIBasePaths;
  std::shared_ptr<const MissingCredential> MissingCredentialAnswer;
  std::vector<std::string> CredentialRequired;  // route keys "POST /chat.postMessage"
  std::vector<std::string> ServiceHosts;
  std::vector<MountSpec> Mounts;
  std::vector<std::function<void(Server&)>> ExtraRoutes;
  std::optional<std::map<std::string, std::string>> OwnerScoped;
  std::string IdentityFamily;
  std::string IdentityField;
  std::string ActorKeyHeader;
  AuthSpec Auth;
  bool CompatAuth = false;
  std::string ModelHash;
  std::string BodyPolicy;
  std::vector<std::string> BodyAccepted;
  bool BodyCTSelects = false;
  bool CompatBodyEncoding = false;
  std::vector<RequestEncoding> RequestEncodings;
  std::vector<ScenarioPack> ScenarioPacks;
  std::shared_ptr<const SeedManifest> Manifest;
  std::shared_ptr<const NetworkProfile> Network;
  std::function<NoRouteAnswer(const std::string& method, const std::string& path)> NoRoute;
  std::vector<EnvVar> Env;
  std::function<void(Ctx&, const std::vector<SeedChange>&)> SeedApplied;
  // The store indexes the handlers read, declared before the world is first
  // seeded and kept across resets.
  std::vector<StoreIndex> Indexes;

  // Appends a route-registering hook, called once by New.
  void AddExtraRoutes(std::function<void(Server&)> hook) { ExtraRoutes.push_back(std::move(hook)); }
};

class ServerImpl;

class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Appends a plain route. REQUIRES: not yet serving.
  void Handle(const std::string& method, const std::string& tmpl, Handler h);

  // Serves one request that was read whole, through the ingress gate and the
  // whole road, and calls done with the answer (possibly later, on another
  // thread, when network shaping delays it).
  void Serve(HttpRequest req, std::function<void(HttpResponse)> done);
  // Serve, waiting for the answer. For tests and tools.
  HttpResponse ServeSync(HttpRequest req);

  // Reads the command line and runs the program: prints identity lines,
  // probes a running twin, or boots the world and serves on default_addr
  // (or --addr) until a signal. Returns "" when the program ends normally,
  // else the error text that ends it.
  std::string Run(const std::string& default_addr, int argc, char** argv);

  ServerImpl& impl() { return *impl_; }

 private:
  friend std::unique_ptr<Server> New(TwinSpec spec, std::string* error);
  Server();
  std::unique_ptr<ServerImpl> impl_;
};

// Assembles the running twin. Returns null and sets *error for a
// configuration value that must stop the program ("invalid clock epoch: X").
std::unique_ptr<Server> New(TwinSpec spec, std::string* error);

// Wraps h: a usable credential of a known kind that is not in allowed gets
// the refusal (status and a JSON body text); every other request reaches h.
Handler CredentialGate(std::vector<std::string> allowed, std::string refusal_body,
                       int refusal_status, Handler h);

}  // namespace twin

#endif  // TWIN_SERVER_H_
