/*
 * Tests the event printer. formatEvent turns one activity event into a single line that starts
 * with its clock time. printedValue, kvLine and printedClock render the parts of that line.
 * ParsePrintScope and classifyEvent decide which events print. PrintEvents drains a closed
 * EventQueue, drops events outside the scope and folds repeated control ops into one counted line.
 * Req, Ctl and Fx build request, control and effect events with the data fields formatEvent reads,
 * and Print feeds them through a queue and splits the output into lines. The startEventPrinter
 * tests subscribe a printer to an ActivityLog and check that stopping it unsubscribes and flushes
 * any pending fold.
 */
#include "server/printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "twin/activity.h"

namespace twin {
namespace {

// Shared event time; its clock part prints as 00:00:00.001 on every line that uses it.
constexpr char kT1[] = "2026-01-01T00:00:00.001Z";
// Appended wherever a line or value is cut; it is three bytes long, so a 399-byte cut line ends up
// 402 bytes.
const std::string kEll = "\xE2\x80\xA6";  // …

// Builds a request event with an empty template. Passing a null duration leaves out duration_ms,
// and the line then has no "(Nms)" suffix.
Event Req(std::string method, std::string path, Value status, std::string at = kT1,
          Value duration = Value(3)) {
  MapRef d = Object({{"method", std::move(method)},
                     {"path", std::move(path)},
                     {"template", ""},
                     {"status", std::move(status)}});
  // Only a non-null duration is stored, so the no-duration cases really lack the key rather than
  // holding null.
  if (!duration.is_null()) (*d)["duration_ms"] = std::move(duration);
  return Event{0, kEventRequest, std::move(at), d};
}

// With the default null detail, nothing prints after the op.
Event Ctl(std::string op, std::string at = kT1, Value detail = Value()) {
  return Event{0, kEventControl, std::move(at),
               Object({{"op", std::move(op)}, {"detail", std::move(detail)}})};
}

// An empty owner leaves the key out, which classifyEvent treats as public. The time is always kT1,
// so FX lines show .001 whatever the times of their neighbours.
Event Fx(std::string type, std::string effect, std::string owner, Value payload) {
  MapRef d =
      Object({{"type", std::move(type)}, {"effect", std::move(effect)}, {"payload", payload}});
  if (!owner.empty()) (*d)["owner"] = std::move(owner);
  return Event{0, kEventEffect, kT1, d};
}

// Splits output on '\n'. Every line must end in a newline, so a final newline adds no empty
// element. An unterminated tail is still kept, but the test fails.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    EXPECT_NE(nl, std::string::npos) << "unterminated line";
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// ---- formatEvent ----

struct LineCase {
  const char* name;
  Event event;
  std::string want;
};

// Requests print "method path -> status" and an optional "(Nms)". A double status 200.0 prints as
// 200. Effects print the type, or the effect name when the type is empty or not text, then owner=,
// then the fields of a non-empty msg object, or else the sorted payload keys. Controls print the
// op and then the sorted detail pairs, with nested values as HTML-escaped JSON. Unknown kinds
// print as CTL. An unparsable time prints as given.
TEST(FormatEvent, Lines) {
  const LineCase kCases[] = {
      {"RequestWithDuration", Req("POST", "/chat.postMessage", 200),
       "00:00:00.001 REQ POST /chat.postMessage -> 200 (3ms)"},
      {"RequestWithoutDuration", Req("GET", "/api/x", 404, kT1, Value()),
       "00:00:00.001 REQ GET /api/x -> 404"},
      {"RequestDoubleStatus", Req("post", "/a", 200.0, kT1, 0.0),
       "00:00:00.001 REQ post /a -> 200 (0ms)"},
      {"RequestNoData", Event{0, kEventRequest, kT1, nullptr}, "00:00:00.001 REQ   -> "},
      {"EffectTypeOwnerMsg",
       Fx("message", "send", "U1", Object({{"msg", Object({{"text", "hi"}, {"channel", "C1"}})}})),
       "00:00:00.001 FX  message owner=U1 channel=C1 text=hi"},
      {"EffectFallsBackToEffectName", Fx("", "send", "", Object({{"b", 2}, {"a", 1}})),
       "00:00:00.001 FX  send a=1 b=2"},
      {"EffectEmptyMsgUsesPayload", Fx("t", "", "", Object({{"msg", Object()}, {"z", true}})),
       "00:00:00.001 FX  t msg={} z=true"},
      {"EffectNonObjectMsgUsesPayload", Fx("t", "", "", Object({{"msg", "m"}})),
       "00:00:00.001 FX  t msg=m"},
      {"EffectEmptyPayload", Fx("t", "", "U2", Object()), "00:00:00.001 FX  t owner=U2"},
      {"EffectNoNames", Fx("", "", "", Value()), "00:00:00.001 FX  "},
      {"EffectNonTextType",
       Event{0, kEventEffect, kT1, Object({{"type", 5}, {"effect", "e"}, {"owner", 7}})},
       "00:00:00.001 FX  e"},
      {"ControlWithDetail", Ctl("network", kT1, Object({{"enabled", true}, {"digest", "ab12"}})),
       "00:00:00.001 CTL network digest=ab12 enabled=true"},
      {"ControlEmptyDetail", Ctl("reset", kT1, Object()), "00:00:00.001 CTL reset"},
      {"ControlNullDetail", Ctl("reset"), "00:00:00.001 CTL reset"},
      {"ControlNestedDetail",
       Ctl("scenario", kT1, Object({{"frames", 0}, {"x", Object({{"a", "<&>"}})}})),
       "00:00:00.001 CTL scenario frames=0 x={\"a\":\"\\u003c\\u0026\\u003e\"}"},
      {"ControlNoData", Event{0, kEventControl, kT1, nullptr}, "00:00:00.001 CTL "},
      {"OtherKindPrintsAsControl", Event{0, "tape", kT1, Object({{"op", "frame"}})},
       "00:00:00.001 CTL frame"},
      {"ClockNotATime", Ctl("x", "yesterday"), "yesterday CTL x"},
      {"ClockWithOffset", Ctl("x", "2026-03-01T10:20:30.5+05:30"), "10:20:30.500 CTL x"},
  };
  // The case name is streamed into the failure message so that a failing row can be identified.
  for (const auto& c : kCases) EXPECT_EQ(formatEvent(c.event), c.want) << c.name;
}

// "/" plus 370 letters is a 371-byte path, and 22 + 371 + 7 = 400, exactly the limit, so the line
// is kept whole. One more letter makes 401 bytes, so only the first 399 bytes survive, ending in "
// -> 2", followed by kEll.
TEST(FormatEvent, CutAt400Bytes) {
  // "00:00:00.001 REQ POST " (22) + path + " -> 200" (7).
  std::string fits = formatEvent(Req("POST", std::string("/") += std::string(370, 'a'), 200, kT1, Value()));
  EXPECT_EQ(fits.size(), 400u);
  EXPECT_EQ(fits.substr(fits.size() - 7), " -> 200");

  std::string cut = formatEvent(Req("POST", std::string("/") += std::string(371, 'a'), 200, kT1, Value()));
  EXPECT_EQ(cut.size(), 399u + kEll.size());
  EXPECT_EQ(cut.substr(0, 399), "00:00:00.001 REQ POST /" + std::string(371, 'a') + " -> 2");
  EXPECT_EQ(cut.substr(399), kEll);

  // The cut counts bytes and may split a two-byte character.
  std::string path = "/x";
  // The path is "/x" followed by 200 two-byte pairs, 402 bytes in all, so the line far exceeds
  // 400.
  for (int i = 0; i < 200; ++i) path += "\xC3\xA9";  // é
  std::string split = formatEvent(Req("POST", path, 200, kT1, Value()));
  EXPECT_EQ(split.substr(0, 399), ("00:00:00.001 REQ POST " + path).substr(0, 399));
  EXPECT_EQ(split.substr(399), kEll);
  // Byte 398 is path byte 376, an even offset past "/x", so it is the first byte of a pair, and
  // the cut leaves it without its second byte.
  EXPECT_EQ(static_cast<unsigned char>(split[398]), 0xC3);  // half a character
}

// Control characters in client texts never break the line (decided S2).
TEST(FormatEvent, EscapesControlCharacters) {
  const LineCase kCases[] = {
      {"DecodedNewlineInPath", Req("POST", "/a\nREQ POST /b -> 200", 200),
       "00:00:00.001 REQ POST /a\\nREQ POST /b -> 200 -> 200 (3ms)"},
      {"CarriageReturnAndTab", Req("POST", "/a\r\tb", 200),
       "00:00:00.001 REQ POST /a\\r\\tb -> 200 (3ms)"},
      {"EscapeSequence", Req("POST", "/\x1b[2J", 200),
       "00:00:00.001 REQ POST /\\x1b[2J -> 200 (3ms)"},
      {"NulAndDel", Req("POST", std::string("/a\0b\x7f", 5), 200),
       "00:00:00.001 REQ POST /a\\x00b\\x7f -> 200 (3ms)"},
      {"C1Csi",
       Req("POST",
           "/\xC2\x9B"
           "31m",
           200),
       "00:00:00.001 REQ POST /\\u009b31m -> 200 (3ms)"},
      {"InvalidByteKept", Req("POST", "/\x9B", 200), "00:00:00.001 REQ POST /\x9B -> 200 (3ms)"},
      {"NonControlUnicodeKept", Req("POST", "/caf\xC3\xA9\xC2\xA0", 200),
       "00:00:00.001 REQ POST /caf\xC3\xA9\xC2\xA0 -> 200 (3ms)"},
      {"OwnerAndType", Fx("a\nb", "", "U\r1", Object()), "00:00:00.001 FX  a\\nb owner=U\\r1"},
      {"DetailKeyAndValue", Ctl("op\n", kT1, Object({{"k\n", "v\x1b"}})),
       "00:00:00.001 CTL op\\n k\\n=v\\x1b"},
  };
  for (const auto& c : kCases) {
    std::string line = formatEvent(c.event);
    EXPECT_EQ(line, c.want) << c.name;
    // Beyond the exact text, every case must leave no raw newline anywhere in the line.
    EXPECT_EQ(line.find('\n'), std::string::npos) << c.name;
  }
}

// ---- printedValue, kvLine, printedClock ----

TEST(PrintedValue, Forms) {
  const struct {
    const char* name;
    Value in;
    std::string want;
  } kCases[] = {
      {"Null", Value(), "null"},
      {"Text", "hello world", "hello world"},
      {"EmptyText", "", ""},
      {"Int", -42, "-42"},
      {"IntMin", Value(std::numeric_limits<long long>::min()), "-9223372036854775808"},
      {"True", true, "true"},
      {"False", false, "false"},
      {"IntegralDouble", 3.0, "3"},
      {"BigDoubleNoExponent", 1e21, "1000000000000000000000"},
      {"SmallDouble", 0.000001, "0.000001"},
      {"SmallerDouble", 1e-7, "0.0000001"},
      {"ShortestDigits", 0.1 + 0.2, "0.30000000000000004"},
      {"NegativeZero", -0.0, "-0"},
      {"NaN", std::nan(""), "NaN"},
      {"Inf", std::numeric_limits<double>::infinity(), "+Inf"},
      {"NumberText", Value::NumberText("12.50"), "12.50"},
      {"ListJSONHtmlEscaped", Value(Array({1, "a<b", Value()})), "[1,\"a\\u003cb\",null]"},
      {"MapSortedKeys", Value(Object({{"b", 1}, {"a", Object({{"&", Value::EmptyList()}})}})),
       "{\"a\":{\"\\u0026\":[]},\"b\":1}"},
      {"EmptyMap", Value::EmptyMap(), "{}"},
      {"JSONNewlineEscaped", Value(Array({"x\ny"})), "[\"x\\ny\"]"},
      {"JSONDelEscaped", Value(Array({"\x7f"})), "[\"\\x7f\"]"},
      {"UnencodableList", Value(Array({1, std::nan("")})), "[1 NaN]"},
      {"UnencodableMap", Value(Object({{"x", -std::numeric_limits<double>::infinity()}})),
       "map[x:-Inf]"},
      {"TextNewline", "a\nb", "a\\nb"},
      {"TextEscape", "\x1b[31mred", "\\x1b[31mred"},
  };
  // Each value goes through printedValue alone, with no line prefix or 400-byte cap.
  for (const auto& c : kCases) EXPECT_EQ(printedValue(c.in), c.want) << c.name;
}

// At most 80 bytes survive: 80 stay whole, while 81 or more keep the first 79 bytes and add kEll.
TEST(PrintedValue, CutAt80Bytes) {
  EXPECT_EQ(printedValue(std::string(80, 'x')), std::string(80, 'x'));
  EXPECT_EQ(printedValue(std::string(81, 'x')), std::string(79, 'x') + kEll);
  EXPECT_EQ(printedValue(std::string(100, 'y')), std::string(79, 'y') + kEll);
  // The cut applies to the JSON form too.
  std::string json = printedValue(Value(Array({std::string(100, 'z')})));
  // The JSON text starts with two bytes, a bracket and a quote, so 2 + 77 letters fill the 79 kept
  // bytes.
  EXPECT_EQ(json, "[\"" + std::string(77, 'z') + kEll);
  // And to a long unencodable value.
  auto list = std::make_shared<List>(100, Value(std::nan("")));
  std::string text = "[NaN";
  for (int i = 1; i < 100; ++i) text += " NaN";
  EXPECT_EQ(printedValue(Value(list)), text.substr(0, 79) + kEll);
}

// Nests a NaN 20000 lists deep, so only the fallback form applies. The kept 79 bytes are all
// opening brackets, and the test checks that rendering this depth finishes instead of exhausting
// the stack.
TEST(PrintedValue, DeepUnencodableValueIsStackSafe) {
  Value v(std::nan(""));
  for (int i = 0; i < 20000; ++i) v = Value(Array({v}));
  EXPECT_EQ(printedValue(v), std::string(79, '[') + kEll);
}

// Keys sort bytewise, so uppercase "B" comes before "count". Pairs are joined by single spaces,
// each value goes through printedValue with its 80-byte cut, and an empty map gives an empty
// string.
TEST(KvLine, SortedPairs) {
  Map m;
  m["enabled"] = false;
  m["digest"] = "d1";
  m["count"] = 2;
  m["B"] = Value();
  EXPECT_EQ(kvLine(m), "B=null count=2 digest=d1 enabled=false");
  EXPECT_EQ(kvLine(Map{}), "");
  Map long_value;
  long_value["k"] = std::string(100, 'v');
  EXPECT_EQ(kvLine(long_value), "k=" + std::string(79, 'v') + kEll);
}

// The time of day is taken from an RFC 3339 text that has a 'T' and a zone. The fraction is
// truncated, not rounded, to milliseconds (.9999999 gives .999), and a missing fraction gives
// .000. A comma works as the decimal sign and the offset is ignored. A space separator or a
// missing zone returns the input unchanged.
TEST(PrintedClock, Texts) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"2026-01-01T00:00:00.001Z", "00:00:00.001"},
      {"2026-01-01T23:59:59.9999999Z", "23:59:59.999"},
      {"2026-01-01T12:34:56Z", "12:34:56.000"},
      {"2026-03-01T10:20:30.123456-08:00", "10:20:30.123"},
      {"2026-01-01T00:00:00,5Z", "00:00:00.500"},
      {"2026-01-01 00:00:00Z", "2026-01-01 00:00:00Z"},
      {"2026-01-01T00:00:00", "2026-01-01T00:00:00"},
      {"", ""},
      {"soon", "soon"},
  };
  for (const auto& c : kCases) EXPECT_EQ(printedClock(c.in), c.want) << c.in;
}

