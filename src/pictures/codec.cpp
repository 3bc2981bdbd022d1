/*
 * Decodes PNG, JPEG and GIF pictures with stb, flattens transparency, writes JPEG and reads a
 * PNG's size from its header alone. DecodeImage delivers four channels, FlattenOnWhite reduces
 * them to three, and EncodeJpeg writes the result. Failures come back as Error values.
 */
#include "pictures/codec.h"

#include <climits>
#include <cstring>

#include "pictures/sniff.h"

// stb is compiled into this file only, with private linkage, so that no
// other library that carries its own copy can clash with it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#pragma clang diagnostic ignored "-Wsign-compare"
#pragma clang diagnostic ignored "-Wimplicit-fallthrough"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
// Makes stb refuse a picture wider or taller than 65536 pixels.
#define STBI_MAX_DIMENSIONS (1 << 16)
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tavrin::pictures {
namespace {

// Mirrors the STBI_ONLY_ macros above: supporting another format means changing both.
bool decodable(std::string_view type) {
  return type == "image/png" || type == "image/jpeg" || type == "image/gif";
}

std::uint32_t bigEndian32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]));
  };
  return u(at) << 24 | u(at + 1) << 16 | u(at + 2) << 8 | u(at + 3);
}

// The write callback given to stb: context is EncodeJpeg's output string. stb delivers the file in
// pieces, so each call appends.
void appendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

}  // namespace

Result<Bitmap> DecodeImage(std::string_view bytes) {
  auto type = SniffImageType(bytes);
  if (!decodable(type)) return fail("image: unknown format");
  // stb takes the length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("image: too large to decode");
  auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  auto len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  // Reads only the header, so the pixel limit is applied before memory for the pixels is
  // allocated.
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) {
    return fail(std::string("image: ") + stbi_failure_reason());
  }
  // Multiplied in 64 bits, since 65536 * 65536 would overflow an int.
  if (static_cast<std::int64_t>(w) * h > kMaxPixels) {
    return fail("image: " + std::to_string(w) + "×" + std::to_string(h) +
                " pixels is more than can be decoded");
  }
  // The final 4 asks for RGBA whatever the file holds. comp still reports the file's own channel
  // count, which is why the Bitmap below is given a literal 4.
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (px == nullptr) return fail(std::string("image: ") + stbi_failure_reason());
  Bitmap out{w, h, 4, {}};
  // The buffer belongs to stb and must go back through stbi_image_free, so the pixels are copied
  // into the Bitmap first.
  out.pixels.assign(px, px + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(px);
  return out;
}

Bitmap FlattenOnWhite(Bitmap rgba) {
  // A picture without four channels comes back unchanged, so flattening twice does no harm.
  if (rgba.channels != 4) return rgba;
  auto& p = rgba.pixels;
  std::size_t n = static_cast<std::size_t>(rgba.width) * rgba.height;
  // Written in place: pixel i's three output bytes never pass its input.
  for (std::size_t i = 0; i < n; ++i) {
    unsigned a = p[4 * i + 3];
    for (int c = 0; c < 3; ++c) {
      unsigned v = p[4 * i + c];
      // Blends with white by alpha, with 127 added to round to nearest: black at alpha 128 gives
      // (0 + 32385 + 127) / 255 = 127. Alpha 0 gives 255 and alpha 255 gives v itself.
      p[3 * i + c] = static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
    }
  }
  p.resize(3 * n);
  p.shrink_to_fit();
  rgba.channels = 3;
  return rgba;
}

Result<std::string> EncodeJpeg(const Bitmap& rgb, int quality) {
  std::string out;
  // Empty sizes are refused before stb is called. When encoding fails, whatever was already
  // appended to out is dropped.
  if (rgb.width <= 0 || rgb.height <= 0 ||
      !stbi_write_jpg_to_func(appendBytes, &out, rgb.width, rgb.height, rgb.channels,
                              rgb.pixels.data(), quality)) {
    return fail("jpeg: can't encode the picture");
  }
  return out;
}

Result<PixelSize> PngSize(std::string_view bytes) {
  // Signature (8 bytes), then the IHDR chunk: length 13, type, width, height.
  if (bytes.size() < 8 || SniffImageType(bytes) != "image/png") {
    return fail("png: invalid format: not a PNG file");
  }
  // Height, the last field read, ends at byte 24: 8 for the signature, then 4 each for length,
  // type, width and height.
  if (bytes.size() < 24) return fail("png: unexpected end of file");
  if (bigEndian32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") {
    return fail("png: invalid format: missing the IHDR header");
  }
  auto w = bigEndian32(bytes, 16), h = bigEndian32(bytes, 20);
  // The fields are unsigned 32-bit, so a value such as 0x80000000 must be refused before the casts
  // to int.
  if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX) {
    return fail("png: invalid format: bad image size");
  }
  return PixelSize{static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace tavrin::pictures
