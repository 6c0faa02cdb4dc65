/*
 * Parses and rebuilds URLs, percent-escapes and unescapes each URL component, splits query and
 * form strings, and parses MIME media types. ParseURL strips the fragment and then splits off the
 * scheme, query, authority and path, unescaping each piece with the Mode for its component. It
 * keeps raw_path and raw_fragment only when escaping the decoded text would not give back the
 * input. URL::String reverses this, using those raw forms only while they still decode to the
 * stored fields. Escape, Unescape and ShouldEscape, driven by Mode, are the shared core for every
 * component. ForEachPair feeds both ParseQuery, which keeps the good pieces, and ParseFormPairs,
 * which fails on any bad one.
 */
#include "twin/url.h"

#include "twin/text.h"

namespace twin {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// The component an escape or unescape works on; each allows its own set of
// raw bytes.
enum class Mode { kPath, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned char Unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}
bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsOneOf(unsigned char c, std::string_view set) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}
// RFC 3986 sub-delims.
constexpr std::string_view kSubDelims = "!$&'()*+,;=";

// True when c must be written as %XX in this mode. Letters and digits never are. "/" stays raw in
// a path but is escaped in a query component; "?" is escaped in a path; "@" is escaped in
// userinfo.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Sub-delimiters, ":" for the port, brackets for IPv6 literals; "<", ">"
    // and '"' because a host cannot %-encode ASCII bytes.
    if (IsOneOf(c, kSubDelims) || IsOneOf(c, ":[]<>\"")) return false;
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // Hosts and zones reach the default case here, so "/", "?" and "@" end up escaped for them
      // by the final return.
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  // Only fragments also keep "!", "(", ")" and "*" raw; the other non-host modes escape them.
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Hex is uppercase. Example "a b/c": a query component gives "a+b%2Fc", and a path gives
// "a%20b/c".
std::string Escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else if (ShouldEscape(c, mode)) {
      out.push_back('%');
      // High nibble first: byte 0xE9 becomes "%E9".
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// The one %XX decoder; the mode chooses the variant. A query component reads
// "+" as a blank; a host may %-encode only non-ASCII bytes, plus "%25" for the
// zone of an IPv6 literal, and holds raw only the bytes it need not escape; a
// zone may encode what a host could hold raw. Any refusal fails the whole text.
std::optional<std::string> Unescape(std::string_view s, Mode mode) {
  const bool plus_is_blank = mode == Mode::kQueryComponent;
  const bool host_rules = mode == Mode::kHost || mode == Mode::kZone;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // A "%" needs two hex digits after it; "%4" at the end or "%zz" fails the whole text.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return std::nullopt;
      const unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      const bool zone_mark = s.substr(i, 3) == "%25";
      // Host mode refuses encoded ASCII: "%41" fails, "%C3" and "%25" pass.
      if (mode == Mode::kHost && v < 0x80 && !zone_mark) return std::nullopt;
      // A zone refuses an encoded byte that a host would have to escape, except a blank and "%25".
      if (mode == Mode::kZone && !zone_mark && v != ' ' && ShouldEscape(v, Mode::kHost)) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(v));
      i += 2;
    } else if (host_rules && c < 0x80 && ShouldEscape(c, mode)) {
      return std::nullopt;
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Whether s, written as is, is a valid encoding in this mode: the mode's raw
// bytes, the sub-delimiters, ":" "@" "[" "]", and %XX.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // A "%" passes here without checking its digits; the callers also unescape the text and
    // compare the result.
    if (IsOneOf(c, kSubDelims) || IsOneOf(c, ":@[]%")) continue;
    if (ShouldEscape(c, mode)) return false;
  }
  return true;
}

// Accepts an empty text, or ":" followed only by digits; a bare ":" passes, ":abc" fails, and the
// number's size is not checked.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsAlnum(c) && !IsOneOf(c, kSubDelims) && !IsOneOf(c, "-._:~%@")) return false;
  }
  return true;
}

