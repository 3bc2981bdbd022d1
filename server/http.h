// The HTTP face of the service: the JSON API, the event stream of a
// streamed answer and the website pages, served by one server.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/error.h"
#include "service.h"

namespace tavrin::server {

struct HttpOptions {
  // Pause between the pieces of a streamed answer; zero sends them at once.
  std::chrono::milliseconds streamDelay{25};
  size_t maxBody = 16 << 20;  // bytes of a request body
  int threads = 64;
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::server
