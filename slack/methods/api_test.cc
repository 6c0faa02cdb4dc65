#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/methods.h"

namespace slack {
namespace {

twin::Value ErrorAnswer(std::string_view code) {
  return twin::Value(twin::Object({{"ok", false}, {"error", std::string(code)}}));
}

}  // namespace

// Needs no credential and never looks at one: the echo is how a client checks
// that it reaches the service at all.
void Handle_iv_op_post_api_test(twin::Ctx& ctx) {
  twin::MapRef body;
  if (!ctx.RawBody().empty()) {
    twin::BodyResultValue decoded = ctx.BodyResult();
    switch (decoded.decode) {
      case twin::BodyDecode::kInvalidJSON:
      case twin::BodyDecode::kUnaccepted:
        return ctx.JSON(200, ErrorAnswer("invalid_json"));
      case twin::BodyDecode::kNotObject:
        return ctx.JSON(200, ErrorAnswer("json_not_object"));
      case twin::BodyDecode::kDecoded:
        body = decoded.body;
        break;
    }
  }

  // Only the exact name "token" is dropped; "Token" and the like are echoed.
  // The decoded body is the request's own and nothing changes it, so the
  // answer holds it as it is unless a member has to go.
  twin::MapRef args = body ? body : twin::Object();
  if (args->contains("token")) {
    args = twin::CopyRecord(body);
    args->erase("token");
  }

  twin::MapRef answer = twin::Object({{"ok", true}});
  if (auto error = args->find("error"); error != args->end()) {
    (*answer)["ok"] = false;
    (*answer)["error"] = twin::AsString(error->second);
  }
  if (!args->empty()) (*answer)["args"] = args;
  ctx.JSON(200, twin::Value(answer));
}

}  // namespace slack
