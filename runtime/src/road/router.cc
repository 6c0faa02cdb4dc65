/*
 * Resolves requests against routes kept in insertion order, with an index of parameter-free
 * templates keyed by upper-case method and slash-trimmed path. Resolve tries that index first,
 * else scans for the most specific template match. It then follows an alias to its plain target
 * and names parameters from the alias's own segments. validateAliases and the httproutes checks
 * vet aliases before serving. bodyFields and aliasArguments turn an alias request's body and query
 * into the arguments handed on, moving query values into a body when the body is empty.
 */
#include "road/router.h"

#include <algorithm>
#include <set>
#include <utility>

#include "road/body.h"
#include "twin/json.h"
#include "twin/text.h"

namespace twin {

namespace {

// Methods are compared in their upper-case form; the same mapping is used for
// rows and requests so that a row's method always equals its own upper case.
std::string upperMethod(std::string_view m) { return text::ToUpper(m); }

// Strips the braces of a segment that isParam accepted, so "{id}" gives "id"; callers pass only
// such segments.
std::string paramName(std::string_view seg) { return std::string(seg.substr(1, seg.size() - 2)); }

// The form type is written on a body rebuilt from the query; the JSON type also selects JSON
// decoding in bodyFields.
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
constexpr std::string_view kJSONType = "application/json";

}  // namespace

// Trims every leading and trailing slash before splitting, so "/a/b/" gives ["a","b"] and an
// all-slash path gives no segments.
std::vector<std::string> splitPath(std::string_view path) {
  std::size_t b = path.find_first_not_of('/');
  if (b == std::string_view::npos) return {};
  std::size_t e = path.find_last_not_of('/');
  std::string_view rest = path.substr(b, e - b + 1);
  std::vector<std::string> segs;
  for (std::string_view s : text::Split(rest, "/")) segs.emplace_back(s);
  return segs;
}

// At least two bytes with outer braces, so "{}" counts as a parameter with an empty name.
bool isParam(std::string_view seg) {
  return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
}

// Gives keys like "POST /chat.postMessage": upper-cased method, one space, the template unchanged.
std::string RouteKey(std::string_view method, std::string_view tmpl) {
  std::string key = upperMethod(method);
  key += ' ';
  key += tmpl;
  return key;
}

// Unlike RouteKey, drops the outer slashes, so "/a/b/" and "a/b" both key "GET a/b"; an all-slash
// path keys "GET " with nothing after the space.
std::string Router::literalKey(std::string_view upper_method, std::string_view path) {
  std::string key(upper_method);
  key += ' ';
  std::size_t b = path.find_first_not_of('/');
  if (b != std::string_view::npos) key += path.substr(b, path.find_last_not_of('/') - b + 1);
  return key;
}

// emplace keeps the first row on a duplicate key, so an earlier literal route wins the fast
// lookup; the index stores positions into routes_, which only grows.
void Router::append(route r) {
  const bool literal = std::none_of(r.segs.begin(), r.segs.end(), isParam);
  if (literal) literal_.emplace(literalKey(r.method, r.tmpl), routes_.size());
  routes_.push_back(std::move(r));
}

void Router::Add(std::string_view method, std::string_view tmpl, Handler handler) {
  route r;
  r.method = upperMethod(method);
  r.tmpl = std::string(tmpl);
  r.segs = splitPath(tmpl);
  r.handler = std::move(handler);
  append(std::move(r));
}

void Router::addAlias(std::string_view method, std::string_view tmpl, std::string_view target,
                      std::string_view target_method) {
  route r;
  r.method = upperMethod(method);
  r.tmpl = std::string(tmpl);
  r.segs = splitPath(tmpl);
  r.target = std::string(target);
  // An empty target method means the alias keeps its own method.
  r.target_method = target_method.empty() ? r.method : upperMethod(target_method);
  r.alias = true;
  append(std::move(r));
}

// At the first position where only one segment is a parameter, the literal side wins; equal kinds
// throughout give false, so among ties the route met first stays best.
bool Router::moreSpecific(const route& a, const route& b) {
  std::size_t n = std::min(a.segs.size(), b.segs.size());
  for (std::size_t i = 0; i < n; ++i) {
    bool pa = isParam(a.segs[i]);
    bool pb = isParam(b.segs[i]);
    if (pa != pb) return !pa;
  }
  return false;
}

ResolveResult Router::Resolve(std::string_view method, std::string_view path) const {
  const std::string m = upperMethod(method);
  std::vector<std::string> segs;
  const route* best = nullptr;
  // An exact literal hit needs no scan: no parameter route can beat it under moreSpecific.
  if (auto hit = literal_.find(literalKey(m, path)); hit != literal_.end()) {
    best = &routes_[hit->second];  // no parameters: segs stays empty
  } else {
    segs = splitPath(path);
    for (const route& r : routes_) {
      // Candidates need the same method and segment count; a parameter segment matches any request
      // segment.
      if (r.method != m || r.segs.size() != segs.size()) continue;
      bool match = true;
      for (std::size_t i = 0; i < segs.size() && match; ++i) {
        if (!isParam(r.segs[i]) && r.segs[i] != segs[i]) match = false;
      }
      if (!match) continue;
      if (best == nullptr || moreSpecific(r, *best)) best = &r;
    }
  }

  ResolveResult out;
  if (best == nullptr) return out;

  const route* plain = best;
  // An alias resolves to the first plain route with its target method and template; handler,
  // method and template reported are the target's.
  if (best->alias) {
    plain = nullptr;
    for (const route& r : routes_) {
      if (!r.alias && r.method == best->target_method && r.tmpl == best->target) {
        plain = &r;
        break;
      }
    }
    // An alias to a missing route hides its form; no other candidate stands in.
    if (plain == nullptr) return out;
  }

  // Names come from the matched route's segments and values from the request; after a literal hit
  // segs is empty and nothing is added.
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (isParam(best->segs[i])) out.params[paramName(best->segs[i])] = segs[i];
  }
  out.handler = plain->handler;
  out.method = plain->method;
  out.tmpl = plain->tmpl;
  // Set only when an alias leads to a target under another method, e.g. GET /x aliased to POST /x.
  out.method_changed = best->alias && plain->method != best->method;
  out.found = true;
  return out;
}

