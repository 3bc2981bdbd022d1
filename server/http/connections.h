// The service's connections, kept within bounds so that slow or idle
// clients cannot take every worker from the rest.
//
// The HTTP library serves each connection on a worker of its own and waits
// for each line of a request head with a per-read timeout, so a client that
// sends one header line every few seconds holds a worker for ever, and idle
// keep-alive connections hold theirs between requests. GuardedServer
// replaces how a connection is served:
//
// - A whole request head must arrive within a fixed time from its first
//   byte (not per line), and a connection may wait idle between requests
//   only a few seconds. A body must keep arriving, and arrive whole within
//   a longer bound.
// - There are at most so many connections in all and from one client
//   address. A new connection beyond either limit takes the place of the
//   one that has waited longest for its request (idle or still sending its
//   head) from that address, or from anyone when the total is reached; with
//   no such connection to close it is refused with 503. A new client thus
//   always finds a place while slow ones are dropped.
// - Request bodies held at once (from the first byte read until the reply
//   is sent) are bounded in bytes, in all and from one client address: a
//   handler holds a body's bytes before reading them (holdBody), and is
//   refused past the bounds.
// - Workers are started as connections come, up to the connection limit and
//   a few more for turning connections away, so an admitted connection never
//   waits behind slow ones for a worker.
//
// Only the server's own .cpp files include this (it includes httplib).
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/connection_limits.h"

namespace tavrin::server {

class GuardedServer : public httplib::Server {
 public:
  struct Conn;

  explicit GuardedServer(ConnectionLimits limits);
  ~GuardedServer() override;

  // Lets many connections wait to be accepted at once (the HTTP library
  // listens with a queue of 5, so a burst of connections has the rest
  // retried a second later). Call after binding.
  void widenBacklog();

  // Why host:port can't be listened on ("address already in use"), or
  // empty. The library lets any number of sockets share a port
  // (SO_REUSEPORT), so a second service on a port in use would take turns
  // with the first: the port is tried here without sharing first.
  static std::string portProblem(const std::string& host, int port);

  // Closes every connection that is waiting for a request, and refuses new
  // ones; call before stop() so that stopping never waits on idle clients.
  void closeIdle();

  // The handler of the current request has not read the body it was sent:
  // the connection closes after the reply instead of reading the rest as
  // the next request.
  static void closeAfterReply(httplib::Response& res);
  // The handler has read the body whole.
  static void bodyRead();
  // Holds n more bytes of body for the current request, within the bounds
  // on bodies held at once; false, holding nothing more, past them. What a
  // request holds is let go once its reply is sent.
  static bool holdBody(size_t n);

 private:
  class Stream;
  class Workers;
  bool process_and_close_socket(socket_t sock) override;
  void serve(Conn& c);
  // Admits a new connection, closing a waiting one to make room if need be.
  std::shared_ptr<Conn> admit(socket_t sock, const std::string& address);
  void release(const std::shared_ptr<Conn>& c);
  void setWaiting(Conn& c, bool waiting);
  bool hold(Conn& c, size_t n);
  void letGo(Conn& c);

  ConnectionLimits limits_;
  std::mutex mu_;
  bool closing_ = false;
  int total_ = 0;
  std::map<std::string, int> perAddress_;
  // Connections waiting for a request (idle, or still sending its head),
  // longest-waiting first. Each is owned by its worker, which takes it off
  // the list before it ends.
  std::list<Conn*> waiting_;
  // Bytes of request bodies held, in all and by client address.
  size_t held_ = 0;
  std::map<std::string, size_t> heldBy_;
};

}  // namespace tavrin::server
