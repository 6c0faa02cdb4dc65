#include "slack/upload.h"

#include <memory>
#include <string>
#include <vector>

#include "slack/methods/directory_lookup.h"
#include "twin/page.h"
#include "twin/text.h"
#include "twin/url.h"
#include "twin/value.h"

namespace slack {
namespace {

constexpr std::string_view kStateFile = "state_file";
constexpr std::string_view kUploadPath = "/upload/v1/";

bool isLWSP(char c) { return c == ' ' || c == '\t'; }

std::string_view skipLWSP(std::string_view s) {
  while (!s.empty() && isLWSP(s.front())) s.remove_prefix(1);
  return s;
}

// Finds every occurrence of a pattern in linear time (Knuth-Morris-Pratt), so
// that a body crafted around a long boundary cannot make the scan quadratic.
class Finder {
 public:
  explicit Finder(std::string_view pattern) : p_(pattern), fail_(pattern.size(), 0) {
    for (std::size_t i = 1, k = 0; i < p_.size(); ++i) {
      while (k > 0 && p_[i] != p_[k]) k = fail_[k - 1];
      if (p_[i] == p_[k]) ++k;
      fail_[i] = k;
    }
  }
  // The first occurrence at or after from, or npos.
  std::size_t Next(std::string_view text, std::size_t from) const {
    if (p_.empty()) return from <= text.size() ? from : std::string_view::npos;
    for (std::size_t i = from, k = 0; i < text.size(); ++i) {
      while (k > 0 && text[i] != p_[k]) k = fail_[k - 1];
      if (text[i] == p_[k]) ++k;
      if (k == p_.size()) return i + 1 - k;
    }
    return std::string_view::npos;
  }

