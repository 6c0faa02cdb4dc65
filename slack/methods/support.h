// Primitives that several Web API methods share. Each takes what differs
// between methods as a parameter; which checks a method makes, in which order
// and with which error words stays in the method's own file.
#ifndef SLACK_METHODS_SUPPORT_H_
#define SLACK_METHODS_SUPPORT_H_

#include <twin/ctx.h>
#include <twin/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace slack::support {

// Answers {"ok":false,"error":code} with status 200.
void Fail(twin::Ctx& ctx, std::string_view code);


// The member's value, or null when absent.
const twin::Value* Field(const twin::Map& m, std::string_view key);
// The member's text, or "" when absent or not text.
std::string Text(const twin::Map& m, std::string_view key);
// Text as a Value: the member itself when it holds a text (so a long text
// stays shared), else an empty text.
twin::Value TextValue(const twin::Map& m, std::string_view key);
// The member's map, or null when absent or not an object.
twin::MapRef Object(const twin::Map& m, std::string_view key);
// True only for a boolean member holding true.
bool IsTrue(const twin::Map& m, std::string_view key);
// True only for a boolean member holding false (absent, null and texts are
// not false).
bool IsFalse(const twin::Map& m, std::string_view key);
// A boolean member's value; absent when the member is missing or no boolean.
bool BoolOr(const twin::Map& m, std::string_view key, bool absent);

// A scope field read as a list of scopes: a list's texts, or a non-blank
// text split at commas; each piece trimmed, blank pieces dropped. nullopt
// when the field is unreadable (not a list and not a non-blank text).
std::optional<std::vector<std::string>> ScopeList(const twin::Value& v);

// A list argument: a list as it is, or a text holding a JSON array. Absent,
// null and blank texts are not given; anything else is given, and readable
// only when it is such a list.
struct ArrayArg {
  bool given = false;
  bool readable = false;
  twin::ListRef list;  // set when readable
};
ArrayArg ReadArrayArg(const twin::Map& args, std::string_view name);

// The key forms a reader probes for a composite record: the parts joined by
// each separator in turn ({"C1","1.0"} with {":", "-"} gives "C1:1.0",
// "C1-1.0").
std::vector<std::string> KeyForms(const std::vector<std::string_view>& parts,
                                  const std::vector<std::string_view>& separators);

// --- conversations: reading ---

// The channel text object of a record field ("topic", "purpose"): "value" and
// "creator" the stored object's texts (else ""), "last_set" its "last_set" as
// an integer (0 when missing); all three defaulted when the field is absent or
// not an object. Never shares a container with the record.
twin::Value TextObject(const twin::Map& record, std::string_view key);

// A new list of the field's elements, each as its text ("" for a non-text
// element); an empty list when the field is absent or not a list.
twin::Value TextList(const twin::Map& record, std::string_view key);

// The field as an integer (AsInt64), 0 when absent.
std::int64_t Int(const twin::Map& m, std::string_view key);

// A query flag: the value trimmed and lower-cased equals one of words.
bool QueryFlag(std::string_view value, std::initializer_list<std::string_view> words);

// ---- Reactions, pins and bookmarks ----

// The host of the workspace's own pages (message permalinks). A sub-domain of
// the API host, so answers carry it on the request origin.
inline constexpr std::string_view kWorkspaceHost = "copperleafstudio.slack.com";
// The generic example workspace host of pin listing permalinks; also under
// the API host.
inline constexpr std::string_view kExampleWorkspaceHost = "example.slack.com";

// The error code for a body decode code, or nullopt for a decoded body.
// Under the JSON label code 1 gives "invalid_json" and code 2
// "json_not_object"; everything else "invalid_form_data", except code 3
// under the JSON label when unaccepted_as_json (then "invalid_json").
std::optional<std::string> BodyCodeError(twin::BodyDecode code, bool json_label,
                                         bool unaccepted_as_json);

// Answers {"ok":false,"error":"missing_scope","needed":needed,"provided":provided}.
void FailMissingScope(twin::Ctx& ctx, std::string_view needed, std::string_view provided);

// Answers {"ok":false,"error":code,"response_metadata":metadata}; a null
// metadata gives an empty object.
void FailWithMetadata(twin::Ctx& ctx, std::string_view code, twin::MapRef metadata = nullptr);

// The texts joined by sep.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// ---- files and views ----

// The size limit of a view: its compact JSON text (keys in ascending order,
// "<", ">" and "&" escaped) may hold at most this many bytes.
inline constexpr std::size_t kMaxViewBytes = 256000;
// True when the view's JSON text is longer than kMaxViewBytes. A view that
// cannot be written as JSON is not too large.
bool ViewTooLarge(const twin::Value& view);

// ---- chat family ----

// The Content-Type header lower-cased (not trimmed), for the label tests.
std::string LowerContentType(twin::Ctx& ctx);
// True when text holds any of the needles.
bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> needles);

// Pieces of s cut at every one of the separator bytes, empty pieces kept.
std::vector<std::string_view> SplitAnyOf(std::string_view s, std::string_view separators);

// The first of keys under which reg holds a record that accept takes, with
// that key; a null record when none does.
struct FoundRecord {
  std::string key;
  twin::MapRef record;
};
FoundRecord FindUnderKeys(const twin::Store& store, std::string_view reg,
                          const std::vector<std::string>& keys,
                          const std::function<bool(const twin::Map&)>& accept);
// The first record in ascending key order that accept takes (it also sees the
// key); a null record when none does.
FoundRecord FindByWalk(const twin::Store& store, std::string_view reg,
                       const std::function<bool(const std::string&, const twin::Map&)>& accept);

// A scope list given as a list: all texts as they are when every element is
// text, else only the non-empty text elements (never trimmed).
std::vector<std::string> UntrimmedScopeList(const twin::List& list);
// True when scopes hold scope exactly.
bool HasScope(const std::vector<std::string>& scopes, std::string_view scope);

// A message ts: the clock's Unix seconds, ".", and n with at least six digits.
std::string MessageTs(twin::Ctx& ctx, std::int64_t n);

// --- users family ---

// A record found by a user id: the record stored under the id as key, else
// the first record in ascending key order whose "id" is a text equal to it.
// An empty id finds nothing. key is the key it was found under.
FoundRecord FindByKeyOrId(const twin::Store& store, std::string_view reg, std::string_view id);

// ---- conversations: lifecycle and membership ----

// Answers {"ok":false,"error":code} with the extra members added.
void FailWith(twin::Ctx& ctx, std::string_view code, twin::Map extra);
// "invalid_arguments" with one "[ERROR] missing required field: NAME" text
// per name under "response_metadata"."messages", in the order given.
void MissingFields(twin::Ctx& ctx, const std::vector<std::string_view>& names);

// The first Content-Type value, lower-cased in ASCII and otherwise as sent.
std::string AsciiLowerContentType(const twin::Ctx& ctx);
bool Contains(std::string_view s, std::string_view part);
// A message timestamp: the seconds, ".", and seq zero-padded to at least six
// digits (never cut: a seven-digit seq stays whole).
std::string MessageTs(std::int64_t seconds, std::int64_t seq);

// twin::text's Unicode 15.0 general categories: Lu; L (Lu, Ll, Lt, Lm, Lo); Nd.
bool IsUpperRune(char32_t c);
bool IsLetterRune(char32_t c);
bool IsDecimalDigitRune(char32_t c);

}  // namespace slack::support

#endif  // SLACK_METHODS_SUPPORT_H_
