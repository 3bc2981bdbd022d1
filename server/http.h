// The HTTP face of the service: the JSON API, the event stream of a
// streamed answer and the website pages, served by one server.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/error.h"
#include "service.h"

namespace tavrin::server {

// Bounds on connections, so that slow or idle clients cannot take every
// worker from the rest (see connections.h).
struct ConnectionLimits {
  int maxConnections = 512;                    // in all
  int perAddress = 64;                         // from one client address
  std::chrono::milliseconds headTime{10000};   // a whole request head, from its first byte
  std::chrono::milliseconds idleTime{5000};    // waiting for the next request
  std::chrono::milliseconds readTime{5000};    // each read of a body
  std::chrono::milliseconds bodyTime{60000};   // a whole body
  std::chrono::milliseconds writeTime{10000};  // each write of a reply
  size_t maxHead = 64 << 10;                   // bytes of a request head
  size_t maxRawBody = 0;  // bytes of a body as sent, chunk framing included; 0: no limit
};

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