 private:
  std::string_view p_;
  std::vector<std::size_t> fail_;
};

// What follows a delimiter decides whether it ends the part: blanks, a line
// end, "--" or the end of the body do; anything else makes it data.
bool endsPart(std::string_view after) {
  if (after.empty()) return true;
  char c = after.front();
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
  return after.size() >= 2 && after[0] == '-' && after[1] == '-';
}

// One line without its "\n" (and "\r"), advancing pos past it. nullopt at
// the end of the body or for a last line without "\n".
std::optional<std::string_view> readLine(std::string_view body, std::size_t& pos,
                                         bool* bare_lf = nullptr) {
  std::size_t nl = body.find('\n', pos);
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = body.substr(pos, nl - pos);
  pos = nl + 1;
  bool cr = !line.empty() && line.back() == '\r';
  if (cr) line.remove_suffix(1);
  if (bare_lf) *bare_lf = !cr;
  return line;
}

bool tokenByte(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

// The part's headers up to the blank line; only the transfer encoding
// matters. False for a malformed header block.
bool readPartHeaders(std::string_view body, std::size_t& pos, bool* quoted_printable) {
  std::size_t start = pos;
  std::size_t lines = 0;
  std::string transfer_encoding;
  bool have_encoding = false;
  bool first = true;
  for (;;) {
    std::optional<std::string_view> line = readLine(body, pos);
    if (!line) return false;
    if (pos - start > kMaxPartHeaderBytes || ++lines > kMaxPartHeaderLines) return false;
    if (line->empty()) break;
    if (isLWSP(line->front())) {
      if (first) return false;  // a continuation with nothing to continue
      continue;
    }
    first = false;
    std::size_t colon = line->find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view name = line->substr(0, colon);
    for (unsigned char c : name) {
      if (!tokenByte(c)) return false;
    }
    std::string_view value = line->substr(colon + 1);
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    while (!value.empty() && isLWSP(value.front())) value.remove_prefix(1);
    while (!value.empty() && isLWSP(value.back())) value.remove_suffix(1);
    if (!have_encoding && twin::text::AsciiLower(name) == "content-transfer-encoding") {
      transfer_encoding = value;
      have_encoding = true;
    }
  }
  *quoted_printable =
      have_encoding && twin::text::AsciiLower(transfer_encoding) == "quoted-printable";
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;  // badly encoded, accepted
  return -1;
}

bool isQPDiscard(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first part's content, undecoded, and whether it is quoted-printable.
struct partView {
  std::string_view content;
  bool quoted_printable = false;
};

// The first part of a multipart body, as FirstMultipartPart reads it.
std::optional<partView> firstPart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return std::nullopt;
  const std::string dash_boundary = "--" + std::string(boundary);

  // The preamble: lines up to the first delimiter line. A final delimiter
  // first means there is no part.
  std::size_t pos = 0;
  bool lf_only = false;
  for (;;) {
    bool bare_lf = false;
    std::optional<std::string_view> line = readLine(body, pos, &bare_lf);
    if (!line) return std::nullopt;
    if (!line->starts_with(dash_boundary)) continue;
    std::string_view rest = line->substr(dash_boundary.size());
    if (rest.starts_with("--") && skipLWSP(rest.substr(2)).empty()) return std::nullopt;
    if (skipLWSP(rest).empty()) {
      lf_only = bare_lf;
      break;
    }
  }

  bool quoted_printable = false;
  if (!readPartHeaders(body, pos, &quoted_printable)) return std::nullopt;

  std::string_view rest = body.substr(pos);
  std::size_t end = std::string_view::npos;
  // An empty part: the delimiter right at the start of the content.
  if (rest.starts_with(dash_boundary) && endsPart(rest.substr(dash_boundary.size()))) {
    end = 0;
  } else {
    const std::string nl_dash = (lf_only ? "\n" : "\r\n") + dash_boundary;
    Finder finder(nl_dash);
    for (std::size_t at = finder.Next(rest, 0); at != std::string_view::npos;
         at = finder.Next(rest, at + 1)) {
      if (endsPart(rest.substr(at + nl_dash.size()))) {
        end = at;
        break;
      }
    }
  }
  if (end == std::string_view::npos) return std::nullopt;
  return partView{rest.substr(0, end), quoted_printable};
}

// The boundary parameter of a multipart content type; nullopt for any other
// type or a multipart type without one.
std::optional<std::string> multipartBoundary(std::string_view content_type) {
  std::optional<twin::MediaType> mt = twin::ParseMediaType(content_type);
  if (!mt || !mt->type.starts_with("multipart/")) return std::nullopt;
  auto b = mt->params.find("boundary");
  if (b == mt->params.end()) return std::nullopt;
  return b->second;
}

}  // namespace

std::optional<std::string> DecodeQuotedPrintable(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t pos = 0;
  while (pos < in.size()) {
    std::size_t nl = in.find('\n', pos);
    bool has_lf = nl != std::string_view::npos;
    std::string_view whole = in.substr(pos, has_lf ? nl + 1 - pos : std::string_view::npos);
    pos += whole.size();
    bool at_end = pos >= in.size();
    // Trailing blanks of a line are dropped; its line end is kept as sent.
    std::string_view line = whole;
    while (!line.empty() && isQPDiscard(line.back())) line.remove_suffix(1);
    std::string_view stripped = whole.substr(line.size());
    std::string_view line_end;
    if (!line.empty() && line.back() == '=') {
      line.remove_suffix(1);  // a soft line break
      bool ok = stripped.starts_with("\n") || stripped.starts_with("\r\n") ||
                (stripped.empty() && !line.empty() && at_end);
      if (!ok) return std::nullopt;
    } else if (has_lf) {
      line_end = whole.ends_with("\r\n") ? "\r\n" : "\n";
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '=') {
        if (i + 2 >= line.size()) return std::nullopt;
        int hi = hexValue(line[i + 1]);
        int lo = hexValue(line[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      unsigned char u = static_cast<unsigned char>(c);
      if ((u < ' ' || u > '~') && c != '\t' && c != '\r' && c != '\n') return std::nullopt;
      out.push_back(c);
    }
    out.append(line_end);
  }
  return out;
}

std::optional<std::string> FirstMultipartPart(std::string_view body, std::string_view boundary) {
  std::optional<partView> part = firstPart(body, boundary);
  if (!part) return std::nullopt;
  if (part->quoted_printable) return DecodeQuotedPrintable(part->content);
  return std::string(part->content);
}

std::string uploadPayload(std::string_view content_type, std::string_view raw_body) {
  std::optional<std::string> boundary = multipartBoundary(content_type);
  if (!boundary) return std::string(raw_body);
  std::optional<std::string> part = FirstMultipartPart(raw_body, *boundary);
  return part ? std::move(*part) : std::string(raw_body);
}

namespace {

// uploadPayload(content_type, raw_body).size(), without copying the bytes.
std::size_t payloadSize(std::string_view content_type, std::string_view raw_body) {
  std::optional<std::string> boundary = multipartBoundary(content_type);
  if (!boundary) return raw_body.size();
  std::optional<partView> part = firstPart(raw_body, *boundary);
  if (!part) return raw_body.size();
  if (!part->quoted_printable) return part->content.size();
  std::optional<std::string> decoded = DecodeQuotedPrintable(part->content);
  return decoded ? decoded->size() : raw_body.size();
}

}  // namespace

void handleUploadBytes(twin::Ctx& ctx) {
  const std::string suffix = std::string(kUploadPath) + ctx.Path("ticket");
  // Every upload URL that ends with suffix shares its last "/"-separated
  // part, so the one bucket of that part holds every match.
  std::size_t matches = 0;
  if (const twin::Store::KeyIndex* rows = ctx.Store->Where(
          kStateFile, directory::kFilesByUploadTicket, *directory::LastSegment(suffix))) {
    for (const twin::Store::Entry* row : *rows) {
      auto it = row->second->find("upload_url");
      if (it != row->second->end() && it->second.is_string() &&
          it->second.string_value().ends_with(suffix)) {
        ++matches;
      }
    }
  }
  if (matches != 1) {
    ctx.JSON(200, twin::Value(twin::Object({{"ok", false}, {"error", "invalid_upload_url"}})));
    return;
  }
  ctx.Text(200,
           "OK - " + std::to_string(payloadSize(ctx.Headers.Get("Content-Type"), ctx.RawBody())));
}

void AddUploadRoutes(twin::Server& s) {
  s.Handle("POST", "/upload/v1/{ticket}", handleUploadBytes);
  s.Handle("PUT", "/upload/v1/{ticket}", handleUploadBytes);
}

}  // namespace slack
