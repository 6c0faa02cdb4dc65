// POST /chat.update: replaces a stored message's text, blocks, attachments,
// metadata and files and stamps it as edited, under the key it was found at.
#include <twin/ctx.h>
#include <twin/json.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/methods.h"
#include "slack/methods/support.h"

namespace slack {
namespace {

using twin::List;
using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMessages = "state_message";
constexpr std::string_view kFiles = "state_file";

constexpr std::array<std::string_view, 5> kFinishedStates = {"final", "stopped", "complete",
                                                             "completed", "done"};

bool iv_op_post_chat_update_isTrue(const Map& m, std::string_view key) {
  const Value* v = support::Field(m, key);
  if (v == nullptr) return false;
  if (v->is_bool()) return v->bool_value();
  return v->is_string() && twin::text::ToLower(v->string_value()) == "true";
}

bool iv_op_post_chat_update_isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool iv_op_post_chat_update_validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) return false;
    if (!iv_op_post_chat_update_isHex(s[i + 1]) || !iv_op_post_chat_update_isHex(s[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

// Every non-empty piece is name=value with a non-blank name and valid
// escapes on both sides; an empty body passes.
bool iv_op_post_chat_update_validForm(std::string_view raw) {
  raw = twin::text::TrimSpace(raw);
  if (raw.empty()) return true;
  for (std::string_view piece : twin::text::Split(raw, "&")) {
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string_view name = piece.substr(0, eq);
    if (twin::text::IsBlank(name)) return false;
    if (!iv_op_post_chat_update_validEscapes(name) ||
        !iv_op_post_chat_update_validEscapes(piece.substr(eq + 1))) {
      return false;
    }
  }
  return true;
}

// A list, or a text holding a JSON array, of objects with a non-empty text
// "type"; nullopt for anything else.
std::optional<ListRef> iv_op_post_chat_update_blockList(const Value& v) {
  ListRef list;
  if (v.is_list()) {
    list = v.list();
  } else if (v.is_string()) {
    std::string_view t = twin::text::TrimSpace(v.string_value());
    if (t.empty()) return std::nullopt;
    twin::json::ReadResult r = twin::json::Read(t);
    if (!r.ok || !r.value.is_list()) return std::nullopt;
    list = r.value.list();
  } else {
    return std::nullopt;
  }
  for (const Value& b : *list) {
    if (!b.is_map() || support::Text(*b.map(), "type").empty()) return std::nullopt;
  }
  return list;
}

// A list as it is; a blank text an empty list; a text holding a JSON array
// that array; nullopt for anything else.
std::optional<ListRef> iv_op_post_chat_update_anyList(const Value& v) {
  if (v.is_list()) return v.list();
  if (!v.is_string()) return std::nullopt;
  std::string_view t = twin::text::TrimSpace(v.string_value());
  if (t.empty()) return std::make_shared<List>();
  twin::json::ReadResult r = twin::json::Read(t);
  if (r.ok && r.value.is_list()) return r.value.list();
  return std::nullopt;
}

std::vector<std::string> iv_op_post_chat_update_idList(const Value& v) {
  std::vector<std::string> ids;
  auto texts_of = [&ids](const List& list) {
    for (const Value& e : list) {
      if (e.is_string() && !e.string_value().empty()) ids.push_back(e.string_value());
    }
  };
  if (v.is_list()) {
    texts_of(*v.list());
    return ids;
  }
  if (!v.is_string()) return ids;
  std::string_view t = twin::text::TrimSpace(v.string_value());
  if (t.empty()) return ids;
  if (t.starts_with("[")) {
    twin::json::ReadResult r = twin::json::Read(t);
    if (r.ok && r.value.is_list()) {
      texts_of(*r.value.list());
      return ids;
    }
  }
  for (std::string_view piece : twin::text::Split(t, ",")) {
    std::string_view p = twin::text::TrimSpace(piece);
    if (!p.empty()) ids.emplace_back(p);
  }
  return ids;
}

MapRef iv_op_post_chat_update_findChannel(twin::Ctx& ctx, const std::string& arg) {
  if (MapRef c = ctx.Store->Get(kChannels, arg)) return c;
  return ctx.Store->Lookup(kChannels, "id", arg);
}

// A record's channel fits when it is absent, not text, empty or the argument.
bool iv_op_post_chat_update_channelFits(const Map& m, const std::string& channel) {
  const Value* c = support::Field(m, "channel");
  return c == nullptr || !c->is_string() || c->string_value().empty() ||
         c->string_value() == channel;
}

support::FoundRecord iv_op_post_chat_update_findMessage(twin::Ctx& ctx, const std::string& channel,
                                                        const std::string& ts) {
  std::vector<std::string> keys = support::KeyForms({channel, ts}, {":", "/", "#"});
  keys.push_back(ts);
  support::FoundRecord found = support::FindUnderKeys(
      *ctx.Store, kMessages, keys,
      [&](const Map& m) { return iv_op_post_chat_update_channelFits(m, channel); });
  if (found.record) return found;
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(kMessages, "ts", ts)) {
    for (const twin::Store::Entry* e : *rows) {
      if (iv_op_post_chat_update_channelFits(*e->second, channel)) return {e->first, e->second};
    }
  }
  return {};
}

bool iv_op_post_chat_update_streaming(const Map& message) {
  const Value* s = support::Field(message, "streaming_state");
  if (s == nullptr) return false;
  if (s->is_bool()) return s->bool_value();
  if (!s->is_string()) return false;
  std::string state = twin::text::ToLower(twin::text::TrimSpace(s->string_value()));
  if (state.empty()) return false;
  for (std::string_view w : kFinishedStates) {
    if (state == w) return false;
  }
  return true;
}

// Seconds and microseconds of the virtual clock; draws no counter.
std::string iv_op_post_chat_update_editStamp(twin::Ctx& ctx) {
  twin::Time now = ctx.Now();
  std::int64_t seconds = now.UnixSeconds();
  std::int64_t micros = (now.unix_nanos - seconds * 1000000000) / 1000;
  return std::to_string(seconds) + "." + twin::text::PadInt(micros, 6);
}

ListRef iv_op_post_chat_update_renderBlocks(twin::Ctx& ctx, const std::string& text) {
  Value element(twin::Object({{"type", "text"}, {"text", text}}));
  Value section(
      twin::Object({{"type", "rich_text_section"}, {"elements", Value(twin::Array({element}))}}));
  return twin::Array(
      {Value(twin::Object({{"type", "rich_text"},
                           {"block_id", std::string("b") += twin::text::PadInt(ctx.NextSeq("block:id"), 4)},
                           {"elements", Value(twin::Array({section}))}}))});
}

Value iv_op_post_chat_update_metadata(const Value& v) {
  if (v.is_map()) return v;
  if (v.is_string() && !v.string_value().empty()) {
    twin::json::ReadResult r = twin::json::Read(v.string_value());
    if (r.ok && r.value.is_map()) return r.value;
  }
  return Value::EmptyMap();
}

MapRef iv_op_post_chat_update_answerMessage(const Map& stored) {
  auto text_or = [&stored](std::string_view key, std::string fallback) {
    std::string t = support::Text(stored, key);
    return t.empty() ? fallback : t;
  };
  MapRef m = twin::Object({
      {"type", text_or("type", "message")},
      {"user", support::Text(stored, "user")},
      {"text", support::Text(stored, "text")},
      {"blocks", *support::Field(stored, "blocks")},
      {"bot_id", text_or("bot_id", "B000000000")},
      {"app_id", text_or("app_id", "A000000000")},
      {"edited", *support::Field(stored, "edited")},
  });
  for (std::string_view key : {"bot_profile", "team"}) {
    const Value* v = support::Field(stored, key);
    (*m)[std::string(key)] = v ? *v : Value();
  }
  if (std::string subtype = support::Text(stored, "subtype"); !subtype.empty()) {
    (*m)["subtype"] = subtype;
  }
  for (std::string_view key : {"files", "metadata", "attachments"}) {
    if (const Value* v = support::Field(stored, key)) (*m)[std::string(key)] = *v;
  }
  return m;
}

}  // namespace

void Handle_iv_op_post_chat_update(twin::Ctx& ctx) {
  if (!ctx.APIKey().ok) {
    support::Fail(ctx, "not_authed");
    return;
  }
  std::string content_type = support::LowerContentType(ctx);
  bool json_label = support::ContainsAny(content_type, {"json"});
  bool form_label =
      support::ContainsAny(content_type, {"x-www-form-urlencoded", "multipart/form-data"});
  twin::BodyResultValue body = ctx.BodyResult();
  if (std::optional<std::string> bad =
          support::BodyCodeError(body.decode, json_label, /*unaccepted_as_json=*/false)) {
    support::Fail(ctx, *bad);
    return;
  }
  if (form_label && !iv_op_post_chat_update_validForm(ctx.RawBody())) {
    support::Fail(ctx, "invalid_form_data");
    return;
  }
  const Map no_args;
  const Map& args = body.body ? *body.body : no_args;

  const std::string channel_arg = support::Text(args, "channel");
  const std::string ts = support::Text(args, "ts");
  if (channel_arg.empty() || ts.empty()) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  const bool has_text = args.contains("text");
  const bool has_markdown = args.contains("markdown_text");
  const Value* blocks_arg = support::Field(args, "blocks");
  if (has_markdown && (blocks_arg || has_text)) {
    support::Fail(ctx, "markdown_text_conflict");
    return;
  }
  std::optional<ListRef> blocks;
  if (blocks_arg) {
    blocks = iv_op_post_chat_update_blockList(*blocks_arg);
    if (!blocks) {
      support::Fail(ctx, "invalid_blocks_format");
      return;
    }
  }
  MapRef channel = iv_op_post_chat_update_findChannel(ctx, channel_arg);
  if (!channel) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  support::FoundRecord found = iv_op_post_chat_update_findMessage(ctx, channel_arg, ts);
  if (!found.record) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  const Map& message = *found.record;

  std::string author = support::Text(message, "user");
  if (author.empty()) author = support::Text(message, "bot_id");
  std::string caller_id = ctx.CallerLogin().key;
  twin::CallerResult caller = ctx.CallerIdentity();
  std::string caller_bot = caller.found ? support::Text(*caller.record, "bot_id") : "";
  if (!author.empty() && !caller_id.empty() && author != caller_id &&
      (caller_bot.empty() || caller_bot != author)) {
    support::Fail(ctx, "cant_update_message");
    return;
  }
  if (iv_op_post_chat_update_isTrue(*channel, "is_archived") ||
      iv_op_post_chat_update_isTrue(*channel, "is_frozen") ||
      iv_op_post_chat_update_isTrue(*channel, "is_deleted") ||
      twin::text::ToLower(support::Text(*channel, "state")) == "archived") {
    support::Fail(ctx, "is_inactive");
    return;
  }
  if (iv_op_post_chat_update_streaming(message)) {
    support::Fail(ctx, "streaming_state_conflict");
    return;
  }
  if (iv_op_post_chat_update_isTrue(message, "edit_window_closed")) {
    support::Fail(ctx, "edit_window_closed");
    return;
  }
  const Value* file_ids = support::Field(args, "file_ids");
  ListRef files;
  if (file_ids) {
    files = std::make_shared<List>();
    for (const std::string& id : iv_op_post_chat_update_idList(*file_ids)) {
      MapRef file = ctx.Store->Get(kFiles, id);
      if (!file) file = ctx.Store->Lookup(kFiles, "id", id);
      if (!file || iv_op_post_chat_update_isTrue(*file, "deleted") ||
          iv_op_post_chat_update_isTrue(*file, "is_deleted")) {
        support::Fail(ctx, "file_not_found");
        return;
      }
      files->emplace_back(twin::CopyRecord(file));
    }
  }

  MapRef updated = twin::CopyRecord(found.record);
  (*updated)["channel"] = channel_arg;
  (*updated)["ts"] = ts;
  std::string text;
  if (has_text) {
    text = support::Text(args, "text");
    (*updated)["text"] = text;
  } else if (has_markdown) {
    text = support::Text(args, "markdown_text");
    (*updated)["text"] = text;
  } else {
    text = support::Text(message, "text");
  }
  // Stored messages keep their blocks and attachments as text.
  (*updated)["blocks"] =
      twin::Compacted(blocks ? *blocks : iv_op_post_chat_update_renderBlocks(ctx, text));
  if (const Value* a = support::Field(args, "attachments")) {
    std::optional<ListRef> list = iv_op_post_chat_update_anyList(*a);
    (*updated)["attachments"] = twin::Compacted(list ? Value(*list) : *a);
  }
  if (const Value* m = support::Field(args, "metadata")) {
    (*updated)["metadata"] = iv_op_post_chat_update_metadata(*m);
  }
  if (files) (*updated)["files"] = files;
  const Value* parse = support::Field(args, "parse");
  (*updated)["parse"] = parse ? *parse : Value("client");
  (*updated)["link_names"] = iv_op_post_chat_update_isTrue(args, "link_names");
  if (args.contains("reply_broadcast")) {
    (*updated)["reply_broadcast"] = iv_op_post_chat_update_isTrue(args, "reply_broadcast");
  }
  std::string editor = caller_id.empty() ? support::Text(message, "user") : caller_id;
  (*updated)["edited"] =
      twin::Object({{"ts", iv_op_post_chat_update_editStamp(ctx)}, {"user", editor}});
  ctx.Store->Put(kMessages, found.key, updated);

  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"channel", channel_arg},
                                    {"ts", ts},
                                    {"text", text},
                                    {"message", iv_op_post_chat_update_answerMessage(*updated)}})));
}

}  // namespace slack
