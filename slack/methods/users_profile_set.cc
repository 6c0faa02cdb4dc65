/*
 * Merges a partial profile into a stored user's profile and answers the result with defaults
 * filled in. The new fields arrive either as a "profile" object or as JSON text, or as a single
 * name/value pair. The status text and emoji must be cleared together, and the status text is
 * limited to kMaxStatusText code points. Editing another user needs an admin target record.
 * Overlay merges both the stored update and the rendered answer, so stored keys beat Render's
 * defaults.
 */
#include <twin/ctx.h>
#include <twin/json.h>
#include <twin/text.h>
#include <twin/value.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "slack/methods/support.h"
#include "slack/methods/users.h"
#include "slack/methods/users_rules.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Field;
using support::FoundRecord;

constexpr std::size_t kMaxStatusText = 100;

// base with every member of over set on it (over's value wins), as assigning
// over's members one by one would leave it; both are in key order, so one
// merging pass builds it.
twin::Map Overlay(const twin::Map& base, const twin::Map& over) {
  // Reserving the combined size covers the worst case, where no keys are shared.
  twin::Map::storage members;
  members.reserve(base.size() + over.size());
  auto b = base.begin();
  for (const auto& member : over) {
    // Copies the base members that sort before the incoming key. For example, base {a:1,c:3} and
    // over {b:2,c:9} push a, then b, then skip base's c and push c:9.
    for (; b != base.end() && b->first < member.first; ++b) members.push_back(*b);
    // A key present in both sets is skipped in base, so only over's value is kept.
    if (b != base.end() && b->first == member.first) ++b;
    members.push_back(member);
  }
  // Base members that sort after over's last key are appended as they are.
  members.insert(members.end(), b, base.end());
  return twin::Map::FromMembers(std::move(members));
}

twin::Value Render(const twin::Map& profile) {
  twin::MapRef out = twin::Object();
  for (std::string_view key : {"avatar_hash",
                               "display_name",
                               "display_name_normalized",
                               "email",
                               "first_name",
                               "last_name",
                               "phone",
                               "pronouns",
                               "real_name",
                               "real_name_normalized",
                               "skype",
                               "start_date",
                               "title",
                               "status_text",
                               "status_emoji",
                               "status_text_canonical",
                               "image_24",
                               "image_32",
                               "image_48",
                               "image_72",
                               "image_192",
                               "image_512",
                               "image_1024",
                               "image_original"}) {
    (*out)[std::string(key)] = "";
  }
  (*out)["status_expiration"] = 0;
  (*out)["huddle_state_expiration_ts"] = 0;
  (*out)["status_emoji_display_info"] = twin::Value::EmptyList();
  (*out)["fields"] = twin::Value::EmptyMap();
  (*out)["huddle_state"] = "default_unset";
  // Stored keys replace the defaults, and stored keys with no default are passed through
  // unchanged.
  return twin::Value(std::make_shared<twin::Map>(Overlay(*out, profile)));
}

// A status field counts as cleared when given as anything but a non-empty text.
bool Cleared(const twin::Map& profile, std::string_view key) {
  // A field that is absent does not count as cleared, while null, a number or "" does.
  const twin::Value* v = Field(profile, key);
  // So an absent status_text with status_emoji "" fails the both-or-neither test, whereas both
  // absent passes.
  return v != nullptr && !(v->is_string() && !v->string_value().empty());
}

}  // namespace

void UsersProfileSet(twin::Ctx& ctx, preamble::Call& call) {
  const std::string caller_id = ctx.CallerLogin().key;
  // The row's steps found this record and tested its scopes.
  FoundRecord target = users::RecordByLoginOrActor(ctx);
  const twin::Map& args = call.args();
  twin::MapRef given;
  const twin::Value* profile = Field(args, "profile");
  if (profile != nullptr && !profile->is_null()) {
    if (profile->is_string()) {
      // Profile text is trimmed and parsed as JSON, and it must be an object. Blank text, bad JSON
      // or a non-object are all "invalid_profile".
      std::string_view t = twin::text::TrimSpace(profile->string_value());
      if (t.empty()) return support::Fail(ctx, "invalid_profile");
      twin::json::ReadResult r = twin::json::Read(t);
      if (!r.ok || !r.value.is_map()) return support::Fail(ctx, "invalid_profile");
      given = r.value.map();
    } else if (profile->is_map()) {
      given = profile->map();
    } else {
      return support::Fail(ctx, "invalid_profile");
    }
  } else {
    // Without a profile, a non-empty "name" sets that one key to "value". An empty name leaves
    // nothing to merge, but the record is still written.
    given = twin::Object();
    if (std::string name = support::Text(args, "name"); !name.empty()) {
      (*given)[name] = support::Text(args, "value");
    }
  }
  if (Cleared(*given, "status_text") != Cleared(*given, "status_emoji")) {
    return support::Fail(ctx, "must_clear_both_status_text_and_status_emoji");
  }
  if (const twin::Value* text = Field(*given, "status_text");
      text && twin::text::CountCodePoints(twin::AsString(*text)) > kMaxStatusText) {
    return support::Fail(ctx, "too_long");
  }
  const std::string user = support::Text(args, "user");
  // Naming the caller or the found target needs no admin check. Naming anyone else needs the
  // target to be an admin, and an unknown user is refused with the same "not_admin".
  if (!user.empty() && user != caller_id && user != target.key) {
    if (!support::IsTrue(*target.record, "is_admin")) return support::Fail(ctx, "not_admin");
    FoundRecord other = support::FindByKeyOrId(*ctx.Store, world::kUsers, user);
    if (other.record == nullptr) return support::Fail(ctx, "not_admin");
    target = std::move(other);
  }

  // No key is refused and no value converted: readers tolerate any type.
  twin::MapRef merged =
      std::make_shared<twin::Map>(Overlay(users::ProfileOf(*target.record), *given));
  // The stored profile is replaced by the merged one in a copy of the record, which is then put
  // back under the target's key.
  twin::MapRef record = twin::CopyRecord(target.record);
  (*record)["profile"] = twin::Value(merged);
  ctx.Store->Put(world::kUsers, target.key, record);

  twin::MapRef answer = twin::Object({{"ok", true}, {"profile", Render(*merged)}});
  // "username" is added only when the stored record has a non-empty name.
  if (std::string name = support::Text(*record, "name"); !name.empty()) {
    (*answer)["username"] = name;
  }
  ctx.JSON(200, twin::Value(answer));
}

}  // namespace slack
