/*
 * Shared lookups and checks for the channel methods. They find a channel by key or id with a
 * fallback by name, and test for or locate membership records either through the pair index or by
 * trying composite keys. They also offer small helpers for scope checks, millisecond conversion,
 * content types and refusing bodies that were not accepted. None of them write to the store; those
 * taking a Ctx may write a failure answer.
 */
#include "slack/methods/channels.h"

#include <twin/text.h>

#include <limits>
#include <utility>

#include "slack/methods/conversations_lookup.h"
#include "slack/methods/world.h"

namespace slack::channels {

support::FoundRecord FindChannel(const twin::Store& store, std::string_view id) {
  return support::FindByKeyOrId(store, world::kChannels, id);
}

twin::MapRef FindChannelOrNamed(const twin::Store& store, std::string_view id,
                                std::string_view name) {
  // The id wins. The name is looked up only when nothing is found for the id.
  if (twin::MapRef c = FindChannel(store, id).record) return c;
  return store.Lookup(world::kChannels, "name", name);
}

bool HasMembershipUnderKey(const twin::Store& store, std::string_view channel,
                           std::string_view user) {
  // Checks only the "channel:user" key form, unlike MembershipKey, which tries several forms.
  std::string key(channel);
  key.push_back(':');
  key.append(user);
  return store.Get(world::kMemberships, key) != nullptr;
}

bool HasMembershipPair(const twin::Store& store, std::string_view channel, std::string_view user) {
  return store.Where(world::kMemberships, conversations::kMembershipPairs,
                     conversations::PairKey(channel, user)) != nullptr;
}

std::optional<std::string> MembershipKey(const twin::Store& store, std::string_view channel,
                                         std::string_view user) {
  if (const twin::Store::KeyIndex* rows =
          store.Where(world::kMemberships, conversations::kMembershipPairs,
                      conversations::PairKey(channel, user))) {
    // The pair index gives the key of the first row holding the pair. Only when the index has no
    // such row are the key forms tried, built by KeyForms from the two parts and the separators
    // ':', '/', '|' and '#'.
    return (*rows->begin())->first;
  }
  for (std::string& key : support::KeyForms({channel, user}, {":", "/", "|", "#"})) {
    if (store.Get(world::kMemberships, key)) return std::move(key);
  }
  return std::nullopt;
}

bool ListsMember(const twin::Map& channel, std::string_view user) {
  const twin::Value* members = support::Field(channel, "members");
  if (members == nullptr || !members->is_list()) return false;
  for (const twin::Value& e : *members->list()) {
    if (e.is_string() && e.string_value() == user) return true;
  }
  return false;
}

// Clamps instead of overflowing. For example, 1700000000 gives 1700000000000, while anything above
// INT64_MAX/1000 gives INT64_MAX.
std::int64_t SaturatingMillis(std::int64_t seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 1000;
  if (seconds > kMax) return std::numeric_limits<std::int64_t>::max();
  if (seconds < kMin) return std::numeric_limits<std::int64_t>::min();
  return seconds * 1000;
}

// Any other kind, including an empty one, needs channels:read.
std::string_view ReadScopeFor(std::string_view kind) {
  if (kind == "im") return "im:read";
  if (kind == "mpim") return "mpim:read";
  if (kind == "private_channel") return "groups:read";
  return "channels:read";
}

preamble::Scope ScopesField() {
  preamble::Scope rule;
  rule.list = preamble::Scope::kUntrimmedTexts;
  return rule;
}

// Returns true after writing the missing-scope failure, which names the scope needed and the held
// scopes joined by commas. False means the caller may go on.
bool RefuseUnlessHeld(twin::Ctx& ctx, const std::vector<std::string>& scopes,
                      std::string_view needed) {
  if (support::HasScope(scopes, needed)) return false;
  support::FailMissingScope(ctx, needed, support::Join(scopes, ","));
  return true;
}

std::string LowerMediaType(const twin::Ctx& ctx) {
  preamble::Body media;
  media.lower = preamble::Body::kAsciiMediaType;
  return preamble::ContentTypeFor(media, ctx);
}

bool RefuseUnacceptedByJSONMark(twin::Ctx& ctx, preamble::Call&) {
  // Returns true, meaning go on, whenever the body was not marked unaccepted. Otherwise the
  // content type picks the error: one containing "json" gives invalid_json, and anything else
  // gives invalid_form_data.
  if (ctx.BodyResult().decode != twin::BodyDecode::kUnaccepted) return true;
  const bool json = support::Contains(support::AsciiLowerContentType(ctx), "json");
  support::Fail(ctx, json ? "invalid_json" : "invalid_form_data");
  return false;
}

}  // namespace slack::channels
