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

#include "slack/methods/methods.h"
#include "slack/methods/support.h"
#include "slack/twin_config.h"

namespace slack {
namespace {

using twin::Map;
using twin::MapRef;
using twin::Value;

constexpr std::int64_t kSnippetLimit = 1048576;

// Built once, before the first request; read only afterwards.
const std::set<std::string, std::less<>> snippetTypes = {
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

// The caller's "scopes": a list's non-empty texts as they are, or a
// non-blank text split at commas with every piece trimmed (empty pieces
// kept). nullopt skips the scope test.
std::optional<std::vector<std::string>> iv_op_post_files_getUploadURLExternal_scopes(
    const MapRef& caller) {
  if (!caller) return std::nullopt;
  const Value* v = support::Field(*caller, "scopes");
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  if (v->is_list()) {
    for (const Value& e : *v->list()) {
      if (e.is_string() && !e.string_value().empty()) out.push_back(e.string_value());
    }
    return out;
  }
  if (v->is_string() && !twin::text::IsBlank(v->string_value())) {
    for (std::string_view piece : twin::text::Split(v->string_value(), ",")) {
      out.emplace_back(twin::text::TrimSpace(piece));
    }
    return out;
  }
  return std::nullopt;
}

// The boolean true, or a text equal to "true" in any letter case.
bool iv_op_post_files_getUploadURLExternal_truthy(const Map& m, std::string_view key) {
  const Value* v = support::Field(m, key);
  if (!v) return false;
  if (v->is_bool()) return v->bool_value();
  return v->is_string() && twin::text::EqualFold(v->string_value(), "true");
}

bool iv_op_post_files_getUploadURLExternal_uploadsDisabled(twin::Ctx& ctx, const MapRef& caller) {
  auto disables = [](const Map& m) {
    for (std::string_view flag : {"file_uploads_disabled", "files_disabled", "disable_file_uploads",
                                  "storage_limit_reached"}) {
      if (iv_op_post_files_getUploadURLExternal_truthy(m, flag)) return true;
    }
    const Value* enabled = support::Field(m, "file_uploads_enabled");
    return enabled && enabled->is_bool() && !enabled->bool_value();
  };
  for (const MapRef& team : ctx.Store->All("state_team")) {
    if (disables(*team)) return true;
    if (MapRef prefs = support::Object(*team, "prefs"); prefs && disables(*prefs)) return true;
  }
  return caller && (iv_op_post_files_getUploadURLExternal_truthy(*caller, "is_ultra_restricted") ||
                    iv_op_post_files_getUploadURLExternal_truthy(*caller, "is_restricted"));
}

void iv_op_post_files_getUploadURLExternal_invalidArguments(twin::Ctx& ctx) {
  ctx.JSON(200, Value(twin::Object({{"ok", false},
                                    {"error", "invalid_arguments"},
                                    {"response_metadata", Value::EmptyMap()}})));
}

}  // namespace

void Handle_iv_op_post_files_getUploadURLExternal(twin::Ctx& ctx) {
  twin::BodyResultValue body = ctx.BodyResult();
  const bool blank_body = twin::text::IsBlank(ctx.RawBody());
  std::string_view trimmed = twin::text::TrimSpace(ctx.RawBody());
  const std::string content_type = twin::text::ToLower(ctx.Headers.Get("Content-Type"));
  const int code = static_cast<int>(body.decode);

  MapRef args = body.body ? body.body : std::make_shared<Map>();
  if (content_type.find("json") != std::string::npos) {
    if (code == 1 && !blank_body) return support::Fail(ctx, "invalid_json");
    if (code == 2) return support::Fail(ctx, "json_not_object");
    args = std::make_shared<Map>();
  } else {
    if (code != 0) {
      if (!blank_body) return support::Fail(ctx, "invalid_form_data");
      args = std::make_shared<Map>();
    }
    bool form_label = content_type.find("form-urlencoded") != std::string::npos ||
                      content_type.find("multipart/form-data") != std::string::npos;
    if (form_label && !blank_body &&
        (trimmed.starts_with("{") || trimmed.starts_with("[") ||
         trimmed.find('=') == std::string_view::npos)) {
      return support::Fail(ctx, "invalid_form_data");
    }
  }

  if (!ctx.APIKey().ok) return support::Fail(ctx, "invalid_auth");

  twin::CallerResult caller = ctx.CallerIdentity();
  if (auto scopes = iv_op_post_files_getUploadURLExternal_scopes(caller.record)) {
    bool has = false;
    std::string provided;
    for (std::size_t i = 0; i < scopes->size(); ++i) {
      has = has || (*scopes)[i] == "files:write";
      if (i) provided += ",";
      provided += (*scopes)[i];
    }
    if (!has) {
      ctx.JSON(200, Value(twin::Object({{"ok", false},
                                        {"error", "missing_scope"},
                                        {"needed", "files:write"},
                                        {"provided", provided}})));
      return;
    }
  }

  const std::string filename = support::Text(*args, "filename");
  const Value* length_value = support::Field(*args, "length");
  const std::int64_t length = length_value ? twin::AsInt64(*length_value) : 0;
  if (twin::text::IsBlank(filename) || !length_value || length <= 0) {
    return iv_op_post_files_getUploadURLExternal_invalidArguments(ctx);
  }
  const std::string snippet_type(twin::text::TrimSpace(support::Text(*args, "snippet_type")));
  if (!snippet_type.empty() && !snippetTypes.contains(twin::text::ToLower(snippet_type))) {
    return support::Fail(ctx, "unknown_snippet_type");
  }
  if (!snippet_type.empty() && length > kSnippetLimit) {
    return iv_op_post_files_getUploadURLExternal_invalidArguments(ctx);
  }
  if (iv_op_post_files_getUploadURLExternal_uploadsDisabled(ctx, caller.record)) {
    return support::Fail(ctx, "file_uploads_disabled");
  }

  std::string file_id = "F";
  file_id += twin::text::PadInt(ctx.NextSeq("file:id"), 9);
  const std::string ticket = file_id + twin::text::PadInt(ctx.NextSeq("file_upload_ticket"), 8);
  const std::string upload_url = std::string("https://") + kFileHost + "/upload/v1/" + ticket;
  twin::KeyResult login = ctx.CallerLogin();
  const std::int64_t now = ctx.Now().UnixSeconds();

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
  if (std::string alt = support::Text(*args, "alt_txt"); !alt.empty()) (*rec)["alt_txt"] = alt;
  if (!snippet_type.empty()) (*rec)["snippet_type"] = snippet_type;
  ctx.Store->Put("state_file", file_id, rec);

  ctx.JSON(200,
           Value(twin::Object({{"ok", true}, {"file_id", file_id}, {"upload_url", upload_url}})));
}

}  // namespace slack
