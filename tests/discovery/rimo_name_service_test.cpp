#include "discovery/rimo_name_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/library_settings.h"
#include "platform/byte_io.h"
#include "support/reactor_loop.h"
#include "support/trace_capture.h"

namespace cm {
namespace {

using Bytes = std::vector<uint8_t>;
// The base port to be announced. The service itself is opened on port 0 in most cases, so its own
// port is the one boundPort() reports.
constexpr uint16_t kBase = 8188;

// A sender's socket on 127.0.0.1 with an ephemeral port.
class UdpClient {
 public:
  UdpClient() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the kernel choose a free port, so several clients can exist at once, each with
    // its own address.
    sockaddr_in a = loopback(0);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  }
  ~UdpClient() { ::close(fd_); }

  // An empty vector sends a valid zero-length datagram. The ASSERT leaves only this function, so
  // after a failed send the caller goes on and fails at its receive().
  void sendTo(uint16_t port, const Bytes& b) {
    sockaddr_in a = loopback(port);
    ASSERT_EQ(::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)),
              static_cast<ssize_t>(b.size()));
  }

  // The next datagram, or nothing after timeoutMs.
  std::optional<Bytes> receive(int timeoutMs = 3000) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout (0) and an error (-1) both count as no datagram.
    if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    // Must stay larger than the 384-byte response, since recvfrom drops whatever part of a
    // datagram does not fit.
    Bytes b(2048);
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    ssize_t n =
        ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // A length of 0 is a real, empty datagram and is returned as an empty vector, not as nullopt.
    if (n < 0) return std::nullopt;
    b.resize(static_cast<std::size_t>(n));
    return b;
  }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  int fd_ = -1;
};

// Neither this function nor the two below check the offset, so the datagram must reach past the
// field that is read.
uint32_t u32(const Bytes& b, std::size_t off) { return platform::loadBe32(b.data() + off); }
uint16_t u16(const Bytes& b, std::size_t off) { return platform::loadBe16(b.data() + off); }
// Stops at the first NUL or after `size` bytes, so a field without a terminator is not read beyond
// its end.
std::string text(const Bytes& b, std::size_t off, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(&b[off]),
                     strnlen(reinterpret_cast<const char*>(&b[off]), size));
}

// Builds a full 80-byte request with its words in big-endian order: j = 0 takes the top byte, so
// type 0x100 becomes 00 00 01 00. Passing another magic gives a request that must be refused.
Bytes request(uint32_t type, uint32_t seq, uint32_t magic = rimo::kRequestMagic) {
  Bytes b(rimo::kRequestSize, 0);
  const uint32_t words[4] = {magic, type, seq, 9 /* client type */};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) b[i * 4 + j] = uint8_t(words[i] >> (24 - 8 * j));
  // Copies the ten characters without a NUL; the zero-filled rest of the buffer ends the text.
  std::memcpy(&b[16], "sender 1.0", 10);
  return b;
}

class RimoNameServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.open());
    // Opened with port 0, so this is the kernel's choice and the only way for the tests to learn
    // it.
    ASSERT_NE(service_.boundPort(), 0);
  }

  // Sends `req` and then a probe with sequence kProbeSeq; when `req` is not
  // to be answered, the probe's answer must be the first datagram back. UDP
  // on loopback keeps the order, so no fixed wait is needed.
  std::optional<Bytes> exchange(const Bytes& req, bool expectAnswer) {
    client_.sendTo(service_.boundPort(), req);
    if (expectAnswer) return client_.receive();
    client_.sendTo(service_.boundPort(), request(1, kProbeSeq));
    // Takes the probe's answer off the socket, so that a later receive() does not find it.
    auto first = client_.receive();
    EXPECT_TRUE(first.has_value());
    if (first) {
      EXPECT_EQ(u32(*first, rimo::kOffSequence), kProbeSeq) << "unexpected answer";
    }
    return std::nullopt;
  }

  // Must differ from the sequence of any request that is to be ignored, or an unwanted answer
  // would pass for the probe's. RefusalsAreTraced expects it in decimal, 48879.
  static constexpr uint32_t kProbeSeq = 0xBEEF;
  // Members are destroyed in reverse order, so the service goes before the settings and the loop
  // whose pointers it was given. Keep them declared ahead of it.
  testing_support::ReactorLoop loop_;
  cm::LibrarySettings settings_;
  RimoNameService service_{loop_.reactor(), 0, "Living room", kBase, &settings_};
  UdpClient client_;
};

