// The JSON writer and reader on a conversations.history-sized answer: 100
// messages of about 20 fields each, 120-byte texts, blocks nested four levels.
#include <benchmark/benchmark.h>

#include <string>

#include "twin/json.h"
#include "twin/value.h"

namespace twin {
namespace {

// Builds a ts-shaped string from i; i = 5 gives "1712345105.000105". Distinct non-negative values
// of i give distinct strings.
std::string Ts(int i) {
  return "1712345" + std::to_string(100 + i) + ".000" + std::to_string(100 + i);
}

std::string Text(int i) {
  std::string t = "Message " + std::to_string(i) +
                  ": the deploy for <#C0123ABCD|general> finished & the dashboards look fine — "
                  "see https://slack.com/archives/C1/p1 for details";
  // Fixes the text at 120 bytes: the longer sentence is cut, and a shorter one would be padded
  // with dots.
  t.resize(120, '.');
  return t;
}

// rich_text block > rich_text_section > text element > style.
Value Blocks(int i) {
  // Built innermost first: the style, then the text element that holds it, then the section, then
  // the block.
  Value style(Map{{"bold", true}, {"italic", false}});
  Value text_element(Map{{"type", "text"}, {"text", Text(i)}, {"style", style}});
  Value link(Map{{"type", "link"}, {"url", "https://files.slack.com/files-pri/T1-F1/report.pdf"}});
  Value section(Map{{"type", "rich_text_section"}, {"elements", Value(List{text_element, link})}});
  Value block(Map{{"type", "rich_text"},
                  {"block_id", std::string("b") += std::to_string(i)},
                  {"elements", Value(List{section})}});
  return Value(List{block});
}

Value Message(int i) {
  // Twenty fields. The modulo fields cycle; for example, i = 8 gives user "U01001", thread_ts
  // Ts(5), reply_count 3, reply_users_count 2 and score 2.0.
  Map m{
      {"type", "message"},
      {"ts", Ts(i)},
      {"user", "U0" + std::to_string(1000 + i % 7)},
      {"team", "T0123ABCD"},
      {"text", Text(i)},
      {"client_msg_id", "3f2b6c1e-8a44-4c0d-9b1e-" + std::to_string(100000000000 + i)},
      {"thread_ts", Ts(i - i % 5)},
      {"reply_count", i % 5},
      {"reply_users_count", i % 3},
      {"latest_reply", Ts(i + 3)},
      {"reply_users", Value(List{"U01001", "U01002"})},
      {"is_locked", false},
      {"subscribed", i % 2 == 0},
      {"last_read", Ts(i + 1)},
      {"edited", Value(Map{{"user", "U01001"}, {"ts", Ts(i + 2)}})},
      {"reactions",
       Value(List{Value(
           Map{{"name", "thumbsup"}, {"users", Value(List{"U01001", "U01003"})}, {"count", 2}})})},
      {"blocks", Blocks(i)},
      {"permalink", "https://design-studio.slack.com/archives/C0123ABCD/p" + std::to_string(i)},
      {"app_id", "A0" + std::to_string(i)},
      {"score", 0.25 * i},
  };
  return Value(std::move(m));
}

Value HistoryAnswer() {
  List messages;
  // Builds the 100 messages one by one, so their texts, ts values and ids differ.
  for (int i = 0; i < 100; ++i) messages.push_back(Message(i));
  return Value(Map{
      {"ok", true},
      {"messages", Value(std::move(messages))},
      {"has_more", true},
      {"pin_count", 2},
      {"channel_actions_ts", Value()},
      {"channel_actions_count", 0},
      {"response_metadata",
       Value(Map{{"next_cursor", "bmV4dF90czoxNzEyMzQ1MTk5LjAwMDE5OQ.1a2b3c4d"}})},
  });
}

void BM_WriteHistory(benchmark::State& state) {
  // The answer is built once, outside the timed loop, so only the writer is measured.
  Value answer = HistoryAnswer();
  std::string out;
  for (auto _ : state) {
    // clear empties the string but keeps its capacity, so after the first pass the writer appends
    // into memory already allocated.
    out.clear();
    if (!json::Write(answer, &out).ok) state.SkipWithError("write failed");
    // Keeps the output observable so the write cannot be dropped.
    benchmark::DoNotOptimize(out.data());
  }
  // Uses the final output size for every iteration, since each pass writes the same answer.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  // Reports the encoded answer's size as its own counter.
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_WriteHistory);

void BM_WriteHistoryHtml(benchmark::State& state) {
  Value answer = HistoryAnswer();
  std::string out;
  for (auto _ : state) {
    out.clear();
    // Writes the same answer with the options {true, false} instead of the defaults, to compare
    // against BM_WriteHistory.
    if (!json::Write(answer, &out, {true, false}).ok) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteHistoryHtml);

void BM_ReadHistory(benchmark::State& state) {
  // The input is encoded once before timing; only Read runs in the loop, producing a new Value
  // each pass.
  std::string text = json::ToString(HistoryAnswer());
  for (auto _ : state) {
    json::ReadResult r = json::Read(text);
    if (!r.ok) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r.value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHistory);

void BM_ReadKeepingNumbersHistory(benchmark::State& state) {
  std::string text = json::ToString(HistoryAnswer());
  for (auto _ : state) {
    // Reads the same input as BM_ReadHistory, so the two benchmarks differ only in which reader
    // runs.
    json::ReadResult r = json::ReadKeepingNumbers(text);
    if (!r.ok) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r.value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadKeepingNumbersHistory);

// The answer path with service-URL rewriting: encode, decode keeping numbers,
// encode again.
void BM_RoundTripHistory(benchmark::State& state) {
  Value answer = HistoryAnswer();
  std::string first, second;
  for (auto _ : state) {
    first.clear();
    second.clear();
    // Each pass times one write with options {false, false}, one read that keeps numbers, and one
    // more write with the default options.
    if (!json::Write(answer, &first, {false, false}).ok) state.SkipWithError("write failed");
    json::ReadResult r = json::ReadKeepingNumbers(first);
    if (!r.ok || !json::Write(r.value, &second).ok) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(second.data());
  }
  // Throughput is counted on the first encoding's size only, although each pass handles that text
  // three times.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * first.size()));
}
BENCHMARK(BM_RoundTripHistory);

}  // namespace
}  // namespace twin
