#include "twin/json.h"

#include <pthread.h>

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/compact_list.h"
#include "twin/text.h"

namespace twin::json {
namespace {

namespace bj = boost::json;

using text::Utf8SequenceLength;

// ---------------------------------------------------------------------------
// Numbers

// Converts a JSON number literal to the correctly rounded double. A value
// beyond the double range fails; a value too small for a subnormal reads as a
// zero of its sign, as the service's platform does.
bool ParseNumber(std::string_view t, double* out) {
  const char* first = t.data();
  const char* last = first + t.size();
  auto [ptr, ec] = std::from_chars(first, last, *out);
  if (ec == std::errc()) return ptr == last;
  if (ec != std::errc::result_out_of_range) return false;
  // from_chars reports underflow and overflow alike; tell them apart by the
  // decimal exponent of the leading significant digit.
  std::size_t i = 0;
  bool negative = t[0] == '-';
  if (negative) ++i;
  std::int64_t lead = 0;
  bool found = false;
  std::int64_t int_digits = 0;
  std::size_t int_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  int_digits = static_cast<std::int64_t>(i - int_start);
  for (std::size_t k = int_start; k < i; ++k) {
    if (t[k] != '0') {
      lead = int_digits - 1 - static_cast<std::int64_t>(k - int_start);
      found = true;
      break;
    }
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::size_t frac_start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      if (!found && t[i] != '0') {
        lead = -static_cast<std::int64_t>(i - frac_start) - 1;
        found = true;
      }
      ++i;
    }
  }
  std::int64_t exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    for (; i < t.size(); ++i) {
      if (exp < 1'000'000'000'000) exp = exp * 10 + (t[i] - '0');
    }
    if (exp_negative) exp = -exp;
  }
  if (found && lead + exp < 0) {
    *out = negative ? -0.0 : 0.0;
    return true;
  }
  return false;
}

bool IsIntegerLiteral(std::string_view t) {
  std::size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Text fix-ups before a second parse

// Boost.JSON refuses a \u escape that forms a lone surrogate and an exponent
// beyond INT_MAX, where the service's platform reads U+FFFD and a zero or an
// out-of-range value. Returns a copy with such escapes turned into \ufffd and
// such exponents shortened to nine nines (which keeps their meaning), or
// nullopt when the text holds neither.
std::optional<std::string> Normalize(std::string_view in) {
  auto hex4 = [&](std::size_t at, unsigned* cp) {
    if (at + 4 > in.size()) return false;
    unsigned v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      char c = in[k];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    *cp = v;
    return true;
  };
  std::string out;
  bool changed = false;
  std::size_t copied = 0;  // in[copied..] not yet appended to out
  auto replace = [&](std::size_t from, std::size_t to, std::string_view with) {
    out.append(in.substr(copied, from - copied));
    out.append(with);
    copied = to;
    changed = true;
  };
  bool in_string = false;
  std::size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
        ++i;
      } else if (c == '\\' && i + 1 < in.size()) {
        unsigned cp = 0;
        if (in[i + 1] == 'u' && hex4(i + 2, &cp) && cp >= 0xD800 && cp <= 0xDFFF) {
          unsigned low = 0;
          if (cp <= 0xDBFF && i + 12 <= in.size() && in[i + 6] == '\\' && in[i + 7] == 'u' &&
              hex4(i + 8, &low) && low >= 0xDC00 && low <= 0xDFFF) {
            i += 12;  // a valid pair
          } else {
            replace(i, i + 6, "\\ufffd");
            i += 6;
          }
        } else {
          i += 2;
        }
      } else {
        ++i;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
    } else if ((c == 'e' || c == 'E') && i > 0 && in[i - 1] >= '0' && in[i - 1] <= '9') {
      std::size_t j = i + 1;
      if (j < in.size() && (in[j] == '+' || in[j] == '-')) ++j;
      while (j < in.size() && in[j] == '0') ++j;
      std::size_t digits = j;
      while (j < in.size() && in[j] >= '0' && in[j] <= '9') ++j;
      if (j - digits > 9) replace(digits, j, "999999999");
      i = j;
    } else {
      ++i;
    }
  }
  if (!changed) return std::nullopt;
  out.append(in.substr(copied));
  return out;
}

// ---------------------------------------------------------------------------
// Parsing

// What the handlers share: collecting the pieces of strings, keys and numbers,
// and a failure of our own (an out-of-range number).
class HandlerBase {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    str_.append(s.data(), s.size());
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    num_.append(s.data(), s.size());
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

  const std::string& error() const { return error_; }
  void set_depth_limit(int limit) { depth_limit_ = limit; }
  bool needs_large_stack() const { return needs_large_stack_; }

 protected:
  // Every container opening passes here. Past the limit the parse stops so
  // that it can be run again on a larger stack (see ParseText).
  bool Enter(bj::error_code& ec) {
    if (++depth_ <= depth_limit_) return true;
    needs_large_stack_ = true;
    ec = bj::error::exception;
    return false;
  }
  void Leave() { --depth_; }

  // The whole string (or key) whose last piece is s, with bad UTF-8 replaced.
  static std::string Finish(std::string* pieces, bj::string_view s) {
    if (pieces->empty()) return text::ToValidUtf8(std::string_view(s.data(), s.size()));
    pieces->append(s.data(), s.size());
    std::string whole = text::ToValidUtf8(*pieces);
    pieces->clear();
    return whole;
  }
  // The whole number literal whose last piece is s; checks its range.
  // Valid until the next number.
  bool FinishNumber(bj::string_view s, std::string_view* text, double* d, bj::error_code& ec) {
    if (num_.empty()) {
      *text = std::string_view(s.data(), s.size());
    } else {
      num_.append(s.data(), s.size());
      *text = num_;
    }
    if (!ParseNumber(*text, d)) {
      error_ = "json: number " + std::string(*text) + " out of range";
      ec = bj::error::exception;
      return false;
    }
    return true;
  }
  void ClearNumber() { num_.clear(); }

