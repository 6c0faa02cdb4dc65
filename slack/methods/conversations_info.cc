/*
 * Answers conversations.info in three steps, each looking up the trimmed channel argument.
 * ConversationsInfoChannel refuses a missing or limited-access channel, ConversationsInfoScopes
 * refuses a caller whose scopes list lacks the read scope for the channel's kind, and
 * ConversationsInfo shapes the record into the answer. The last two dereference the found record
 * unchecked, so they must run only after the first has passed for the same request. Kind flags
 * come from the record's own bools, falling back on the id's first letter, and Shape defaults
 * every missing core field so those keys are always present.
 */
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "slack/methods/channels.h"
#include "slack/methods/conversations.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using support::Fail;
using support::Field;
using support::Text;

// Fallbacks used when the record has no creator and the caller has no login, or when it has
// neither context_team_id nor team_id.
constexpr std::string_view kPlaceholderUser = "U000000000";
constexpr std::string_view kPlaceholderTeam = "T000000000";


// The include_ flags are on only for these spellings, as QueryFlag matches them.
bool QueryTrue(std::string_view value) {
  return support::QueryFlag(value, {"1", "t", "y", "yes", "true"});
}

// The kind flags, from the record's bools or else from the id's initial.
struct Kind {
  bool is_im = false;
  bool is_mpim = false;
  bool is_private = false;
};

// With no kind bools stored, id "D123" gives is_im and therefore is_private; "G123" gives
// is_private only; "C123" gives none. A stored bool always wins over the initial, and is_mpim has
// no initial of its own.
Kind KindOf(const twin::Map& c, std::string_view id) {
  // Only the letters D and G matter, and no other code point upper-cases to
  // either, so the first byte decides.
  const char initial = id.empty() ? '\0' : id.front();
  const bool d = initial == 'D' || initial == 'd';
  const bool g = initial == 'G' || initial == 'g';
  Kind k;
  k.is_im = support::BoolOr(c, "is_im", d);
  k.is_mpim = support::BoolOr(c, "is_mpim", false);
  // is_private defaults to true for any IM or MPIM, even one whose kind came from stored bools.
  k.is_private = support::BoolOr(c, "is_private", g || k.is_im || k.is_mpim);
  return k;
}

// The most specific kind picks the scope: IM outranks MPIM, which outranks private.
std::string_view NeededScope(const Kind& k) {
  return channels::ReadScopeFor(k.is_im        ? "im"
                                : k.is_mpim    ? "mpim"
                                : k.is_private ? "private_channel"
                                               : "public_channel");
}

// The channel argument trimmed, and its record when found.
struct Found {
  std::string channel;
  twin::MapRef record;
};

// Each step calls this afresh, so each one repeats the store lookup.
Found FindArgument(const twin::Ctx& ctx) {
  std::string channel(twin::text::TrimSpace(ctx.Query.Get("channel")));
  twin::MapRef record = channels::FindChannel(*ctx.Store, channel).record;
  return {std::move(channel), std::move(record)};
}

// The record's "id", else the argument.
std::string IdOf(const Found& found) {
  // A record without an id is answered under the trimmed argument.
  std::string id = Text(*found.record, "id");
  return id.empty() ? found.channel : id;
}

