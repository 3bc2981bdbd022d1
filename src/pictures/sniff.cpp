#include "pictures/sniff.h"

#include <array>
#include <cstddef>

namespace tavrin::pictures {
namespace {

// A signature: the bytes under the mask must equal the pattern. A zero mask
// byte is a wildcard (the RIFF chunk size of a WebP file, for instance).
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

using namespace std::string_view_literals;

// Windows icons and cursors, BMP, GIF 87a/89a, WebP, PNG and JPEG, tried in
// this order; the first match wins.
constexpr std::array kSignatures = {
    Signature{"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"sv},
    Signature{"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"sv},
    Signature{"BM"sv, "\xFF\xFF"sv, "image/bmp"sv},
    Signature{"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"sv},
    Signature{"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"sv},
    Signature{"RIFF\x00\x00\x00\x00WEBPVP"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
    Signature{"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"sv},
};

bool matches(std::string_view bytes, const Signature& sig) {
  if (bytes.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    auto m = static_cast<unsigned char>(sig.mask[i]);
    if ((b & m) != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view SniffImageType(std::string_view bytes) {
  for (const auto& sig : kSignatures) {
    if (matches(bytes, sig)) return sig.type;
  }
  return {};
}

}  // namespace tavrin::pictures
