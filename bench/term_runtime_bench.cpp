// The renderer's diff-and-write for a 200 × 60 screen (one line changed, and
// every line changed), input decoding throughput, and resident memory over
// 100,000 frames.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "term/input.h"
#include "term/renderer.h"
#include "term/terminal.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 60;

// One styled screen line of about the full width; `salt` changes its text.
std::string styledLine(int row, int salt) {
  std::string s = "\x1b[38;2;" + std::to_string(80 + row) + ";160;220m";
  s += "│ " + std::to_string(row) + " ";
  while (s.size() < 190) s += "step " + std::to_string(row * 7 + salt) + " · ";
  s += "\x1b[0m \x1b[1mé語\x1b[0m";
  return s;
}

std::string screen(int salt, int changedRow) {
  std::string v;
  for (int r = 0; r < kHeight; ++r) {
    if (r) v += '\n';
    v += styledLine(r, (changedRow < 0 || r == changedRow) ? salt : 0);
  }
  return v;
}

int devNull() {
  static int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void BM_RenderOneLineChanged(benchmark::State& state) {
  term::Renderer r;
  r.resize(kWidth, kHeight);
  const std::string a = screen(1, 30), b = screen(2, 30);
  r.render(a);
  size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    std::string out = r.render((frames & 1) ? a : b);
    term::WriteAll(devNull(), out);
    bytes += out.size();
    ++frames;
  }
  auto line = term::MakeFrame(b, kWidth, kHeight)[30];
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_RenderOneLineChanged);

void BM_RenderEveryLineChanged(benchmark::State& state) {
  term::Renderer r;
  r.resize(kWidth, kHeight);
  const std::string a = screen(1, -1), b = screen(2, -1);
  r.render(a);
  size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    std::string out = r.render((frames & 1) ? a : b);
    term::WriteAll(devNull(), out);
    bytes += out.size();
    ++frames;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
  state.counters["screen_bytes"] = static_cast<double>(b.size());
}
BENCHMARK(BM_RenderEveryLineChanged);

// The pure diff of two prepared frames, without cutting or writing.
void BM_DiffFramesOneLine(benchmark::State& state) {
  auto a = term::MakeFrame(screen(1, 30), kWidth, kHeight);
  auto b = term::MakeFrame(screen(2, 30), kWidth, kHeight);
  for (auto _ : state) benchmark::DoNotOptimize(term::DiffFrames(a, b, kWidth, false));
}
BENCHMARK(BM_DiffFramesOneLine);

void BM_DecodeInput(benchmark::State& state) {
  std::string chunk;
  for (int i = 0; i < 200; ++i) {
    chunk += "typing some text ";
    chunk += "héllo 語 ";
    chunk +=
        "\x1b[A\x1b[1;5C\x1bOP\x1b[3~\x7f\r\x01\x1b"
        "b";
  }
  chunk += "\x1b[200~" + std::string(4096, 'p') + "\n" + std::string(4096, 'q') + "\x1b[201~";
  term::InputDecoder d;
  std::vector<term::InputEvent> out;
  size_t events = 0;
  for (auto _ : state) {
    // Reads of at most 4 KiB, as the loop does.
    for (size_t at = 0; at < chunk.size(); at += 4096) {
      out.clear();
      d.feed(std::string_view(chunk).substr(at, 4096), out);
      events += out.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
  state.counters["events_per_pass"] =
      static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodeInput);

long residentKiB() {
  long pages = 0, rss = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    std::fclose(f);
  }
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// Memory stays flat: resident size after 10,000 frames and after 100,000.
void BM_MemoryOver100kFrames(benchmark::State& state) {
  for (auto _ : state) {
    term::Renderer r;
    r.resize(kWidth, kHeight);
    std::vector<std::string> views;
    for (int i = 0; i < 16; ++i) views.push_back(screen(i + 1, (i * 7) % kHeight));
    long at10k = 0;
    for (int i = 0; i < 100000; ++i) {
      std::string out = r.render(views[static_cast<size_t>(i) % views.size()]);
      term::WriteAll(devNull(), out);
      if (i == 9999) at10k = residentKiB();
    }
    long at100k = residentKiB();
    state.counters["rss_kib_at_10k"] = static_cast<double>(at10k);
    state.counters["rss_kib_at_100k"] = static_cast<double>(at100k);
    state.counters["growth_kib"] = static_cast<double>(at100k - at10k);
  }
}
BENCHMARK(BM_MemoryOver100kFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
