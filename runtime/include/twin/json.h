// JSON reading and writing with the service's exact rules.
//
// Reader: strict RFC 8259; every number becomes a correctly rounded double (a
// number beyond the double range makes the whole text invalid); invalid UTF-8
// and lone surrogates become U+FFFD; the last duplicate key wins; more than
// 10,000 nested levels is invalid.
//
// Writer: compact; map keys in ascending byte order; doubles in the shortest
// round-trip form (fixed notation from 1e-6 up to 1e21, exponent form outside);
// short escapes for \" \\ \n \r \t \b \f, \u00xx for other control bytes,
// U+2028 and U+2029 always escaped, each invalid UTF-8 byte written as \ufffd;
// optional HTML escaping of < > &. NaN and infinities cannot be written.
//
// Reading, writing and destroying are stack-safe at any admitted depth.
// All functions are thread-compatible (no shared state).
#ifndef TWIN_JSON_H_
#define TWIN_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "twin/value.h"

namespace twin::json {

inline constexpr int kMaxDepth = 10000;

struct [[nodiscard]] ReadResult {
  bool ok = false;
  Value value;        // null unless ok
  std::string error;  // a short description when not ok
};

// Reads one JSON text. Numbers become doubles.
ReadResult Read(std::string_view text);

// Reads one JSON text, keeping every number as its literal text
// (Kind::kNumberText), so that writing it again gives the same digits.
ReadResult ReadKeepingNumbers(std::string_view text);

struct WriteOptions {
  bool html_escape = false;  // < > & as \u003c \u003e \u0026
  bool newline = true;       // one "\n" after the value
};

struct [[nodiscard]] WriteResult {
  bool ok = false;
  std::string error;  // "json: unsupported value: NaN", "+Inf" or "-Inf"
};

// Appends the JSON text of v to *out. On failure *out holds a partial text.
WriteResult Write(const Value& v, std::string* out, const WriteOptions& opts = {});

// Convenience: the JSON text, or "" when the value cannot be encoded.
std::string ToString(const Value& v, const WriteOptions& opts = {false, false});

// Appends a JSON string literal (with quotes) for s.
void AppendString(std::string_view s, std::string* out, bool html_escape = false);

// Appends the shortest round-trip form of a finite double.
// REQUIRES: d is finite.
void AppendDouble(double d, std::string* out);

// A streaming writer for records whose fields come out in declared order
// (route listings, the network profile, usage reports). Keys are written as
// given; nested Values are written with the rules above.
class Writer {
 public:
  explicit Writer(std::string* out, bool html_escape = false) : out_(out), html_(html_escape) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view k);
  void String(std::string_view s);
  void Int(std::int64_t i);
  void Double(double d);
  void Bool(bool b);
  void Null();
  // Any value; fails (see ok()) on NaN or infinities.
  void Raw(const Value& v);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void Separate();
  std::string* out_;
  bool html_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool after_key_ = false;
  std::string error_;
};

}  // namespace twin::json

#endif  // TWIN_JSON_H_
