// The header-name rules that CanonicalHeaderKey and Headers follow, defined
// beside them in http_types.cc; the HTTP wire uses the same ones, so that the
// wire and the header types cannot disagree.
//
// All functions are pure and thread-compatible.
#ifndef TWIN_SRC_PLATFORM_HEADER_NAMES_H_
#define TWIN_SRC_PLATFORM_HEADER_NAMES_H_

#include <string_view>

namespace twin::http {

// Whether s is a non-empty RFC 7230 token (a valid header name).
bool IsToken(std::string_view s);
// Equality ignoring ASCII case only: no other byte folds.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace twin::http

#endif  // TWIN_SRC_PLATFORM_HEADER_NAMES_H_
