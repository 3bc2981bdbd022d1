/*
 * Follows a picture from a path or raw bytes to a data URL: signature check, path handling, size
 * limits, and re-encoding as JPEG once it is over the sending limit. Inputs are made by makePng or
 * are bare signatures with filler. payload takes the resulting URLs apart with the fixture's own
 * base64 decoder, not with the code under test. The LoadImageTest cases work on real files in a
 * temporary folder, and one of them loads from a forked child that has no right to read.
 */
#include "pictures/image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fixtures.h"
#include "pictures/codec.h"
#include "pictures/sniff.h"

namespace tavrin::pictures {
namespace {

using namespace std::string_literals;
using fixture::decodeBase64;
using fixture::makePng;
using fixture::Rgba;
using fixture::ScopedEnv;
using fixture::TempDir;
using fixture::writeFile;

// The bytes inside a data URL of the given type, or a failure.
std::string payload(const std::string& dataURL, const std::string& type) {
  std::string prefix = "data:" + type + ";base64,";
  // Only the first 40 characters are shown on failure, as a URL may run to megabytes.
  EXPECT_TRUE(dataURL.starts_with(prefix)) << dataURL.substr(0, 40);
  // EXPECT_TRUE records a failure but goes on, so this return is what keeps a wrong prefix from
  // being cut off and decoded.
  if (!dataURL.starts_with(prefix)) return {};
  return decodeBase64(std::string_view(dataURL).substr(prefix.size()));
}

TEST(Sniff, RecognisesPictureSignaturesOnly) {
  // The s suffix keeps embedded zero bytes; without it the conversion to std::string would stop at
  // the first one.
  struct Case {
    std::string bytes;
    std::string_view type;
  } cases[] = {
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"GIF87a\x01\0"s, "image/gif"},
      {"GIF89a"s, "image/gif"},
      {"RIFF\x24\x10\0\0WEBPVP8 "s, "image/webp"},
      {"BM\x36\0\0\0"s, "image/bmp"},
      {"\0\0\1\0\1\0"s, "image/x-icon"},
      {"\0\0\2\0\1\0"s, "image/x-icon"},
      // Near misses and other kinds of content.
      {"RIFF\x24\x10\0\0WAVEfmt "s, ""},
      {"RIFF\x24\x10\0\0WEBP"s, ""},  // cut short before "VP"
      {"GIF88a"s, ""},
      {"\x89PNG\r\n"s, ""},
      {" \x89PNG\r\n\x1A\n"s, ""},  // no leading bytes are skipped for pictures
      {"<html><img src=x.png>"s, ""},
      {"%PDF-1.7"s, ""},
      {"just some notes\n"s, ""},
      {""s, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SniffImageType(c.bytes), c.type) << ::testing::PrintToString(c.bytes);
}

TEST(Base64, StandardAlphabetWithPadding) {
  // The third-to-last kind of row, FF FE FD, splits into the six-bit values 63, 63, 59 and 61,
  // which are '/', '/', '7' and '9'; it covers the end of the alphabet.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\xFD"s, "//79"},
      {"\0\0"s, "AAA="},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeBase64(c.in), c.out) << c.in;
}

TEST(ExpandHome, OnlyALeadingTildeSlash) {
  // HOME ends in a slash here, which must not be doubled when the rest of the path is joined on.
  ScopedEnv home("HOME", "/home/sam/");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"~/Pictures/a.png", "/home/sam/Pictures/a.png"},
      {"~/", "/home/sam/"},
      {"~", "~"},
      {"~sam/a.png", "~sam/a.png"},
      {"a/~/b.png", "a/~/b.png"},
      {"/abs/a.png", "/abs/a.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(expandHome(c.in), c.out) << c.in;
}

TEST(EncodeImage, SmallPicturesGoByteForByte) {
  // Only the signature matters below the sending limit: nothing is decoded,
  // so even a picture cut short is sent as it is, under its own type.
  std::string png = makePng(3, 2, 4, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x * 80), static_cast<std::uint8_t>(y * 90), 7, 200};
  });
  auto url = encodeImage(png, "tiny.png");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(payload(*url, "image/png"), png);

  // Six signature bytes and the filler come to exactly kMaxSendBytes, which must still be
  // accepted.
  std::string exactlyAtLimit = "GIF89a" + std::string(kMaxSendBytes - 6, 'x');
  url = encodeImage(exactlyAtLimit, "big.gif");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(payload(*url, "image/gif"), exactlyAtLimit);
}

