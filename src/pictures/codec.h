// Decoding pictures to pixels and encoding pixels as JPEG. Only PNG, JPEG
// and GIF are decoded; other formats are refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tavrin::pictures {

// Pictures with more pixels than this are refused rather than decoded: a
// small compressed file can otherwise ask for gigabytes of memory.
inline constexpr std::int64_t kMaxPixels = 100'000'000;

// 8-bit pixels, row after row, `channels` bytes each (3: RGB, 4: RGBA).
struct Bitmap {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;
};

struct PixelSize {
  int width = 0;
  int height = 0;
};

// Decodes a PNG, JPEG or GIF (its first frame) to RGBA.
Result<Bitmap> DecodeImage(std::string_view bytes);

// Lays an RGBA bitmap over opaque white, giving RGB: transparent areas
// become white and translucent ones are blended with it.
Bitmap FlattenOnWhite(Bitmap rgba);

// Encodes an RGB bitmap as baseline JPEG at the given quality (1 to 100).
Result<std::string> EncodeJpeg(const Bitmap& rgb, int quality);

// Reads only the header of a PNG for its size.
Result<PixelSize> PngSize(std::string_view bytes);

}  // namespace tavrin::pictures
