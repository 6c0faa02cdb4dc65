// The control plane: the operator's JSON endpoints under "/_quelvo/".
//
// ServerImpl::controlPlane (server_impl.h) runs one control request under the
// state lock; this header holds its tables, texts and the pieces it is made
// of, for the control plane itself and its tests.
//
// Thread safety: the tables are constant. guardMethod, badBody and decode
// only touch their arguments; countControl takes the route-count table's own
// lock; versionReport and routeListing REQUIRE the state lock.
#ifndef TWIN_SRC_CONTROL_H_
#define TWIN_SRC_CONTROL_H_

#include <string>
#include <string_view>
#include <vector>

#include "twin/http_types.h"
#include "twin/json.h"
#include "twin/value.h"

namespace twin {

class Router;
class ServerImpl;

inline constexpr std::string_view kControlRoutes = "/_quelvo/routes";
inline constexpr std::string_view kControlVersion = "/_quelvo/version";
inline constexpr std::string_view kControlReset = "/_quelvo/reset";
inline constexpr std::string_view kControlNetwork = "/_quelvo/network";
inline constexpr std::string_view kControlWsDrop = "/_quelvo/ws-drop";

inline constexpr std::string_view kUnknownControlEndpoint = "unknown control endpoint ";
inline constexpr std::string_view kEmptyBody = "request body is empty";
// What a ws-drop body must be (after "body must be ").
inline constexpr std::string_view kWsDropShape =
    "{all: true} | {connections: [id, …]} | {tickers: [ticker, …]}, plus graceful?: bool";

// A served control path and the methods it takes (exact, case-sensitive).
struct ControlMethods {
  std::string_view path;
  std::vector<std::string_view> methods;
};
// reset [POST], ws-drop [POST], network [GET, POST].
const std::vector<ControlMethods>& controlMethods();
// The methods of path, or null when the path takes every method.
const std::vector<std::string_view>* allowedMethods(std::string_view path);

// When allowed is set and does not hold the request's method: answers 405
// with Allow (the methods joined by ", ") and {"message": "M P is not allowed
// — this endpoint takes A"}, and returns true. Otherwise false.
bool guardMethod(ResponseWriter& w, const HttpRequest& req,
                 const std::vector<std::string_view>* allowed);

// Counts a control request as "METHOD control:<path>" for the served paths,
// else "METHOD control:(unknown)".
void countControl(std::string_view method, std::string_view path);

// 400 {"message": "body must be " what [" — " error]}.
void badBody(ResponseWriter& w, std::string_view what, std::string_view error);

// Decodes the request's body into f. Returns "" on success, kEmptyBody for
// an empty body, else the decoder's error.
[[nodiscard]] std::string decode(const HttpRequest& req, json::FieldSet& f);

// The 19-key version report of the server.
Value versionReport(const ServerImpl& s);

// {"routes":[{"method","template","target","target_method"},...]} with a
// newline, each entry in that field order, the last two left out when empty,
// entries ordered by template, then method.
std::string routeListing(const Router& r);

}  // namespace twin

#endif  // TWIN_SRC_CONTROL_H_