// Example "[fe80::1%25en0]:8080": the part before the zone and "]:8080" use host rules, "%25en0"
// uses zone rules, and the result is "[fe80::1%en0]:8080".
std::optional<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // The last "]" is taken, and whatever follows it must be a port.
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!ValidOptionalPort(host.substr(close + 1))) return std::nullopt;
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = Unescape(host.substr(0, zone), Mode::kHost);
      auto h2 = Unescape(host.substr(zone, close - zone), Mode::kZone);
      auto h3 = Unescape(host.substr(close), Mode::kHost);
      if (!h1 || !h2 || !h3) return std::nullopt;
      return *h1 + *h2 + *h3;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return std::nullopt;
  }
  // The port, when present, is unescaped with the host and stays part of it.
  return Unescape(host, Mode::kHost);
}

bool ParseAuthority(std::string_view authority, URL& u) {
  // The last "@" splits the authority, so in "a@b@c" the userinfo is "a@b" (ValidUserinfo allows
  // "@") and the host is "c".
  const std::size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return false;
  u.host = std::move(*host);
  if (at == std::string_view::npos) return true;
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return false;
  // The password starts after the first ":", so "u:p:q" gives password "p:q".
  const std::size_t colon = userinfo.find(':');
  auto name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!name) return false;
  if (colon != std::string_view::npos) {
    auto password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password) return false;
    u.password = std::move(*password);
    // has_password tells "user:@" (an empty password) apart from "user@" (none).
    u.has_password = true;
  }
  u.username = std::move(*name);
  u.userinfo = std::string(userinfo);
  u.has_userinfo = true;
  return true;
}

// The scheme before the first ":", when the text starts with one. Fails
// only for a text that starts with ":".
bool SplitScheme(std::string_view s, std::string_view& scheme, std::string_view& rest) {
  scheme = {};
  rest = s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit, "+", "-" or "." in first place means the text has no scheme; the whole text is
      // the rest.
      if (i == 0) return true;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;
      scheme = s.substr(0, i);
      rest = s.substr(i + 1);
    }
    return true;
  }
  return true;
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Left trimming with the Unicode White_Space set.
std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty()) {
    // Decodes whole runes so that multi-byte spaces are removed too.
    const text::Rune r = text::DecodeRune(s);
    if (!text::IsSpaceRune(r.cp)) break;
    s.remove_prefix(r.size);
  }
  return s;
}

bool IsTSpecial(char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
      return true;
    default:
      return false;
  }
}
bool IsTokenChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  // Printable ASCII other than space and the tspecials.
  return c > 0x20 && c < 0x7F && !IsTSpecial(ch);
}

// The leading token of s, and the rest.
std::string_view ConsumeToken(std::string_view s, std::string_view& rest) {
  std::size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  rest = s.substr(n);
  return s.substr(0, n);
}

// A token or a quoted-string. A backslash escapes only a tspecial (a lone
// backslash before anything else is kept literally, as browsers send file
// paths); CR or LF inside quotes, or a missing end quote, fails.
bool ConsumeValue(std::string_view s, std::string& value, std::string_view& rest) {
  value.clear();
  if (s.empty() || s[0] != '"') {
    value = std::string(ConsumeToken(s, rest));
    // An empty token counts as failure.
    return !value.empty();
  }
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      rest = s.substr(i + 1);
      return true;
    }
    // In a quoted string, a backslash before a quote yields the quote alone, while "\a" keeps both
    // the backslash and the "a".
    if (c == '\\' && i + 1 < s.size() && IsTSpecial(s[i + 1])) {
      value.push_back(s[++i]);
      continue;
    }
    if (c == '\r' || c == '\n') return false;
    value.push_back(c);
  }
  // Reached only when no closing quote is found.
  return false;
}

// An RFC 2231 charset'language'value text; only us-ascii and utf-8.
std::optional<std::string> Decode2231(std::string_view v) {
  const std::size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  const std::size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  // The charset is compared in lowercase and the language between the quotes is ignored; the value
  // is unescaped in path mode, so "us-ascii'en'a%20b" gives "a b" and a "+" stays "+".
  const std::string charset = text::ToLower(v.substr(0, q1));
  if (charset != "us-ascii" && charset != "utf-8") return std::nullopt;
  return Unescape(v.substr(q2 + 1), Mode::kPath);
}

