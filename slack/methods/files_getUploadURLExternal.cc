// POST /files.getUploadURLExternal: the first step of the external upload
// flow. Announces a file (a new record) and answers its id and upload URL.
#include <twin/ctx.h>
#include <twin/page.h>
#include <twin/text.h>
#include <twin/value.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "slack/methods/files.h"
#include "slack/methods/files_views_rules.h"
#include "slack/methods/support.h"
#include "slack/methods/world.h"
#include "slack/twin_config.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

// Upper bound on "length" that applies only once a snippet_type is given; a larger length is
// refused with invalid_arguments and metadata, while a length without a snippet type gets no upper
// check here.
constexpr std::int64_t kSnippetLimit = 1048576;

// Built once, before the first request; read only afterwards.
const std::set<std::string, std::less<>> kSnippetTypes = {
    "text",       "plaintext",  "applescript",  "bash",      "shell",      "c",          "cpp",
    "csharp",     "clojure",    "coffeescript", "css",       "d",          "dart",       "diff",
    "dockerfile", "elixir",     "elm",          "erlang",    "fortran",    "fsharp",     "go",
    "graphql",    "groovy",     "haml",         "haskell",   "html",       "http",       "ini",
    "java",       "javascript", "json",         "jsx",       "julia",      "kotlin",     "latex",
    "less",       "lisp",       "lua",          "make",      "markdown",   "matlab",     "nginx",
    "objc",       "ocaml",      "pascal",       "perl",      "php",        "powershell", "prolog",
    "protobuf",   "puppet",     "python",       "r",         "ruby",       "rust",       "sass",
    "scala",      "scheme",     "scss",         "smalltalk", "sql",        "swift",      "tcl",
    "terraform",  "tex",        "toml",         "tsx",       "typescript", "vbscript",   "verilog",
    "vhdl",       "xml",        "yaml"};

// The boolean true, or a text equal to "true" in any letter case.
bool Truthy(const Map& m, std::string_view key) {
  // Any other value counts as false: for example "TRUE" and true give true, but 1, "1" and "yes"
  // give false.
  const Value* v = support::Field(m, key);
  if (!v) return false;
  if (v->is_bool()) return v->bool_value();
  return v->is_string() && twin::text::EqualFold(v->string_value(), "true");
}

// A single team record, or its "prefs" object, with a disabling flag turns uploads off for every
// caller, because the loop does not look at which team the caller belongs to. A restricted or
// ultra-restricted caller is refused even when no team disables uploads. A null caller skips the
// caller test.
bool UploadsDisabled(twin::Ctx& ctx, const MapRef& caller) {
  auto disables = [](const Map& m) {
    for (std::string_view flag : {"file_uploads_disabled", "files_disabled", "disable_file_uploads",
                                  "storage_limit_reached"}) {
      if (Truthy(m, flag)) return true;
    }
    const Value* enabled = support::Field(m, "file_uploads_enabled");
    // Only a boolean false disables; an absent field or the text "false" leaves uploads on.
    return enabled && enabled->is_bool() && !enabled->bool_value();
  };
  for (const MapRef& team : ctx.Store->All(world::kTeams)) {
    if (disables(*team)) return true;
    if (MapRef prefs = support::Object(*team, "prefs"); prefs && disables(*prefs)) return true;
  }
  return caller && (Truthy(*caller, "is_ultra_restricted") || Truthy(*caller, "is_restricted"));
}

}  // namespace

// Decides the arguments the handler will see and refuses bodies it cannot accept. The decode
// result is compared by its numeric value, and 0 is the only value under which the decoded object
// becomes the arguments.
bool FilesGetUploadURLExternalBody(twin::Ctx& ctx, preamble::Call& call) {
  const twin::BodyResultValue body = ctx.BodyResult();
  const bool blank_body = twin::text::IsBlank(ctx.RawBody());
  std::string_view trimmed = twin::text::TrimSpace(ctx.RawBody());
  const std::string content_type = support::LowerContentType(ctx);
  const int code = static_cast<int>(body.decode);

  // The arguments: the decoded object of a body that is not JSON-labelled
  // and decoded; nothing otherwise.
  call.body = {nullptr, body.decode};
  // Any Content-Type containing "json", such as "application/json; charset=utf-8", ends here and
  // always runs the handler without decoded arguments. A blank body whose result is 1 is let
  // through.
  if (content_type.find("json") != std::string::npos) {
    if (code == 1 && !blank_body) return files_views::Refuse(ctx, "invalid_json");
    if (code == 2) return files_views::Refuse(ctx, "json_not_object");
    return true;
  }
  // A failed decode is refused as invalid_form_data whatever the label, unless the body is blank,
  // in which case the handler runs with no arguments.
  if (code != 0) {
    if (!blank_body) return files_views::Refuse(ctx, "invalid_form_data");
  } else {
    call.body.body = body.body;
  }
  // Tests the raw text, not the decode result, and only under a form label. For example, a body of
  // {"a":1} or one without any "=" (such as "abc") is refused even when it decoded, while an
  // unlabelled body that decoded passes.
  bool form_label = support::ContainsAny(content_type, {"form-urlencoded", "multipart/form-data"});
  if (form_label && !blank_body &&
      (trimmed.starts_with("{") || trimmed.starts_with("[") ||
       trimmed.find('=') == std::string_view::npos)) {
    return files_views::Refuse(ctx, "invalid_form_data");
  }
  return true;
}

