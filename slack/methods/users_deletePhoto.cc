#include <twin/ctx.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/support.h"
#include "slack/methods/users.h"
#include "slack/methods/users_rules.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

// The default avatars live off the service hosts, so answers carry these
// URLs unchanged.
constexpr std::string_view kDefaultAvatarBase =
    "https://a.slack-edge.com/80588/img/avatars/ava_0000-";
constexpr std::string_view kSizes[] = {"24", "32", "48", "72", "192", "512"};

}  // namespace

void UsersDeletePhoto(twin::Ctx& ctx, preamble::Call&) {
  // Found by the caller's id, so the write lands on the id-keyed record and
  // not on a copy under the actor's name.
  support::FoundRecord found = users::RecordByLogin(ctx);
  if (found.record != nullptr) {
    twin::MapRef profile = users::ProfileCopy(*found.record);
    for (std::string_view size : kSizes) {
      (*profile)["image_" + std::string(size)] =
          std::string(kDefaultAvatarBase) + std::string(size) + ".png";
    }
    profile->erase("image_original");
    (*profile)["is_custom_image"] = false;
    (*profile)["avatar_hash"] = "g0000000000";
    twin::MapRef record = twin::CopyRecord(found.record);
    (*record)["profile"] = twin::Value(profile);
    ctx.Store->Put(world::kUsers, found.key, record);
  }
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