TEST(EncodeImage, RefusesWhatIsNotAPicture) {
  // The bytes decide, not the .png in the name; the name only serves the message.
  auto url = encodeImage("x = 1\ny = 2\n", "notes.png");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "notes.png doesn't look like an image");
}

TEST(EncodeImage, OversizedPicturesThatCannotBeShrunkAreRefused) {
  // WebP and BMP are pictures, but only PNG, JPEG and GIF are re-encoded; a
  // PNG one byte over the limit that does not decode fails the same way.
  struct Case {
    std::string head;
    std::int64_t size;
    const char* message;
  } cases[] = {
      {"RIFF\x24\x10\0\0WEBPVP8 "s, 6 * kMiB, "that image is too large (6 MB, the limit is 5 MB)"},
      {"BM\x36\0\0\0"s, 6 * kMiB, "that image is too large (6 MB, the limit is 5 MB)"},
      {"\x89PNG\r\n\x1A\n"s, kMaxSendBytes + 1,
       "that image is too large (5 MB, the limit is 5 MB)"},
      {"\xFF\xD8\xFF"s, kMaxImageBytes + 1, "that image is too large (36 MB, the limit is 36 MB)"},
  };
  // Sizes are shown in whole megabytes, so one byte over the sending limit reads as 5 MB against 5
  // MB. The JPEG row is over kMaxImageBytes and so names that larger limit instead.
  for (const auto& c : cases) {
    // The filler makes up the rest, so that c.size is the total with the head included.
    std::string bytes = c.head + std::string(c.size - c.head.size(), '\x5A');
    auto url = encodeImage(bytes, "picture");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message(), c.message);
  }
}

// A 6 MiB photo-like PNG: a transparent band, an opaque red band and a
// half-transparent blue band over smooth gradients.
std::string transparentPhoto(int side) {
  return makePng(side, side, 4, [side](int x, int y) -> Rgba {
    // shade runs from 0 at the top to 39 at the bottom, so the middle band's red goes from 200 to
    // 209. With side 1300 the bands start at columns 0, 433 and 866.
    auto shade = static_cast<std::uint8_t>(y * 40 / side);
    if (x < side / 3) return {0, 0, 0, 0};
    if (x < 2 * side / 3) return {static_cast<std::uint8_t>(200 + shade / 4), 30, 30, 255};
    return {0, 0, 255, 128};
  });
}

