// Primitives that several Web API methods share. Each takes what differs
// between methods as a parameter; which checks a method makes, in which order
// and with which error words stays in the method's own file.
#ifndef SLACK_METHODS_SUPPORT_H_
#define SLACK_METHODS_SUPPORT_H_

#include <twin/ctx.h>
#include <twin/value.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace slack::support {

// Answers {"ok":false,"error":code} with status 200.
void Fail(twin::Ctx& ctx, std::string_view code);

// "invalid_auth" or "not_authed" when the request has no usable credential
// (presented but unusable, or absent); nullopt when it has one.
std::optional<std::string> CredentialError(twin::Ctx& ctx);

// The member's value, or null when absent.
const twin::Value* Field(const twin::Map& m, std::string_view key);
// The member's text, or "" when absent or not text.
std::string Text(const twin::Map& m, std::string_view key);
// The member's map, or null when absent or not an object.
twin::MapRef Object(const twin::Map& m, std::string_view key);
// True only for a boolean member holding true.
bool IsTrue(const twin::Map& m, std::string_view key);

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

// ---- conversations: lifecycle and membership ----

// Answers {"ok":false,"error":code} with the extra members added.
void FailWith(twin::Ctx& ctx, std::string_view code, twin::Map extra);
// The missing-scope answer: "missing_scope" with "needed" and "provided".
void MissingScope(twin::Ctx& ctx, std::string_view needed, std::string_view provided);
// "invalid_arguments" with one "[ERROR] missing required field: NAME" text
// per name under "response_metadata"."messages", in the order given.
void MissingFields(twin::Ctx& ctx, const std::vector<std::string_view>& names);

// The first Content-Type value, lower-cased in ASCII and otherwise as sent.
std::string LowerContentType(const twin::Ctx& ctx);
bool Contains(std::string_view s, std::string_view part);
// The texts joined with sep.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// A message timestamp: the seconds, ".", and seq zero-padded to at least six
// digits (never cut: a seven-digit seq stays whole).
std::string MessageTs(std::int64_t seconds, std::int64_t seq);

// Unicode 15.0 general categories: Lu; L (Lu, Ll, Lt, Lm, Lo); Nd.
bool IsUpperRune(char32_t c);
bool IsLetterRune(char32_t c);
bool IsDecimalDigitRune(char32_t c);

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

}  // namespace slack::support

#endif  // SLACK_METHODS_SUPPORT_H_
