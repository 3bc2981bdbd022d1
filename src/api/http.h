// The HTTP transport of the service client: libcurl, loaded with dlopen on
// the first request (a program that makes no request never loads it), one
// connection pool (connections, name lookups, TLS sessions) shared by every
// thread, the system's TLS roots and the proxies of the environment.
//
// Redirects are followed here rather than by libcurl, so that the rule for
// the session cookie is ours: it goes only to the origin (scheme, host and
// port) of the first request, never to another host a redirect points at.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/deadline.h"
#include "core/error.h"

namespace tavrin::api::http {

struct Request {
  std::string method;                // "GET", "POST", ...
  std::string url;                   // absolute http(s) address
  std::vector<std::string> headers;  // "Name: value" lines
  std::optional<std::string> body;   // none: no body at all
  // Sent as the header "Cookie: <cookie>" to the origin of url only. Kept
  // apart from headers so that no redirect can carry it elsewhere.
  std::string cookie;
};

// The head of the final reply (after redirects).
struct Head {
  int status = 0;
  std::string contentType;
  std::vector<std::string> setCookies;  // raw values of Set-Cookie headers, in order
  long long contentLength = -1;         // the announced body size; -1 when none
};

// Receives the head once, then the body in pieces; onBody returns false to
// stop reading (the rest is left unread, which is not a failure).
struct Sink {
  std::function<void(const Head&)> onHead;
  std::function<bool(std::string_view)> onBody;
};

// The shared pool. Cheap to create: libcurl is loaded on the first send.
class Pool {
 public:
  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Sends the request, following up to 10 redirects, and reads the reply
  // into the sink, all bound to the deadline. On failure the error is the
  // transport cause alone (the deadline's own error when it passed or was
  // cancelled); whether the head had arrived shows through the sink.
  Result<Head> send(const Deadline& dl, const Request& req, const Sink& sink);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// "scheme://host:port" of an address, lower-cased with the default port
// filled in; empty when it cannot be read.
std::string origin(std::string_view url);

}  // namespace tavrin::api::http
