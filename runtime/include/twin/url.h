// URL queries, form pairs, query escaping, absolute URLs and media types,
// following the reference platform's rules.
#ifndef TWIN_URL_H_
#define TWIN_URL_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twin {

// Query values: each name with its values in the order they came.
// Names are kept in ascending byte order. Intentionally copyable.
class QueryValues {
 public:
  // The first value of name, or "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // All values of name (empty when absent). Valid until the next change.
  const std::vector<std::string>& Values(std::string_view name) const;
  void Add(std::string name, std::string value);
  void Set(std::string name, std::string value);  // replaces every value
  void Del(std::string_view name);
  bool empty() const { return v_.empty(); }
  const std::map<std::string, std::vector<std::string>, std::less<>>& all() const { return v_; }
  // Sorted by name, values of one name in order, escaped with QueryEscape.
  std::string Encode() const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> v_;
};

// Pairs split on "&" (empty pieces skipped), each at its first "="; "+" is a
// blank; "%" needs two hex digits; a piece holding ";" is malformed.
// Ordered pairs, as they came.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
// Fails whole on any malformed piece (form bodies).
std::optional<FormPairs> ParseFormPairs(std::string_view s);
// Drops each malformed pair alone (URL queries).
QueryValues ParseQuery(std::string_view raw_query);

// Query-component escaping: A-Z a-z 0-9 - _ . ~ raw, blank as "+", others %XX
// (upper-case hex).
std::string QueryEscape(std::string_view s);
// Query-component decoding: "+" is a blank, "%" needs two hex digits (else
// nullopt); the bytes are kept as they are.
std::optional<std::string> QueryUnescape(std::string_view s);

// Percent-decoding of a request path ("+" stays "+"). Fails on a bad escape.
std::optional<std::string> PathUnescape(std::string_view s);

// A URL as the platform parses it. Intentionally copyable.
struct URL {
  std::string scheme;    // lower-cased
  std::string opaque;    // after "scheme:" when no "/" follows ("mailto:x" gives "x")
  std::string userinfo;  // raw, without "@" (String() writes it re-escaped)
  bool has_userinfo = false;
  std::string username;  // decoded
  std::string password;  // decoded
  bool has_password = false;
  std::string host;            // decoded, with its port, letter case kept
  std::string path;            // decoded
  std::string raw_path;        // as written, when it differs from the canonical form
  bool omit_host = false;      // "scheme:/path" without "//"
  bool force_query = false;    // a bare trailing "?"
  std::string raw_query;       // never validated or re-encoded
  std::string fragment;        // decoded
  std::string raw_fragment;    // as written, when it differs from the canonical form
  bool has_authority = false;  // "//" present

  // The host without its port and brackets.
  std::string Hostname() const;
  // The path as written when that is a valid encoding of `path`, else `path`
  // re-escaped (every byte but A-Z a-z 0-9 - _ . ~ $ & + , / : ; = @ as %XX).
  std::string EscapedPath() const;
  // The same rule for the fragment, where ? ! ( ) * also stay raw.
  std::string EscapedFragment() const;
  // scheme "://" [userinfo "@"] host, the escaped path, "?" and the raw query
  // when a "?" was present, "#" and the fragment when it is non-empty.
  std::string String() const;
};
// Fails on a control byte (below 0x20, or 0x7F), a bad %-escape in the host,
// userinfo, path or fragment, a bad byte in the host or userinfo, a port that
// is not all digits, a missing "]" or an empty scheme (":x").
std::optional<URL> ParseURL(std::string_view s);

// Lax media type: the text before the first ";", trimmed and lower-cased.
std::string MediaTypeLax(std::string_view content_type);

// Intentionally copyable.
struct MediaType {
  std::string type;                           // lower-cased, "type/subtype" or a bare type
  std::map<std::string, std::string> params;  // names lower-cased, values as decoded
};
// Strict parser: a token type with an optional "/" token subtype, then
// parameters `; name=value` (token or quoted-string values, RFC 2231
// continuations and charset-encoded values joined and decoded), one trailing
// ";" allowed. nullopt on any error, a duplicate parameter name included.
std::optional<MediaType> ParseMediaType(std::string_view content_type);

}  // namespace twin

#endif  // TWIN_URL_H_
