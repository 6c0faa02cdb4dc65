#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "slack/methods/channels.h"
#include "slack/methods/conversations.h"
#include "slack/methods/conversations_lookup.h"
#include "slack/methods/indexes.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Fail;

constexpr std::string_view kCursorPrefix = "next_ts:";
constexpr std::int64_t kDefaultLimit = 1000;

// A message with its identity, as read from its record and key.
struct Message {
  std::string channel;
  std::string ts;
  twin::MapRef record;
};

// Numbers when both read and differ, else bytes. Not a strict weak ordering over mixed texts
// ("9" < "10" by number, "10" < "1x" < "9" by bytes), so only the merge sort
// below, which never leaves its range whatever the answers, sorts with it.
bool TsLess(std::string_view a, std::string_view b) {
  const std::optional<double> x = twin::text::ParseFloat(a);
  const std::optional<double> y = twin::text::ParseFloat(b);
  if (x && y && *x != *y) return *x < *y;
  return a < b;
}

void SortByTs(std::vector<Message>& items) {
  if (items.size() < 2) return;
  std::vector<Message> buffer(items.size());
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, items.size());
      const std::size_t hi = std::min(lo + 2 * width, items.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (TsLess(items[j].ts, items[i].ts)) {
          buffer[k++] = std::move(items[j++]);
        } else {
          buffer[k++] = std::move(items[i++]);
        }
      }
      while (i < mid) buffer[k++] = std::move(items[i++]);
      while (j < hi) buffer[k++] = std::move(items[j++]);
    }
    items.swap(buffer);
  }
}

// The message built from a stored entry, when it belongs to channel and has
// a ts.
std::optional<Message> MessageOf(const twin::Store::Entry& e, std::string_view channel) {
  conversations::MessageIdentity id = conversations::IdentifyMessage(e.first, *e.second);
  if (id.channel != channel || id.ts.empty()) return std::nullopt;
  return Message{std::move(id.channel), std::move(id.ts), e.second};
}

// What a request reads of one channel's messages. When every ts of the
// channel orders as a number the sort is consistent: the messages of one ts
// come out in key order, and a subset sorts as it sits in the whole, so the
// thread alone is read, from the indexes. Otherwise a comparison may say
// a < b < c < a and only sorting the channel's every message gives the
// order; whole then holds them, in that order.
struct ChannelRead {
  bool whole = false;
  std::vector<Message> messages;
};

ChannelRead ReadChannel(const twin::Store& store, std::string_view channel) {
  ChannelRead out;
  if (store.Where(world::kMessages, conversations::kUnorderedMessages, channel) == nullptr)
    return out;
  out.whole = true;
  // A message names the channel in its "channel" text, or has none and
  // names it in its key.
  for (const twin::Store::Entry* e :
       store.WhereAny(world::kMessages, {{"channel", channel}, {kUnplacedMessages, ""}})) {
    if (std::optional<Message> m = MessageOf(*e, channel)) {
      out.messages.push_back(std::move(*m));
    }
  }
  SortByTs(out.messages);
  return out;
}

// The message of channel and ts: under one of its key forms when its identity
// fits, else the first of the channel's messages with that ts.
std::optional<Message> FindMessage(const twin::Store& store, std::string_view channel,
                                   std::string_view ts, const ChannelRead& read) {
  std::vector<std::string> keys = support::KeyForms({channel, ts}, {":", "/", "|", "#"});
  keys.emplace_back(ts);
  for (const std::string& key : keys) {
    const twin::MapRef record = store.Get(world::kMessages, key);
    if (!record) continue;
    auto [ch, id_ts] = conversations::IdentifyMessage(key, *record);
    if ((ch.empty() || ch == channel) && (id_ts.empty() || id_ts == ts)) {
      return Message{std::move(ch), std::move(id_ts), record};
    }
  }
  if (read.whole) {
    for (const Message& m : read.messages) {
      if (m.ts == ts) return m;
    }
    return std::nullopt;
  }
  // The messages of one ts sort in key order: the smallest key is the first.
  // A message with that ts has it as its "ts" text, or has none and has it in
  // its key.
  for (const twin::Store::Entry* e :
       store.WhereAny(world::kMessages, {{"ts", ts}, {kUntimedMessages, ""}})) {
    std::optional<Message> m = MessageOf(*e, channel);
    if (m && m->ts == ts) return m;
  }
  return std::nullopt;
}

