#include "signin/loopback.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/ascii.h"
#include "signin/peer.h"

namespace tavrin::signin::detail {

namespace {

#ifdef _WIN32
// Winsock under the names used below. Socket handles are kept in the int
// fields of the server: Winsock hands out small values, well within range.
// There is no wake pipe: the accept loop looks at the stop flag every
// kAcceptPoll instead.
constexpr int SOCK_CLOEXEC = 0;
constexpr int MSG_NOSIGNAL = 0;
constexpr int SHUT_WR = SD_SEND;
constexpr int SHUT_RDWR = SD_BOTH;
constexpr int kAcceptPoll = 100;  // milliseconds
int poll(pollfd* fds, unsigned long n, int timeout) {
  return ::WSAPoll(fds, n, timeout);
}
int close(int fd) {
  return ::closesocket(static_cast<SOCKET>(fd));
}
int accept4(int fd, sockaddr* addr, int* len, int) {
  SOCKET s = ::accept(static_cast<SOCKET>(fd), addr, len);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
int socket(int family, int type, int protocol) {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  SOCKET s = ::socket(family, type, protocol);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
ssize_t recv(int fd, char* buf, size_t n, int flags) {
  return ::recv(static_cast<SOCKET>(fd), buf, static_cast<int>(n), flags);
}
ssize_t send(int fd, const char* buf, size_t n, int flags) {
  return ::send(static_cast<SOCKET>(fd), buf, static_cast<int>(n), flags);
}
std::string osError(std::string_view what) {
  return std::string(what) + ": Winsock error " + std::to_string(::WSAGetLastError());
}
#define TAVRIN_NO_WAKE_PIPE 1
#endif

using steady = std::chrono::steady_clock;

constexpr size_t kMaxHead = 16 * 1024;     // request line and headers
constexpr size_t kMaxDrain = 1024 * 1024;  // unread body discarded before closing
constexpr auto kDrainTime = std::chrono::seconds(1);

#ifndef _WIN32
std::string osError(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}
#endif

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Waits for `fd` to be readable until `until`; false on time-out or error.
bool readable(int fd, steady::time_point until) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now());
    if (left.count() <= 0) return false;
    pollfd p{static_cast<decltype(pollfd::fd)>(fd), POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Reads what is there (at most `max`) into `out`; 0 at end, -1 on error or time-out.
ssize_t readSome(int fd, std::string& out, size_t max, steady::time_point until) {
  if (!readable(fd, until)) return -1;
  char buf[8192];
  ssize_t n;
  do {
    n = recv(fd, buf, std::min(sizeof buf, max), 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) out.append(buf, static_cast<size_t>(n));
  return n;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Parses the request line and headers; false when they are malformed.
bool parseHead(std::string_view head, httpRequest& req) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (!line.substr(sp2 + 1).starts_with("HTTP/1.")) return false;
  size_t q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  std::string_view rest = eol == std::string_view::npos ? "" : head.substr(eol + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    if (h.empty()) continue;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    req.headers.emplace_back(tavrin::Lower(h.substr(0, colon)),
                             std::string(TrimAsciiSpace(h.substr(colon + 1))));
  }
  return true;
}

std::string render(const httpReply& r) {
  std::string out =
      "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reasonPhrase(r.status)) + "\r\n";
  out += "Content-Type: " + r.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  out += r.body;
  return out;
}

httpReply plain(int status, std::string body) {
  httpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

}  // namespace

std::string httpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return "";
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Unknown";
  }
}

Result<std::unique_ptr<loopbackServer>> loopbackServer::listen() {
  std::unique_ptr<loopbackServer> s(new loopbackServer());
  s->listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listenFd_ < 0) return fail(osError("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail(osError("listen tcp 127.0.0.1:0"));
  if (::listen(s->listenFd_, 16) != 0) return fail(osError("listen tcp 127.0.0.1:0"));
  socklen_t len = sizeof addr;
  if (::getsockname(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail(osError("getsockname"));
  s->port_ = ntohs(addr.sin_port);
#ifndef TAVRIN_NO_WAKE_PIPE
  if (::pipe2(s->wakeFd_, O_CLOEXEC) != 0) return fail(osError("pipe"));
#endif
  return s;
}

loopbackServer::~loopbackServer() {
  shutdown(std::chrono::milliseconds(0));
  closeFd(listenFd_);
  closeFd(wakeFd_[0]);
  closeFd(wakeFd_[1]);
}

void loopbackServer::serve(handlerFn handler, serverOptions opts) {
  handler_ = std::move(handler);
  opts_ = opts;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

void loopbackServer::acceptLoop() {
  for (;;) {
#ifdef TAVRIN_NO_WAKE_PIPE
    {
      std::lock_guard lk(mu_);
      if (stopping_) return;
    }
    pollfd p[2] = {{static_cast<SOCKET>(listenFd_), POLLIN, 0}, {INVALID_SOCKET, 0, 0}};
    int r = poll(p, 1, kAcceptPoll);
#else
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    int r = poll(p, 2, -1);
#endif
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    if (p[0].revents == 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lk(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    // Forget connections that have finished.
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (it->done) {
        it->thread.join();
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
    conn& c = conns_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, p = &c] { handle(p); });
  }
}

void loopbackServer::handle(conn* c) {
  const int fd = c->fd;
  const auto started = steady::now();
  httpReply reply;
  httpRequest req;
  std::string data;
  size_t headEnd = std::string::npos;
  bool answered = true;
  // The request line and headers, within the header time.
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) break;
    if (readSome(fd, data, kMaxHead + 4 - data.size() + 1, started + opts_.headerTime) <= 0) {
      answered = false;  // gone, or too slow: nothing to answer
      break;
    }
  }
  size_t unread = 0;
  if (!answered) {
  } else if (headEnd == std::string::npos) {
    reply = plain(431, "request headers too large");
  } else if (!parseHead(std::string_view(data).substr(0, headEnd + 2), req)) {
    reply = plain(400, "bad request");
  } else {
    std::string body = data.substr(headEnd + 4);
    std::string lengthText = req.header("content-length");
    size_t length = 0;
    bool known = !lengthText.empty() && req.header("transfer-encoding").empty();
    if (known) {
      auto [p, ec] =
          std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
      known = ec == std::errc() && p == lengthText.data() + lengthText.size();
    }
    if (lengthText.empty() && req.header("transfer-encoding").empty() && body.empty()) {
      // No body at all.
    } else if (!known || length > opts_.maxBody) {
      req.bodyUnread = true;
      unread = known ? length - std::min(length, body.size()) : kMaxDrain;
    } else {
      if (tavrin::EqualFold(req.header("expect"), "100-continue") && body.size() < length)
        sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      const auto bodyUntil = steady::now() + opts_.bodyTime;
      while (body.size() < length) {
        if (readSome(fd, body, length - body.size(), bodyUntil) <= 0) {
          answered = false;
          break;
        }
      }
      body.resize(std::min(body.size(), length));
      req.body = std::move(body);
    }
    if (answered) {
      req.fromThisUser = PeerIsThisUser(fd);
      reply = handler_(req);
    }
  }
  if (answered) {
    sendAll(fd, render(reply));
    ::shutdown(fd, SHUT_WR);
    // Read what the client still sends (a body that was not wanted), so
    // that closing does not reset the connection before it reads the
    // answer.
    if (unread > 0) {
      std::string sink;
      const auto until = steady::now() + kDrainTime;
      size_t drained = 0;
      while (drained < std::min(unread, kMaxDrain)) {
        sink.clear();
        ssize_t n = readSome(fd, sink, sizeof(char) * 8192, until);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
      }
    }
  }
  std::lock_guard lk(mu_);
  close(c->fd);
  c->fd = -1;
  c->done = true;
  cv_.notify_all();
}

void loopbackServer::shutdown(std::chrono::milliseconds grace) {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopping_ = true;
  }
  if (acceptor_.joinable()) {
#ifndef TAVRIN_NO_WAKE_PIPE
    char b = 1;
    ssize_t w;
    do {
      w = ::write(wakeFd_[1], &b, 1);
    } while (w < 0 && errno == EINTR);
#endif
    acceptor_.join();
  }
  closeFd(listenFd_);  // the port is free from here on
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, grace, [this] {
    for (const conn& c : conns_)
      if (!c.done) return false;
    return true;
  });
  // Cut off what is still open: its reads and writes fail at once.
  for (conn& c : conns_)
    if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  std::list<conn> rest = std::move(conns_);
  conns_.clear();
  stopped_ = true;
  lk.unlock();
  for (conn& c : rest) c.thread.join();
}

}  // namespace tavrin::signin::detail
