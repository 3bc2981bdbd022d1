// Pictures attached to questions: loading a file, checking that it is a
// picture, shrinking it when it is too large to send, and packing it as a
// data URL. Every operation blocks its caller and touches no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/strings.h"

namespace tavrin::pictures {

inline constexpr std::int64_t kMiB = 1024 * 1024;
// Files and pictures larger than this are refused outright.
inline constexpr std::int64_t kMaxImageBytes = 36 * kMiB;
// Pictures larger than this are re-encoded as JPEG before sending.
inline constexpr std::int64_t kMaxSendBytes = 5 * kMiB;
// JPEG qualities tried in turn when re-encoding; the first that fits wins.
inline constexpr int kShrinkQualities[] = {85, 65, 45};

struct LoadedImage {
  std::string name;     // what to show: the file's name, or "snip W×H"
  std::string dataURL;  // "data:<type>;base64,<bytes>"
};

// Loads the picture at path (surrounding white space and quotes removed, a
// leading "~/" taken from the home folder) and encodes it for sending.
Result<LoadedImage> LoadImage(std::string_view path);

// Checks that bytes hold a picture, shrinks it when over the sending limit,
// and returns its data URL. name is only used in messages.
Result<std::string> encodeImage(std::string_view bytes, std::string_view name);

// Re-encodes a PNG, JPEG or GIF as a JPEG of at most the sending limit,
// with transparency turned white. Fails with "still too large" when even
// the lowest quality does not fit.
Result<std::string> shrinkImage(std::string_view bytes);

// "~/rest" becomes the home folder joined with rest when the home folder is
// known; any other path is returned unchanged.
std::string expandHome(std::string_view path);

// Reads a whole file, but stops after limit + 1 bytes so that an oversized
// file is noticed without holding all of it. Errors read "<path>: <reason>".
Result<std::string> ReadFileUpTo(const std::string& path, std::int64_t limit);

// Standard Base64 with padding (core's).
using tavrin::EncodeBase64;

// "that image is too large (N MB, the limit is L MB)" for a size in bytes.
std::string TooLargeMessage(std::int64_t bytes, std::int64_t limitBytes);

}  // namespace tavrin::pictures
