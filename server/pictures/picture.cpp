// Decoding and cleaning pictures for reading. Leptonica does the imaging;
// the checks before it decodes anything are ours.
#include "pictures/picture.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

namespace tavrin::server {
namespace {

std::unexpected<Error> problem(PictureProblem p, std::string message) {
  return std::unexpected(PictureError(p, std::move(message)));
}

// Standard Base64 (padding optional, line breaks ignored).
bool decodeBase64(std::string_view in, std::string& out) {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(abc[i])] = static_cast<int8_t>(i);
    return t;
  }();
  out.clear();
  out.reserve(in.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char ch : in) {
    if (ch == '\r' || ch == '\n') continue;
    if (ch == '=') {
      ++pad;
      continue;
    }
    if (pad > 0) return false;  // data after padding
    int v = table[static_cast<unsigned char>(ch)];
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return pad <= 2 && bits < 6;
}

// The part of a GIF that is read: its screen and its first picture, up to
// where that picture's data ends. The imaging library decodes every frame
// of an animation (allocating each one's raster) to keep only the first,
// so the rest is cut off before it decodes anything; the first frame's
// size is then all the pixels the picture costs.
struct GifFirstFrame {
  int64_t pixels = 0;  // the larger of the screen and the first frame
  int side = 0;
  size_t end = 0;  // bytes up to the end of the first frame's data
};

bool gifFirstFrame(std::string_view b, GifFirstFrame& out) {
  auto u8 = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  auto u16 = [&](size_t i) { return static_cast<int>(u8(i) | (u8(i + 1) << 8)); };
  if (b.size() < 13) return false;
  out.pixels = static_cast<int64_t>(u16(6)) * u16(8);
  out.side = std::max(u16(6), u16(8));
  out.end = b.size();
  size_t i = 13;
  if (u8(10) & 0x80) i += 3u * (1u << ((u8(10) & 7) + 1));
  auto skipBlocks = [&](size_t& at) {
    while (at < b.size()) {
      size_t n = u8(at);
      at += 1 + n;
      if (n == 0) return true;
    }
    return false;
  };
  while (i < b.size()) {
    unsigned char tag = u8(i);
    if (tag == 0x3b) return true;
    if (tag == 0x21) {
      i += 2;
      if (!skipBlocks(i)) return true;  // truncated: the decoder stops there too
    } else if (tag == 0x2c) {
      if (i + 10 > b.size()) return true;
      int w = u16(i + 5), h = u16(i + 7);
      out.pixels = std::max(out.pixels, static_cast<int64_t>(w) * h);
      out.side = std::max({out.side, w, h});
      unsigned char flags = u8(i + 9);
      i += 10;
      if (flags & 0x80) i += 3u * (1u << ((flags & 7) + 1));
      i += 1;  // the LZW code size
      if (skipBlocks(i)) out.end = std::min(i, b.size());
      return true;
    } else {
      return true;
    }
  }
  return true;
}

// The scans of a JPEG, counted up to `most` + 1. A progressive JPEG is
// decoded scan by scan, each a pass over the whole picture, so thousands of
// empty scans in a small file hold the reader for minutes; a photo has a
// dozen at most.
int jpegScans(std::string_view b, int most) {
  auto u8 = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  // Bytes the decoder passes over looking for the next marker: a scan's
  // coded data or junk, fill bytes, stuffed zeros and restart markers.
  auto passed = [&](size_t i) {
    unsigned char m = u8(i + 1);
    return u8(i) != 0xff || m == 0 || m == 0xff || m == 0x01 || (m >= 0xd0 && m <= 0xd7);
  };
  int scans = 0;
  size_t i = 2;  // after the start of image
  while (scans <= most) {
    while (i + 1 < b.size() && passed(i)) ++i;
    if (i + 3 >= b.size() || u8(i + 1) == 0xd9) break;  // the end of the image
    if (u8(i + 1) == 0xda) ++scans;
    i += 2 + ((static_cast<size_t>(u8(i + 2)) << 8) | u8(i + 3));
  }
  return scans;
}

PIX* grey8(PIX* pix) {
  if (pixGetSpp(pix) == 4 && pixGetDepth(pix) == 32) {
    // Transparency becomes white, as the client's shrinking does.
    PIX* flat = pixAlphaBlendUniform(pix, 0xffffff00);
    if (!flat) return nullptr;
    PIX* g = pixConvertTo8(flat, 0);
    pixDestroy(&flat);
    return g;
  }
  return pixConvertTo8(pix, 0);
}

// Scales a greyscale picture by f: area mapping down, linear interpolation up.
PIX* scaleGrey(PIX* g, float f) {
  if (std::fabs(f - 1.0f) < 0.02f) return pixClone(g);
  if (f < 1.0f) return pixScaleAreaMap(g, f, f);
  return pixScaleGrayLI(g, f, f);
}

// Evens out uneven lighting, then thresholds at Otsu's level over the whole
// picture.
PIX* binarize(PIX* g) {
  PIX* norm = pixBackgroundNormSimple(g, nullptr, nullptr);
  PIX* src = norm ? norm : g;
  PIX* bin = nullptr;
  int w = pixGetWidth(src), h = pixGetHeight(src);
  if (pixOtsuAdaptiveThreshold(src, w, h, 0, 0, 0.1f, nullptr, &bin) != 0) bin = nullptr;
  if (!bin) bin = pixThresholdToBinary(src, 160);
  if (norm) pixDestroy(&norm);
  return bin;
}

// The typical height of a glyph: the median height of the dark connected
// pieces that are neither specks nor large blobs. 0 when there are too few.
int glyphHeight(PIX* bin) {
  BOXA* boxes = pixConnCompBB(bin, 8);
  if (!boxes) return 0;
  int n = boxaGetCount(boxes), ph = pixGetHeight(bin);
  std::vector<int> hs;
  hs.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    l_int32 x, y, w, h;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) != 0) continue;
    if (h >= 6 && h <= ph / 2 && w <= 4 * h && w >= 2) hs.push_back(h);
  }
  boxaDestroy(&boxes);
  if (hs.size() < 3) return 0;
  auto mid = hs.begin() + static_cast<std::ptrdiff_t>(hs.size() / 2);
  std::nth_element(hs.begin(), mid, hs.end());
  return *mid;
}

}  // namespace

