// The service under abuse, on loopback and bounded in count and time:
// bodies that expand past the limit as they are decoded, and clients that
// are slow or idle on purpose. Slow clients come from other loopback
// addresses (127.0.0.2 and up) than the client being measured.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "harness.h"

namespace tavrin::server {
namespace {

using namespace std::chrono_literals;
using testing::connectFrom;
using testing::dl;
using testing::LiveServer;
using Clock = std::chrono::steady_clock;

std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Whether the service has closed the connection (or answered and closed).
bool closedByService(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char buf[512];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

struct Latencies {
  std::vector<double> ms;
  int failed = 0;
  double at(double q) const {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(q * static_cast<double>(s.size())))];
  }
  double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// A normal client on a fresh connection every `every`, for `span`: how long
// each answer took.
Latencies measure(int port, std::chrono::milliseconds span, std::chrono::milliseconds every) {
  Latencies out;
  auto end = Clock::now() + span;
  while (Clock::now() < end) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    auto start = Clock::now();
    auto r = c.Get("/app-version");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (r && r->status == 200)
      out.ms.push_back(ms);
    else
      ++out.failed;
    std::this_thread::sleep_for(every);
  }
  return out;
}

void report(const char* what, const Latencies& l) {
  std::printf(
      "[ latency  ] %s: %zu answers, median %.1f ms, 95%% %.1f ms, max %.1f ms, %d failed\n", what,
      l.ms.size(), l.at(0.5), l.at(0.95), l.max(), l.failed);
}

// A body is limited once decoded, as it is decoded: a small gzip body that
// expands past 16 MiB, and a chunked one that goes on past it, are refused
// with 413 and never read whole; a question refused as too long is kept
// only up to the length limit.
TEST(ServiceAbuse, BodiesAreBoundedAsTheyAreDecoded) {
  LiveServer srv;
  api::Client a = srv.user("zip@example.com");
  const std::string json = "{\"level\":\"long\",\"prompt\":\"" + std::string(20 << 20, 'a') + "\"}";
  const std::string packed = gzip(json);
  ASSERT_LT(packed.size(), 100u << 10);
  httplib::Client raw("127.0.0.1", srv.port());
  raw.set_read_timeout(20);
  auto r = raw.Post("/solve", {{"Cookie", "token=" + a.token()}, {"Content-Encoding", "gzip"}},
                    packed, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_NE(r->body.find("too large"), std::string::npos) << r->body;

  // Chunks of 64 KiB for up to 40 MiB, while watching for the answer.
  int fd = connectFrom("127.0.0.1", srv.port());
  ASSERT_GE(fd, 0);
  std::string head = "POST /solve HTTP/1.1\r\nHost: x\r\nCookie: token=" + a.token() +
                     "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const std::string first = "10000\r\n{\"prompt\":\"" + std::string(65536 - 11, 'b') + "\r\n";
  const std::string more = "10000\r\n" + std::string(65536, 'b') + "\r\n";
  size_t sent = 0, given = 0;  // chunks sent whole, and handed out
  std::string reply = testing::sendWhileReading(
      fd,
      [&]() -> std::string_view {
        sent = given;
        if (given * 65536 >= (40u << 20)) return {};
        return ++given == 1 ? first : more;
      },
      30s);
  sent *= 65536;
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply.substr(0, 200);
  EXPECT_LT(sent, 32u << 20);  // it stopped reading not far past the limit

  EXPECT_EQ(a.History(dl(), wire::HistoryQuery{.Limit = 5})->total, 0);

  // Under the body limit but over the question limit: refused, and only
  // the first 200 characters are kept, of the follow-up too.
  auto big =
      a.Solve(dl(), wire::SolveRequest{.Prompt = std::string(1 << 20, 'q'), .Level = "long"});
  ASSERT_TRUE(big) << big.error().message();
  EXPECT_TRUE(big->Flagged);
  EXPECT_EQ(big->FlagType, "excessive");
  auto kept = a.GetSolve(dl(), big->SolveID);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->FullPrompt, std::string(200, 'q'));
  auto ok = a.Solve(dl(), wire::SolveRequest{.Prompt = "2 + 2", .Level = "long"});
  ASSERT_TRUE(ok);
  ASSERT_TRUE(a.AskFollowup(dl(), ok->SolveID, 0, std::string(1 << 20, 'f')));
  auto detail = a.GetSolve(dl(), ok->SolveID);
  ASSERT_EQ(detail->Followups.size(), 1u);
  EXPECT_EQ(detail->Followups[0].FullPrompt, std::string(200, 'f'));
}

// 300 connections that send one header line every 3 seconds, from 30
// addresses: each head is cut off after its time, the longest-waiting make
// room for new ones, and a normal client is answered at once throughout.
TEST(ServiceAbuse, SlowHeadsDoNotStopTheService) {
  HttpOptions o = testing::quickStreams();
  o.connections.headTime = 2s;
  o.connections.maxConnections = 200;
  o.connections.perAddress = 32;
  LiveServer srv(o);
  std::vector<int> slow;
  for (int i = 0; i < 300; ++i) {
    int fd = connectFrom("127.0.0." + std::to_string(2 + i % 30), srv.port());
    ASSERT_GE(fd, 0);
    (void)::send(fd, "POST /solve HTTP/1.1\r\n", 22, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> lines{0};
  std::thread feeder([&] {
    for (int round = 0; !stop && round < 4; ++round) {
      for (int k = 0; k < 30 && !stop; ++k) std::this_thread::sleep_for(100ms);
      for (int fd : slow) {
        if (::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT) > 0) ++lines;
      }
    }
  });
  Latencies l = measure(srv.port(), 6s, 50ms);
  stop = true;
  feeder.join();
  report("300 slow heads", l);
  EXPECT_EQ(l.failed, 0);
  EXPECT_GE(l.ms.size(), 20u);
  EXPECT_LT(l.at(0.5), 100.0);
  EXPECT_LT(l.max(), 2000.0);  // never held up behind the slow ones
  // Every slow connection has been closed by now (2 s per head).
  int closed = 0;
  for (int fd : slow) closed += closedByService(fd);
  EXPECT_EQ(closed, 300);
  for (int fd : slow) ::close(fd);
}

// 120 idle keep-alive connections, reopened every two seconds, and one
// address holding far more connections than its share: a normal client is
// still answered at once, and the address keeps only its share.
TEST(ServiceAbuse, IdleConnectionsDoNotSlowOthers) {
  HttpOptions o = testing::quickStreams();
  o.connections.maxConnections = 100;
  o.connections.perAddress = 16;
  LiveServer srv(o);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int round = 0; round < 4 && !stop; ++round) {
      std::vector<int> idle;
      for (int i = 0; i < 120; ++i) {
        int fd = connectFrom("127.0.0." + std::to_string(2 + i % 12), srv.port());
        if (fd < 0) continue;
        (void)::send(fd, "GET /app-version HTTP/1.1\r\nHost: x\r\n\r\n", 39, MSG_NOSIGNAL);
        idle.push_back(fd);
      }
      for (int k = 0; k < 20 && !stop; ++k) std::this_thread::sleep_for(100ms);
      for (int fd : idle) ::close(fd);
    }
  });
  Latencies l = measure(srv.port(), 6s, 50ms);
  stop = true;
  churn.join();
  report("120 idle keep-alive connections", l);
  EXPECT_EQ(l.failed, 0);
  EXPECT_GE(l.ms.size(), 20u);
  EXPECT_LT(l.at(0.5), 100.0);
  EXPECT_LT(l.max(), 2000.0);

  std::vector<int> mine;
  for (int i = 0; i < 40; ++i) mine.push_back(connectFrom("127.0.0.99", srv.port()));
  std::this_thread::sleep_for(300ms);
  int open = 0;
  for (int fd : mine) {
    open += fd >= 0 && !closedByService(fd);
    ::close(fd);
  }
  EXPECT_EQ(open, 16);
}

}  // namespace
}  // namespace tavrin::server