// Splits a query or form body into its pieces; `bad` is set for each
// malformed piece (a ";" or a bad escape), which is left out.
template <typename Emit>
void ForEachPair(std::string_view s, bool& bad, Emit emit) {
  bad = false;
  while (!s.empty()) {
    const std::size_t amp = s.find('&');
    // Pieces are split on "&"; a piece without "=" gets an empty value. Example "a=1&&b&c=%zz":
    // emits (a, "1") and (b, ""), skips the empty piece silently, and sets bad for c.
    const std::string_view piece = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
    if (piece.find(';') != std::string_view::npos) {
      bad = true;
      continue;
    }
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    auto key = QueryUnescape(piece.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                              : QueryUnescape(piece.substr(eq + 1));
    if (!key || !value) {
      bad = true;
      continue;
    }
    emit(std::move(*key), std::move(*value));
  }
}

}  // namespace

std::string QueryValues::Get(std::string_view name) const {
  auto it = v_.find(name);
  // Both a missing name and a name with no values give ""; use Has to tell them apart.
  if (it == v_.end() || it->second.empty()) return "";
  return it->second.front();
}

bool QueryValues::Has(std::string_view name) const { return v_.find(name) != v_.end(); }

const std::vector<std::string>& QueryValues::Values(std::string_view name) const {
  // A missing name gets a reference to a function-local static empty list, which stays valid after
  // return.
  static const std::vector<std::string> kNone;
  auto it = v_.find(name);
  return it == v_.end() ? kNone : it->second;
}

void QueryValues::Add(std::string name, std::string value) {
  // Appends, so earlier values for the name remain.
  v_[std::move(name)].push_back(std::move(value));
}

void QueryValues::Set(std::string name, std::string value) {
  auto& values = v_[std::move(name)];
  values.clear();
  values.push_back(std::move(value));
}

void QueryValues::Del(std::string_view name) {
  auto it = v_.find(name);
  if (it != v_.end()) v_.erase(it);
}

std::string QueryValues::Encode() const {
  std::string out;
  for (const auto& [name, values] : v_) {
    const std::string key = QueryEscape(name);
    for (const auto& value : values) {
      // Writes one key=value per value, joined by "&"; values of one name keep their order, and a
      // name with no values writes nothing.
      if (!out.empty()) out.push_back('&');
      out.append(key);
      out.push_back('=');
      out.append(QueryEscape(value));
    }
  }
  return out;
}

std::optional<FormPairs> ParseFormPairs(std::string_view s) {
  FormPairs pairs;
  bool bad = false;
  ForEachPair(s, bad, [&](std::string k, std::string v) {
    pairs.emplace_back(std::move(k), std::move(v));
  });
  // Any malformed piece fails the whole body; otherwise the pairs keep input order and duplicates.
  if (bad) return std::nullopt;
  return pairs;
}

QueryValues ParseQuery(std::string_view raw_query) {
  QueryValues values;
  bool bad = false;
  // Lenient: malformed pieces are dropped and the rest are kept; bad is not consulted.
  ForEachPair(raw_query, bad,
              [&](std::string k, std::string v) { values.Add(std::move(k), std::move(v)); });
  return values;
}

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

std::optional<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, Mode::kQueryComponent);
}

std::optional<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPath); }

