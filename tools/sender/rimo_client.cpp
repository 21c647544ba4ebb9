#include "sender/rimo_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "sender/media_socket.h"
#include "sender/rtp_packet_builder.h"

namespace sender {
namespace {

std::string fixedText(const uint8_t* p, size_t size) {
  const uint8_t* end = std::find(p, p + size, uint8_t{0});
  return std::string(p, end);
}

}  // namespace

std::array<uint8_t, kRimoRequestSize> encodeRimoRequest(const RimoRequest& r) {
  std::array<uint8_t, kRimoRequestSize> out{};
  putBe32(out.data(), kRimoRequestMagic);
  putBe32(out.data() + 4, r.requestType);
  putBe32(out.data() + 8, r.sequence);
  putBe32(out.data() + 12, r.clientType);
  size_t n = std::min<size_t>(r.version.size(), 63);
  std::memcpy(out.data() + 16, r.version.data(), n);
  return out;
}

bool parseRimoResponse(const uint8_t* d, size_t size, RimoAnswer* out) {
  if (d == nullptr || size < kRimoResponseSize) return false;
  if (getBe32(d) != kRimoResponseMagic) return false;
  out->responseType = getBe32(d + 4);
  out->sequence = getBe32(d + 8);
  out->serial = fixedText(d + 12, 64);
  out->name = fixedText(d + 76, 256);
  out->serviceAddress = fixedText(d + 332, 40);
  out->port = getBe16(d + 372);
  out->major = getBe16(d + 374);
  out->minor = getBe16(d + 376);
  out->patch = getBe16(d + 378);
  out->mask = getBe32(d + 380);
  return true;
}

bool rimoDiscover(const std::string& host, uint16_t port, const RimoRequest& request, int timeoutMs,
                  std::vector<RimoAnswer>* answers, std::string* error) {
  sockaddr_in to;
  if (!resolveIpv4(host, port, &to)) {
    *error = "cannot resolve " + host;
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = "socket: " + std::string(strerror(errno));
    return false;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  auto req = encodeRimoRequest(request);
  if (::sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
      static_cast<ssize_t>(req.size())) {
    *error = "sendto: " + std::string(strerror(errno));
    ::close(fd);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;  // e.g. ICMP port unreachable on loopback
    RimoAnswer a;
    if (!parseRimoResponse(buf, static_cast<size_t>(n), &a)) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    a.from = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
    answers->push_back(std::move(a));
  }
  ::close(fd);
  return true;
}

}  // namespace sender
