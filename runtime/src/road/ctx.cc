// The request context: everything a Ctx does, in one place. The pipeline
// fills it through CtxAccess; the rules it applies live in body.cc (decoding),
// auth.cc (credentials and actors) and answer.cc (writing and rewriting).
#include "twin/ctx.h"

#include <utility>

#include "road/answer.h"
#include "road/auth.h"
#include "road/body.h"
#include "road/request_policy.h"
#include "twin/config.h"

namespace twin {

namespace {

// The policy of a context nobody filled: no body rules, no identity register,
// the bearer scheme, no service hosts.
const RequestPolicy& NoPolicy() {
  static const RequestPolicy policy;
  return policy;
}

const std::string& IdentityField(const RequestPolicy& p) {
  static const std::string kLogin = "login";
  return p.identity_field.empty() ? kLogin : p.identity_field;
}

}  // namespace

Ctx::Ctx() : policy_(&NoPolicy()), step_(std::make_unique<StepState>()) {}
Ctx::~Ctx() = default;

// ---------------------------------------------------------------------------
// Answers

void Ctx::JSON(int status, const Value& v) { JSONWithHeaders(status, v, {}); }

void Ctx::JSONWithHeaders(int status, const Value& v, const std::map<std::string, std::string>& h) {
  if (!w_) return;
  const std::vector<std::string>& hosts = policy_->service_hosts;
  for (const auto& [name, value] : h) {
    w_->Header().Set(CanonicalHeaderKey(name), rewriteServiceHeader(name, value, hosts, origin_));
  }
  if (v.is_null()) {
    w_->WriteHeader(status);
    return;
  }
  // The body is encoded (and its service URLs rewritten) once the answer
  // leaves, outside the state lock: v shares only stored values, which never
  // change, and the policy outlives the answer. A value that cannot be
  // encoded answers 500, decided now.
  if (encodesAsJSON(v)) {
    w_->Header().Set("Content-Type", "application/json");
    auto produce = [v, hosts = &hosts, origin = origin_](std::string* out) {
      appendRewrittenJSONBody(v, *hosts, origin, out);
    };
    if (w_->DeferBody(status, std::move(produce))) return;
  }
  writeJSON(*w_, status, rewriteServiceURLs(v, hosts, origin_));
}

void Ctx::Text(int status, std::string_view text) {
  if (!w_) return;
  w_->Header().Set("Content-Type", "text/plain; charset=utf-8");
  w_->WriteHeader(status);
  w_->Write(text);
}

// ---------------------------------------------------------------------------
// The request

BodyResultValue Ctx::BodyResult() {
  if (!parsed_) {
    parsed_ = true;
    std::string content_type = Headers.Get("Content-Type");
    const std::vector<std::string>& accepted =
        encoding_ ? encoding_->Accepted : policy_->body_accepted;
    std::string_view form_style = encoding_ ? std::string_view(encoding_->FormStyle) : "";
    BodyInputs in{raw_body_, content_type, accepted, policy_->body_policy, policy_->body_ct_selects,
                  form_style};
    BodyResultValue r = decodeBody(in);
    body_ = std::move(r.body);
    decode_ = r.decode;
  }
  return {body_, decode_};
}

std::string Ctx::Path(std::string_view name) const {
  auto it = PathParams.find(std::string(name));
  return it == PathParams.end() ? std::string() : it->second;
}

std::string Ctx::Actor() const { return actorFromHeaders(Headers, policy_->actor_key_header); }

// ---------------------------------------------------------------------------
// Credentials and the caller

Credential Ctx::requestCredential() {
  if (has_credential_) return credential_;
  return extractCredential(Headers, Query, raw_body_, policy_->auth);
}

KeyResult Ctx::APIKey() {
  const AuthSpec& auth = policy_->auth;
  Credential cred = requestCredential();
  if (!cred.valid) return {};
  if (auth.Scheme == "none") return {std::move(cred.key), true};
  if (cred.key.empty()) return {};
  if (!auth.KeyPrefix.empty() && !cred.key.starts_with(auth.KeyPrefix)) return {};
  return {std::move(cred.key), true};
}

bool Ctx::CredentialPresented() { return requestCredential().presented; }

KeyResult Ctx::credentialKind() {
  KeyResult key = APIKey();
  if (!key.ok) return {};
  const CredentialKind* best = nullptr;
  for (const CredentialKind& k : policy_->auth.Kinds) {
    if (k.Prefix.empty() || !key.key.starts_with(k.Prefix)) continue;
    if (best == nullptr || k.Prefix.size() > best->Prefix.size()) best = &k;
  }
  if (best == nullptr) return {};
  return {best->Name, true};
}

CallerResult Ctx::CallerIdentity() {
  const std::string& family = policy_->identity_family;
  if (family.empty() || Store == nullptr) return {};
  std::string actor = Actor();
  // Any write to the identity register renews its stamp, so a kept caller is
  // the one a lookup would find now.
  const std::uint64_t stamp = Store->Stamp(family);
  if (caller_store_ != Store || caller_stamp_ != stamp || caller_actor_ != actor) {
    caller_ = Store->Lookup(family, IdentityField(*policy_), actor);
    caller_store_ = Store;
    caller_stamp_ = stamp;
    caller_actor_ = std::move(actor);
  }
  if (!caller_) return {};
  return {caller_, true};
}

KeyResult Ctx::CallerLogin() {
  CallerResult caller = CallerIdentity();
  if (!caller.found) return {};
  const Value* login = Value(caller.record).Find(IdentityField(*policy_));
  if (login == nullptr || !login->is_string() || login->string_value().empty()) return {};
  return {login->string_value(), true};
}

// ---------------------------------------------------------------------------
// The step

Time Ctx::Now() {
  if (!Regs) return Time{};
  if (!step_) return Regs->Now();
  if (!step_->has_now) {
    step_->now = Regs->SampleStep();
    step_->has_now = true;
  }
  return step_->now;
}

std::int64_t Ctx::NextSeq(std::string_view name) { return Regs ? Regs->NextSeq(name) : 0; }

void Ctx::EndStep() {
  if (!step_) return;
  auto hooks = std::move(step_->hooks);
  step_->hooks.clear();
  for (auto& hook : hooks) hook(*this);
  step_->scratch.clear();
}

}  // namespace twin