// The thread's replies (the channel's messages whose "thread_ts" text is
// root_ts, the root's own ts aside), in ts order.
std::vector<Message> Thread(const twin::Store& store, std::string_view channel,
                            const std::string& root_ts, const ChannelRead& read) {
  std::vector<Message> out;
  auto is_reply = [&root_ts](const Message& m) {
    return m.ts != root_ts && support::Text(*m.record, "thread_ts") == root_ts;
  };
  if (read.whole) {
    for (const Message& m : read.messages) {
      if (is_reply(m)) out.push_back(m);
    }
    return out;
  }
  if (const twin::Store::KeyIndex* rows = store.Where(world::kMessages, "thread_ts", root_ts)) {
    for (const twin::Store::Entry* e : *rows) {
      std::optional<Message> m = MessageOf(*e, channel);
      if (m && is_reply(*m)) out.push_back(std::move(*m));
    }
  }
  SortByTs(out);
  return out;
}

std::string ChannelType(const twin::Map& c) {
  std::string type = twin::text::ToLower(twin::text::TrimSpace(support::Text(c, "type")));
  if (!type.empty()) return type;
  if (support::IsTrue(c, "is_im")) return "im";
  if (support::IsTrue(c, "is_mpim")) return "mpim";
  if (support::IsTrue(c, "is_group") || support::IsTrue(c, "is_private")) return "private_channel";
  return "channel";
}

std::string_view NeededScope(std::string_view type) {
  if (type == "im") return "im:history";
  if (type == "mpim") return "mpim:history";
  if (type == "group" || type == "private_channel") return "groups:history";
  return "channels:history";
}

// The scopes of the first scope field holding a list or a text, its texts
// trimmed and blank ones dropped; none read, no test.
preamble::Scope ScopeRule() {
  preamble::Scope rule;
  rule.fields = {"scopes", "token_scopes", "oauth_scopes"};
  rule.pick = preamble::Scope::kFirstListOrText;
  rule.list = preamble::Scope::kTrimmedTexts;
  rule.empty = preamble::Scope::kSkipEmpty;
  return rule;
}

std::string Arg(const twin::Ctx& ctx, std::string_view name) {
  return std::string(twin::text::TrimSpace(ctx.Query.Get(name)));
}

// A bound reads as a float of at least 0 (NaN fails the comparison).
bool ValidBound(std::string_view text) {
  const std::optional<double> v = twin::text::ParseFloat(text);
  return v && *v >= 0;
}

twin::Value Render(const Message& m, const std::string& root_ts, const twin::Map& root) {
  const twin::Map& stored = *m.record;
  twin::MapRef copy = twin::CopyRecord(m.record);
  copy->erase("channel");
  (*copy)["ts"] = m.ts;
  if (support::Text(*copy, "type").empty()) (*copy)["type"] = "message";
  const bool parent = (!m.ts.empty() && support::Text(stored, "thread_ts") == m.ts) ||
                      stored.contains("reply_count") || stored.contains("reply_users") ||
                      stored.contains("reply_users_count") || stored.contains("latest_reply");
  if (parent && !copy->contains("is_locked")) (*copy)["is_locked"] = false;
  if (m.ts != root_ts && !copy->contains("parent_user_id")) {
    if (std::string user = support::Text(root, "user"); !user.empty()) {
      (*copy)["parent_user_id"] = user;
    }
  }
  return twin::Value(std::move(copy));
}

}  // namespace

bool ConversationsRepliesArguments(twin::Ctx& ctx, preamble::Call&) {
  for (std::string_view name : {"channel", "ts", "cursor", "latest", "oldest", "limit", "inclusive",
                                "include_all_metadata"}) {
    if (ctx.Query.Values(name).size() > 1) {
      Fail(ctx, "invalid_arguments");
      return false;
    }
  }
  if (!channels::FindChannel(*ctx.Store, Arg(ctx, "channel")).record) {
    Fail(ctx, "channel_not_found");
    return false;
  }
  return true;
}

bool ConversationsRepliesScopes(twin::Ctx& ctx, preamble::Call& call) {
  const twin::MapRef caller = call.caller_record();
  if (!caller) return true;
  const std::optional<std::vector<std::string>> scopes = preamble::ReadScopes(ScopeRule(), *caller);
  if (!scopes) return true;
  const twin::MapRef record = channels::FindChannel(*ctx.Store, Arg(ctx, "channel")).record;
  return !channels::RefuseUnlessHeld(ctx, *scopes, NeededScope(ChannelType(*record)));
}

