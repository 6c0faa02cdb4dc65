// How credentials are presented to a twin.
#ifndef TWIN_AUTH_H_
#define TWIN_AUTH_H_

#include <functional>
#include <string>
#include <vector>

namespace twin {

// A token kind and the key prefix that tells it ("bot", "xoxb-").
struct CredentialKind {
  std::string Name;
  std::string Prefix;
};

// An alternative way of presenting the credential, such as a form field
// (Scheme "form", Param "token").
struct CredentialTransport {
  std::string Scheme;
  std::string Param;
};

struct AuthSpec {
  std::string Scheme;  // "none", "bearer" (or empty), "basic", "query", "header"
  std::string Header;  // default "Authorization"
  std::string Param;   // the query parameter for "query"
  std::string KeyPrefix;
  std::string BasicPassword;  // "empty": a basic password must be empty
  std::vector<CredentialKind> Kinds;
  std::vector<CredentialTransport> Alternatives;
};

// The credential taken from a request as it came in.
struct Credential {
  std::string key;
  bool valid = false;
  bool presented = false;
};

class Ctx;

// Wraps h (a Handler, twin/ctx.h): a usable credential of a known kind that is
// not in allowed gets the refusal (status and a JSON body text); every other
// request reaches h.
std::function<void(Ctx&)> CredentialGate(std::vector<std::string> allowed, std::string refusal_body,
                                         int refusal_status, std::function<void(Ctx&)> h);

}  // namespace twin

#endif  // TWIN_AUTH_H_
