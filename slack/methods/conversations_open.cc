// POST /conversations.open: finds, reopens or makes a direct conversation
// with one user or a group direct conversation with several.
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "slack/methods/channels.h"
#include "slack/methods/conversations.h"
#include "slack/methods/conversations_lookup.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

// The count is checked only after every user has been looked up, so nine users including an
// unknown one give "user_not_found", not "too_many_users".
constexpr std::size_t kMaxUsers = 8;

// True for the boolean true, the texts "true" and "1", and non-zero numbers.
bool Flag(const Map& m, std::string_view key) {
  return conversations::TrueFlag(support::Field(m, key));
}

// A text split at commas or a list's entries (non-texts as empty), each
// trimmed; empty pieces and repeats dropped, first occurrences in order.
std::vector<std::string> UserList(const Value* v) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  // For example, "U1, U2,,U1" gives ["U1", "U2"].
  auto add = [&out, &seen](std::string_view piece) {
    std::string_view t = twin::text::TrimSpace(piece);
    if (!t.empty() && seen.insert(t).second) out.emplace_back(t);
  };
  if (v != nullptr && v->is_string()) {
    for (std::string_view p : twin::text::Split(v->string_value(), ",")) add(p);
  } else if (v != nullptr && v->is_list()) {
    // Non-text entries become "" and are then dropped like empty pieces.
    for (const Value& e : *v->list()) add(e.is_string() ? std::string_view(e.string_value()) : "");
  }
  return out;
}

// Without return_im only the id is returned. With it, the read state is fixed (last_read zeros,
// unread counts 0, latest null), is_mpim appears only when set, and user appears only when
// non-empty.
Value ChannelBody(const Map& channel, bool return_im) {
  MapRef out = twin::Object({{"id", support::Text(channel, "id")}});
  if (!return_im) return Value(out);
  const Value* created = support::Field(channel, "created");
  (*out)["created"] = created ? twin::AsInt64(*created) : 0;
  (*out)["is_im"] = Flag(channel, "is_im");
  if (Flag(channel, "is_mpim")) (*out)["is_mpim"] = true;
  (*out)["is_open"] = true;
  (*out)["is_org_shared"] = Flag(channel, "is_org_shared");
  (*out)["last_read"] = "0000000000.000000";
  (*out)["latest"] = nullptr;
  (*out)["priority"] = 0;
  (*out)["unread_count"] = 0;
  (*out)["unread_count_display"] = 0;
  std::string user = support::Text(channel, "user");
  if (!user.empty()) (*out)["user"] = user;
  return Value(out);
}

// The copy is stored under its "id", which may differ from the key it was found under. It always
// reports already_open and no_op, whatever "is_open" held before.
void Reopen(twin::Ctx& ctx, const MapRef& found, const std::string& fallback_id, bool return_im) {
  MapRef copy = twin::CopyRecord(found);
  (*copy)["is_open"] = true;
  if (support::Text(*copy, "id").empty()) (*copy)["id"] = fallback_id;
  ctx.Store->Put(world::kChannels, support::Text(*copy, "id"), copy);
  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"already_open", true},
                                    {"no_op", true},
                                    {"channel", ChannelBody(*copy, return_im)}})));
}

}  // namespace

void ConversationsOpen(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  // A channel argument takes precedence: users are then ignored.
  const std::string channel_arg(twin::text::TrimSpace(support::Text(args, "channel")));
  const std::vector<std::string> users = UserList(support::Field(args, "users"));
  const bool return_im = Flag(args, "return_im");
  if (channel_arg.empty() && users.empty()) return support::Fail(ctx, "users_list_not_supplied");
  // With no caller login this is "", so party starts with "" and the new record gets no creator
  // and no caller in its members.
  const std::string login = ctx.CallerLogin().key;

  if (!channel_arg.empty()) {
    MapRef found = channels::FindChannel(*ctx.Store, channel_arg).record;
    if (!found) return support::Fail(ctx, "channel_not_found");
    if (!Flag(*found, "is_im") && !Flag(*found, "is_mpim")) {
      return support::Fail(ctx, "method_not_supported_for_channel_type");
    }
    return Reopen(ctx, found, channel_arg, return_im);
  }

  // Users are checked in list order and the first failure names the error: an unknown user before
  // a later bot.
  for (const std::string& u : users) {
    MapRef user = ctx.Store->Lookup(world::kUsers, "id", u);
    if (!user) return support::Fail(ctx, "user_not_found");
    if (Flag(*user, "is_bot")) return support::Fail(ctx, "cannot_dm_bot");
  }
  if (users.size() > kMaxUsers) return support::Fail(ctx, "too_many_users");

  // Two or more other users make a group: for example, caller U0 with users [U2, U1] gives party
  // [U0, U2, U1], whose member key finds the group.
  const bool direct = users.size() == 1;
  std::vector<std::string> party = {login};
  party.insert(party.end(), users.begin(), users.end());
  const std::string wanted_key = conversations::MemberKey(party);
  // Of several matches the smallest key wins.
  MapRef found;
  if (direct) {
    // users[0] names a stored user, so it is a non-empty text.
    if (const twin::Store::KeyIndex* rows = ctx.Store->Where(world::kChannels, "user", users[0])) {
      for (const twin::Store::Entry* e : *rows) {
        if (Flag(*e->second, "is_im")) {
          found = e->second;
          break;
        }
      }
    }
  } else if (const twin::Store::KeyIndex* rows =
                 ctx.Store->Where(world::kChannels, conversations::kGroupsByMembers, wanted_key)) {
    // The index files every group conversation under its member key.
    found = (*rows->begin())->second;
  }
  // A found record that has no id keeps none, since the fallback id is "".
  if (found) return Reopen(ctx, found, "", return_im);
  if (Flag(args, "prevent_creation")) {
    return support::Fail(ctx, "channel_not_found");
  }

  // conversations.create spells values of the same counter in base 36, so a
  // value can spell an id already stored: draw again until it is free.
  std::string id;
  // The counter advances on every draw, so each retry tries a new value until no stored channel
  // has that id; a direct conversation gets "D" in front, a group "G".
  do {
    id = std::string(direct ? "D" : "G") += twin::text::AsciiUpper(
        twin::text::PadHex(static_cast<std::uint64_t>(ctx.NextSeq("channel:id")), 8));
  } while (ctx.Store->Lookup(world::kChannels, "id", id));
  // The members list holds the caller first, when known, then the users in the order given.
  auto members = std::make_shared<List>();
  if (!login.empty()) members->emplace_back(login);
  for (const std::string& u : users) members->emplace_back(u);
  MapRef rec = twin::Object({
      {"id", id},
      {"created", ctx.Now().UnixSeconds()},
      {"members", members},
      {"is_open", true},
      {"is_archived", false},
      {"is_org_shared", false},
      {"is_im", direct},
      {"is_mpim", !direct},
  });
  if (!login.empty()) (*rec)["creator"] = login;
  if (direct) {
    (*rec)["user"] = users[0];
  } else {
    (*rec)["is_group"] = true;
  }
  // The new record is stored under its own id, which the loop above made unused.
  ctx.Store->Put(world::kChannels, id, rec);
  ctx.JSON(200, Value(twin::Object({{"ok", true}, {"channel", ChannelBody(*rec, return_im)}})));
}

}  // namespace slack
