// Socket options of accepted TCP sockets: non-blocking mode and keep-alive
// with its idle and probe intervals. Each returns 0, or -1 with errno set.
#pragma once

namespace cm {

int setSocketNonBlocking(int fd);
int enableSocketKeepAlive(int fd);
// First probe after idleMs without traffic, then one every intervalMs.
int setSocketKeepAliveTiming(int fd, int idleMs, int intervalMs);

}  // namespace cm
