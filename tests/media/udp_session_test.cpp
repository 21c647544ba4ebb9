#include "media/udp_session.h"

#include <ace/Reactor.h>
#include <ace/SOCK_Dgram.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/reactor_factory.h"
#include "media/recording_stream.h"
#include "support/trace_capture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UDP_TEST_COUNTS_ALLOCATIONS 0
#else
#define UDP_TEST_COUNTS_ALLOCATIONS 1
// Every allocation of this test program is counted, so that a test can prove
// that a stretch of code allocates nothing. (The sanitizers bring their own
// allocator; the check is skipped there.)
static std::atomic<long> g_allocations{0};
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using cm::UdpSession;
using cm::UdpSessionManager;
using media_test::RecordingStream;
using media_test::rtpPacket;

// The epoll reactor driven by the test thread, a UDP session on an ephemeral
// loopback port and a sender socket.
class UdpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reactor_ = cm::makeReactor();
    manager_ = std::make_unique<UdpSessionManager>(reactor_.get());
    session_ = manager_->createUdpSession(INADDR_LOOPBACK, 0);
    ASSERT_NE(session_, nullptr);
    ASSERT_NE(session_->localPort(), 0);
    target_.set(session_->localPort(), INADDR_LOOPBACK);
    ACE_INET_Addr any(static_cast<u_short>(0), INADDR_LOOPBACK);
    ASSERT_EQ(sender_.open(any, ACE_PROTOCOL_FAMILY_INET, 0, 0), 0);
  }
  void TearDown() override {
    if (session_ != nullptr) manager_->destroySession(session_);
    sender_.close();
  }

  void send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(sender_.send(bytes.data(), bytes.size(), target_),
              static_cast<ssize_t>(bytes.size()));
  }

  // Runs the reactor until `done` holds or two seconds pass, then lets it
  // serve whatever is still readable.
  template <typename Pred>
  bool pumpUntil(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ACE_Time_Value slice(0, 10000);
      reactor_->handle_events(slice);
    }
    ACE_Time_Value zero = ACE_Time_Value::zero;
    reactor_->handle_events(zero);
    return done();
  }

  std::unique_ptr<ACE_Reactor> reactor_;
  std::unique_ptr<UdpSessionManager> manager_;
  UdpSession* session_ = nullptr;
  ACE_SOCK_Dgram sender_;
  ACE_INET_Addr target_;
};

struct SocketReorderCase {
  const char* name;
  std::vector<uint16_t> arrivals;
  std::vector<uint16_t> delivered;
};

class UdpReorderTest : public UdpSessionTest,
                       public ::testing::WithParamInterface<SocketReorderCase> {};

TEST_P(UdpReorderTest, DatagramsAreDeliveredInSequenceOrder) {
  const SocketReorderCase& c = GetParam();
  RecordingStream stream;
  session_->registerStream(96, &stream, 10);
  for (uint16_t s : c.arrivals) send(rtpPacket(s));
  EXPECT_TRUE(pumpUntil([&] { return stream.sequences.size() >= c.delivered.size(); }));
  EXPECT_EQ(stream.sequences, c.delivered);
}

