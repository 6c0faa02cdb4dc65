#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "slack/methods/channels.h"
#include "slack/methods/conversations.h"
#include "slack/methods/conversations_lookup.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Fail;

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 999;
constexpr std::int64_t kSortBase = std::int64_t{1} << 60;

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
// a list or a text (a list's non-empty texts joined by ","); false when none
// qualifies (the test is then skipped).
bool CallerScopes(const twin::Map& caller, std::string* out) {
  for (std::string_view field : {"scopes", "token_scopes", "granted_scopes"}) {
    const twin::Value* v = support::Field(caller, field);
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

// The pieces of the joined text are trimmed for the test, while the answer
// names the text as it was read.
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
bool CallerIsMember(twin::Ctx& ctx, std::string_view channel, const twin::Map& record) {
  twin::KeyResult login = ctx.CallerLogin();
  if (login.ok && (channels::HasMembershipUnderKey(*ctx.Store, channel, login.key) ||
                   channels::HasMembershipPair(*ctx.Store, channel, login.key))) {
    return true;
  }
  return support::IsTrue(record, "is_member");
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

std::int64_t ReadLimit(const std::string& text) {
  std::optional<std::int64_t> n = twin::text::ParseInt(text);
  if (!n || *n < 1) return kDefaultLimit;
  return *n > kMaxLimit ? kMaxLimit : *n;
}

twin::Value Rendered(const twin::MapRef& stored) {
  twin::MapRef copy = twin::CopyRecord(stored);
  copy->erase("channel");
  const std::string ts = support::Text(*stored, "ts");
  if (!ts.empty() && !copy->contains("is_locked")) {
    const twin::Value* reply_count = support::Field(*stored, "reply_count");
    if (support::Text(*stored, "thread_ts") == ts ||
        (reply_count != nullptr && twin::AsInt64(*reply_count) > 0)) {
      (*copy)["is_locked"] = false;
    }
  }
  return twin::Value(std::move(copy));
}

// One message the history can show: its time, its sort key and the stored
// record.
struct Shown {
  std::int64_t micros;
  std::string key;
  twin::MapRef record;
};

// The largest difference from kSortBase that SortKey writes in 19 digits.
constexpr std::uint64_t kMaxKeyDiff = 9999999999999999999ull;

// True when every shown time of the channel writes a 19-digit key at most
// kSortBase: the keys then ascend exactly as the times descend, so the time
// index itself is the history's order and a page is read off it directly.
bool TimeOrdered(const twin::Store::TimeIndex& timed) {
  const std::int64_t newest = timed.begin()->first;
  const std::int64_t oldest = timed.rbegin()->first;
  return newest <= kSortBase &&
         static_cast<std::uint64_t>(kSortBase) - static_cast<std::uint64_t>(oldest) <= kMaxKeyDiff;
}

// The time a 19-digit key was made from, when text is one.
std::optional<std::int64_t> KeyTime(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  std::uint64_t diff = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    diff = diff * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(kSortBase) - diff);
}

// Every message the history shows, in sort-key order: for a channel whose
// times do not all write ordered keys (times past 2^60 microseconds, or
// before about -8.8e18), the one case that must read the whole channel.
std::vector<Shown> AllShown(const twin::Store::TimeIndex& timed) {
  std::vector<Shown> shown;
  shown.reserve(timed.size());
  for (const auto& [micros, e] : timed) shown.push_back({micros, SortKey(micros), e->second});
  auto by_key = [](const Shown& a, const Shown& b) { return a.key < b.key; };
  if (!std::is_sorted(shown.begin(), shown.end(), by_key)) {
    std::stable_sort(shown.begin(), shown.end(), by_key);
  }
  return shown;
}

// Pages of the unbounded history already answered, by cursor and limit,
// kept until a message of the channel is next written: a repeated read shares
// one list, written by copying its JSON text.
struct KeptPages {
  // (cursor key, limit) -> (the page's messages, its next cursor)
  std::map<std::pair<std::string, std::int64_t>, std::pair<twin::Value, std::string>> pages;
};

constexpr std::size_t kMaxKeptPages = 64;

// Posts to other channels leave a channel's pages alone.
KeptPages& PagesOf(twin::Store& store, std::string_view channel) {
  const std::uint64_t stamp = store.WhereStamp(world::kMessages, "channel", channel);
  std::string name = "conversations.history:";
  name.append(channel);
  std::shared_ptr<void> memo = store.Memo(name, stamp);
  if (!memo) {
    memo = std::make_shared<KeptPages>();
    store.SetMemo(name, stamp, memo);
  }
  return *static_cast<KeptPages*>(memo.get());
}

// One page: the shown messages within the bounds, after the cursor's key,
// at most limit of them; next_cursor names the page's last key when more
// remain.
struct Page {
  std::vector<Shown> messages;
  std::string next_cursor;
};

bool WithinLower(std::int64_t micros, const Bound& lower, bool inclusive) {
  return !lower.set || (inclusive ? micros >= lower.micros : micros > lower.micros);
}
bool WithinUpper(std::int64_t micros, const Bound& upper, bool inclusive) {
  return !upper.set || (inclusive ? micros <= upper.micros : micros < upper.micros);
}

// Pages over the sort keys: a page starts after every key up to the
// cursor's (after, empty for none) and ends after limit messages.
Page ReadPage(const twin::Store::TimeIndex* timed, const Bound& lower, const Bound& upper,
              bool inclusive, const std::string& after, std::size_t limit) {
  Page page;
  if (timed == nullptr) return page;
  const std::optional<std::int64_t> after_time = after.empty() ? std::nullopt : KeyTime(after);
  if (TimeOrdered(*timed) && (after.empty() || after_time)) {
    // Times descend along the index, so what the upper bound and the cursor
    // leave out is a run at its front: skip every time of at least skip_from.
    std::optional<std::int64_t> skip_from;
    auto skip_at_least = [&skip_from](std::int64_t t) {
      skip_from = skip_from ? std::min(*skip_from, t) : t;
    };
    if (upper.set) {
      if (!inclusive) {
        skip_at_least(upper.micros);
      } else if (upper.micros < std::numeric_limits<std::int64_t>::max()) {
        skip_at_least(upper.micros + 1);
      }
    }
    // A key sorts after the cursor's exactly when its time is earlier.
    if (after_time) skip_at_least(*after_time);
    auto it = timed->begin();
    if (skip_from) {
      if (*skip_from == std::numeric_limits<std::int64_t>::min()) return page;
      // The first entry of a time below skip_from: the smallest key sorts first
      // among equal times, so no stored entry precedes this probe's.
      static const twin::Store::Entry kFirstKey{std::string(), nullptr};
      it = timed->lower_bound({*skip_from - 1, &kFirstKey});
    }
    for (; it != timed->end() && WithinLower(it->first, lower, inclusive); ++it) {
      if (page.messages.size() == limit) {
        page.next_cursor = twin::encodeCursor(page.messages.back().key);
        break;
      }
      page.messages.push_back({it->first, SortKey(it->first), it->second->second});
    }
    return page;
  }
  std::vector<Shown> shown = AllShown(*timed);
  std::vector<const Shown*> selected;
  selected.reserve(shown.size());
  for (const Shown& m : shown) {
    if (WithinLower(m.micros, lower, inclusive) && WithinUpper(m.micros, upper, inclusive)) {
      selected.push_back(&m);
    }
  }
  std::size_t start = 0;
  if (!after.empty()) {
    start = std::upper_bound(selected.begin(), selected.end(), after,
                             [](const std::string& k, const Shown* m) { return k < m->key; }) -
            selected.begin();
  }
  const std::size_t rest = selected.size() - start;
  const std::size_t take = std::min(rest, limit);
  for (std::size_t i = start; i < start + take; ++i) page.messages.push_back(*selected[i]);
  if (take < rest) page.next_cursor = twin::encodeCursor(page.messages.back().key);
  return page;
}

}  // namespace

bool ConversationsHistoryScopes(twin::Ctx& ctx, preamble::Call& call) {
  const twin::MapRef caller = call.caller_record();
  std::string scopes;
  if (!caller || !CallerScopes(*caller, &scopes) || ScopesGrantHistory(scopes)) {
    return true;
  }
  support::FailMissingScope(ctx, "channels:history", scopes);
  return false;
}

void ConversationsHistory(twin::Ctx& ctx, preamble::Call&) {
  const std::string channel = ctx.Query.Get("channel");
  const std::string cursor = ctx.Query.Get("cursor");
  const std::string latest = ctx.Query.Get("latest");
  const std::string oldest = ctx.Query.Get("oldest");
  const std::string inclusive_text = twin::text::ToLower(ctx.Query.Get("inclusive"));
  const bool inclusive =
      inclusive_text == "1" || inclusive_text == "yes" || inclusive_text == "true";
  const std::int64_t limit = ReadLimit(ctx.Query.Get("limit"));

  const twin::MapRef record = channels::FindChannel(*ctx.Store, channel).record;
  if (!record) return Fail(ctx, "channel_not_found");
  if (!CallerIsMember(ctx, channel, *record)) return Fail(ctx, "not_in_channel");
  std::string after;  // the cursor's key
  if (!cursor.empty() && !twin::decodeCursor(cursor, &after)) {
    return Fail(ctx, "invalid_cursor");
  }
  if (!latest.empty() && !IsHistoryTimestamp(latest)) {
    return Fail(ctx, "invalid_ts_latest");
  }
  if (!oldest.empty() && !IsHistoryTimestamp(oldest)) {
    return Fail(ctx, "invalid_ts_oldest");
  }
  const Bound lower = ReadBound(oldest);
  const Bound upper = ReadBound(latest);

  // An unbounded page is kept with its text, and answered again from it.
  const bool unbounded = !lower.set && !upper.set;
  KeptPages* kept = unbounded ? &PagesOf(*ctx.Store, channel) : nullptr;
  const std::pair<std::string, std::int64_t> page_key{after, limit};
  twin::Value messages;
  std::string next_cursor;
  if (kept) {
    if (auto found = kept->pages.find(page_key); found != kept->pages.end()) {
      messages = found->second.first;
      next_cursor = found->second.second;
    }
  }
  if (messages.is_null()) {
    Page read = ReadPage(
        ctx.Store->WhereByTime(world::kMessages, conversations::kHistoryMessages, channel, "ts"),
        lower, upper, inclusive, after, static_cast<std::size_t>(limit));
    auto page = std::make_shared<twin::List>();
    page->reserve(read.messages.size());
    for (const Shown& m : read.messages) page->push_back(Rendered(m.record));
    messages = twin::Value(std::move(page));
    next_cursor = std::move(read.next_cursor);
    if (kept && kept->pages.size() < kMaxKeptPages) {
      messages = twin::Encoded(std::move(messages));
      kept->pages.emplace(page_key, std::make_pair(messages, next_cursor));
    }
  }
  const twin::Store::KeyIndex* pinned =
      ctx.Store->Where(world::kMessages, conversations::kPinnedMessages, channel);
  const std::int64_t pin_count = pinned ? static_cast<std::int64_t>(pinned->size()) : 0;

  const bool has_more = !next_cursor.empty();
  twin::MapRef answer = twin::Object({{"ok", true},
                                      {"messages", messages},
                                      {"has_more", has_more},
                                      {"pin_count", pin_count},
                                      {"channel_actions_ts", nullptr},
                                      {"channel_actions_count", 0}});
  if (has_more) {
    (*answer)["response_metadata"] = twin::Object({{"next_cursor", next_cursor}});
  }
  ctx.JSON(200, twin::Value(answer));
}

}  // namespace slack
