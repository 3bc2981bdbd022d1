// The owner of a loopback connection's other end, asked of the kernel: the
// socket diagnostics interface looks the peer's socket up by its four
// addresses and reports its user; /proc/net/tcp when that interface is not
// there.
#include "signin/peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace tavrin::signin::detail {

namespace {

// The two ends as the accepting socket sees them.
struct ends {
  sockaddr_in self{}, peer{};
};

std::optional<ends> endsOf(int fd) {
  ends e;
  socklen_t n = sizeof e.self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&e.self), &n) != 0 ||
      e.self.sin_family != AF_INET)
    return std::nullopt;
  n = sizeof e.peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&e.peer), &n) != 0 ||
      e.peer.sin_family != AF_INET)
    return std::nullopt;
  return e;
}

// The user of the peer's socket from the socket diagnostics interface: an
// exact look-up of the socket whose own end is the peer's address.
std::optional<uid_t> uidByDiag(const ends& e) {
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_sport = e.peer.sin_port;
  ask.req.id.idiag_dport = e.self.sin_port;
  ask.req.id.idiag_src[0] = e.peer.sin_addr.s_addr;
  ask.req.id.idiag_dst[0] = e.self.sin_addr.s_addr;
  ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> out;
  timeval wait{1, 0};
  ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n;
    do {
      n = ::recv(nl, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      auto* h = reinterpret_cast<nlmsghdr*>(buf);
      if (NLMSG_OK(h, static_cast<unsigned>(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (m->id.idiag_sport == e.peer.sin_port && m->id.idiag_dport == e.self.sin_port)
          out = m->idiag_uid;
      }
    }
  }
  ::close(nl);
  return out;
}

// The same from the kernel's table of TCP sockets, line by line.
std::optional<uid_t> uidByTable(const ends& e) {
  FILE* f = std::fopen("/proc/net/tcp", "re");
  if (!f) return std::nullopt;
  char line[512];
  std::optional<uid_t> out;
  // The addresses stand as the hex of the 32-bit value in memory, the ports
  // in host order.
  const unsigned peerAddr = e.peer.sin_addr.s_addr, selfAddr = e.self.sin_addr.s_addr;
  const unsigned peerPort = ntohs(e.peer.sin_port), selfPort = ntohs(e.self.sin_port);
  while (!out && std::fgets(line, sizeof line, f)) {
    unsigned la, lp, ra, rp, st;
    unsigned long uid;
    if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &la, &lp, &ra, &rp,
                    &st, &uid) != 6)
      continue;
    if (la == peerAddr && lp == peerPort && ra == selfAddr && rp == selfPort)
      out = static_cast<uid_t>(uid);
  }
  std::fclose(f);
  return out;
}

}  // namespace

bool PeerIsThisUser(int fd) {
  auto e = endsOf(fd);
  if (!e) return false;
  auto uid = uidByDiag(*e);
  if (!uid) uid = uidByTable(*e);
  return uid && *uid == ::geteuid();
}

}  // namespace tavrin::signin::detail
