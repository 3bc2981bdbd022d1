// The callback server under a flood: connections that send their headers
// and hold the body back, and a process with no descriptor left. The
// genuine callback is still answered, and the server's thread sleeps while
// the flood is held (process CPU time is measured, so a loop that spins
// shows as seconds of it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "callback_client.h"
#include "signin/weblogin.h"

namespace tavrin::signin {
namespace {

using namespace std::chrono_literals;
using testing::formPost;
using testing::parseReply;

// The process's CPU time (user and system, every thread).
std::chrono::microseconds cpuTime() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return int64_t{t.tv_sec} * 1'000'000 + t.tv_usec; };
  return std::chrono::microseconds(us(u.ru_utime) + us(u.ru_stime));
}

// Sets the soft descriptor limit for the scope.
struct descriptorLimit {
  rlimit before{};
  explicit descriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &before);
    rlimit now = before;
    now.rlim_cur = std::min(soft, before.rlim_max);
    setrlimit(RLIMIT_NOFILE, &now);
  }
  ~descriptorLimit() { setrlimit(RLIMIT_NOFILE, &before); }
  static rlim_t hard() {
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    return l.rlim_max;
  }
};

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& s) {
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

std::string readAll(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

// Headers that promise a body which never comes.
const std::string kHeldBack =
    "POST /callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
    "application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\nstate=";

TEST(CallbackFlood, TheGenuineCallbackIsAnsweredWhileThreeThousandConnectionsHoldTheirBodies) {
  constexpr size_t kHostile = 3000;
  // Room for the hostile ends, the genuine one and the server's own, and
  // not for a server that keeps a descriptor per hostile connection.
  ASSERT_GE(descriptorLimit::hard(), kHostile + 256) << "raise the hard descriptor limit";
  descriptorLimit limit(kHostile + 256);
  auto w = newWebLogin(30s, "https://tavrin.example");
  ASSERT_TRUE(w.has_value()) << w.error().message();
  auto result = std::async(std::launch::async, [w = *w] { return w->wait(); });

  std::vector<int> hostile;
  for (size_t i = 0; i < kHostile; ++i) {
    int fd = connectTo((*w)->port());
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
    hostile.push_back(fd);
    sendAll(fd, kHeldBack);  // the server may have closed it to make room
  }
  // Held: the server's thread sleeps (a loop that spun would use about
  // the whole second).
  std::this_thread::sleep_for(200ms);
  const auto before = cpuTime();
  std::this_thread::sleep_for(1s);
  const auto held = cpuTime() - before;
  EXPECT_LT(held, 150ms) << "CPU while the connections are held";

  auto r = testing::postCallback((*w)->port(), "state=" + (*w)->state() + "&code=genuine");
  EXPECT_EQ(r.status, 303);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  auto code = result.get();
  ASSERT_TRUE(code.has_value()) << code.error().message();
  EXPECT_EQ(*code, "genuine");
  for (int fd : hostile) ::close(fd);
}

TEST(CallbackFlood, WithNoDescriptorLeftTheServerRestsAndAnswersOnceThereIsOne) {
  auto w = newWebLogin(30s, "https://tavrin.example");
  ASSERT_TRUE(w.has_value()) << w.error().message();
  auto result = std::async(std::launch::async, [w = *w] { return w->wait(); });
  const std::string genuine =
      formPost("/callback", "state=" + (*w)->state() + "&code=after-the-rest");
  int client = -1;
  std::vector<int> fillers;
  {
    // Every descriptor below the limit taken, then the callback arrives:
    // the server cannot accept it.
    descriptorLimit limit(128);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>((*w)->port()));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(sendAll(client, genuine));
    std::this_thread::sleep_for(200ms);
    const auto before = cpuTime();
    std::this_thread::sleep_for(1s);
    const auto resting = cpuTime() - before;
    EXPECT_LT(resting, 150ms) << "CPU while no descriptor is left";
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    for (int fd : fillers) ::close(fd);
  }
  auto reply = parseReply(readAll(client));
  ::close(client);
  EXPECT_EQ(reply.status, 303);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  auto code = result.get();
  ASSERT_TRUE(code.has_value()) << code.error().message();
  EXPECT_EQ(*code, "after-the-rest");
}

}  // namespace
}  // namespace tavrin::signin
