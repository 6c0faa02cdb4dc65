// The files.* methods: each handler proper (run after its row's preamble, see
// family_files.cc), and the preamble steps of one method that the row data
// cannot state.
#ifndef SLACK_METHODS_FILES_H_
#define SLACK_METHODS_FILES_H_

#include <twin/ctx.h>

#include "slack/methods/preamble.h"

namespace slack {

// GET /files.info: the file argument, the file and its visibility, checked
// before the credential.
bool FilesInfoFileVisible(twin::Ctx& ctx, preamble::Call& call);
// GET /files.info: one file as a cleaned and completed file object, with a
// page of its comments.
void FilesInfo(twin::Ctx& ctx, preamble::Call& call);
// GET /files.list: the stored files that pass its filters, a page at a time.
void FilesList(twin::Ctx& ctx, preamble::Call& call);
// POST /files.completeUploadExternal: the scope test on the caller's user
// record (found by its login as key).
bool FilesCompleteUploadExternalScopes(twin::Ctx& ctx, preamble::Call& call);
// POST /files.completeUploadExternal: finalises files and shares them.
void FilesCompleteUploadExternal(twin::Ctx& ctx, preamble::Call& call);
// POST /files.delete: decodes and refuses the body.
bool FilesDeleteBody(twin::Ctx& ctx, preamble::Call& call);
// POST /files.delete: removes one file record.
void FilesDelete(twin::Ctx& ctx, preamble::Call& call);
// POST /files.getUploadURLExternal: decodes and refuses the body, before the
// credential; a JSON-labelled body's object is not its arguments.
bool FilesGetUploadURLExternalBody(twin::Ctx& ctx, preamble::Call& call);
// POST /files.getUploadURLExternal: announces a file and its upload URL.
void FilesGetUploadURLExternal(twin::Ctx& ctx, preamble::Call& call);

}  // namespace slack

#endif  // SLACK_METHODS_FILES_H_
