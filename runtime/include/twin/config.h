// The twin configuration record: what a service fills in before New
// assembles the running twin. Plain values and hooks; nothing here runs.
//
// Thread safety: a TwinSpec is read by New only, on one thread.
#ifndef TWIN_CONFIG_H_
#define TWIN_CONFIG_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "twin/auth.h"
#include "twin/http_types.h"
#include "twin/seed_manifest.h"
#include "twin/store.h"
#include "twin/value.h"

namespace twin {

class Ctx;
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

}  // namespace twin

#endif  // TWIN_CONFIG_H_