  std::string str_, key_, num_, error_;
  int depth_ = 0;
  int depth_limit_ = kMaxDepth;
  bool needs_large_stack_ = false;
};

// Builds a Value with an explicit stack of open containers.
class ValueBuilder : public HandlerBase {
 public:
  explicit ValueBuilder(bool keep_numbers) : keep_numbers_(keep_numbers) {}

  bool on_array_begin(bj::error_code& ec) {
    if (!Enter(ec)) return false;
    stack_.push_back(Frame{std::make_shared<List>(), nullptr, {}, {}});
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    Leave();
    ListRef l = std::move(stack_.back().list);
    stack_.pop_back();
    Add(Value(std::move(l)));
    return true;
  }
  bool on_object_begin(bj::error_code& ec) {
    if (!Enter(ec)) return false;
    stack_.push_back(Frame{nullptr, std::make_shared<Map>(), {}, {}});
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    Leave();
    Frame& top = stack_.back();
    MapRef m = std::move(top.map);
    if (!top.late.empty()) {
      Map::storage members = m->TakeMembers();
      members.insert(members.end(), std::make_move_iterator(top.late.begin()),
                     std::make_move_iterator(top.late.end()));
      *m = Map::FromMembers(std::move(members));
    }
    stack_.pop_back();
    Add(Value(std::move(m)));
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    Add(Value(Finish(&str_, s)));
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    stack_.back().key = Finish(&key_, s);
    return true;
  }
  bool on_int64(std::int64_t, bj::string_view s, bj::error_code& ec) { return Number(s, ec); }
  bool on_uint64(std::uint64_t, bj::string_view s, bj::error_code& ec) { return Number(s, ec); }
  bool on_double(double, bj::string_view s, bj::error_code& ec) { return Number(s, ec); }
  bool on_bool(bool b, bj::error_code&) {
    Add(Value(b));
    return true;
  }
  bool on_null(bj::error_code&) {
    Add(Value());
    return true;
  }

  Value TakeRoot() { return std::move(root_); }

 private:
  struct Frame {
    ListRef list;  // exactly one of list and map is set
    MapRef map;
    std::string key;  // the pending member's key
    // Members after the first one out of key order, in document order: they
    // join the map in one sort when it closes.
    Map::storage late;
  };

  bool Number(bj::string_view s, bj::error_code& ec) {
    std::string_view text;
    double d;
    if (!FinishNumber(s, &text, &d, ec)) return false;
    Add(keep_numbers_ ? Value::NumberText(std::string(text)) : Value(d));
    ClearNumber();
    return true;
  }

  void Add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (Frame& top = stack_.back(); top.map) {
      // Keys often arrive in ascending order (always so for texts this writer
      // wrote); appending at the end then costs one comparison. Keys out of
      // order wait for the object's end, so that no document costs a move of
      // every member per member.
      if (top.late.empty() && (top.map->empty() || top.map->rbegin()->first < top.key)) {
        top.map->emplace_hint(top.map->end(), std::move(top.key), std::move(v));
      } else {
        top.late.emplace_back(std::move(top.key), std::move(v));
      }
    } else {
      top.list->push_back(std::move(v));
    }
  }

  bool keep_numbers_;
  std::vector<Frame> stack_;
  Value root_;
};

// The typed decoder's document: every value in document order (pre-order),
// object members keeping their keys, order and duplicates.
enum class NodeKind : std::uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

struct Node {
  NodeKind kind;
  std::uint32_t end;  // one past the last node of this value's subtree
  std::string key;    // the member key, for members of an object
  std::string text;   // a string's text or a number's literal
};

class NodeBuilder : public HandlerBase {
 public:
  bool on_array_begin(bj::error_code& ec) { return Enter(ec) && Open(NodeKind::kArray); }
  bool on_array_end(std::size_t, bj::error_code&) { return Close(); }
  bool on_object_begin(bj::error_code& ec) { return Enter(ec) && Open(NodeKind::kObject); }
  bool on_object_end(std::size_t, bj::error_code&) { return Close(); }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    Scalar(NodeKind::kString).text = Finish(&str_, s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    pending_key_ = Finish(&key_, s);
    return true;
  }
  bool on_int64(std::int64_t, bj::string_view s, bj::error_code& ec) { return Number(s, ec); }
  bool on_uint64(std::uint64_t, bj::string_view s, bj::error_code& ec) { return Number(s, ec); }
  bool on_double(double, bj::string_view s, bj::error_code& ec) { return Number(s, ec); }
  bool on_bool(bool b, bj::error_code&) {
    Scalar(b ? NodeKind::kTrue : NodeKind::kFalse);
    return true;
  }
  bool on_null(bj::error_code&) {
    Scalar(NodeKind::kNull);
    return true;
  }

  std::vector<Node> TakeNodes() { return std::move(nodes_); }

