// The team.*, dnd.*, auth.test and api.test methods: each handler proper (run
// after its row's preamble, see family_workspace.cc), and the preamble steps
// of one method that the row data cannot state.
#ifndef SLACK_METHODS_WORKSPACE_H_
#define SLACK_METHODS_WORKSPACE_H_

#include <twin/ctx.h>

#include "slack/methods/preamble.h"

namespace slack {

// GET /dnd.info: one user's do-not-disturb status.
void DndInfo(twin::Ctx& ctx, preamble::Call& call);
// GET /dnd.teamInfo: the do-not-disturb status of several users, by id.
void DndTeamInfo(twin::Ctx& ctx, preamble::Call& call);
// GET /team.info: refuses a deleted caller, before the scope test.
bool TeamInfoCallerActive(twin::Ctx& ctx, preamble::Call& call);
// GET /team.info: the caller's team, or one named by id or domain.
void TeamInfo(twin::Ctx& ctx, preamble::Call& call);
// GET /team.profile.get: refuses a revoked, inactive or flagged caller.
bool TeamProfileGetCallerActive(twin::Ctx& ctx, preamble::Call& call);
// GET /team.profile.get: the team's profile fields and sections.
void TeamProfileGet(twin::Ctx& ctx, preamble::Call& call);
// POST /api.test: echoes the body's arguments.
void ApiTest(twin::Ctx& ctx, preamble::Call& call);
// POST /auth.test: the caller's identity and workspace.
void AuthTest(twin::Ctx& ctx, preamble::Call& call);

}  // namespace slack

#endif  // SLACK_METHODS_WORKSPACE_H_