// ---- Scope ----

PrintScope Classes(std::initializer_list<EventClass> cs) {
  // Builds a scope with exactly the listed classes set.
  PrintScope s;
  for (auto c : cs) s.Set(c);
  return s;
}

// Empty input and "on" give the default scope, "all" sets every class and "off" sets none. Names
// are comma separated with surrounding whitespace trimmed, duplicates collapse, and String() lists
// classes in a fixed order whatever the input order, so "control,private" gives "private,control".
TEST(PrintScope, Parse) {
  using C = EventClass;
  const struct {
    const char* in;
    PrintScope want;
    const char* text;
  } kCases[] = {
      {"", DefaultPrintScope(), "private,writes,control"},
      {"on", DefaultPrintScope(), "private,writes,control"},
      {" \t on\n", DefaultPrintScope(), "private,writes,control"},
      {"all", AllPrintScope(), "private,public,writes,reads,control"},
      {"off", PrintScope{}, "off"},
      {"  off  ", PrintScope{}, "off"},
      {"writes, reads", Classes({C::kWrites, C::kReads}), "writes,reads"},
      {"control,private", Classes({C::kPrivate, C::kControl}), "private,control"},
      {"public , public", Classes({C::kPublic}), "public"},
      {"\xC2\xA0reads\xE3\x80\x80", Classes({C::kReads}), "reads"},
  };
  for (const auto& c : kCases) {
    PrintScopeResult r = ParsePrintScope(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error;
    EXPECT_EQ(r.scope, c.want) << c.in;
    EXPECT_EQ(r.scope.String(), c.text) << c.in;
  }
}

// Names are case sensitive, and a leading or trailing comma yields an empty name. "all" cannot be
// combined with other names, and only commas separate names. The offending name is quoted with
// control bytes escaped, and every error ends with the same list of valid names.
TEST(PrintScope, ParseErrors) {
  const std::string kTail = " (classes: private, public, writes, reads, control; or on/off/all)";
  const struct {
    const char* in;
    const char* quoted;
  } kCases[] = {
      {"writes,", "\"\""},
      {",writes", "\"\""},
      {"On", "\"On\""},
      {"OFF", "\"OFF\""},
      {"writes,bogus,reads", "\"bogus\""},
      {"all,writes", "\"all\""},
      {"writes;reads", "\"writes;reads\""},
      {"reads, wri\x01tes", "\"wri\\x01tes\""},
  };
  for (const auto& c : kCases) {
    PrintScopeResult r = ParsePrintScope(c.in);
    EXPECT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error, "unknown event class " + std::string(c.quoted) + kTail) << c.in;
  }
}

