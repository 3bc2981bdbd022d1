/*
 * Turns a raw request into what the handlers work with and builds the website's cookies. A POST
 * registered through post() first goes through readBody, and its handler runs only when that
 * returns true; otherwise the refusal is already in the response. Cookie names are built in one
 * place, so whoever sets a cookie and whoever reads it back must pass the same https flag.
 */
#include "http/request.h"

#include <cstdint>

#include "http/connections.h"

namespace tavrin::server::web {

std::string cookie(const httplib::Request& req, std::string_view name) {
  std::string header = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The length test comes first, so the character after the name exists. That character must be
    // "=": looking for "token" skips "token2=a" and takes "token=b". The first match wins.
    if (part.size() > name.size() && part.substr(0, name.size()) == name &&
        part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

std::string peer(const httplib::Request& req) {
  return req.remote_addr;
}

bool readBody(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader, size_t maxBody, httplib::Request& full) {
  auto refuse = [&](int status, const std::string& message) {
    res.status = status;
    res.set_content("{\"error\":\"" + message + "\"}", "application/json; charset=utf-8");
    GuardedServer::closeAfterReply(res);
    return false;
  };
  const std::string tooLarge =
      "The request is too large: at most " + std::to_string(maxBody >> 10) + " KiB.";
  auto busy = [&] {
    res.set_header("Retry-After", "5");
    return refuse(503,
                  "The service is taking in too many requests right now. Try again in a moment.");
  };
  // Bytes of the body held against the bounds on bodies held at once.
  size_t held = 0;
  // Announced as too large, or more than can be held now: refused before a
  // byte of it is read.
  if (req.has_header("Content-Length")) {
    // The announced length is held in one go, so a body that can't fit is turned away early.
    uint64_t announced = 0;
    try {
      announced = std::stoull(req.get_header_value("Content-Length"));
    } catch (...) {
      return refuse(400, "The request's length is not a number.");
    }
    if (announced > maxBody) return refuse(413, tooLarge);
    if (!GuardedServer::holdBody(announced)) return busy();
    held = announced;
  }
  // Without a length or chunks a request has no body.
  if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
    bool over = false, busyNow = false;
    bool whole = reader([&](const char* data, size_t n) {
      // The body never grows past maxBody, so this subtraction can't wrap below zero.
      if (n > maxBody - full.body.size()) {
        over = true;
        return false;  // stop reading (and decompressing) here
      }
      // Chunks, or a compressed body, may hold more than was announced.
      if (size_t size = full.body.size() + n; size > held) {
        // Only the growth is added: with 100 bytes held and 150 decoded, 50 more are asked for.
        if (!GuardedServer::holdBody(size - held)) {
          busyNow = true;
          return false;
        }
        held = size;
      }
      full.body.append(data, n);
      return true;
    });
    if (over) return refuse(413, tooLarge);
    if (busyNow) return busy();
    // A failed read with neither flag set came from httplib itself, which leaves 415 for an
    // encoding it can't decode.
    if (!whole) {
      return res.status == 415 ? refuse(415, "The body's encoding is not supported.")
                               : refuse(400, "The request body could not be read.");
    }
  }
  GuardedServer::bodyRead();
  // httplib takes -1 as "no status chosen yet", so the handler starts from a clean reply.
  res.status = -1;
  // A prefix test, so a charset after the type does not matter.
  if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
    httplib::detail::parse_query_text(full.body, full.params);
  return true;
}

void post(httplib::Server& srv, const std::string& pattern, size_t maxBody,
          httplib::Server::Handler handler) {
  srv.Post(pattern, [maxBody, handler = std::move(handler)](const httplib::Request& req,
                                                            httplib::Response& res,
                                                            const httplib::ContentReader& reader) {
    // The request is const here, so the body and form fields go into a copy.
    httplib::Request full = req;
    if (readBody(req, res, reader, maxBody, full)) handler(full, res);
  });
}

std::string siteCookieName(std::string_view name, bool https) {
  return (https ? "__Host-" : "") + std::string(name);
}

std::string siteCookie(std::string_view name, std::string_view value, bool https,
                       std::string_view sameSite, std::optional<long> maxAge) {
  std::string c = siteCookieName(name, https) + "=" + std::string(value) +
                  "; Path=/; HttpOnly; SameSite=" + std::string(sameSite);
  if (https) c += "; Secure";
  if (maxAge) c += "; Max-Age=" + std::to_string(*maxAge);
  return c;
}

std::string tokenCookie(const std::string& token, bool remember, bool https) {
  // 2592000 seconds is 30 days. Without "remember" there is no Max-Age, and the browser drops the
  // cookie when its session ends.
  return siteCookie("token", token, https, "Lax",
                    remember ? std::optional<long>(2592000) : std::nullopt);
}

}  // namespace tavrin::server::web