TEST_F(RimoNameServiceTest, AnswersOrIgnoresEachRequest) {
  Bytes longer = request(2, 12);
  longer.resize(120, 0xEE);
  Bytes twelve = request(2, 13);
  // Twelve bytes just cover magic, type and sequence, the least that is answered.
  twelve.resize(12);
  Bytes ten = request(2, 14);
  ten.resize(10);
  Bytes swapped = request(2, 15, 0xFCFDFEFF);
  Bytes tooBig = request(2, 16);
  tooBig.resize(1500, 0x55);
  const struct {
    const char* name;
    Bytes req;
    bool answered;
    uint32_t type, seq;
    uint16_t port;
  } cases[] = {
      {"pravik2 type", request(2, 7), true, 2, 7, kBase + 2},
      {"pellor type", request(1, 7), true, 0, 7, kBase},
      {"unknown type", request(0x100, 8), true, 0, 8, kBase},
      {"120 bytes read as 80", longer, true, 2, 12, kBase + 2},
      {"12 bytes", twelve, true, 2, 13, kBase + 2},
      {"over the receive buffer", tooBig, true, 2, 16, kBase + 2},
      {"10 bytes", ten, false, 0, 0, 0},
      {"empty", Bytes(), false, 0, 0, 0},
      {"byte-swapped magic", swapped, false, 0, 0, 0},
  };
  // Six answered cases and three probes draw nine answers from one client, below the 20 at which
  // the flood test sees a source capped. A much longer table could meet that limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = exchange(c.req, c.answered);
    if (!c.answered) continue;
    ASSERT_TRUE(resp.has_value());
    ASSERT_EQ(resp->size(), rimo::kResponseSize);
    EXPECT_EQ(u32(*resp, rimo::kOffMagic), rimo::kResponseMagic);
    EXPECT_EQ(u32(*resp, rimo::kOffType), c.type);
    EXPECT_EQ(u32(*resp, rimo::kOffSequence), c.seq);
    EXPECT_EQ(u16(*resp, rimo::kOffPort), c.port);
  }
}

TEST_F(RimoNameServiceTest, ResponseCarriesReceiverFields) {
  client_.sendTo(service_.boundPort(), request(2, 1));
  auto resp = client_.receive();
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(text(*resp, rimo::kOffDevSeq, 64), "Rimo-ff-ff-ff-ff-ff-ff");
  EXPECT_EQ(service_.devSeq(), "Rimo-ff-ff-ff-ff-ff-ff");
  EXPECT_EQ(text(*resp, rimo::kOffDeviceName, 256), "Living room");
  EXPECT_EQ(text(*resp, rimo::kOffServiceAddress, 40), "0.0.0.0");
  EXPECT_EQ(u16(*resp, rimo::kOffVersionMajor), 2);
  EXPECT_EQ(u16(*resp, rimo::kOffVersionMinor), 0);
  EXPECT_EQ(u16(*resp, rimo::kOffVersionPatch), 3);
  // The fixture sets no auth code, so bit 0 stays clear.
  EXPECT_EQ(u32(*resp, rimo::kOffMask), 0u);
}

TEST_F(RimoNameServiceTest, MaskFollowsAuthCodeAtEachRequest) {
  // A password ("login_pass") is never announced: bit 0 stays the auth
  // code's alone.
  const struct {
    const char* code;
    const char* pass;
    uint32_t mask;
  } cases[] = {{"s3cr3t-code", "", 1}, {"", "", 0}, {"x", "", 1}, {"", "pw", 0}, {"x", "pw", 1}};
  testing_support::TraceCapture trace;
  uint32_t seq = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + "/" + c.pass);
    ASSERT_EQ(settings_.setOption("auth_code", c.code), 0);
    ASSERT_EQ(settings_.setOption("login_pass", c.pass), 0);
    client_.sendTo(service_.boundPort(), request(2, ++seq));
    auto resp = client_.receive();
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ(u32(*resp, rimo::kOffSequence), seq);
    EXPECT_EQ(u32(*resp, rimo::kOffMask), c.mask);
  }
  // The code itself never reaches the trace.
  EXPECT_TRUE(trace.waitFor("reqSeq:103 "));
  EXPECT_EQ(trace.count("s3cr3t"), 0);
}

