// The views.* methods: each handler proper (run after its row's preamble, see
// family_views.cc), and the preamble steps of one method that the row data
// cannot state.
#ifndef SLACK_METHODS_VIEWS_H_
#define SLACK_METHODS_VIEWS_H_

#include <twin/ctx.h>

#include "slack/methods/preamble.h"

namespace slack {

// POST /views.open: exchanges a stored trigger for a new modal view.
void ViewsOpen(twin::Ctx& ctx, preamble::Call& call);
// POST /views.publish: decodes and refuses the body, before the credential.
bool ViewsPublishBody(twin::Ctx& ctx, preamble::Call& call);
// POST /views.publish: stores a user's view, replacing the one it had.
void ViewsPublish(twin::Ctx& ctx, preamble::Call& call);
// POST /views.update: decodes and refuses the body.
bool ViewsUpdateBody(twin::Ctx& ctx, preamble::Call& call);
// POST /views.update: replaces the content of a stored view.
void ViewsUpdate(twin::Ctx& ctx, preamble::Call& call);

}  // namespace slack

#endif  // SLACK_METHODS_VIEWS_H_
