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

#include <algorithm>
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
// There is no wake pipe: the loop looks at the stop flag every kStopPoll
// instead.
constexpr int SOCK_CLOEXEC = 0;
constexpr int MSG_NOSIGNAL = 0;
constexpr int SHUT_WR = SD_SEND;
constexpr int kStopPoll = 100;  // milliseconds
int poll(pollfd* fds, unsigned long n, int timeout) {
  return ::WSAPoll(fds, n, timeout);
}
int close(int fd) {
  return ::closesocket(static_cast<SOCKET>(fd));
}
bool setNonBlocking(int fd) {
  u_long on = 1;
  return ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on) == 0;
}
int acceptOne(int fd) {
  SOCKET s = ::accept(static_cast<SOCKET>(fd), nullptr, nullptr);
  if (s == INVALID_SOCKET) return -1;
  if (!setNonBlocking(static_cast<int>(s))) {
    ::closesocket(s);
    return -1;
  }
  return static_cast<int>(s);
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
bool wouldBlock() {
  return ::WSAGetLastError() == WSAEWOULDBLOCK;
}
// Accepting failed for want of descriptors or memory.
bool outOfResources() {
  int e = ::WSAGetLastError();
  return e == WSAEMFILE || e == WSAENOBUFS;
}
// A failure of one connection only: the next one may do.
bool passing() {
  int e = ::WSAGetLastError();
  return e == WSAECONNRESET || e == WSAEINTR;
}
#define TAVRIN_NO_WAKE_PIPE 1
#else
bool setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
int acceptOne(int fd) {
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}
std::string osError(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}
bool wouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}
bool outOfResources() {
  return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
}
bool passing() {
  return errno == ECONNABORTED || errno == EINTR || errno == EPROTO || errno == EPERM;
}
#endif

using steady = std::chrono::steady_clock;

constexpr size_t kMaxHead = 16 * 1024;     // request line and headers
constexpr size_t kMaxDrain = 1024 * 1024;  // unread body discarded before closing
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr auto kWriteTime = std::chrono::seconds(5);
// How long accepting rests when it fails for want of descriptors and no
// connection of ours can make room.
constexpr auto kAcceptRest = std::chrono::milliseconds(250);
// Connections taken from the listener per wake, so that a flood does not
// starve the connections already open.
constexpr int kAcceptsPerWake = 16;

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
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