std::string URL::Hostname() const {
  std::string_view h = host;
  const std::size_t colon = h.rfind(':');
  // Removes a trailing port, then brackets: "[::1]:80" gives "::1". For "[::1]", ":1]" is not a
  // port and is kept, and then the brackets are removed.
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) h = h.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::string URL::EscapedPath() const {
  // The raw form wins only while it still decodes to path, so setting a new path drops the old
  // spelling.
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto p = Unescape(raw_path, Mode::kPath);
    if (p && *p == path) return raw_path;
  }
  // "*" is returned as is.
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::kFragment)) {
    auto f = Unescape(raw_fragment, Mode::kFragment);
    if (f && *f == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::kFragment);
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) {
    out.append(scheme);
    out.push_back(':');
  }
  if (!opaque.empty()) {
    out.append(opaque);
  } else {
    if (!scheme.empty() || !host.empty() || has_userinfo) {
      // With omit_host, an empty host and no userinfo, "//" is skipped, so "file:/x" prints back
      // as it was parsed.
      if (!(omit_host && host.empty() && !has_userinfo)) {
        // "//" is written only when a host, path or userinfo follows; a scheme with no host and no
        // path gives just "scheme:".
        if (!host.empty() || !path.empty() || has_userinfo) out.append("//");
        if (has_userinfo) {
          out.append(Escape(username, Mode::kUserPassword));
          if (has_password) {
            out.push_back(':');
            out.append(Escape(password, Mode::kUserPassword));
          }
          out.push_back('@');
        }
        out.append(Escape(host, Mode::kHost));
      }
    }
    const std::string p = EscapedPath();
    // A path without a leading "/" after a host gets one: host "h" with path "p" gives "//h/p".
    if (!p.empty() && p[0] != '/' && !host.empty()) out.push_back('/');
    if (out.empty()) {
      // A first segment holding ":" would read as a scheme.
      const std::string_view first = std::string_view(p).substr(0, p.find('/'));
      if (first.find(':') != std::string_view::npos) out.append("./");
    }
    out.append(p);
  }
  if (force_query || !raw_query.empty()) {
    out.push_back('?');
    // raw_query is written as is; force_query keeps a bare "?" when the query is empty.
    out.append(raw_query);
  }
  if (!fragment.empty()) {
    out.push_back('#');
    out.append(EscapedFragment());
  }
  return out;
}

std::optional<URL> ParseURL(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Control bytes and DEL anywhere fail the whole parse.
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  URL u;
  std::string_view frag;
  // The fragment is split off at the first "#" before anything else, so a "?" in it is not taken
  // as a query.
  const std::size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    frag = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  if (s == "*") {
    u.path = "*";
  } else {
    std::string_view scheme, rest;
    if (!SplitScheme(s, scheme, rest)) return std::nullopt;
    u.scheme = text::AsciiLower(scheme);
    const std::size_t q = rest.find('?');
    // A "?" that ends the text sets force_query instead of storing an empty query.
    if (q != std::string_view::npos && q == rest.size() - 1) {
      u.force_query = true;
      rest.remove_suffix(1);
    } else if (q != std::string_view::npos) {
      u.raw_query = std::string(rest.substr(q + 1));
      rest = rest.substr(0, q);
    }
    bool done = false;
    // Without a leading "/", a scheme makes the rest opaque ("mailto:a@b" gives opaque "a@b");
    // without a scheme, a ":" in the first segment fails the parse.
    if (!HasPrefix(rest, "/")) {
      if (!u.scheme.empty()) {
        u.opaque = std::string(rest);  // rootless: kept as it is
        done = true;
      } else if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
        return std::nullopt;  // a relative path whose first segment holds ":"
      }
    }
    if (!done) {
      // "//" starts an authority after a scheme, or without a scheme unless the text starts with
      // "///", which stays a path.
      if ((!u.scheme.empty() || !HasPrefix(rest, "///")) && HasPrefix(rest, "//")) {
        std::string_view authority = rest.substr(2);
        rest = {};
        if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
          rest = authority.substr(slash);
          authority = authority.substr(0, slash);
        }
        u.has_authority = true;
        if (!ParseAuthority(authority, u)) return std::nullopt;
      } else if (!u.scheme.empty() && HasPrefix(rest, "/")) {
        // Records "scheme:/path" with no authority, so String does not add "//".
        u.omit_host = true;
      }
      auto path = Unescape(rest, Mode::kPath);
      if (!path) return std::nullopt;
      u.path = std::move(*path);
      // "/a%2Fb" decodes to "/a/b", which escapes back to "/a/b" and not the input, so raw_path
      // keeps "/a%2Fb".
      if (Escape(u.path, Mode::kPath) != rest) u.raw_path = std::string(rest);
    }
  }
  if (!frag.empty()) {
    auto f = Unescape(frag, Mode::kFragment);
    if (!f) return std::nullopt;
    u.fragment = std::move(*f);
    if (Escape(u.fragment, Mode::kFragment) != frag) u.raw_fragment = std::string(frag);
  }
  return u;
}