 private:
  Node& Push(NodeKind kind) {
    Node& n = nodes_.emplace_back();
    n.kind = kind;
    n.end = static_cast<std::uint32_t>(nodes_.size());
    if (!open_.empty() && nodes_[open_.back()].kind == NodeKind::kObject) {
      n.key = std::move(pending_key_);
    }
    return n;
  }
  Node& Scalar(NodeKind kind) { return Push(kind); }
  bool Open(NodeKind kind) {
    Push(kind);
    open_.push_back(static_cast<std::uint32_t>(nodes_.size() - 1));
    return true;
  }
  bool Close() {
    Leave();
    nodes_[open_.back()].end = static_cast<std::uint32_t>(nodes_.size());
    open_.pop_back();
    return true;
  }
  bool Number(bj::string_view s, bj::error_code& ec) {
    std::string_view text;
    double d;
    if (!FinishNumber(s, &text, &d, ec)) return false;
    Scalar(NodeKind::kNumber).text = std::string(text);
    ClearNumber();
    return true;
  }

  std::vector<Node> nodes_;
  std::vector<std::uint32_t> open_;
  std::string pending_key_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Boost.JSON's parser recurses once per nesting level. Texts up to this depth
// are parsed on the caller's stack; deeper ones on a thread of their own with
// kLargeStack bytes of stack. kMaxDepth levels take under 8 MB even in an
// unoptimised AddressSanitizer build.
constexpr int kInlineDepth = 128;
constexpr std::size_t kLargeStack = std::size_t{64} << 20;
// The parser itself refuses more than kMaxDepth levels.
constexpr int kNoDepthLimit = std::numeric_limits<int>::max();

enum class Outcome { kOk, kFailed, kNeedsLargeStack };

// One parse of text into a fresh Handler; on success hands it to take.
template <typename Handler, typename Take, typename... Args>
Outcome ParseOnce(std::string_view text, int depth_limit, std::string* error, Take& take,
                  const Args&... args) {
  bj::parse_options opts;
  opts.max_depth = kMaxDepth;
  opts.allow_invalid_utf8 = true;  // bad bytes become U+FFFD in the handler
  bj::basic_parser<Handler> parser(opts, args...);
  Handler& h = parser.handler();
  h.set_depth_limit(depth_limit);
  bj::error_code ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    if (h.needs_large_stack()) return Outcome::kNeedsLargeStack;
    if (!h.error().empty()) {
      *error = h.error();
    } else if (ec == bj::error::incomplete) {
      *error = "json: unexpected end of JSON input";
    } else if (ec == bj::error::too_deep) {
      *error = "json: exceeded max depth of 10000";
    } else {
      *error = "json: syntax error at offset " + std::to_string(used);
    }
    return Outcome::kFailed;
  }
  while (used < text.size() && IsBlank(text[used])) ++used;
  if (used < text.size()) {
    *error = "json: invalid character after top-level value at offset " + std::to_string(used);
    return Outcome::kFailed;
  }
  take(h);
  return Outcome::kOk;
}

// Runs fn on a new thread with kLargeStack bytes of stack and waits for it.
// Returns false when no such thread can be started.
bool RunOnLargeStack(const std::function<void()>& fn) {
  struct Job {
    const std::function<void()>* fn;
    std::exception_ptr error;
  } job{&fn, nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, kLargeStack) == 0 &&
                 pthread_create(
                     &thread, &attr,
                     [](void* p) -> void* {
                       auto* j = static_cast<Job*>(p);
                       try {
                         (*j->fn)();
                       } catch (...) {
                         j->error = std::current_exception();
                       }
                       return nullptr;
                     },
                     &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return true;
}

template <typename Handler, typename Take, typename... Args>
std::string ParseText(std::string_view text, Take& take, const Args&... args) {
  std::string error;
  Outcome outcome = ParseOnce<Handler>(text, kInlineDepth, &error, take, args...);
  if (outcome == Outcome::kNeedsLargeStack) {
    bool ran = RunOnLargeStack(
        [&] { outcome = ParseOnce<Handler>(text, kNoDepthLimit, &error, take, args...); });
    if (!ran) return "json: cannot start a reader for deeply nested text";
  }
  return outcome == Outcome::kOk ? "" : error;
}

// Parses text, retrying once on the normalized text when the first attempt
// fails. take receives the successful handler.
template <typename Handler, typename Take, typename... Args>
std::string Parse(std::string_view text, Take take, const Args&... args) {
  std::string error = ParseText<Handler>(text, take, args...);
  if (error.empty()) return error;
  std::optional<std::string> fixed = Normalize(text);
  if (!fixed) return error;
  return ParseText<Handler>(*fixed, take, args...);
}

ReadResult ReadValue(std::string_view text, bool keep_numbers) {
  ReadResult r;
  r.error = Parse<ValueBuilder>(
      text, [&](ValueBuilder& h) { r.value = h.TakeRoot(); }, keep_numbers);
  r.ok = r.error.empty();
  return r;
}

// ---------------------------------------------------------------------------
// Writing

// Byte classes for strings: 0 written as is, 1 escaped, 2 escaped in HTML
// mode only, 3 the start of a non-ASCII sequence.
constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  t['<'] = 2;
  t['>'] = 2;
  t['&'] = 2;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 3;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

// Whether any of the eight bytes in w needs a look of its own: a control
// byte, '"', '\\', a non-ASCII byte, or in HTML mode '<', '>' or '&'.
inline bool NeedsAttention(std::uint64_t w, bool html) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  std::uint64_t special = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) |
                          has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
  if (html) {
    special |=
        has_zero(w ^ (kOnes * '<')) | has_zero(w ^ (kOnes * '>')) | has_zero(w ^ (kOnes * '&'));
  }
  return special != 0;
}