TEST(EncodeImage, LargePngBecomesJpegOnWhite) {
  // 1300 rows of 1 + 1300 × 4 bytes make 6,761,300 bytes, plus a little framing: over the sending
  // limit, but far below kMaxImageBytes.
  std::string png = transparentPhoto(1300);
  ASSERT_GT(static_cast<std::int64_t>(png.size()), 6 * kMiB);
  ASSERT_LT(static_cast<std::int64_t>(png.size()), 7 * kMiB);

  auto url = encodeImage(png, "photo.png");
  ASSERT_TRUE(url) << url.error().message();
  std::string jpeg = payload(*url, "image/jpeg");
  EXPECT_LE(static_cast<std::int64_t>(jpeg.size()), kMaxSendBytes);
  EXPECT_EQ(SniffImageType(jpeg), "image/jpeg");

  auto back = DecodeImage(jpeg);
  ASSERT_TRUE(back) << back.error().message();
  // The picture must fit through compression alone here, at its full width and height.
  ASSERT_EQ(back->width, 1300);
  ASSERT_EQ(back->height, 1300);
  auto at = [&](int x, int y) {
    // Decoded pixels are four bytes each, row after row from the top. The cast makes the whole
    // index std::size_t arithmetic.
    const auto* p = &back->pixels[(static_cast<std::size_t>(y) * back->width + x) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
  };
  auto near = [](Rgba got, Rgba want) {
    // JPEG is lossy, so colours may be off by 12; alpha has to be exactly 255.
    auto close = [](int a, int b) { return std::abs(a - b) <= 12; };
    return close(got.r, want.r) && close(got.g, want.g) && close(got.b, want.b) && got.a == 255;
  };
  // The rows lie near the top, middle and bottom. The columns used are well inside their bands,
  // away from the edges where JPEG blurs colours together.
  for (int y : {5, 650, 1290}) {
    // Transparent black turned white, not black.
    Rgba clear = at(200, y);
    EXPECT_TRUE(near(clear, {255, 255, 255, 255}))
        << +clear.r << "," << +clear.g << "," << +clear.b;
    // Half-transparent blue blended with white.
    Rgba half = at(1100, y);
    // Alpha 128 lets 255 − 128 = 127 of the white through in red and green, while blue is 255 in
    // both layers.
    EXPECT_TRUE(near(half, {127, 127, 255, 255})) << +half.r << "," << +half.g << "," << +half.b;
  }
  // At y = 5 shade is still 0, so the red before compression is exactly 200.
  Rgba red = at(650, 5);
  EXPECT_TRUE(near(red, {200, 30, 30, 255})) << +red.r << "," << +red.g << "," << +red.b;
}

// Noise is the hardest thing to compress: these sizes are chosen so that
// quality 85 does not fit but 65 does, and so that nothing fits at all.
std::string noisePng(int width, int height) {
  // The fixed seed gives the same noise on each run, without which the chosen sizes might stop
  // working. The top byte is used because the low bits of such a generator repeat after short
  // periods.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  // Values in braces are evaluated left to right, so the three calls always fill red, green and
  // blue in that order.
  return makePng(width, height, 3, [&](int, int) { return Rgba{next(), next(), next(), 255}; });
}

TEST(ShrinkImage, TriesLowerQualitiesUntilOneFits) {
  std::string png = noisePng(3300, 2400);
  auto flat = DecodeImage(png);
  ASSERT_TRUE(flat);
  // Proves that quality 85 really misses the limit; otherwise the success below wouldn't show that
  // a lower one was tried.
  auto best = EncodeJpeg(FlattenOnWhite(std::move(*flat)), 85);
  ASSERT_TRUE(best);
  ASSERT_GT(static_cast<std::int64_t>(best->size()), kMaxSendBytes) << "the fixture is too easy";

  auto small = shrinkImage(png);
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_LE(static_cast<std::int64_t>(small->size()), kMaxSendBytes);
  EXPECT_EQ(SniffImageType(*small), "image/jpeg");

  // At about 47 MB this PNG is more than encodeImage takes in at all, so shrinkImage is called
  // directly to reach the point where no quality fits.
  auto none = shrinkImage(noisePng(4600, 3400));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "still too large");
}

TEST(DecodeImage, GifTransparencyAndUnknownFormats) {
  // The classic one-pixel transparent GIF.
  std::string gif =
      "GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xFF\xFF\xFF\x21\xF9\x04\x01\0\0\0\0\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B"s;
  auto px = DecodeImage(gif);
  ASSERT_TRUE(px) << px.error().message();
  ASSERT_EQ(px->width, 1);
  // Byte 3 is the alpha of the only pixel; it has to be decoded as 0 for flattening to give pure
  // white.
  EXPECT_EQ(px->pixels[3], 0);
  Bitmap flat = FlattenOnWhite(std::move(*px));
  EXPECT_EQ(flat.channels, 3);
  EXPECT_EQ(flat.pixels, (std::vector<std::uint8_t>{255, 255, 255}));

  // BMP is recognised by its signature but has no decoder here, and a PNG signature followed by
  // garbage must end in an error.
  EXPECT_FALSE(DecodeImage("BM\x36\0\0\0"s + std::string(64, '\0')));
  EXPECT_FALSE(DecodeImage("\x89PNG\r\n\x1A\n garbage"s));
}

TEST(DecodeImage, RefusesPixelBombs) {
  // A 20000 × 20000 PNG header: a few bytes on disk, 1.6 GB once decoded.
  std::string png = makePng(1, 1, 4, [](int, int) { return Rgba{0, 0, 0, 0}; });
  // In a PNG the width is at bytes 16 to 19 and the height at 20 to 23, high byte first. 0x4E20 is
  // 20000.
  png[16] = 0, png[17] = 0, png[18] = 0x4E, png[19] = 0x20;
  png[20] = 0, png[21] = 0, png[22] = 0x4E, png[23] = 0x20;
  auto px = DecodeImage(png);
  ASSERT_FALSE(px);
}

TEST(PngSize, ReadsTheHeaderOnly) {
  std::string png = makePng(7, 5, 3, [](int, int) { return Rgba{1, 2, 3, 255}; });
  // 24 bytes are just enough: 8 of signature, 4 of length, 4 of type and 4 for each side. With 20
  // the height is missing, which is a different error from a wrong signature.
  auto size = PngSize(png.substr(0, 24));
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(size->width, 7);
  EXPECT_EQ(size->height, 5);
  EXPECT_EQ(PngSize("hello").error().message(), "png: invalid format: not a PNG file");
  EXPECT_EQ(PngSize(png.substr(0, 20)).error().message(), "png: unexpected end of file");
}

