/*
 * Finds, names and reads messages and channels for the chat methods without writing to the store.
 * Most finders first try a list of composed keys: channel and ts joined by each separator of a
 * KeyOrder, sometimes followed by the bare ts. They pass that list and a field test to
 * support::FindUnderKeys. On a miss they scan an index bucket (records at a ts, or those with no
 * ts) and return the first entry that fits, with its key. NewTs and NewTsWrapped are the only
 * functions that advance state, drawing the ctx counter; Target only records a failure on ctx.
 */
#include "slack/methods/messages.h"

#include <twin/text.h>

#include "slack/methods/chat_lookup.h"
#include "slack/methods/world.h"

namespace slack::world {

namespace {

// The first record whose "ts" is the text ts and whose channel fits.
support::FoundRecord FirstAtTsFitting(const twin::Store& store, std::string_view channel,
                                      std::string_view ts) {
  // Where gives null when no record carries this ts. The bucket is walked in its own order, so the
  // first record whose channel fits wins, even if later ones fit too.
  if (const twin::Store::KeyIndex* rows = store.Where(kMessages, "ts", ts)) {
    for (const twin::Store::Entry* e : *rows) {
      if (ChannelFits(*e->second, channel)) return {e->first, e->second};
    }
  }
  return {};
}

// For channel "C1", ts "1.2" and kColonSlashHash this yields "C1:1.2", "C1/1.2", "C1#1.2", then
// "1.2". A record keyed by the ts alone is therefore reached only after every composed form.
std::vector<std::string> FormsThenTs(std::string_view channel, std::string_view ts,
                                     const KeyOrder& order) {
  std::vector<std::string> keys = MessageKeyForms(channel, ts, order);
  keys.emplace_back(ts);
  return keys;
}

}  // namespace

std::string MessageKey(std::string_view channel, std::string_view ts) {
  // Joins with ":" only, the kStoredForm separator. A message written under this key is found by
  // the first form of every order that starts with ":".
  std::string key(channel);
  key += ':';
  key.append(ts);
  return key;
}

std::vector<std::string> MessageKeyForms(std::string_view channel, std::string_view ts,
                                         const KeyOrder& order) {
  return support::KeyForms({channel, ts}, order);
}

bool ChannelFits(const twin::Map& message, std::string_view channel) {
  std::string own = support::Text(message, "channel");
  // A record with no channel text fits every channel, including an empty one.
  return own.empty() || own == channel;
}

support::FoundRecord FindMessageAt(const twin::Store& store, std::string_view channel,
                                   std::string_view ts, const KeyOrder& order) {
  // The first form present in the store is returned without checking the record's fields. The
  // index lookup runs only when no form exists.
  for (const std::string& key : MessageKeyForms(channel, ts, order)) {
    if (twin::MapRef m = store.Get(kMessages, key)) return {key, m};
  }
  return chat::FirstMessageAt(store, channel, ts);
}

support::FoundRecord FindMessageTakingUntimed(const twin::Store& store, std::string_view channel,
                                              std::string_view ts) {
  support::FoundRecord found = support::FindUnderKeys(
      store, kMessages, FormsThenTs(channel, ts, kColonSlashHash), [&](const twin::Map& m) {
        std::string own_ts = support::Text(m, "ts");
        // A record lacking its own ts is taken under any tried key even when its channel differs.
        if (own_ts.empty()) return true;
        return own_ts == ts && ChannelFits(m, channel);
      });
  if (found.record) return found;
  // Reached only when no tried key held a record that passed the test above.
  return FirstAtTsFitting(store, channel, ts);
}

support::FoundRecord FindMessageIgnoringKeyedTs(const twin::Store& store, std::string_view channel,
                                                std::string_view ts) {
  support::FoundRecord found =
      support::FindUnderKeys(store, kMessages, FormsThenTs(channel, ts, kColonSlashHash),
                             [&](const twin::Map& m) { return ChannelFits(m, channel); });
  if (found.record) return found;
  return FirstAtTsFitting(store, channel, ts);
}

support::FoundRecord FindMessageOfEitherChannel(const twin::Store& store,
                                                std::string_view channel_id,
                                                std::string_view channel_arg, std::string_view ts) {
  auto matches = [&](const twin::Map& m) {
    std::string own_ts = support::Text(m, "ts");
    std::string own_channel = support::Text(m, "channel");
    return (own_ts.empty() || own_ts == ts) &&
           (own_channel.empty() || own_channel == channel_id || own_channel == channel_arg);
  };
  // The id forms lead with "/" and include "#"; the argument's forms follow without "#". When id
  // and argument are equal, the same keys are simply probed twice.
  std::vector<std::string> keys = MessageKeyForms(channel_id, ts, kSlashColonHash);
  for (std::string& k : MessageKeyForms(channel_arg, ts, kSlashColon)) keys.push_back(k);
  keys.emplace_back(ts);
  support::FoundRecord found = support::FindUnderKeys(store, kMessages, keys, matches);
  if (found.record) return found;
  // Only a record whose ts is this one, or that has none, can match.
  for (const twin::Store::Entry* e : chat::MessagesAtOrUntimed(store, ts)) {
    if (matches(*e->second)) return {e->first, e->second};
  }
  return {};
}

std::string ChannelOf(const twin::Map& record) {
  std::string c = support::Text(record, "channel");
  // When both fields are empty the result is empty, and an empty channel fits any channel in the
  // finders' tests.
  return c.empty() ? support::Text(record, "channel_id") : c;
}

support::FoundRecord FindMessageNamedByKey(const twin::Store& store, std::string_view channel,
                                           std::string_view ts) {
  // An empty ts is refused because key.find("") returns 0 and would make every untimed record's
  // key fit.
  if (ts.empty()) return {};
  support::FoundRecord found = support::FindUnderKeys(
      store, kMessages, FormsThenTs(channel, ts, kColonSlashPipeHash), [&](const twin::Map& m) {
        std::string own_ts = support::Text(m, "ts");
        std::string own_channel = ChannelOf(m);
        return (own_ts.empty() || own_ts == ts) && (own_channel.empty() || own_channel == channel);
      });
  if (found.record) return found;
  // Only a record whose ts is this one, or that has none, can fit.
  for (const twin::Store::Entry* e : chat::MessagesAtOrUntimed(store, ts)) {
    const std::string& key = e->first;
    std::string own_ts = support::Text(*e->second, "ts");
    // For an untimed record the ts only has to occur somewhere in the key: ts "1.2" fits the key
    // "C1|1.2" and also "C1:11.23".
    bool ts_fits = own_ts.empty() ? key.find(ts) != std::string::npos : own_ts == ts;
    std::string own_channel = ChannelOf(*e->second);
    // A record with no channel of its own fits an empty channel argument outright, and otherwise
    // fits when its key contains the channel.
    bool channel_fits = own_channel.empty()
                            ? channel.empty() || key.find(channel) != std::string::npos
                            : own_channel == channel;
    if (ts_fits && channel_fits) return {key, e->second};
  }
  return {};
}

twin::MapRef FindChannel(const twin::Store& store, std::string_view arg) {
  // Lookup tries the key itself first, and finds nothing for an empty text.
  if (twin::MapRef c = store.Lookup(kChannels, "id", arg)) return c;
  // Reached after the id lookup failed; an empty argument stops here instead of being looked up by
  // name.
  if (arg.empty()) return nullptr;
  std::string_view name = arg;
  // Only one leading "#" is dropped: "#general" looks up "general", "##x" looks up "#x".
  if (name.starts_with("#")) name.remove_prefix(1);
  return store.Lookup(kChannels, "name", name);
}

std::string ChannelIdOr(const twin::Map& channel, std::string_view arg) {
  std::string id = support::Text(channel, "id");
  return id.empty() ? std::string(arg) : id;
}

std::string ChunkListText(const twin::List& chunks) {
  std::string out;
  for (const twin::Value& c : chunks) {
    if (c.is_string()) {
      out += c.string_value();
    } else if (c.is_map()) {
      std::string md = support::Text(*c.map(), "markdown_text");
      // "markdown_text" wins over "text" only when it is non-empty; numbers, booleans and lists
      // add nothing.
      out += md.empty() ? support::Text(*c.map(), "text") : md;
    }
  }
  return out;
}

// The counter is used whole, so past 999999 the fraction grows beyond six digits.
std::string NewTs(twin::Ctx& ctx) { return support::MessageTs(ctx, ctx.NextSeq("message:ts")); }

std::string NewTsWrapped(twin::Ctx& ctx) {
  // The modulo keeps the fraction at six digits: a counter of 1234567 becomes 234567. Timestamps
  // can therefore repeat once the counter wraps within the same second.
  return support::MessageTs(ctx, ctx.NextSeq("message:ts") % 1000000);
}

std::optional<bool> BoolFlag(const twin::Map& m, std::string_view key) {
  const twin::Value* v = support::Field(m, key);
  // A text such as "true" yields nullopt, not true; TrueOrTrueText is the reader that accepts
  // text.
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->bool_value();
}

// Absent members and non-boolean values both count as true.
bool NotFalse(const twin::Map& m, std::string_view key) { return BoolFlag(m, key).value_or(true); }

bool TrueOrTrueText(const twin::Map& m, std::string_view key) {
  const twin::Value* v = support::Field(m, key);
  if (v == nullptr) return false;
  if (v->is_bool()) return v->bool_value();
  // Case is ignored, so "TRUE" is true, but "1" or "yes" are false.
  return v->is_string() && twin::text::ToLower(v->string_value()) == "true";
}

std::optional<TargetChannel> Target(twin::Ctx& ctx, twin::MapRef found, std::string_view arg,
                                    bool archived_refuses) {
  if (!found) {
    support::Fail(ctx, "channel_not_found");
    return std::nullopt;
  }
  // The archive check runs only after a record exists, and only when the caller asks for it (the
  // default).
  if (archived_refuses && support::IsTrue(*found, "is_archived")) {
    support::Fail(ctx, "is_archived");
    return std::nullopt;
  }
  // The argument stands in for the id when the record has none, so the returned id is never empty
  // for a non-empty argument.
  std::string id = ChannelIdOr(*found, arg);
  return TargetChannel{std::move(found), std::move(id)};
}

}  // namespace slack::world
