/*
 * Asks the name service for receivers with one UDP datagram and gathers the answers until the time
 * is up. rimoDiscover() resolves the host, sends what encodeRimoRequest() lays out, and passes
 * each datagram received to parseRimoResponse(), skipping those that do not parse. Numbers travel
 * in big-endian order, and texts sit in fields of fixed size.
 */
#include "sender/rimo_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/byte_io.h"
#include "sender/media_socket.h"

namespace sender {
namespace {

// Ends at the first NUL or, when the text fills its field, at the field's end, so no terminator is
// required.
std::string fixedText(const uint8_t* p, size_t size) {
  const uint8_t* end = std::find(p, p + size, uint8_t{0});
  return std::string(p, end);
}

}  // namespace

std::array<uint8_t, kRimoRequestSize> encodeRimoRequest(const RimoRequest& r) {
  using namespace cm::rimo;
  // Starting from zeros pads the version text with NULs.
  std::array<uint8_t, kRimoRequestSize> out{};
  platform::storeBe32(out.data() + kOffReqMagic, kRequestMagic);
  platform::storeBe32(out.data() + kOffReqType, r.requestType);
  platform::storeBe32(out.data() + kOffReqSequence, r.sequence);
  platform::storeBe32(out.data() + kOffReqClientType, r.clientType);
  // The version text keeps at least one NUL at the end of its field.
  size_t n = std::min<size_t>(r.version.size(), kVersionTextSize - 1);
  std::memcpy(out.data() + kOffReqVersion, r.version.data(), n);
  return out;
}

bool parseRimoResponse(const uint8_t* d, size_t size, RimoAnswer* out) {
  using namespace cm::rimo;
  // This one size check covers all the fixed-offset reads below. A longer datagram is accepted and
  // its extra bytes are ignored; on failure `out` is left untouched.
  if (d == nullptr || size < kResponseSize) return false;
  if (platform::loadBe32(d + kOffMagic) != kResponseMagic) return false;
  out->responseType = platform::loadBe32(d + kOffType);
  out->sequence = platform::loadBe32(d + kOffSequence);
  out->serial = fixedText(d + kOffDevSeq, kDevSeqSize);
  out->name = fixedText(d + kOffDeviceName, kDeviceNameSize);
  out->serviceAddress = fixedText(d + kOffServiceAddress, kServiceAddressSize);
  out->port = platform::loadBe16(d + kOffPort);
  out->major = platform::loadBe16(d + kOffVersionMajor);
  out->minor = platform::loadBe16(d + kOffVersionMinor);
  out->patch = platform::loadBe16(d + kOffVersionPatch);
  out->mask = platform::loadBe32(d + kOffMask);
  return true;
}

// Returns false only when resolving, opening the socket or sending fails; silence gives true with
// nothing added. Answers are appended, so entries already in the vector stay.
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
  // Without this option the system refuses to send to a broadcast address.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  auto req = encodeRimoRequest(request);
  // The error text is built before close(), which could change errno.
  if (::sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
      static_cast<ssize_t>(req.size())) {
    *error = "sendto: " + std::string(strerror(errno));
    ::close(fd);
    return false;
  }
  // One deadline on the steady clock serves all answers: with 1000 ms, an answer after 300 ms
  // leaves about 700 ms for others.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    // A signal only interrupts the wait; the remaining time is worked out again.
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
    // This is the datagram's real source, which may differ from the serviceAddress written inside
    // the answer.
    a.from = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
    answers->push_back(std::move(a));
  }
  ::close(fd);
  return true;
}

}  // namespace sender
