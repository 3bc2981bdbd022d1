// The HTTP face of the service: the JSON API, the event stream of a
// streamed answer and the website pages, served by one server.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/error.h"
#include "http/connection_limits.h"
#include "service/service.h"

namespace tavrin::server {

struct HttpOptions {
  // Pause between the pieces of a streamed answer; zero sends them at once.
  std::chrono::milliseconds streamDelay{25};
  // Bytes of a request body once decoded (a compressed body is stopped as
  // soon as it expands past this); website forms take far less.
  size_t maxBody = 16 << 20;
  ConnectionLimits connections;
};

class HttpServer {
 public:
  HttpServer(Service& svc, HttpOptions opts);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the address; port 0 picks a free one. Returns the bound port.
  Result<int> bind(const std::string& host, int port);
  // Serves until stop(); returns when stopped.
  void run();
  void stop();
  // True once run() is accepting connections; stop() before then would not
  // reach the loop, so whoever stops the server from another thread waits
  // for this first.
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::server
