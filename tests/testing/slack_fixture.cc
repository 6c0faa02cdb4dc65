/*
 * Runs the service's real routes in process for handler tests. SlackTwin builds a Twin from the
 * real spec with its scenario packs removed, registers the routes and pins the registers' clock. A
 * test then seeds records through Put or store(), sends requests through Post with headers from
 * CaseHeaders, and reads answers with At. The destructor turns any read of an undeclared index
 * during the test into a test failure.
 */
#include "tests/testing/slack_fixture.h"

#include <gtest/gtest.h>

#include "server/server_impl.h"
#include "slack/routes.h"
#include "slack/twin_config.h"
#include "twin/json.h"
#include "twin/time.h"

namespace twin::testing {

namespace {

// The real configuration without its scenario packs: tests bring their own world.
TwinSpec BareSpec() {
  TwinSpec spec = slack::Spec();
  spec.ScenarioPacks.clear();
  return spec;
}

}  // namespace

SlackTwin::SlackTwin() : Twin(BareSpec()) {
  // When the underlying Twin did not start there is no server to configure, so routes and clock
  // are left alone; the destructor makes the same check.
  if (!started()) return;
  slack::registerRoutes(server());
  ImplOf(server()).regs.SetClock(*ParseRFC3339("2026-03-01T00:00:00Z"));
}

SlackTwin::~SlackTwin() {
  if (!started()) return;
  for (const std::string& name : store().UndeclaredIndexes()) {
    ADD_FAILURE() << "a handler read an undeclared index: " << name;
  }
}

Store& SlackTwin::store() { return ImplOf(server()).store; }
Registers& SlackTwin::regs() { return ImplOf(server()).regs; }

MapRef SlackTwin::Record(std::string_view json_text) {
  json::ReadResult r = json::Read(json_text);
  if (!r.ok || !r.value.is_map()) {
    ADD_FAILURE() << "not a JSON object: " << json_text;
    // An empty map lets the caller carry on, since the test is already marked failed.
    return std::make_shared<Map>();
  }
  return r.value.map();
}

void SlackTwin::Put(const std::string& reg, const std::string& key, std::string_view json_text) {
  store().Put(reg, key, Record(json_text));
}

Answer SlackTwin::Post(const std::string& path, const std::string& body, const Fields& headers,
                       const std::string& token) {
  Fields h = headers;
  if (!token.empty()) h.push_back({"Authorization", "Bearer " + token});
  return Call("POST", path, body, h);
}

Fields CaseHeaders(std::string_view content_type, std::string_view token) {
  Fields headers;
  if (!content_type.empty()) headers.push_back({"Content-Type", std::string(content_type)});
  if (token == kTwoBearerTokens) {
    headers.push_back({"Authorization", "Bearer a"});
    headers.push_back({"Authorization", "Bearer b"});
  } else if (!token.empty()) {
    headers.push_back({"Authorization", "Bearer " + std::string(token)});
  }
  return headers;
}

std::string At(const Answer& a, std::string_view path) {
  const Value* v = &a.json;
  // Walks one dotted segment at a time: for "user.id" it calls Find("user") on the answer, then
  // Find("id") on that member. An empty path yields the whole answer's text.
  while (!path.empty()) {
    std::size_t dot = path.find('.');
    v = v->Find(path.substr(0, dot));
    if (v == nullptr) return "";
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return json::ToString(*v);
}

}  // namespace twin::testing
