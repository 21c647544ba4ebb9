/*
 * Opens IPv4 sockets to a receiver and moves bytes over them. Both senders resolve the host,
 * connect, and own the descriptor in fd_, where -1 means closed; opening again first closes the
 * old one. UDP sends each packet as one datagram, while TCP wraps it with tcpMediaFrame() and
 * hands the frame to writeAll(). connectTcp(), writeAll() and readAvailable() work on bare
 * descriptors, and the caller of connectTcp() must close the one it gets.
 */
#include "sender/media_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sender/tcp_media_frame.h"

namespace sender {

bool resolveIpv4(const std::string& host, uint16_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  // A numeric address is settled here, without a name lookup that could block.
  if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  // The hints restrict the results to AF_INET, which makes this cast valid; the first result is
  // taken.
  out->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

UdpPacketSender::~UdpPacketSender() { close(); }

bool UdpPacketSender::open(const std::string& host, uint16_t port) {
  close();
  sockaddr_in addr;
  if (!resolveIpv4(host, port, &addr)) return false;
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // Connecting a UDP socket sends nothing: it fixes the peer, so that sendPacket() can use send()
  // without an address.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close();
    return false;
  }
  return true;
}

bool UdpPacketSender::sendPacket(const uint8_t* rtp, size_t size) {
  if (fd_ < 0) return false;
  // A refused datagram (ICMP port unreachable) shows up as ECONNREFUSED on a
  // later send; media keeps flowing, so it only counts as one lost packet.
  return ::send(fd_, rtp, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// Resetting fd_ makes a second call harmless; otherwise it could close a descriptor number that
// has since been reused elsewhere.
void UdpPacketSender::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {
// The text of a connect error, as a sentence part ("connection refused").
std::string connectError(int err) {
  std::string text = err == ECONNREFUSED ? "connection refused" : std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}
}  // namespace

int connectTcp(const std::string& host, uint16_t port, int timeoutMs, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  sockaddr_in addr;
  if (!resolveIpv4(host, port, &addr)) {
    *why = "cannot resolve the host name";
    return -1;
  }
  // Non-blocking, so that connect() returns at once and poll() can limit the wait.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *why = connectError(errno);
    return -1;
  }
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  int err = rc == 0 ? 0 : errno;
  if (rc != 0 && err == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // A writable socket only means that the attempt has ended. SO_ERROR tells how, and only a zero
    // there sets rc to 0; in the other cases rc stays -1 and the socket is closed below.
    socklen_t len = sizeof(err);
    if (ready == 0) {
      char text[64];
      std::snprintf(text, sizeof(text), "no answer within %.1f s", timeoutMs / 1000.0);
      *why = text;
    } else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      *why = connectError(errno);
    } else if (err != 0) {
      *why = connectError(err);
    } else {
      rc = 0;
    }
  } else if (rc != 0) {
    *why = connectError(err);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  // Back to blocking mode, which writeAll() relies on: with O_NONBLOCK a full send buffer would
  // give EAGAIN, which it treats as a failure.
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int readAvailable(int fd, int waitMs, std::vector<uint8_t>* in) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, waitMs);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return 0;
  uint8_t buf[4096];
  ssize_t n;
  do {
    n = ::recv(fd, buf, sizeof(buf), 0);
  } while (n < 0 && errno == EINTR);
  // Zero bytes from recv() means that the peer has ended its side, so it counts as closed just
  // like an error.
  if (n <= 0) return -1;
  in->insert(in->end(), buf, buf + n);
  return 1;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a broken connection return EPIPE instead of raising SIGPIPE. A short send
    // is normal; the loop goes on from the first unsent byte.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

TcpPacketSender::~TcpPacketSender() { close(); }

bool TcpPacketSender::open(const std::string& host, uint16_t port, int timeoutMs,
                           std::string* why) {
  close();
  fd_ = connectTcp(host, port, timeoutMs, why);
  if (fd_ < 0) return false;
  // A receiver that stops reading fails the send after timeoutMs instead of
  // blocking the sender for good.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // The limit splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000. When it
  // expires with nothing sent, send() fails with EAGAIN and writeAll() returns false.
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  // Live media: at most about half a second of the default bitrate waits in
  // the kernel, not the seconds an auto-tuned buffer would hold.
  const int buffer = kTcpMediaSendBuffer;
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  return true;
}

bool TcpPacketSender::sendPacket(const uint8_t* rtp, size_t size) {
  if (fd_ < 0) return false;
  std::vector<uint8_t> frame = tcpMediaFrame(mediaType_, rtp, size);
  // An empty frame means that the packet could not be framed; returning here leaves the byte
  // stream untouched.
  if (frame.empty()) return false;
  return writeAll(fd_, frame.data(), frame.size());
}

void TcpPacketSender::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace sender
