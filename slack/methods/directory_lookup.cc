/*
 * Derives index keys for user and file records: each IndexKey-shaped function returns a key text,
 * or nullopt to leave the record out of that index. UserAddress supplies the address that
 * FoldedEmailKey folds, and UploadTicketKey takes the last segment of a file's upload URL.
 * FileClassKey captures a class name and files every file whose lower-cased filetype and mode fall
 * in that class under one shared key, while FileClassIndex builds the "type_class:"-prefixed text
 * for a class.
 */
#include "slack/methods/directory_lookup.h"

#include <twin/text.h>

#include <utility>

#include "slack/methods/support.h"

namespace slack::directory {

std::string UserAddress(const twin::Map& user) {
  // A non-empty profile email wins over the top-level email.
  if (twin::MapRef p = support::Object(user, "profile")) {
    if (std::string email = support::Text(*p, "email"); !email.empty()) return email;
  }
  return support::Text(user, "email");
}

std::optional<std::string> FoldedEmailKey(std::string_view, const twin::Map& user) {
  const std::string address = UserAddress(user);
  // A user with no address is left out of the index.
  if (address.empty()) return std::nullopt;
  return twin::text::FoldKey(address);
}

std::optional<std::string> UploadTicketKey(std::string_view, const twin::Map& file) {
  const twin::Value* url = support::Field(file, "upload_url");
  if (url == nullptr || !url->is_string()) return std::nullopt;
  std::optional<std::string_view> last = LastSegment(url->string_value());
  if (!last) return std::nullopt;
  return std::string(*last);
}

std::string FileClassIndex(std::string_view cls) { return "type_class:" + std::string(cls); }

// Expects lower-cased texts, as FileClassKey passes; an unknown class matches nothing, and images
// and pdfs test the filetype only.
bool FileTypeInClass(std::string_view cls, std::string_view ft, std::string_view md) {
  auto either = [&](std::string_view a) { return md == a || ft == a; };
  if (cls == "all") return true;
  if (cls == "pdfs") return ft == "pdf";
  if (cls == "zips") return ft == "zip" || ft == "gz" || ft == "tar";
  if (cls == "gdocs") {
    return ft.starts_with("gdoc") || ft.starts_with("gsheet") || ft.starts_with("gslides") ||
           ft.starts_with("gpres");
  }
  if (cls == "lists") return either("list");
  if (cls == "posts" || cls == "spaces") return either("post") || either("space");
  if (cls == "images") {
    for (std::string_view t : {"jpg", "png", "svg", "bmp", "gif", "jpeg", "tiff", "webp"}) {
      if (ft == t) return true;
    }
    return false;
  }
  if (cls == "canvases") return either("canvas") || ft == "quip";
  if (cls == "snippets") {
    return md == "snippet" || ft == "text" || ft == "javascript" || ft == "python" || ft == "go";
  }
  return false;
}

twin::IndexKey FileClassKey(std::string cls) {
  return [cls = std::move(cls)](std::string_view,
                                const twin::Map& file) -> std::optional<std::string> {
    const std::string ft = twin::text::ToLower(support::Text(file, "filetype"));
    const std::string md = twin::text::ToLower(support::Text(file, "mode"));
    // Every matching file gets the same empty key, so the index holds one entry per class.
    if (FileTypeInClass(cls, ft, md)) return std::string();
    return std::nullopt;
  };
}

}  // namespace slack::directory
