// The Web API route table of this twin and what is derived from it: the
// alias rows that give every method its four forms and the set of routes
// that need a credential.
#ifndef SLACK_ROUTES_H_
#define SLACK_ROUTES_H_

#include <string>
#include <vector>

#include "twin/server.h"

namespace slack {

struct RouteRow {
  const char* method;  // "GET" or "POST"
  const char* path;    // "/chat.postMessage"
  const char* gate;    // the one token kind let through, or "" for a bare handler
  twin::Handler handler;  // empty while the method is not built
};

// Every Web API method, in registration order: GET routes, then POST routes,
// each in ascending path order.
const std::vector<RouteRow>& RouteTable();

// The rows whose handlers exist.
std::vector<RouteRow> BuiltRoutes();

// Three alias rows per route, in ascending order of method and then template.
std::vector<twin::RouteAlias> AliasRows(const std::vector<RouteRow>& routes);

// The route keys of every route but POST /api.test, in ascending order.
std::vector<std::string> CredentialRequiredKeys(const std::vector<RouteRow>& routes);

// The refusal of a gated route.
inline constexpr char kNotAllowedTokenType[] = "{\"error\":\"not_allowed_token_type\",\"ok\":false}";

// Registers the built routes with Handle, gated ones through CredentialGate.
void registerRoutes(twin::Server& s);

// This twin's answer to a request that resolves to no route.
twin::NoRouteAnswer NoRoute(const std::string& method, const std::string& path);

}  // namespace slack

#endif  // SLACK_ROUTES_H_
