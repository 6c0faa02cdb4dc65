#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

constexpr std::string_view kUsers = "state_user";

bool FormLabel(const twin::Ctx& ctx) {
  return twin::text::AsciiLower(twin::text::TrimSpace(ctx.Headers.Get("Content-Type")))
             .find("application/x-www-form-urlencoded") != std::string::npos;
}

}  // namespace

void Handle_iv_op_post_users_setPresence(twin::Ctx& ctx) {
  const bool form = FormLabel(ctx);
  const twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      return support::Fail(ctx, form ? "invalid_form_data" : "invalid_json");
    case twin::BodyDecode::kNotObject:
      return support::Fail(ctx, form ? "invalid_form_data" : "json_not_object");
    case twin::BodyDecode::kUnaccepted:
      return support::Fail(ctx, "invalid_form_data");
    case twin::BodyDecode::kDecoded:
      break;
  }
  if (form) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    if (!raw.empty() &&
        (raw.front() == '{' || raw.front() == '[' || raw.find('=') == std::string_view::npos)) {
      return support::Fail(ctx, "invalid_form_data");
    }
  }
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  const twin::Value* given = body.body ? support::Field(*body.body, "presence") : nullptr;
  if (given == nullptr) return support::Fail(ctx, "invalid_arguments");
  const std::string presence = twin::AsString(*given);
  if (presence != "auto" && presence != "away") return support::Fail(ctx, "invalid_presence");

  // The write lands on the record stored under the caller's id, not on the
  // copy that named the caller.
  const twin::KeyResult login = ctx.CallerLogin();
  if (login.ok) {
    if (twin::MapRef found = ctx.Store->Lookup(kUsers, "id", login.key)) {
      twin::MapRef record = twin::CopyRecord(found);
      (*record)["presence"] = presence;
      std::string key = support::Text(*record, "id");
      if (key.empty()) key = login.key;
      ctx.Store->Put(kUsers, key, record);
    }
  }
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
