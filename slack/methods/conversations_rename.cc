// POST /conversations.rename: gives a channel a new name, keeping the old
// one in its name history.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/conversations_lookup.h"
#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::List;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMemberships = "state_membership";
constexpr std::size_t kMaxNameRunes = 80;

constexpr std::array<std::string_view, 5> kWriteScopes = {"channels:manage", "channels:write",
                                                          "groups:write", "im:write", "mpim:write"};

// "scopes", else "token_scopes": a text split at commas or a list's texts,
// trimmed, empty pieces dropped. nullopt when neither is a text or a list.
std::optional<std::vector<std::string>> iv_op_post_conversations_rename_strings(const Map& caller) {
  for (std::string_view f : {"scopes", "token_scopes"}) {
    const Value* v = support::Field(caller, f);
    if (v == nullptr || !(v->is_string() || v->is_list())) continue;
    std::vector<std::string> out;
    auto add = [&out](std::string_view piece) {
      std::string_view t = twin::text::TrimSpace(piece);
      if (!t.empty()) out.emplace_back(t);
    };
    if (v->is_string()) {
      for (std::string_view p : twin::text::Split(v->string_value(), ",")) add(p);
    } else {
      for (const Value& e : *v->list()) {
        if (e.is_string()) add(e.string_value());
      }
    }
    return out;
  }
  return std::nullopt;
}

bool iv_op_post_conversations_rename_flag(const Map& m, std::string_view key, bool dflt) {
  const Value* v = support::Field(m, key);
  return v && v->is_bool() ? v->bool_value() : dflt;
}

Value iv_op_post_conversations_rename_list(const Map& m, std::string_view key) {
  const Value* v = support::Field(m, key);
  if (v && v->is_list()) return Value(std::make_shared<List>(*v->list()));
  return Value::EmptyList();
}

Value iv_op_post_conversations_rename_view(const Map& c) {
  auto as_int = [&c](std::string_view k) -> std::int64_t {
    const Value* v = support::Field(c, k);
    return v ? twin::AsInt64(*v) : 0;
  };
  auto stored = [&c](std::string_view k) {
    const Value* v = support::Field(c, k);
    return v ? *v : Value();
  };
  std::string last_read = support::Text(c, "last_read");
  MapRef out = twin::Object({
      {"id", support::Text(c, "id")},
      {"name", support::Text(c, "name")},
      {"name_normalized", support::Text(c, "name_normalized")},
      {"creator", support::Text(c, "creator")},
      {"created", as_int("created")},
      {"updated", as_int("updated")},
      {"unlinked", as_int("unlinked")},
      {"is_archived", iv_op_post_conversations_rename_flag(c, "is_archived", false)},
      {"is_channel", iv_op_post_conversations_rename_flag(c, "is_channel", true)},
      {"is_member", iv_op_post_conversations_rename_flag(c, "is_member", true)},
      {"last_read", last_read.empty() ? std::string("0000000000.000000") : last_read},
      {"num_members", stored("num_members")},
      {"parent_conversation", stored("parent_conversation")},
      {"topic", support::TextObject(c, "topic")},
      {"purpose", support::TextObject(c, "purpose")},
  });
  for (std::string_view f :
       {"is_group", "is_im", "is_mpim", "is_general", "is_private", "is_shared", "is_ext_shared",
        "is_org_shared", "is_pending_ext_shared", "is_read_only"}) {
    (*out)[std::string(f)] = iv_op_post_conversations_rename_flag(c, f, false);
  }
  for (std::string_view f :
       {"pending_connected_team_ids", "pending_shared", "shared_team_ids", "previous_names"}) {
    (*out)[std::string(f)] = iv_op_post_conversations_rename_list(c, f);
  }
  for (std::string_view f : {"context_team_id", "locale"}) {
    std::string t = support::Text(c, f);
    if (!t.empty()) (*out)[std::string(f)] = t;
  }
  return Value(out);
}

// A record names the pair by its own fields, each falling back on its "_id"
// form when empty: its "channel" (else "channel_id") text is the channel and
// its "user" text is the login, or it has no "user" text and its "user_id"
// text is. REQUIRES: login is not empty.
bool iv_op_post_conversations_rename_memberRecord(const twin::Store& store,
                                                  const std::string& channel,
                                                  const std::string& login) {
  const std::string pair = conversations::PairKey(channel, login);
  if (store.Where(kMemberships, conversations::kMembershipChannelUser, pair) != nullptr) {
    return true;
  }
  if (const twin::Store::KeyIndex* rows =
          store.Where(kMemberships, conversations::kMembershipChannelUserId, pair)) {
    for (const twin::Store::Entry* e : *rows) {
      if (support::Text(*e->second, "user").empty()) return true;
    }
  }
  return false;
}

// True when some membership key holds both texts. A key holds many texts,
// and an index files a record under one, so this walks the keys.
bool iv_op_post_conversations_rename_memberKey(const twin::Store& store, std::string_view channel,
                                               std::string_view login) {
  if (const auto* table = store.Table(kMemberships)) {
    for (const auto& [key, record] : *table) {
      if (support::Contains(key, channel) && support::Contains(key, login)) return true;
    }
  }
  return false;
}

}  // namespace

