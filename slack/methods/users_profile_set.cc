#include <twin/ctx.h>
#include <twin/json.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Field;
using support::FoundRecord;

constexpr std::string_view kUsers = "state_user";
constexpr std::size_t kMaxStatusText = 100;

FoundRecord iv_op_post_users_profile_set_findUser(twin::Ctx& ctx, std::string_view id) {
  return support::FindByKeyOrId(*ctx.Store, kUsers, id);
}

// The record's "scopes": a blank text gives an empty list, another text its
// trimmed non-blank comma pieces, a list its non-empty texts as they are.
// nullopt (no test) for any other value or no field.
std::optional<std::vector<std::string>> iv_op_post_users_profile_set_scopesOf(
    const twin::Map& record) {
  const twin::Value* v = Field(record, "scopes");
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) {
    for (const twin::Value& item : *v->list()) {
      if (item.is_string() && !item.string_value().empty()) out.push_back(item.string_value());
    }
    return out;
  }
  if (!v->is_string()) return std::nullopt;
  for (std::string_view piece : twin::text::Split(v->string_value(), ",")) {
    piece = twin::text::TrimSpace(piece);
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

// base with every member of over set on it (over's value wins), as assigning
// over's members one by one would leave it; both are in key order, so one
// merging pass builds it.
twin::Map Overlay(const twin::Map& base, const twin::Map& over) {
  twin::Map::storage members;
  members.reserve(base.size() + over.size());
  auto b = base.begin();
  for (const auto& member : over) {
    for (; b != base.end() && b->first < member.first; ++b) members.push_back(*b);
    if (b != base.end() && b->first == member.first) ++b;
    members.push_back(member);
  }
  members.insert(members.end(), b, base.end());
  return twin::Map::FromMembers(std::move(members));
}

twin::Value iv_op_post_users_profile_set_renderProfile(const twin::Map& profile) {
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
  return twin::Value(std::make_shared<twin::Map>(Overlay(*out, profile)));
}

// A status field counts as cleared when given as anything but a non-empty text.
bool Cleared(const twin::Map& profile, std::string_view key) {
  const twin::Value* v = Field(profile, key);
  return v != nullptr && !(v->is_string() && !v->string_value().empty());
}

}  // namespace

void Handle_iv_op_post_users_profile_set(twin::Ctx& ctx) {
  const twin::BodyResultValue body = ctx.BodyResult();
  if (body.decode == twin::BodyDecode::kInvalidJSON ||
      body.decode == twin::BodyDecode::kUnaccepted) {
    return support::Fail(ctx, "invalid_json");
  }
  if (twin::text::AsciiLower(ctx.Headers.Get("Content-Type")).find("x-www-form-urlencoded") !=
      std::string::npos) {
    std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
    if (!raw.empty() && raw.find('=') == std::string_view::npos) {
      return support::Fail(ctx, "invalid_json");
    }
  }
  if (body.decode == twin::BodyDecode::kNotObject) return support::Fail(ctx, "json_not_object");
  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");
  twin::CallerResult caller = ctx.CallerIdentity();
  if (!caller.found) return support::Fail(ctx, "invalid_auth");
  const std::string caller_id = ctx.CallerLogin().key;
  FoundRecord target = iv_op_post_users_profile_set_findUser(ctx, caller_id);
  if (target.record == nullptr) {
    if (twin::MapRef r = ctx.Store->Get(kUsers, ctx.Actor())) target = {ctx.Actor(), r};
  }
  if (target.record == nullptr) return support::Fail(ctx, "invalid_auth");
  if (auto scopes = iv_op_post_users_profile_set_scopesOf(*target.record)) {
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

  static const twin::Map kEmpty;
  const twin::Map& args = body.body ? *body.body : kEmpty;
  twin::MapRef given;
  const twin::Value* profile = Field(args, "profile");
  if (profile != nullptr && !profile->is_null()) {
    if (profile->is_string()) {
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
  if (!user.empty() && user != caller_id && user != target.key) {
    if (!support::IsTrue(*target.record, "is_admin")) return support::Fail(ctx, "not_admin");
    FoundRecord other = iv_op_post_users_profile_set_findUser(ctx, user);
    if (other.record == nullptr) return support::Fail(ctx, "not_admin");
    target = std::move(other);
  }

  // No key is refused and no value converted: readers tolerate any type.
  static const twin::Map kNoProfile;
  twin::MapRef old = support::Object(*target.record, "profile");
  twin::MapRef merged = std::make_shared<twin::Map>(Overlay(old ? *old : kNoProfile, *given));
  twin::MapRef record = twin::CopyRecord(target.record);
  (*record)["profile"] = twin::Value(merged);
  ctx.Store->Put(kUsers, target.key, record);

  twin::MapRef answer = twin::Object(
      {{"ok", true}, {"profile", iv_op_post_users_profile_set_renderProfile(*merged)}});
  if (std::string name = support::Text(*record, "name"); !name.empty())
    (*answer)["username"] = name;
  ctx.JSON(200, twin::Value(answer));
}

}  // namespace slack