// Writes the escape of c at w; returns the end of what it wrote.
char* WriteEscape(unsigned char c, char* w) {
  static constexpr char kHex[] = "0123456789abcdef";
  char second = 0;
  switch (c) {
    case '"':
      second = '"';
      break;
    case '\\':
      second = '\\';
      break;
    case '\n':
      second = 'n';
      break;
    case '\r':
      second = 'r';
      break;
    case '\t':
      second = 't';
      break;
    case '\b':
      second = 'b';
      break;
    case '\f':
      second = 'f';
      break;
    default: {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(w, u, 6);
      return w + 6;
    }
  }
  w[0] = '\\';
  w[1] = second;
  return w + 2;
}

void AppendInt(std::int64_t i, std::string* out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out->append(buf, r.ptr);
}

std::string_view UnsupportedText(double d) {
  if (std::isnan(d)) return kUnsupportedNaN;
  return d > 0 ? kUnsupportedPosInf : kUnsupportedNegInf;
}

// Returns false when s holds invalid UTF-8 (written as the escape of U+FFFD,
// or with raw_replacement as U+FFFD itself).
bool AppendQuoted(std::string_view s, std::string* out, bool html_escape, std::string_view before,
                  std::string_view after, bool raw_replacement = false);

// Writes a scalar, or opens a non-empty container. Returns false (with *error
// set) on NaN or infinities, or (declined_ set) on what opts.rewrite declines.
class ValueWriter {
 public:
  ValueWriter(std::string* out, const WriteOptions& opts)
      : out_(out), html_(opts.html_escape), rewrite_(opts.rewrite ? &opts.rewrite : nullptr) {}

  bool Run(const Value& root) {
    if (!Emit(root)) return false;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      const Value* next;
      if (top.list) {
        if (top.index == top.list->size()) {
          out_->push_back(']');
          stack_.pop_back();
          continue;
        }
        if (top.index > 0) out_->push_back(',');
        next = &(*top.list)[top.index++];
      } else {
        if (top.it == top.map->end()) {
          out_->push_back('}');
          stack_.pop_back();
          continue;
        }
        // Views of known length: no strlen for each key.
        static constexpr std::string_view kFirst = "\"", kNext = ",\"", kColon = "\":";
        if (!AppendQuoted(top.it->first, out_, html_, top.it == top.map->begin() ? kFirst : kNext,
                          kColon) &&
            rewrite_ != nullptr) {
          declined_ = true;
          return false;
        }
        next = &top.it->second;
        ++top.it;
      }
      // Emit may push a frame; `top` is not used after this point.
      if (!Emit(*next)) return false;
    }
    return true;
  }

  const std::string& error() const { return error_; }
  bool declined() const { return declined_; }

 private:
  struct Frame {
    const List* list;  // null for a map
    std::size_t index;
    const Map* map;
    Map::const_iterator it;
  };

  bool Emit(const Value& v) {
    switch (v.kind()) {
      case Kind::kNull:
        out_->append("null");
        return true;
      case Kind::kBool:
        out_->append(v.bool_value() ? "true" : "false");
        return true;
      case Kind::kInt:
        AppendInt(v.int_value(), out_);
        return true;
      case Kind::kDouble: {
        double d = v.double_value();
        if (!std::isfinite(d)) {
          error_ = UnsupportedText(d);
          return false;
        }
        AppendDouble(d, out_);
        return true;
      }
      case Kind::kNumberText:
        out_->append(v.number_text());
        return true;
      case Kind::kString:
        if (rewrite_ != nullptr) {
          const std::string& text = v.string_value();
          scratch_.clear();
          const bool replaced = (*rewrite_)(text, &scratch_);
          AppendQuoted(replaced ? scratch_ : text, out_, html_, "\"", "\"",
                       /*raw_replacement=*/true);
        } else {
          AppendString(v.string_value(), out_, html_);
        }
        return true;
      case Kind::kList: {
        if (tooDeep()) return false;
        const List* read = nullptr;
        if (const CompactList* c = v.compact()) {
          // A compacted list once read is written from its tree, which is
          // what any reader of it saw.
          if ((c->read() == nullptr || c->encoded()) &&
              c->TextServes(rewrite_ != nullptr, stack_.size()) && c->AppendText(out_, html_)) {
            return true;
          }
          read = c->Tree(&fresh_);
        }
        const List& l = read ? *read : *v.list();
        if (l.empty()) {
          out_->append("[]");
        } else {
          out_->push_back('[');
          stack_.push_back(Frame{&l, 0, nullptr, {}});
        }
        return true;
      }
      case Kind::kMap: {
        if (tooDeep()) return false;
        const Map& m = *v.map();
        if (m.empty()) {
          out_->append("{}");
        } else {
          out_->push_back('{');
          stack_.push_back(Frame{nullptr, 0, &m, m.begin()});
        }
        return true;
      }
    }
    return true;
  }

  std::string* out_;
  bool html_;
  // Trees read from compacted lists for this writing (kept to its end).
  std::vector<Value> fresh_;
  // With a rewrite, a container as deep as a reader would refuse is declined.
  bool tooDeep() {
    if (rewrite_ == nullptr || stack_.size() < static_cast<std::size_t>(kMaxDepth)) return false;
    declined_ = true;
    return true;
  }

  std::vector<Frame> stack_;
  std::string error_;
  const std::function<bool(const std::string&, std::string*)>* rewrite_;
  std::string scratch_;
  bool declined_ = false;
};

// ---------------------------------------------------------------------------
// Typed decoding helpers

