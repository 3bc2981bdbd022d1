// Throughput of ParseReply (which prettifies every body) over the corpus of
// tutor replies that the peers' script reads too, the per-frame cost of
// laying out and rendering a 5 KB answer, and the cost of an answer that
// streams in as many tiny pieces.
//
// The corpus is read from $TAVRIN_MATH_CORPUS; without it, one megabyte is
// written by the corpus script to a temporary file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "answer/layout.h"
#include "answer/reply.h"
#include "answer/reveal.h"
#include "term/color.h"

namespace {

using namespace tavrin::answer;

std::string loadCorpus() {
  std::string path;
  if (const char* env = std::getenv("TAVRIN_MATH_CORPUS"); env != nullptr && *env != '\0') {
    path = env;
  } else {
    path = "/tmp/tavrin-math-corpus-1m.txt";
    std::ifstream probe(path);
    if (!probe) {
      std::string cmd =
          std::string("/usr/bin/python3 ") + TAVRIN_CORPUS_SCRIPT + " " + path + " 1000000";
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "cannot write the corpus with %s\n", TAVRIN_CORPUS_SCRIPT);
        std::exit(1);
      }
    }
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replies are separated by lines that hold only the byte 0x1E.
const std::vector<std::string>& replies() {
  static const std::vector<std::string> all = [] {
    std::string corpus = loadCorpus();
    std::vector<std::string> out;
    const std::string sep = "\n\x1e\n";
    size_t pos = 0;
    while (true) {
      size_t k = corpus.find(sep, pos);
      out.push_back(corpus.substr(pos, k == std::string::npos ? std::string::npos : k - pos));
      if (k == std::string::npos) break;
      pos = k + sep.size();
    }
    return out;
  }();
  return all;
}

void BM_ParseReplyCorpus(benchmark::State& state) {
  const auto& all = replies();
  size_t bytes = 0;
  for (const auto& r : all) bytes += r.size();
  for (auto _ : state) {
    for (const auto& r : all) benchmark::DoNotOptimize(ParseReply(r));
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["replies"] = static_cast<double>(all.size());
}
BENCHMARK(BM_ParseReplyCorpus)->Unit(benchmark::kMillisecond);

// A 5 KB answer: topic, twelve steps with math and an answer, as the
// corpus writes them.
std::string longAnswer() {
  std::string out = "[topic] Quadratic equations and their roots\n";
  int step = 1;
  while (out.size() < 5000) {
    out += "[step " + std::to_string(step++) +
           "] Use the formula \\(x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}\\) with $a = 3$, "
           "$b = 7$ and $c = -5$; the discriminant $b^{2} - 4ac = 109$ is positive, so there are "
           "two real roots, and 3/4 of the work is done.\n";
  }
  out += "[answer] $x = \\frac{-7 \\pm \\sqrt{109}}{6}$";
  return out;
}

// One frame of a typing answer: lay the sections out and render them with
// the fading tail and cursor, in true colour.
void BM_LayoutAndRender5K(benchmark::State& state) {
  term::SetColorProfile(term::Profile::TrueColor);
  const std::string reply = longAnswer();
  const std::vector<Section> sections = ParseReply(reply);
  const int total = countLetters(layoutSections(sections, 84));
  for (auto _ : state) {
    std::vector<row> rows = layoutSections(sections, 84);
    benchmark::DoNotOptimize(renderRowsAt(rows, total * 2 / 3, true, -1));
  }
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_LayoutAndRender5K)->Unit(benchmark::kMicrosecond);

// Rendering alone, as a revealing answer does every frame.
void BM_RenderFrame5K(benchmark::State& state) {
  term::SetColorProfile(term::Profile::TrueColor);
  const std::vector<row> rows = layoutSections(ParseReply(longAnswer()), 84);
  const int total = countLetters(rows);
  for (auto _ : state) benchmark::DoNotOptimize(renderRowsAt(rows, total * 2 / 3, true, -1));
}
BENCHMARK(BM_RenderFrame5K)->Unit(benchmark::kMicrosecond);

// A streamed answer of 10,000 pieces of 51 bytes, handed to the answer the
// way the app does: the text so far grows by a piece, and the answer is told.
void BM_StreamTinyPieces(benchmark::State& state) {
  term::SetColorProfile(term::Profile::TrueColor);
  const std::string piece = "the sum of 3/4 and $x^2$ is worked out here, then, ";
  static_assert(sizeof "the sum of 3/4 and $x^2$ is worked out here, then, " - 1 == 51);
  const int pieces = static_cast<int>(state.range(0));
  for (auto _ : state) {
    answerState a = newAnswer(TimePoint{}, true);
    std::string text = "[step 1] ";
    for (int i = 0; i < pieces; ++i) {
      text += piece;
      a.stream(text, 84);
    }
    benchmark::DoNotOptimize(a.rows.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pieces * 51);
}
BENCHMARK(BM_StreamTinyPieces)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
