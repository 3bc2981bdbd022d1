/*
 * Writes PNG files byte by byte without a picture library, decodes base64, and ties temporary
 * folders and environment variables to the life of an object. In makePng the pixel callback fills
 * rows, the rows go into stored deflate blocks, and chunk frames the result with lengths and
 * checksums.
 */
#include "fixtures.h"

#include <stdlib.h>

#include <array>
#include <fstream>
#include <stdexcept>

namespace tavrin::pictures::fixture {
namespace {

std::uint32_t crc32(std::string_view data) {
  // Built on the first call and then reused. Entry n is byte n after eight single-bit steps, which
  // lets the loop below take a whole byte at a time.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put32(std::string& out, std::uint32_t v) {
  // High byte first, as PNG and the zlib trailer need: 800 is written as 00 00 03 20.
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void chunk(std::string& png, std::string_view type, std::string_view data) {
  // The length counts data alone, while the checksum covers type and data but not the length.
  put32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  png += body;
  put32(png, crc32(body));
}

}  // namespace

std::string makePng(int width, int height, int channels,
                    const std::function<Rgba(int x, int y)>& pixel) {
  std::string raw;
  // A row is one filter byte plus its pixels: 3 × 2 with 4 channels takes 2 × 13 = 26 bytes.
  raw.reserve(static_cast<std::size_t>(height) * (1 + width * channels));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      Rgba p = pixel(x, y);
      raw += static_cast<char>(p.r);
      raw += static_cast<char>(p.g);
      raw += static_cast<char>(p.b);
      if (channels == 4) raw += static_cast<char>(p.a);
    }
  }
  // zlib stream of stored blocks, then the Adler-32 of the raw bytes.
  std::string z = "\x78\x01";
  // A stored block has a 16-bit length, hence at most 65535 bytes. The at == 0 test gives even
  // empty data its one final block.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    bool last = at + n >= raw.size();
    // 1 marks the final block. The length follows low byte first, then its complement: 26 is
    // written as 1A 00 E5 FF.
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    if (last) break;
  }
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, b << 16 | a);

  std::string png = "\x89PNG\r\n\x1A\n";
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(width));
  put32(ihdr, static_cast<std::uint32_t>(height));
  ihdr += '\x08';                                    // bit depth
  ihdr += static_cast<char>(channels == 4 ? 6 : 2);  // RGBA or RGB
  ihdr += std::string("\0\0\0", 3);                  // deflate, adaptive filters, no interlace
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

std::string decodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    throw std::invalid_argument("not base64");
  };
  if (text.size() % 4 != 0) throw std::invalid_argument("base64 length");
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // '=' shifts in zero bits and pad tells how many of the three bytes to drop: "Zg==" gives
    // 0x660000, of which only 'f' is kept.
    std::uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      v <<= 6;
      if (c == '=') {
        ++pad;
      } else {
        v |= static_cast<std::uint32_t>(value(c));
      }
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>(v >> 8);
    if (pad < 1) out += static_cast<char>(v);
  }
  return out;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this covers it too.
  if (!f) throw std::runtime_error("can't write " + path.string());
}

TempDir::TempDir() {
  std::string templ =
      (std::filesystem::temp_directory_path() / "tavrin-pictures-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
  // name.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error_code form doesn't throw for file system errors, which would end the program from a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // Copied before setenv can change what the pointer refers to. old_ stays unset if there was no
  // variable, which the destructor tells apart from an empty value.
  if (const char* old = ::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace tavrin::pictures::fixture
