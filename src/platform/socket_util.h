// Socket options shared by the TCP and UDP layers. Each returns 0 on success
// and -1 on failure with errno left as the system set it; callers trace and
// carry on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Room for the longest dotted IPv4 text ("255.255.255.255") and its NUL.
constexpr size_t kIpv4TextSize = 16;

// Writes the dotted text of `addr` (host byte order: 0xC0000201 is
// "192.0.2.1") into `out`, cut to `size` - 1 characters and NUL-terminated.
void formatIpv4(uint32_t addr, char* out, size_t size);

// O_NONBLOCK on `fd`.
int setNonBlocking(int fd);

// SO_KEEPALIVE with the first probe after `idleMs` of silence and further
// probes every `intervalMs`. The kernel counts whole seconds: both values are
// rounded up, and anything below one second becomes one second.
int setKeepAlive(int fd, int idleMs, int intervalMs);

// A peer that vanished (its machine gone, its FIN lost) is given up after
// `idleMs` of silence plus `probes` unanswered keep-alive probes
// `intervalMs` apart: setKeepAlive(), TCP_KEEPCNT, and TCP_USER_TIMEOUT of
// the same total so that unacknowledged data ends the connection as soon.
int setDeadPeerTimeout(int fd, int idleMs, int intervalMs, int probes);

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
