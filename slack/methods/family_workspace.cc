// The team.*, dnd.*, auth.test and api.test methods: one row each, its route
// and its preamble.
#include "slack/methods/families.h"
#include "slack/methods/files_views_rules.h"
#include "slack/methods/workspace.h"

namespace slack {

std::vector<preamble::Method> WorkspaceMethods() {
  using preamble::Body;
  using preamble::Credential;
  using preamble::Own;
  using preamble::Scope;
  namespace fv = files_views;

  Scope dnd_info_scopes{.fields = {"scopes", "token_scopes"},
                        .pick = Scope::kFirstListOrText,
                        .granted = {"dnd:read"},
                        .needed = "dnd:read"};
  Scope team_profile_scopes{.reader = fv::ScopesKeepingEmptyPieces,
                            .granted = {"users.profile:read"},
                            .needed = "users.profile:read"};
  // Every decode failure under the JSON words, whatever the Content-Type.
  const Body json_words{.label = Body::kAlways, .unaccepted_as_json = true};

  return {
      {"GET", "/dnd.info", "", {Credential{}, dnd_info_scopes}, DndInfo},
      {"GET",
       "/dnd.teamInfo",
       "",
       {Credential{}, Scope{.granted = {"dnd:read"}, .needed = "dnd:read", .stored_text = Scope::kUntestedBlank}},
       DndTeamInfo},
      {"GET",
       "/team.info",
       "",
       {Credential{}, Own{TeamInfoCallerActive},
        Scope{.granted = {"team:read"}, .needed = "team:read", .stored_text = Scope::kUntestedEmpty}},
       TeamInfo},
      {"GET",
       "/team.profile.get",
       "",
       {Credential{}, Own{TeamProfileGetCallerActive}, team_profile_scopes},
       TeamProfileGet},
      // No credential: the echo answers any client.
      {"POST", "/api.test", "", {json_words}, ApiTest},
      // The body is decoded before the credential is tested.
      {"POST", "/auth.test", "", {json_words, Credential{Credential::kNotAuthed}}, AuthTest},
  };
}

}  // namespace slack