Error PictureError(PictureProblem p, std::string message) {
  return Error::with(std::move(message), p);
}

void PixDeleter::operator()(Pix* p) const {
  pixDestroy(&p);
}

int PiecesAround(Pix* bin, int left, int top, int right, int bottom) {
  int w = right - left, h = bottom - top;
  if (!bin || w <= 0 || h <= 0) return 0;
  int grow = std::max(h / 2, 2);
  BOX* box = boxCreate(left, top - grow, w, h + 2 * grow);
  if (!box) return 0;
  PIX* part = pixClipRectangle(bin, box, nullptr);
  boxDestroy(&box);
  if (!part) return 0;
  int pieces = 0;
  if (BOXA* boxes = pixConnCompBB(part, 8)) {
    int speck = std::max(2, h / 8);
    for (int i = 0; i < boxaGetCount(boxes); ++i) {
      l_int32 x, y, bw, bh;
      if (boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh) == 0 && (bw > speck || bh > speck))
        ++pieces;
    }
    boxaDestroy(&boxes);
  }
  pixDestroy(&part);
  return pieces;
}

void QuietPictureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

Result<PictureData> DecodeDataURL(std::string_view url, const PictureLimits& limits) {
  constexpr std::string_view kData = "data:";
  if (url.substr(0, kData.size()) != kData)
    return problem(PictureProblem::NotAPicture, "the picture isn't a data address");
  size_t comma = url.find(',');
  if (comma == std::string_view::npos)
    return problem(PictureProblem::NotAPicture, "the picture's data address has no data");
  std::string_view head = url.substr(kData.size(), comma - kData.size());
  std::string_view body = url.substr(comma + 1);
  constexpr std::string_view kB64 = ";base64";
  if (head.size() < kB64.size() || head.substr(head.size() - kB64.size()) != kB64)
    return problem(PictureProblem::NotAPicture, "the picture's data address isn't Base64");
  if (body.size() / 4 * 3 > limits.maxBytes)
    return problem(PictureProblem::TooLarge, "the picture is too large to read");
  PictureData out;
  out.mediaType = std::string(head.substr(0, head.size() - kB64.size()));
  if (!decodeBase64(body, out.bytes))
    return problem(PictureProblem::NotAPicture, "the picture's data isn't valid Base64");
  return out;
}

