#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;

constexpr std::string_view kUsers = "state_user";
// The default avatars live off the service hosts, so answers carry these
// URLs unchanged.
constexpr std::string_view kDefaultAvatarBase =
    "https://a.slack-edge.com/80588/img/avatars/ava_0000-";
constexpr std::string_view kSizes[] = {"24", "32", "48", "72", "192", "512"};

support::FoundRecord iv_op_get_users_deletePhoto_findUser(twin::Ctx& ctx, std::string_view id) {
  return support::FindByKeyOrId(*ctx.Store, kUsers, id);
}

// The record's "scopes": a list's texts or a text's comma pieces, trimmed,
// blank ones dropped. nullopt (no test) for any other value or no field.
std::optional<std::vector<std::string>> iv_op_get_users_deletePhoto_scopes(const twin::Map& r) {
  const twin::Value* v = Field(r, "scopes");
  if (v == nullptr || !(v->is_list() || v->is_string())) return std::nullopt;
  std::vector<std::string> out;
  auto add = [&out](std::string_view piece) {
    piece = twin::text::TrimSpace(piece);
    if (!piece.empty()) out.emplace_back(piece);
  };
  if (v->is_list()) {
    for (const twin::Value& item : *v->list()) {
      if (item.is_string()) add(item.string_value());
    }
  } else {
    for (std::string_view piece : twin::text::Split(v->string_value(), ",")) add(piece);
  }
  return out;
}

}  // namespace

void Handle_iv_op_get_users_deletePhoto(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  // Found by the caller's id, so the write lands on the id-keyed record and
  // not on a copy under the actor's name.
  support::FoundRecord found = iv_op_get_users_deletePhoto_findUser(ctx, ctx.CallerLogin().key);
  if (found.record != nullptr) {
    if (auto scopes = iv_op_get_users_deletePhoto_scopes(*found.record)) {
      bool granted = false;
      std::string joined;
      for (const std::string& s : *scopes) {
        granted = granted || s == "users.profile:write";
        if (!joined.empty()) joined.push_back(',');
        joined += s;
      }
      if (!granted) {
        return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                       {"error", "missing_scope"},
                                                       {"needed", "users.profile:write"},
                                                       {"provided", joined}})));
      }
    }
    twin::MapRef profile = twin::Object();
    if (twin::MapRef old = support::Object(*found.record, "profile")) *profile = *old;
    for (std::string_view size : kSizes) {
      (*profile)["image_" + std::string(size)] =
          std::string(kDefaultAvatarBase) + std::string(size) + ".png";
    }
    profile->erase("image_original");
    (*profile)["is_custom_image"] = false;
    (*profile)["avatar_hash"] = "g0000000000";
    twin::MapRef record = twin::CopyRecord(found.record);
    (*record)["profile"] = twin::Value(profile);
    ctx.Store->Put(kUsers, found.key, record);
  }
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
