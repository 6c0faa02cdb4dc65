/*
 * Helpers shared by the file, view, scope and dnd methods. They read a caller's scope list under
 * several field and blank-text rules, refuse missing scopes, test form bodies and pick the
 * caller's team. They also build dnd status objects, compute file paging, extensions and private
 * URLs, and parse view JSON and compare view hashes. Each function works only on the store, record
 * or value it is given; the only shared state is the static empty map that DndInfoStatus reads for
 * a null subject.
 */
#include "slack/methods/files_views_rules.h"

#include <twin/json.h>
#include <twin/text.h>

#include <memory>
#include <utility>

#include "slack/methods/support.h"
#include "slack/methods/world.h"
#include "slack/twin_config.h"

namespace slack::files_views {

namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

std::vector<std::string> NonEmptyTexts(const twin::List& list) {
  std::vector<std::string> out;
  for (const Value& e : list) {
    if (e.is_string() && !e.string_value().empty()) out.push_back(e.string_value());
  }
  return out;
}

// Every comma piece of text, trimmed, empty pieces kept.
std::vector<std::string> TrimmedCommaPieces(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : twin::text::Split(text, ",")) {
    out.emplace_back(twin::text::TrimSpace(piece));
  }
  return out;
}

// A scope field read by the KeepingEmptyPieces rule, with a blank text's
// reading given.
std::optional<std::vector<std::string>> KeepingEmptyPieces(
    const Value* v, std::optional<std::vector<std::string>> blank) {
  // An absent field or one that is neither list nor text reads as nullopt. A list keeps its
  // non-empty texts untrimmed. A text keeps empty pieces, so "a, ,b" gives {"a", "", "b"}.
  if (v == nullptr) return std::nullopt;
  if (v->is_list()) return NonEmptyTexts(*v->list());
  if (!v->is_string()) return std::nullopt;
  if (twin::text::IsBlank(v->string_value())) return blank;
  return TrimmedCommaPieces(v->string_value());
}

std::int64_t IntOr(const Map& m, std::string_view key, std::int64_t absent) {
  const Value* v = support::Field(m, key);
  return v ? twin::AsInt64(*v) : absent;
}

}  // namespace

// ---- scope lists ----

std::optional<std::vector<std::string>> ScopesKeepingEmptyPieces(const Map& caller) {
  // "token_scopes" is read only when "scopes" is absent; a present null "scopes" reads as nullopt
  // without falling back. A blank text reads as an empty list.
  const Value* v = support::Field(caller, "scopes");
  if (v == nullptr) v = support::Field(caller, "token_scopes");
  return KeepingEmptyPieces(v, std::vector<std::string>());
}

std::optional<std::vector<std::string>> ScopesKeepingEmptyPiecesBlankUntested(const Map& caller) {
  // A blank text reads as nullopt here, and "token_scopes" is never consulted.
  return KeepingEmptyPieces(support::Field(caller, "scopes"), std::nullopt);
}

