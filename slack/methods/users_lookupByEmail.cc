/*
 * Answers the user whose stored address equals the given email, ignoring letter case, using a
 * store index of folded addresses. User renders the record's top-level fields and flags, and
 * Profile renders its profile object together with the shared name rules from users_rules. The
 * email argument is trimmed, and an empty one is refused before any lookup.
 */
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <memory>
#include <string>
#include <string_view>

#include "slack/methods/directory_lookup.h"
#include "slack/methods/support.h"
#include "slack/methods/users.h"
#include "slack/methods/users_rules.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Field;
using support::Text;
using users::FirstNonEmpty;

// Each listed profile field reads as text, so a missing field answers "". The email comes from
// directory::UserAddress rather than from the profile.
twin::Value Profile(const twin::Map& r) {
  const twin::Map& p = users::ProfileOf(r);
  twin::MapRef out = twin::Object();
  for (std::string_view key : {"avatar_hash", "image_24", "image_32", "image_48", "image_72",
                               "image_192", "image_512", "status_emoji", "status_text"}) {
    (*out)[std::string(key)] = Text(p, key);
  }
  users::PutProfileNames(*out, r);
  (*out)["team"] = FirstNonEmpty({Text(p, "team"), Text(r, "team_id")});
  (*out)["email"] = directory::UserAddress(r);
  // The emoji display info is answered only when the profile holds it as a list. Items that are
  // not objects are skipped, and each kept item is cut down to four text fields.
  if (const twin::Value* info = Field(p, "status_emoji_display_info"); info && info->is_list()) {
    auto list = std::make_shared<twin::List>();
    for (const twin::Value& item : *info->list()) {
      if (!item.is_map()) continue;
      const twin::Map& e = *item.map();
      list->push_back(twin::Value(twin::Object({{"emoji_name", Text(e, "emoji_name")},
                                                {"display_alias", Text(e, "display_alias")},
                                                {"display_url", Text(e, "display_url")},
                                                {"unicode", Text(e, "unicode")}})));
    }
    (*out)["status_emoji_display_info"] = twin::Value(list);
  }
  return twin::Value(out);
}

twin::Value User(const twin::Map& r) {
  twin::MapRef u = twin::Object();
  for (std::string_view key : {"id", "team_id", "name", "color", "tz", "tz_label"}) {
    (*u)[std::string(key)] = Text(r, key);
  }
  (*u)["real_name"] = FirstNonEmpty({Text(r, "real_name"), Text(users::ProfileOf(r), "real_name")});
  for (std::string_view key :
       {"deleted", "is_admin", "is_owner", "is_primary_owner", "is_restricted",
        "is_ultra_restricted", "is_bot", "is_app_user", "has_2fa"}) {
    (*u)[std::string(key)] = support::IsTrue(r, key);
  }
  for (std::string_view key : {"tz_offset", "updated"}) {
    (*u)[std::string(key)] = support::Int(r, key);
  }
  (*u)["profile"] = Profile(r);
  return twin::Value(u);
}

}  // namespace

void UsersLookupByEmail(twin::Ctx& ctx, preamble::Call&) {
  const std::string email = users::TrimmedArg(ctx, "email");
  if (email.empty()) return support::Fail(ctx, "invalid_arguments");
  // The addresses equal to email ignoring case are those whose folding is
  // email's. Of several matches (a user and its copy under another key) the
  // smallest key answers.
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(
          world::kUsers, directory::kUsersByFoldedEmail, twin::text::FoldKey(email))) {
    // Takes the first row of the index for that folded address.
    const twin::Map& record = *(*rows->begin())->second;
    return ctx.JSON(200, twin::Value(twin::Object({{"ok", true}, {"user", User(record)}})));
  }
  support::Fail(ctx, "users_not_found");
}

}  // namespace slack
