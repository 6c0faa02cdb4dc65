#include "road/answer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/compact_list.h"
#include "twin/json.h"
#include "twin/text.h"

namespace twin {

void writeEncodedJSON(ResponseWriter& w, int status, std::string_view body) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(body);
}

namespace {

std::string encodeFailure(const std::string& error) {
  std::string msg;
  msg += "{\"message\":";
  json::AppendString(std::string(kEncodeFailurePrefix) + error, &msg);
  msg += "}\n";
  return msg;
}

}  // namespace

void writeJSON(ResponseWriter& w, int status, const Value& v) {
  std::string buf;
  buf.reserve(256);
  json::WriteResult r = json::Write(v, &buf);
  if (!r.ok) {
    writeEncodedJSON(w, 500, encodeFailure(r.error));
    return;
  }
  writeEncodedJSON(w, status, buf);
}

void appendJSONBody(const Value& v, std::string* out) {
  const std::size_t start = out->size();
  json::WriteResult r = json::Write(v, out);
  // Callers check encodesAsJSON first; should that ever disagree, the body
  // still says what went wrong.
  if (!r.ok) {
    out->resize(start);
    out->append(encodeFailure(r.error));
  }
}

bool encodesAsJSON(const Value& v) {
  if (!Value::AnyNonFinite()) return true;
  std::vector<const Value*> work{&v};
  while (!work.empty()) {
    const Value* cur = work.back();
    work.pop_back();
    switch (cur->kind()) {
      case Kind::kDouble:
        if (!std::isfinite(cur->double_value())) return false;
        break;
      case Kind::kList:
        // A list kept as text holds finite numbers only.
        if (cur->compact()) break;
        for (const Value& c : *cur->list()) {
          if (c.is_list() || c.is_map() || c.is_double()) work.push_back(&c);
        }
        break;
      case Kind::kMap:
        for (const auto& [k, c] : *cur->map()) {
          if (c.is_list() || c.is_map() || c.is_double()) work.push_back(&c);
        }
        break;
      default:
        break;
    }
  }
  return true;
}

std::string requestOrigin(const HttpRequest& req) {
  bool https = req.tls;
  if (!https) {
    std::vector<std::string> protos = req.headers.Values("X-Forwarded-Proto");
    if (!protos.empty() && text::EqualFold(protos.front(), "https")) https = true;
  }
  std::string origin = https ? "https://" : "http://";
  origin += req.host.empty() ? "localhost" : req.host;
  return origin;
}

