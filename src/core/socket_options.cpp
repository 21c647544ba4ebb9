#include "core/socket_options.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace cm {

int setSocketNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

int enableSocketKeepAlive(int fd) {
  int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) < 0 ? -1 : 0;
}

int setSocketKeepAliveTiming(int fd, int idleMs, int intervalMs) {
  // The kernel counts these in whole seconds; round up so a short interval
  // never becomes 0 (which the kernel refuses).
  int on = 1;
  int idle = (idleMs + 999) / 1000;
  int interval = (intervalMs + 999) / 1000;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) < 0) return -1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) < 0) return -1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) < 0) return -1;
  return 0;
}

}  // namespace cm
