/*
 * Helpers that set socket options, format IPv4 addresses and test whether a port is free. The
 * option setters stop at the first call that fails, so options set before it stay in force.
 * setDeadPeerTimeout() builds on setKeepAlive(), and both convert their times through
 * keepAliveSeconds().
 */
#include "platform/socket_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {

void formatIpv4(uint32_t addr, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  in_addr a;
  a.s_addr = htonl(addr);
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &a, text, sizeof(text)) == nullptr) text[0] = '\0';
  const size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

int setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  if (flags & O_NONBLOCK) return 0;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

int keepAliveSeconds(int milliseconds) {
  if (milliseconds <= 1000) return 1;
  // 1500 gives 2 and 2000 gives 2. Testing the remainder avoids the overflow that adding 999 first
  // could cause near INT_MAX.
  return milliseconds / 1000 + (milliseconds % 1000 != 0 ? 1 : 0);
}

int setKeepAlive(int fd, int idleMs, int intervalMs) {
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) return -1;
  const int idle = keepAliveSeconds(idleMs);
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0) return -1;
  const int interval = keepAliveSeconds(intervalMs);
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0) return -1;
  return 0;
}

int setDeadPeerTimeout(int fd, int idleMs, int intervalMs, int probes) {
  if (setKeepAlive(fd, idleMs, intervalMs) != 0) return -1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes)) != 0) return -1;
  // Built from the rounded seconds so that it matches what the keep-alive options were given, then
  // turned into the milliseconds TCP_USER_TIMEOUT takes. Idle 10000, interval 2500 and 3 probes
  // give (10 + 3 * 3) * 1000 = 19000.
  const unsigned total =
      static_cast<unsigned>(keepAliveSeconds(idleMs) + probes * keepAliveSeconds(intervalMs)) *
      1000u;
  if (setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &total, sizeof(total)) != 0) return -1;
  return 0;
}

int setReceiveBuffer(int fd, int bytes) {
  if (bytes < 0) {
    // No system call runs on this path, so errno is set by hand.
    errno = EINVAL;
    return -1;
  }
  return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) != 0 ? -1 : 0;
}

bool isWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace platform

namespace platform {

namespace {
bool canBind(int type, uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: let the real bind decide
  if (type == SOCK_STREAM) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Only EADDRINUSE means taken; a bind refused for another reason, such as EACCES on a privileged
  // port, still reports the port as free. errno is read before close() can change it.
  const bool ok =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0 || errno != EADDRINUSE;
  ::close(fd);
  return ok;
}
}  // namespace

bool portFreeForUdpAndTcp(uint16_t port) {
  return canBind(SOCK_DGRAM, port) && canBind(SOCK_STREAM, port);
}

}  // namespace platform
