// The runtime's access to a Ctx's internal fields: the pipeline, the step
// builder and tests fill a context through this.
#ifndef TWIN_SRC_CTX_ACCESS_H_
#define TWIN_SRC_CTX_ACCESS_H_

#include <memory>
#include <string>
#include <utility>

#include "road/request_policy.h"
#include "twin/ctx.h"

namespace twin {

class CtxAccess {
 public:
  static std::string& raw_body(Ctx& c) { return c.raw_body_; }
  static MapRef& body(Ctx& c) { return c.body_; }
  static bool& parsed(Ctx& c) { return c.parsed_; }
  static BodyDecode& decode(Ctx& c) { return c.decode_; }
  // The server's policy. REQUIRES: not null, and it outlives the context and
  // its answers.
  static const RequestPolicy*& policy(Ctx& c) { return c.policy_; }
  // The route's own encodings, or null for the policy's. REQUIRES: it
  // outlives the context.
  static const RequestEncoding*& encoding(Ctx& c) { return c.encoding_; }
  static std::string& origin(Ctx& c) { return c.origin_; }
  // Sets the credential taken by the pipeline from the request as received.
  static void set_credential(Ctx& c, Credential cred) {
    c.has_credential_ = true;
    c.credential_ = std::move(cred);
  }
  static ResponseWriter*& writer(Ctx& c) { return c.w_; }
  static std::unique_ptr<StepState>& step(Ctx& c) { return c.step_; }
};

}  // namespace twin

#endif  // TWIN_SRC_CTX_ACCESS_H_
