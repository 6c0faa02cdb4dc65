// Body decoding: the choice of encoding, JSON bodies and URL-encoded forms
// with bracketed keys. Ctx::BodyResult runs decodeBody once per request.
//
// Nothing here fails loudly: every failure is "no object" plus a BodyDecode
// code. All functions are pure and thread-compatible.
#ifndef TWIN_SRC_BODY_H_
#define TWIN_SRC_BODY_H_

#include <string>
#include <string_view>
#include <vector>

#include "twin/ctx.h"
#include "twin/url.h"
#include "twin/value.h"

namespace twin {

// A form key with more bracketed segments than this fails the whole body.
inline constexpr std::size_t kMaxFormKeyLevels = 10000;

// What the decoding of one body depends on. Intentionally copyable.
struct BodyInputs {
  std::string_view raw;               // the body bytes
  std::string_view content_type;      // the first Content-Type value, "" when absent
  std::vector<std::string> accepted;  // the route's accepted encodings
  std::string_view policy;            // "form", "json" or anything else (sniffing)
  bool ct_selects = false;            // the Content-Type chooses among the accepted encodings
  std::string_view form_style;        // "json_fields" or plain
};

// "json" for "application/json", "form" for
// "application/x-www-form-urlencoded" (the text before the first ";", trimmed
// and lower-cased, with no further validation), else "".
std::string EncodingForMediaType(std::string_view content_type);

// The whole choice: an empty body gives no object and code 0; listed accepted
// encodings use the declared decoding; otherwise the body policy, and last
// sniffing (a JSON-looking body read leniently, else a form).
BodyResultValue decodeBody(const BodyInputs& in);

// Declared decoding: the labelled encoding must be accepted when the
// Content-Type selects (else code 3); a form that does not parse gives no
// object and code 0; every other encoding is read as JSON.
BodyResultValue decodeDeclared(const BodyInputs& in);

// EncodingForMediaType of a non-empty Content-Type; without one, "form" when
// accepted holds "form", else "json".
std::string labelledEncoding(std::string_view content_type,
                             const std::vector<std::string>& accepted);

// Whether name is among the accepted encodings (exact text).
bool acceptsEncoding(const std::vector<std::string>& accepted, std::string_view name);

// Whether the first byte after leading tab, LF, CR and space bytes is "{" or "[".
bool looksLikeJSON(std::string_view body);

// Code 1 for invalid JSON, 2 for valid JSON that is not an object, else the
// object and code 0.
BodyResultValue decodeJSON(std::string_view body);

// Form decoding in a style: "json_fields" keeps keys whole and stores values
// that are JSON lists or objects decoded; any other style is parseForm.
// Returns null when the body does not parse.
MapRef parseFormStyled(std::string_view body, std::string_view style);

// Plain form decoding: bracketed keys nest, a trailing "[]" collects every
// value into a list, otherwise the last value wins; nested objects keyed
// exactly 0..n-1 become lists (the top level never does). Returns null when
// a piece is malformed or a key has more than kMaxFormKeyLevels brackets.
// Stack-safe at any depth.
MapRef parseForm(std::string_view body);

// The segments of a form key: the text before the first "[", then each
// "[...]" group while the rest begins with "[" and holds a "]"; whatever is
// left is dropped ("a[b]c" gives a, b; "a[" gives a; "[x]" gives "", x).
std::vector<std::string_view> formKeySegments(std::string_view key);

// Turns every object strictly below top whose keys read as the integers
// 0..n-1 (each once) into a list, innermost first. Lists already present are
// not looked into. Stack-safe at any depth.
void normalizeFormArrays(Map& top);

}  // namespace twin

#endif  // TWIN_SRC_BODY_H_