void ConversationsReplies(twin::Ctx& ctx, preamble::Call&) {
  const std::string channel = Arg(ctx, "channel");
  const std::string ts = Arg(ctx, "ts");
  const std::string cursor = Arg(ctx, "cursor");
  const std::string latest = Arg(ctx, "latest");
  const std::string oldest = Arg(ctx, "oldest");
  const std::string limit_text = Arg(ctx, "limit");
  const bool inclusive = support::QueryFlag(ctx.Query.Get("inclusive"), {"1", "yes", "true"});
  const std::string type = ChannelType(*channels::FindChannel(*ctx.Store, channel).record);

  if (ts.empty()) return Fail(ctx, "thread_not_found");
  const ChannelRead read = ReadChannel(*ctx.Store, channel);
  const std::optional<Message> found = FindMessage(*ctx.Store, channel, ts, read);
  if (!found) return Fail(ctx, "thread_not_found");
  std::string after;  // the cursor's ts
  if (!cursor.empty()) {
    std::optional<std::string> decoded = twin::text::Base64Decode(cursor);
    if (!decoded || !decoded->starts_with(kCursorPrefix)) return Fail(ctx, "invalid_cursor");
    after = decoded->substr(kCursorPrefix.size());
  }
  if (!latest.empty() && !ValidBound(latest)) return Fail(ctx, "invalid_ts_latest");
  if (!oldest.empty() && !ValidBound(oldest)) return Fail(ctx, "invalid_ts_oldest");
  if (type != "im" && type != "mpim" && type != "group" && type != "channel" &&
      type != "public_channel" && type != "private_channel") {
    return Fail(ctx, "method_not_supported_for_channel_type");
  }

  Message root = *found;
  std::string root_ts = ts;
  if (const std::string thread_ts = support::Text(*found->record, "thread_ts");
      !thread_ts.empty()) {
    if (std::optional<Message> parent = FindMessage(*ctx.Store, channel, thread_ts, read)) {
      root = std::move(*parent);
      root_ts = thread_ts;
    }
  }
  const std::vector<Message> thread = Thread(*ctx.Store, channel, root_ts, read);
  std::vector<const Message*> replies;
  replies.reserve(thread.size());
  for (const Message& m : thread) replies.push_back(&m);

  std::int64_t limit = kDefaultLimit;
  if (std::optional<std::int64_t> n = twin::text::ParseInt(limit_text); n && *n >= 1) limit = *n;
  const std::size_t cap = static_cast<std::size_t>(limit);

  // The root renders with its own ts, which is the root ts.
  Message root_entry = root;
  root_entry.ts = root_ts;
  std::vector<const Message*> page;
  std::string next_ts;
  bool has_more = false;
  if (!oldest.empty() || !latest.empty()) {
    std::vector<const Message*> candidates;
    candidates.push_back(&root_entry);
    candidates.insert(candidates.end(), replies.begin(), replies.end());
    for (const Message* c : candidates) {
      if (!oldest.empty() && (TsLess(c->ts, oldest) || (c->ts == oldest && !inclusive))) {
        continue;
      }
      if (!latest.empty() && (TsLess(latest, c->ts) || (c->ts == latest && !inclusive))) {
        continue;
      }
      if (!after.empty() && TsLess(c->ts, after)) continue;
      page.push_back(c);
    }
    if (page.size() > cap) {
      has_more = true;
      next_ts = page[cap]->ts;
      page.resize(cap);
    }
  } else {
    std::vector<const Message*> rest;
    for (const Message* r : replies) {
      if (after.empty() || TsLess(r->ts, after)) rest.push_back(r);
    }
    if (rest.size() > cap) {
      has_more = true;
      rest.erase(rest.begin(), rest.end() - static_cast<std::ptrdiff_t>(cap));
      next_ts = rest.front()->ts;
    }
    page.push_back(&root_entry);
    page.insert(page.end(), rest.begin(), rest.end());
  }

  auto rendered = std::make_shared<twin::List>();
  rendered->reserve(page.size());
  for (const Message* m : page) {
    rendered->push_back(Render(*m, root_ts, *root.record));
  }
  twin::MapRef answer =
      twin::Object({{"ok", true}, {"messages", twin::Value(rendered)}, {"has_more", has_more}});
  if (has_more) {
    std::string text(kCursorPrefix);
    text.append(next_ts);
    (*answer)["response_metadata"] =
        twin::Object({{"next_cursor", twin::text::Base64Encode(text)}});
  }
  ctx.JSON(200, twin::Value(answer));
}

}  // namespace slack
