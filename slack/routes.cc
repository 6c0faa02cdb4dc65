/*
 * Builds the route table from every method row, sorted by HTTP method and then path, and derives
 * from it the registered handlers, the alias rows, the credential-required keys and the answer for
 * unknown paths. Each table row's handler refers to its method row inside a function-local static
 * vector, so that row outlives every request that runs it.
 */
#include "slack/routes.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "slack/methods/families.h"

namespace slack {

const std::vector<RouteRow>& RouteTable() {
  // The rows live as long as the program: each route's handler runs its row.
  static const std::vector<preamble::Method> kMethods = [] {
    std::vector<preamble::Method> all = AllMethods();
    // Comparing string_view pairs orders by text rather than by pointer, so "GET" rows come before
    // "POST" rows and each group is in ascending path order.
    std::sort(all.begin(), all.end(), [](const preamble::Method& a, const preamble::Method& b) {
      return std::tuple(std::string_view(a.method), std::string_view(a.path)) <
             std::tuple(std::string_view(b.method), std::string_view(b.path));
    });
    return all;
  }();
  static const std::vector<RouteRow> kTable = [] {
    std::vector<RouteRow> table;
    for (const preamble::Method& m : kMethods) {
      // The lambda captures m by reference into the static kMethods, which is never resized after
      // it is built, so the reference stays valid.
      table.push_back({m.method, m.path, m.gate,
                       [&m](twin::Ctx& ctx) { preamble::Run(ctx, m); }});
    }
    return table;
  }();
  return kTable;
}

std::vector<RouteRow> BuiltRoutes() {
  std::vector<RouteRow> out;
  for (const RouteRow& r : RouteTable()) {
    if (r.handler) out.push_back(r);
  }
  return out;
}

std::vector<twin::RouteAlias> AliasRows(const std::vector<RouteRow>& routes) {
  std::vector<twin::RouteAlias> rows;
  for (const RouteRow& r : routes) {
    std::string m = r.method;
    // For example, GET /team.info gains POST /team.info, GET /api/team.info and POST
    // /api/team.info, all resolving to /team.info; the other-verb rows carry the route's own
    // method.
    std::string other = m == "GET" ? "POST" : "GET";
    std::string api = std::string("/api") + r.path;
    rows.push_back({other, r.path, r.path, m});
    rows.push_back({m, api, r.path, ""});
    rows.push_back({other, api, r.path, m});
  }
  std::sort(rows.begin(), rows.end(), [](const twin::RouteAlias& a, const twin::RouteAlias& b) {
    return std::tie(a.Method, a.Template) < std::tie(b.Method, b.Template);
  });
  return rows;
}

std::vector<std::string> CredentialRequiredKeys(const std::vector<RouteRow>& routes) {
  std::vector<std::string> keys;
  for (const RouteRow& r : routes) {
    std::string key = std::string(r.method) + " " + r.path;
    // This is the one route left out, so api.test answers without a credential.
    if (key != "POST /api.test") keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

void registerRoutes(twin::Server& s) {
  for (const RouteRow& r : BuiltRoutes()) {
    // gate is a C string, so a non-empty first byte means a token kind is named; a refused token
    // gets status 200 with kNotAllowedTokenType.
    if (*r.gate) {
      s.Handle(r.method, r.path, twin::CredentialGate({r.gate}, kNotAllowedTokenType, 200, r.handler));
    } else {
      s.Handle(r.method, r.path, r.handler);
    }
  }
}

twin::NoRouteAnswer NoRoute(const std::string&, const std::string& path) {
  std::string_view rest = path;
  // Both "/api/chat.x" and "/chat.x" report "chat.x" as req_method.
  if (rest.starts_with("/api/")) rest.remove_prefix(5);
  if (rest.starts_with("/")) rest.remove_prefix(1);
  return {200, twin::Value(twin::Object(
                   {{"ok", false}, {"error", "unknown_method"}, {"req_method", std::string(rest)}}))};
}

}  // namespace slack