std::string MediaTypeLax(std::string_view content_type) {
  // No validation: "Text/HTML; charset=x" gives "text/html".
  return text::ToLower(text::TrimSpace(content_type.substr(0, content_type.find(';'))));
}

std::optional<MediaType> ParseMediaType(std::string_view v) {
  const std::string_view base = v.substr(0, v.find(';'));
  MediaType mt;
  // Lowercased before trimming; only the part before the first ";" is used.
  mt.type = std::string(text::TrimSpace(text::ToLower(base)));
  {
    std::string_view rest;
    const std::string_view type = ConsumeToken(mt.type, rest);
    if (type.empty()) return std::nullopt;
    // The subtype is optional: "text" alone passes; "text/" and "text/html x" fail.
    if (!rest.empty()) {
      if (rest[0] != '/') return std::nullopt;
      const std::string_view subtype = ConsumeToken(rest.substr(1), rest);
      if (subtype.empty() || !rest.empty()) return std::nullopt;
    }
  }
  // Parameters whose names hold "*" (RFC 2231), grouped by the name before it.
  std::map<std::string, std::map<std::string, std::string>> continuation;
  v.remove_prefix(base.size());
  while (!v.empty()) {
    v = TrimLeftSpace(v);
    if (v.empty()) break;
    // `; name = value`
    std::string_view rest = v;
    bool ok = false;
    std::string name, value;
    if (rest[0] == ';') {
      rest = TrimLeftSpace(rest.substr(1));
      name = text::ToLower(ConsumeToken(rest, rest));
      if (!name.empty()) {
        rest = TrimLeftSpace(rest);
        if (!rest.empty() && rest[0] == '=') {
          rest = TrimLeftSpace(rest.substr(1));
          std::string_view after;
          if (ConsumeValue(rest, value, after)) {
            rest = after;
            ok = true;
          }
        }
      }
    }
    if (!ok) {
      // A trailing ";" with only spaces around it ends the parameters; any other bad parameter
      // fails the whole parse.
      if (text::TrimSpace(v) == ";") break;  // one trailing ";" is allowed
      return std::nullopt;
    }
    std::map<std::string, std::string>* pmap = &mt.params;
    if (const std::size_t star = name.find('*'); star != std::string::npos) {
      // Names holding "*" are grouped by the part before it, so "title*0" and "title*1*" both go
      // under "title".
      pmap = &continuation[name.substr(0, star)];
    }
    // A repeated name fails, checked within the map it belongs to.
    if (pmap->count(name) != 0) return std::nullopt;  // duplicate parameter name
    (*pmap)[name] = std::move(value);
    v = rest;
  }
  for (const auto& [key, pieces] : continuation) {
    // A lone "title*" is decoded as RFC 2231; if that fails, the parameter is dropped.
    if (auto single = pieces.find(key + "*"); single != pieces.end()) {
      if (auto dec = Decode2231(single->second)) mt.params[key] = std::move(*dec);
      continue;
    }
    std::string joined;
    bool valid = false;
    // Joins "key*0", "key*1", and so on until the first missing number. A "*n*" piece is encoded:
    // piece 0 carries a charset, later ones are only percent-escaped, and pieces that fail to
    // decode are skipped.
    for (int n = 0;; ++n) {
      const std::string simple = key + "*" + std::to_string(n);
      if (auto it = pieces.find(simple); it != pieces.end()) {
        valid = true;
        joined.append(it->second);
        continue;
      }
      auto it = pieces.find(simple + "*");
      if (it == pieces.end()) break;
      valid = true;
      if (n == 0) {
        if (auto dec = Decode2231(it->second)) joined.append(*dec);
      } else if (auto dec = Unescape(it->second, Mode::kPath)) {
        joined.append(*dec);
      }
    }
    // Set only when piece 0 exists, and it replaces a plain parameter of the same name.
    if (valid) mt.params[key] = std::move(joined);
  }
  return mt;
}

}  // namespace twin