// GoogleTest builds this anew for each test, so each one gets its own empty folder, removed at its
// end.
class LoadImageTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string png = makePng(4, 4, 3, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x * 60), static_cast<std::uint8_t>(y * 60), 0, 255};
  });
};

TEST_F(LoadImageTest, QuotedAndHomePathsLoad) {
  std::filesystem::create_directory(dir / "My Pictures");
  writeFile(dir / "My Pictures" / "graph.png", png);
  std::string full = (dir / "My Pictures" / "graph.png").string();
  ScopedEnv home("HOME", dir.path().string());
  // The second path needs its outer spaces trimmed before the quotes can come off, and the last
  // needs its quotes off before ~/ can be expanded.
  std::string paths[] = {full, "  \"" + full + "\"\n", "'" + full + "'", "~/My Pictures/graph.png",
                         "\"~/My Pictures/graph.png\""};
  for (const auto& path : paths) {
    auto img = LoadImage(path);
    ASSERT_TRUE(img) << path << ": " << img.error().message();
    EXPECT_EQ(img->name, "graph.png");
    EXPECT_EQ(payload(img->dataURL, "image/png"), png);
  }
}

TEST_F(LoadImageTest, ReportsWhatWentWrong) {
  writeFile(dir / "notes.png", "solve x + 2 = 5\n");
  writeFile(dir / "clip.webp", "RIFF\x24\x10\0\0WEBPVP8 "s + std::string(6 * kMiB, 'w'));
  std::string d = dir.path().string();
  // A missing file is "can't open", while something that exists but can't be read, such as a
  // folder, is "can't read". The last two rows are read and then refused for their content or
  // size.
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {d + "/missing.png", "can't open image: " + d + "/missing.png: no such file or directory"},
      {d, "can't read image: " + d + ": is a directory"},
      {d + "/notes.png", "notes.png doesn't look like an image"},
      {d + "/clip.webp", "that image is too large (6 MB, the limit is 5 MB)"},
  };
  for (const auto& c : cases) {
    auto img = LoadImage(c.path);
    ASSERT_FALSE(img) << c.path;
    EXPECT_EQ(img.error().message(), c.message);
  }
}

// Loads path in a child process that cannot read the file (as root it first
// drops to an unprivileged user) and returns the error message it got.
std::string loadWithoutReadAccess(const std::string& path) {
  // The child has its own memory after fork, so the message has to come back through a pipe.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  // Both ways out of this branch use _exit, so the child neither returns into the test runner nor
  // flushes buffers copied from the parent.
  if (pid == 0) {
    ::close(fds[0]);
    // Root ignores file modes, so the rights must go for the chmod to count. The group is changed
    // first, as it no longer could be after setuid.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto img = LoadImage(path);
    std::string msg = img ? "loaded" : img.error().message();
    auto n = ::write(fds[1], msg.data(), msg.size());
    ::_exit(n < 0 ? 3 : 0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // read returns 0 only when no write end is left open, so the parent must close its own before
  // this loop or wait forever. A child that couldn't drop its rights sends nothing, and the
  // caller's comparison then fails.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// The folder is opened up first because mkdtemp makes it 0700: a child that gave up root couldn't
// reach the files in it, whatever their own modes.
TEST_F(LoadImageTest, RefusesAHugeFileBeforeReadingIt) {
  ::chmod(dir.path().c_str(), 0755);
  std::filesystem::path huge = dir / "scan.png", small = dir / "small.png";
  writeFile(huge, "\x89PNG\r\n\x1A\n");
  std::filesystem::resize_file(huge, 40 * kMiB);  // sparse: nothing to read anyway
  writeFile(small, png);
  ::chmod(huge.c_str(), 0);
  ::chmod(small.c_str(), 0);
  // The small file shows that reading really is impossible here, so the huge
  // one can only have been refused by its size.
  EXPECT_EQ(loadWithoutReadAccess(small.string()),
            "can't read image: " + small.string() + ": permission denied");
  EXPECT_EQ(loadWithoutReadAccess(huge.string()),
            "that image is too large (40 MB, the limit is 36 MB)");
}

}  // namespace
}  // namespace tavrin::pictures
