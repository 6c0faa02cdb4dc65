// The event printer: one short line per activity event, for the classes of
// events its scope selects, written by a task of its own.
//
// Lines are built by formatEvent; client-supplied texts (paths, methods,
// names, keys and values) have their control characters written as escapes,
// so one event always prints exactly one line and never a terminal control.
//
// Thread safety: the formatting functions are pure. An EventPrinter is owned
// by one thread (the one that started it); its task is the only writer of
// event lines to the output it was given.
#ifndef TWIN_SRC_PRINTER_H_
#define TWIN_SRC_PRINTER_H_

#include <array>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "twin/activity.h"
#include "twin/value.h"

namespace twin {

// Event classes, in their fixed order.
enum class EventClass : int { kPrivate = 0, kPublic, kWrites, kReads, kControl };
inline constexpr std::array<std::string_view, 5> kEventClassNames = {"private", "public", "writes",
                                                                     "reads", "control"};

// A set of event classes; empty means the printer is off. Intentionally copyable.
class PrintScope {
 public:
  bool Has(EventClass c) const { return flags_[static_cast<int>(c)]; }
  void Set(EventClass c, bool on = true) { flags_[static_cast<int>(c)] = on; }
  bool empty() const;
  // The classes held, in the fixed order, joined by ","; "off" when empty.
  std::string String() const;
  friend bool operator==(const PrintScope&, const PrintScope&) = default;

 private:
  std::array<bool, 5> flags_{};
};

// {private, writes, control}.
PrintScope DefaultPrintScope();
// All five classes.
PrintScope AllPrintScope();

struct [[nodiscard]] PrintScopeResult {
  PrintScope scope;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Reads a scope text, trimmed of white space, words case-sensitive: "" or
// "on" (default scope), "all", "off", or a comma list of class names, each
// trimmed. Any other element fails with
// "unknown event class %q (classes: private, public, writes, reads, control; or on/off/all)".
PrintScopeResult ParsePrintScope(std::string_view text);

// "private"/"public" for effects (by a non-empty text "owner"), "reads" for
// requests whose method is exactly GET, HEAD or OPTIONS, "writes" for other
// requests, "control" for every other kind.
EventClass classifyEvent(const Event& e);

// The event's line, without a line feed, at most 400 bytes (a longer one is
// cut to 399 bytes and "…").
std::string formatEvent(const Event& e);
// HH:MM:SS.mmm of an RFC 3339 text in its own offset (milliseconds
// truncated); any other text unchanged.
std::string printedClock(std::string_view at);
// The members in ascending key order as key=printedValue, joined by blanks.
std::string kvLine(const Map& object);
// null, a bare text, plain integers and booleans, doubles in the shortest
// non-exponent form, compact HTML-escaped JSON for lists and maps; at most 80
// bytes (a longer result is cut to 79 bytes and "…").
std::string printedValue(const Value& v);

// Writes control characters (C0, DEL, C1) as backslash escapes (\n, \t, \x1b,
// \u009b); every other byte, invalid UTF-8 included, is kept.
std::string EscapeControls(std::string_view s);

// Where printed lines go: an ostream or a C stream. Each line is written
// whole, with its line feed, in one write, then flushed. Intentionally
// copyable; the stream must outlive every copy.
class LineOut {
 public:
  explicit LineOut(std::ostream& os) : os_(&os) {}
  explicit LineOut(std::FILE* f) : file_(f) {}
  void WriteLine(std::string line) const;
  // Writes whole lines (each with its line feed) in one write, then flushes;
  // nothing for an empty text.
  void WriteLines(std::string_view lines) const;

 private:
  std::ostream* os_ = nullptr;
  std::FILE* file_ = nullptr;
};

// The printer task's body: reads q until it ends, printing the events in
// scope and folding repeated control operations into " ×N" lines. It takes
// the queued events in batches and writes each batch's lines at once. A
// pending fold is written when the queue ends.
void PrintEvents(EventQueue& q, const LineOut& out, const PrintScope& scope);

// A running printer. Stop cancels the subscription, lets the task print what
// is queued (and a pending fold) and waits for it; calling it again does
// nothing. The destructor stops. A printer started with an empty scope runs
// nothing.
class EventPrinter {
 public:
  EventPrinter() = default;
  EventPrinter(Subscription sub, LineOut out, PrintScope scope);
  EventPrinter(const EventPrinter&) = delete;
  EventPrinter& operator=(const EventPrinter&) = delete;
  ~EventPrinter();

  void Stop();
  bool running() const { return task_.joinable(); }

 private:
  Subscription sub_;
  std::thread task_;
};

// Subscribes to log and starts the printer task, unless scope is empty.
// REQUIRES: the output outlives the returned printer (or its Stop).
std::unique_ptr<EventPrinter> startEventPrinter(ActivityLog& log, std::ostream& out,
                                                const PrintScope& scope);
std::unique_ptr<EventPrinter> startEventPrinter(ActivityLog& log, std::FILE* out,
                                                const PrintScope& scope);

}  // namespace twin

#endif  // TWIN_SRC_PRINTER_H_