// Only exact uppercase GET, HEAD and OPTIONS count as reads. Every other request, including one
// with no data, is a write. An effect with a text owner is private and any other effect is public.
// Control events and unknown kinds are control.
TEST(ClassifyEvent, Classes) {
  using C = EventClass;
  const struct {
    const char* name;
    Event e;
    EventClass want;
  } kCases[] = {
      {"Get", Req("GET", "/a", 200), C::kReads},
      {"Head", Req("HEAD", "/a", 200), C::kReads},
      {"Options", Req("OPTIONS", "/a", 200), C::kReads},
      {"LowerCaseGetIsAWrite", Req("get", "/a", 200), C::kWrites},
      {"Post", Req("POST", "/a", 200), C::kWrites},
      {"NoMethod", Event{0, kEventRequest, kT1, nullptr}, C::kWrites},
      {"EffectWithOwner", Fx("t", "", "U1", Value()), C::kPrivate},
      {"EffectWithoutOwner", Fx("t", "", "", Value()), C::kPublic},
      {"EffectNonTextOwner", Event{0, kEventEffect, kT1, Object({{"owner", 1}})}, C::kPublic},
      {"Control", Ctl("reset"), C::kControl},
      {"OtherKind", Event{0, "other", kT1, nullptr}, C::kControl},
  };
  for (const auto& c : kCases) EXPECT_EQ(classifyEvent(c.e), c.want) << c.name;
}

