// Socket options shared by the TCP and UDP layers. Each returns 0 on success
// and -1 on failure with errno left as the system set it; callers trace and
// carry on.
#pragma once

#include <cstdint>

namespace platform {

// O_NONBLOCK on `fd`.
int setNonBlocking(int fd);

// SO_KEEPALIVE with the first probe after `idleMs` of silence and further
// probes every `intervalMs`. The kernel counts whole seconds: both values are
// rounded up, and anything below one second becomes one second.
int setKeepAlive(int fd, int idleMs, int intervalMs);

// SO_RCVBUF (the kernel may double or cap the value).
int setReceiveBuffer(int fd, int bytes);

// True for the error codes of an operation that would have blocked on a
// non-blocking socket.
bool isWouldBlock(int err);

// True when nothing on this host holds `port` on the IPv4 any-address, for
// UDP nor for TCP: a test bind of each (the TCP one with SO_REUSEADDR, as
// listeners bind) that is released at once.
bool portFreeForUdpAndTcp(uint16_t port);

// Milliseconds to the whole seconds the keep-alive options take (rounded up,
// at least 1).
int keepAliveSeconds(int milliseconds);

}  // namespace platform