// Whether key names the ASCII field name under simple case folding.
bool FoldEqual(std::string_view key, std::string_view name) {
  std::size_t i = 0, j = 0;
  auto lower = [](unsigned char c) -> unsigned char {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
  };
  while (i < key.size() && j < name.size()) {
    unsigned char k = static_cast<unsigned char>(key[i]);
    unsigned char n = lower(static_cast<unsigned char>(name[j]));
    if (k < 0x80) {
      if (lower(k) != n) return false;
      ++i;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      if (n != 'k') return false;
      i += 3;
    } else if (key.substr(i, 2) == "\xC5\xBF") {  // U+017F LATIN SMALL LETTER LONG S
      if (n != 's') return false;
      i += 2;
    } else {
      return false;
    }
    ++j;
  }
  return i == key.size() && j == name.size();
}

const char* KindName(NodeKind k) {
  switch (k) {
    case NodeKind::kNull:
      return "null";
    case NodeKind::kFalse:
    case NodeKind::kTrue:
      return "boolean";
    case NodeKind::kNumber:
      return "number";
    case NodeKind::kString:
      return "string";
    case NodeKind::kArray:
      return "array";
    case NodeKind::kObject:
      return "object";
  }
  return "value";
}

}  // namespace

// Walks the node document against FieldSets. Nesting follows the declared
// records only (unknown members are skipped whole), so its recursion depth is
// bounded by the code's own record nesting, not by the input.
class FieldDecoder {
 public:
  FieldDecoder(std::string_view text, std::vector<Node> nodes)
      : text_(text), nodes_(std::move(nodes)) {}

  std::string DecodeRoot(FieldSet& fs) {
    const Node& root = nodes_[0];
    if (root.kind == NodeKind::kNull) return "";
    if (root.kind != NodeKind::kObject) {
      return std::string("json: cannot decode ") + KindName(root.kind) + " into an object";
    }
    return DecodeObject(0, fs, "");
  }

 private:
  template <typename F>
  void ForEachChild(std::uint32_t at, F f) {
    for (std::uint32_t c = at + 1; c < nodes_[at].end; c = nodes_[c].end) f(c);
  }
  std::size_t ChildCount(std::uint32_t at) {
    std::size_t n = 0;
    ForEachChild(at, [&](std::uint32_t) { ++n; });
    return n;
  }

  std::string DecodeObject(std::uint32_t at, FieldSet& fs, const std::string& path) {
    for (std::uint32_t c = at + 1; c < nodes_[at].end; c = nodes_[c].end) {
      const std::string& key = nodes_[c].key;
      if (fs.raw_members_) (*fs.raw_members_)[key] = std::string(RawText(c));
      FieldSet::Field* field = nullptr;
      for (auto& f : fs.fields_) {
        if (f.name == key) {
          field = &f;
          break;
        }
      }
      if (!field) {
        for (auto& f : fs.fields_) {
          if (FoldEqual(key, f.name)) {
            field = &f;
            break;
          }
        }
      }
      if (!field) continue;
      std::string name = path.empty() ? field->name : path + "." + field->name;
      if (std::string err = Apply(c, *field, name); !err.empty()) return err;
    }
    return "";
  }

  static std::string Must(const std::string& name, const char* what) {
    return "json: field \"" + name + "\" must be " + what;
  }

