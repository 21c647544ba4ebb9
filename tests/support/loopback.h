// Loopback for tests: free ports to listen on, connect probes, and the raw
// peer a hostile or scripted test plays (a UDP socket, TCP connects, whole
// sends, resets, waiting for the other side to close).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

namespace testing_support {

// 127.0.0.1:port.
sockaddr_in loopback(uint16_t port);

// A port of the kernel's ephemeral range that is free now (type is
// SOCK_STREAM or SOCK_DGRAM).
uint16_t freePort(int type);

// A base port whose Pravik2 port (base + 2) is free now, from the ephemeral
// range between 20000 and 60000; 0 when none was found.
uint16_t freeBasePort();

// True when a TCP connect to 127.0.0.1:port succeeds.
bool canConnect(uint16_t port);
// Waits until a TCP connect to 127.0.0.1:port succeeds (true) or `timeoutMs`
// has passed (false): the receiver opens its listeners on its IO thread,
// shortly after InitPravik has returned.
bool waitUntilListening(uint16_t port, int timeoutMs = 5000);

// Ports for a test process whose peer is a child process: below the
// kernel's ephemeral range (so that no outgoing connection takes them
// meanwhile) and away from the fixed ports other tests use (8089, 8188,
// 8190, 25000-30000). Spread by process id so that parallel test processes
// do not meet; each port was free when chosen. A member is 0 when no free
// port was found.
struct PortBlock {
  uint16_t base = 0;         // TCP base and base + 2
  uint16_t nameService = 0;  // UDP
  uint16_t mediaMin = 0;     // even; the first channel takes min + 2, min + 4
};
PortBlock choosePortBlock();

// A UDP socket with a large send buffer, for datagrams to 127.0.0.1.
class UdpPeer {
 public:
  UdpPeer();
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  void sendTo(uint16_t port, const std::vector<uint8_t>& bytes);
  // One datagram within `ms`, or an empty vector.
  std::vector<uint8_t> receive(int ms);

 private:
  int fd_;
};

// A TCP connection to 127.0.0.1:port, retried until `timeoutMs` has passed
// (the listener may not be open yet); -1 on time-out.
int tcpConnect(uint16_t port, int timeoutMs = 3000);
// Sends every byte (false when the connection fails first).
bool sendAll(int fd, const std::vector<uint8_t>& bytes);
// Closes with a reset instead of an orderly end.
void resetClose(int fd);
// True when the peer has ended the connection within `ms` (whatever it sent
// before is read and discarded).
bool closedByPeer(int fd, int ms);

}  // namespace testing_support
