// Throughput of the event-stream reader on a 10 MB stream of small deltas,
// fed in the 16 KiB pieces a socket read typically yields.
#include <benchmark/benchmark.h>

#include <string>

#include "api/stream.h"

namespace {

std::string makeStream(size_t bytes) {
  // Entries go into the JSON string unescaped, so each must already be valid there; a raw newline
  // would break the data line.
  static const char* words[] = {"The ", "derivative ", "of ",           "x^2 ",  "is ",
                                "2x",   ". ",          "\\frac{1}{2} ", "step ", "\\n"};
  std::string s;
  // The slack holds the last delta's overshoot and the closing done event, so the string never
  // reallocates.
  s.reserve(bytes + 256);
  for (size_t i = 0; s.size() < bytes; ++i) {
    s += "data: {\"type\":\"delta\",\"text\":\"";
    s += words[i % 10];
    s += "\"}\n\n";
  }
  s += "data: {\"type\":\"done\",\"response\":\"ok\",\"creditsUsed\":1,\"solveId\":1}\n\n";
  return s;
}

void BM_EventStream(benchmark::State& state) {
  const std::string stream = makeStream(10'000'000);
  const size_t piece = static_cast<size_t>(state.range(0));
  size_t deltas = 0;
  for (auto _ : state) {
    size_t text = 0;
    tavrin::api::EventStreamReader r([&](std::string_view t) { text += t.size(); });
    std::string_view rest(stream);
    while (!rest.empty()) {
      r.feed(rest.substr(0, piece));
      // substr clamps at the end of the stream but remove_prefix does not, so the last, shorter
      // piece needs the min.
      rest.remove_prefix(std::min(piece, rest.size()));
    }
    if (r.finish() != tavrin::api::EventStreamReader::State::Done)
      state.SkipWithError("no done event");
    benchmark::DoNotOptimize(text);
    // Overwritten rather than summed, so text_bytes reports one pass.
    deltas = text;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["text_bytes"] = static_cast<double>(deltas);
}
// About 611 feeds per pass at 16 KiB against 10 at 1 MiB.
BENCHMARK(BM_EventStream)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
