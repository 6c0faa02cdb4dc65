// The router: plain routes and alias rows, resolution of a request's method
// and path, the start-up checks on alias rows, and the moving of arguments
// between query and body when an alias changes the method.
//
// Thread safety: Add and addAlias run before serving, on one thread. Once
// serving starts the Router is only read (Resolve, Routes, validateAliases),
// from any number of threads, without a lock.
#ifndef TWIN_SRC_ROUTER_H_
#define TWIN_SRC_ROUTER_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "twin/ctx.h"
#include "twin/http_types.h"
#include "twin/url.h"

namespace twin {

// Splits a path into segments: every leading and trailing "/" is removed, an
// empty rest gives no segments, otherwise the rest is split at every "/" and
// inner empty segments stay ("/a//b/" gives "a", "", "b").
std::vector<std::string> splitPath(std::string_view path);

// A segment of at least two characters that begins with "{" and ends with "}".
bool isParam(std::string_view segment);

// One row of the route listing. Target and TargetMethod are empty for a plain
// route; TargetMethod is empty when it equals Method. Intentionally copyable.
struct RouteInfo {
  std::string Method;
  std::string Template;
  std::string Target;
  std::string TargetMethod;
};

// What Resolve found. When found is false the other fields are empty.
struct [[nodiscard]] ResolveResult {
  Handler handler;
  std::map<std::string, std::string> params;  // captured by the matched row's template
  std::string method;                         // the plain route's own method (upper case)
  std::string tmpl;                           // the plain route's own template
  bool method_changed = false;                // an alias row with another method matched
  bool found = false;
};

class Router {
 public:
  Router() = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Appends a plain route; the method is upper-cased. Nothing is validated:
  // a duplicate is appended like any other route.
  void Add(std::string_view method, std::string_view tmpl, Handler handler);

  // Appends an alias row that resolves to the plain route target_method
  // target (an empty target_method means the alias's own method). Both
  // methods are upper-cased.
  void addAlias(std::string_view method, std::string_view tmpl, std::string_view target,
                std::string_view target_method);

  // Matches the method (any letter case) and the decoded path against every
  // row in order. A literal beats a parameter at the first position where
  // the two rows differ in that way; among equally specific rows the earlier
  // wins. An alias row resolves to the first plain route with its target
  // method and template, or to nothing (no other row is tried).
  ResolveResult Resolve(std::string_view method, std::string_view path) const;

  // Every row, sorted by template and then method (byte order).
  std::vector<RouteInfo> Routes() const;

  // The start-up checks on the alias rows: none may begin with a mount prefix
  // (prefixes in mount order), then Validate over all rows. Returns the first
  // error text, or nullopt when the table is sound.
  [[nodiscard]] std::optional<std::string> validateAliases(
      const std::vector<std::string>& mount_prefixes) const;

 private:
  struct route {
    std::string method;
    std::string tmpl;
    std::vector<std::string> segs;
    std::string target;         // empty for a plain route
    std::string target_method;  // alias rows only
    Handler handler;            // plain routes only
    bool alias = false;
  };

  // Whether a is more specific than b: at the first position where exactly one
  // of the two rows has a parameter, the one with the literal there.
  static bool moreSpecific(const route& a, const route& b);

  // Appends r, and indexes it when it has no parameter.
  void append(route r);
  // "METHOD path" with the path's outer slashes cut: the rows' segments
  // joined again, for rows and requests alike.
  static std::string literalKey(std::string_view upper_method, std::string_view path);

  std::vector<route> routes_;
  // The first row without parameters for each literal key. Such a row is
  // the most specific of all rows that match its path, so a request it
  // matches is resolved without trying every row.
  std::unordered_map<std::string, std::size_t> literal_;
};

// The route key: the upper-case method, a blank and the template.
std::string RouteKey(std::string_view method, std::string_view tmpl);

// The validation records and functions. Errors are returned as their exact
// texts; nullopt means no error.
namespace httproutes {

struct Route {
  std::string Method;
  std::string Template;
};

struct Alias {
  std::string Method;
  std::string Template;
  std::string Target;
  std::string TargetMethod;
  // TargetMethod, or Method when TargetMethod is empty.
  const std::string& ResolvedMethod() const { return TargetMethod.empty() ? Method : TargetMethod; }
};

// Checks every alias in order and returns the first broken rule's text:
// its template's ValidatePath error, "HTTP alias M T names a method that is
// not upper-case", "HTTP alias M T targets missing route K", "HTTP alias T
// changes target path parameters of X", "HTTP alias M T conflicts with route K".
[[nodiscard]] std::optional<std::string> Validate(const std::vector<Route>& routes,
                                                  const std::vector<Alias>& aliases);

// "invalid HTTP path template %q", "HTTP path contains a dot segment: %q" or
// "HTTP alias uses reserved control path %q".
[[nodiscard]] std::optional<std::string> ValidatePath(std::string_view path);

// The template's shape: trimmed of "/", each parameter segment as "{}"
// ("/upload/v1/{ticket}" gives "upload/v1/{}").
std::string Pattern(std::string_view tmpl);

// The parameter segments, braces included, in order (split without trimming).
std::vector<std::string> params(std::string_view tmpl);

}  // namespace httproutes

// The arguments a handler sees after an alias changed the method.
struct [[nodiscard]] AliasArgs {
  QueryValues query;
  std::string body;
  Headers headers;
};

// Moves arguments between query and body for an alias that changed the
// method. The request's query is parsed afresh (a malformed pair is dropped
// alone) and its headers copied; the request itself is not changed. A
// non-empty body lends its fields to query names that are missing; an empty
// body with a non-empty query gets a body built from the query (a form, or a
// JSON object when accepted encodings are listed and none is "form"), and the
// copied Content-Type names it. The query keeps its own entries in every case.
AliasArgs aliasArguments(const HttpRequest& req, std::string body,
                         const std::vector<std::string>& accepted);

// The fields of a body as query values: JSON when the lax media type is
// "application/json" or the body looks like JSON, else a form. Returns nullopt
// for a JSON body that is not one object and for a form with a malformed piece.
// A JSON member that is not a text becomes its compact JSON text with < > &
// escaped.
std::optional<QueryValues> bodyFields(std::string_view content_type, std::string_view body);

}  // namespace twin

#endif  // TWIN_SRC_ROUTER_H_
