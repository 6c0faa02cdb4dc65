// What every request of one server reads alike: the body rules, the
// credential rules, the caller's identity register and the answer's service
// hosts. New fills the server's one RequestPolicy; it is read-only once
// serving starts, so every Ctx points at it rather than holding a copy.
#ifndef TWIN_SRC_ROAD_REQUEST_POLICY_H_
#define TWIN_SRC_ROAD_REQUEST_POLICY_H_

#include <string>
#include <vector>

#include "twin/auth.h"

namespace twin {

// Intentionally copyable (tests build their own).
struct RequestPolicy {
  std::string body_policy;                 // "form", "json" or anything else (sniffing)
  std::vector<std::string> body_accepted;  // every route's unless its RequestEncoding says
  bool body_ct_selects = false;
  std::string actor_key_header;
  std::string identity_family;  // the register of caller identities; "" for none
  std::string identity_field;   // the field that holds the login; "" reads "login"
  AuthSpec auth;
  // The hosts whose URLs answers rewrite: none when service URLs are preserved.
  std::vector<std::string> service_hosts;
};

}  // namespace twin

#endif  // TWIN_SRC_ROAD_REQUEST_POLICY_H_