// Blank pieces are dropped and each piece is trimmed, so " a, ,b " gives {"a", "b"}. Non-text list
// entries are skipped, and any other value type gives nullopt.
std::optional<std::vector<std::string>> TrimmedScopeTexts(const Value& v) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view piece) {
    std::string_view t = twin::text::TrimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  };
  if (v.is_list()) {
    for (const Value& e : *v.list()) {
      if (e.is_string()) add(e.string_value());
    }
  } else if (v.is_string()) {
    for (std::string_view piece : twin::text::Split(v.string_value(), ",")) add(piece);
  } else {
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<std::string>> FirstNonNullTrimmedScopes(const Map& caller) {
  for (std::string_view field : {"scopes", "oauth_scopes", "token_scopes"}) {
    const Value* v = support::Field(caller, field);
    // The first present non-null field decides, even when it reads as empty or as nullopt (for
    // example a number); later fields are not tried.
    if (v != nullptr && !v->is_null()) return TrimmedScopeTexts(*v);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> TrimmedScopesUnlessEmpty(const Map& caller) {
  const Value* v = support::Field(caller, "scopes");
  if (v == nullptr) return std::nullopt;
  std::optional<std::vector<std::string>> out = TrimmedScopeTexts(*v);
  // An empty reading, as from "" or [], is folded into nullopt, so it behaves like an absent
  // field.
  if (out && out->empty()) return std::nullopt;
  return out;
}

bool ScopesGrantOrRefuse(twin::Ctx& ctx, const preamble::Scope& rule, const Map& record) {
  std::optional<std::vector<std::string>> scopes = preamble::ReadScopes(rule, record);
  // An unreadable scope list (nullopt) is let through untested; only a readable list that lacks
  // the needed scope is refused.
  if (!scopes || preamble::Grants(rule, *scopes)) return true;
  if (rule.refusal == preamble::Scope::kBare) {
    support::Fail(ctx, "missing_scope");
  } else {
    support::FailMissingScope(ctx, rule.needed, support::Join(*scopes, ","));
  }
  return false;
}

// ---- form bodies ----

bool BlankOrHoldsPair(std::string_view raw) {
  std::string_view body = twin::text::TrimSpace(raw);
  // True for an all-blank body or one holding any "="; "  " passes and "abc" does not.
  return body.empty() || body.find('=') != std::string_view::npos;
}

bool PairsWellFormedHoldingOne(std::string_view raw) {
  return preamble::HoldsPair(raw) && preamble::PairsWellFormed(raw);
}

// ---- the workspace ----

MapRef FirstTeam(const twin::Store& store) {
  const auto* table = store.Table(world::kTeams);
  if (table == nullptr || table->empty()) return nullptr;
  // The first entry in the table's iteration order, or null for a missing or empty table.
  return table->begin()->second;
}

// Falls back to the first team when team_id is empty or names no team.
MapRef CallerTeam(const twin::Store& store, std::string_view team_id) {
  if (!team_id.empty()) {
    if (MapRef team = store.Lookup(world::kTeams, "id", team_id)) return team;
  }
  return FirstTeam(store);
}

std::string WorkspaceURL(std::string_view domain) {
  return "https://" + std::string(domain) + ".slack.com/";
}

bool BoolIs(const Map& m, std::string_view key, bool want) {
  const Value* v = support::Field(m, key);
  // A non-bool value matches neither true nor false.
  return v != nullptr && v->is_bool() && v->bool_value() == want;
}

// ---- dnd records ----

MapRef DndInfoStatus(const MapRef& subject) {
  // The static empty map lets a null subject produce false flags and zero timestamps.
  static const Map kEmpty;
  const Map* source = &kEmpty;
  if (subject != nullptr) {
    MapRef dnd = support::Object(*subject, "dnd");
    // A nested "dnd" object is read in place of the subject's own fields; the two sources are
    // never mixed.
    source = dnd ? dnd.get() : subject.get();
  }
  return twin::Object({{"ok", true},
                       {"dnd_enabled", support::IsTrue(*source, "dnd_enabled")},
                       {"next_dnd_start_ts", IntOr(*source, "next_dnd_start_ts", 0)},
                       {"next_dnd_end_ts", IntOr(*source, "next_dnd_end_ts", 0)},
                       {"snooze_enabled", support::IsTrue(*source, "snooze_enabled")}});
}

// The user's own field wins one field at a time: a bool for the flags, any present value for the
// timestamps. Otherwise the nested "dnd" object is read. Timestamps default to 1 here, whereas
// DndInfoStatus defaults them to 0.
MapRef DndTeamEntry(const Map& user) {
  const MapRef dnd = support::Object(user, "dnd");
  auto flag = [&](std::string_view name) {
    if (const Value* v = support::Field(user, name); v && v->is_bool()) return v->bool_value();
    return dnd ? support::IsTrue(*dnd, name) : false;
  };
  auto ts = [&](std::string_view name) {
    if (const Value* v = support::Field(user, name)) return twin::AsInt64(*v);
    return dnd ? IntOr(*dnd, name, 1) : std::int64_t{1};
  };
  return twin::Object({{"dnd_enabled", flag("dnd_enabled")},
                       {"next_dnd_end_ts", ts("next_dnd_end_ts")},
                       {"next_dnd_start_ts", ts("next_dnd_start_ts")},
                       {"snooze_enabled", flag("snooze_enabled")}});
}

// ---- file records ----

std::int64_t PositiveOr(std::string_view text, std::int64_t fallback) {
  std::optional<std::int64_t> v = twin::text::ParseInt(text);
  // "0", "-3", "x" and "" all give the fallback.
  return v && *v >= 1 ? *v : fallback;
}

Value Paging(std::int64_t count, std::int64_t page, std::int64_t total) {
  // Ceiling division: total 250 with count 100 gives 3 pages, and total 0 gives 1. Callers pass a
  // count of at least 1 from PositiveOr.
  std::int64_t pages = total / count + (total % count != 0 ? 1 : 0);
  if (pages < 1) pages = 1;
  return Value(
      twin::Object({{"count", count}, {"page", page}, {"pages", pages}, {"total", total}}));
}

std::string FileExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // No dot, or a trailing dot, gives ""; "Report.PDF" gives "pdf" and ".bashrc" gives "bashrc".
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return "";
  return twin::text::ToLower(name.substr(dot + 1));
}

std::string PrivateFileBase(std::string_view team, std::string_view id) {
  return std::string("https://") + kFileHost + "/files-pri/" + std::string(team) + "-" +
         std::string(id);
}

// ---- views ----

MapRef ViewObject(const Value* v, ViewText how) {
  // A map value is returned as it is, and a text value is parsed as JSON (trimmed first under
  // kTrimmed). A parse failure or a non-object result gives nullptr.
  if (v == nullptr) return nullptr;
  if (v->is_map()) return v->map();
  if (!v->is_string()) return nullptr;
  std::string_view text = v->string_value();
  if (how == ViewText::kTrimmed) text = twin::text::TrimSpace(text);
  twin::json::ReadResult r = twin::json::Read(text);
  return r.ok && r.value.is_map() ? r.value.map() : nullptr;
}

void FailViewArgument(twin::Ctx& ctx, std::string_view message) {
  support::FailWithMetadata(
      ctx, "invalid_arguments",
      twin::Object({{"messages", Value(twin::Array({std::string(message)}))}}));
}

bool HashConflicts(const Map* stored, std::string_view hash_arg) {
  // An empty hash argument never conflicts. Otherwise the stored record must hold a text "hash"
  // exactly equal to the argument; a null record or a missing hash conflicts.
  if (hash_arg.empty()) return false;
  const Value* h = stored ? support::Field(*stored, "hash") : nullptr;
  return !h || !h->is_string() || h->string_value() != hash_arg;
}

Value EmptyViewState() { return Value(twin::Object({{"values", Value::EmptyMap()}})); }

}  // namespace slack::files_views
