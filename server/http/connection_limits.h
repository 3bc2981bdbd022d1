// The bounds on the service's connections, apart from the server that keeps
// them, so that options can name them without the HTTP library.
#pragma once

#include <chrono>
#include <cstddef>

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
  // Bytes of request bodies held at once (read, until the reply is sent),
  // in all and from one client address; each at least the largest body.
  size_t maxBodies = 64 << 20;
  size_t bodiesPerAddress = 32 << 20;
};

}  // namespace tavrin::server
