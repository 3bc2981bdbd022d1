// A real tavrin-server on loopback for the end-to-end tests: the service on
// a fresh database in a temporary folder, served by its HTTP server on a
// free port, answers streamed without pauses.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "api/client.h"
#include "http/http.h"
#include "service/service.h"

namespace tavrin::server::testing {

inline std::string freshDir(const std::string& tag) {
  char tmpl[] = "/tmp/tavrin-server-test-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  return dir + "/" + tag;
}

inline HttpOptions quickStreams() {
  HttpOptions o;
  o.streamDelay = std::chrono::milliseconds(0);
  return o;
}

class LiveServer {
 public:
  explicit LiveServer(std::unique_ptr<Tutor> tutor)
      : LiveServer(quickStreams(), std::move(tutor)) {}
  explicit LiveServer(HttpOptions o = quickStreams(),
                      std::unique_ptr<Tutor> tutor = NewMathsTutor())
      : LiveServer(0, std::move(o), std::move(tutor)) {}
  // On a fixed port (0: a free one), for a local build whose built-in
  // website is this service.
  LiveServer(int fixedPort, HttpOptions o, std::unique_ptr<Tutor> tutor = NewMathsTutor()) {
    dir_ = freshDir("data");
    std::filesystem::create_directories(dir_);
    auto s = Service::open(dir_ + "/tavrin.db", Options{}, std::move(tutor));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    svc_ = std::move(*s);
    http_ = std::make_unique<HttpServer>(*svc_, o);
    auto port = http_->bind("127.0.0.1", fixedPort);
    EXPECT_TRUE(port.has_value()) << (port ? "" : port.error().message());
    port_ = port.value_or(0);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    svc_->options().publicBase = base_;
    thread_ = std::thread([this] { http_->run(); });
    // Stopping before the loop runs would leave it running for good.
    while (!http_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LiveServer() {
    http_->stop();
    thread_.join();
    http_.reset();
    svc_.reset();
    std::filesystem::remove_all(std::filesystem::path(dir_).parent_path());
  }
  Service& svc() { return *svc_; }
  const std::string& base() const { return base_; }
  int port() const { return port_; }
  std::string dbPath() const { return dir_ + "/tavrin.db"; }

  // A new account and a client signed in to it.
  api::Client user(const std::string& email, double tokens = 100, bool acceptTerms = true) {
    auto id = svc_->addUser(email, "correct horse", tokens, true, acceptTerms);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message());
    api::Client c = api::New(base_, "");
    auto who = c.Login(Deadline::in(std::chrono::seconds(20)), email, "correct horse");
    EXPECT_TRUE(who.has_value()) << (who ? "" : who.error().message());
    return c;
  }

  // What the website does after a sign-in (password "correct horse") on the
  // page the app opened: the browser's session, and a one-time code for the
  // app bound to the sign-in address's proof-key challenge.
  struct webSignIn {
    std::string code, browserToken;
  };
  webSignIn signInOnWebsite(const std::string& email, const std::string& challenge) {
    auto s = svc_->login(email, "correct horse", "127.0.0.1", "Mozilla/5.0", true);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    if (!s) return {};
    auto code = svc_->issueSignInCode(*s, challenge);
    EXPECT_TRUE(code.has_value()) << (code ? "" : code.error().message());
    return {code.value_or(""), s->token};
  }

 private:
  std::string dir_, base_;
  int port_ = 0;
  std::unique_ptr<Service> svc_;
  std::unique_ptr<HttpServer> http_;
  std::thread thread_;
};

// A TCP connection to the service from the given loopback address.
inline int connectFrom(const std::string& from, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the pieces `next` gives (until an empty one) on fd while reading
// what comes back, until a reply's head has come, the connection ends or
// `limit` passes; returns what came back.
inline std::string sendWhileReading(int fd, const std::function<std::string_view()>& next,
                                    std::chrono::milliseconds limit) {
  std::string reply;
  std::string_view piece = next();
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, static_cast<short>(POLLIN | (piece.empty() ? 0 : POLLOUT)), 0};
    ::poll(&p, 1, 100);
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
      if (reply.find("\r\n\r\n") != std::string::npos) break;
    }
    if ((p.revents & POLLOUT) && !piece.empty()) {
      ssize_t n = ::send(fd, piece.data(), std::min<size_t>(piece.size(), 1 << 20),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) piece.remove_prefix(static_cast<size_t>(n));
      if (piece.empty()) piece = next();
    }
  }
  return reply;
}

inline Deadline dl() {
  return Deadline::in(std::chrono::seconds(20));
}

inline int statusOf(const Error& e) {
  const auto* s = e.find<api::ServiceError>();
  return s ? s->Status : 0;
}

}  // namespace tavrin::server::testing
