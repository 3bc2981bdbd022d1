// Arbitrary bytes as a picture sent to the service: unpacking the data
// address, decoding under the pixel limits and cleaning up for reading
// must neither crash, leak, nor take long, and whatever fails says why.
// The first byte picks the path: bytes as a data address, or as the
// picture itself. The reading rules get the bytes as text too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "pictures/photo_text.h"
#include "pictures/picture.h"

namespace {

using namespace tavrin::server;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_picture: %s\n", what);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Small limits keep each run quick; the checks are the same at any size.
  PictureLimits limits;
  limits.maxPixels = 1'000'000;
  limits.maxSide = 4'000;
  limits.workSide = 800;
  std::string bytes(in);
  if (data[0] & 1) {
    auto d = DecodeDataURL(in, limits);
    if (!d) {
      check(!d.error().message().empty() && d.error().find<PictureProblem>(), "silent failure");
      return 0;
    }
    bytes = std::move(d->bytes);
  }
  auto pix = DecodePicture(bytes, limits);
  if (!pix) {
    check(!pix.error().message().empty() && pix.error().find<PictureProblem>(), "silent failure");
  } else {
    CleanInfo info;
    auto clean = CleanForReading(pix->get(), &info, limits);
    if (clean) {
      check(PiecesAround(clean->get(), 0, 0, 40, 40) >= 0, "negative pieces");
    } else {
      check(!clean.error().message().empty(), "silent failure");
    }
  }
  std::vector<ReadLine> lines;
  for (size_t at = 0; at <= in.size();) {
    size_t nl = in.find('\n', at);
    if (nl == std::string_view::npos) nl = in.size();
    lines.push_back({std::string(in.substr(at, nl - at)), static_cast<float>(data[0])});
    at = nl + 1;
  }
  PhotoReading r = InterpretReading(lines);
  check(r.usable == r.why.empty(), "reading without a verdict");
  check(!r.usable || !r.question.empty(), "usable reading with no question");
  for (const auto& q : SplitWorksheet(lines)) check(!q.text.empty(), "empty sheet question");
  return 0;
}