// One connection: read the request line and headers, then the body, then
// write the answer, then read and discard what the client still sends (a
// body that was not wanted), so that closing does not reset the connection
// before the client has read the answer.
struct loopbackServer::conn {
  enum class phase { head, body, write, drain };
  int fd = -1;
  phase at = phase::head;
  steady::time_point opened, until;  // until: the end of the current phase
  std::string in;                    // what was read of the request
  size_t headEnd = 0;                // the body starts here in `in`
  size_t length = 0;                 // of the body
  size_t unread = 0;                 // bytes to discard after the answer
  std::string out;                   // the answer
  size_t sent = 0;
  httpRequest req;
};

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
    case 500:
      return "Internal Server Error";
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
  if (::listen(s->listenFd_, SOMAXCONN) != 0) return fail(osError("listen tcp 127.0.0.1:0"));
  if (!setNonBlocking(s->listenFd_)) return fail(osError("listen tcp 127.0.0.1:0"));
  socklen_t len = sizeof addr;
  if (::getsockname(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail(osError("getsockname"));
  s->port_ = ntohs(addr.sin_port);
#ifndef TAVRIN_NO_WAKE_PIPE
  if (::pipe2(s->wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) return fail(osError("pipe"));
#endif
  return s;
}

loopbackServer::~loopbackServer() {
  shutdown(std::chrono::milliseconds(0));
  closeFd(wakeFd_[0]);
  closeFd(wakeFd_[1]);
}

Result<void> loopbackServer::serve(handlerFn handler, serverOptions opts) {
  handler_ = std::move(handler);
  opts_ = opts;
  opts_.maxConnections = std::max<size_t>(opts_.maxConnections, 1);
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error& e) {
    return fail(std::string("can't start a thread: ") + e.what());
  }
  return {};
}

void loopbackServer::loop() noexcept {
  try {
    serveAll();
  } catch (...) {
    // Out of memory, most likely: stop serving. The connections were
    // closed on the way out of serveAll.
  }
  closeFd(listenFd_);
}

void loopbackServer::serveAll() {
  std::vector<std::unique_ptr<conn>> conns;
  // Closes every connection however serveAll ends.
  struct closer {
    std::vector<std::unique_ptr<conn>>& conns;
    ~closer() {
      for (auto& c : conns) closeFd(c->fd);
    }
  } closeAll{conns};
  std::vector<pollfd> fds;
  steady::time_point restUntil{};  // accepting rests until then
  bool stopping = false;
  steady::time_point graceUntil{};

  auto finish = [&](conn& c) { closeFd(c.fd); };
  // Makes room for a new connection: the oldest still being read goes
  // (a request being answered is left to finish), else the oldest.
  auto evictOldest = [&]() -> bool {
    if (conns.empty()) return false;
    auto reading = [](const std::unique_ptr<conn>& c) {
      return c->at == conn::phase::head || c->at == conn::phase::body;
    };
    auto it = std::find_if(conns.begin(), conns.end(), reading);
    if (it == conns.end()) it = conns.begin();
    finish(**it);
    conns.erase(it);
    return true;
  };
  auto answer = [&](conn& c, const httpReply& r) {
    c.out = render(r);
    c.sent = 0;
    c.at = conn::phase::write;
    c.until = steady::now() + kWriteTime;
  };
  // The request is whole: hand it to the handler.
  auto handle = [&](conn& c) {
    c.req.fromThisUser = PeerIsThisUser(c.fd);
    httpReply r;
    try {
      r = handler_(c.req);
    } catch (...) {
      r = plain(500, "internal error");
    }
    answer(c, r);
  };
  // After the headers: what to do about the body.
  auto startBody = [&](conn& c) {
    httpRequest& req = c.req;
    std::string lengthText = req.header("content-length");
    const bool chunked = !req.header("transfer-encoding").empty();
    const size_t have = c.in.size() - c.headEnd;
    size_t length = 0;
    bool known = !lengthText.empty() && !chunked;
    if (known) {
      auto [p, ec] =
          std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
      known = ec == std::errc() && p == lengthText.data() + lengthText.size();
    }
    if (lengthText.empty() && !chunked && have == 0) return handle(c);  // no body at all
    if (!known || length > opts_.maxBody) {
      req.bodyUnread = true;
      c.unread = known ? length - std::min(length, have) : kMaxDrain;
      c.in.clear();
      return handle(c);
    }
    c.length = length;
    if (have >= length) {
      req.body = c.in.substr(c.headEnd, length);
      return handle(c);
    }
    if (tavrin::EqualFold(req.header("expect"), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
    }
    c.at = conn::phase::body;
    c.until = steady::now() + opts_.bodyTime;
  };
  // Reads what is there; false when the connection is over.
  auto readable = [&](conn& c) -> bool {
    char buf[8192];
    size_t room = sizeof buf;
    if (c.at == conn::phase::head) room = std::min(room, kMaxHead + 4 - c.in.size() + 1);
    if (c.at == conn::phase::body) room = std::min(room, c.headEnd + c.length - c.in.size());
    ssize_t n = recv(c.fd, buf, room, 0);
    if (n < 0) return wouldBlock();
    if (n == 0) return false;  // gone: nothing to answer
    if (c.at == conn::phase::drain) {
      c.unread -= std::min(c.unread, static_cast<size_t>(n));
      return c.unread > 0;
    }
    c.in.append(buf, static_cast<size_t>(n));
    if (c.at == conn::phase::head) {
      size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (c.in.size() > kMaxHead) answer(c, plain(431, "request headers too large"));
        return true;
      }
      if (!parseHead(std::string_view(c.in).substr(0, end + 2), c.req)) {
        answer(c, plain(400, "bad request"));
        return true;
      }
      c.headEnd = end + 4;
      startBody(c);
      return true;
    }
    if (c.in.size() >= c.headEnd + c.length) {
      c.req.body = c.in.substr(c.headEnd, c.length);
      handle(c);
    }
    return true;
  };
  auto writable = [&](conn& c) -> bool {
    ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0) return wouldBlock();
    c.sent += static_cast<size_t>(n);
    if (c.sent < c.out.size()) return true;
    ::shutdown(c.fd, SHUT_WR);
    if (c.unread == 0) return false;
    c.unread = std::min(c.unread, kMaxDrain);
    c.at = conn::phase::drain;
    c.until = steady::now() + kDrainTime;
    return true;
  };
  auto acceptSome = [&](steady::time_point now) {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
      int fd = acceptOne(listenFd_);
      if (fd < 0) {
        if (wouldBlock() || passing()) return;
        // No descriptor (or memory) left: make room by closing the oldest
        // connection, or rest a while; never try again at once.
        if (!(outOfResources() && evictOldest())) restUntil = now + kAcceptRest;
        return;
      }
      if (conns.size() >= opts_.maxConnections) evictOldest();
      auto c = std::make_unique<conn>();
      c->fd = fd;
      c->opened = now;
      c->until = now + opts_.headerTime;
      conns.push_back(std::move(c));
    }
  };

  for (;;) {
    auto now = steady::now();
    {
      std::lock_guard lk(mu_);
      if (stopping_ && !stopping) {
        stopping = true;
        graceUntil = graceUntil_;
        closeFd(listenFd_);  // the port is free from here on
      }
    }
    if (stopping) {
      // Requests being answered may finish within the grace; the rest are
      // cut off.
      if (now >= graceUntil) return;
      std::erase_if(conns, [&](auto& c) {
        if (c->at != conn::phase::head || !c->in.empty()) return false;
        finish(*c);
        return true;
      });
      if (conns.empty()) return;
    }
    // Connections past their time are closed unanswered.
    std::erase_if(conns, [&](auto& c) {
      if (now < c->until) return false;
      finish(*c);
      return true;
    });

    fds.clear();
    steady::time_point wake = stopping ? graceUntil : steady::time_point::max();
#ifndef TAVRIN_NO_WAKE_PIPE
    fds.push_back({wakeFd_[0], POLLIN, 0});
#endif
    const bool accepting = !stopping && now >= restUntil;
    if (accepting) fds.push_back({static_cast<decltype(pollfd::fd)>(listenFd_), POLLIN, 0});
    if (!stopping && !accepting) wake = std::min(wake, restUntil);
    const size_t first = fds.size();
    for (auto& c : conns) {
      short events = c->at == conn::phase::write ? POLLOUT : POLLIN;
      fds.push_back({static_cast<decltype(pollfd::fd)>(c->fd), events, 0});
      wake = std::min(wake, c->until);
    }
    int timeout = -1;
    if (wake != steady::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
    }
#ifdef TAVRIN_NO_WAKE_PIPE
    timeout = timeout < 0 ? kStopPoll : std::min(timeout, kStopPoll);
#endif
    int r = 0;
    if (fds.empty())  // nothing to watch (Windows, resting): just wait
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeout, 1)));
    else
      r = poll(fds.data(), static_cast<unsigned long>(fds.size()), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    now = steady::now();
#ifndef TAVRIN_NO_WAKE_PIPE
    if (fds[0].revents != 0) {
      char buf[64];
      while (::read(wakeFd_[0], buf, sizeof buf) > 0) {
      }
    }
#endif
    // Connections first (the new ones are not in fds yet).
    std::vector<conn*> over;
    for (size_t i = 0; i < conns.size(); ++i) {
      const short ev = fds[first + i].revents;
      if (ev == 0) continue;
      conn& c = *conns[i];
      bool open = true;
      if (ev & (POLLIN | POLLHUP | POLLERR))
        open = c.at == conn::phase::write ? writable(c) : readable(c);
      else if (ev & POLLOUT)
        open = writable(c);
      if (open && c.at == conn::phase::write && (ev & POLLOUT) == 0) open = writable(c);
      if (!open) over.push_back(&c);
    }
    if (!over.empty()) {
      std::erase_if(conns, [&](auto& c) {
        if (std::find(over.begin(), over.end(), c.get()) == over.end()) return false;
        finish(*c);
        return true;
      });
    }
    if (accepting && fds[first - 1].revents != 0) acceptSome(now);
  }
}

void loopbackServer::shutdown(std::chrono::milliseconds grace) {
  {
    std::lock_guard lk(mu_);
    if (!stopping_) graceUntil_ = steady::now() + grace;
    stopping_ = true;
  }
  if (thread_.joinable()) {
#ifndef TAVRIN_NO_WAKE_PIPE
    char b = 1;
    ssize_t w;
    do {
      w = ::write(wakeFd_[1], &b, 1);
    } while (w < 0 && errno == EINTR);
#endif
    thread_.join();
  }
  closeFd(listenFd_);
}

}  // namespace tavrin::signin::detail
