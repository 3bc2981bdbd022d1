// Hostile pictures and picture-sized requests against the service run as
// its own process, whose peak memory (VmHWM) is read from /proc: an
// animated GIF of many large frames, a progressive JPEG of thousands of
// empty scans, and many picture-sized requests at once, with and without a
// session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "harness.h"
#include "pictures/image.h"
#include "process.h"

namespace tavrin::server {
namespace {

using testing::runServerCommand;
using testing::ServerProcess;

// The bound on the service's peak memory. Under AddressSanitizer the
// service keeps freed memory in quarantine and shadows all of it, so the
// bound there only guards against the unbounded case.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kMostMiB = 1536;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kMostMiB = 1536;
#else
constexpr int kMostMiB = 512;
#endif
#else
constexpr int kMostMiB = 512;
#endif

// A data folder with one account, and the service on it.
class PictureAbuse : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(runServerCommand({"user", "add", kEmail, "--tokens", "100", "--data", dir_},
                               "picture password\n"),
              0);
    srv_ = std::make_unique<ServerProcess>(dir_, 0);
    ASSERT_FALSE(srv_->base().empty()) << srv_->firstLine();
    client_ = api::New(srv_->base(), "");
    ASSERT_TRUE(client_.Login(testing::dl(), kEmail, "picture password"));
  }
  void TearDown() override {
    srv_.reset();
    std::filesystem::remove_all(std::filesystem::path(dir_).parent_path());
  }

  // Sends a picture as a question; the reply's status (200 for an answer).
  int ask(std::string_view picture, std::string_view type,
          std::chrono::seconds limit = std::chrono::seconds(60)) {
    wire::SolveRequest q;
    q.Level = "short";
    q.Image = "data:" + std::string(type) + ";base64," + pictures::EncodeBase64(picture);
    auto r = client_.Solve(Deadline::in(limit), q);
    if (!r) {
      std::printf("refused: %s\n", r.error().message().c_str());
      return testing::statusOf(r.error());
    }
    EXPECT_EQ(r->CreditsUsed, 0) << r->Response;
    return 200;
  }

  static constexpr const char* kEmail = "pictures@example.com";
  std::string dir_ = testing::freshDir("data");
  std::unique_ptr<ServerProcess> srv_;
  api::Client client_ = api::New("", "");
};

// Codes pixels as a GIF encoder does (LZW, least significant bit first).
class GifCode {
 public:
  explicit GifCode(int minSize) : min_(minSize) { reset(); }

  // The LZW data of n pixels of colour 0.
  std::string blank(int64_t n) {
    put(clear());
    int cur = 0;
    for (int64_t i = 1; i < n; ++i) {
      if (child_[cur] >= 0) {
        cur = child_[cur];
        continue;
      }
      put(cur);
      if (next_ >= 4095) {
        put(clear());
        reset();
      } else {
        child_[cur] = next_++;
      }
      cur = 0;
    }
    put(cur);
    put(clear() + 1);  // the end
    if (fill_ > 0) out_.push_back(static_cast<char>(acc_ & 0xff));
    return out_;
  }

 private:
  int clear() const { return 1 << min_; }
  void reset() {
    bits_ = min_ + 1;
    next_ = clear() + 2;
    child_.fill(-1);
  }
  void put(int code) {
    acc_ |= static_cast<uint32_t>(code) << fill_;
    fill_ += bits_;
    for (; fill_ >= 8; fill_ -= 8, acc_ >>= 8) out_.push_back(static_cast<char>(acc_ & 0xff));
    if (next_ >= (1 << bits_) && code <= 4095) ++bits_;
  }

  int min_, bits_ = 0, next_ = 0, fill_ = 0;
  uint32_t acc_ = 0;
  std::array<int, 4096> child_{};
  std::string out_;
};

// An animated GIF of `frames` white frames of w×h pixels.
std::string whiteGif(int w, int h, int frames) {
  std::string gif = "GIF89a";
  auto le16 = [&](int v) {
    gif.push_back(static_cast<char>(v & 0xff));
    gif.push_back(static_cast<char>(v >> 8));
  };
  le16(w);
  le16(h);
  gif += std::string("\x91\x00\x00", 3);  // four colours
  gif += std::string("\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
  std::string data = GifCode(2).blank(static_cast<int64_t>(w) * h);
  std::string frame = "\x2c";
  frame += std::string(4, '\0');
  for (int v : {w, h}) {
    frame.push_back(static_cast<char>(v & 0xff));
    frame.push_back(static_cast<char>(v >> 8));
  }
  frame += std::string("\x00\x02", 2);  // no colours of its own; 2-bit codes
  for (size_t at = 0; at < data.size(); at += 255) {
    size_t n = std::min<size_t>(255, data.size() - at);
    frame.push_back(static_cast<char>(n));
    frame += data.substr(at, n);
  }
  frame.push_back('\0');
  for (int i = 0; i < frames; ++i) gif += frame;
  gif.push_back('\x3b');
  return gif;
}

// 40 frames of 25 million pixels each, under the limit one by one: only the
// first is decoded, so the service stays far from the gigabyte all of them
// would take.
TEST_F(PictureAbuse, AnimatedGifIsReadFromItsFirstFrameOnly) {
  std::string gif = whiteGif(5000, 5000, 40);
  ASSERT_LT(gif.size(), 2u << 20);
  int status = ask(gif, "image/gif");
  EXPECT_TRUE(status == 200 || status == 422) << status;
  int peak = srv_->peakMemoryMiB();
  std::printf("[ memory   ] animated GIF (40 × 5000×5000): peak %d MiB\n", peak);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kMostMiB);
}

