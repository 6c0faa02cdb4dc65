/*
 * Builds the seed manifest: a fixed list of registers, each with a kind, the fields its records
 * are keyed by, and its typed fields. The reg helper turns groups of field names that share one
 * type into field specs sorted by name. build lists the registers in ascending id order, then sets
 * a format on the trigger register's only field. Manifest builds this on its first call into a
 * function-local static shared pointer, and every later call returns that same immutable object.
 */
#include "slack/manifest.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace slack {
namespace {

using Group = std::pair<const char*, std::initializer_list<const char*>>;

// Each group pairs a type name with the names of the fields of that type. Every field spec starts
// with its name, the group's type, an empty text and false. For example, groups {"string", {"id"}}
// and {"integer", {"created"}} yield created/integer, then id/string.
twin::RegisterSpec reg(const char* id, const char* kind, std::vector<std::string> keys,
                       std::initializer_list<Group> groups) {
  twin::RegisterSpec r;
  r.ID = id;
  r.Kind = kind;
  r.KeyFields = std::move(keys);
  for (const Group& g : groups) {
    for (const char* name : g.second) r.Fields.push_back({name, g.first, "", false});
  }
  // Sorting by name interleaves the groups regardless of type. For state_pin the order becomes
  // channel, created (the integer), created_by, ts, type.
  std::sort(r.Fields.begin(), r.Fields.end(),
            [](const twin::FieldSpec& a, const twin::FieldSpec& b) { return a.Name < b.Name; });
  return r;
}

twin::SeedManifest build() {
  twin::SeedManifest m;
  // The key lists name the fields a record is identified by. Most registers use "id" alone, but
  // state_message and state_pin use channel and ts, and state_reaction uses four fields: channel,
  // timestamp, name and user.
  m.Registers = {
      reg("state_bookmark", "document_collection", {"id"},
          {{"string",
            {"app_id", "channel_id", "emoji", "entity_id", "icon_url", "id",
             "last_updated_by_team_id", "last_updated_by_user_id", "link", "rank", "shortcut_id",
             "title", "type"}},
           {"integer", {"date_created", "date_updated"}}}),
      reg("state_channel", "document_collection", {"id"},
          {{"string", {"context_team_id", "creator", "id", "last_read", "name", "name_normalized", "user"}},
           {"integer",
            {"created", "num_members", "priority", "unlinked", "unread_count",
             "unread_count_display", "updated"}},
           {"boolean",
            {"is_archived", "is_channel", "is_ext_shared", "is_general", "is_group", "is_im",
             "is_member", "is_mpim", "is_open", "is_org_shared", "is_pending_ext_shared",
             "is_private", "is_shared"}},
           {"array",
            {"internal_team_ids", "pending_connected_team_ids", "pending_shared", "previous_names",
             "shared_team_ids"}},
           {"object", {"purpose", "topic"}}}),
      reg("state_file", "document_collection", {"id"},
          {{"string",
            {"alt_txt", "file_access", "filetype", "id", "media_display_type", "mimetype", "mode",
             "name", "permalink", "permalink_public", "pretty_type", "snippet_type", "title",
             "upload_url", "url_private", "url_private_download", "user", "user_team"}},
           {"integer", {"created", "size", "timestamp"}},
           {"boolean", {"has_more_shares", "is_modified_by_ai", "is_public", "public_url_shared"}},
           {"array", {"channels", "groups", "ims"}},
           {"object", {"shares"}}}),
      reg("state_membership", "database_table", {"channel", "user"},
          {{"string", {"channel", "last_read", "user"}}}),
      reg("state_message", "document_collection", {"channel", "ts"},
          {{"string",
            {"app_id", "bot_id", "channel", "inviter", "latest_reply", "parse", "purpose",
             "streaming_state", "subtype", "team", "text", "thread_ts", "topic", "ts", "type",
             "user", "username"}},
           {"integer", {"reply_count", "reply_users_count"}},
           {"boolean", {"display_as_bot", "link_names", "upload"}},
           {"array", {"attachments", "blocks", "files", "pinned_to", "reactions", "reply_users"}},
           {"object", {"bot_profile", "edited", "metadata"}}}),
      reg("state_pin", "document_collection", {"channel", "ts"},
          {{"string", {"channel", "created_by", "ts", "type"}}, {"integer", {"created"}}}),
      reg("state_reaction", "document_collection", {"channel", "timestamp", "name", "user"},
          {{"string", {"channel", "name", "timestamp", "user"}},
           {"integer", {"count"}},
           {"array", {"users"}}}),
      reg("state_scheduled_message", "queue", {"scheduled_message_id"},
          {{"string", {"channel_id", "scheduled_message_id", "text"}},
           {"integer", {"date_created", "post_at"}}}),
      reg("state_team", "config", {"id"},
          {{"string",
            {"domain", "email_domain", "enterprise_id", "enterprise_name", "id", "name", "url"}},
           {"object", {"icon", "profile"}}}),
      reg("state_trigger", "event_log", {"trigger_id"}, {{"string", {"trigger_id"}}}),
      reg("state_user", "document_collection", {"id"},
          {{"string",
            {"app_id", "bot_id", "color", "id", "locale", "name", "presence", "real_name",
             "team_id", "tz", "tz_label"}},
           {"integer", {"tz_offset", "updated"}},
           {"boolean",
            {"deleted", "has_2fa", "is_admin", "is_app_user", "is_bot", "is_email_confirmed",
             "is_owner", "is_primary_owner", "is_restricted", "is_ultra_restricted"}},
           {"object", {"dnd_status", "enterprise_user", "profile"}}}),
      reg("state_view", "document_collection", {"id"},
          {{"string",
            {"app_id", "bot_id", "callback_id", "external_id", "hash", "id", "previous_view_id",
             "private_metadata", "root_view_id", "team_id", "type"}},
           {"boolean", {"clear_on_close", "notify_on_close"}},
           {"array", {"blocks"}},
           {"object", {"close", "state", "submit", "title"}}}),
  };
  // This runs after reg has sorted the fields, so Fields[0] is the first field by name.
  // state_trigger has exactly one field, trigger_id, so index 0 is that field.
  for (twin::RegisterSpec& r : m.Registers) {
    if (r.ID != "state_trigger") continue;
    r.Fields[0].Format = "slack_trigger_id";
  }
  return m;
}

}  // namespace

// A function-local static is initialized on the first call only, and C++ makes that initialization
// thread-safe. Callers share the one const object and cannot change it.
std::shared_ptr<const twin::SeedManifest> Manifest() {
  static const std::shared_ptr<const twin::SeedManifest> kManifest =
      std::make_shared<const twin::SeedManifest>(build());
  return kManifest;
}

}  // namespace slack