void Handle_iv_op_post_conversations_rename(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    return support::Fail(ctx, ctx.CredentialPresented() ? "invalid_auth" : "not_authed");
  }
  twin::CallerResult caller = ctx.CallerIdentity();
  if (caller.found && caller.record) {
    if (auto scopes = iv_op_post_conversations_rename_strings(*caller.record)) {
      bool granted = false;
      for (const std::string& s : *scopes) {
        for (std::string_view w : kWriteScopes) granted = granted || s == w;
      }
      if (!granted)
        return support::FailMissingScope(ctx, "channels:manage", support::Join(*scopes, ","));
    }
  }

  std::string media = support::AsciiLowerContentType(ctx);
  media = std::string(twin::text::TrimSpace(media));
  if (std::size_t semi = media.find(';'); semi != std::string::npos) media.resize(semi);
  media = std::string(twin::text::TrimSpace(media));
  bool form =
      media == "application/x-www-form-urlencoded" || media.starts_with("multipart/form-data");
  twin::BodyResultValue body = ctx.BodyResult();
  switch (body.decode) {
    case twin::BodyDecode::kInvalidJSON:
      return support::Fail(ctx, form ? "invalid_form_data" : "invalid_json");
    case twin::BodyDecode::kNotObject:
      return support::Fail(ctx, "json_not_object");
    case twin::BodyDecode::kUnaccepted:
      return support::Fail(ctx, "invalid_form_data");
    case twin::BodyDecode::kDecoded:
      if (form) {
        std::string_view raw = twin::text::TrimSpace(ctx.RawBody());
        if (raw.empty() || !support::Contains(raw, "=")) {
          return support::Fail(ctx, "invalid_form_data");
        }
      }
      break;
  }
  const Map args = body.body ? *body.body : Map();
  const Value* channel_v = support::Field(args, "channel");
  const Value* name_v = support::Field(args, "name");
  if (!channel_v || !channel_v->is_string() || !name_v || !name_v->is_string()) {
    return support::Fail(ctx, "invalid_arguments");
  }
  const std::string arg = channel_v->string_value();
  const std::string name = name_v->string_value();
  if (name.empty()) return support::Fail(ctx, "invalid_name_required");
  if (twin::text::CountCodePoints(name) > kMaxNameRunes) {
    return support::Fail(ctx, "invalid_name_maxlength");
  }
  bool has_alnum = false;
  for (char c : name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '_') return support::Fail(ctx, "invalid_name_specials");
    has_alnum = has_alnum || alnum;
  }
  if (!has_alnum) return support::Fail(ctx, "invalid_name_punctuation");

  std::string found_key;
  MapRef channel = ctx.Store->Get(kChannels, arg);
  if (channel) {
    found_key = arg;
  } else if (!arg.empty()) {
    if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kChannels, "id", arg);
        rows && !rows->empty()) {
      found_key = (*rows->begin())->first;
      channel = (*rows->begin())->second;
    }
  }
  if (!channel) return support::Fail(ctx, "channel_not_found");
  if (support::IsTrue(*channel, "is_im") || support::IsTrue(*channel, "is_mpim") ||
      support::Text(*channel, "id").starts_with("D")) {
    return support::Fail(ctx, "method_not_supported_for_channel_type");
  }
  if (support::IsTrue(*channel, "is_archived")) return support::Fail(ctx, "is_archived");
  const std::string login = ctx.CallerLogin().key;
  if (login.empty()) return support::Fail(ctx, "not_in_channel");
  // Kept as the service has it: a key that merely contains both texts, or
  // the creator field alone, admits the caller. The keys are walked last.
  const bool member = iv_op_post_conversations_rename_memberRecord(*ctx.Store, arg, login) ||
                      support::Text(*channel, "creator") == login ||
                      iv_op_post_conversations_rename_memberKey(*ctx.Store, arg, login);
  if (!member) return support::Fail(ctx, "not_in_channel");
  const Value* can_rename = support::Field(*channel, "can_rename");
  if (can_rename && can_rename->is_bool() && !can_rename->bool_value()) {
    return support::Fail(ctx, "not_authorized");
  }
  const std::string found_id = support::Text(*channel, "id");
  // Another record holding the name as its "name" or "name_normalized"
  // text takes it; the record itself and those sharing its id do not count.
  for (std::string_view field : {"name_normalized", "name"}) {
    const twin::Store::KeyIndex* rows = ctx.Store->Where(kChannels, field, name);
    if (rows == nullptr) continue;
    for (const twin::Store::Entry* e : *rows) {
      if (e->first == found_key) continue;
      if (!found_id.empty() && support::Text(*e->second, "id") == found_id) continue;
      return support::Fail(ctx, "name_taken");
    }
  }

  const std::int64_t now = ctx.Now().UnixSeconds();
  MapRef copy = twin::CopyRecord(channel);
  auto history = std::make_shared<List>();
  if (const Value* prev = support::Field(*channel, "previous_names"); prev && prev->is_list()) {
    *history = *prev->list();
  }
  std::string old_name = support::Text(*channel, "name");
  if (!old_name.empty() && old_name != name) history->emplace_back(old_name);
  (*copy)["name"] = name;
  (*copy)["name_normalized"] = name;
  (*copy)["previous_names"] = history;
  if (found_id.empty()) (*copy)["id"] = arg;
  (*copy)["updated"] = now;
  ctx.Store->Put(kChannels, found_key, copy);
  ctx.JSON(200, Value(twin::Object(
                    {{"ok", true}, {"channel", iv_op_post_conversations_rename_view(*copy)}})));
}

}  // namespace slack