// ---- PrintEvents ----

std::string At(int ms) {
  // Expects ms between 0 and 999 and left-pads it to three digits, so At(4) gives "...00.004Z".
  std::string s = std::to_string(ms);
  return "2026-01-01T00:00:00." + std::string(3 - s.size(), '0') + s + "Z";
}

std::vector<std::string> Print(const std::vector<Event>& events,
                               const PrintScope& scope = DefaultPrintScope()) {
  // Capacity is one more than the event count, so every TryPush succeeds. Closing the queue before
  // PrintEvents makes the drain stop at the end of the queue instead of waiting for more.
  EventQueue q(events.size() + 1);
  for (const auto& e : events) EXPECT_TRUE(q.TryPush(e));
  q.Close();
  std::ostringstream os;
  PrintEvents(q, LineOut(os), scope);
  return Lines(os.str());
}

// The first control event prints. Later events with the same op are counted instead of printed,
// and when the run breaks or the queue ends, the last of them prints with the fold marker and the
// number suppressed. Three resets thus give one line and then a line at .003 with count 2. Skipped
// events keep the run alive, while printed requests and owned effects break it. Matching ignores
// the detail, but the folded line shows the last detail. An empty op folds too.
TEST(PrintEvents, Folding) {
  using V = std::vector<std::string>;
  const struct {
    const char* name;
    std::vector<Event> in;
    V want;
  } kCases[] = {
      {"ThreeResetsThenPost",
       {Ctl("reset", At(1)), Ctl("reset", At(2)), Ctl("reset", At(3)),
        Req("POST", "/a", 200, At(4))},
       {"00:00:00.001 CTL reset",
        "00:00:00.003 CTL reset \xC3\x97"
        "2",
        "00:00:00.004 REQ POST /a -> 200 (3ms)"}},
      {"PendingFoldAtQueueEnd",
       {Ctl("reset", At(1)), Ctl("reset", At(2)), Ctl("reset", At(3))},
       {"00:00:00.001 CTL reset",
        "00:00:00.003 CTL reset \xC3\x97"
        "2"}},
      {"SkippedGetDoesNotBreakFold",
       {Ctl("reset", At(1)), Req("GET", "/a", 200, At(2)), Ctl("reset", At(3))},
       {"00:00:00.001 CTL reset",
        "00:00:00.003 CTL reset \xC3\x97"
        "1"}},
      {"PostBreaksFold",
       {Ctl("reset", At(1)), Req("POST", "/a", 200, At(2)), Ctl("reset", At(3))},
       {"00:00:00.001 CTL reset", "00:00:00.002 REQ POST /a -> 200 (3ms)",
        "00:00:00.003 CTL reset"}},
      {"DifferentOpsDoNotFold",
       {Ctl("reset", At(1)), Ctl("scenario", At(2)), Ctl("scenario", At(3)), Ctl("reset", At(4))},
       {"00:00:00.001 CTL reset", "00:00:00.002 CTL scenario",
        "00:00:00.003 CTL scenario \xC3\x97"
        "1",
        "00:00:00.004 CTL reset"}},
      {"FoldIgnoresDetail",
       {Ctl("network", At(1), Object({{"enabled", true}})),
        Ctl("network", At(2), Object({{"enabled", false}}))},
       {"00:00:00.001 CTL network enabled=true",
        "00:00:00.002 CTL network enabled=false \xC3\x97"
        "1"}},
      {"EffectWithOwnerBreaksFold",
       {Ctl("reset", At(1)), Fx("message", "", "U1", Value()), Ctl("reset", At(3))},
       {"00:00:00.001 CTL reset", "00:00:00.001 FX  message owner=U1", "00:00:00.003 CTL reset"}},
      {"EmptyOpAtStartPrints",
       {Ctl("", At(1)), Ctl("", At(2))},
       {"00:00:00.001 CTL ",
        "00:00:00.002 CTL  \xC3\x97"
        "1"}},
      {"EmptyOpAfterRequestPrints",
       {Req("POST", "/a", 200, At(1)), Ctl("", At(2))},
       {"00:00:00.001 REQ POST /a -> 200 (3ms)", "00:00:00.002 CTL "}},
      {"Empty", {}, {}},
  };
  // Every case uses the default scope, in which GET reads and public effects are skipped.
  for (const auto& c : kCases) EXPECT_EQ(Print(c.in), c.want) << c.name;
}

