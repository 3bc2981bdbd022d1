// Small pictures and files made on the spot for the picture tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::pictures::fixture {

struct Rgba {
  std::uint8_t r, g, b, a;
};

// An uncompressed (stored-deflate) 8-bit PNG; 4 channels with alpha, else 3.
// Its size is predictable: about width × height × channels bytes.
std::string makePng(int width, int height, int channels,
                    const std::function<Rgba(int x, int y)>& pixel);

std::string decodeBase64(std::string_view text);

void writeFile(const std::filesystem::path& path, std::string_view bytes);

// A private folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of this object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tavrin::pictures::fixture
