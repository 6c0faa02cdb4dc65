// The upload endpoint of the external upload flow: POST and PUT
// /upload/v1/{ticket}. It counts the bytes sent for a file that
// files.getUploadURLExternal announced and keeps none of them.
#ifndef SLACK_UPLOAD_H_
#define SLACK_UPLOAD_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "twin/ctx.h"
#include "twin/server.h"

namespace slack {

// Bounds of the multipart reader. Only the first part is read, so the number
// of parts after it never matters.
inline constexpr std::size_t kMaxPartHeaderLines = 10000;
inline constexpr std::size_t kMaxPartHeaderBytes = 10 << 20;

// The content of the first part of a multipart body with the given boundary,
// quoted-printable decoded when the part declares that transfer encoding.
// nullopt when no first part can be read: an empty boundary, no delimiter
// line, malformed part headers, bad quoted-printable, or a body that ends
// before the delimiter after the first part's content. Runs in time linear
// in the body's length.
std::optional<std::string> FirstMultipartPart(std::string_view body, std::string_view boundary);

// Decodes quoted-printable text; nullopt on a bad escape or an unescaped
// byte that is not printable ASCII, tab, CR or LF.
std::optional<std::string> DecodeQuotedPrintable(std::string_view in);

// The bytes that count as the uploaded file: the first part of a multipart
// body, else the raw body (also when the content type does not parse or the
// multipart body cannot be read).
std::string uploadPayload(std::string_view content_type, std::string_view raw_body);

// Answers "OK - <byte count>" as plain text when exactly one file record's
// upload URL ends in the ticket, else {"ok":false,"error":"invalid_upload_url"}.
void handleUploadBytes(twin::Ctx& ctx);

// The extra-route hook: registers POST and then PUT /upload/v1/{ticket}.
void AddUploadRoutes(twin::Server& s);

}  // namespace slack

#endif  // SLACK_UPLOAD_H_
