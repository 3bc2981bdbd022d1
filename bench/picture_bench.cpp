// Reading pictures on the service: the time to read a 1-megapixel photo
// and a 12-megapixel phone photo (sent as the client sends it, shrunk when
// over 5 MiB) with one engine on one thread, and text questions answered
// per second while pictures are read at the same time.
//
// The photos are rendered by tests/photos/render.py (python3-pil).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pictures/image.h"
#include "pictures/picture_reader.h"
#include "service/service.h"

namespace {

using namespace tavrin;
using namespace tavrin::server;

const std::vector<std::string> kSheet = {"1. Solve 2x - 4 = 10", "2. Expand (x + 3)(x - 2)",
                                         "3. Find 15% of 80", "4. Work out 3.5 + 1.25"};

// A rendered photo, as the client would send it: bytes after shrinking.
std::string photo(const std::string& name, const std::string& page, const std::string& size) {
  std::string path = "/tmp/tavrin-bench-" + std::to_string(::getpid()) + "-" + name + ".jpg";
  std::string cmd = "/usr/bin/python3 '" + std::string(TAVRIN_SOURCE_DIR) +
                    "/tests/photos/render.py' '" + path + "' --page " + page + " --size " + size +
                    " --rotate 1.5 --noise 24 --lines";
  for (const auto& l : kSheet) cmd += " '" + l + "'";
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove(path);
  auto url = pictures::encodeImage(ss.str(), name);
  if (!url) return "";
  auto data = DecodeDataURL(*url);
  return data ? data->bytes : "";
}

void readPhoto(benchmark::State& state, const std::string& bytes) {
  auto engine = TextEngine::open("");
  if (bytes.empty() || !engine) {
    state.SkipWithError("no photo or no engine (python3-pil, tesseract-ocr-eng)");
    return;
  }
  size_t lines = 0;
  for (auto _ : state) {
    auto r = (*engine)->read(bytes, std::chrono::seconds(60));
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    lines = r->lines.size();
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
}

void BM_ReadPhoto1MP(benchmark::State& state) {
  static const std::string bytes = photo("1mp", "1150x870", "34");
  readPhoto(state, bytes);
}
BENCHMARK(BM_ReadPhoto1MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_ReadPhoto12MP(benchmark::State& state) {
  static const std::string bytes = photo("12mp", "4000x3000", "110");
  readPhoto(state, bytes);
}
BENCHMARK(BM_ReadPhoto12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Text questions through the service on two threads; with the argument 1,
// two more threads keep the picture readers busy with 1-megapixel photos
// the whole time.
void BM_TextSolvesWhilePicturesAreRead(benchmark::State& state) {
  static const std::string bytes = photo("load", "1150x870", "34");
  char tmpl[] = "/tmp/tavrin-picture-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  auto svc = Service::open(dir + "/bench.db", Options{}, NewMathsTutor());
  if (!svc || bytes.empty()) {
    state.SkipWithError("can't open the service or render the photo");
    return;
  }
  Caller c;
  c.userID = *(*svc)->addUser("bench@example.com", "bench password", 1e9, true, true);
  std::string url = "data:image/jpeg;base64," + pictures::EncodeBase64(bytes);
  std::atomic<bool> stop = false;
  std::atomic<int64_t> pictures = 0;
  std::vector<std::thread> readers;
  if (state.range(0) == 1) {
    for (int i = 0; i < 2; ++i)
      readers.emplace_back([&] {
        wire::SolveRequest q{.Level = "answer", .Image = url};
        while (!stop) {
          auto r = (*svc)->solve(c, q);
          if (r) ++pictures;
        }
      });
  }
  std::atomic<int64_t> solved = 0;
  for (auto _ : state) {
    std::vector<std::thread> askers;
    for (int t = 0; t < 2; ++t)
      askers.emplace_back([&] {
        wire::SolveRequest q{.Prompt = "Solve 3x + 5 = 20", .Level = "long"};
        for (int i = 0; i < 50; ++i)
          if ((*svc)->solve(c, q)) ++solved;
      });
    for (auto& t : askers) t.join();
  }
  stop = true;
  for (auto& t : readers) t.join();
  state.SetItemsProcessed(solved.load());
  state.counters["pictures"] = static_cast<double>(pictures.load());
  svc->reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TextSolvesWhilePicturesAreRead)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5);

}  // namespace
BENCHMARK_MAIN();
