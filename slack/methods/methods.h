// The Web API method handlers, one per line in the route table's order.
#ifndef SLACK_METHODS_METHODS_H_
#define SLACK_METHODS_METHODS_H_

#include <twin/ctx.h>

namespace slack {

void Handle_iv_op_get_conversations_history(twin::Ctx& ctx);
void Handle_iv_op_get_conversations_info(twin::Ctx& ctx);
void Handle_iv_op_get_conversations_list(twin::Ctx& ctx);
void Handle_iv_op_get_conversations_members(twin::Ctx& ctx);
void Handle_iv_op_get_conversations_replies(twin::Ctx& ctx);
void Handle_iv_op_post_api_test(twin::Ctx& ctx);
void Handle_iv_op_post_auth_test(twin::Ctx& ctx);
void Handle_iv_op_post_chat_postMessage(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_archive(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_close(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_create(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_invite(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_join(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_kick(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_leave(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_mark(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_open(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_rename(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_setPurpose(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_setTopic(twin::Ctx& ctx);
void Handle_iv_op_post_conversations_unarchive(twin::Ctx& ctx);

}  // namespace slack

#endif  // SLACK_METHODS_METHODS_H_
