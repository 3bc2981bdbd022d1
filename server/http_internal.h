// Shared between the API and the website handlers of the HTTP server. Only
// the server's own .cpp files include this.
#pragma once

#include <httplib.h>

#include <string>

#include "http.h"
#include "service.h"

namespace tavrin::server::web {

// The session token from the "token" cookie, or empty.
std::string cookie(const httplib::Request& req, std::string_view name);
// Where the request came from, for slowing down password guessing.
std::string peer(const httplib::Request& req);
// The Set-Cookie value of a new session token.
std::string tokenCookie(const std::string& token, bool remember);

// Adds the website pages (login, dashboard, legal, settings, checkout).
void addPages(httplib::Server& srv, Service& svc);

}  // namespace tavrin::server::web
