/*
 * Text utilities over UTF-8 held in std::string_view: rune decoding and encoding, Unicode class
 * tests and case mapping through utf8proc, number parsing, quoting, splitting, base64, FNV-1a and
 * OpenSSL EVP digests, and zero-padded number formatting. Most routines walk their input with
 * DecodeRune, which turns each invalid byte into U+FFFD of length 1, so malformed input never
 * stops a scan and each bad byte is handled alone. AppendUtf8 is the matching encoder, and
 * MapRunes, FoldKey and the case functions pair the two. ParseFloat checks its grammar in
 * ScanFloat, then hands the cleaned text to std::from_chars.
 */
#include "twin/text.h"

#include <openssl/evp.h>
#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace twin::text {

namespace {

// U+FFFD, returned by the decoders for invalid or missing input and written by AppendUtf8 in place
// of values it cannot encode.
constexpr char32_t kReplacement = 0xFFFD;
constexpr char kLowerHex[] = "0123456789abcdef";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char AsciiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// True when no byte has its high bit set; lets ToLower and ToUpper take the byte-wise path.
bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Walks a text from its end: the last code point and its length, or
// {U+FFFD, 1} when the final bytes are not one complete valid sequence.
Rune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kReplacement, 0};
  const auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return {last, 1};
  // Backs up over continuation bytes (10xxxxxx), stopping at size-4, so at most three are crossed
  // before the lead byte is examined.
  std::size_t start = s.size() - 1;
  const std::size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Rune r = DecodeRune(s.substr(start));
  // The sequence must end exactly at the text's end: "a\x80" backs up to 'a', decodes one byte, 1
  // != 2, so the lone continuation byte yields {U+FFFD, 1}.
  if (start + r.size != s.size()) return {kReplacement, 1};
  return r;
}

// The simple case folding (CaseFolding.txt statuses C and S) at Unicode 15.0.
// utf8proc only carries the full folding (C and F): where that gives one code
// point it is the C mapping; where it expands, the S mapping (when there is
// one) is the simple lower-case mapping, except for U+0130, which has only
// full and Turkic foldings and so folds to itself. Checked against
// CaseFolding.txt over every code point.
char32_t FoldRune(char32_t c) {
  // ASCII folds by lowering A–Z only, without calling utf8proc.
  if (c < 0x80) return static_cast<char32_t>(AsciiLowerChar(static_cast<char>(c)));
  if (c == 0x0130) return c;
  utf8proc_int32_t buf[4];
  utf8proc_int32_t last_boundclass = 0;
  // n is the number of code points utf8proc produced; only whether it is 1 or more is used.
  const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buf, 4,
                                                     UTF8PROC_CASEFOLD, &last_boundclass);
  if (n == 1) return static_cast<char32_t>(buf[0]);
  if (n > 1) return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return c;
}

