#include "http/connections.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/ascii.h"

namespace tavrin::server {

using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds left until t, rounded up, at least 0.
int msUntil(Clock::time_point t) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60 * 60 * 1000));
}

// Waits for the events on fd until t: >0 ready, 0 time up, <0 failed.
int waitUntil(int fd, short events, Clock::time_point t) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, msUntil(t));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && (p.revents & POLLNVAL)) return -1;
    return r;
  }
}

// The client's address as the limits count it: an IPv4 address, or the
// /64 network of an IPv6 one (one machine has a whole /64 to pick from).
std::string addressOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return text;
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      ::inet_ntop(AF_INET, a->sin6_addr.s6_addr + 12, text, sizeof text);
      return text;
    }
    in6_addr net = a->sin6_addr;
    std::memset(net.s6_addr + 8, 0, 8);
    ::inet_ntop(AF_INET6, &net, text, sizeof text);
    return std::string(text) + "/64";
  }
  return "?";
}

void hostAndPort(const sockaddr_storage& ss, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST] = {}, serv[NI_MAXSERV] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), len, host, sizeof host, serv,
                    sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

// Sent to a connection there is no room for, without waiting on it.
void refuse(int fd) {
  static constexpr std::string_view kBody =
      R"({"error":"The service has too many connections. Try again in a moment."})";
  std::string reply =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
      "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
      std::to_string(kBody.size()) + "\r\n\r\n" + std::string(kBody);
  (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Whether a request head announces a body (a length above zero, or chunks).
bool announcesBody(std::string_view head) {
  size_t pos = head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    size_t end = head.find('\n', pos + 1);
    std::string_view line =
        head.substr(pos + 1, (end == std::string_view::npos ? head.size() : end) - pos - 1);
    pos = end;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
    if (EqualFold(name, "Transfer-Encoding")) return true;
    if (EqualFold(name, "Content-Length") && value.find_first_not_of('0') != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

struct GuardedServer::Conn {
  int fd = -1;
  std::string address;
  bool waiting = false;
  bool evicted = false;             // closed to make room; no longer counted
  std::atomic<bool> served{false};  // has had an answer: now waits on keep-alive
  std::list<Conn*>::iterator place;
  // The request being served (only its own worker touches these).
  bool closeAfter = false;
  bool bodyDone = false;
  GuardedServer* server = nullptr;
  size_t held = 0;  // bytes of its body held
};

namespace {
thread_local GuardedServer::Conn* tCurrent = nullptr;
}  // namespace

// Reads and writes of one connection, each bounded in time: the head of a
// request as a whole, a body read by read and as a whole, a reply write by
// write.
class GuardedServer::Stream : public httplib::Stream {
 public:
  Stream(GuardedServer& srv, Conn& conn) : srv_(srv), conn_(conn), limits_(srv.limits_) {}

  // Waits up to `idle` for the first byte of the next request.
  bool waitForRequest() {
    if (pos_ < len_) return true;
    if (waitUntil(conn_.fd, POLLIN, Clock::now() + limits_.idleTime) <= 0) return false;
    return fill(Clock::now() + limits_.readTime);
  }

  void startRequest() {
    head_ = true;
    lineEmpty_ = false;
    headText_.clear();
    rawBody_ = 0;
    announced_ = false;
    broken_ = false;
    deadline_ = Clock::now() + limits_.headTime;
  }
  // A deadline or a limit cut the request short, or the peer went away.
  bool broken() const { return broken_; }
  // The head announced a body (so one not read leaves bytes behind).
  bool announcedBody() const { return announced_; }

  bool is_readable() const override {
    return pos_ < len_ || waitUntil(conn_.fd, POLLIN, Clock::now() + limits_.readTime) > 0;
  }
  bool is_writable() const override {
    return waitUntil(conn_.fd, POLLOUT, Clock::now() + limits_.writeTime) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (broken_) return -1;
    if (pos_ == len_) {
      auto until = head_ ? deadline_ : std::min(deadline_, Clock::now() + limits_.readTime);
      if (!fill(until)) return eof_ ? 0 : -1;
    }
    size_t n = std::min(size, len_ - pos_);
    if (head_) {
      // Up to the end of the head only, so what follows counts as body.
      size_t k = 0;
      bool done = false;
      while (k < n && !done) {
        char c = buf_[pos_ + k++];
        if (c == '\n') {
          done = lineEmpty_;
          lineEmpty_ = true;
        } else if (c != '\r') {
          lineEmpty_ = false;
        }
      }
      n = k;
      if (headText_.size() + n > limits_.maxHead) return fail();
      headText_.append(buf_ + pos_, n);
      if (done) endHead();
    } else {
      rawBody_ += n;
      if (limits_.maxRawBody > 0 && rawBody_ > limits_.maxRawBody) return fail();
    }
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      if (waitUntil(conn_.fd, POLLOUT, Clock::now() + limits_.writeTime) <= 0) return -1;
      ssize_t n = ::send(conn_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(conn_.fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
      hostAndPort(ss, len, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(conn_.fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
      hostAndPort(ss, len, ip, port);
  }
  socket_t socket() const override { return conn_.fd; }

 private:
  ssize_t fail() {
    broken_ = true;
    return -1;
  }

  void endHead() {
    head_ = false;
    announced_ = announcesBody(headText_);
    deadline_ = Clock::now() + limits_.bodyTime;
    // Sending its request now: no longer one to close to make room.
    srv_.setWaiting(conn_, false);
  }

  // Reads what has arrived, waiting until `until`; false at the end of the
  // input (eof_), on a failure or when time is up (broken_).
  bool fill(Clock::time_point until) {
    for (;;) {
      int r = waitUntil(conn_.fd, POLLIN, until);
      if (r <= 0) {
        broken_ = true;
        return false;
      }
      ssize_t n = ::recv(conn_.fd, buf_, sizeof buf_, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        eof_ = n == 0;
        broken_ = true;
        return false;
      }
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      return true;
    }
  }

  GuardedServer& srv_;
  Conn& conn_;
  const ConnectionLimits& limits_;
  char buf_[16384];
  size_t pos_ = 0, len_ = 0;
  bool head_ = true, lineEmpty_ = false, broken_ = false, eof_ = false, announced_ = false;
  std::string headText_;
  size_t rawBody_ = 0;
  Clock::time_point deadline_;
};

// Workers started as connections come and ended after a while idle, up to
// a limit; their shared state outlives the queue, which the library deletes
// once shutdown() returns.
class GuardedServer::Workers : public httplib::TaskQueue {
 public:
  explicit Workers(size_t most) : s_(std::make_shared<State>()) { s_->most = most; }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lk(s_->mu);
    s_->jobs.push_back(std::move(fn));
    if (s_->jobs.size() > s_->idle && s_->threads < s_->most) {
      ++s_->threads;
      std::thread([s = s_] { work(*s); }).detach();
    } else {
      s_->cv.notify_one();
    }
  }

  void shutdown() override {
    std::unique_lock lk(s_->mu);
    s_->stopping = true;
    s_->cv.notify_all();
    s_->done.wait(lk, [&] { return s_->threads == 0; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv, done;
    std::deque<std::function<void()>> jobs;
    size_t most = 0, threads = 0, idle = 0;
    bool stopping = false;
  };

  static void work(State& s) {
    std::unique_lock lk(s.mu);
    for (;;) {
      if (!s.jobs.empty()) {
        auto fn = std::move(s.jobs.front());
        s.jobs.pop_front();
        lk.unlock();
        fn();
        lk.lock();
        continue;
      }
      if (s.stopping) break;
      ++s.idle;
      bool woke = s.cv.wait_for(lk, std::chrono::seconds(30),
                                [&] { return !s.jobs.empty() || s.stopping; });
      --s.idle;
      if (!woke) break;  // idle a while: one worker fewer
    }
    --s.threads;
    s.done.notify_all();
  }

  std::shared_ptr<State> s_;
};

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
  // A few more workers than connections, for turning connections away.
  size_t workers = static_cast<size_t>(std::max(limits_.maxConnections, 1)) + 16;
  new_task_queue = [workers] { return new Workers(workers); };
}

GuardedServer::~GuardedServer() = default;

namespace {
// Whether something accepts connections at the address (the any-address
// asked through loopback).
bool answers(const addrinfo* at) {
  sockaddr_storage to{};
  std::memcpy(&to, at->ai_addr, at->ai_addrlen);
  if (to.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    if (v4->sin_addr.s_addr == htonl(INADDR_ANY)) v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else if (to.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    if (IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr)) v6->sin6_addr = in6addr_loopback;
  }
  int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), at->ai_addrlen) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

std::string GuardedServer::portProblem(const std::string& host, int port) {
  if (port == 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
  std::string why;
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd >= 0) {
    int yes = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int err = 0;
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 1) != 0) err = errno;
    ::close(fd);
    // Connections of a service that has stopped linger in TIME_WAIT, made
    // by the library without SO_REUSEADDR, and refuse this try as well:
    // the port is in use only when something answers on it.
    if (err == EADDRINUSE && !answers(found)) err = 0;
    if (err != 0) why = Lower(std::generic_category().message(err));
  }
  ::freeaddrinfo(found);
  return why;
}

void GuardedServer::widenBacklog() {
  // Listening again on a listening socket only changes its queue.
  if (svr_sock_ != INVALID_SOCKET) (void)::listen(svr_sock_, SOMAXCONN);
}

void GuardedServer::closeAfterReply(httplib::Response& res) {
  res.set_header("Connection", "close");
  if (tCurrent != nullptr) tCurrent->closeAfter = true;
}

void GuardedServer::bodyRead() {
  if (tCurrent != nullptr) tCurrent->bodyDone = true;
}

bool GuardedServer::holdBody(size_t n) {
  return tCurrent == nullptr || tCurrent->server == nullptr || tCurrent->server->hold(*tCurrent, n);
}

bool GuardedServer::hold(Conn& c, size_t n) {
  std::lock_guard lk(mu_);
  size_t mine = heldBy_.contains(c.address) ? heldBy_[c.address] : 0;
  if (n > limits_.maxBodies - held_ || n > limits_.bodiesPerAddress - mine) return false;
  held_ += n;
  heldBy_[c.address] = mine + n;
  c.held += n;
  return true;
}

void GuardedServer::letGo(Conn& c) {
  if (c.held == 0) return;
  std::lock_guard lk(mu_);
  held_ -= c.held;
  if ((heldBy_[c.address] -= c.held) == 0) heldBy_.erase(c.address);
  c.held = 0;
}

void GuardedServer::closeIdle() {
  std::lock_guard lk(mu_);
  closing_ = true;
  for (auto& c : waiting_) ::shutdown(c->fd, SHUT_RDWR);
}

std::shared_ptr<GuardedServer::Conn> GuardedServer::admit(socket_t sock,
                                                          const std::string& address) {
  std::lock_guard lk(mu_);
  if (closing_) return nullptr;
  // Closes the connection that has waited longest for its request, from
  // the address when one is given. Connections kept alive after an answer
  // go first: a client that has just connected and is sending its first
  // request is closed only when no idle kept-alive connection is left.
  auto evictOldest = [&](const std::string* from) {
    for (bool keptAlive : {true, false}) {
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (from != nullptr && (*it)->address != *from) continue;
        if (keptAlive && !(*it)->served) continue;
        Conn& old = **it;
        ::shutdown(old.fd, SHUT_RDWR);
        old.evicted = true;
        old.waiting = false;
        --total_;
        if (--perAddress_[old.address] == 0) perAddress_.erase(old.address);
        waiting_.erase(it);
        return true;
      }
    }
    return false;
  };
  auto mine = perAddress_.find(address);
  if (mine != perAddress_.end() && mine->second >= limits_.perAddress && !evictOldest(&address))
    return nullptr;
  if (total_ >= limits_.maxConnections && !evictOldest(nullptr)) return nullptr;
  auto c = std::make_shared<Conn>();
  c->server = this;
  c->fd = sock;
  c->address = address;
  c->waiting = true;
  c->place = waiting_.insert(waiting_.end(), c.get());
  ++total_;
  ++perAddress_[address];
  return c;
}

void GuardedServer::setWaiting(Conn& c, bool waiting) {
  std::lock_guard lk(mu_);
  if (c.evicted || c.waiting == waiting) return;
  if (waiting && closing_) {
    ::shutdown(c.fd, SHUT_RDWR);
    return;
  }
  c.waiting = waiting;
  if (waiting) {
    c.place = waiting_.insert(waiting_.end(), &c);
  } else {
    waiting_.erase(c.place);
  }
}

void GuardedServer::release(const std::shared_ptr<Conn>& c) {
  std::lock_guard lk(mu_);
  if (c->evicted) return;
  if (c->waiting) waiting_.erase(c->place);
  --total_;
  if (--perAddress_[c->address] == 0) perAddress_.erase(c->address);
}

void GuardedServer::serve(Conn& c) {
  Stream strm(*this, c);
  tCurrent = &c;
  size_t left = keep_alive_max_count_;
  while (left > 0 && svr_sock_ != INVALID_SOCKET) {
    setWaiting(c, true);
    if (c.evicted || !strm.waitForRequest()) break;
    strm.startRequest();
    c.closeAfter = false;
    c.bodyDone = false;
    bool closed = false;
    bool ok = process_request(strm, left == 1, closed, nullptr);
    letGo(c);  // the request and its body are gone
    --left;
    c.served = true;
    // A body left unread would be taken for the next request.
    if (strm.announcedBody() && !c.bodyDone) c.closeAfter = true;
    if (!ok || closed || strm.broken() || c.closeAfter || c.evicted) break;
  }
  tCurrent = nullptr;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  auto c = admit(sock, addressOf(sock));
  if (!c) {
    refuse(sock);
  } else {
    serve(*c);
    if (c->closeAfter && !c->evicted) {
      // The client may still be sending what was not read: stop sending,
      // and read a little of the rest so the reply is not lost to a reset.
      ::shutdown(sock, SHUT_WR);
      auto until = Clock::now() + std::chrono::milliseconds(500);
      char buf[16384];
      size_t drained = 0;
      while (drained < (size_t{1} << 20) && waitUntil(sock, POLLIN, until) > 0) {
        ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
      }
    }
    release(c);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace tavrin::server
