// The world's words for messages: the keys a message is stored and probed
// under, the rules that find a message (one function per rule, named for
// what differs), the channel finders of the chat methods, the rules that make
// a new message ts, and the flag readers the handlers share.
//
// Every function reads the store only through its indexes (see chat_lookup.h)
// and writes nothing.
#ifndef SLACK_METHODS_MESSAGES_H_
#define SLACK_METHODS_MESSAGES_H_

#include <twin/ctx.h>
#include <twin/store.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/support.h"

namespace slack::world {

// ---- message keys ----

// The key a new message is stored under: channel ":" ts.
std::string MessageKey(std::string_view channel, std::string_view ts);

// The separators a method tries between channel and ts, in its order. The
// orders differ between methods on purpose: the first form holding a record
// the method takes wins.
using KeyOrder = std::vector<std::string_view>;
inline const KeyOrder kStoredForm = {":"};
inline const KeyOrder kColonSlashHash = {":", "/", "#"};
inline const KeyOrder kColonSlashPipeHash = {":", "/", "|", "#"};
inline const KeyOrder kColonSlashHashPipe = {":", "/", "#", "|"};
inline const KeyOrder kSlashColonHash = {"/", ":", "#"};
inline const KeyOrder kSlashColon = {"/", ":"};

// channel and ts joined by each separator of order in turn.
std::vector<std::string> MessageKeyForms(std::string_view channel, std::string_view ts,
                                         const KeyOrder& order);

// ---- finding a message ----
//
// Each returns the record with the key it was found under, or a null record.

// True when the record's "channel" is no text, the empty text or channel.
bool ChannelFits(const twin::Map& message, std::string_view channel);

// Any record under the key forms of order; else the smallest key among the
// records whose "channel" and "ts" texts are channel and ts.
support::FoundRecord FindMessageAt(const twin::Store& store, std::string_view channel,
                                   std::string_view ts, const KeyOrder& order);

// Under the key forms (": / #", then ts alone) a record without a ts text of
// its own, whatever its channel, or one whose ts is ts and whose channel fits;
// else the smallest key whose "ts" text is ts and whose channel fits.
support::FoundRecord FindMessageTakingUntimed(const twin::Store& store, std::string_view channel,
                                              std::string_view ts);

// As FindMessageTakingUntimed, except that under the key forms the record's
// own ts is not read: any record whose channel fits is taken.
support::FoundRecord FindMessageIgnoringKeyedTs(const twin::Store& store, std::string_view channel,
                                                std::string_view ts);

// A message named by either of two channel texts (the channel's id and the
// argument that found it): under the key forms ("/ : #" with the id, "/ :"
// with the argument, then ts alone), else among the records whose ts is ts or
// that have none, in key order, the first whose "ts" text is empty or ts and
// whose "channel" text is empty or either channel.
support::FoundRecord FindMessageOfEitherChannel(const twin::Store& store,
                                                std::string_view channel_id,
                                                std::string_view channel_arg, std::string_view ts);

// A message whose channel ("channel" text, else "channel_id" text) and ts
// texts are empty or the given ones, under the key forms (": / | #", then ts
// alone); else among the records whose ts is ts or that have none, in key
// order, the first whose fields fit, a missing field fitting when the key
// holds the text (a missing channel also fits an empty channel). Nothing for
// an empty ts.
support::FoundRecord FindMessageNamedByKey(const twin::Store& store, std::string_view channel,
                                           std::string_view ts);

// A record's channel: its "channel" text, else its "channel_id" text.
std::string ChannelOf(const twin::Map& record);

// ---- finding a channel ----

// The channel an argument names: the record under the argument as key, else
// the first with that "id", else the one named by the argument less one
// leading "#" (as key, else by "name"). Null for an empty argument.
twin::MapRef FindChannel(const twin::Store& store, std::string_view arg);

// The channel's "id" text, or the argument that found it when that is empty.
std::string ChannelIdOr(const twin::Map& channel, std::string_view arg);

// The channel a chat method acts in: the record found for arg and its id
// (ChannelIdOr). A null record answers "channel_not_found" and, when
// archived_refuses, an archived one ("is_archived" true) "is_archived";
// nullopt then.
struct TargetChannel {
  twin::MapRef record;
  std::string id;
};
std::optional<TargetChannel> Target(twin::Ctx& ctx, twin::MapRef found, std::string_view arg,
                                    bool archived_refuses = true);

// ---- streamed text ----

// The text a list of stream chunks adds: each text element as it is, each
// object's "markdown_text" text, else its "text" text; other elements add
// nothing.
std::string ChunkListText(const twin::List& chunks);

// ---- a new message ts ----
//
// Both draw the "message:ts" counter once and read the clock.

// The clock's Unix seconds, ".", and the counter whole, padded to at least
// six digits.
std::string NewTs(twin::Ctx& ctx);
// The clock's Unix seconds, ".", and the counter modulo 1000000, padded to
// six digits.
std::string NewTsWrapped(twin::Ctx& ctx);

// ---- flags ----

// The boolean member's value; nullopt when the member is absent or no
// boolean.
std::optional<bool> BoolFlag(const twin::Map& m, std::string_view key);
// True unless the member is the boolean false.
bool NotFalse(const twin::Map& m, std::string_view key);
// True for the boolean true and for a text that lower-cases to "true".
bool TrueOrTrueText(const twin::Map& m, std::string_view key);

}  // namespace slack::world

#endif  // SLACK_METHODS_MESSAGES_H_