// Every value above U+10FFFF is unassigned (Cn); the check also keeps values
// beyond int32 out of utf8proc.
utf8proc_category_t Category(char32_t c) {
  if (c > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

// Letters, marks, numbers, punctuation and symbols (utf8proc categories Lu through So in enum
// order) count as printable, plus ASCII space; other separators, controls, format, private-use and
// unassigned code points do not.
bool IsPrintRune(char32_t c) {
  if (c == ' ') return true;
  const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

// Decodes each rune, maps its code point and re-encodes it; an invalid byte becomes U+FFFD before
// map sees it, so output length can differ from input length.
template <typename MapFn>
std::string MapRunes(std::string_view s, MapFn map) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    AppendUtf8(out, map(r.cp));
    s.remove_prefix(r.size);
  }
  return out;
}

// ---- float grammar ----

// Validates the platform's float grammar for a text without sign that is not
// inf/nan. On success fills `clean` with the number minus underscores (and
// minus the "0x" prefix for hex forms) and `lead_exp` with the exponent of the
// leading non-zero digit (decimal for decimal forms, binary for hex forms),
// which tells overflow from underflow when conversion reports out of range.
bool ScanFloat(std::string_view s, bool& hex, std::string& clean, long& lead_exp) {
  std::size_t i = 0;
  hex = false;
  // The prefix alone ("0x", size 2) is not taken as hex; it then fails as decimal at the 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = true;
    i = 2;
  }
  // Underscores: each must sit between two digits, or between the "0x"
  // prefix and a digit. prev: 'b' start, 'd' digit or prefix, '_' underscore,
  // 'o' other.
  char prev = hex ? 'd' : 'b';
  // Mantissa digits follow the form, hex after a 0x prefix and 0–9 otherwise; exponent digits are
  // always decimal.
  auto digit = [&](char c) { return hex ? IsHexDigit(c) : IsDigit(c); };
  bool saw_digits = false, saw_dot = false;
  long digits_before_dot = 0;  // digits before the point (all, leading zeros included)
  long first_nonzero = -1;     // index among mantissa digits
  long ndigits = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      // A leading underscore, a doubled one, or one right after the point fails here: "_1", "1__0"
      // and "1._5" are refused.
      if (prev != 'd') return false;
      prev = '_';
      continue;
    }
    if (c == '.') {
      // A second point ends the mantissa; the later i != s.size() check then refuses the text.
      if (saw_dot) break;
      // An underscore may not come right before the point: "1_.5" is refused.
      if (prev == '_') return false;
      saw_dot = true;
      digits_before_dot = ndigits;
      prev = 'o';
      clean.push_back(c);
      continue;
    }
    if (!digit(c)) break;
    saw_digits = true;
    // first_nonzero counts mantissa digits only, skipping the point, so it lines up with
    // digits_before_dot.
    if (c != '0' && first_nonzero < 0) first_nonzero = ndigits;
    ++ndigits;
    prev = 'd';
    clean.push_back(c);
  }
  // At least one mantissa digit is required: "." and "e5" fail.
  if (!saw_digits) return false;
  if (!saw_dot) digits_before_dot = ndigits;
  long exp = 0;
  const char exp_char = hex ? 'p' : 'e';
  if (i < s.size() && AsciiLowerChar(s[i]) == exp_char) {
    if (prev == '_') return false;
    clean.push_back(s[i]);
    ++i;
    prev = 'o';
    int esign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      if (s[i] == '-') esign = -1;
      clean.push_back(s[i]);
      ++i;
    }
    // A digit must follow e/p and its optional sign; an underscore there fails too.
    if (i >= s.size() || !IsDigit(s[i])) return false;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        if (prev != 'd') return false;
        prev = '_';
        continue;
      }
      prev = 'd';
      clean.push_back(s[i]);
      // The value stops growing at 100000, keeping long from overflowing; clean still receives
      // every digit, so from_chars sees the full exponent and only lead_exp uses the capped value.
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
    }
    exp *= esign;
  } else if (hex) {
    return false;  // the p exponent is mandatory in hex forms
  }
  if (prev == '_') return false;
  if (i != s.size()) return false;
  // An all-zero mantissa has no leading digit; 0 keeps ParseFloat from reading it as overflow.
  if (first_nonzero < 0) {
    lead_exp = 0;
  } else {
    // Worked numbers: "123.4e2" gives pos 3 - 0 = 3 and lead_exp 5; "0.001" gives 1 - 3 = -2; hex
    // "1.8p3" gives pos 1, times 4 bits per digit, plus 3 = 7. For decimal forms a positive result
    // means a magnitude of at least 1.
    const long pos = digits_before_dot - first_nonzero;  // digits at or above the units place
    lead_exp = (hex ? pos * 4 : pos) + exp;
  }
  return true;
}

// Only s is case-folded; word must already be lower-case ASCII.
bool MatchFoldAscii(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (AsciiLowerChar(s[i]) != word[i]) return false;
  }
  return true;
}