// Rows are sorted by template then method; stable_sort keeps insertion order for equal pairs.
// TargetMethod is filled only when it differs from the alias's method.
std::vector<RouteInfo> Router::Routes() const {
  std::vector<RouteInfo> rows;
  rows.reserve(routes_.size());
  for (const route& r : routes_) {
    RouteInfo info;
    info.Method = r.method;
    info.Template = r.tmpl;
    if (r.alias) {
      info.Target = r.target;
      if (r.target_method != r.method) info.TargetMethod = r.target_method;
    }
    rows.push_back(std::move(info));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const RouteInfo& a, const RouteInfo& b) {
    if (a.Template != b.Template) return a.Template < b.Template;
    return a.Method < b.Method;
  });
  return rows;
}

// Mount prefixes are checked before httproutes::Validate, as a plain string prefix of the alias
// template.
std::optional<std::string> Router::validateAliases(
    const std::vector<std::string>& mount_prefixes) const {
  std::vector<httproutes::Route> plain;
  std::vector<httproutes::Alias> aliases;
  for (const route& r : routes_) {
    if (r.alias) {
      aliases.push_back({r.method, r.tmpl, r.target, r.target_method});
    } else {
      plain.push_back({r.method, r.tmpl});
    }
  }
  for (const httproutes::Alias& a : aliases) {
    for (const std::string& prefix : mount_prefixes) {
      if (a.Template.starts_with(prefix)) {
        return "HTTP alias " + a.Template + " is shadowed by mount " + prefix;
      }
    }
  }
  return httproutes::Validate(plain, aliases);
}

namespace httproutes {

// Accepts only absolute templates free of query, fragment, backslash, doubled slashes and dot
// segments, and outside the reserved control path and its children.
std::optional<std::string> ValidatePath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find_first_of("?#\\") != std::string_view::npos ||
      path.find("//") != std::string_view::npos) {
    return "invalid HTTP path template " + text::Quote(path);
  }
  for (std::string_view seg : text::Split(path, "/")) {
    if (seg == "." || seg == "..") return "HTTP path contains a dot segment: " + text::Quote(path);
  }
  if (path == "/_quelvo" || path.starts_with("/_quelvo/")) {
    return "HTTP alias uses reserved control path " + text::Quote(path);
  }
  return std::nullopt;
}

// Replaces each parameter with "{}" after trimming outer slashes, so "/users/{id}/" and
// "users/{name}" both give "users/{}".
std::string Pattern(std::string_view tmpl) {
  std::size_t b = tmpl.find_first_not_of('/');
  if (b == std::string_view::npos) return "";
  std::size_t e = tmpl.find_last_not_of('/');
  std::string out;
  bool first = true;
  for (std::string_view seg : text::Split(tmpl.substr(b, e - b + 1), "/")) {
    if (!first) out += '/';
    first = false;
    out += isParam(seg) ? std::string_view("{}") : seg;
  }
  return out;
}

