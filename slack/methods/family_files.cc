// The files.* methods: one row each, its route and its preamble.
#include "slack/methods/families.h"
#include "slack/methods/files.h"
#include "slack/methods/files_views_rules.h"

namespace slack {

std::vector<preamble::Method> FilesMethods() {
  using preamble::Body;
  using preamble::Credential;
  using preamble::Own;
  using preamble::Scope;
  namespace fv = files_views;

  const Scope info_scopes{
      .reader = fv::FirstNonNullTrimmedScopes, .granted = {"files:read"}, .needed = "files:read"};
  const Scope upload_url_scopes{.reader = fv::ScopesKeepingEmptyPiecesBlankUntested,
                                .granted = {"files:write"},
                                .needed = "files:write"};

  return {
      // The file is found, and its visibility tested, before the credential.
      {"GET", "/files.info", "", {Own{FilesInfoFileVisible}, Credential{}, info_scopes}, FilesInfo},
      {"GET", "/files.list", "", {Credential{}}, FilesList},
      {"POST",
       "/files.completeUploadExternal",
       "",
       {Credential{}, Own{FilesCompleteUploadExternalScopes},
        Body{.json_marks = {"application/json"}, .form_test = fv::BlankOrHoldsPair}},
       FilesCompleteUploadExternal},
      {"POST",
       "/files.delete",
       "",
       {Credential{}, Scope{.granted = {"files:write"}, .needed = "files:write", .stored_text = Scope::kAllTested}, Own{FilesDeleteBody}},
       FilesDelete},
      // The body is decoded and refused before the credential is tested.
      {"POST",
       "/files.getUploadURLExternal",
       "",
       {Own{FilesGetUploadURLExternalBody}, Credential{}, upload_url_scopes},
       FilesGetUploadURLExternal},
  };
}

}  // namespace slack
