/*
 * Accepts an avatar image for the calling user, checks it, and stores eight avatar URLs in that
 * user's profile. UsersSetPhoto first checks the arguments and crop fields. It then pulls image
 * bytes out of the "image" value with ImageBytes and ImageFromText, and detects the format from
 * the leading bytes with Magic. Size and frame limits come from Dimensions and GifFrames. The URLs
 * are built from a counter-derived hash and the local calendar date, then merged into a copy of
 * the caller's record and written back.
 */
#include <twin/ctx.h>
#include <twin/text.h>
#include <twin/time.h>
#include <twin/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "slack/methods/support.h"
#include "slack/methods/users.h"
#include "slack/methods/users_rules.h"
#include "slack/methods/world.h"

namespace slack {
namespace {

using support::Field;

// Avatars live off the service hosts, so answers carry these URLs unchanged.
constexpr std::string_view kAvatarBase = "https://avatars.slack-edge.com/";
// Applied separately to width and height, and only when Dimensions could read them.
constexpr int kMaxSide = 6000;
constexpr int kMaxFrames = 50;
constexpr std::string_view kSizes[] = {"24", "32", "48", "72", "192", "512", "1024", "original"};

// An absent crop field passes, but a present null, a value AsFloat cannot read, or a negative
// number is refused. crop_w alone also refuses 0, so a zero-width crop fails while crop_x 0
// passes.
bool CropOK(const twin::Map& body, std::string_view name) {
  const twin::Value* v = Field(body, name);
  if (v == nullptr) return true;
  if (v->is_null()) return false;
  twin::FloatResult f = twin::AsFloat(*v);
  if (!f.found || f.value < 0) return false;
  return !(name == "crop_w" && f.value == 0);
}

// Returns a view of a string literal, or nullopt when the leading bytes match none of the three
// signatures checked. The result names the format used by Dimensions and GifFrames.
std::optional<std::string_view> Magic(std::string_view b) {
  auto byte = [&b](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (b.size() >= 6 && b.substr(0, 4) == "GIF8" && (b[4] == '7' || b[4] == '9') && b[5] == 'a') {
    return "gif";
  }
  if (b.size() >= 3 && byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF) return "jpeg";
  return std::nullopt;
}

// Everything up to and including "base64," is dropped, so a data-URL prefix is ignored. Text that
// already begins with a known signature is taken as raw bytes. Otherwise whitespace is stripped
// and four base64 alphabets are tried in turn, and the first decode that yields a known signature
// wins.
std::optional<std::string> ImageFromText(std::string_view text) {
  std::string_view t = twin::text::TrimSpace(text);
  if (t.empty()) return std::nullopt;
  if (std::size_t at = t.find("base64,"); at != std::string_view::npos) {
    t = twin::text::TrimSpace(t.substr(at + 7));
  }
  if (Magic(t)) return std::string(t);
  std::string compact;
  for (char c : t) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact.push_back(c);
  }
  for (auto decode : {twin::text::Base64Decode, twin::text::Base64RawDecode,
                      twin::text::Base64URLDecode, twin::text::Base64RawURLDecode}) {
    std::optional<std::string> bytes = decode(compact);
    if (bytes && Magic(*bytes)) return bytes;
  }
  return std::nullopt;
}

// Objects nest, so the walk keeps its own stack rather than recursing.
std::optional<std::string> ImageBytes(const twin::Value& root) {
  // Depth-first: the children of a popped map go on top, so they are searched before values pushed
  // earlier. The first string that yields image bytes ends the walk, and lists, numbers and other
  // values are skipped.
  std::vector<const twin::Value*> stack = {&root};
  while (!stack.empty()) {
    const twin::Value* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      if (auto bytes = ImageFromText(v->string_value())) return bytes;
    } else if (v->is_map()) {
      const twin::Map& m = *v->map();
      // Tried in this order: push in reverse.
      for (std::string_view key : {"image", "file", "bytes", "data", "content"}) {
        if (const twin::Value* inner = Field(m, key)) stack.push_back(inner);
      }
    }
  }
  return std::nullopt;
}

struct Dims {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// Values are read as unsigned 64-bit integers so the shifts cannot overflow. PNG reads big-endian
// 32-bit fields at offsets 16 and 20, and GIF reads little-endian 16-bit fields at offsets 6 and
// 8. Any other kind is scanned as JPEG segments, and nullopt means no size check is applied.
std::optional<Dims> Dimensions(std::string_view kind, std::string_view b) {
  auto byte = [&b](std::size_t i) -> std::uint64_t { return static_cast<unsigned char>(b[i]); };
  auto be16 = [&](std::size_t i) { return byte(i) << 8 | byte(i + 1); };
  auto be32 = [&](std::size_t i) { return be16(i) << 16 | be16(i + 2); };
  if (kind == "png") {
    if (b.size() < 24) return std::nullopt;
    return Dims{be32(16), be32(20)};
  }
  if (kind == "gif") {
    if (b.size() < 10) return std::nullopt;
    return Dims{byte(6) | byte(7) << 8, byte(8) | byte(9) << 8};
  }
  std::size_t pos = 2;
  // The bound keeps pos + 8, the last byte be16(pos + 7) reads, inside the buffer.
  while (pos + 9 < b.size()) {
    if (byte(pos) != 0xFF) {
      ++pos;
      continue;
    }
    const std::uint64_t m = byte(pos + 1);
    // These markers carry no length field, so only the two marker bytes are skipped.
    if (m == 0xFF || m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
      pos += 2;
      continue;
    }
    const bool sof = (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) ||
                     (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
    // In these segments the height precedes the width: height at pos + 5, width at pos + 7.
    if (sof) return Dims{be16(pos + 7), be16(pos + 5)};
    const std::uint64_t length = be16(pos + 2);
    if (length < 2) return std::nullopt;
    // The length counts its own two bytes but not the marker, so the next marker sits at pos + 2 +
    // length. A length below 2 would make no progress, hence the refusal above.
    pos += length + 2;
  }
  return std::nullopt;
}

// Counts byte pairs 0x21 0xF9 anywhere in the data and falls back to counting 0x2C bytes when
// there are none. Both are plain byte scans, so image data containing those values also counts.
int GifFrames(std::string_view b) {
  int controls = 0;
  int separators = 0;
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] == '\x21' && b[i + 1] == '\xF9') ++controls;
    if (b[i] == '\x2C') ++separators;
  }
  return controls >= 1 ? controls : separators;
}