// The default scope drops the GET and the public effect. FX lines carry kT1, so output follows
// queue order, not time order.
TEST(PrintEvents, ScopeSelectsClasses) {
  std::vector<Event> events = {Req("GET", "/r", 200, At(1)), Req("POST", "/w", 200, At(2)),
                               Ctl("reset", At(3)), Fx("pub", "", "", Value()),
                               Fx("priv", "", "U1", Value())};
  EXPECT_EQ(
      Print(events, AllPrintScope()),
      (std::vector<std::string>{"00:00:00.001 REQ GET /r -> 200 (3ms)",
                                "00:00:00.002 REQ POST /w -> 200 (3ms)", "00:00:00.003 CTL reset",
                                "00:00:00.001 FX  pub", "00:00:00.001 FX  priv owner=U1"}));
  EXPECT_EQ(Print(events),
            (std::vector<std::string>{"00:00:00.002 REQ POST /w -> 200 (3ms)",
                                      "00:00:00.003 CTL reset", "00:00:00.001 FX  priv owner=U1"}));
  EXPECT_EQ(Print(events, Classes({EventClass::kReads})),
            (std::vector<std::string>{"00:00:00.001 REQ GET /r -> 200 (3ms)"}));
  // Out-of-scope control events neither print nor fold.
  EXPECT_EQ(Print({Ctl("reset", At(1)), Ctl("reset", At(2)), Req("POST", "/w", 200, At(3))},
                  Classes({EventClass::kWrites})),
            (std::vector<std::string>{"00:00:00.003 REQ POST /w -> 200 (3ms)"}));
}

