// The owner of a loopback connection's other end on Windows: the TCP table
// with owning processes gives the peer's process, whose token names its
// user. A process that cannot be opened (another user's) does not count as
// this user's.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "signin/peer.h"
// After winsock2.h, which they need.
#include <iphlpapi.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

namespace tavrin::signin::detail {

namespace {

std::optional<std::vector<unsigned char>> userOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  bool ok = size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  CloseHandle(token);
  if (!ok) return std::nullopt;
  return buf;
}

bool sameUser(DWORD pid) {
  if (pid == GetCurrentProcessId()) return true;
  HANDLE other = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!other) return false;
  auto theirs = userOf(other);
  CloseHandle(other);
  auto ours = userOf(GetCurrentProcess());
  if (!theirs || !ours) return false;
  return EqualSid(reinterpret_cast<TOKEN_USER*>(theirs->data())->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(ours->data())->User.Sid) != 0;
}

}  // namespace

bool PeerIsThisUser(int fd) {
  sockaddr_in self{}, peer{};
  int n = sizeof self;
  if (getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&self), &n) != 0)
    return false;
  n = sizeof peer;
  if (getpeername(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&peer), &n) != 0)
    return false;
  ULONG size = 0;
  std::vector<unsigned char> buf;
  DWORD r = ERROR_INSUFFICIENT_BUFFER;
  for (int i = 0; i < 4 && r == ERROR_INSUFFICIENT_BUFFER; ++i) {
    buf.resize(size);
    r = GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, AF_INET,
                            TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (r != NO_ERROR) return false;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    // The peer's own end is the row's local end; ports in the low 16 bits.
    if (row.dwLocalAddr == peer.sin_addr.s_addr &&
        static_cast<u_short>(row.dwLocalPort) == peer.sin_port &&
        row.dwRemoteAddr == self.sin_addr.s_addr &&
        static_cast<u_short>(row.dwRemotePort) == self.sin_port)
      return sameUser(row.dwOwningPid);
  }
  return false;
}

}  // namespace tavrin::signin::detail
