#include "server/printer.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "twin/json.h"
#include "twin/text.h"
#include "twin/time.h"

namespace twin {
namespace {

constexpr std::size_t kLineMax = 400;
constexpr std::size_t kValueMax = 80;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
constexpr std::string_view kTimes = "\xC3\x97";         // U+00D7
// How long the printer gathers events before it prints them: short for a
// person watching, long enough that requests wake it once a batch, not once
// an event (a wake-up is a system call while the request holds the state
// lock). A batch that reaches half the queue is printed at once.
constexpr std::chrono::microseconds kPrintLinger{2000};

// Cuts what of out follows start to max-1 bytes and "…" when it is longer
// than max bytes. The cut counts bytes and may split a multi-byte character,
// as the format promises.
void CutFrom(std::string& out, std::size_t start, std::size_t max) {
  if (out.size() - start <= max) return;
  out.resize(start + max - 1);
  out.append(kEllipsis);
}

// s cut as CutFrom cuts it.
std::string CutBytes(std::string s, std::size_t max) {
  CutFrom(s, 0, max);
  return s;
}

const Value* Member(const MapRef& data, std::string_view key) {
  if (!data) return nullptr;
  auto it = data->find(key);
  return it == data->end() ? nullptr : &it->second;
}

// The member's text; empty when missing or not a text.
std::string_view TextMember(const MapRef& data, std::string_view key) {
  const Value* v = Member(data, key);
  return v && v->is_string() ? std::string_view(v->string_value()) : std::string_view();
}

// The member when it is a map with at least one member, else null.
const Map* NonEmptyObject(const Value* v) {
  if (!v || !v->is_map() || v->map()->empty()) return nullptr;
  return v->map().get();
}

std::string PrintedDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Shortest round-trip digits in fixed notation: the longest (subnormals)
  // need a little over 330 characters.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// A readable form for containers the JSON writer refuses (NaN or infinities
// inside): lists as [a b], maps as map[k:v]. Walks with an explicit stack and
// stops soon after limit bytes, since the caller cuts the result anyway.
std::string DefaultText(const Value& root, std::size_t limit) {
  struct Frame {
    const List* list = nullptr;
    const Map* map = nullptr;
    std::size_t index = 0;
    Map::const_iterator it;
  };
  std::string out;
  std::vector<Frame> stack;
  auto scalar = [&out](const Value& v) {
    switch (v.kind()) {
      case Kind::kNull:
        out += "<nil>";
        break;
      case Kind::kBool:
        out += v.bool_value() ? "true" : "false";
        break;
      case Kind::kInt:
        out += std::to_string(v.int_value());
        break;
      case Kind::kDouble:
        out += PrintedDouble(v.double_value());
        break;
      case Kind::kNumberText:
        out += v.number_text();
        break;
      case Kind::kString:
        out += v.string_value();
        break;
      default:
        break;
    }
  };
  auto open = [&](const Value& v) {
    if (v.is_list()) {
      out += "[";
      stack.push_back(Frame{v.list().get(), nullptr, 0, {}});
    } else if (v.is_map()) {
      out += "map[";
      stack.push_back(Frame{nullptr, v.map().get(), 0, v.map()->begin()});
    } else {
      scalar(v);
    }
  };
  open(root);
  while (!stack.empty() && out.size() <= limit) {
    Frame& f = stack.back();
    if (f.list) {
      if (f.index == f.list->size()) {
        out += "]";
        stack.pop_back();
        continue;
      }
      if (f.index > 0) out += " ";
      const Value& item = (*f.list)[f.index++];
      open(item);
    } else {
      if (f.it == f.map->end()) {
        out += "]";
        stack.pop_back();
        continue;
      }
      if (f.it != f.map->begin()) out += " ";
      const auto& [key, value] = *f.it;
      ++f.it;
      out += key;
      out += ":";
      open(value);
    }
  }
  return out;
}

}  // namespace

// ---- Scope ----

bool PrintScope::empty() const {
  for (bool f : flags_)
    if (f) return false;
  return true;
}

std::string PrintScope::String() const {
  if (empty()) return "off";
  std::string out;
  for (std::size_t i = 0; i < kEventClassNames.size(); ++i) {
    if (!flags_[i]) continue;
    if (!out.empty()) out += ",";
    out += kEventClassNames[i];
  }
  return out;
}

PrintScope DefaultPrintScope() {
  PrintScope s;
  s.Set(EventClass::kPrivate);
  s.Set(EventClass::kWrites);
  s.Set(EventClass::kControl);
  return s;
}

PrintScope AllPrintScope() {
  PrintScope s;
  for (int i = 0; i < static_cast<int>(kEventClassNames.size()); ++i)
    s.Set(static_cast<EventClass>(i));
  return s;
}

PrintScopeResult ParsePrintScope(std::string_view input) {
  std::string_view t = text::TrimSpace(input);
  if (t.empty() || t == "on") return {DefaultPrintScope(), ""};
  if (t == "all") return {AllPrintScope(), ""};
  if (t == "off") return {PrintScope{}, ""};
  PrintScope scope;
  for (std::string_view element : text::Split(t, ",")) {
    std::string_view name = text::TrimSpace(element);
    bool known = false;
    for (std::size_t i = 0; i < kEventClassNames.size(); ++i) {
      if (name == kEventClassNames[i]) {
        scope.Set(static_cast<EventClass>(i));
        known = true;
        break;
      }
    }
    if (!known) {
      return {PrintScope{},
              "unknown event class " + text::Quote(name) +
                  " (classes: private, public, writes, reads, control; or on/off/all)"};
    }
  }
  return {scope, ""};
}

EventClass classifyEvent(const Event& e) {
  if (e.Kind == kEventEffect) {
    return TextMember(e.Data, "owner").empty() ? EventClass::kPublic : EventClass::kPrivate;
  }
  if (e.Kind == kEventRequest) {
    std::string_view m = TextMember(e.Data, "method");
    return (m == "GET" || m == "HEAD" || m == "OPTIONS") ? EventClass::kReads : EventClass::kWrites;
  }
  return EventClass::kControl;
}

// ---- Formatting ----

std::string EscapeControls(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7f) {
      switch (b) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\v':
          out += "\\v";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xf];
      }
    } else if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // A C1 control (U+0080..U+009F) encoded in UTF-8: U+009B is a terminal CSI.
      auto c = static_cast<unsigned char>(s[i + 1]);
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      ++i;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

