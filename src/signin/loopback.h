// A minimal HTTP/1.1 server for one purpose: answering a browser's form
// post on 127.0.0.1. One request per connection, bodies only with
// Content-Length and up to a limit. One thread serves every connection
// from a poll loop: connections are bounded in number (the oldest still
// being read makes room for a new one) and in time, and a failure to accept
// (no descriptors left) pauses accepting rather than spinning.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tavrin::signin::detail {

struct httpRequest {
  std::string method;
  std::string path;                                          // the target without its query
  std::string query;                                         // after '?', not decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // The body was not read: larger than the limit, or not sent with a
  // Content-Length.
  bool bodyUnread = false;
  // The connection was made by a program of the user running the server.
  bool fromThisUser = false;
  std::string header(std::string_view name) const;
};

struct httpReply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using handlerFn = std::function<httpReply(const httpRequest&)>;

struct serverOptions {
  size_t maxBody = 64 * 1024;
  std::chrono::milliseconds headerTime{5000};  // to read the request line and headers
  std::chrono::milliseconds bodyTime{10000};   // then to read the body
  size_t maxConnections = 64;                  // open at once
};

class loopbackServer {
 public:
  // A listener on 127.0.0.1, port chosen by the system.
  static Result<std::unique_ptr<loopbackServer>> listen();
  ~loopbackServer();
  loopbackServer(const loopbackServer&) = delete;
  loopbackServer& operator=(const loopbackServer&) = delete;

  int port() const { return port_; }
  // Serves on a thread of its own until shutdown; fails when that thread
  // cannot be started. The handler runs on that thread.
  Result<void> serve(handlerFn handler, serverOptions opts);
  // Closes the listener at once (the port is free when this returns), gives
  // requests being answered up to `grace` to finish, then cuts the rest
  // off. Idempotent.
  void shutdown(std::chrono::milliseconds grace);

 private:
  struct conn;
  loopbackServer() = default;
  void loop() noexcept;
  void serveAll();

  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};  // a pipe that wakes the loop
  int port_ = 0;
  handlerFn handler_;
  serverOptions opts_;
  std::thread thread_;
  std::mutex mu_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point graceUntil_;
};

// The reason phrase of the statuses the server sends.
std::string_view reasonPhrase(int status);

}  // namespace tavrin::signin::detail