// Multiplication wraps modulo 2^64, and the low 48 bits are printed as 12 hex digits. For example,
// n = 0 gives twelve zeros.
std::string AvatarHash(std::int64_t n) {
  const std::uint64_t h = static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ull;
  return twin::text::PadHex(h & 0xFFFFFFFFFFFFull, 12);
}

std::string CalendarDate(const twin::Time& t) {
  const std::int64_t local = t.UnixSeconds() + t.offset_seconds;
  // Division rounds toward zero, so negative times step back one day: local = -1 gives days = 0,
  // then -1 % 86400 is -1, so days becomes -1, the day before the epoch.
  std::int64_t days = local / 86400;
  if (local % 86400 < 0) --days;
  const twin::CivilDate d = twin::CivilFromDays(days);
  return twin::text::PadInt(d.year, 4) + "-" + twin::text::PadInt(d.month, 2) + "-" +
         twin::text::PadInt(d.day, 2);
}

}  // namespace

void UsersSetPhoto(twin::Ctx& ctx, preamble::Call& call) {
  const twin::Map& args = call.args();
  const twin::Value* image = Field(args, "image");
  // A blank string counts as missing, whereas a non-blank string that fails to decode later
  // answers bad_image.
  if (image == nullptr || image->is_null() ||
      (image->is_string() && twin::text::IsBlank(image->string_value()))) {
    return support::Fail(ctx, "invalid_arguments");
  }
  for (std::string_view crop : {"crop_x", "crop_y", "crop_w"}) {
    if (!CropOK(args, crop)) return support::Fail(ctx, "invalid_arguments");
  }
  std::optional<std::string> bytes = ImageBytes(*image);
  if (!bytes) return support::Fail(ctx, "bad_image");
  std::optional<std::string_view> kind = Magic(*bytes);
  if (!kind) return support::Fail(ctx, "bad_image");
  // Zero dimensions answer bad_image, while dimensions above 6000 on either side answer too_large.
  if (std::optional<Dims> dims = Dimensions(*kind, *bytes)) {
    if (dims->width < 1 || dims->height < 1) return support::Fail(ctx, "bad_image");
    if (dims->width > kMaxSide || dims->height > kMaxSide) return support::Fail(ctx, "too_large");
  }
  if (*kind == "gif" && GifFrames(*bytes) > kMaxFrames) {
    return support::Fail(ctx, "too_many_frames");
  }

  // Each call draws the next counter value, so successive uploads get different hashes.
  const std::string hash = AvatarHash(ctx.NextSeq("user_avatar_hash"));
  // Every size gets prefix + size + ".jpg", for example image_512 ends "_512.jpg", and "original"
  // also gets ".jpg".
  const std::string prefix = std::string(kAvatarBase) + CalendarDate(ctx.Now()) + "/" + hash + "_";
  twin::MapRef fields = twin::Object({{"avatar_hash", hash}});
  for (std::string_view size : kSizes) {
    (*fields)["image_" + std::string(size)] = prefix + std::string(size) + ".jpg";
  }
  // The caller record under its own key (the actor's, or the key its id was
  // found under); a caller whose actor names no record gets a new record
  // under that name.
  support::FoundRecord caller = support::FindByKeyOrId(*ctx.Store, world::kUsers, ctx.Actor());
  // The stored record is copied and not edited in place; Put then replaces it.
  twin::MapRef record = caller.record != nullptr ? twin::CopyRecord(caller.record) : twin::Object();
  if (caller.record == nullptr) caller.key = ctx.Actor();
  twin::MapRef profile = users::ProfileCopy(*record);
  // New avatar fields overwrite matching profile keys, and other profile keys are kept.
  for (const auto& [key, value] : *fields) (*profile)[key] = value;
  (*record)["profile"] = twin::Value(profile);
  ctx.Store->Put(world::kUsers, caller.key, record);
  ctx.JSON(200, twin::Value(twin::Object({{"ok", true}, {"profile", twin::Value(fields)}})));
}

}  // namespace slack
