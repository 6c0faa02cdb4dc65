#include "tests/testing/slack_fixture.h"

#include <gtest/gtest.h>

#include "server_impl.h"
#include "slack/routes.h"
#include "slack/twin_config.h"
#include "twin/json.h"
#include "twin/time.h"

namespace twin::testing {

SlackTwin::SlackTwin() {
  TwinSpec spec = slack::Spec();
  spec.ScenarioPacks.clear();
  std::string error;
  server_ = New(std::move(spec), &error);
  if (!server_) {
    ADD_FAILURE() << "New failed: " << error;
    return;
  }
  slack::registerRoutes(*server_);
  server_->impl().regs.SetClock(*ParseRFC3339("2026-03-01T00:00:00Z"));
}

Store& SlackTwin::store() { return server_->impl().store; }
Registers& SlackTwin::regs() { return server_->impl().regs; }

MapRef SlackTwin::Record(std::string_view json_text) {
  json::ReadResult r = json::Read(json_text);
  if (!r.ok || !r.value.is_map()) {
    ADD_FAILURE() << "not a JSON object: " << json_text;
    return std::make_shared<Map>();
  }
  return r.value.map();
}

void SlackTwin::Put(const std::string& reg, const std::string& key, std::string_view json_text) {
  store().Put(reg, key, Record(json_text));
}

Answer SlackTwin::Call(const std::string& method, const std::string& target,
                       const std::string& body, const Fields& headers) {
  HttpResponse r = server_->ServeSync(MakeRequest(method, target, body, headers));
  Answer a;
  a.status = r.status;
  a.headers = r.headers;
  a.body = r.body;
  if (r.headers.Get("Content-Type").starts_with("application/json")) {
    json::ReadResult j = json::Read(r.body);
    if (j.ok) a.json = j.value;
  }
  return a;
}

Answer SlackTwin::PostForm(const std::string& target, const Fields& fields,
                           const std::string& token, const Fields& headers) {
  Fields h = headers;
  h.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  if (!token.empty()) h.push_back({"Authorization", "Bearer " + token});
  return Call("POST", target, FormBody(fields), h);
}

Answer SlackTwin::Get(const std::string& path, const Fields& query, const std::string& token,
                      const Fields& headers) {
  Fields h = headers;
  if (!token.empty()) h.push_back({"Authorization", "Bearer " + token});
  std::string target = path;
  if (!query.empty()) target += "?" + FormBody(query);
  return Call("GET", target, "", h);
}

}  // namespace twin::testing
