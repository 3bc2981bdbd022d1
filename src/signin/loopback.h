// A minimal HTTP/1.1 server for one purpose: answering a browser's form
// post on 127.0.0.1. One request per connection, each connection on a
// thread of its own, bodies only with Content-Length and up to a limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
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
};

class loopbackServer {
 public:
  // A listener on 127.0.0.1, port chosen by the system.
  static Result<std::unique_ptr<loopbackServer>> listen();
  ~loopbackServer();
  loopbackServer(const loopbackServer&) = delete;
  loopbackServer& operator=(const loopbackServer&) = delete;

  int port() const { return port_; }
  // Serves on a thread of its own until shutdown.
  void serve(handlerFn handler, serverOptions opts);
  // Closes the listener at once (the port is free when this returns), gives
  // requests being answered up to `grace` to finish, then cuts the rest
  // off. Idempotent.
  void shutdown(std::chrono::milliseconds grace);

 private:
  struct conn {
    int fd = -1;
    bool done = false;
    std::thread thread;
  };
  loopbackServer() = default;
  void acceptLoop();
  void handle(conn* c);

  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};  // a pipe that wakes the accept loop
  int port_ = 0;
  handlerFn handler_;
  serverOptions opts_;
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<conn> conns_;
  bool stopping_ = false;
  bool stopped_ = false;
};

// The reason phrase of the statuses the server sends.
std::string_view reasonPhrase(int status);

}  // namespace tavrin::signin::detail
