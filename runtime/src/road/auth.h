// Credentials: where a request carries its key, whether the missing-
// credential answer applies, and which actor a request acts for.
//
// CredentialGate is declared in twin/auth.h and implemented in auth.cc.
//
// All functions are pure and thread-compatible.
#ifndef TWIN_SRC_AUTH_H_
#define TWIN_SRC_AUTH_H_

#include <set>
#include <string>
#include <string_view>

#include "twin/auth.h"
#include "twin/http_types.h"
#include "twin/config.h"
#include "twin/url.h"

namespace twin {

// The header naming the actor a request acts for.
inline constexpr std::string_view kActorHeader = "X-Quelvo-Actor";
// The actor when a request names none.
inline constexpr std::string_view kDefaultActor = "member";

// The key read from the primary carrier (auth.Header, default Authorization,
// or the query parameter auth.Param under "query"), and whether it was read
// correctly. The key may be empty even when valid.
struct [[nodiscard]] PrimaryKey {
  std::string key;
  bool valid = false;
};
PrimaryKey primaryCredential(const Headers& headers, const QueryValues& query,
                             const AuthSpec& auth);

// Whether the primary carrier's first value looks like a credential: the
// scheme's word and a non-blank rest for "bearer" and "basic", a non-empty
// header value for "header", a non-blank parameter for "query".
bool primaryCredentialPresented(const Headers& headers, const QueryValues& query,
                                const AuthSpec& auth);

// The credential of a request as it came in. A carrier given more than once
// is presented but unusable. Only when the primary carrier is absent
// altogether is the form-field alternative read: from a body whose
// Content-Type strictly parses as application/x-www-form-urlencoded; a body
// that does not parse as a form presents nothing.
[[nodiscard]] Credential extractCredential(const Headers& headers, const QueryValues& query,
                                           std::string_view body, const AuthSpec& auth);

// Whether the pipeline answers with the configured missing-credential answer
// instead of calling the handler: there is an answer, route_key is in
// required, the scheme is not "none" and nothing was presented (validity
// plays no part). When it returns true and w is not null, the answer has been
// written to w through the JSON answer writer.
[[nodiscard]] bool answersMissingCredential(const MissingCredential* answer,
                                            const std::set<std::string, std::less<>>& required,
                                            std::string_view route_key, const AuthSpec& auth,
                                            const Credential& cred, ResponseWriter* w);

// X-Quelvo-Actor's first value when not empty, else the first value of
// actor_key_header (when named) when not empty, else "member".
std::string actorFromHeaders(const Headers& headers, std::string_view actor_key_header);

}  // namespace twin

#endif  // TWIN_SRC_AUTH_H_
