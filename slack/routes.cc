#include "slack/routes.h"

#include <algorithm>
#include <tuple>

#include "slack/methods/methods.h"

namespace slack {

const std::vector<RouteRow>& RouteTable() {
  static const std::vector<RouteRow> kTable = {
      {"GET", "/chat.getPermalink", "", Handle_iv_op_get_chat_getPermalink},
      {"GET", "/conversations.history", "", Handle_iv_op_get_conversations_history},
      {"GET", "/conversations.info", "", Handle_iv_op_get_conversations_info},
      {"GET", "/conversations.list", "", Handle_iv_op_get_conversations_list},
      {"GET", "/conversations.members", "", Handle_iv_op_get_conversations_members},
      {"GET", "/conversations.replies", "", Handle_iv_op_get_conversations_replies},
      {"GET", "/dnd.info", "", Handle_iv_op_get_dnd_info},
      {"GET", "/dnd.teamInfo", "", Handle_iv_op_get_dnd_teamInfo},
      {"GET", "/files.info", "", Handle_iv_op_get_files_info},
      {"GET", "/files.list", "", Handle_iv_op_get_files_list},
      {"GET", "/pins.list", "", Handle_iv_op_get_pins_list},
      {"GET", "/reactions.get", "", Handle_iv_op_get_reactions_get},
      {"GET", "/reactions.list", "", Handle_iv_op_get_reactions_list},
      {"GET", "/team.info", "", Handle_iv_op_get_team_info},
      {"GET", "/team.profile.get", "", Handle_iv_op_get_team_profile_get},
      {"GET", "/users.conversations", "", Handle_iv_op_get_users_conversations},
      {"GET", "/users.deletePhoto", "user", Handle_iv_op_get_users_deletePhoto},
      {"GET", "/users.getPresence", "", Handle_iv_op_get_users_getPresence},
      {"GET", "/users.identity", "user", Handle_iv_op_get_users_identity},
      {"GET", "/users.info", "", Handle_iv_op_get_users_info},
      {"GET", "/users.list", "", Handle_iv_op_get_users_list},
      {"GET", "/users.lookupByEmail", "", Handle_iv_op_get_users_lookupByEmail},
      {"GET", "/users.profile.get", "", Handle_iv_op_get_users_profile_get},
      {"POST", "/api.test", "", Handle_iv_op_post_api_test},
      {"POST", "/auth.test", "", Handle_iv_op_post_auth_test},
      {"POST", "/bookmarks.add", "", Handle_iv_op_post_bookmarks_add},
      {"POST", "/bookmarks.edit", "", Handle_iv_op_post_bookmarks_edit},
      {"POST", "/bookmarks.list", "", Handle_iv_op_post_bookmarks_list},
      {"POST", "/bookmarks.remove", "", Handle_iv_op_post_bookmarks_remove},
      {"POST", "/chat.appendStream", "bot", Handle_iv_op_post_chat_appendStream},
      {"POST", "/chat.delete", "", Handle_iv_op_post_chat_delete},
      {"POST", "/chat.deleteScheduledMessage", "", Handle_iv_op_post_chat_deleteScheduledMessage},
      {"POST", "/chat.meMessage", "", Handle_iv_op_post_chat_meMessage},
      {"POST", "/chat.postEphemeral", "", Handle_iv_op_post_chat_postEphemeral},
      {"POST", "/chat.postMessage", "", Handle_iv_op_post_chat_postMessage},
      {"POST", "/chat.scheduleMessage", "", Handle_iv_op_post_chat_scheduleMessage},
      {"POST", "/chat.scheduledMessages.list", "", Handle_iv_op_post_chat_scheduledMessages_list},
      {"POST", "/chat.startStream", "bot", Handle_iv_op_post_chat_startStream},
      {"POST", "/chat.stopStream", "bot", Handle_iv_op_post_chat_stopStream},
      {"POST", "/chat.update", "", Handle_iv_op_post_chat_update},
      {"POST", "/conversations.archive", "", Handle_iv_op_post_conversations_archive},
      {"POST", "/conversations.close", "", Handle_iv_op_post_conversations_close},
      {"POST", "/conversations.create", "", Handle_iv_op_post_conversations_create},
      {"POST", "/conversations.invite", "", Handle_iv_op_post_conversations_invite},
      {"POST", "/conversations.join", "", Handle_iv_op_post_conversations_join},
      {"POST", "/conversations.kick", "", Handle_iv_op_post_conversations_kick},
      {"POST", "/conversations.leave", "", Handle_iv_op_post_conversations_leave},
      {"POST", "/conversations.mark", "", Handle_iv_op_post_conversations_mark},
      {"POST", "/conversations.open", "", Handle_iv_op_post_conversations_open},
      {"POST", "/conversations.rename", "", Handle_iv_op_post_conversations_rename},
      {"POST", "/conversations.setPurpose", "", Handle_iv_op_post_conversations_setPurpose},
      {"POST", "/conversations.setTopic", "", Handle_iv_op_post_conversations_setTopic},
      {"POST", "/conversations.unarchive", "", Handle_iv_op_post_conversations_unarchive},
      {"POST", "/files.completeUploadExternal", "", Handle_iv_op_post_files_completeUploadExternal},
      {"POST", "/files.delete", "", Handle_iv_op_post_files_delete},
      {"POST", "/files.getUploadURLExternal", "", Handle_iv_op_post_files_getUploadURLExternal},
      {"POST", "/pins.add", "", Handle_iv_op_post_pins_add},
      {"POST", "/pins.remove", "", Handle_iv_op_post_pins_remove},
      {"POST", "/reactions.add", "", Handle_iv_op_post_reactions_add},
      {"POST", "/reactions.remove", "", Handle_iv_op_post_reactions_remove},
      {"POST", "/users.profile.set", "user", Handle_iv_op_post_users_profile_set},
      {"POST", "/users.setActive", "", Handle_iv_op_post_users_setActive},
      {"POST", "/users.setPhoto", "user", Handle_iv_op_post_users_setPhoto},
      {"POST", "/users.setPresence", "", Handle_iv_op_post_users_setPresence},
      {"POST", "/views.open", "", Handle_iv_op_post_views_open},
      {"POST", "/views.publish", "", Handle_iv_op_post_views_publish},
      {"POST", "/views.update", "", Handle_iv_op_post_views_update},
  };
  return kTable;
}

std::vector<RouteRow> BuiltRoutes() {
  std::vector<RouteRow> out;
  for (const RouteRow& r : RouteTable()) {
    if (r.handler) out.push_back(r);
  }
  return out;
}

std::vector<twin::RouteAlias> AliasRows(const std::vector<RouteRow>& routes) {
  std::vector<twin::RouteAlias> rows;
  for (const RouteRow& r : routes) {
    std::string m = r.method;
    std::string other = m == "GET" ? "POST" : "GET";
    std::string api = std::string("/api") + r.path;
    rows.push_back({other, r.path, r.path, m});
    rows.push_back({m, api, r.path, ""});
    rows.push_back({other, api, r.path, m});
  }
  std::sort(rows.begin(), rows.end(), [](const twin::RouteAlias& a, const twin::RouteAlias& b) {
    return std::tie(a.Method, a.Template) < std::tie(b.Method, b.Template);
  });
  return rows;
}

std::vector<std::string> CredentialRequiredKeys(const std::vector<RouteRow>& routes) {
  std::vector<std::string> keys;
  for (const RouteRow& r : routes) {
    std::string key = std::string(r.method) + " " + r.path;
    if (key != "POST /api.test") keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

void registerRoutes(twin::Server& s) {
  for (const RouteRow& r : BuiltRoutes()) {
    if (*r.gate) {
      s.Handle(r.method, r.path, twin::CredentialGate({r.gate}, kNotAllowedTokenType, 200, r.handler));
    } else {
      s.Handle(r.method, r.path, r.handler);
    }
  }
}

twin::NoRouteAnswer NoRoute(const std::string&, const std::string& path) {
  std::string_view rest = path;
  if (rest.starts_with("/api/")) rest.remove_prefix(5);
  if (rest.starts_with("/")) rest.remove_prefix(1);
  return {200, twin::Value(twin::Object(
                   {{"ok", false}, {"error", "unknown_method"}, {"req_method", std::string(rest)}}))};
}

}  // namespace slack
