// Width, wrapping and styling of a 5 KB styled answer-like text.
#include <benchmark/benchmark.h>

#include <string>

#include "term/style.h"
#include "term/text.h"
#include "theme/theme.h"

namespace {

// About 5 KB of prose with math symbols, styled runs and a few wide
// characters, as a worked answer looks once styled.
std::string sampleText() {
  const std::string red = "\x1b[38;2;255;107;107m";
  const std::string bold = "\x1b[1;38;2;77;255;159m";
  const std::string reset = "\x1b[0m";
  std::string para =
      "Multiply both sides by the common denominator, so that " + bold + "x² + 3x − 4 = 0" + reset +
      " becomes easier to factor. The roots are found where each factor is zero: (x + 4)(x − 1) = "
      "0 gives x = −4 or x = 1. Check each one in the original equation, because a well-known "
      "trap is dividing by an expression that can be zero; " +
      red + "never divide by x − 1" + reset +
      " without saying x ≠ 1. Half of ½ is ¼ and √9 = 3, 中文 counts twice.\n";
  std::string s;
  while (s.size() < 5000) s += para;
  return s;
}

const std::string kText = sampleText();

void BM_StringWidth(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(term::StringWidth(kText));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kText.size()));
}
BENCHMARK(BM_StringWidth);

void BM_WordWrap84(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(term::WordWrap(kText, 84));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kText.size()));
}
BENCHMARK(BM_WordWrap84);

void BM_HardWrap84(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(term::HardWrap(kText, 84));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kText.size()));
}
BENCHMARK(BM_HardWrap84);

// Cutting every wrapped line to the screen width, as a renderer does: lines
// that fit (the usual case) and lines that are cut.
void BM_TruncateLines(benchmark::State& state) {
  std::string wrapped = term::WordWrap(kText, 84);
  std::vector<std::string_view> lines = term::SplitLines(wrapped);
  const int width = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (auto l : lines) benchmark::DoNotOptimize(term::Truncate(l, width));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wrapped.size()));
}
BENCHMARK(BM_TruncateLines)->Arg(88)->Arg(60);

// One styled run per wrapped line plus a 14-character fading tail rendered
// character by character, as a typing answer is drawn each frame.
void BM_StyleFrame(benchmark::State& state) {
  term::SetColorProfile(term::Profile::TrueColor);
  std::string plain;
  for (char c : kText) {
    if (c != '\x1b') plain += c;
  }
  std::string wrapped = term::WordWrap(plain, 84);
  std::vector<std::string_view> lines = term::SplitLines(wrapped);
  using tavrin::theme::darkPalette;
  for (auto _ : state) {
    std::string frame;
    frame.reserve(wrapped.size() * 2);
    term::Style body = tavrin::theme::fg(darkPalette.text);
    for (auto l : lines) {
      frame += body.render(l);
      frame += '\n';
    }
    for (int k = 0; k < 14; ++k) {
      frame +=
          tavrin::theme::fg(tavrin::theme::lerpHex(darkPalette.faint, darkPalette.text, k / 14.0))
              .bold()
              .render("x");
    }
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_StyleFrame);

void BM_ShimmerLine(benchmark::State& state) {
  term::SetColorProfile(term::Profile::TrueColor);
  std::string line(80, 'a');
  double phase = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavrin::theme::shimmer(line, "#4dff9f", "#e8f3ea", phase));
    phase += 0.75;
    if (phase > 88) phase = -8;
  }
}
BENCHMARK(BM_ShimmerLine);

}  // namespace

namespace {

// Mapping a colour the cache has not seen (a new colour each time) and one
// it has.
void BM_NearestAnsi256Miss(benchmark::State& state) {
  uint32_t v = 0x123456;
  for (auto _ : state) {
    v = (v + 0x9E3779) & 0xFFFFFF;
    benchmark::DoNotOptimize(term::NearestAnsi256(
        {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}));
  }
}
BENCHMARK(BM_NearestAnsi256Miss);

void BM_NearestAnsi256Hit(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(term::NearestAnsi256({0x4d, 0xff, 0x9f}));
}
BENCHMARK(BM_NearestAnsi256Hit);

}  // namespace
