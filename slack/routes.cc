#include "slack/routes.h"

#include <algorithm>
#include <tuple>

#include "slack/methods/methods.h"

namespace slack {

const std::vector<RouteRow>& RouteTable() {
  static const std::vector<RouteRow> kTable = {
      {"GET", "/chat.getPermalink", "", nullptr},
      {"GET", "/conversations.history", "", Handle_iv_op_get_conversations_history},
      {"GET", "/conversations.info", "", Handle_iv_op_get_conversations_info},
      {"GET", "/conversations.list", "", Handle_iv_op_get_conversations_list},
      {"GET", "/conversations.members", "", Handle_iv_op_get_conversations_members},
      {"GET", "/conversations.replies", "", Handle_iv_op_get_conversations_replies},
      {"GET", "/dnd.info", "", nullptr},
      {"GET", "/dnd.teamInfo", "", nullptr},
      {"GET", "/files.info", "", nullptr},
      {"GET", "/files.list", "", nullptr},
      {"GET", "/pins.list", "", nullptr},
      {"GET", "/reactions.get", "", nullptr},
      {"GET", "/reactions.list", "", nullptr},
      {"GET", "/team.info", "", nullptr},
      {"GET", "/team.profile.get", "", nullptr},
      {"GET", "/users.conversations", "", nullptr},
      {"GET", "/users.deletePhoto", "user", nullptr},
      {"GET", "/users.getPresence", "", nullptr},
      {"GET", "/users.identity", "user", nullptr},
      {"GET", "/users.info", "", nullptr},
      {"GET", "/users.list", "", nullptr},
      {"GET", "/users.lookupByEmail", "", nullptr},
      {"GET", "/users.profile.get", "", nullptr},
      {"POST", "/api.test", "", Handle_iv_op_post_api_test},
      {"POST", "/auth.test", "", Handle_iv_op_post_auth_test},
      {"POST", "/bookmarks.add", "", nullptr},
      {"POST", "/bookmarks.edit", "", nullptr},
      {"POST", "/bookmarks.list", "", nullptr},
      {"POST", "/bookmarks.remove", "", nullptr},
      {"POST", "/chat.appendStream", "bot", nullptr},
      {"POST", "/chat.delete", "", nullptr},
      {"POST", "/chat.deleteScheduledMessage", "", nullptr},
      {"POST", "/chat.meMessage", "", nullptr},
      {"POST", "/chat.postEphemeral", "", nullptr},
      {"POST", "/chat.postMessage", "", Handle_iv_op_post_chat_postMessage},
      {"POST", "/chat.scheduleMessage", "", nullptr},
      {"POST", "/chat.scheduledMessages.list", "", nullptr},
      {"POST", "/chat.startStream", "bot", nullptr},
      {"POST", "/chat.stopStream", "bot", nullptr},
      {"POST", "/chat.update", "", nullptr},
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
      {"POST", "/files.completeUploadExternal", "", nullptr},
      {"POST", "/files.delete", "", nullptr},
      {"POST", "/files.getUploadURLExternal", "", nullptr},
      {"POST", "/pins.add", "", nullptr},
      {"POST", "/pins.remove", "", nullptr},
      {"POST", "/reactions.add", "", nullptr},
      {"POST", "/reactions.remove", "", nullptr},
      {"POST", "/users.profile.set", "user", nullptr},
      {"POST", "/users.setActive", "", nullptr},
      {"POST", "/users.setPhoto", "user", nullptr},
      {"POST", "/users.setPresence", "", nullptr},
      {"POST", "/views.open", "", nullptr},
      {"POST", "/views.publish", "", nullptr},
      {"POST", "/views.update", "", nullptr},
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