const SocketReorderCase kSocketCases[] = {
    {"SwappedPair", {1, 3, 2}, {1, 2, 3}},
    {"LossGivesUpAtDepth",
     {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
     {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    {"Wraparound", {65535, 0, 1}, {65535, 0, 1}},
    {"Duplicates", {1, 3, 3, 2, 2, 4}, {1, 2, 3, 4}},
};

INSTANTIATE_TEST_SUITE_P(Loopback, UdpReorderTest, ::testing::ValuesIn(kSocketCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdpSessionTest, PayloadTypesGoToTheirOwnChannels) {
  cm::ChannelStats stats;
  RecordingStream video, audio;
  session_->registerStream(96, &video, 10);
  session_->registerStream(37, &audio, 10);
  session_->channel(96)->setStats(&stats.video);
  session_->channel(37)->setStats(&stats.audio);
  session_->setStats(&stats, &stats.video);
  send(rtpPacket(10, 96));
  send(rtpPacket(500, 37));
  send(rtpPacket(11, 0x80 | 96));  // marker bit set: still payload type 96
  send(rtpPacket(12, 97));         // not registered: dropped
  send(rtpPacket(501, 37));
  EXPECT_TRUE(
      pumpUntil([&] { return video.sequences.size() >= 2 && audio.sequences.size() >= 2; }));
  EXPECT_EQ(video.sequences, (std::vector<uint16_t>{10, 11}));
  EXPECT_EQ(audio.sequences, (std::vector<uint16_t>{500, 501}));
  // Only the unregistered type was refused.
  EXPECT_TRUE(pumpUntil([&] { return stats.video.malformed() == 1; }));
  EXPECT_EQ(stats.audio.malformed(), 0u);
}

// Datagrams of a payload type no channel of the port takes are counted each
// time and traced once per channel and type, naming what the port takes.
TEST_F(UdpSessionTest, UntakenPayloadTypeIsTracedOncePerChannelAndType) {
  testing_support::TraceCapture trace;
  cm::ChannelStats stats;
  RecordingStream video, audio;
  session_->registerStream(37, &audio, 10);
  session_->registerStream(96, &video, 10);
  session_->channel(96)->setStats(&stats.video);
  session_->channel(37)->setStats(&stats.audio);
  session_->setStats(&stats, &stats.video);
  // A second port of the same channel.
  UdpSession* other = manager_->createUdpSession(INADDR_LOOPBACK, 0);
  ASSERT_NE(other, nullptr);
  other->setStats(&stats, &stats.audio);
  ACE_INET_Addr otherTarget(other->localPort(), INADDR_LOOPBACK);
  for (uint16_t i = 0; i < 3; ++i) send(rtpPacket(i, 97));
  send(rtpPacket(3, 98));
  send(rtpPacket(4, 98));
  send(rtpPacket(6, 96));
  EXPECT_TRUE(
      pumpUntil([&] { return video.sequences.size() == 1 && stats.video.malformed() == 5; }));
  const std::vector<uint8_t> stray = rtpPacket(5, 97);
  ASSERT_EQ(sender_.send(stray.data(), stray.size(), otherTarget),
            static_cast<ssize_t>(stray.size()));
  EXPECT_TRUE(pumpUntil([&] { return stats.audio.malformed() == 1; }));
  const std::string port = std::to_string(session_->localPort());
  EXPECT_TRUE(trace.waitFor("payload type 98 not taken on port " + port + " (video 96, audio 37)"));
  EXPECT_EQ(1, trace.count("payload type 97 not taken on port " + port + " (video 96, audio 37)"));
  EXPECT_EQ(1, trace.count("payload type 98 not taken"));
  EXPECT_EQ(1, trace.count("payload type 97 not taken"));  // not again on the other port
  EXPECT_EQ(2, trace.count("WARNING"));
  manager_->destroySession(other);
}

TEST_F(UdpSessionTest, LaterRegistrationReplacesTheEarlierOne) {
  RecordingStream first, second;
  session_->registerStream(96, &first, 10);
  session_->registerStream(96, &second, 10);
  EXPECT_FALSE(session_->registerStream(128, &first, 10));
  send(rtpPacket(1));
  EXPECT_TRUE(pumpUntil([&] { return second.sequences.size() == 1; }));
  EXPECT_TRUE(first.sequences.empty());
}

TEST_F(UdpSessionTest, MalformedAndOversizedDatagramsAreDropped) {
  cm::ChannelStats stats;
  RecordingStream stream;
  session_->registerStream(96, &stream, 10);
  session_->channel(96)->setStats(&stats.video);
  session_->setStats(&stats, &stats.video);
  send(rtpPacket(1, 96, 0));     // 12 bytes: header only
  send({0x80});                  // too short for a payload type
  send(rtpPacket(2, 96, 1800));  // larger than the receive buffer
  send(rtpPacket(3, 96, 1));     // 13 bytes: smallest valid packet
  EXPECT_TRUE(
      pumpUntil([&] { return stream.sequences.size() == 1 && stats.video.malformed() == 3; }));
  EXPECT_EQ(stream.sequences, std::vector<uint16_t>{3});
  EXPECT_EQ(stream.packets[0].size(), 13u);
  EXPECT_EQ(stats.video.malformed(), 3u) << "each dropped datagram counted once";
}

TEST_F(UdpSessionTest, OneReceivePassStopsAtItsByteBudget) {
  RecordingStream stream;
  session_->registerStream(96, &stream, 100);
  constexpr int kDatagrams = 100;
  const size_t size = 1500;
  for (int i = 0; i < kDatagrams; ++i) send(rtpPacket(static_cast<uint16_t>(i), 96, size - 12));
  session_->handle_input();
  const int perPass = (UdpSession::kReceiveBudgetBytes + int(size) - 1) / int(size);
  EXPECT_EQ(static_cast<int>(stream.sequences.size()), perPass);
  session_->handle_input();
  EXPECT_EQ(static_cast<int>(stream.sequences.size()), kDatagrams);
  session_->handle_input();  // nothing left: returns at once
  EXPECT_EQ(static_cast<int>(stream.sequences.size()), kDatagrams);
}

// A stream that only counts: it allocates nothing itself.
class CountingStream : public cm::BaseStream {
 public:
  CountingStream() : cm::BaseStream(nullptr, nullptr) {}
  int dispatchDecData(uint8_t*, int) override {
    ++count;
    return 0;
  }
  int count = 0;
};

// Steady reception allocates nothing: packet buffers come back to the
// session once their stream has consumed them, and the spare ones are
// bounded.
TEST_F(UdpSessionTest, SteadyReceptionReusesItsPacketBuffers) {
#if !UDP_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocations are not counted under the sanitizers";
#else
  CountingStream stream;
  session_->registerStream(96, &stream, 10);
  uint16_t seq = 0;
  std::vector<std::vector<uint8_t> > burst;
  for (int i = 0; i < 200; ++i) burst.push_back(rtpPacket(seq++, 96, 1000));
  for (const auto& p : burst) send(p);  // warm-up: the pool fills
  ASSERT_TRUE(pumpUntil([&] { return stream.count == 200; }));
  for (auto& p : burst) {  // the same datagrams with the next numbers
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq++);
  }
  for (const auto& p : burst) send(p);
  const long before = g_allocations.load();
  for (int i = 0; i < 4; ++i) session_->handle_input();
  const long allocated = g_allocations.load() - before;
  EXPECT_EQ(stream.count, 400);
  EXPECT_EQ(allocated, 0);
  EXPECT_LE(session_->pooledPackets(), UdpSession::kPoolPackets);
#endif
}

TEST_F(UdpSessionTest, SecondSessionOnTheSamePortFails) {
  EXPECT_EQ(manager_->createUdpSession(INADDR_LOOPBACK, session_->localPort()), nullptr);
  // The first one still receives.
  RecordingStream stream;
  session_->registerStream(96, &stream, 10);
  send(rtpPacket(1));
  EXPECT_TRUE(pumpUntil([&] { return stream.sequences.size() == 1; }));
}

TEST_F(UdpSessionTest, DestroyedSessionLeavesTheReactor) {
  RecordingStream stream;
  session_->registerStream(96, &stream, 10);
  send(rtpPacket(1));  // queued in the socket, never read
  manager_->destroySession(session_);
  session_ = nullptr;
  manager_->destroySession(nullptr);
  ACE_Time_Value slice(0, 20000);
  reactor_->handle_events(slice);
  EXPECT_TRUE(stream.sequences.empty());
}

// A session the reactor cannot serve would lose every datagram without a
// word: it is refused with a trace instead. Here the reactor was made under a
// descriptor limit of 200 that was raised afterwards, so the session's
// descriptor lies beyond the reactor's table.
TEST(UdpSessionRegistrationTest, ASessionTheReactorRefusesIsNotCreated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the limit is process-wide
  EXPECT_EXIT(
      {
        testing_support::TraceCapture trace;
        rlimit saved{};
        if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) _exit(10);
        rlimit low = saved;
        low.rlim_cur = 200;
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(11);
        std::unique_ptr<ACE_Reactor> reactor = cm::makeReactor();
        if (::setrlimit(RLIMIT_NOFILE, &saved) != 0) _exit(12);
        for (;;) {  // fill the descriptors below 300
          const int fd = ::dup(0);
          if (fd < 0) _exit(13);
          if (fd >= 300) {
            ::close(fd);
            break;
          }
        }
        UdpSessionManager manager(reactor.get());
        if (manager.createUdpSession(INADDR_LOOPBACK, 0) != nullptr) _exit(14);
        if (!trace.waitFor("register udp session fd:")) _exit(15);
        UdpSessionManager without(static_cast<ACE_Reactor*>(nullptr));
        if (without.createUdpSession(INADDR_LOOPBACK, 0) != nullptr) _exit(16);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Descriptors above the select ceiling of 1024 are served when the
// descriptor limit allows them (raised before the reactor is made).
TEST(UdpSessionRegistrationTest, ASessionAboveDescriptor1024ReceivesItsDatagrams) {
  constexpr int kFirstDescriptor = 1100;
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1400)
    GTEST_SKIP() << "the hard descriptor limit is below 1400";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the limit is process-wide
  EXPECT_EXIT(
      {
        rlimit raised = saved;
        if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < 1400) raised.rlim_cur = 1400;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) _exit(10);
        for (;;) {  // fill the descriptors below 1100
          const int fd = ::dup(0);
          if (fd < 0) _exit(11);
          if (fd >= kFirstDescriptor) {
            ::close(fd);
            break;
          }
        }
        std::unique_ptr<ACE_Reactor> reactor = cm::makeReactor();
        UdpSessionManager manager(reactor.get());
        UdpSession* session = manager.createUdpSession(INADDR_LOOPBACK, 0);
        if (session == nullptr) _exit(12);
        if (session->get_handle() < kFirstDescriptor) _exit(13);
        RecordingStream stream;
        session->registerStream(96, &stream, 10);
        ACE_SOCK_Dgram sender;
        ACE_INET_Addr any(static_cast<u_short>(0), INADDR_LOOPBACK);
        if (sender.open(any, ACE_PROTOCOL_FAMILY_INET, 0, 0) != 0) _exit(14);
        ACE_INET_Addr target(session->localPort(), INADDR_LOOPBACK);
        const std::vector<uint8_t> packet = rtpPacket(7);
        if (sender.send(packet.data(), packet.size(), target) !=
            static_cast<ssize_t>(packet.size()))
          _exit(15);
        for (int i = 0; i < 100 && stream.sequences.empty(); ++i) {
          ACE_Time_Value slice(0, 20000);
          reactor->handle_events(slice);
        }
        if (stream.sequences != std::vector<uint16_t>{7}) _exit(16);
        manager.destroySession(session);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