bool onServiceHost(const URL& u, const std::vector<std::string>& hosts) {
  std::string host = text::ToLower(u.Hostname());
  for (const std::string& h : hosts) {
    std::string svc = text::ToLower(h);
    if (svc.empty()) continue;
    if (host == svc) return true;
    if (host.size() > svc.size() && host.ends_with(svc) &&
        host[host.size() - svc.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length,
// or -1 and 1 for an invalid byte.
// A rewrite candidate: lower-case http(s) scheme, no white space, no control
// character, none of < > " \.
bool isCandidate(std::string_view t) {
  if (!t.starts_with("https://") && !t.starts_with("http://")) return false;
  // An invalid byte reads as U+FFFD, which passes.
  for (size_t i = 0; i < t.size();) {
    const text::Rune r = text::DecodeRune(t.substr(i));
    i += r.size;
    const char32_t cp = r.cp;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return false;
    if (cp == '<' || cp == '>' || cp == '"' || cp == '\\') return false;
    if (text::IsSpaceRune(cp)) return false;
  }
  return true;
}

// False only when t cannot be a URL on a service host. A text of plain ASCII
// without escapes holds its host name as written, so a URL on a service host
// holds that host's name (in any case); any other text takes the full test.
bool mayNameServiceHost(std::string_view t, const std::vector<std::string>& hosts) {
  auto plain = [](std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x80 || c == '%'; });
  };
  auto same_fold = [](char a, char b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(a) == fold(b);
  };
  if (!plain(t)) return true;
  for (const std::string& h : hosts) {
    if (!plain(h)) return true;
    if (!h.empty() && std::search(t.begin(), t.end(), h.begin(), h.end(), same_fold) != t.end()) {
      return true;
    }
  }
  return false;
}

// True, with the rewritten text in *out, when s is a URL on a service host.
bool rewritesAsServiceURL(const std::string& s, const std::vector<std::string>& hosts,
                          const URL& origin, std::string* out) {
  if (!s.starts_with("http") || !mayNameServiceHost(s, hosts)) return false;
  std::string r = rewriteServiceURL(s, hosts, origin);
  if (r == s) return false;
  *out = std::move(r);
  return true;
}

bool needsRewrite(const std::string& s, const std::vector<std::string>& hosts, const URL& origin,
                  std::string* out) {
  std::string cur;
  bool changed = rewritesAsServiceURL(s, hosts, origin, &cur);
  const std::string& base = changed ? cur : s;
  if (!text::IsValidUtf8(base)) {
    cur = text::ToValidUtf8(base);
    changed = true;
  }
  if (changed) *out = std::move(cur);
  return changed;
}

enum class Scan { kUnchanged, kChanged, kKeysInvalid, kUnencodable, kTooDeep };

// One read-only walk: what the round trip would do to this value.
Scan scanValue(const Value& root, const std::vector<std::string>& hosts, const URL& origin) {
  struct Item {
    const Value* v;
    int depth;
  };
  std::vector<Item> work{{&root, 0}};
  Scan result = Scan::kUnchanged;
  bool keys_invalid = false;
  std::string scratch;
  // Trees read from compacted lists for this walk.
  std::vector<Value> fresh;
  while (!work.empty()) {
    Item it = work.back();
    work.pop_back();
    const Value& v = *it.v;
    switch (v.kind()) {
      case Kind::kDouble:
        if (!std::isfinite(v.double_value())) return Scan::kUnencodable;
        break;
      case Kind::kString:
        if (result == Scan::kUnchanged && needsRewrite(v.string_value(), hosts, origin, &scratch)) {
          result = Scan::kChanged;
        }
        break;
      case Kind::kList: {
        if (it.depth + 1 > json::kMaxDepth) return Scan::kTooDeep;
        const List* items = nullptr;
        if (const CompactList* c = v.compact()) {
          // Finite numbers only: what the round trip can change is a text
          // that begins with "http", invalid UTF-8, or the depth.
          if (c->TextServes(true, static_cast<std::size_t>(it.depth))) break;
          items = c->Tree(&fresh);
        }
        for (const Value& c : items ? *items : *v.list()) work.push_back({&c, it.depth + 1});
        break;
      }
      case Kind::kMap:
        if (it.depth + 1 > json::kMaxDepth) return Scan::kTooDeep;
        for (const auto& [k, c] : *v.map()) {
          if (!keys_invalid && !text::IsValidUtf8(k)) keys_invalid = true;
          work.push_back({&c, it.depth + 1});
        }
        break;
      default:
        break;
    }
  }
  if (keys_invalid) return Scan::kKeysInvalid;
  return result;
}

// Rewrites every text of a value that shares nothing with stored records.
void rewriteInPlace(Value& root, const std::vector<std::string>& hosts, const URL& origin) {
  std::vector<Value*> work{&root};
  std::string out;
  while (!work.empty()) {
    Value* v = work.back();
    work.pop_back();
    if (v->is_string()) {
      if (needsRewrite(v->string_value(), hosts, origin, &out)) *v = Value(std::move(out));
    } else if (v->is_list()) {
      for (Value& c : *v->list()) work.push_back(&c);
    } else if (v->is_map()) {
      for (auto& [k, c] : *v->map()) work.push_back(&c);
    }
  }
}

}  // namespace

std::string rewriteServiceURL(std::string_view text, const std::vector<std::string>& hosts,
                              const URL& origin) {
  if (!isCandidate(text)) return std::string(text);
  std::optional<URL> u = ParseURL(text);
  if (!u || u->host.empty() || !onServiceHost(*u, hosts)) return std::string(text);
  u->scheme = origin.scheme;
  u->host = origin.host;
  return u->String();
}

Value rewriteServiceURLs(const Value& v, const std::vector<std::string>& hosts,
                         std::string_view origin) {
  if (hosts.empty() || origin.empty() || v.is_null()) return v;
  std::optional<URL> o = ParseURL(origin);
  if (!o) return v;
  switch (scanValue(v, hosts, *o)) {
    case Scan::kUnchanged:
    case Scan::kUnencodable:
    case Scan::kTooDeep:
      return v;
    case Scan::kChanged: {
      Value copy = DeepCopy(v);
      rewriteInPlace(copy, hosts, *o);
      return copy;
    }
    case Scan::kKeysInvalid: {
      // Keys that change under UTF-8 replacement can collide or reorder: take
      // the literal encode and decode round trip.
      std::string buf;
      if (!json::Write(v, &buf, {false, false}).ok) return v;
      json::ReadResult r = json::ReadKeepingNumbers(buf);
      if (!r.ok) return v;
      rewriteInPlace(r.value, hosts, *o);
      return std::move(r.value);
    }
  }
  return v;
}

void appendRewrittenJSONBody(const Value& v, const std::vector<std::string>& hosts,
                             std::string_view origin, std::string* out) {
  std::optional<URL> o;
  if (!hosts.empty() && !origin.empty() && !v.is_null()) o = ParseURL(origin);
  if (!o) {
    appendJSONBody(v, out);
    return;
  }
  const std::size_t start = out->size();
  json::WriteOptions opts;
  opts.rewrite = [&hosts, &o](const std::string& text, std::string* rewritten) {
    return rewritesAsServiceURL(text, hosts, *o, rewritten);
  };
  json::WriteResult r = json::Write(v, out, opts);
  if (r.ok) return;
  out->resize(start);
  if (r.declined) {
    // Keys of invalid UTF-8 or a value nested too deep: the rewriting walk
    // decides what becomes of them.
    appendJSONBody(rewriteServiceURLs(v, hosts, origin), out);
    return;
  }
  out->append(encodeFailure(r.error));
}

std::string rewriteServiceLinks(std::string_view value, const std::vector<std::string>& hosts,
                                const URL& origin) {
  std::string out;
  bool quoted = false;
  bool at_start = true;
  size_t i = 0;
  while (i < value.size()) {
    char c = value[i];
    if (quoted) {
      out += c;
      if (c == '\\' && i + 1 < value.size()) {
        out += value[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') quoted = false;
      ++i;
      continue;
    }
    if (at_start && (c == ' ' || c == '\t')) {
      out += c;
      ++i;
      continue;
    }
    if (at_start && c == '<') {
      size_t close = value.find('>', i + 1);
      if (close == std::string_view::npos) {
        out.append(value.substr(i));
        return out;
      }
      out += '<';
      out += rewriteServiceURL(value.substr(i + 1, close - i - 1), hosts, origin);
      out += '>';
      i = close + 1;
      at_start = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      at_start = true;
      out += c;
      ++i;
      continue;
    }
    at_start = false;
    out += c;
    ++i;
  }
  return out;
}

std::string rewriteServiceHeader(std::string_view name, std::string_view value,
                                 const std::vector<std::string>& hosts, std::string_view origin) {
  if (hosts.empty() || origin.empty()) return std::string(value);
  std::optional<URL> o = ParseURL(origin);
  if (!o) return std::string(value);
  std::string lname = text::AsciiLower(name);
  if (lname == "link") return rewriteServiceLinks(value, hosts, *o);
  if (lname == "location" || lname == "content-location") {
    return rewriteServiceURL(value, hosts, *o);
  }
  return std::string(value);
}

}  // namespace twin
