// Writing JSON answers and rewriting service URLs to the request's origin.
#ifndef TWIN_SRC_ANSWER_H_
#define TWIN_SRC_ANSWER_H_

#include <string>
#include <string_view>
#include <vector>

#include "twin/http_types.h"
#include "twin/url.h"
#include "twin/value.h"

namespace twin {

// The fixed prefix of an answer that cannot be encoded.
inline constexpr std::string_view kEncodeFailurePrefix = "twin could not encode its response: ";

// Writes a complete JSON answer: compact, no HTML escaping, one newline,
// Content-Type "application/json". An unencodable value answers 500.
void writeJSON(ResponseWriter& w, int status, const Value& v);
// The body writeJSON writes for a value that encodes.
void appendJSONBody(const Value& v, std::string* out);
// Whether writeJSON would write the value's own body: false when it holds a
// NaN or an infinity anywhere.
bool encodesAsJSON(const Value& v);
// The same for a body already encoded by the caller (with its newline).
void writeEncodedJSON(ResponseWriter& w, int status, std::string_view body);

// "http(s)://host" of the request: https over TLS or when the first
// X-Forwarded-Proto equals "https" ignoring case; the Host as received, or
// "localhost".
std::string requestOrigin(const HttpRequest& req);

// Whether the URL's host (no port, no brackets, lower-cased) is a service host
// or a sub-domain of one.
bool onServiceHost(const URL& u, const std::vector<std::string>& hosts);

// The text with a service URL's scheme and host replaced by the origin's, or
// the text unchanged.
std::string rewriteServiceURL(std::string_view text, const std::vector<std::string>& hosts,
                              const URL& origin);

// The answer as the client sees it: every text that is a service URL
// rewritten, invalid UTF-8 replaced, maps sorted. Never fails: anything that
// cannot be rewritten comes back as it was.
Value rewriteServiceURLs(const Value& v, const std::vector<std::string>& hosts,
                         std::string_view origin);

// appendJSONBody(rewriteServiceURLs(v, hosts, origin), out), in one walk
// where it can: the texts are rewritten as they are written.
void appendRewrittenJSONBody(const Value& v, const std::vector<std::string>& hosts,
                             std::string_view origin, std::string* out);

// Link, Location and Content-Location header values rewritten; others kept.
std::string rewriteServiceHeader(std::string_view name, std::string_view value,
                                 const std::vector<std::string>& hosts, std::string_view origin);
std::string rewriteServiceLinks(std::string_view value, const std::vector<std::string>& hosts,
                                const URL& origin);

}  // namespace twin

#endif  // TWIN_SRC_ANSWER_H_
