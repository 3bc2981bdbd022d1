// Throughput of the protocol's JSON codec on a history page of 50 items, the
// largest reply the client reads often: decoding it into records and
// encoding it back.
#include <benchmark/benchmark.h>

#include <string>

#include "wire/codec.h"

namespace {

using namespace tavrin;

// Both benchmarks work on the same synthetic page, built outside the timed loops. Encoding
// serializes the records directly, while decoding parses text that the encoder produced once and
// pageText() keeps. The prompts mix non-ASCII characters, a line feed and quotes, so string
// escaping is part of the measured work.
wire::HistoryReply makePage() {
  static const char* prompts[] = {
      "Solve 3x + 5 = 20 for x",
      "What is 3/4 + 1/6?\nShow the steps",
      "Find 15% of 240",
      "Simplify (x²·x³)/x⁴ and explain why the powers add",
      "Is 2⁻³ the same as 1/8? \"Yes\" or \"no\", with a reason",
  };
  wire::HistoryReply page;
  for (int i = 0; i < 50; ++i) {
    wire::SolveSummary s;
    s.ID = 100000 + i;
    s.Kind = i % 7 == 0 ? "check" : "solve";
    s.Level = i % 3 == 0 ? "short" : "long";
    // Cycles through 1.5, 1.75, 2.0 and 2.25, so most values have a fractional part to write and
    // parse.
    s.TokensUsed = 1.5 + (i % 4) * 0.25;
    s.Flagged = 0;
    s.HasImage = i % 9 == 0;
    s.PromptExcerpt = prompts[i % 5];
    s.Topic = i % 2 ? "Linear equations" : "Fractions";
    s.Subject = "maths";
    s.Saved = i % 5 == 0;
    s.HasAnswer = 1;
    // Starting at 10 keeps the seconds at two digits: item 0 gets 10 and item 49 gets 59.
    s.CreatedAt = "2026-03-01 14:05:" + std::to_string(10 + i % 50);
    page.solves.push_back(std::move(s));
  }
  page.total = 1234;
  return page;
}

const std::string& pageText() {
  static const std::string text = *wire::Encode(makePage());
  return text;
}

void BM_DecodeHistoryPage(benchmark::State& state) {
  const std::string& text = pageText();
  for (auto _ : state) {
    auto page = wire::DecodeAs<wire::HistoryReply>(text);
    if (!page) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeHistoryPage);

void BM_EncodeHistoryPage(benchmark::State& state) {
  const wire::HistoryReply page = makePage();
  // Holds the size of the last encoded text; the page never changes, so it stands for every
  // iteration when the throughput is computed.
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = wire::Encode(page);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeHistoryPage);

}  // namespace

BENCHMARK_MAIN();
