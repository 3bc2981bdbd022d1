/*
 * Turns a picture file, or picture bytes already in memory, into a data URL whose payload before
 * Base64 is at most kMaxSendBytes. LoadImage tidies the path, measures and reads the file, then
 * passes the bytes to encodeImage, which identifies them by signature and calls shrinkImage only
 * when they exceed that limit. Failures come back as Result errors, and callers add context to
 * them on the way up.
 */
#include "pictures/image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/ascii.h"
#include "pictures/codec.h"
#include "pictures/sniff.h"
#include "platform/folders.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace tavrin::pictures {
namespace {

namespace fs = std::filesystem;

// System error texts read as lower-case fragments, like the messages they end.
fs::path toPath(const std::string& utf8) {
#ifdef _WIN32
  // A plain narrow string would be read in the system's code page; char8_t text is taken as UTF-8.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return fs::path(utf8);
#endif
}

std::string systemError(const std::string& path, int err) {
  return path + ": " + platform::ErrnoText(err);
}

// Strips any run of either quote character from both ends, matched or not; text made only of
// quotes gives an empty view.
std::string_view trimQuotes(std::string_view s) {
  auto b = s.find_first_not_of("\"'");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of("\"'");
  return s.substr(b, e - b + 1);
}

// The path's last element, ignoring trailing separators.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.find_last_of('/');
  // The size test keeps "/" whole. "/a/b.png/" has lost its last slash by now, so the cut after
  // index 2 leaves "b.png".
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
#ifdef _WIN32
  auto back = path.find_last_of('\\');
  // Cuts again, so mixed separators work: "C:/a\b.png" is "a\b.png" here and becomes "b.png".
  if (back != std::string_view::npos) path.remove_prefix(back + 1);
#endif
  return path.empty() ? std::string(".") : std::string(path);
}

std::string homeFolder() {
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
  return home ? home : "";
#else
  // An empty HOME counts as unset, and the password database is asked instead.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::string buf(16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  // pw_dir points into buf, so it must be copied into the returned string before buf goes away.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "";
#endif
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<std::string> ReadFileUpTo(const std::string& path, std::int64_t limit) {
#ifdef _WIN32
  std::unique_ptr<std::FILE, FileCloser> f(_wfopen(toPath(path).c_str(), L"rb"));
#else
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
#endif
  if (!f) return fail(systemError(path, errno));
  std::string data;
  char buf[1 << 16];
  // The size is checked only between 64 KiB blocks, so the result may pass limit by up to one
  // block. That still counts as success; callers must compare the size themselves.
  while (static_cast<std::int64_t>(data.size()) <= limit) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    data.append(buf, n);
    // A short read means end of file or an error, and only ferror tells them apart.
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return fail(systemError(path, errno ? errno : EIO));
      break;
    }
  }
  return data;
}

std::string TooLargeMessage(std::int64_t bytes, std::int64_t limitBytes) {
  return "that image is too large (" + std::to_string(bytes / kMiB) + " MB, the limit is " +
         std::to_string(limitBytes / kMiB) + " MB)";
}

std::string expandHome(std::string_view path) {
  if (!path.starts_with("~/")) return std::string(path);
  std::string home = homeFolder();
  if (home.empty()) return std::string(path);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Avoids a doubled slash: "/home/a" gives "/home/a/rest", while a home of "/" gives "/rest".
  if (home != "/") home += '/';
  return home + std::string(path.substr(2));
}

// Decoding and flattening happen once; each quality then encodes the same pixels, at unchanged
// width and height.
Result<std::string> shrinkImage(std::string_view bytes) {
  auto decoded = DecodeImage(bytes);
  if (!decoded) return fail(decoded.error());
  Bitmap rgb = FlattenOnWhite(std::move(*decoded));
  for (int quality : kShrinkQualities) {
    auto jpeg = EncodeJpeg(rgb, quality);
    if (!jpeg) return fail(jpeg.error());
    if (static_cast<std::int64_t>(jpeg->size()) <= kMaxSendBytes) return std::move(*jpeg);
  }
  return fail("still too large");
}

Result<std::string> encodeImage(std::string_view bytes, std::string_view name) {
  auto size = static_cast<std::int64_t>(bytes.size());
  if (size > kMaxImageBytes) return fail(TooLargeMessage(size, kMaxImageBytes));
  std::string type(SniffImageType(bytes));
  if (type.empty()) return fail(std::string(name) + " doesn't look like an image");
  // Declared outside the block because bytes may become a view of it and is still read in the
  // return statement.
  std::string shrunk;
  // Types that DecodeImage refuses, such as WebP or BMP, pass unchanged up to this limit but fail
  // above it.
  if (size > kMaxSendBytes) {
    auto small = shrinkImage(bytes);
    if (!small) return fail(Error::caused(TooLargeMessage(size, kMaxSendBytes), small.error()));
    shrunk = std::move(*small);
    bytes = shrunk;
    type = "image/jpeg";
  }
  return "data:" + type + ";base64," + EncodeBase64(bytes);
}

Result<LoadedImage> LoadImage(std::string_view path) {
  std::string p = expandHome(trimQuotes(TrimAsciiSpace(path)));
  std::error_code ec;
  auto status = fs::status(toPath(p), ec);
  if (ec) return fail("can't open image: " + systemError(p, ec.value()));
  std::int64_t size = 0;
  // Only regular files have a meaningful size; anything else stays at 0 here and is bounded by the
  // read below.
  if (fs::is_regular_file(status)) {
    auto n = fs::file_size(toPath(p), ec);
    if (ec) return fail("can't open image: " + systemError(p, ec.value()));
    size = static_cast<std::int64_t>(n);
  }
  if (size > kMaxImageBytes) return fail(TooLargeMessage(size, kMaxImageBytes));
  // Read at most one byte past the limit: a file that grew after it was
  // measured is still refused by the size check in encodeImage.
  auto data = ReadFileUpTo(p, kMaxImageBytes);
  if (!data) return fail("can't read image: " + data.error().message());
  std::string name = baseName(p);
  auto url = encodeImage(*data, name);
  if (!url) return fail(url.error());
  return LoadedImage{std::move(name), std::move(*url)};
}

}  // namespace tavrin::pictures