// The checks run in a fixed order: arguments, snippet type, snippet size, then uploads disabled.
// Sequence numbers are drawn and the record is stored only after all of them pass.
void FilesGetUploadURLExternal(twin::Ctx& ctx, preamble::Call& call) {
  const Map& args = call.args();
  const MapRef caller = call.caller_record();
  const std::string filename = support::Text(args, "filename");
  const Value* length_value = support::Field(args, "length");
  // A present length that converts to 0 or below, such as -5, fails the same way as an absent one.
  const std::int64_t length = length_value ? twin::AsInt64(*length_value) : 0;
  if (twin::text::IsBlank(filename) || !length_value || length <= 0) {
    return support::FailWithMetadata(ctx, "invalid_arguments");
  }
  const std::string snippet_type(twin::text::TrimSpace(support::Text(args, "snippet_type")));
  // Membership is tested in lower case, so "Python" is accepted, but the record keeps the trimmed
  // text in its original case.
  if (!snippet_type.empty() && !kSnippetTypes.contains(twin::text::ToLower(snippet_type))) {
    return support::Fail(ctx, "unknown_snippet_type");
  }
  if (!snippet_type.empty() && length > kSnippetLimit) {
    return support::FailWithMetadata(ctx, "invalid_arguments");
  }
  if (UploadsDisabled(ctx, caller)) {
    return support::Fail(ctx, "file_uploads_disabled");
  }

  std::string file_id = "F";
  // The id is "F" followed by the "file:id" sequence padded to 9 places.
  file_id += twin::text::PadInt(ctx.NextSeq("file:id"), 9);
  // The ticket is the file id followed by a separate sequence padded to 8 places; the two counters
  // advance independently, and the upload URL ends in this ticket.
  const std::string ticket = file_id + twin::text::PadInt(ctx.NextSeq("file_upload_ticket"), 8);
  const std::string upload_url = std::string("https://") + kFileHost + "/upload/v1/" + ticket;
  twin::KeyResult login = ctx.CallerLogin();
  const std::int64_t now = ctx.Now().UnixSeconds();

  // "user" is empty when the caller login fails. With is_public false and no channels or shares,
  // files.info's Visible shows the file only to its owner, or to anyone when the owner or the
  // login is empty. files.info strips upload_url when it renders the record.
  MapRef rec = twin::Object({{"id", file_id},
                             {"name", filename},
                             {"title", filename},
                             {"size", length},
                             {"user", login.ok ? login.key : std::string()},
                             {"created", now},
                             {"timestamp", now},
                             {"mode", "hosted"},
                             {"mimetype", ""},
                             {"filetype", ""},
                             {"pretty_type", ""},
                             {"channels", Value::EmptyList()},
                             {"groups", Value::EmptyList()},
                             {"ims", Value::EmptyList()},
                             {"shares", Value::EmptyMap()},
                             {"is_public", false},
                             {"upload_url", upload_url}});
  // alt_txt and snippet_type are added only when non-empty, so the key is absent rather than an
  // empty text.
  if (std::string alt = support::Text(args, "alt_txt"); !alt.empty()) (*rec)["alt_txt"] = alt;
  if (!snippet_type.empty()) (*rec)["snippet_type"] = snippet_type;
  // Stored under its own id, which equals its "id" field, so files.info's FindFile and
  // files.delete find it by key directly.
  ctx.Store->Put(world::kFiles, file_id, rec);

  ctx.JSON(200,
           Value(twin::Object({{"ok", true}, {"file_id", file_id}, {"upload_url", upload_url}})));
}

}  // namespace slack