  bool Int(std::uint32_t at, std::int64_t* out) {
    const Node& n = nodes_[at];
    if (n.kind != NodeKind::kNumber || !IsIntegerLiteral(n.text)) return false;
    auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), *out);
    return ec == std::errc() && ptr == n.text.data() + n.text.size();
  }
  double Number(std::uint32_t at) {
    double d = 0;
    bool ok = ParseNumber(nodes_[at].text, &d);
    assert(ok);  // the reader has checked every number
    (void)ok;
    return d;
  }

  std::string Apply(std::uint32_t at, FieldSet::Field& field, const std::string& name) {
    const Node& n = nodes_[at];
    bool is_null = n.kind == NodeKind::kNull;
    FieldSet::Target& t = field.target;
    if (auto* p = std::get_if<FieldSet::RawText>(&t)) {
      *p->out = std::string(RawText(at));
      return "";
    }
    if (auto* p = std::get_if<Value*>(&t)) {
      **p = ToValue(at);
      return "";
    }
    if (auto* p = std::get_if<bool*>(&t)) {
      if (is_null) return "";
      if (n.kind != NodeKind::kTrue && n.kind != NodeKind::kFalse) return Must(name, "a boolean");
      **p = n.kind == NodeKind::kTrue;
    } else if (auto* p = std::get_if<std::optional<bool>*>(&t)) {
      if (is_null) return (*p)->reset(), "";
      if (n.kind != NodeKind::kTrue && n.kind != NodeKind::kFalse) return Must(name, "a boolean");
      **p = n.kind == NodeKind::kTrue;
    } else if (auto* p = std::get_if<std::int64_t*>(&t)) {
      if (is_null) return "";
      if (!Int(at, *p)) return Must(name, "an integer");
    } else if (auto* p = std::get_if<std::optional<std::int64_t>*>(&t)) {
      if (is_null) return (*p)->reset(), "";
      std::int64_t v;
      if (!Int(at, &v)) return Must(name, "an integer");
      **p = v;
    } else if (auto* p = std::get_if<double*>(&t)) {
      if (is_null) return "";
      if (n.kind != NodeKind::kNumber) return Must(name, "a number");
      **p = Number(at);
    } else if (auto* p = std::get_if<std::optional<double>*>(&t)) {
      if (is_null) return (*p)->reset(), "";
      if (n.kind != NodeKind::kNumber) return Must(name, "a number");
      **p = Number(at);
    } else if (auto* p = std::get_if<std::string*>(&t)) {
      if (is_null) return "";
      if (n.kind != NodeKind::kString) return Must(name, "a string");
      **p = n.text;
    } else if (auto* p = std::get_if<std::optional<std::string>*>(&t)) {
      if (is_null) return (*p)->reset(), "";
      if (n.kind != NodeKind::kString) return Must(name, "a string");
      **p = n.text;
    } else if (auto* p = std::get_if<std::optional<std::vector<std::int64_t>>*>(&t)) {
      if (is_null) return (*p)->reset(), "";
      if (n.kind != NodeKind::kArray) return Must(name, "a list of integers");
      std::vector<std::int64_t> v;
      for (std::uint32_t c = at + 1; c < n.end; c = nodes_[c].end) {
        std::int64_t x = 0;
        if (nodes_[c].kind != NodeKind::kNull && !Int(c, &x)) {
          return Must(name, "a list of integers");
        }
        v.push_back(x);
      }
      **p = std::move(v);
    } else if (auto* p = std::get_if<std::optional<std::vector<std::string>>*>(&t)) {
      if (is_null) return (*p)->reset(), "";
      if (n.kind != NodeKind::kArray) return Must(name, "a list of strings");
      std::vector<std::string> v;
      for (std::uint32_t c = at + 1; c < n.end; c = nodes_[c].end) {
        const Node& e = nodes_[c];
        if (e.kind != NodeKind::kNull && e.kind != NodeKind::kString) {
          return Must(name, "a list of strings");
        }
        v.push_back(e.text);
      }
      **p = std::move(v);
    } else if (auto* p = std::get_if<std::optional<std::map<std::string, double>>*>(&t)) {
      if (is_null) return (*p)->reset(), "";
      if (n.kind != NodeKind::kObject) return Must(name, "an object of numbers");
      std::map<std::string, double> m;
      for (std::uint32_t c = at + 1; c < n.end; c = nodes_[c].end) {
        const Node& e = nodes_[c];
        if (e.kind != NodeKind::kNull && e.kind != NodeKind::kNumber) {
          return Must(name, "an object of numbers");
        }
        m[e.key] = e.kind == NodeKind::kNull ? 0.0 : Number(c);
      }
      **p = std::move(m);
    } else if (auto* p = std::get_if<FieldSet::Nested>(&t)) {
      return ApplyNested(at, *p, name);
    }
    return "";
  }

  std::string ApplyNested(std::uint32_t at, FieldSet::Nested& nested, const std::string& name) {
    const Node& n = nodes_[at];
    if (n.kind == NodeKind::kNull) {
      nested.reset();
      return "";
    }
    static const std::string kNoKey;
    switch (nested.shape) {
      case FieldSet::Shape::kObject: {
        if (n.kind != NodeKind::kObject) return Must(name, "an object");
        nested.begin(1);
        FieldSet sub;
        nested.element(sub, 0, kNoKey, false);
        return DecodeObject(at, sub, name);
      }
      case FieldSet::Shape::kList: {
        if (n.kind != NodeKind::kArray) return Must(name, "a list of objects");
        nested.begin(ChildCount(at));
        std::size_t i = 0;
        for (std::uint32_t c = at + 1; c < n.end; c = nodes_[c].end, ++i) {
          NodeKind k = nodes_[c].kind;
          if (k != NodeKind::kNull && k != NodeKind::kObject)
            return Must(name, "a list of objects");
          FieldSet sub;
          nested.element(sub, i, kNoKey, k == NodeKind::kNull);
          if (k == NodeKind::kNull) continue;
          std::string err = DecodeObject(c, sub, name + "[" + std::to_string(i) + "]");
          if (!err.empty()) return err;
        }
        return "";
      }
      case FieldSet::Shape::kMap: {
        if (n.kind != NodeKind::kObject) return Must(name, "an object of objects");
        nested.begin(ChildCount(at));
        std::size_t i = 0;
        for (std::uint32_t c = at + 1; c < n.end; c = nodes_[c].end, ++i) {
          NodeKind k = nodes_[c].kind;
          if (k != NodeKind::kNull && k != NodeKind::kObject) {
            return Must(name, "an object of objects");
          }
          FieldSet sub;
          nested.element(sub, i, nodes_[c].key, k == NodeKind::kNull);
          if (k == NodeKind::kNull) continue;
          std::string err = DecodeObject(c, sub, name + "[" + nodes_[c].key + "]");
          if (!err.empty()) return err;
        }
        return "";
      }
    }
    return "";
  }

  // The value of node `at` as a Value (numbers as text), built without
  // recursion.
  Value ToValue(std::uint32_t at) {
    struct Open {
      std::uint32_t end;
      ListRef list;  // exactly one of list and map is set
      MapRef map;
      // The object's members in document order. They join the map in one
      // sort when it closes, the last duplicate staying, as assigning them
      // one by one would leave; inserting each at its place instead would
      // move every later member once per member.
      Map::storage members;
    };
    auto close = [](Open& o) {
      if (o.map) *o.map = Map::FromMembers(std::move(o.members));
    };
    Value root;
    std::vector<Open> open;
    for (std::uint32_t i = at; i < nodes_[at].end; ++i) {
      while (!open.empty() && i >= open.back().end) {
        close(open.back());
        open.pop_back();
      }
      const Node& n = nodes_[i];
      Value v;
      ListRef list;
      MapRef map;
      switch (n.kind) {
        case NodeKind::kNull:
          break;
        case NodeKind::kFalse:
          v = Value(false);
          break;
        case NodeKind::kTrue:
          v = Value(true);
          break;
        case NodeKind::kNumber:
          v = Value::NumberText(n.text);
          break;
        case NodeKind::kString:
          v = Value(n.text);
          break;
        case NodeKind::kArray:
          list = std::make_shared<List>();
          v = Value(list);
          break;
        case NodeKind::kObject:
          map = std::make_shared<Map>();
          v = Value(map);
          break;
      }
      if (open.empty()) {
        root = std::move(v);
      } else if (Open& parent = open.back(); parent.list) {
        parent.list->push_back(std::move(v));
      } else {
        parent.members.emplace_back(n.key, std::move(v));
      }
      // The container is shared, so it fills in place after v has moved.
      if (list || map) open.push_back(Open{n.end, std::move(list), std::move(map), {}});
    }
    for (; !open.empty(); open.pop_back()) close(open.back());
    return root;
  }

  // The bytes of node `at` in the original text.
  std::string_view RawText(std::uint32_t at) {
    if (spans_.empty()) ComputeSpans();
    auto [b, e] = spans_[at];
    return text_.substr(b, e - b);
  }

  // Finds the byte range of every value in pre-order, matching the node order.
  // REQUIRES: text_ is valid JSON (it has been parsed).
  void ComputeSpans() {
    spans_.resize(nodes_.size());
    struct Open {
      std::uint32_t node;
      bool object;
    };
    std::vector<Open> open;
    std::size_t pos = 0;
    std::uint32_t next = 0;
    auto skip_blanks = [&] {
      while (pos < text_.size() && IsBlank(text_[pos])) ++pos;
    };
    auto skip_string = [&] {  // at the opening quote
      ++pos;
      while (text_[pos] != '"') pos += text_[pos] == '\\' ? 2 : 1;
      ++pos;
    };
    skip_blanks();
    bool expect_key = false;
    while (next < nodes_.size()) {
      skip_blanks();
      if (expect_key) {
        skip_string();
        skip_blanks();
        ++pos;  // ':'
        skip_blanks();
        expect_key = false;
      }
      std::uint32_t id = next++;
      spans_[id].first = static_cast<std::uint32_t>(pos);
      char c = text_[pos];
      if (c == '{' || c == '[') {
        ++pos;
        open.push_back(Open{id, c == '{'});
        skip_blanks();
        if (text_[pos] != '}' && text_[pos] != ']') {
          expect_key = c == '{';
          continue;
        }
      } else if (c == '"') {
        skip_string();
        spans_[id].second = static_cast<std::uint32_t>(pos);
      } else {
        while (pos < text_.size() && !IsBlank(text_[pos]) && text_[pos] != ',' &&
               text_[pos] != ']' && text_[pos] != '}') {
          ++pos;
        }
        spans_[id].second = static_cast<std::uint32_t>(pos);
      }
      // After a complete value: close containers, then step over a comma.
      for (;;) {
        skip_blanks();
        if (pos >= text_.size()) break;
        if (text_[pos] == ']' || text_[pos] == '}') {
          ++pos;
          spans_[open.back().node].second = static_cast<std::uint32_t>(pos);
          open.pop_back();
          continue;
        }
        if (text_[pos] == ',') {
          ++pos;
          expect_key = open.back().object;
        }
        break;
      }
    }
  }

  std::string_view text_;
  std::vector<Node> nodes_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;
};