// A white progressive JPEG (made by Pillow) with `extra` empty scans added
// before its end: each is a pass over the whole picture for the decoder.
std::string jpegWithEmptyScans(int w, int h, int extra) {
  std::string cmd =
      "/usr/bin/python3 -c 'import io, sys; from PIL import Image; b = io.BytesIO(); "
      "Image.new(\"L\", (" +
      std::to_string(w) + ", " + std::to_string(h) +
      "), 255).save(b, \"JPEG\", progressive=True); "
      "sys.stdout.buffer.write(b.getvalue())'";
  std::string jpeg;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) jpeg.append(buf, n);
    ::pclose(p);
  }
  if (jpeg.size() < 4 || jpeg.substr(jpeg.size() - 2) != "\xff\xd9") return "";
  // A scan of the one component's DC values, with no data.
  const std::string scan("\xff\xda\x00\x08\x01\x01\x00\x00\x00\x00", 10);
  std::string scans;
  scans.reserve(scan.size() * static_cast<size_t>(extra));
  for (int i = 0; i < extra; ++i) scans += scan;
  jpeg.insert(jpeg.size() - 2, scans);
  return jpeg;
}

// 20,000 empty scans took the reader minutes to decode: the picture is
// refused, or read, within the time limit a picture has (20 s).
TEST_F(PictureAbuse, JpegOfEmptyScansIsDoneWithinTheTimeLimit) {
  if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-pil is not installed";
  std::string jpeg = jpegWithEmptyScans(5000, 5000, 20'000);
  ASSERT_FALSE(jpeg.empty());
  auto start = std::chrono::steady_clock::now();
  int status = ask(jpeg, "image/jpeg", std::chrono::seconds(200));
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ time     ] JPEG of 20,000 empty scans: %d in %.1f s, peak %d MiB\n", status, took,
              srv_->peakMemoryMiB());
  EXPECT_TRUE(status == 200 || status == 413 || status == 422) << status;
  EXPECT_LT(took, 20.0);
}

// Sends a POST of `body` from a loopback address, reading the reply as it
// comes; the reply's status, or 0 when there was none.
int postFrom(const std::string& from, int port, const std::string& path, const std::string& token,
             const std::string& body) {
  int fd = testing::connectFrom(from, port);
  if (fd < 0) return 0;
  std::string out = "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                    (token.empty() ? "" : "Cookie: token=" + token + "\r\n") +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  int pieces = 0;
  std::string reply = testing::sendWhileReading(
      fd,
      [&]() -> std::string_view {
        switch (pieces++) {
          case 0:
            return out;
          case 1:
            return body;
          default:
            return {};
        }
      },
      std::chrono::seconds(90));
  ::close(fd);
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

// 48 picture-sized requests without a session and 24 with one, at once
// from three addresses: the first are refused before their bodies are
// read, and the bodies held at once are bounded, the rest refused as busy.
TEST_F(PictureAbuse, LargeBodiesAreHeldWithinBounds) {
  const std::string body = R"({"level":"short","image":"data:image/png;base64,)" +
                           std::string((16 << 20) - 64, 'A') + "\"}";
  constexpr int kStrangers = 48, kSignedIn = 24;
  std::vector<int> status(kStrangers + kSignedIn);
  std::vector<std::thread> senders;
  for (int i = 0; i < kStrangers + kSignedIn; ++i)
    senders.emplace_back([&, i] {
      status[static_cast<size_t>(i)] =
          postFrom("127.0.0." + std::to_string(2 + i % 3), srv_->port(), "/solve",
                   i < kStrangers ? "" : client_.token(), body);
    });
  for (auto& t : senders) t.join();
  std::map<int, int> seen;
  for (int i = 0; i < kStrangers + kSignedIn; ++i) {
    ++seen[status[static_cast<size_t>(i)]];
    if (i < kStrangers) {
      EXPECT_EQ(status[static_cast<size_t>(i)], 401) << i;
    } else {
      // Read and found no picture, or refused as busy (bodies, or readers).
      EXPECT_TRUE(status[static_cast<size_t>(i)] == 422 || status[static_cast<size_t>(i)] == 503)
          << i << ": " << status[static_cast<size_t>(i)];
    }
  }
  for (auto [code, n] : seen) std::printf("[ replies  ] %d: %d\n", code, n);
  EXPECT_GE(seen[422], 1);
  int peak = srv_->peakMemoryMiB();
  std::printf("[ memory   ] 72 requests of 16 MiB: peak %d MiB\n", peak);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kMostMiB);
  // The service goes on answering.
  wire::SolveRequest q;
  q.Level = "answer";
  q.Prompt = "2 + 2";
  auto ok = client_.Solve(testing::dl(), q);
  ASSERT_TRUE(ok) << ok.error().message();
}

}  // namespace
}  // namespace tavrin::server
