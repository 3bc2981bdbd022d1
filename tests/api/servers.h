// Loopback servers for the client tests: an HTTP server (cpp-httplib) that
// records every request and answers through a replaceable handler, and a raw
// TCP server for replies no HTTP library would send (garbage, truncated or
// endless bodies, silence).
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::api::testing {

struct Seen {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  httplib::Headers headers;
  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class HttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit HttpServer(std::string host = "127.0.0.1") : host_(std::move(host)) {
    auto h = [this](const httplib::Request& q, httplib::Response& r) {
      Handler handler;
      {
        std::lock_guard lk(mu_);
        seen_.push_back(Seen{q.method, q.target, q.body, q.headers});
        handler = handler_;
      }
      if (handler) handler(q, r);
    };
    srv_.Get(".*", h);
    srv_.Post(".*", h);
    port_ = srv_.bind_to_any_port(host_);
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~HttpServer() {
    srv_.stop();
    thread_.join();
  }

  // The base address, reached through the given host name.
  std::string url(const std::string& host = "") const {
    return "http://" + (host.empty() ? host_ : host) + ":" + std::to_string(port_);
  }
  void handle(Handler h) {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
  }
  // Answers every request with this status, body and content type.
  void reply(int status, std::string body, std::string type = "application/json") {
    handle([=](const httplib::Request&, httplib::Response& r) {
      r.status = status;
      r.set_content(body, type.c_str());
    });
  }
  std::vector<Seen> seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }
  Seen last() const {
    std::lock_guard lk(mu_);
    return seen_.empty() ? Seen{} : seen_.back();
  }
  void clear() {
    std::lock_guard lk(mu_);
    seen_.clear();
  }

 private:
  std::string host_;
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<Seen> seen_;
};

// Accepts connections one at a time; reads the request head and body, then
// lets the behaviour write whatever it likes before the connection closes.
class RawServer {
 public:
  using Behaviour = std::function<void(RawServer&, int fd)>;

  explicit RawServer(Behaviour b) : behave_(std::move(b)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool stopping() const { return stop_; }

  // Writes all of s; false once the peer is gone or the server stops.
  bool write(int fd, std::string_view s) {
    while (!s.empty() && !stop_) {
      ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(n);
    }
    return s.empty();
  }
  // Waits until the server stops or the time passes.
  void idle(std::chrono::milliseconds most) {
    auto end = std::chrono::steady_clock::now() + most;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      readRequest(c);
      behave_(*this, c);
      ::close(c);
    }
  }
  void readRequest(int c) {
    std::string in;
    char buf[4096];
    size_t want = std::string::npos;
    for (;;) {
      auto end = in.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        want = end + 4;
        auto cl = in.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) want += std::stoul(in.substr(cl + 16));
      }
      if (want != std::string::npos && in.size() >= want) return;
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, n);
    }
  }

  Behaviour behave_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tavrin::api::testing
