// The runtime's access to a Ctx's internal fields: the pipeline, the step
// builder and tests fill a context through this.
#ifndef TWIN_SRC_CTX_ACCESS_H_
#define TWIN_SRC_CTX_ACCESS_H_

#include <memory>
#include <string>
#include <vector>

#include "twin/ctx.h"

namespace twin {

class CtxAccess {
 public:
  static std::string& raw_body(Ctx& c) { return c.raw_body_; }
  static MapRef& body(Ctx& c) { return c.body_; }
  static bool& parsed(Ctx& c) { return c.parsed_; }
  static BodyDecode& decode(Ctx& c) { return c.decode_; }
  static std::string& body_policy(Ctx& c) { return c.body_policy_; }
  static std::vector<std::string>& body_accepted(Ctx& c) { return c.body_accepted_; }
  static bool& body_ct_selects(Ctx& c) { return c.body_ct_selects_; }
  static std::string& form_style(Ctx& c) { return c.form_style_; }
  static std::string& origin(Ctx& c) { return c.origin_; }
  static std::vector<std::string>& service_hosts(Ctx& c) { return c.service_hosts_; }
  static std::string& actor_key_header(Ctx& c) { return c.actor_key_header_; }
  static std::string& identity_family(Ctx& c) { return c.identity_family_; }
  static std::string& identity_field(Ctx& c) { return c.identity_field_; }
  static AuthSpec& auth(Ctx& c) { return c.auth_; }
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