// ---------------------------------------------------------------------------
// Public functions

ReadResult Read(std::string_view text) { return ReadValue(text, false); }

ReadResult ReadKeepingNumbers(std::string_view text) { return ReadValue(text, true); }

WriteResult Write(const Value& v, std::string* out, const WriteOptions& opts) {
  ValueWriter w(out, opts);
  if (!w.Run(v)) return WriteResult{false, w.error(), w.declined()};
  if (opts.newline) out->push_back('\n');
  return WriteResult{true, {}};
}

std::string ToString(const Value& v, const WriteOptions& opts) {
  std::string out;
  if (!Write(v, &out, opts).ok) return "";
  return out;
}

void AppendString(std::string_view s, std::string* out, bool html_escape) {
  AppendQuoted(s, out, html_escape, "\"", "\"");
}

namespace {

// The string literal of s between `before` and `after`, which hold the quotes
// and the separators around them (",\"" and "\":" for a map key), so that the
// writer appends them together.
bool AppendQuoted(std::string_view s, std::string* out, bool html_escape, std::string_view before,
                  std::string_view after, bool raw_replacement) {
  // The text is escaped into a buffer on the stack and appended a chunk at a
  // time: most texts, with their quotes, in one append. A chunk of kChunk
  // bytes (plus a sequence running past its end) writes at most six bytes for
  // each, and before and after take two each.
  constexpr std::size_t kChunk = 160;
  constexpr std::size_t kSide = 2;
  char buf[kSide + (kChunk + 3) * 6 + kSide];
  assert(before.size() <= kSide && after.size() <= kSide);
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto* end = p + s.size();
  bool valid = true;
  char* w = buf;
  std::memcpy(w, before.data(), before.size());
  w += before.size();
  for (;;) {
    const unsigned char* stop = end - p > static_cast<std::ptrdiff_t>(kChunk) ? p + kChunk : end;
    while (p < stop) {
      if (stop - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (!NeedsAttention(word, html_escape)) {
          std::memcpy(w, p, 8);
          w += 8;
          p += 8;
          continue;
        }
      }
      const std::uint8_t cls = kClasses[*p];
      if (cls == 0 || (cls == 2 && !html_escape)) {
        *w++ = static_cast<char>(*p++);
      } else if (cls == 3) {
        const std::size_t n = Utf8SequenceLength(p, end);
        const bool line_sep =
            n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
        if (n != 0 && !line_sep) {
          std::memcpy(w, p, n);
          w += n;
          p += n;
        } else if (n == 0) {
          const std::string_view r = raw_replacement ? "\xEF\xBF\xBD" : "\\ufffd";
          std::memcpy(w, r.data(), r.size());
          w += r.size();
          valid = false;
          ++p;
        } else {
          std::memcpy(w, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
          w += 6;
          p += 3;
        }
      } else if (cls == 2) {
        std::memcpy(w, *p == '<' ? "\\u003c" : *p == '>' ? "\\u003e" : "\\u0026", 6);
        w += 6;
        ++p;
      } else {
        w = WriteEscape(*p++, w);
      }
    }
    if (p == end) break;
    out->append(buf, static_cast<std::size_t>(w - buf));
    w = buf;
  }
  std::memcpy(w, after.data(), after.size());
  w += after.size();
  out->append(buf, static_cast<std::size_t>(w - buf));
  return valid;
}

}  // namespace

void AppendDouble(double d, std::string* out) {
  assert(std::isfinite(d));
  if (d == 0) {
    out->append(std::signbit(d) ? "-0" : "0");
    return;
  }
  // Shortest digits come from the scientific form; the fixed form is built
  // from them, because to_chars in fixed form prints large integers exactly
  // (12345678901234567168) where the shortest digits end in zeros.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exp = 0;
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  double a = std::fabs(d);
  if (a < 1e-6 || a >= 1e21) {
    out->append(mantissa);
    out->push_back('e');
    out->push_back(exp < 0 ? '-' : '+');
    AppendInt(exp < 0 ? -exp : exp, out);
    return;
  }
  bool negative = mantissa[0] == '-';
  char digits[24];
  std::size_t n = 0;
  for (char c : mantissa.substr(negative ? 1 : 0)) {
    if (c != '.') digits[n++] = c;
  }
  if (negative) out->push_back('-');
  if (exp < 0) {
    out->append("0.");
    out->append(static_cast<std::size_t>(-exp - 1), '0');
    out->append(digits, n);
  } else if (static_cast<std::size_t>(exp) + 1 >= n) {
    out->append(digits, n);
    out->append(static_cast<std::size_t>(exp) + 1 - n, '0');
  } else {
    out->append(digits, static_cast<std::size_t>(exp) + 1);
    out->push_back('.');
    out->append(digits + exp + 1, n - static_cast<std::size_t>(exp) - 1);
  }
}

// ---------------------------------------------------------------------------
// Writer

void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_->push_back(',');
  first_.back() = false;
}

