// The Web API method handlers, one per line in the route table's order.
#ifndef SLACK_METHODS_METHODS_H_
#define SLACK_METHODS_METHODS_H_

#include <twin/ctx.h>

namespace slack {

// The get handlers come first, sorted by name in byte order. There are 23 of them, ending at the
// users_profile_get line.
void Handle_iv_op_get_chat_getPermalink(twin::Ctx& ctx);
void Handle_iv_op_get_conversations_history(twin::Ctx& ctx);
void Handle_iv_op_get_conversations_info(twin::Ctx& ctx);
// Each handler receives only the request context, by non-const reference, and returns nothing.
// Whatever it reads or answers must go through ctx.
void Handle_iv_op_get_conversations_list(twin::Ctx& ctx);
void Handle_iv_op_get_conversations_members(twin::Ctx& ctx);
void Handle_iv_op_get_conversations_replies(twin::Ctx& ctx);
void Handle_iv_op_get_dnd_info(twin::Ctx& ctx);
void Handle_iv_op_get_dnd_teamInfo(twin::Ctx& ctx);
void Handle_iv_op_get_files_info(twin::Ctx& ctx);
void Handle_iv_op_get_files_list(twin::Ctx& ctx);
void Handle_iv_op_get_pins_list(twin::Ctx& ctx);
void Handle_iv_op_get_reactions_get(twin::Ctx& ctx);
void Handle_iv_op_get_reactions_list(twin::Ctx& ctx);
void Handle_iv_op_get_team_info(twin::Ctx& ctx);
void Handle_iv_op_get_team_profile_get(twin::Ctx& ctx);
void Handle_iv_op_get_users_conversations(twin::Ctx& ctx);
// This name sits in the get group although it reads as a delete. Look for a method by its verb
// group, not by what its name suggests.
void Handle_iv_op_get_users_deletePhoto(twin::Ctx& ctx);
void Handle_iv_op_get_users_getPresence(twin::Ctx& ctx);
void Handle_iv_op_get_users_identity(twin::Ctx& ctx);
void Handle_iv_op_get_users_info(twin::Ctx& ctx);
void Handle_iv_op_get_users_list(twin::Ctx& ctx);
void Handle_iv_op_get_users_lookupByEmail(twin::Ctx& ctx);
void Handle_iv_op_get_users_profile_get(twin::Ctx& ctx);
// The 44 post handlers follow, also sorted in byte order. Uppercase letters sort before lowercase,
// so chat_scheduleMessage precedes chat_scheduledMessages_list.
void Handle_iv_op_post_api_test(twin::Ctx& ctx);
void Handle_iv_op_post_auth_test(twin::Ctx& ctx);
void Handle_iv_op_post_bookmarks_add(twin::Ctx& ctx);
void Handle_iv_op_post_bookmarks_edit(twin::Ctx& ctx);
// A listing method can be a post handler: bookmarks_list and chat_scheduledMessages_list sit here,
// not among the get lines.
void Handle_iv_op_post_bookmarks_list(twin::Ctx& ctx);
void Handle_iv_op_post_bookmarks_remove(twin::Ctx& ctx);
void Handle_iv_op_post_chat_appendStream(twin::Ctx& ctx);
void Handle_iv_op_post_chat_delete(twin::Ctx& ctx);
void Handle_iv_op_post_chat_deleteScheduledMessage(twin::Ctx& ctx);
void Handle_iv_op_post_chat_meMessage(twin::Ctx& ctx);
void Handle_iv_op_post_chat_postEphemeral(twin::Ctx& ctx);
void Handle_iv_op_post_chat_postMessage(twin::Ctx& ctx);
void Handle_iv_op_post_chat_scheduleMessage(twin::Ctx& ctx);
void Handle_iv_op_post_chat_scheduledMessages_list(twin::Ctx& ctx);
void Handle_iv_op_post_chat_startStream(twin::Ctx& ctx);
void Handle_iv_op_post_chat_stopStream(twin::Ctx& ctx);
// When a line is added, its place follows the same byte-order sort inside its verb group, keeping
// the list in step with the routes.
void Handle_iv_op_post_chat_update(twin::Ctx& ctx);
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
void Handle_iv_op_post_files_completeUploadExternal(twin::Ctx& ctx);
void Handle_iv_op_post_files_delete(twin::Ctx& ctx);
void Handle_iv_op_post_files_getUploadURLExternal(twin::Ctx& ctx);
void Handle_iv_op_post_pins_add(twin::Ctx& ctx);
void Handle_iv_op_post_pins_remove(twin::Ctx& ctx);
void Handle_iv_op_post_reactions_add(twin::Ctx& ctx);
void Handle_iv_op_post_reactions_remove(twin::Ctx& ctx);
void Handle_iv_op_post_users_profile_set(twin::Ctx& ctx);
void Handle_iv_op_post_users_setActive(twin::Ctx& ctx);
void Handle_iv_op_post_users_setPhoto(twin::Ctx& ctx);
void Handle_iv_op_post_users_setPresence(twin::Ctx& ctx);
void Handle_iv_op_post_views_open(twin::Ctx& ctx);
void Handle_iv_op_post_views_publish(twin::Ctx& ctx);
// The last post declaration closes the list. Every handler named here uses the same
// single-argument signature.
void Handle_iv_op_post_views_update(twin::Ctx& ctx);

}  // namespace slack

#endif  // SLACK_METHODS_METHODS_H_