namespace {

// Appends s as EscapeControls gives it, without a copy when nothing in it
// needs escaping (the rule).
void AppendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || b == 0xC2) {
      out += EscapeControls(s);
      return;
    }
  }
  out.append(s);
}

// Appends what printedValue gives for v; integers (status codes and
// durations) without a string of their own.
void AppendPrintedValue(std::string& out, const Value& v) {
  if (v.is_int()) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v.int_value());
    out.append(buf, r.ptr);
    return;
  }
  out += printedValue(v);
}

// What follows the printed time on a request's line.
void AppendRequestLine(std::string& out, const MapRef& d) {
  out += " REQ ";
  AppendEscaped(out, TextMember(d, "method"));
  out += " ";
  AppendEscaped(out, TextMember(d, "path"));
  out += " -> ";
  if (const Value* status = Member(d, "status")) AppendPrintedValue(out, *status);
  if (const Value* ms = Member(d, "duration_ms")) {
    out += " (";
    AppendPrintedValue(out, *ms);
    out += "ms)";
  }
}

}  // namespace

std::string printedClock(std::string_view at) {
  if (auto t = ParseRFC3339(at)) return FormatClock(*t);
  return std::string(at);
}

std::string printedValue(const Value& v) {
  std::string out;
  switch (v.kind()) {
    case Kind::kNull:
      out = "null";
      break;
    case Kind::kBool:
      out = v.bool_value() ? "true" : "false";
      break;
    case Kind::kInt:
      out = std::to_string(v.int_value());
      break;
    case Kind::kDouble:
      out = PrintedDouble(v.double_value());
      break;
    case Kind::kNumberText:
      out = v.number_text();
      break;
    case Kind::kString:
      out = EscapeControls(v.string_value());
      break;
    case Kind::kList:
    case Kind::kMap: {
      json::WriteOptions opts;
      opts.html_escape = true;
      opts.newline = false;
      if (json::Write(v, &out, opts).ok) {
        // The writer leaves DEL and C1 controls raw.
        out = EscapeControls(out);
      } else {
        out = EscapeControls(DefaultText(v, kValueMax));
      }
      break;
    }
  }
  return CutBytes(std::move(out), kValueMax);
}

std::string kvLine(const Map& object) {
  std::string out;
  for (const auto& [key, value] : object) {
    if (!out.empty()) out += " ";
    out += EscapeControls(key);
    out += "=";
    out += printedValue(value);
  }
  return out;
}

