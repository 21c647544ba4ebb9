// Loopback for tests: free ports to listen on, connect probes, and the raw
// peer a hostile or scripted test plays (a UDP socket, TCP connects, whole
// sends, resets, waiting for the other side to close).
#pragma once

#include <netinet/in.h>

#include <cstddef>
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

// A TCP listener on 127.0.0.1 at a port the kernel picks (backlog 1): its
// descriptor, or -1; *port is its port.
int listenOnLoopback(uint16_t* port);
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

// A blocking TCP client of 127.0.0.1:port, the raw peer of a session test:
// Nagle off, reads that give up after 5 s, an optional small receive buffer
// (a peer that is slow to read). The connection is made in the constructor.
class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port, int receiveBuffer = 0);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void closeNow();
  // Sends every byte (false when the connection fails first).
  bool sendBytes(const void* data, size_t size);
  // One recv() into `buf`: its result (0 at the end of the stream, below 0
  // on an error or after 5 s without a byte).
  long receiveSome(void* buf, size_t size);
  // Reads and drops until the peer ends the connection (true, a reset too)
  // or 5 s pass without a byte (false).
  bool waitClosed();

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace testing_support
