// Request helpers shared by the API and the website handlers of the HTTP
// server. Only the server's own .cpp files include this (it includes
// httplib).
#pragma once

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::server::web {

// The value of the cookie `name` in the request, or empty.
std::string cookie(const httplib::Request& req, std::string_view name);
// Where the request came from, for slowing down password guessing.
std::string peer(const httplib::Request& req);
// The name of one of the website's cookies. On an https site it carries the
// "__Host-" prefix: a browser then takes it only from this very host, over
// https, for the whole site, so a page on another port or subdomain can't
// plant it. Plain http (the loopback service) can't have that prefix, which
// needs Secure.
std::string siteCookieName(std::string_view name, bool https);
// A Set-Cookie value for the site's cookie `name`: Path=/, HttpOnly, the
// SameSite given, Secure on an https site, and Max-Age when given (0
// removes the cookie).
std::string siteCookie(std::string_view name, std::string_view value, bool https,
                       std::string_view sameSite, std::optional<long> maxAge = std::nullopt);
// The Set-Cookie value of a new session token ("token", as the API's
// clients read it, unless it is the website's on an https site).
std::string tokenCookie(const std::string& token, bool remember, bool https = false);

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