void Writer::BeginObject() {
  Separate();
  out_->push_back('{');
  first_.push_back(true);
}

void Writer::EndObject() {
  assert(!first_.empty());
  out_->push_back('}');
  first_.pop_back();
}

void Writer::BeginArray() {
  Separate();
  out_->push_back('[');
  first_.push_back(true);
}

void Writer::EndArray() {
  assert(!first_.empty());
  out_->push_back(']');
  first_.pop_back();
}

void Writer::Key(std::string_view k) {
  Separate();
  AppendString(k, out_, html_);
  out_->push_back(':');
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  Separate();
  AppendString(s, out_, html_);
}

void Writer::Int(std::int64_t i) {
  Separate();
  AppendInt(i, out_);
}

void Writer::Double(double d) {
  if (!std::isfinite(d)) {
    if (error_.empty()) error_ = UnsupportedText(d);
    Separate();
    return;
  }
  Separate();
  AppendDouble(d, out_);
}

void Writer::Bool(bool b) {
  Separate();
  out_->append(b ? "true" : "false");
}

void Writer::Null() {
  Separate();
  out_->append("null");
}

void Writer::Raw(const Value& v) {
  Separate();
  WriteOptions opts;
  opts.html_escape = html_;
  ValueWriter w(out_, opts);
  if (!w.Run(v) && error_.empty()) error_ = w.error();
}

// ---------------------------------------------------------------------------
// FieldSet

void FieldSet::Add(std::string_view name, Target target) {
  fields_.push_back(Field{std::string(name), std::move(target)});
}

void FieldSet::Bool(std::string_view name, bool* out) { Add(name, out); }
void FieldSet::Bool(std::string_view name, std::optional<bool>* out) { Add(name, out); }
void FieldSet::Int(std::string_view name, std::int64_t* out) { Add(name, out); }
void FieldSet::Int(std::string_view name, std::optional<std::int64_t>* out) { Add(name, out); }
void FieldSet::Double(std::string_view name, double* out) { Add(name, out); }
void FieldSet::Double(std::string_view name, std::optional<double>* out) { Add(name, out); }
void FieldSet::String(std::string_view name, std::string* out) { Add(name, out); }
void FieldSet::String(std::string_view name, std::optional<std::string>* out) { Add(name, out); }
void FieldSet::IntList(std::string_view name, std::optional<std::vector<std::int64_t>>* out) {
  Add(name, out);
}
void FieldSet::StringList(std::string_view name, std::optional<std::vector<std::string>>* out) {
  Add(name, out);
}
void FieldSet::DoubleMap(std::string_view name, std::optional<std::map<std::string, double>>* out) {
  Add(name, out);
}
void FieldSet::Raw(std::string_view name, std::string* out) { Add(name, RawText{out}); }
void FieldSet::Any(std::string_view name, Value* out) { Add(name, out); }
void FieldSet::RawMembers(std::map<std::string, std::string>* out) { raw_members_ = out; }

std::string FieldSet::Decode(std::string_view text) {
  std::vector<Node> nodes;
  std::string err = Parse<NodeBuilder>(text, [&](NodeBuilder& h) { nodes = h.TakeNodes(); });
  if (!err.empty()) return err;
  FieldDecoder d(text, std::move(nodes));
  return d.DecodeRoot(*this);
}

}  // namespace twin::json
