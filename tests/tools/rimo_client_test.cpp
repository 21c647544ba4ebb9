/*
 * Checks three parts of the Rimo client: encoding a request, parsing an answer, and a discovery
 * exchange over UDP. Requests are compared with bytes written out by hand, so an encoder and a
 * decoder that shared a mistake could not hide it. The answer tests start from one well-formed
 * datagram built by sampleResponse, which each test then parses, truncates or alters. The
 * discovery test sends that same datagram from a thread on a loopback socket and checks both what
 * the client sent and what it collected.
 */
#include "sender/rimo_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/byte_io.h"

namespace sender {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(RimoRequest, Layout) {
  RimoRequest r;
  r.requestType = 2;
  r.sequence = 0x01020304;
  r.clientType = 9;
  r.version = "v1";
  auto b = encodeRimoRequest(r);
  const Bytes head = {
      0xFF, 0xFE, 0xFD, 0xFC,  // magic
      0x00, 0x00, 0x00, 0x02,  // request type: Pravik2
      0x01, 0x02, 0x03, 0x04,  // sequence
      0x00, 0x00, 0x00, 0x09,  // client type
      'v',  '1',  0x00,        // version text, NUL-padded to 64 bytes
  };
  EXPECT_EQ(Bytes(b.begin(), b.begin() + head.size()), head);
  // Starts at byte 19, after the 16 bytes of numbers and "v1" with its NUL, so stale bytes in the
  // padding would show up here.
  for (size_t i = head.size(); i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;
  // An overlong version text keeps its NUL inside the field.
  r.version = std::string(100, 'x');
  b = encodeRimoRequest(r);
  EXPECT_EQ(b[16 + 62], 'x');
  EXPECT_EQ(b[16 + 63], 0);
}

// Fields sit at fixed offsets and numbers are big-endian. The zero fill ends each text, since the
// copies leave out the NUL.
Bytes sampleResponse() {
  Bytes d(kRimoResponseSize, 0);
  platform::storeBe32(d.data(), kRimoResponseMagic);  // magic
  platform::storeBe32(d.data() + 4, 2);               // response type
  platform::storeBe32(d.data() + 8, 7);               // sequence
  std::memcpy(d.data() + 12, "Rimo-ff-ff-ff-ff-ff-ff", 22);
  std::memcpy(d.data() + 76, "Living room", 11);
  std::memcpy(d.data() + 332, "0.0.0.0", 7);
  platform::storeBe16(d.data() + 372, 8190);  // port
  platform::storeBe16(d.data() + 374, 2);     // version 2.0.3
  platform::storeBe16(d.data() + 376, 0);
  platform::storeBe16(d.data() + 378, 3);
  platform::storeBe32(d.data() + 380, 1);  // mask: auth code set
  return d;
}

TEST(RimoResponse, ParsesEveryField) {
  Bytes d = sampleResponse();
  RimoAnswer a;
  ASSERT_TRUE(parseRimoResponse(d.data(), d.size(), &a));
  EXPECT_EQ(a.responseType, 2u);
  EXPECT_EQ(a.sequence, 7u);
  EXPECT_EQ(a.serial, "Rimo-ff-ff-ff-ff-ff-ff");
  EXPECT_EQ(a.name, "Living room");
  EXPECT_EQ(a.serviceAddress, "0.0.0.0");
  EXPECT_EQ(a.port, 8190);
  EXPECT_EQ(a.major, 2);
  EXPECT_EQ(a.minor, 0);
  EXPECT_EQ(a.patch, 3);
  EXPECT_EQ(a.mask, 1u);
}

TEST(RimoResponse, RefusesShortOrWrongMagicAndStaysInsideFields) {
  Bytes d = sampleResponse();
  RimoAnswer a;
  // The buffer itself is complete, so only the length argument can cause the refusal.
  for (size_t len = 0; len < kRimoResponseSize; ++len) {
    EXPECT_FALSE(parseRimoResponse(d.data(), len, &a)) << len;
  }
  Bytes swapped = d;
  swapped[0] = 0x01, swapped[1] = 0xEF, swapped[2] = 0xCD, swapped[3] = 0xAB;
  EXPECT_FALSE(parseRimoResponse(swapped.data(), swapped.size(), &a));
  // Text fields without a NUL end at their own size.
  Bytes full = d;
  // The name fills bytes 76 to 331 and the address 332 to 371. A parser that searched for a NUL
  // would run from the name into the address and on into the port.
  std::memset(full.data() + 76, 'n', 256);
  std::memset(full.data() + 332, 'a', 40);
  ASSERT_TRUE(parseRimoResponse(full.data(), full.size(), &a));
  EXPECT_EQ(a.name, std::string(256, 'n'));
  EXPECT_EQ(a.serviceAddress, std::string(40, 'a'));
  EXPECT_EQ(a.port, 8190);
}

TEST(RimoDiscover, CollectsAnswersFromALoopbackResponder) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  // The bind asked for port 0, so the system picked a free one. This call writes it back into a,
  // where the client's target port is read later.
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Bytes request;
  std::thread responder([&] {
    uint8_t buf[1024];
    sockaddr_in from{};
    socklen_t fl = sizeof(from);
    ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
    // A failed receive returns -1, which is clamped to give an empty request instead of an invalid
    // range.
    request.assign(buf, buf + std::max<ssize_t>(n, 0));
    Bytes junk = {1, 2, 3};  // not an answer: skipped
    ::sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    Bytes rsp = sampleResponse();
    ::sendto(fd, rsp.data(), rsp.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
  });
  RimoRequest r;
  r.requestType = kRimoRequestPellor;
  r.sequence = 7;
  std::vector<RimoAnswer> answers;
  std::string error;
  ASSERT_TRUE(rimoDiscover("127.0.0.1", ntohs(a.sin_port), r, 300, &answers, &error)) << error;
  // The thread writes request and uses fd, so it must finish before either is read or closed here.
  responder.join();
  ::close(fd);
  ASSERT_EQ(request.size(), kRimoRequestSize);
  EXPECT_EQ(platform::loadBe32(request.data() + 4), kRimoRequestPellor);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].name, "Living room");
  EXPECT_EQ(answers[0].from, "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
}

}  // namespace
}  // namespace sender
