#include "twin/ctx.h"

#include "road/answer.h"

namespace twin {

Ctx::Ctx() : step_(std::make_unique<StepState>()) {}
Ctx::~Ctx() = default;

void Ctx::JSON(int status, const Value& v) { JSONWithHeaders(status, v, {}); }

void Ctx::JSONWithHeaders(int status, const Value& v, const std::map<std::string, std::string>& h) {
  if (!w_) return;
  for (const auto& [name, value] : h) {
    w_->Header().Set(CanonicalHeaderKey(name),
                     rewriteServiceHeader(name, value, service_hosts_, origin_));
  }
  if (v.is_null()) {
    w_->WriteHeader(status);
    return;
  }
  // The body is encoded (and its service URLs rewritten) once the answer
  // leaves, outside the state lock: v shares only stored values, which never
  // change. A value that cannot be encoded answers 500, decided now.
  if (encodesAsJSON(v)) {
    w_->Header().Set("Content-Type", "application/json");
    auto produce = [v, hosts = service_hosts_, origin = origin_](std::string* out) {
      appendRewrittenJSONBody(v, hosts, origin, out);
    };
    if (w_->DeferBody(status, std::move(produce))) return;
  }
  writeJSON(*w_, status, rewriteServiceURLs(v, service_hosts_, origin_));
}

void Ctx::Text(int status, std::string_view text) {
  if (!w_) return;
  w_->Header().Set("Content-Type", "text/plain; charset=utf-8");
  w_->WriteHeader(status);
  w_->Write(text);
}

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
