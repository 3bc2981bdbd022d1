// A plain HTTP/1.1 client for talking to the browser sign-in's callback
// server on 127.0.0.1 the way a browser's form post does, byte for byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace tavrin::signin::testing {

struct rawReply {
  int status = 0;  // 0: nothing came back; -1: no connection
  int connectErrno = 0;
  std::string head, body;
  std::string header(const std::string& name) const {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      if (head.compare(at, name.size() + 1, name + ":") == 0) {
        size_t end = head.find("\r\n", at);
        std::string v = head.substr(at + name.size() + 1, end - at - name.size() - 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return v;
      }
    }
    return "";
  }
};

// True when something accepts connections on 127.0.0.1:port.
inline bool listening(int port, int* err = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (err) *err = ok ? 0 : errno;
  ::close(fd);
  return ok;
}

// The answer as it came, split into head and body.
inline rawReply parseReply(const std::string& all) {
  rawReply r;
  size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.head = all.substr(0, end);
  r.body = all.substr(end + 4);
  if (r.head.starts_with("HTTP/1.1 ")) r.status = std::stoi(r.head.substr(9, 3));
  return r;
}

// Sends `request` as it is and reads the answer until the server closes.
inline rawReply sendRaw(int port, const std::string& request) {
  rawReply r;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    r.status = -1;
    r.connectErrno = errno;
    ::close(fd);
    return r;
  }
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer before reading everything
    sent += static_cast<size_t>(n);
  }
  std::string all;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return parseReply(all);
}

// The same from a process of another user (`uid`), as another user of the
// computer who read the sign-in address could. Needs root; nullopt without.
inline std::optional<rawReply> sendRawAs(uid_t uid, int port, const std::string& request) {
  if (::geteuid() != 0) return std::nullopt;
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    rawReply r = sendRaw(port, request);
    std::string back = r.head + "\r\n\r\n" + r.body;
    ssize_t n = ::write(out[1], back.data(), back.size());
    ::_exit(n == static_cast<ssize_t>(back.size()) ? 0 : 3);
  }
  ::close(out[1]);
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return parseReply(all);
}

// A user id that is not this process's: nobody.
inline constexpr uid_t kOtherUser = 65534;

inline std::string formPost(const std::string& target, const std::string& body,
                            const std::string& type = "application/x-www-form-urlencoded") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A browser's form post of state (and token, error) to the callback.
inline rawReply postCallback(int port, const std::string& body) {
  return sendRaw(port, formPost("/callback", body));
}

}  // namespace tavrin::signin::testing
