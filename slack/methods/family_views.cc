// The views.* methods: one row each, its route and its preamble.
#include "slack/methods/families.h"
#include "slack/methods/files_views_rules.h"
#include "slack/methods/views.h"

namespace slack {

std::vector<preamble::Method> ViewsMethods() {
  using preamble::Body;
  using preamble::Credential;
  using preamble::Own;

  return {
      {"POST",
       "/views.open",
       "",
       {Credential{}, Body{.json_marks = {"application/json"},
                           .form_marks = {"x-www-form-urlencoded", "multipart/form-data"},
                           .form_test = files_views::PairsWellFormedHoldingOne,
                           .when = Body::kFormMarked}},
       ViewsOpen},
      // The body is decoded and refused before the credential is tested.
      {"POST", "/views.publish", "", {Own{ViewsPublishBody}, Credential{}}, ViewsPublish},
      {"POST",
       "/views.update",
       "",
       {Credential{Credential::kNotAuthed}, Own{ViewsUpdateBody}},
       ViewsUpdate},
  };
}

}  // namespace slack
