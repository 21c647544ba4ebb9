// What the kernel knows about a receiving process and its UDP sockets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace bench {

struct UdpPortState {
  bool found = false;    // a socket is bound to the port
  uint64_t rxQueue = 0;  // bytes waiting in its receive buffer
  uint64_t drops = 0;    // datagrams the kernel dropped (receive buffer full)
};

// Sums the sockets bound to each local port (IPv4 and IPv6 tables).
std::vector<UdpPortState> udpPortStates(const std::vector<int>& ports);

// CPU time (user + system, every thread) of a process, in nanoseconds; -1
// when it cannot be read.
int64_t processCpuNs(pid_t pid);
// Resident set size in KiB (VmRSS), -1 when unknown.
long residentKb(pid_t pid);

int64_t monotonicNs();

}  // namespace bench
