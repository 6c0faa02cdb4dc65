// Text helpers with the reference platform's exact rules: integer and float
// texts, Unicode trimming and case mapping, code points, %q quoting, base64,
// FNV-1a, SHA-256, zero-padded formats and saturating conversions.
//
// All functions are pure and thread-safe.
#ifndef TWIN_TEXT_H_
#define TWIN_TEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twin::text {

// Integer text: optional "+" or "-", one or more ASCII digits, within int64.
// No blanks; overflow fails.
std::optional<std::int64_t> ParseInt(std::string_view s);

// Float text: decimal (".5", "5.", exponents), hexadecimal with a mandatory
// p exponent, inf/infinity (signed) and nan (unsigned) in any case,
// underscores only between digits. Beyond the double range fails.
std::optional<double> ParseFloat(std::string_view s);

// Truncates toward zero; NaN gives 0; saturates at the int64 bounds.
std::int64_t SaturatingInt64(double d);

// UTF-8 decoding as the platform does it: the code point at the start of s
// and its length in bytes. An invalid, overlong, surrogate or truncated
// sequence gives {U+FFFD, 1} (one byte at a time); an empty s gives {U+FFFD, 0}.
struct Rune {
  char32_t cp;
  std::size_t size;
};
Rune DecodeRune(std::string_view s);
// Appends cp in UTF-8; surrogates and values above U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);
// The Unicode White_Space set used by TrimSpace.
bool IsSpaceRune(char32_t c);
// The simple case folding (C+S) of c; two code points are equal ignoring
// case exactly when their foldings are equal.
char32_t SimpleFold(char32_t c);
// Unicode 15.0 general categories (utf8proc 2.8's database) of a code point,
// none for a value above U+10FFFF: Lu; L (Lu, Ll, Lt, Lm, Lo); Nd.
bool IsUpperRune(char32_t c);
bool IsLetterRune(char32_t c);
bool IsDecimalDigitRune(char32_t c);

// Unicode White_Space trimming, stopping at invalid UTF-8 bytes.
std::string_view TrimSpace(std::string_view s);
bool IsBlank(std::string_view s);  // empty after TrimSpace

// Simple case mappings; invalid bytes become U+FFFD (ASCII-only texts map in ASCII).
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// ASCII-only upper-casing (HTTP methods).
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);
// Equality under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// A text that two texts share exactly when EqualFold holds for them: each
// code point (each invalid byte read as U+FFFD, as EqualFold reads it)
// replaced by its simple case folding, in UTF-8. For indexes of folded texts.
std::string FoldKey(std::string_view s);

// Code points, each byte of an invalid sequence counting as one.
std::size_t CountCodePoints(std::string_view s);
// Each invalid UTF-8 byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);
// Runs of ASCII are checked eight bytes at a time.
bool IsValidUtf8(std::string_view s);
// Length of the valid UTF-8 sequence starting at p (p < end), or 0 when the
// byte at p does not start one. Surrogate encodings, overlong forms and values
// above U+10FFFF are invalid, so callers replace them one byte at a time.
inline std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t avail = static_cast<std::size_t>(end - p);
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return avail >= 2 && cont(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

// %q: the text in double quotes with Go-style escapes.
std::string Quote(std::string_view s);

// Splits keeping empty pieces; "" gives one empty piece. An empty sep splits
// after each UTF-8 sequence (each invalid byte alone), and "" then gives none.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);

// Base64. Decoders skip CR and LF, accept non-zero trailing bits, and refuse
// anything else outside the alphabet; padded forms need correct padding,
// unpadded forms refuse "=".
std::string Base64Encode(std::string_view bytes);                   // standard, padded
std::string Base64RawEncode(std::string_view bytes);                // standard, unpadded
std::string Base64URLEncode(std::string_view bytes);                // URL-safe, padded
std::string Base64RawURLEncode(std::string_view bytes);             // URL-safe, unpadded
std::optional<std::string> Base64Decode(std::string_view s);        // standard, padded
std::optional<std::string> Base64RawDecode(std::string_view s);     // standard, unpadded
std::optional<std::string> Base64URLDecode(std::string_view s);     // URL-safe, padded
std::optional<std::string> Base64RawURLDecode(std::string_view s);  // URL-safe, unpadded

std::uint32_t Fnv1a32(std::string_view s);
std::uint64_t Fnv1a64(std::string_view s);
std::array<std::uint8_t, 32> Sha256(std::string_view s);
std::array<std::uint8_t, 20> Sha1(std::string_view s);
std::string Hex(std::string_view bytes);  // lower-case
template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& b) {
  return Hex(std::string_view(reinterpret_cast<const char*>(b.data()), N));
}

// Zero-padded decimal with a minimum width; a negative value keeps its sign
// in front of the zeros ("%06d").
std::string PadInt(std::int64_t v, int width);
// Lower-case hex with a minimum width ("%08x").
std::string PadHex(std::uint64_t v, int width);

}  // namespace twin::text

#endif  // TWIN_TEXT_H_
