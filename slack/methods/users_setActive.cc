#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

constexpr std::string_view kForm = "application/x-www-form-urlencoded";
constexpr std::string_view kMultipart = "multipart/form-data";
constexpr std::string_view kJSONType = "application/json";

std::string iv_op_post_users_setActive_mediaType(const twin::Ctx& ctx) {
  std::string ct = ctx.Headers.Get("Content-Type");
  if (std::size_t semi = ct.find(';'); semi != std::string::npos) ct.resize(semi);
  return twin::text::AsciiLower(twin::text::TrimSpace(ct));
}

bool iv_op_post_users_setActive_urlencodedValid(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return true;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (!piece.empty() && piece.find('=') == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

void Handle_iv_op_post_users_setActive(twin::Ctx& ctx) {
  const std::string type = iv_op_post_users_setActive_mediaType(ctx);
  if (!type.empty() && type != "text/plain" && type != kJSONType && type != kMultipart &&
      type != kForm) {
    return support::Fail(ctx, "invalid_post_type");
  }
  const twin::BodyDecode decode = ctx.BodyResult().decode;
  const bool form_like = type == kForm || type == kMultipart;
  if (decode == twin::BodyDecode::kUnaccepted && !twin::text::IsBlank(ctx.RawBody())) {
    return support::Fail(ctx, form_like ? "invalid_form_data" : "invalid_post_type");
  }
  if (type == kJSONType) {
    if (decode == twin::BodyDecode::kInvalidJSON) return support::Fail(ctx, "invalid_json");
    if (decode == twin::BodyDecode::kNotObject) return support::Fail(ctx, "json_not_object");
  }
  if (form_like) {
    if (decode == twin::BodyDecode::kInvalidJSON || decode == twin::BodyDecode::kNotObject) {
      return support::Fail(ctx, "invalid_form_data");
    }
    if (type == kForm && !iv_op_post_users_setActive_urlencodedValid(ctx.RawBody())) {
      return support::Fail(ctx, "invalid_form_data");
    }
  }
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
