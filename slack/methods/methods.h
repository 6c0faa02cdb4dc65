// The Web API method handlers, one per line in the route table's order.
#ifndef SLACK_METHODS_METHODS_H_
#define SLACK_METHODS_METHODS_H_

#include <twin/ctx.h>

namespace slack {

void Handle_iv_op_get_conversations_history(twin::Ctx& ctx);
void Handle_iv_op_get_dnd_info(twin::Ctx& ctx);
void Handle_iv_op_get_dnd_teamInfo(twin::Ctx& ctx);
void Handle_iv_op_get_team_info(twin::Ctx& ctx);
void Handle_iv_op_get_team_profile_get(twin::Ctx& ctx);
void Handle_iv_op_get_users_conversations(twin::Ctx& ctx);
void Handle_iv_op_get_users_deletePhoto(twin::Ctx& ctx);
void Handle_iv_op_get_users_getPresence(twin::Ctx& ctx);
void Handle_iv_op_get_users_identity(twin::Ctx& ctx);
void Handle_iv_op_get_users_info(twin::Ctx& ctx);
void Handle_iv_op_get_users_list(twin::Ctx& ctx);
void Handle_iv_op_get_users_lookupByEmail(twin::Ctx& ctx);
void Handle_iv_op_get_users_profile_get(twin::Ctx& ctx);
void Handle_iv_op_post_api_test(twin::Ctx& ctx);
void Handle_iv_op_post_auth_test(twin::Ctx& ctx);
void Handle_iv_op_post_chat_postMessage(twin::Ctx& ctx);
void Handle_iv_op_post_users_profile_set(twin::Ctx& ctx);
void Handle_iv_op_post_users_setActive(twin::Ctx& ctx);
void Handle_iv_op_post_users_setPhoto(twin::Ctx& ctx);
void Handle_iv_op_post_users_setPresence(twin::Ctx& ctx);

}  // namespace slack

#endif  // SLACK_METHODS_METHODS_H_
