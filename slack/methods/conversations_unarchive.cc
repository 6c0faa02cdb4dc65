// POST /conversations.unarchive: marks an archived channel unarchived.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <string>
#include <string_view>

#include "slack/methods/conversations_lifecycle.h"
#include "slack/methods/conversations_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;
namespace rules = conversations::rules;

// True for the boolean true and the texts "true" and "1".
bool TextTrue(const Map& m, std::string_view key) {
  // No trimming or case folding: "TRUE", "yes" and the number 1 are all false.
  const Value* v = support::Field(m, key);
  if (v == nullptr) return false;
  if (v->is_bool()) return v->bool_value();
  return v->is_string() && (v->string_value() == "true" || v->string_value() == "1");
}

}  // namespace

void ConversationsUnarchive(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const std::string arg = support::Text(args, "channel");
  // A blank channel text such as "  " counts as missing.
  if (twin::text::IsBlank(arg)) return support::MissingFields(ctx, {"channel"});
  MapRef channel = ctx.Store->Lookup(world::kChannels, "id", arg);
  if (!channel) return support::Fail(ctx, "channel_not_found");

  std::string id = support::Text(*channel, "id");
  if (id.empty()) id = arg;
  // An id starting with "D" is refused even when neither flag is set, and the kind is checked
  // before the archived state and the scope.
  if (TextTrue(*channel, "is_im") || id.starts_with("D") || TextTrue(*channel, "is_mpim")) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (!TextTrue(*channel, "is_archived")) {
    return support::Fail(ctx, "not_archived");
  }
  // The scope is tested last, so an unknown or unarchived channel answers its own error without a
  // scope test.
  if (rules::ScopeRefused(ctx, call, rules::ScopesCutAtSpaces())) return;

  MapRef copy = twin::CopyRecord(channel);
  if (!copy->contains("id")) (*copy)["id"] = id;
  (*copy)["is_archived"] = false;
  // Stored under the record's id, or under arg when the record has none.
  ctx.Store->Put(world::kChannels, id, copy);
  ctx.JSON(200, Value(twin::Object({{"ok", true}})));
}

}  // namespace slack