// Keeps parameter segments with braces, in order; Validate compares these lists, so an alias must
// repeat the target's names in the same order.
std::vector<std::string> params(std::string_view tmpl) {
  std::vector<std::string> out;
  for (std::string_view seg : text::Split(tmpl, "/")) {
    if (isParam(seg)) out.emplace_back(seg);
  }
  return out;
}

// Each route records its key and its shape; an alias must target an existing key and must not
// share a shape with a different route key. An accepted alias claims its shape, so a later alias
// of that shape must target the same key.
std::optional<std::string> Validate(const std::vector<Route>& routes,
                                    const std::vector<Alias>& aliases) {
  std::set<std::string> keys;
  std::map<std::string, std::string> shapes;  // shape key -> route key
  for (const Route& r : routes) {
    std::string key = r.Method + " " + r.Template;
    keys.insert(key);
    // Two routes of one shape leave the later one's key.
    shapes[r.Method + " " + Pattern(r.Template)] = std::move(key);
  }
  for (const Alias& a : aliases) {
    if (auto err = ValidatePath(a.Template)) return err;
    if (a.Method != text::ToUpper(a.Method) ||
        (!a.TargetMethod.empty() && a.TargetMethod != text::ToUpper(a.TargetMethod))) {
      return "HTTP alias " + a.Method + " " + a.Template + " names a method that is not upper-case";
    }
    std::string target_key = a.ResolvedMethod() + " " + a.Target;
    if (!keys.contains(target_key)) {
      return "HTTP alias " + a.Method + " " + a.Template + " targets missing route " + target_key;
    }
    if (params(a.Template) != params(a.Target)) {
      return "HTTP alias " + a.Template + " changes target path parameters of " + a.Target;
    }
    std::string shape = a.Method + " " + Pattern(a.Template);
    auto it = shapes.find(shape);
    if (it != shapes.end() && it->second != target_key) {
      return "HTTP alias " + a.Method + " " + a.Template + " conflicts with route " + it->second;
    }
    shapes[shape] = std::move(target_key);
  }
  return std::nullopt;
}

}  // namespace httproutes

// Decodes JSON when the media type says so or the body looks like JSON, else form pairs; a JSON
// body must be an object, and non-string members become compact JSON text, so {"n":1} gives n="1".
// Returns nullopt on bad input.
std::optional<QueryValues> bodyFields(std::string_view content_type, std::string_view body) {
  QueryValues fields;
  if (MediaTypeLax(content_type) == kJSONType || looksLikeJSON(body)) {
    json::ReadResult r = json::Read(body);
    if (!r.ok || !r.value.is_map()) return std::nullopt;
    for (const auto& [name, v] : *r.value.map()) {
      if (v.is_string()) {
        fields.Add(name, v.string_value());
      } else {
        fields.Add(name, json::ToString(v, {.html_escape = true, .newline = false}));
      }
    }
    return fields;
  }
  std::optional<FormPairs> pairs = ParseFormPairs(body);
  if (!pairs) return std::nullopt;
  for (auto& [name, value] : *pairs) fields.Add(std::move(name), std::move(value));
  return fields;
}

// A non-empty body stays as sent and its decodable fields fill names absent from the query. An
// empty body is rebuilt from the query: form-encoded when form is accepted or no list is given,
// else a JSON object.
AliasArgs aliasArguments(const HttpRequest& req, std::string body,
                         const std::vector<std::string>& accepted) {
  AliasArgs out{ParseQuery(req.raw_query), std::move(body), req.headers};
  if (!out.body.empty()) {
    std::optional<QueryValues> fields = bodyFields(out.headers.Get("Content-Type"), out.body);
    if (fields) {
      for (const auto& [name, values] : fields->all()) {
        // A name already in the query keeps only its query values.
        if (out.query.Has(name)) continue;
        for (const std::string& v : values) out.query.Add(name, v);
      }
    }
    return out;
  }
  if (out.query.empty()) return out;

  bool form_accepted =
      accepted.empty() || std::find(accepted.begin(), accepted.end(), "form") != accepted.end();
  if (form_accepted) {
    out.body = out.query.Encode();
    out.headers.Set("Content-Type", std::string(kFormType));
  } else {
    Map members;
    for (const auto& [name, values] : out.query.all()) {
      // JSON holds one string per name, the first value; later repeats are dropped.
      members.emplace(name, values.empty() ? std::string() : values.front());
    }
    out.body = json::ToString(Value(std::move(members)), {.html_escape = true, .newline = false});
    out.headers.Set("Content-Type", std::string(kJSONType));
  }
  return out;
}

}  // namespace twin
