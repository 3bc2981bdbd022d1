// Pictures sent to the service: unpacking a data address, decoding the
// picture within fixed limits, and cleaning it up for reading (greyscale,
// a good text height, black on white, straightened). Nothing here keeps
// state; every function may run on any thread.
//
// Hostile pictures are expected: the size a picture claims is checked from
// its header before anything is decoded, so a small file that unpacks to
// gigabytes is refused without being unpacked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

struct Pix;

namespace tavrin::server {

// Why a picture could not be read; the detail of the errors below.
enum class PictureProblem {
  NotAPicture,  // not a data address, not Base64, not an image, or broken
  TooLarge,     // more bytes or pixels than the limits allow
  Busy,         // every reader is taken and the queue is full
  TooSlow,      // reading took longer than its time limit
  NoText,       // a picture, but of no printed text
};

struct PictureLimits {
  size_t maxBytes = 40u << 20;     // the picture's bytes, after Base64
  int64_t maxPixels = 40'000'000;  // width × height, before decoding
  int maxSide = 20'000;            // pixels along either side
  int workSide = 3'000;            // larger pictures are scaled down first
  int maxScans = 100;              // scans of a (progressive) JPEG, each a pass over it all
};

// An error with a PictureProblem detail.
Error PictureError(PictureProblem problem, std::string message);

// The bytes and media type of "data:<type>;base64,<bytes>".
struct PictureData {
  std::string mediaType;
  std::string bytes;
};
Result<PictureData> DecodeDataURL(std::string_view url, const PictureLimits& limits = {});

struct PixDeleter {
  void operator()(Pix* p) const;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Decodes a PNG, JPEG, GIF, WebP or BMP picture after checking the size its
// header claims against the limits.
Result<PixPtr> DecodePicture(std::string_view bytes, const PictureLimits& limits = {});

// What cleaning did, for tests and benchmarks.
struct CleanInfo {
  float scale = 1;     // the factor applied to the decoded picture
  float skew = 0;      // degrees turned back
  int textHeight = 0;  // the typical glyph height found before scaling
  float skewConfidence = 0;
  int pieces = 0;  // dark connected pieces after cleaning
  float ink = 0;   // the share of dark pixels after cleaning
};

// A one-bit picture ready for reading: greyscale, transparency made white,
// scaled so that printed text is about kGlyphHeight pixels high, background
// evened out and thresholded, and turned back when it is slightly skewed.
inline constexpr int kGlyphHeight = 36;
inline constexpr int kMostPieces = 4000;
inline constexpr float kMostInk = 0.3f;
Result<PixPtr> CleanForReading(Pix* picture, CleanInfo* info = nullptr,
                               const PictureLimits& limits = {});

// The number of pieces of ink (ignoring specks) in a one-bit picture's
// box from (left, top) to (right, bottom), taken a little taller than the
// box so that marks just above and below a sign are seen with it.
int PiecesAround(Pix* bin, int left, int top, int right, int bottom);

// Silences the imaging library's messages on standard error (it writes one
// for every broken picture). Safe to call more than once.
void QuietPictureLibrary();

}  // namespace tavrin::server
