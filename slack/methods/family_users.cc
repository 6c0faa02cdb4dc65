// The users.* methods: one row each, its route and its preamble.
#include "slack/methods/families.h"
#include "slack/methods/users.h"
#include "slack/methods/users_rules.h"

namespace slack {

// Rows list GET routes before POST routes, each group sorted by path. A row's steps run in the
// order written, so users.profile.set, users.setActive and users.setPresence refuse their bodies
// before the credential is tested. users.deletePhoto, users.identity, users.profile.set and
// users.setPhoto carry "user" in the third field; every other row leaves it empty.
std::vector<preamble::Method> UsersMethods() {
  using preamble::Body;
  using preamble::Credential;
  using preamble::Own;
  using preamble::Scope;
  // These two credential rules differ only in the kind they pass. Every row uses one of them, so
  // changing a kind here changes every row that shares it.
  const Credential invalid_auth{Credential::kInvalidAuth};
  const Credential not_authed{Credential::kNotAuthed};
  // This ignores the call and returns only the record users::RecordByLogin finds for the context.
  // users::ScopeOf then reads the scopes from that record, not from the caller's own.
  const auto by_login = [](twin::Ctx& ctx, const preamble::Call&) {
    return users::RecordByLogin(ctx).record;
  };
  // This works like by_login but uses users::RecordByLoginOrActor. users.profile.set runs
  // users::RefuseWithoutOwnRecord first, so its scope test reads a record that step has already
  // required to exist.
  const auto own_record = [](twin::Ctx& ctx, const preamble::Call&) {
    return users::RecordByLoginOrActor(ctx).record;
  };
  // 1 and 3 answer "invalid_json", 2 "json_not_object", whatever the label.
  const Body json_words{.label = Body::kAlways, .unaccepted_as_json = true};
  // Each row holds the HTTP method, the path, a third text, the preamble steps in run order, and
  // the handler.
  return {
      {"GET",
       "/users.conversations",
       "",
       {invalid_auth, Own{users::RefuseTypesNotGranted}},
       UsersConversations},
      // The scopes are those of the record the reset lands on, not the caller's copy.
      {"GET",
       "/users.deletePhoto",
       "user",
       {invalid_auth, users::ScopeOf(by_login, users::TrimmedScopes("users.profile:write"))},
       UsersDeletePhoto},
      {"GET", "/users.getPresence", "", {invalid_auth}, UsersGetPresence},
      {"GET",
       "/users.identity",
       "user",
       {invalid_auth, Own{users::RefuseWithoutIdentityUser},
        users::ScopeOf(users::IdentityUser,
                       {.fields = {"scopes", "token_scopes", "oauth_scopes"},
                        .pick = Scope::kFirstListOrText,
                        .granted = {"identity.basic", "identity.email", "identity.avatar",
                                    "identity.team", "identity:read"},
                        .needed = "identity:read"})},
       UsersIdentity},
      {"GET",
       "/users.info",
       "",
       {not_authed, Own{users::RefuseUnusableToken},
        Scope{.fields = {"scopes", "token_scopes", "granted_scopes"},
              .pick = Scope::kFirstListOrText,
              .list = Scope::kTrimmedTexts,
              .granted = {"users:read"},
              .needed = "users:read"}},
       UsersInfo},
      {"GET",
       "/users.list",
       "",
       {invalid_auth, Scope{.fields = {"scopes", "scope"},
                            .separators = ", ",
                            .trim = false,
                            .granted = {"users:read"},
                            .needed = "users:read"}},
       UsersList},
      {"GET", "/users.lookupByEmail", "", {invalid_auth}, UsersLookupByEmail},
      {"GET", "/users.profile.get", "", {not_authed}, UsersProfileGet},
      {"POST",
       "/users.profile.set",
       "user",
       {Own{users::RefuseFormWithoutPair}, json_words, invalid_auth,
        Own{users::RefuseWithoutOwnRecord},
        users::ScopeOf(own_record,
                       {.granted = {"users.profile:write"}, .needed = "users.profile:write"})},
       UsersProfileSet},
      {"POST",
       "/users.setActive",
       "",
       {Own{users::RefuseSetActiveBody}, invalid_auth},
       UsersSetActive},
      {"POST",
       "/users.setPhoto",
       "user",
       {invalid_auth,
        Scope{.reader = users::TrimmedScopesOrUsersRead,
              .granted = {"users.profile:write"},
              .needed = "users.profile:write"},
        json_words},
       UsersSetPhoto},
      {"POST",
       "/users.setPresence",
       "",
       {Own{users::RefuseSetPresenceBody}, invalid_auth},
       UsersSetPresence},
  };
}

}  // namespace slack