TEST_F(RimoNameServiceTest, EachRequestAnsweredOnceToItsSender) {
  UdpClient other;
  client_.sendTo(service_.boundPort(), request(2, 1));
  other.sendTo(service_.boundPort(), request(1, 2));
  client_.sendTo(service_.boundPort(), request(1, 3));
  // `a` and `c` come from the same socket, so the answer to sequence 2 turning up here would break
  // the check on `c`.
  auto a = client_.receive();
  auto b = other.receive();
  auto c = client_.receive();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(u32(*a, rimo::kOffSequence), 1u);
  EXPECT_EQ(u32(*b, rimo::kOffSequence), 2u);
  EXPECT_EQ(u32(*c, rimo::kOffSequence), 3u);
  // Nothing else is on its way: a fresh probe is the next datagram.
  exchange(request(1, 4, 0), false);
  // Sequence 5 arriving next shows that no second copy of answer 2 was waiting at this socket.
  other.sendTo(service_.boundPort(), request(1, 5));
  auto d = other.receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(u32(*d, rimo::kOffSequence), 5u);
}

// A request cut short and one of an unknown client type with a version
// holding a control character get no answer; the probe after them does.
TEST_F(RimoNameServiceTest, RefusalsAreNotAnswered) {
  Bytes ten = request(2, 1);
  ten.resize(10);
  Bytes bad = request(2, 1, 0);
  std::memcpy(&bad[16], "v\n2", 4);
  exchange(ten, false);
  exchange(bad, false);
}

TEST(RimoNameService, EmptyNameGivesZeroNameField) {
  testing_support::ReactorLoop loop;
  RimoNameService service(loop.reactor(), 0, "", kBase, nullptr);
  ASSERT_TRUE(service.open());
  UdpClient client;
  client.sendTo(service.boundPort(), request(2, 1));
  auto resp = client.receive();
  ASSERT_TRUE(resp.has_value());
  ASSERT_EQ(resp->size(), rimo::kResponseSize);
  // Compares all 256 bytes, so leftovers behind a leading zero would be noticed.
  EXPECT_EQ(Bytes(resp->begin() + rimo::kOffDeviceName,
                  resp->begin() + rimo::kOffDeviceName + rimo::kDeviceNameSize),
            Bytes(rimo::kDeviceNameSize, 0));
}

// A base port the listeners reject is not announced: they listen on 8188.
TEST(RimoNameService, AnnouncesThePortTheListenersUse) {
  const struct {
    // Type 2 gets the effective base plus 2 in 16 bits: 80 is replaced by 8188 and gives 8190,
    // while 65535 + 2 wraps to 1.
    uint16_t configured, pellor, pravik2;
  } cases[] = {{80, 8188, 8190}, {0, 8188, 8190}, {9000, 9000, 9002}, {65535, 65535, 1}};
  testing_support::ReactorLoop loop;
  UdpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    RimoNameService service(loop.reactor(), 0, "r", c.configured, nullptr);
    ASSERT_TRUE(service.open());
    client.sendTo(service.boundPort(), request(1, 1));
    client.sendTo(service.boundPort(), request(2, 2));
    // Both requests come from one socket, so the answers are expected in sending order, type 1
    // first.
    auto pellor = client.receive();
    auto pravik2 = client.receive();
    ASSERT_TRUE(pellor && pravik2);
    EXPECT_EQ(u16(*pellor, rimo::kOffPort), c.pellor);
    EXPECT_EQ(u16(*pravik2, rimo::kOffPort), c.pravik2);
  }
}