TEST(PrintEvents, OneLinePerEventWhateverThePath) {
  // A literal %0A stays as typed because the printer does not percent-decode. The raw \n and \r
  // are escaped, so the event gives exactly one line.
  std::vector<std::string> lines = Print({Req("POST", "/a%0A\n/b\r\n", 200, At(1))});
  EXPECT_EQ(lines,
            (std::vector<std::string>{"00:00:00.001 REQ POST /a%0A\\n/b\\r\\n -> 200 (3ms)"}));
}

// The printer builds request lines in place; they must be formatEvent's,
// however odd the event.
TEST(PrintEvents, RequestLinesAreFormatEventsLines) {
  // A 501-byte path pushes the line past 400 bytes, so want[5] has to be the cut form.
  const std::string long_path = "/" + std::string(500, 'p');
  // The events cover a repeated time, control bytes, a tab in the method, a C1 control, kept
  // non-ASCII text, an overlong path, non-integral status and duration, a text status, a newline
  // inside an unparsable time, and missing data.
  std::vector<Event> events = {
      Req("POST", "/api/api.test", 200, At(1)),
      Req("POST", "/api/api.test", 429, At(1)),  // the same time again
      Req("POST", "/a\x01b\x7f", 200, At(2)),
      Req("PO\tST", "/c1\xC2\x9B[31m", 200, At(2)),
      Req("POST", "/\xC2\xA0kept", 200, At(3)),
      Req("POST", long_path, 200, At(4)),
      Req("POST", "/d", 200.5, At(5), Value(0.25)),
      Req("POST", "/e", "teapot", At(5), Value()),
      Req("POST", "/f", Value(), "not a time\n"),
      Req("POST", "/f", 200, "not a time\n"),
      Event{0, kEventRequest, At(6), nullptr},
      Req("POST", "/g", 200, At(7)),
  };
  std::vector<std::string> want;
  for (const Event& e : events) want.push_back(formatEvent(e));
  // The all scope lets every request through, so each event maps to one expected line in order.
  EXPECT_EQ(Print(events, AllPrintScope()), want);
  EXPECT_EQ(want[5].size(), 399u + kEll.size());
  EXPECT_EQ(want[5].substr(399), kEll);
}

