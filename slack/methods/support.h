// Primitives that several Web API methods share. Each takes what differs
// between methods as a parameter; which checks a method makes, in which order
// and with which error words stays in the method's own file.
#ifndef SLACK_METHODS_SUPPORT_H_
#define SLACK_METHODS_SUPPORT_H_

#include <twin/ctx.h>
#include <twin/value.h>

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

// --- users family ---

// A record found by a user id: the record stored under the id as key, else
// the first record in ascending key order whose "id" is a text equal to it.
// An empty id finds nothing. key is the key it was found under.
struct FoundRecord {
  std::string key;
  twin::MapRef record;  // null when nothing was found
};
FoundRecord FindByKeyOrId(const twin::Store& store, std::string_view reg, std::string_view id);

}  // namespace slack::support

#endif  // SLACK_METHODS_SUPPORT_H_
