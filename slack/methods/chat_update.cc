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

#include "slack/methods/chat.h"
#include "slack/methods/messages.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using twin::List;
using twin::ListRef;
using twin::Map;
using twin::MapRef;
using twin::Value;

// Matched after ToLower and TrimSpace in Streaming, so "Done " counts as finished.
constexpr std::array<std::string_view, 5> kFinishedStates = {"final", "stopped", "complete",
                                                             "completed", "done"};

// A list, or a text holding a JSON array, of objects with a non-empty text
// "type"; nullopt for anything else.
std::optional<ListRef> BlockList(const Value& v) {
  // A blank text is rejected here, unlike in AnyList, but an empty list or "[]" is accepted. Every
  // element must be an object with a non-empty "type". Example: "[{\"type\":\"section\"}]" passes
  // and "[{}]" gives nullopt.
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
std::optional<ListRef> AnyList(const Value& v) {
  if (v.is_list()) return v.list();
  if (!v.is_string()) return std::nullopt;
  std::string_view t = twin::text::TrimSpace(v.string_value());
  if (t.empty()) return std::make_shared<List>();
  twin::json::ReadResult r = twin::json::Read(t);
  if (r.ok && r.value.is_list()) return r.value.list();
  return std::nullopt;
}

// Non-text and empty items of a list are dropped. A text starting with "[" that parses as an array
// is read as that array. Any other text, including a "[" text that fails to parse, is split on
// commas and trimmed. Example: " F1, ,F2 " gives {"F1","F2"}. Duplicates are kept.
std::vector<std::string> IdList(const Value& v) {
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

// An absent state is not streaming, and a boolean state is used as is. A text state is trimmed and
// lowercased; empty or finished words mean not streaming, and any other word means streaming.
// Example: "Final " → false; "paused" → true.
bool Streaming(const Map& message) {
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
std::string EditStamp(twin::Ctx& ctx) {
  twin::Time now = ctx.Now();
  std::int64_t seconds = now.UnixSeconds();
  // Takes the nanoseconds past the whole second, then truncates them to microseconds. Example:
  // unix_nanos 12345678901 → seconds 12, micros 345678 → "12.345678".
  std::int64_t micros = (now.unix_nanos - seconds * 1000000000) / 1000;
  return std::to_string(seconds) + "." + twin::text::PadInt(micros, 6);
}

// Wraps the text in one rich_text block holding one section with one text element. Unlike
// EditStamp, each call draws the next "block:id" sequence number for the block_id.
ListRef RenderBlocks(twin::Ctx& ctx, const std::string& text) {
  Value element(twin::Object({{"type", "text"}, {"text", text}}));
  Value section(
      twin::Object({{"type", "rich_text_section"}, {"elements", Value(twin::Array({element}))}}));
  return twin::Array({Value(twin::Object(
      {{"type", "rich_text"},
       {"block_id", std::string("b") += twin::text::PadInt(ctx.NextSeq("block:id"), 4)},
       {"elements", Value(twin::Array({section}))}}))});
}

// An object is kept. A non-empty text is parsed and kept only if it is a JSON object. Anything
// else, including unparsable text, becomes an empty object, so bad metadata clears the field
// rather than failing the call.
Value Metadata(const Value& v) {
  if (v.is_map()) return v;
  if (v.is_string() && !v.string_value().empty()) {
    twin::json::ReadResult r = twin::json::Read(v.string_value());
    if (r.ok && r.value.is_map()) return r.value;
  }
  return Value::EmptyMap();
}

// Assumes "blocks" and "edited" are present in the record, which ChatUpdate always writes before
// calling it. An empty bot_id or app_id is replaced by a fixed placeholder. bot_profile and team
// always appear, as null when absent.
MapRef AnswerMessage(const Map& stored) {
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

// Check order: channel and ts given, no markdown conflict, blocks well formed, channel found,
// message found, caller may edit, channel active, not streaming, edit window open, every file
// found. Only then is the message written.
void ChatUpdate(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();

  const std::string channel_arg = support::Text(args, "channel");
  const std::string ts = support::Text(args, "ts");
  if (channel_arg.empty() || ts.empty()) {
    support::FailWithMetadata(ctx, "invalid_arguments");
    return;
  }
  // These are key-presence checks, so a "text" key that is null or empty still counts and still
  // conflicts with markdown_text.
  const bool has_text = args.contains("text");
  const bool has_markdown = args.contains("markdown_text");
  const Value* blocks_arg = support::Field(args, "blocks");
  if (has_markdown && (blocks_arg || has_text)) {
    support::Fail(ctx, "markdown_text_conflict");
    return;
  }
  // Blocks are validated before the channel lookup, so malformed blocks report
  // invalid_blocks_format even when the channel does not exist.
  std::optional<ListRef> blocks;
  if (blocks_arg) {
    blocks = BlockList(*blocks_arg);
    if (!blocks) {
      support::Fail(ctx, "invalid_blocks_format");
      return;
    }
  }
  MapRef channel = support::FindByKeyOrId(*ctx.Store, world::kChannels, channel_arg).record;
  if (!channel) {
    support::Fail(ctx, "channel_not_found");
    return;
  }
  support::FoundRecord found = world::FindMessageIgnoringKeyedTs(*ctx.Store, channel_arg, ts);
  if (!found.record) {
    support::Fail(ctx, "message_not_found");
    return;
  }
  const Map& message = *found.record;

  // The author is the message's user, else its bot_id. Editing is refused only when the author,
  // the caller and the mismatch are all present and the caller's bot_id is not the author.
  // Example: author "B1", login "U9", caller bot_id "B1" → allowed.
  std::string author = support::Text(message, "user");
  if (author.empty()) author = support::Text(message, "bot_id");
  std::string caller_id = ctx.CallerLogin().key;
  twin::MapRef caller = call.caller_record();
  std::string caller_bot = caller ? support::Text(*caller, "bot_id") : "";
  if (!author.empty() && !caller_id.empty() && author != caller_id &&
      (caller_bot.empty() || caller_bot != author)) {
    support::Fail(ctx, "cant_update_message");
    return;
  }
  if (world::TrueOrTrueText(*channel, "is_archived") ||
      world::TrueOrTrueText(*channel, "is_frozen") ||
      world::TrueOrTrueText(*channel, "is_deleted") ||
      twin::text::ToLower(support::Text(*channel, "state")) == "archived") {
    support::Fail(ctx, "is_inactive");
    return;
  }
  if (Streaming(message)) {
    support::Fail(ctx, "streaming_state_conflict");
    return;
  }
  if (world::TrueOrTrueText(message, "edit_window_closed")) {
    support::Fail(ctx, "edit_window_closed");
    return;
  }
  const Value* file_ids = support::Field(args, "file_ids");
  ListRef files;
  // Any file_ids value, even a blank one, sets files to a list, so an empty id list clears the
  // message's files. Each id is tried as a key, then as an "id" field. The first missing or
  // deleted file fails the whole call.
  if (file_ids) {
    files = std::make_shared<List>();
    for (const std::string& id : IdList(*file_ids)) {
      MapRef file = ctx.Store->Get(world::kFiles, id);
      if (!file) file = ctx.Store->Lookup(world::kFiles, "id", id);
      if (!file || world::TrueOrTrueText(*file, "deleted") ||
          world::TrueOrTrueText(*file, "is_deleted")) {
        support::Fail(ctx, "file_not_found");
        return;
      }
      files->emplace_back(twin::CopyRecord(file));
    }
  }

  MapRef updated = twin::CopyRecord(found.record);
  (*updated)["channel"] = channel_arg;
  (*updated)["ts"] = ts;
  // text wins over markdown_text, though the conflict check already keeps them apart. With neither
  // given, the stored text is kept and is used only to render blocks.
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
  (*updated)["blocks"] = twin::Compacted(blocks ? *blocks : RenderBlocks(ctx, text));
  if (const Value* a = support::Field(args, "attachments")) {
    // An attachments value that is not a list and not a JSON-array text is stored as given,
    // compacted.
    std::optional<ListRef> list = AnyList(*a);
    (*updated)["attachments"] = twin::Compacted(list ? Value(*list) : *a);
  }
  if (const Value* m = support::Field(args, "metadata")) {
    (*updated)["metadata"] = Metadata(*m);
  }
  if (files) (*updated)["files"] = files;
  // parse defaults to "client" when absent. link_names is always written and is false when absent;
  // reply_broadcast is written only when its key is sent.
  const Value* parse = support::Field(args, "parse");
  (*updated)["parse"] = parse ? *parse : Value("client");
  (*updated)["link_names"] = world::TrueOrTrueText(args, "link_names");
  if (args.contains("reply_broadcast")) {
    (*updated)["reply_broadcast"] = world::TrueOrTrueText(args, "reply_broadcast");
  }
  // With no caller login, the edit is credited to the message's own user.
  std::string editor = caller_id.empty() ? support::Text(message, "user") : caller_id;
  (*updated)["edited"] = twin::Object({{"ts", EditStamp(ctx)}, {"user", editor}});
  ctx.Store->Put(world::kMessages, found.key, updated);

  // The answer carries both the top-level text and the full stored view of the message.
  ctx.JSON(200, Value(twin::Object({{"ok", true},
                                    {"channel", channel_arg},
                                    {"ts", ts},
                                    {"text", text},
                                    {"message", AnswerMessage(*updated)}})));
}

}  // namespace slack
