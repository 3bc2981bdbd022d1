// How long attaching a picture takes: a picture under the sending limit is
// only sniffed and Base64-encoded; a larger one is decoded once and
// re-encoded as JPEG.
#include <benchmark/benchmark.h>

#include "fixtures.h"
#include "pictures/image.h"

namespace tavrin::pictures {
namespace {

using fixture::makePng;
using fixture::Rgba;

// Smooth gradients with a transparent band: photo-like content.
std::string photo(int side) {
  return makePng(side, side, 4, [side](int x, int y) -> Rgba {
    if (x < side / 4) return {0, 0, 0, 0};
    return {static_cast<std::uint8_t>(x * 255 / side), static_cast<std::uint8_t>(y * 255 / side),
            static_cast<std::uint8_t>((x + y) % 256), 255};
  });
}

void BM_EncodeUnderLimit(benchmark::State& state) {
  std::string png = photo(1100);  // about 4.6 MiB
  for (auto _ : state) {
    auto url = encodeImage(png, "photo.png");
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * png.size());
}
BENCHMARK(BM_EncodeUnderLimit)->Unit(benchmark::kMillisecond);

void BM_ShrinkPhoto(benchmark::State& state) {
  std::string png = photo(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto jpeg = shrinkImage(png);
    if (!jpeg) state.SkipWithError(jpeg.error().message().c_str());
    benchmark::DoNotOptimize(jpeg);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * png.size());
  state.counters["input_MiB"] = static_cast<double>(png.size()) / kMiB;
}
// PNGs of 6.4 MiB (1.7 megapixels) and 34 MiB (9 megapixels).
BENCHMARK(BM_ShrinkPhoto)->Arg(1300)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin::pictures
