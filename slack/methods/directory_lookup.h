// The derived indexes of the directory methods (users, files, the upload
// endpoint) and the functions they file records by. A handler computes the
// bucket it reads with the same function the index files records with, so a
// bucket holds every record the handler's own test can take, and the handler
// still applies that test to each.
#ifndef SLACK_METHODS_DIRECTORY_LOOKUP_H_
#define SLACK_METHODS_DIRECTORY_LOOKUP_H_

#include <twin/store.h>
#include <twin/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace slack::directory {

// "state_user": each user that has an address (UserAddress non-empty) under
// twin::text::FoldKey of that address.
inline constexpr std::string_view kUsersByFoldedEmail = "folded_email";

// The address users.lookupByEmail finds a user by: the profile's "email" when
// that is a non-empty text, else the record's own "email" text ("" if none).
std::string UserAddress(const twin::Map& user);
// The index function of kUsersByFoldedEmail.
std::optional<std::string> FoldedEmailKey(std::string_view key, const twin::Map& user);

// "state_file": each file whose "upload_url" is a text holding "/" under the
// part after its last "/". A text that ends with a suffix holding "/" has
// that suffix's last part as its own, so every file whose upload URL ends
// with "/upload/v1/" + ticket sits in the bucket LastSegment of that suffix.
inline constexpr std::string_view kFilesByUploadTicket = "upload_ticket";

// The part of s after its last "/"; nullopt when s holds none. Inline, so
// that the upload endpoint's reader links without this module.
inline std::optional<std::string_view> LastSegment(std::string_view s) {
  const std::size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return s.substr(slash + 1);
}
// The index function of kFilesByUploadTicket.
std::optional<std::string> UploadTicketKey(std::string_view key, const twin::Map& file);

// The type classes of files.list other than "all", each a derived index of
// "state_file" (FileClassIndex names it) with the one bucket "": the files
// FileInClass takes.
inline constexpr std::string_view kFileClasses[] = {
    "pdfs", "zips", "gdocs", "lists", "posts", "spaces", "images", "canvases", "snippets"};
std::string FileClassIndex(std::string_view cls);
// True when a file of filetype and mode (both lower-cased already) belongs to
// the class; "all" takes every file, an unknown class none.
bool FileTypeInClass(std::string_view cls, std::string_view filetype, std::string_view mode);
// The index function of FileClassIndex(cls): the file's "filetype" and "mode"
// texts lower-cased (twin::text::ToLower) tested against cls.
twin::IndexKey FileClassKey(std::string cls);

}  // namespace slack::directory

#endif  // SLACK_METHODS_DIRECTORY_LOOKUP_H_
