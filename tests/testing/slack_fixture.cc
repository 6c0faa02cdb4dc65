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
  if (!started()) return;
  slack::registerRoutes(server());
  server().impl().regs.SetClock(*ParseRFC3339("2026-03-01T00:00:00Z"));
}

SlackTwin::~SlackTwin() {
  if (!started()) return;
  for (const std::string& name : store().UndeclaredIndexes()) {
    ADD_FAILURE() << "a handler read an undeclared index: " << name;
  }
}

Store& SlackTwin::store() { return server().impl().store; }
Registers& SlackTwin::regs() { return server().impl().regs; }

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

}  // namespace twin::testing