TEST(RimoNameService, OpenFailsOnAPortInUseAndCloseFreesIt) {
  testing_support::TraceCapture trace;
  testing_support::ReactorLoop loop;
  RimoNameService first(loop.reactor(), 0, "a", kBase, nullptr);
  ASSERT_TRUE(first.open());
  const uint16_t port = first.boundPort();

  RimoNameService second(loop.reactor(), port, "b", kBase, nullptr);
  EXPECT_FALSE(second.open());
  EXPECT_FALSE(second.isOpen());
  EXPECT_EQ(second.boundPort(), 0);
  // The port and the system's reason, for whoever reads the trace.
  EXPECT_TRUE(trace.waitFor("name service: cannot open UDP port " + std::to_string(port) +
                            ": Address already in use; running without discovery"));

  first.close();
  first.close();  // a second close is harmless
  EXPECT_FALSE(first.isOpen());
  ASSERT_TRUE(second.open());
  UdpClient client;
  client.sendTo(port, request(2, 3));
  auto resp = client.receive();
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(text(*resp, rimo::kOffDeviceName, 256), "b");
}

// The server closes and deletes the service from its own thread while the IO
// thread may be dispatching a datagram; a sanitizer build catches a handler
// that is still in use after close() returned.
TEST(RimoNameService, CloseWhileRequestsArrive) {
  testing_support::ReactorLoop loop;
  for (int round = 0; round < 5; ++round) {
    auto service = std::make_unique<RimoNameService>(loop.reactor(), 0, "r", kBase, nullptr);
    ASSERT_TRUE(service->open());
    // Read in advance, since the sender thread goes on using the port after the service is gone.
    const uint16_t port = service->boundPort();
    // Answered first: the flood below soon meets the per-source limit, which
    // a second loopback client shares.
    UdpClient client;
    client.sendTo(port, request(2, 1));
    ASSERT_TRUE(client.receive().has_value());
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    // Started after the ASSERTs above, because leaving the scope with a joinable std::thread would
    // end the process.
    std::thread sender([&] {
      UdpClient c;
      for (uint32_t seq = 0; !stop; ++seq, ++sent) c.sendTo(port, request(2, seq));
    });
    while (sent < 100) std::this_thread::yield();
    // At least 100 datagrams have been sent by now. close() must not return while a handler still
    // runs, as reset() frees the object right afterwards.
    service->close();
    service.reset();
    // Set only after the service is destroyed, so datagrams keep coming throughout close() and
    // destruction.
    stop = true;
    // The thread refers to `stop` and `sent`, so it must end before they leave scope.
    sender.join();
  }
}

TEST(RimoNameService, OpenWithoutReactorFails) {
  RimoNameService service(nullptr, 0, "a", kBase, nullptr);
  EXPECT_FALSE(service.open());
  EXPECT_FALSE(service.isOpen());
  EXPECT_EQ(service.boundPort(), 0);
}

// A burst from one source draws at most 20 answers while the clock stands
// still, each echoing its unsigned sequence; what was left unanswered is
// summed up in one WARNING.
TEST(RimoNameService, FloodFromOneSourceIsCappedAndTraced) {
  testing_support::TraceCapture trace;
  testing_support::ReactorLoop loop;
  // Moved by this thread, read by the IO thread.
  struct SharedClock : platform::TickSource {
    std::atomic<uint32_t> now{1000};
    uint32_t nowMs() const override { return now.load(); }
    void advance(uint32_t ms) { now += ms; }
  } clock;
  RimoNameService service(loop.reactor(), 0, "Living room", kBase, nullptr, clock);
  ASSERT_TRUE(service.open());
  UdpClient client;
  for (uint32_t seq = 0; seq < 100; ++seq)
    client.sendTo(service.boundPort(), request(2, 0xFFFFFF00u + seq));
  std::vector<uint32_t> sequences;
  while (auto answer = client.receive(300)) sequences.push_back(u32(*answer, rimo::kOffSequence));
  ASSERT_EQ(sequences.size(), 20u);
  EXPECT_EQ(sequences.front(), 0xFFFFFF00u);
  EXPECT_TRUE(
      trace.waitFor("name service did not answer 1 requests (not local:0 bad source:0 over rate:1) "
                    "last from 127.0.0.1:"));
  clock.advance(1000);
  client.sendTo(service.boundPort(), request(2, 7));
  EXPECT_TRUE(client.receive().has_value());
  EXPECT_TRUE(trace.waitFor(
      "name service did not answer 79 requests (not local:0 bad source:0 over rate:79)"));
  service.close();
}

}  // namespace
}  // namespace cm