// ---- base64 ----

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs each 3 bytes into 24 bits and emits four 6-bit indices. One trailing byte 'A' (0x41) gives
// v = 0x410000, indices 16 and 16, so "QQ" plus "==" when padding; two trailing bytes give three
// characters plus one "=".
std::string EncodeBase64(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint8_t>(in[i]) << 16 |
                            static_cast<std::uint8_t>(in[i + 1]) << 8 |
                            static_cast<std::uint8_t>(in[i + 2]);
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(alphabet[v >> 6 & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = in.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint8_t>(in[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint8_t>(in[i + 1]) << 8;
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    if (rest == 2) {
      out.push_back(alphabet[v >> 6 & 63]);
    } else if (pad) {
      out.push_back('=');
    }
    if (pad) out.push_back('=');
  }
  return out;
}

// The 6-bit value of c in the standard or URL alphabet, or -1 for anything else, including '=' and
// CR/LF, which the decoder handles itself.
int Base64Value(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// The platform's non-strict decoder: CR and LF are skipped anywhere, the
// unused low bits of the last character may be non-zero, padded forms need
// exact padding with nothing but CR/LF after it, unpadded forms refuse "=".
std::optional<std::string> DecodeBase64(std::string_view s, bool url, bool padded) {
  std::string out;
  out.reserve(s.size() / 4 * 3 + 3);
  std::size_t i = 0;
  auto skip_newlines = [&] {
    while (i < s.size() && (s[i] == '\r' || s[i] == '\n')) ++i;
  };
  while (true) {
    int quantum[4] = {0, 0, 0, 0};
    int n = 0;
    bool done = false;
    // Collects up to four 6-bit values; n counts those read so far.
    while (n < 4) {
      if (i == s.size()) {
        if (n == 0) return out;
        // A lone trailing character holds only 6 bits, less than a byte, so it is refused; padded
        // forms also refuse input that stops mid-quantum without padding.
        if (n == 1 || padded) return std::nullopt;
        done = true;
        break;
      }
      const char c = s[i++];
      const int v = Base64Value(c, url);
      if (v >= 0) {
        quantum[n++] = v;
        continue;
      }
      if (c == '\r' || c == '\n') continue;
      if (!padded || c != '=') return std::nullopt;
      // Padding after fewer than two characters cannot complete a byte.
      if (n < 2) return std::nullopt;
      if (n == 2) {  // a second "=" must follow
        skip_newlines();
        if (i == s.size() || s[i] != '=') return std::nullopt;
        ++i;
      }
      skip_newlines();
      if (i < s.size()) return std::nullopt;  // data after the padding
      done = true;
      break;
    }
    // Unfilled slots stay 0, so n values yield n-1 bytes: "QQ==" stops with n = 2, and v >> 16 is
    // 0x41, one byte 'A'.
    const std::uint32_t v = static_cast<std::uint32_t>(quantum[0]) << 18 |
                            static_cast<std::uint32_t>(quantum[1]) << 12 |
                            static_cast<std::uint32_t>(quantum[2]) << 6 |
                            static_cast<std::uint32_t>(quantum[3]);
    out.push_back(static_cast<char>(v >> 16 & 0xFF));
    if (n >= 3) out.push_back(static_cast<char>(v >> 8 & 0xFF));
    if (n == 4) out.push_back(static_cast<char>(v & 0xFF));
    if (done) return out;
  }
}

// Hashes s in one EVP call; N must equal the digest's size, or the length check throws.
template <std::size_t N>
std::array<std::uint8_t, N> Digest(const EVP_MD* md, std::string_view s) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  // EVP_Digest only fails on allocation failure, which we treat like any
  // other out-of-memory condition.
  if (EVP_Digest(s.data(), s.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    throw std::bad_alloc();
  }
  return out;
}

}  // namespace

// Accepts only shortest-form UTF-8 without surrogates: C0, C1, bare continuation bytes and F5–FF
// are refused as leads. Any failure consumes one byte as {U+FFFD, 1}; empty input gives size 0,
// which callers never reach inside their non-empty loops.
Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kReplacement, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (i >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    return b >= lo && b <= hi;
  };
  auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F);
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {kReplacement, 1};
    return {static_cast<char32_t>(b0 & 0x1F) << 6 | byte(1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // E0 needs a second byte from A0 to refuse overlong forms; ED allows at most 9F to keep
    // U+D800–U+DFFF out.
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2)) return {kReplacement, 1};
    return {static_cast<char32_t>(b0 & 0x0F) << 12 | byte(1) << 6 | byte(2), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 needs a second byte from 90 to refuse overlong forms; F4 allows at most 8F, capping
    // results at U+10FFFF.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return {kReplacement, 1};
    return {static_cast<char32_t>(b0 & 0x07) << 18 | byte(1) << 12 | byte(2) << 6 | byte(3), 4};
  }
  return {kReplacement, 1};
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Values UTF-8 cannot carry, above U+10FFFF or surrogates, are written as U+FFFD's three bytes.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Tab through CR, space, NEL, no-break space, ogham space mark, U+2000–U+200A, line and paragraph
// separators, narrow no-break space, medium mathematical space and ideographic space.
bool IsSpaceRune(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t SimpleFold(char32_t c) { return FoldRune(c); }

// Category maps values above U+10FFFF to Cn, so this and the tests below return false for them.
bool IsUpperRune(char32_t c) { return Category(c) == UTF8PROC_CATEGORY_LU; }

bool IsLetterRune(char32_t c) {
  const utf8proc_category_t cat = Category(c);
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

bool IsDecimalDigitRune(char32_t c) { return Category(c) == UTF8PROC_CATEGORY_ND; }

// Accepts an optional sign and ASCII digits only, no spaces or underscores; the magnitude is kept
// in uint64 so INT64_MIN, one larger than INT64_MAX, can be parsed.
std::optional<std::int64_t> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t mag = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Refuses before mag * 10 + d could wrap: with d = 6 and mag = 1844674407370955161, (2^64 - 1
    // - 6) / 10 = 1844674407370955160 is smaller, so the text is refused.
    if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
  }
  constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(INT64_MAX);
  if (neg) {
    if (mag > kMaxPos + 1) return std::nullopt;
    // Negating the magnitude as int64 would overflow here, so the minimum is returned directly.
    if (mag == kMaxPos + 1) return INT64_MIN;
    return -static_cast<std::int64_t>(mag);
  }
  if (mag > kMaxPos) return std::nullopt;
  return static_cast<std::int64_t>(mag);
}

std::optional<double> ParseFloat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // inf and infinity take any ASCII case and an optional sign.
  if (MatchFoldAscii(body, "inf") || MatchFoldAscii(body, "infinity")) return neg ? -kInf : kInf;
  // nan is accepted only unsigned: body.size() equals s.size() only when no sign was removed.
  if (body.size() == s.size() && MatchFoldAscii(body, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  bool hex = false;
  std::string clean;
  long lead_exp = 0;
  if (!ScanFloat(body, hex, clean, lead_exp)) return std::nullopt;
  double v = 0;
  const char* first = clean.data();
  const char* last = clean.data() + clean.size();
  const auto res =
      std::from_chars(first, last, v, hex ? std::chars_format::hex : std::chars_format::general);
  // from_chars leaves v unmodified when out of range, so lead_exp decides: positive is overflow
  // and refused, otherwise underflow forced to 0.
  if (res.ec == std::errc::result_out_of_range) {
    if (lead_exp > 0) return std::nullopt;  // beyond the double range
    v = 0;                                  // underflow rounds to zero
  } else if (res.ec != std::errc() || res.ptr != last) {
    return std::nullopt;
  }
  // The sign is applied last, so "-0" yields negative zero.
  return neg ? -v : v;
}

// 2^63 is exactly representable as a double while INT64_MAX is not, so comparing against 2^63
// catches every value the cast cannot hold; in-range values truncate toward zero and NaN gives 0.
std::int64_t SaturatingInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    if (!IsSpaceRune(r.cp)) break;  // an invalid byte decodes as U+FFFD and stops here
    s.remove_prefix(r.size);
  }
  // The end is trimmed with DecodeLastRune, so a multibyte space such as U+3000 is removed whole.
  while (!s.empty()) {
    const Rune r = DecodeLastRune(s);
    if (!IsSpaceRune(r.cp)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

// True for empty text as well.
bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

std::string ToLower(std::string_view s) {
  // Non-ASCII text maps each rune through utf8proc's one-to-one lower-case mapping.
  if (IsAscii(s)) return AsciiLower(s);
  return MapRunes(s, [](char32_t c) {
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  });
}

std::string ToUpper(std::string_view s) {
  if (IsAscii(s)) return AsciiUpper(s);
  return MapRunes(s, [](char32_t c) {
    // utf8proc maps U+00DF to U+1E9E, which UnicodeData does not: ß has no
    // simple upper-case mapping.
    if (c == 0x00DF) return c;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
  });
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLowerChar(c);
  return out;
}

// Simple folding maps one code point to one, so "ß" stays "ß" rather than "ss"; invalid bytes
// become U+FFFD.
std::string FoldKey(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    AppendUtf8(out, SimpleFold(r.cp));
    s.remove_prefix(r.size);
  }
  return out;
}

// Any two invalid bytes both decode as U+FFFD and so compare equal; texts with different rune
// counts fail at the final check.
bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const Rune ra = DecodeRune(a);
    const Rune rb = DecodeRune(b);
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
    // Identical code points skip folding.
    if (ra.cp == rb.cp) continue;
    if (FoldRune(ra.cp) != FoldRune(rb.cp)) return false;
  }
  return a.empty() && b.empty();
}

// Each invalid byte counts as one code point.
std::size_t CountCodePoints(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

// Valid text is copied unchanged. Otherwise, where Utf8SequenceLength gives 0, one byte is
// replaced by U+FFFD's three bytes and the scan resumes at the next byte, so three bad bytes
// become three replacement characters.
std::string ToValidUtf8(std::string_view s) {
  if (IsValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto* end = p + s.size();
  while (p < end) {
    std::size_t n = Utf8SequenceLength(p, end);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto* end = p + s.size();
  while (p < end) {
    // Eight-byte fast path: when no byte in the word has its high bit set, all eight are ASCII and
    // are skipped together.
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    std::size_t n = Utf8SequenceLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  auto hex = [&](std::uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      out.push_back(kLowerHex[v >> shift & 0xF]);
  };
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    // Only a one-byte U+FFFD is an invalid byte; a real U+FFFD in the text is three bytes and is
    // copied as printable.
    if (r.size == 1 && r.cp == kReplacement) {
      out.append("\\x");
      hex(static_cast<unsigned char>(s[0]), 2);
    } else if (r.cp == '"' || r.cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r.cp));
    } else if (r.cp < 0x80 && r.cp >= 0x20 && r.cp != 0x7F) {
      out.push_back(static_cast<char>(r.cp));
    } else if (r.cp >= 0x80 && IsPrintRune(r.cp)) {
      out.append(s.substr(0, r.size));
    } else {
      switch (r.cp) {
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          if (r.cp < 0x20 || r.cp == 0x7F) {
            out.append("\\x");
            hex(r.cp, 2);
          } else if (r.cp < 0x10000) {
            out.append("\\u");
            hex(r.cp, 4);
          } else {
            out.append("\\U");
            hex(r.cp, 8);
          }
      }
    }
    s.remove_prefix(r.size);
  }
  out.push_back('"');
  return out;
}

// With a separator the result has one more piece than matches, keeping empty ones: "a,b," split on
// "," is {"a", "b", ""}, and empty s gives {""}; with an empty separator, empty s gives no pieces.
// Pieces view s and live only as long as it does.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  if (sep.empty()) {  // one piece per UTF-8 sequence (or invalid byte)
    while (!s.empty()) {
      const std::size_t n = DecodeRune(s).size;
      out.push_back(s.substr(0, n));
      s.remove_prefix(n);
    }
    return out;
  }
  while (true) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
  out.push_back(s);
  return out;
}

// Standard or URL alphabet, with or without "=" padding.
std::string Base64Encode(std::string_view bytes) { return EncodeBase64(bytes, kStdAlphabet, true); }
std::string Base64RawEncode(std::string_view bytes) {
  return EncodeBase64(bytes, kStdAlphabet, false);
}
std::string Base64URLEncode(std::string_view bytes) {
  return EncodeBase64(bytes, kURLAlphabet, true);
}
std::string Base64RawURLEncode(std::string_view bytes) {
  return EncodeBase64(bytes, kURLAlphabet, false);
}
// Decoders return nullopt on malformed input; the Raw forms refuse "=" entirely.
std::optional<std::string> Base64Decode(std::string_view s) { return DecodeBase64(s, false, true); }
std::optional<std::string> Base64RawDecode(std::string_view s) {
  return DecodeBase64(s, false, false);
}
std::optional<std::string> Base64URLDecode(std::string_view s) {
  return DecodeBase64(s, true, true);
}
std::optional<std::string> Base64RawURLDecode(std::string_view s) {
  return DecodeBase64(s, true, false);
}

// FNV-1a with the standard 32-bit offset basis and prime; the 64-bit version below uses the 64-bit
// constants.
std::uint32_t Fnv1a32(std::string_view s) {
  std::uint32_t h = 0x811c9dc5u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

std::uint64_t Fnv1a64(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::array<std::uint8_t, 32> Sha256(std::string_view s) { return Digest<32>(EVP_sha256(), s); }
std::array<std::uint8_t, 20> Sha1(std::string_view s) { return Digest<20>(EVP_sha1(), s); }

// Two lower-case hex digits per byte, high nibble first.
std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kLowerHex[c >> 4]);
    out.push_back(kLowerHex[c & 0xF]);
  }
  return out;
}

// The sign counts toward width: PadInt(-5, 3) gives "-05"; a width of 0 or less, or one not above
// the length, adds nothing. Unsigned negation gives INT64_MIN's magnitude without overflow.
std::string PadInt(std::int64_t v, int width) {
  const bool neg = v < 0;
  const std::uint64_t mag = neg ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v)
                                : static_cast<std::uint64_t>(v);
  std::string digits = std::to_string(mag);
  const std::size_t want = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t have = digits.size() + (neg ? 1 : 0);
  std::string out;
  if (neg) out.push_back('-');
  if (have < want) out.append(want - have, '0');
  out.append(digits);
  return out;
}

// Sixteen chars hold any uint64 in hex, so to_chars cannot run out; digits are lower case, and
// PadHex(255, 4) gives "00ff".
std::string PadHex(std::uint64_t v, int width) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
  const std::size_t len = static_cast<std::size_t>(res.ptr - buf);
  std::string out;
  if (width > 0 && len < static_cast<std::size_t>(width)) out.append(width - len, '0');
  out.append(buf, len);
  return out;
}

}  // namespace twin::text
