// Recognising pictures by their first bytes rather than by their names.
#pragma once

#include <string_view>

namespace tavrin::pictures {

// The image type whose signature the bytes begin with ("image/png",
// "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/x-icon"),
// or an empty view when they match no known picture signature. Only the
// first few bytes are looked at.
std::string_view SniffImageType(std::string_view bytes);

}  // namespace tavrin::pictures