// ---- startEventPrinter ----

TEST(EventPrinter, PrintsUntilStoppedIncludingPendingFold) {
  ActivityLog log;
  // Appended before the printer subscribes, so it never reaches the printer.
  static_cast<void>(log.Append(kEventControl, At(1), Object({{"op", "boot"}})));  // before start
  std::ostringstream os;
  // Starting with a non-empty scope subscribes once to the log and leaves the printer running.
  auto printer = startEventPrinter(log, os, DefaultPrintScope());
  ASSERT_TRUE(printer->running());
  EXPECT_EQ(log.Subscribers(), 1u);
  static_cast<void>(log.Append(kEventRequest, At(2),
                               Object({{"method", "POST"}, {"path", "/p"}, {"status", 200}})));
  static_cast<void>(log.Append(kEventRequest, At(3),
                               Object({{"method", "GET"}, {"path", "/g"}, {"status", 200}})));
  for (int ms = 4; ms <= 6; ++ms) {
    static_cast<void>(log.Append(kEventControl, At(ms), Object({{"op", "reset"}})));
  }
  // Stop drains what was appended, flushes the pending reset fold and unsubscribes. The default
  // scope drops the GET, and without duration_ms the POST line has no suffix.
  printer->Stop();
  EXPECT_FALSE(printer->running());
  EXPECT_EQ(log.Subscribers(), 0u);
  EXPECT_EQ(Lines(os.str()),
            (std::vector<std::string>{"00:00:00.002 REQ POST /p -> 200", "00:00:00.004 CTL reset",
                                      "00:00:00.006 CTL reset \xC3\x97"
                                      "2"}));
  printer->Stop();  // twice is harmless
  // After Stop nothing is subscribed, so this event adds no line.
  static_cast<void>(log.Append(kEventControl, At(7), Object({{"op", "late"}})));
  EXPECT_EQ(Lines(os.str()).size(), 3u);
}

