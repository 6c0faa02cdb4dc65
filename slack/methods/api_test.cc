#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/value.h>

#include "slack/methods/workspace.h"

namespace slack {

// Needs no credential and never looks at one: the echo is how a client checks
// that it reaches the service at all.
void ApiTest(twin::Ctx& ctx, preamble::Call& call) {
  const twin::MapRef body = call.body.body;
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
