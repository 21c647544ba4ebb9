/*
 * Reads per-port UDP socket figures and per-process CPU and memory figures from /proc and the
 * POSIX clocks. Nothing is kept between calls, and the socket and CPU figures are running totals
 * or momentary levels, so a caller that wants the cost of one run must take the difference of two
 * readings.
 */
#include "proc_stats.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {
namespace {

// /proc/net/udp{,6}: "sl local rem st tx:rx tr tm->when retrnsmt uid timeout
// inode ref pointer drops"; the local address ends in ":PORT" (hex).
void scan(const char* path, const std::vector<int>& ports, std::vector<UdpPortState>* out) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode, ref, pointer;
    unsigned long long drops = 0;
    // A row that does not yield all thirteen fields is skipped, so a partial row never adds to the
    // sums.
    if (!(f >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode >>
          ref >> pointer >> drops)) {
      continue;
    }
    const size_t colon = local.rfind(':');
    const size_t qcolon = queues.find(':');
    if (colon == std::string::npos || qcolon == std::string::npos) continue;
    // The port is hexadecimal: a local address ending in ":B854" gives 47188.
    const int port = static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
    for (size_t i = 0; i < ports.size(); ++i) {
      if (ports[i] != port) continue;
      UdpPortState& s = (*out)[i];
      s.found = true;
      // Adding instead of assigning lets several sockets on one port, and the IPv4 and IPv6
      // passes, share one entry.
      s.rxQueue += std::strtoull(queues.c_str() + qcolon + 1, nullptr, 16);
      s.drops += drops;
    }
  }
}

}  // namespace

std::vector<UdpPortState> udpPortStates(const std::vector<int>& ports) {
  std::vector<UdpPortState> out(ports.size());
  scan("/proc/net/udp", ports, &out);
  scan("/proc/net/udp6", ports, &out);
  return out;
}

int64_t processCpuNs(pid_t pid) {
  clockid_t clock;
  if (clock_getcpuclockid(pid, &clock) != 0) return -1;
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // strtol skips the blanks after the six characters of "VmRSS:" and stops before the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace bench