TEST(EventPrinter, WritesToACStream) {
  // Exercises the FILE* overload; the temporary file is read back once the printer is gone.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    ActivityLog log;
    auto printer = startEventPrinter(log, f, AllPrintScope());
    static_cast<void>(log.Append(kEventControl, At(1), Object({{"op", "reset"}})));
    static_cast<void>(log.Append(kEventRequest, At(2),
                                 Object({{"method", "GET"}, {"path", "/g"}, {"status", 200}})));
  }  // destroying the printer stops it
  // The printer was destroyed at the end of the block, so everything it wrote is in the file
  // before the rewind.
  std::rewind(f);
  std::string got;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
  std::fclose(f);
  // The all scope keeps the GET that the default scope would drop.
  EXPECT_EQ(got, "00:00:00.001 CTL reset\n00:00:00.002 REQ GET /g -> 200\n");
}

TEST(EventPrinter, EmptyScopeStartsNothing) {
  ActivityLog log;
  std::ostringstream os;
  // " off " parses to an empty scope, so no printer thread or subscription is created, and a later
  // Stop does nothing.
  auto printer = startEventPrinter(log, os, ParsePrintScope(" off ").scope);
  EXPECT_FALSE(printer->running());
  EXPECT_EQ(log.Subscribers(), 0u);
  static_cast<void>(log.Append(kEventControl, At(1), Object({{"op", "reset"}})));
  printer->Stop();
  EXPECT_EQ(os.str(), "");
}

}  // namespace
}  // namespace twin
