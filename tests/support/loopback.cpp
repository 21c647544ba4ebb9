#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/waiting.h"

namespace testing_support {
namespace {

bool portFree(int type, uint16_t port) {
  int fd = ::socket(AF_INET, type, 0);
  // The address stays zero, which is INADDR_ANY, so a port held on just one local address counts
  // as taken too.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

uint16_t freePort(int type) {
  int fd = ::socket(AF_INET, type, 0);
  // Binding to port 0 lets the kernel choose, and getsockname() reads the choice back.
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

uint16_t freeBasePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    // The kernel picks the upper port and the base lies two below it: 41234 gives base 41232,
    // which must be free for TCP as well.
    const uint16_t p = freePort(SOCK_STREAM);
    if (p > 20000 && p < 60000 && portFree(SOCK_STREAM, static_cast<uint16_t>(p - 2)))
      return static_cast<uint16_t>(p - 2);
  }
  return 0;
}

bool canConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

bool waitUntilListening(uint16_t port, int timeoutMs) {
  return pollUntil([port] { return canConnect(port); }, deadlineIn(timeoutMs), 10);
}

PortBlock choosePortBlock() {
  PortBlock p;
  // Process 1234 starts at slot 34, so it tries base 20136, name service 21634 and media 30304
  // first. The ranges 20000-21598, 21600-21999 and 30100-32498 must stay disjoint if a step or the
  // slot count changes.
  const unsigned slot = static_cast<unsigned>(getpid()) % 400;
  for (unsigned i = 0; i < 400 && p.base == 0; ++i) {
    uint16_t b = static_cast<uint16_t>(20000 + ((slot + i) % 400) * 4);
    if (portFree(SOCK_STREAM, b) && portFree(SOCK_STREAM, static_cast<uint16_t>(b + 2))) p.base = b;
  }
  for (unsigned i = 0; i < 400 && p.nameService == 0; ++i) {
    uint16_t n = static_cast<uint16_t>(21600 + (slot + i) % 400);
    if (portFree(SOCK_DGRAM, n)) p.nameService = n;
  }
  for (unsigned i = 0; i < 400 && p.mediaMin == 0; ++i) {
    uint16_t m = static_cast<uint16_t>(30100 + ((slot + i) % 400) * 6);
    bool ok = true;
    for (uint16_t q = static_cast<uint16_t>(m + 2); q <= m + 4; q = static_cast<uint16_t>(q + 2)) {
      ok = ok && portFree(SOCK_STREAM, q) && portFree(SOCK_DGRAM, q);
    }
    if (ok) p.mediaMin = m;
  }
  return p;
}

UdpPeer::UdpPeer() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
  int big = 1 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
}

UdpPeer::~UdpPeer() { ::close(fd_); }

void UdpPeer::sendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in a = loopback(port);
  ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::vector<uint8_t> UdpPeer::receive(int ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return {};
  std::vector<uint8_t> b(2048);
  // A datagram longer than the buffer is cut to 2048 bytes, and an empty one looks the same as a
  // time-out.
  ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
  b.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return b;
}

int tcpConnect(uint16_t port, int timeoutMs) {
  const auto deadline = deadlineIn(timeoutMs);
  for (;;) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    // Tested after the attempt, so even a zero timeout tries once.
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int listenOnLoopback(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    *port = 0;
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the test process.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void resetClose(int fd) {
  // Lingering for zero seconds makes close() drop unsent data and send a reset.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

bool closedByPeer(int fd, int ms) {
  const auto deadline = deadlineIn(ms);
  char buf[4096];
  for (;;) {
    const int left = msLeft(deadline);
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly end and a negative result an error such as a reset; both count as closed.
    if (n <= 0) return true;
  }
}

LoopbackClient::LoopbackClient(uint16_t port, int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  timeval tv{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  const sockaddr_in addr = loopback(port);
  connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
}

LoopbackClient::~LoopbackClient() { closeNow(); }

void LoopbackClient::closeNow() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LoopbackClient::sendBytes(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t off = 0;
  while (off < size) {
    const ssize_t n = ::send(fd_, p + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

long LoopbackClient::receiveSome(void* buf, size_t size) { return ::recv(fd_, buf, size, 0); }

bool LoopbackClient::waitClosed() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

}  // namespace testing_support