twin::Value Shape(twin::Ctx& ctx, const twin::Map& c, const std::string& id, const Kind& kind,
                  bool include_locale, bool include_num_members) {
  std::int64_t created = support::Int(c, "created");
  // Missing timestamps are derived: a missing created takes the current time, and a missing
  // updated takes created converted to milliseconds by SaturatingMillis.
  if (created == 0) created = ctx.Now().UnixSeconds();
  std::int64_t updated = support::Int(c, "updated");
  if (updated == 0) updated = channels::SaturatingMillis(created);
  std::string creator = Text(c, "creator");
  if (creator.empty()) {
    const twin::KeyResult login = ctx.CallerLogin();
    // A failed or empty login falls back to the placeholder user.
    creator = login.ok && !login.key.empty() ? login.key : std::string(kPlaceholderUser);
  }
  std::string team = Text(c, "context_team_id");
  if (team.empty()) team = Text(c, "team_id");
  if (team.empty()) team = kPlaceholderTeam;

  twin::Value shared_team_ids = support::TextList(c, "shared_team_ids");
  // An empty shared_team_ids is answered as a list holding only the resolved team, never as an
  // empty list.
  if (shared_team_ids.list()->empty()) shared_team_ids.list()->push_back(team);
  // A missing parent_conversation is answered as a null Value.
  const twin::Value* parent = Field(c, "parent_conversation");

  twin::MapRef out = twin::Object({
      {"id", id},
      {"created", created},
      {"updated", updated},
      {"creator", creator},
      {"context_team_id", team},
      {"is_archived", support::BoolOr(c, "is_archived", false)},
      {"is_channel", support::BoolOr(c, "is_channel", !kind.is_im && !kind.is_mpim)},
      {"is_group", support::BoolOr(c, "is_group", false)},
      {"is_im", kind.is_im},
      {"is_mpim", kind.is_mpim},
      {"is_private", kind.is_private},
      {"is_org_shared", support::BoolOr(c, "is_org_shared", false)},
      {"is_shared", support::BoolOr(c, "is_shared", false)},
      {"is_ext_shared", support::BoolOr(c, "is_ext_shared", false)},
      {"is_pending_ext_shared", support::BoolOr(c, "is_pending_ext_shared", false)},
      {"unlinked", support::Int(c, "unlinked")},
      {"shared_team_ids", shared_team_ids},
      {"pending_connected_team_ids", support::TextList(c, "pending_connected_team_ids")},
      {"pending_shared", support::TextList(c, "pending_shared")},
      {"parent_conversation", parent ? *parent : twin::Value()},
  });
  twin::Map& o = *out;
  // IMs carry a user instead of names, topic and purpose; other kinds get the name fields, with
  // name_normalized falling back to name.
  if (kind.is_im) {
    if (std::string user = Text(c, "user"); !user.empty()) o["user"] = user;
  } else {
    const std::string name = Text(c, "name");
    std::string name_normalized = Text(c, "name_normalized");
    if (name_normalized.empty()) name_normalized = name;
    o["name"] = name;
    o["name_normalized"] = name_normalized;
    o["is_general"] = support::BoolOr(c, "is_general", false);
    o["previous_names"] = support::TextList(c, "previous_names");
    o["purpose"] = support::TextObject(c, "purpose");
    o["topic"] = support::TextObject(c, "topic");
  }
  // is_member appears only when stored as a real bool, and last_read only when stored non-empty.
  if (const twin::Value* v = Field(c, "is_member"); v != nullptr && v->is_bool()) {
    o["is_member"] = v->bool_value();
  }
  if (std::string last_read = Text(c, "last_read"); !last_read.empty()) {
    o["last_read"] = last_read;
  }
  if (twin::MapRef properties = support::Object(c, "properties")) o["properties"] = properties;
  if (include_locale) {
    std::string locale = Text(c, "locale");
    // Locale defaults to en-US when it is asked for and not stored.
    o["locale"] = locale.empty() ? std::string("en-US") : locale;
  }
  if (include_num_members) {
    std::int64_t n = 0;
    // A stored num_members wins whatever its type, with AsInt64 giving its value; otherwise the
    // length of a members list is used, and otherwise 0.
    if (const twin::Value* v = Field(c, "num_members")) {
      n = twin::AsInt64(*v);
    } else if (const twin::Value* members = Field(c, "members");
               members != nullptr && members->is_list()) {
      n = static_cast<std::int64_t>(members->list()->size());
    }
    o["num_members"] = n;
  }
  return twin::Value(out);
}

}  // namespace

bool ConversationsInfoChannel(twin::Ctx& ctx, preamble::Call&) {
  const Found found = FindArgument(ctx);
  if (!found.record) {
    Fail(ctx, "channel_not_found");
    return false;
  }
  // Either spelling of the limited-access flag refuses the call.
  if (support::IsTrue(*found.record, "is_limited_access") ||
      support::IsTrue(*found.record, "limited_access")) {
    Fail(ctx, "channel_is_limited_access");
    return false;
  }
  return true;
}

// Only a non-empty list of "scopes" is tested, each element as its text
// (non-texts as ""), untrimmed.
bool ConversationsInfoScopes(twin::Ctx& ctx, preamble::Call& call) {
  const twin::MapRef caller = call.caller_record();
  if (!caller) return true;
  const twin::Value* scopes = Field(*caller, "scopes");
  // With no caller, or no non-empty scopes list, the test is skipped and the call goes through.
  if (scopes == nullptr || !scopes->is_list() || scopes->list()->empty()) return true;
  std::vector<std::string> texts;
  for (const twin::Value& e : *scopes->list()) texts.push_back(twin::AsString(e));
  const Found found = FindArgument(ctx);
  // A true result from RefuseUnlessHeld stops the call.
  return !channels::RefuseUnlessHeld(ctx, texts, NeededScope(KindOf(*found.record, IdOf(found))));
}

void ConversationsInfo(twin::Ctx& ctx, preamble::Call&) {
  const bool include_locale = QueryTrue(ctx.Query.Get("include_locale"));
  const bool include_num_members = QueryTrue(ctx.Query.Get("include_num_members"));
  // found.record is dereferenced unchecked, so this handler relies on ConversationsInfoChannel
  // having passed first.
  const Found found = FindArgument(ctx);
  const std::string id = IdOf(found);
  const Kind kind = KindOf(*found.record, id);
  ctx.JSON(200,
           twin::Value(twin::Object({{"ok", true},
                                     {"channel", Shape(ctx, *found.record, id, kind, include_locale,
                                                       include_num_members)}})));
}

}  // namespace slack