Result<PixPtr> DecodePicture(std::string_view bytes, const PictureLimits& limits) {
  QuietPictureLibrary();
  if (bytes.size() > limits.maxBytes)
    return problem(PictureProblem::TooLarge, "the picture is too large to read");
  if (bytes.size() < 8) return problem(PictureProblem::NotAPicture, "that isn't a picture");
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  l_int32 format = IFF_UNKNOWN;
  if (findFileFormatBuffer(data, &format) != 0) format = IFF_UNKNOWN;
  switch (format) {
    case IFF_BMP:
    case IFF_JFIF_JPEG:
    case IFF_PNG:
    case IFF_GIF:
    case IFF_WEBP:
      break;
    default:
      return problem(PictureProblem::NotAPicture,
                     "that isn't a picture this service reads (PNG, JPEG, GIF, WebP or BMP)");
  }
  l_int32 w = 0, h = 0;
  int64_t pixels = 0;
  int side = 0;
  std::string firstFrame;
  if (format == IFF_GIF) {
    // The imaging library reads a whole GIF even for its header, so its
    // first frame is measured here, and only that frame is decoded.
    GifFirstFrame gif;
    if (!gifFirstFrame(bytes, gif))
      return problem(PictureProblem::NotAPicture, "the picture is damaged and can't be read");
    pixels = gif.pixels;
    side = gif.side;
    if (gif.end < bytes.size()) {
      firstFrame.reserve(gif.end + 1);
      firstFrame.append(bytes.substr(0, gif.end)).push_back('\x3b');  // the trailer
      data = reinterpret_cast<const l_uint8*>(firstFrame.data());
      bytes = firstFrame;
    }
  } else {
    l_int32 fmt = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(data, bytes.size(), &fmt, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 ||
        h <= 0)
      return problem(PictureProblem::NotAPicture, "the picture is damaged and can't be read");
    pixels = static_cast<int64_t>(w) * h;
    side = std::max(w, h);
  }
  if (format == IFF_JFIF_JPEG) {
    if (jpegScans(bytes, limits.maxScans) > limits.maxScans)
      return problem(PictureProblem::NotAPicture, "the picture is a JPEG of more than " +
                                                      std::to_string(limits.maxScans) +
                                                      " scans, which this service doesn't read");
  }
  if (pixels > limits.maxPixels || side > limits.maxSide)
    return problem(
        PictureProblem::TooLarge,
        "the picture is too large to read (" + std::to_string((pixels + 500'000) / 1'000'000) +
            " million pixels, the limit is " + std::to_string(limits.maxPixels / 1'000'000) + ")");
  PIX* pix = nullptr;
  if (format == IFF_JFIF_JPEG) {
    // Large photos are decoded at a half or a quarter of their size, which
    // is far quicker and still leaves printed text plenty of pixels.
    int reduction = 1;
    while (reduction < 4 && std::max(w, h) / (reduction * 2) >= limits.workSide) reduction *= 2;
    l_int32 warnings = 0;
    pix = pixReadMemJpeg(data, bytes.size(), 0, reduction, &warnings, 0);
  } else {
    pix = pixReadMem(data, bytes.size());
  }
  if (!pix) return problem(PictureProblem::NotAPicture, "the picture is damaged and can't be read");
  return PixPtr(pix);
}

Result<PixPtr> CleanForReading(Pix* picture, CleanInfo* info, const PictureLimits& limits) {
  QuietPictureLibrary();
  CleanInfo local;
  CleanInfo& ci = info ? *info : local;
  if (!picture) return problem(PictureProblem::NotAPicture, "no picture");
  PixPtr grey(grey8(picture));
  if (!grey) return problem(PictureProblem::NotAPicture, "the picture can't be turned to grey");
  int w = pixGetWidth(grey.get()), h = pixGetHeight(grey.get());
  if (w < 8 || h < 8)
    return problem(PictureProblem::NotAPicture, "the picture is too small to read");
  // Work on at most workSide pixels along the longer side.
  float first =
      std::min(1.0f, static_cast<float>(limits.workSide) / static_cast<float>(std::max(w, h)));
  PixPtr work(scaleGrey(grey.get(), first));
  if (!work) return problem(PictureProblem::NotAPicture, "the picture can't be scaled");
  grey.reset();
  PixPtr bin(binarize(work.get()));
  if (!bin) return problem(PictureProblem::NotAPicture, "the picture can't be thresholded");
  // Scale so that glyphs come out about kGlyphHeight high, which is where
  // the reader does best; a picture with no clear glyphs keeps its size.
  int glyph = glyphHeight(bin.get());
  ci.textHeight = glyph;
  float second = 1.0f;
  if (glyph > 0) second = std::clamp(static_cast<float>(kGlyphHeight) / glyph, 0.25f, 4.0f);
  // Never grow past the working size along the longer side.
  float maxGrow = static_cast<float>(limits.workSide) * 1.5f /
                  static_cast<float>(std::max(pixGetWidth(work.get()), pixGetHeight(work.get())));
  second = std::min(second, std::max(1.0f, maxGrow));
  ci.scale = first * second;
  if (std::fabs(second - 1.0f) >= 0.05f) {
    PixPtr scaled(scaleGrey(work.get(), second));
    if (!scaled) return problem(PictureProblem::NotAPicture, "the picture can't be scaled");
    PixPtr b2(binarize(scaled.get()));
    if (!b2) return problem(PictureProblem::NotAPicture, "the picture can't be thresholded");
    bin = std::move(b2);
  }
  // Specks smaller than a full stop at this size are noise.
  PIX* clean = pixSelectBySize(bin.get(), 3, 3, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GTE, nullptr);
  if (clean) bin.reset(clean);
  // A picture of print has at most a few thousand glyphs; one with far more
  // dark pieces is a texture or noise, which the reader would spend
  // seconds on for nothing.
  if (BOXA* boxes = pixConnCompBB(bin.get(), 8)) {
    ci.pieces = boxaGetCount(boxes);
    boxaDestroy(&boxes);
  }
  l_int32 dark = 0;
  pixCountPixels(bin.get(), &dark, nullptr);
  ci.ink = static_cast<float>(dark) /
           static_cast<float>(pixGetWidth(bin.get()) * pixGetHeight(bin.get()));
  // Print leaves most of a page white; a picture that is mostly dark after
  // cleaning (a texture, noise, a photo of something else) is no page.
  if (ci.pieces > kMostPieces || ci.ink > kMostInk)
    return problem(PictureProblem::NoText, "the picture has no printed text");
  // Straighten a slightly turned page (up to the search's few degrees),
  // when the lines are clear enough for the angle to be trusted: a single
  // short line gives a poor estimate, and turning it by a wrong angle
  // hurts more than a small true skew.
  l_float32 angle = 0, conf = 0;
  if (pixFindSkew(bin.get(), &angle, &conf) == 0 && conf >= 6.0f && std::fabs(angle) >= 0.3f) {
    PIX* straight = pixRotate(bin.get(), -angle * 3.14159265f / 180.0f, L_ROTATE_AREA_MAP,
                              L_BRING_IN_WHITE, 0, 0);
    if (straight) {
      bin.reset(straight);
      ci.skew = angle;
    }
  }
  ci.skewConfidence = conf;
  return bin;
}

}  // namespace tavrin::server