std::string formatEvent(const Event& e) {
  std::string line = EscapeControls(printedClock(e.At));
  const MapRef& d = e.Data;
  if (e.Kind == kEventRequest) {
    AppendRequestLine(line, d);
  } else if (e.Kind == kEventEffect) {
    line += " FX  ";
    std::string_view name = TextMember(d, "type");
    if (name.empty()) name = TextMember(d, "effect");
    line += EscapeControls(name);
    std::string_view owner = TextMember(d, "owner");
    if (!owner.empty()) {
      line += " owner=";
      line += EscapeControls(owner);
    }
    if (const Map* payload = NonEmptyObject(Member(d, "payload"))) {
      auto msg = payload->find("msg");
      const Map* shown = msg == payload->end() ? nullptr : NonEmptyObject(&msg->second);
      line += " ";
      line += kvLine(shown ? *shown : *payload);
    }
  } else {
    line += " CTL ";
    line += EscapeControls(TextMember(d, "op"));
    if (const Map* detail = NonEmptyObject(Member(d, "detail"))) {
      line += " ";
      line += kvLine(*detail);
    }
  }
  return CutBytes(std::move(line), kLineMax);
}

// ---- Printing ----

namespace {

// formatEvent's line for e, appended to out. Request lines, nearly every
// line under load, are built in place; the events of one batch mostly share
// their time, whose printed form is kept from the last one.
class lineWriter {
 public:
  void Append(std::string& out, const Event& e) {
    if (e.Kind != kEventRequest) {
      out += formatEvent(e);
      return;
    }
    const std::size_t start = out.size();
    if (e.At != at_) {
      at_ = e.At;
      clock_ = EscapeControls(printedClock(e.At));
    }
    out += clock_;
    AppendRequestLine(out, e.Data);
    CutFrom(out, start, kLineMax);
  }

 private:
  std::string at_;
  std::string clock_;
};

}  // namespace

void LineOut::WriteLine(std::string line) const {
  line += '\n';
  WriteLines(line);
}

void LineOut::WriteLines(std::string_view lines) const {
  if (lines.empty()) return;
  if (os_) {
    os_->write(lines.data(), static_cast<std::streamsize>(lines.size()));
    os_->flush();
  } else if (file_) {
    std::fwrite(lines.data(), 1, lines.size(), file_);
    std::fflush(file_);
  }
}

void PrintEvents(EventQueue& q, const LineOut& out, const PrintScope& scope) {
  // Folding compares against the last printed line only while that line was a
  // control line, so a control event with an empty op never folds into a
  // request line or into the start.
  bool last_was_control = false;
  std::string last_op;
  std::int64_t folded = 0;
  Event last_folded;
  // Every line of one batch goes out in one write.
  std::string block;
  auto add_line = [&block](std::string line) {
    block += line;
    block += '\n';
  };
  auto write_fold = [&] {
    if (folded == 0) return;
    add_line(formatEvent(last_folded) + " " + std::string(kTimes) + std::to_string(folded));
    folded = 0;
  };
  lineWriter lines;
  std::vector<Event> slots;
  for (;;) {
    const std::size_t n = q.PopBatch(&slots, kPrintLinger);
    if (n == 0) break;
    block.clear();
    for (std::size_t i = 0; i < n; ++i) {
      Event& e = slots[i];
      if (!scope.Has(classifyEvent(e))) continue;
      bool is_control = e.Kind == kEventControl;
      std::string op = is_control ? std::string(TextMember(e.Data, "op")) : std::string();
      if (is_control && last_was_control && op == last_op) {
        ++folded;
        last_folded = e;
        continue;
      }
      write_fold();
      lines.Append(block, e);
      block += '\n';
      last_was_control = is_control;
      last_op = std::move(op);
    }
    out.WriteLines(block);
  }
  block.clear();
  write_fold();
  out.WriteLines(block);
}

EventPrinter::EventPrinter(Subscription sub, LineOut out, PrintScope scope) : sub_(std::move(sub)) {
  std::shared_ptr<EventQueue> q = sub_.Queue;
  task_ = std::thread([q, out, scope] {
    // A printer failure (out of memory) must not take the twin down; the
    // queue then simply fills and further events are missed.
    try {
      PrintEvents(*q, out, scope);
    } catch (const std::exception&) {
    }
  });
}

EventPrinter::~EventPrinter() { Stop(); }

void EventPrinter::Stop() {
  if (sub_.Cancel) sub_.Cancel();
  if (task_.joinable()) task_.join();
}

namespace {

std::unique_ptr<EventPrinter> Start(ActivityLog& log, LineOut out, const PrintScope& scope) {
  if (scope.empty()) return std::make_unique<EventPrinter>();
  return std::make_unique<EventPrinter>(log.Subscribe(), out, scope);
}

}  // namespace

std::unique_ptr<EventPrinter> startEventPrinter(ActivityLog& log, std::ostream& out,
                                                const PrintScope& scope) {
  return Start(log, LineOut(out), scope);
}

std::unique_ptr<EventPrinter> startEventPrinter(ActivityLog& log, std::FILE* out,
                                                const PrintScope& scope) {
  return Start(log, LineOut(out), scope);
}

}  // namespace twin
