#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/conversations_lookup.h"
#include "slack/methods/methods.h"

namespace slack {
namespace {

constexpr std::string_view kChannels = "state_channel";
constexpr std::string_view kMemberships = "state_membership";
constexpr std::string_view kMessages = "state_message";

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 999;
constexpr std::int64_t kSortBase = std::int64_t{1} << 60;

twin::Value ErrorAnswer(std::string_view code) {
  return twin::Value(twin::Object({{"ok", false}, {"error", std::string(code)}}));
}

bool IsText(const twin::Value* v) { return v != nullptr && v->is_string(); }

bool TextEquals(const twin::Value* v, std::string_view want) {
  return IsText(v) && v->string_value() == want;
}

bool IsTrue(const twin::Value* v) { return v != nullptr && v->is_bool() && v->bool_value(); }

// A record's field, or null.
const twin::Value* Field(const twin::Map& record, std::string_view name) {
  auto it = record.find(name);
  return it == record.end() ? nullptr : &it->second;
}

// The history bound grammar "^[0-9]+(\.[0-9]+)?$" with RE2 semantics: ASCII
// digits only, and "$" matches at the very end, never before a final newline.
bool IsHistoryTimestamp(std::string_view s) {
  auto digits = [&s](std::size_t from) {
    std::size_t i = from;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i;
  };
  std::size_t end = digits(0);
  if (end == 0) return false;
  if (end == s.size()) return true;
  if (s[end] != '.') return false;
  std::size_t frac_end = digits(end + 1);
  return frac_end > end + 1 && frac_end == s.size();
}

// The caller's scopes as one text from the first of the scope fields holding
// a list or a text; false when none qualifies (the test is then skipped).
bool CallerScopes(const twin::MapRef& caller, std::string* out) {
  const twin::Value record(caller);
  for (std::string_view field : {"scopes", "token_scopes", "granted_scopes"}) {
    const twin::Value* v = record.Find(field);
    if (v == nullptr) continue;
    if (v->is_list()) {
      out->clear();
      for (const twin::Value& item : *v->list()) {
        if (!item.is_string() || item.string_value().empty()) continue;
        if (!out->empty()) out->push_back(',');
        out->append(item.string_value());
      }
      return true;
    }
    if (v->is_string()) {
      *out = twin::text::IsBlank(v->string_value()) ? "" : v->string_value();
      return true;
    }
  }
  return false;
}

bool ScopesGrantHistory(std::string_view scopes) {
  for (std::string_view piece : twin::text::Split(scopes, ",")) {
    piece = twin::text::TrimSpace(piece);
    if (piece == "channels:history" || piece == "groups:history" || piece == "im:history" ||
        piece == "mpim:history") {
      return true;
    }
  }
  return false;
}

// The membership test is keyed by the channel argument as given, not by the
// record's "id".
bool CallerIsMember(twin::Ctx& ctx, std::string_view channel, const twin::MapRef& record) {
  twin::KeyResult login = ctx.CallerLogin();
  if (login.ok) {
    std::string key(channel);
    key.push_back(':');
    key.append(login.key);
    if (ctx.Store->Get(kMemberships, key)) return true;
    if (ctx.Store->Where(kMemberships, conversations::kMembershipPairs,
                         conversations::PairKey(channel, login.key)) != nullptr) {
      return true;
    }
  }
  return IsTrue(Field(*record, "is_member"));
}

// A bound given and scalable; an unscalable one bounds nothing.
struct Bound {
  std::int64_t micros = 0;
  bool set = false;
};

Bound ReadBound(const std::string& text) {
  if (text.empty()) return {};
  twin::IntResult r = twin::ParseScaled(twin::Value(text), 6);
  return {r.value, r.ok};
}

// 2^60 minus the microsecond time as "%019d", so that ascending keys run from
// the newest message to the oldest. The difference is exact over the whole
// int64 range: below 2^60 it is non-negative and fits uint64, above it is
// negative and fits int64.
std::string SortKey(std::int64_t micros) {
  if (micros > kSortBase) return twin::text::PadInt(kSortBase - micros, 19);
  const std::uint64_t diff =
      static_cast<std::uint64_t>(kSortBase) - static_cast<std::uint64_t>(micros);
  std::string digits = std::to_string(diff);
  if (digits.size() < 19) digits.insert(0, 19 - digits.size(), '0');
  return digits;
}

// Top-level messages, and thread replies also sent to the channel.
bool ShownInHistory(const twin::Map& message) {
  const twin::Value* thread_ts = Field(message, "thread_ts");
  if (!IsText(thread_ts) || thread_ts->string_value().empty()) return true;
  if (TextEquals(Field(message, "ts"), thread_ts->string_value())) return true;
  if (IsTrue(Field(message, "reply_broadcast"))) return true;
  return TextEquals(Field(message, "subtype"), "thread_broadcast");
}

bool Pinned(const twin::Map& message) {
  const twin::Value* pinned_to = Field(message, "pinned_to");
  return pinned_to != nullptr && pinned_to->is_list() && !pinned_to->list()->empty();
}

std::int64_t ReadLimit(const std::string& text) {
  std::optional<std::int64_t> n = twin::text::ParseInt(text);
  if (!n || *n < 1) return kDefaultLimit;
  return *n > kMaxLimit ? kMaxLimit : *n;
}

twin::Value Rendered(const twin::MapRef& stored) {
  twin::MapRef copy = twin::CopyRecord(stored);
  copy->erase("channel");
  const twin::Value* ts = Field(*stored, "ts");
  if (IsText(ts) && !ts->string_value().empty() && !copy->contains("is_locked")) {
    const twin::Value* reply_count = Field(*stored, "reply_count");
    if (TextEquals(Field(*stored, "thread_ts"), ts->string_value()) ||
        (reply_count != nullptr && twin::AsInt64(*reply_count) > 0)) {
      (*copy)["is_locked"] = false;
    }
  }
  return twin::Value(std::move(copy));
}

// One message the history can show: its time, its sort key and the stored
// record, rendered the first time a page needs it.
struct Shown {
  std::int64_t micros;
  std::string key;
  twin::MapRef record;
  twin::Value rendered;
};

// What one channel's history reads, derived from the message register and
// kept until that register next changes.
struct ChannelHistory {
  std::vector<Shown> shown;  // ascending sort key: newest first
  std::int64_t pin_count = 0;
  // Pages of the unbounded history already answered, by first index and
  // size: a repeated read shares one list instead of taking a hold on every
  // message again.
  // Each keeps its JSON text too, and answers again by copying it.
  std::map<std::pair<std::size_t, std::size_t>, twin::Value> pages;
};

constexpr std::size_t kMaxKeptPages = 64;

// A message belongs to the channel its "channel" field names, whatever key it
// is stored under; the store's index of that field holds them newest first.
std::shared_ptr<ChannelHistory> BuildHistory(const twin::Store& store, std::string_view channel) {
  auto history = std::make_shared<ChannelHistory>();
  if (const twin::Store::KeyIndex* all = store.Where(kMessages, "channel", channel)) {
    for (const twin::Store::Entry* e : *all) {
      if (Pinned(*e->second)) ++history->pin_count;
    }
  }
  const twin::Store::TimeIndex* timed = store.WhereByTime(kMessages, "channel", channel, "ts");
  if (timed == nullptr) return history;
  history->shown.reserve(timed->size());
  for (const auto& [micros, e] : *timed) {
    if (!ShownInHistory(*e->second)) continue;
    history->shown.push_back({micros, SortKey(micros), e->second, twin::Value()});
  }
  // Newest first is ascending sort-key order except for times past 2^60
  // microseconds, whose keys run the other way; only then is a sort needed.
  auto by_key = [](const Shown& a, const Shown& b) { return a.key < b.key; };
  if (!std::is_sorted(history->shown.begin(), history->shown.end(), by_key)) {
    std::stable_sort(history->shown.begin(), history->shown.end(), by_key);
  }
  return history;
}

// Kept while no message of this channel is written: posts to other channels
// leave it alone.
ChannelHistory& HistoryOf(twin::Store& store, std::string_view channel) {
  const std::uint64_t stamp = store.WhereStamp(kMessages, "channel", channel);
  std::string name = "conversations.history:";
  name.append(channel);
  std::shared_ptr<void> memo = store.Memo(name, stamp);
  if (!memo) {
    memo = BuildHistory(store, channel);
    store.SetMemo(name, stamp, memo);
  }
  return *static_cast<ChannelHistory*>(memo.get());
}

}  // namespace

void Handle_iv_op_get_conversations_history(twin::Ctx& ctx) {
  const std::string channel = ctx.Query.Get("channel");
  const std::string cursor = ctx.Query.Get("cursor");
  const std::string latest = ctx.Query.Get("latest");
  const std::string oldest = ctx.Query.Get("oldest");
  const std::string inclusive_text = twin::text::ToLower(ctx.Query.Get("inclusive"));
  const bool inclusive =
      inclusive_text == "1" || inclusive_text == "yes" || inclusive_text == "true";
  const std::int64_t limit = ReadLimit(ctx.Query.Get("limit"));

  if (!ctx.APIKey().ok) return ctx.JSON(200, ErrorAnswer("invalid_auth"));
  if (twin::CallerResult caller = ctx.CallerIdentity(); caller.found) {
    std::string scopes;
    if (CallerScopes(caller.record, &scopes) && !ScopesGrantHistory(scopes)) {
      return ctx.JSON(200, twin::Value(twin::Object({{"ok", false},
                                                     {"error", "missing_scope"},
                                                     {"needed", "channels:history"},
                                                     {"provided", scopes}})));
    }
  }
  if (channel.empty()) return ctx.JSON(200, ErrorAnswer("channel_not_found"));
  twin::MapRef record = ctx.Store->Lookup(kChannels, "id", channel);
  if (!record) return ctx.JSON(200, ErrorAnswer("channel_not_found"));
  if (!CallerIsMember(ctx, channel, record)) return ctx.JSON(200, ErrorAnswer("not_in_channel"));
  std::string after;  // the cursor's key
  if (!cursor.empty() && !twin::decodeCursor(cursor, &after)) {
    return ctx.JSON(200, ErrorAnswer("invalid_cursor"));
  }
  if (!latest.empty() && !IsHistoryTimestamp(latest)) {
    return ctx.JSON(200, ErrorAnswer("invalid_ts_latest"));
  }
  if (!oldest.empty() && !IsHistoryTimestamp(oldest)) {
    return ctx.JSON(200, ErrorAnswer("invalid_ts_oldest"));
  }
  const Bound lower = ReadBound(oldest);
  const Bound upper = ReadBound(latest);

  ChannelHistory& history = HistoryOf(*ctx.Store, channel);
  std::vector<Shown*> selected;
  selected.reserve(history.shown.size());
  for (Shown& m : history.shown) {
    if (lower.set && (inclusive ? m.micros < lower.micros : m.micros <= lower.micros)) continue;
    if (upper.set && (inclusive ? m.micros > upper.micros : m.micros >= upper.micros)) continue;
    selected.push_back(&m);
  }

  // Pages run over the sort keys alone: a page starts after every key up to
  // the cursor's and ends after limit messages; the cursor names the page's
  // last key when messages remain.
  std::size_t start = 0;
  if (!cursor.empty()) {
    start = std::upper_bound(selected.begin(), selected.end(), after,
                             [](const std::string& k, const Shown* m) { return k < m->key; }) -
            selected.begin();
  }
  const std::size_t rest = selected.size() - start;
  const std::size_t take = std::min<std::size_t>(rest, static_cast<std::size_t>(limit));
  std::string next_cursor;
  if (take < rest) next_cursor = twin::encodeCursor(selected[start + take - 1]->key);

  const bool unbounded = !lower.set && !upper.set;
  twin::Value messages;
  if (unbounded) {
    auto kept = history.pages.find({start, take});
    if (kept != history.pages.end()) messages = kept->second;
  }
  if (messages.is_null()) {
    auto page = std::make_shared<twin::List>();
    page->reserve(take);
    for (std::size_t i = start; i < start + take; ++i) {
      Shown& m = *selected[i];
      if (m.rendered.is_null()) m.rendered = Rendered(m.record);
      page->push_back(m.rendered);
    }
    messages = twin::Value(std::move(page));
    if (unbounded && history.pages.size() < kMaxKeptPages) {
      messages = twin::Encoded(std::move(messages));
      history.pages.emplace(std::make_pair(start, take), messages);
    }
  }

  const bool has_more = !next_cursor.empty();
  twin::MapRef answer = twin::Object({{"ok", true},
                                      {"messages", messages},
                                      {"has_more", has_more},
                                      {"pin_count", history.pin_count},
                                      {"channel_actions_ts", nullptr},
                                      {"channel_actions_count", 0}});
  if (has_more) {
    (*answer)["response_metadata"] = twin::Object({{"next_cursor", next_cursor}});
  }
  ctx.JSON(200, twin::Value(answer));
}

}  // namespace slack
