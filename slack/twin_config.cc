/*
 * Assembles the twin's configuration record from the built routes, the embedded scenario document,
 * the manifest and the store indexes, then builds the server from it. newTwin registers the Web
 * API routes only after twin::New accepts the spec; the upload routes are added through the
 * extra-route hook instead.
 */
#include "slack/twin_config.h"

#include <string_view>

#include "slack/manifest.h"
#include "slack/methods/indexes.h"
#include "slack/routes.h"
#include "slack/upload.h"

// The built-in world's document, linked into the program (see world_blob.S).
extern "C" const char twin_world_design_studio_start[];
extern "C" const char twin_world_design_studio_end[];

namespace slack {

twin::ScenarioPack BuiltInPack() {
  twin::ScenarioPack pack;
  pack.Dir = "scenarios";
  // The document spans the two linked symbols; its length is their pointer difference, and the
  // length form of the string constructor keeps any NUL bytes inside it.
  pack.Files["scenarios/design_studio.json"] =
      std::string(twin_world_design_studio_start,
                  twin_world_design_studio_end - twin_world_design_studio_start);
  return pack;
}

twin::TwinSpec Spec() {
  // Aliases and credential keys are both derived from this one list, so they cover exactly the
  // routes registerRoutes will register.
  std::vector<RouteRow> routes = BuiltRoutes();
  twin::TwinSpec spec;
  spec.ModelHash = "sha256:78c1843184f8668193ae5d56b901fa23e102b4df1679a95633237e470388eb6e";
  spec.BodyAccepted = {"form", "json"};
  spec.BodyCTSelects = true;
  // Only this route has its request encoding limited, to form bodies.
  spec.RequestEncodings = {{"POST", "/files.getUploadURLExternal", {"form"}, ""}};
  spec.Aliases = AliasRows(routes);
  spec.APIBasePaths = {"/api"};
  spec.ServiceHosts = {kFileHost, kAPIHost};
  // A required route called with no credential answers status 200 with not_authed, the same status
  // gated refusals use.
  auto missing = std::make_shared<twin::MissingCredential>();
  missing->Status = 200;
  missing->Body = twin::Value(twin::Object({{"error", "not_authed"}, {"ok", false}}));
  spec.MissingCredentialAnswer = missing;
  spec.CredentialRequired = CredentialRequiredKeys(routes);
  spec.ClockEpoch = "startup";
  spec.IdentityFamily = "state_user";
  spec.IdentityField = "id";
  spec.Auth.Scheme = "bearer";
  // Tokens are told apart by prefix; the credential may also arrive as the form field "token".
  spec.Auth.Kinds = {{"bot", kBotTokenPrefix}, {"user", kUserTokenPrefix}};
  spec.Auth.Alternatives = {{"form", "token"}};
  spec.Manifest = Manifest();
  spec.NoRoute = NoRoute;
  spec.ScenarioPacks.push_back(BuiltInPack());
  spec.AddExtraRoutes(AddUploadRoutes);
  spec.Indexes = StoreIndexes();
  return spec;
}

std::unique_ptr<twin::Server> newTwin(std::string* error) {
  std::unique_ptr<twin::Server> s = twin::New(Spec(), error);
  // On a refused spec s is null and *error is set by twin::New, so no routes are registered.
  if (s) registerRoutes(*s);
  return s;
}

}  // namespace slack
