// Request helpers shared by the API and the website handlers of the HTTP
// server. Only the server's own .cpp files include this (it includes
// httplib).
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::server::web {

// The session token from the "token" cookie, or empty.
std::string cookie(const httplib::Request& req, std::string_view name);
// Where the request came from, for slowing down password guessing.
std::string peer(const httplib::Request& req);
// The Set-Cookie value of a new session token.
std::string tokenCookie(const std::string& token, bool remember);

// Reads the body of a POST whose handler was given a content reader into
// `full` (a copy of the request): at most maxBody bytes once decoded (a
// compressed body is stopped as soon as it expands past the limit) and
// refused with 413, a body that can't be read with 400, one past the bounds
// on bodies held at once (GuardedServer::holdBody) with 503; either way the
// connection closes after the reply, and false is returned. Form bodies are
// parsed into the request's parameters.
bool readBody(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader, size_t maxBody, httplib::Request& full);

// Registers a POST handler that gets the request with its body read as
// readBody reads it.
void post(httplib::Server& srv, const std::string& pattern, size_t maxBody,
          httplib::Server::Handler handler);

// Website forms are small; their bodies are refused past this.
inline constexpr size_t kMaxFormBody = 64 << 10;

}  // namespace tavrin::server::web
