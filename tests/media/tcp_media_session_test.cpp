/*
 * Tests a TcpMediaSession over real loopback sockets. The fixture opens the session on an IO
 * thread, and the test thread plays the sender through blocking clients that write framed RTP
 * packets. The data callback appends what arrives to a list under a mutex and signals a condition
 * variable, on which the tests wait. Session calls are posted to the IO thread, and the test
 * blocks until they have run. Each test must therefore wait for a delivery or connection change
 * before it checks the result.
 */
#include "media/tcp_media_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/event.h"
#include "core/io_thread.h"
#include "media/recording_stream.h"
#include "media/rtp_header.h"
#include "support/run_on_thread.h"

namespace {

using cm::TcpMediaSession;
using Bytes = std::vector<uint8_t>;
using media_test::rtpPacket;

// Runs fn on the IO thread and waits for it.
void runOnIo(cm::IOThread& thread, std::function<void()> fn) {
  testing_support::runOnThread(thread, std::move(fn));
}

// Puts an 8-byte header before the packet: type, then length, both big-endian. The length leaves
// out the header itself, so a 112-byte packet is announced as 00 00 00 70 and takes 120 bytes on
// the wire.
Bytes frame(uint32_t type, const Bytes& packet, uint32_t length) {
  Bytes f = {uint8_t(type >> 24),   uint8_t(type >> 16),   uint8_t(type >> 8),   uint8_t(type),
             uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}
Bytes frame(uint32_t type, const Bytes& packet) {
  return frame(type, packet, uint32_t(packet.size()));
}

// A blocking loopback client.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Bounds the recv in closedByReceiver to 3 seconds. If the receiver keeps the connection open,
    // the check then returns false instead of hanging the test.
    timeval tv{3, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { closeNow(); }
  bool connected() const { return connected_; }
  bool send(const Bytes& b) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test process. A short write counts as failure too.
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  // True when the receiver closed the connection (EOF or reset) in time.
  bool closedByReceiver() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  void closeNow() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 keeps the destructor from closing the same number again after an explicit
    // closeNow, when it might already belong to another socket.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct Delivery {
  int type;
  uint16_t seq;
  uint32_t length;
  bool operator==(const Delivery& o) const {
    return type == o.type && seq == o.seq && length == o.length;
  }
};

class MediaTcpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(thread_.start(true), 0);
    runOnIo(thread_, [&] {
      session_ = std::make_unique<TcpMediaSession>(0, 0, &thread_);
      session_->setDataCallback([this](int type, uint8_t* packet, uint32_t length) {
        std::lock_guard<std::mutex> lock(lock_);
        deliveries_.push_back({type, cm::rtpHostSequence(packet), length});
        cv_.notify_all();
      });
      // Results are stored and checked after runOnIo, because a failed ASSERT inside the lambda
      // would leave only the lambda and SetUp would carry on.
      opened_ = session_->open();
      port_ = session_->listenPort();
    });
    ASSERT_TRUE(opened_);
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    // The session is closed and destroyed on the IO thread while that thread still runs, so this
    // has to come before stop and join.
    runOnIo(thread_, [&] {
      if (session_) session_->close();
      session_.reset();
    });
    thread_.stop();
    thread_.join();
  }

  bool waitForDeliveries(size_t n) {
    std::unique_lock<std::mutex> lock(lock_);
    // The predicate also covers frames that arrived before the wait began. Surplus deliveries pass
    // here, so tests compare the whole list afterwards.
    return cv_.wait_for(lock, std::chrono::seconds(3), [&] { return deliveries_.size() >= n; });
  }
  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(lock_);
    return deliveries_;
  }
  // Waits until the session holds a connection (or none, with want false).
  bool waitForConnection(bool want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
      bool has = false;
      runOnIo(thread_, [&] { has = session_->connection() != nullptr; });
      if (has == want) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  int state() {
    int s = -1;
    runOnIo(thread_, [&] { s = session_->state(); });
    return s;
  }

  cm::IOThread thread_;
  std::unique_ptr<TcpMediaSession> session_;
  bool opened_ = false;
  uint16_t port_ = 0;
  // Guards deliveries_, which the callback fills while the test thread reads it.
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Delivery> deliveries_;
};

TEST_F(MediaTcpSessionTest, FramesFromAConnectionReachTheCallback) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  // Both frames leave in one send, so the receiver has to split them itself. The expected length
  // 112 is the 12-byte RTP header plus 100 payload bytes.
  Bytes two = frame(0, rtpPacket(1, 96, 100));
  Bytes audio = frame(1, rtpPacket(2, 37, 10));
  two.insert(two.end(), audio.begin(), audio.end());
  ASSERT_TRUE(c.send(two));
  ASSERT_TRUE(waitForDeliveries(2));
  EXPECT_EQ(deliveries(), (std::vector<Delivery>{{0, 1, 112}, {1, 2, 22}}));
  EXPECT_EQ(state(), TcpMediaSession::kConnected);
}

TEST_F(MediaTcpSessionTest, OverlongFrameClosesOnlyThatConnection) {
  Client bad(port_);
  Bytes bytes = frame(0, rtpPacket(1, 96, 10));
  Bytes overlong = frame(0, rtpPacket(2, 96, 1989));  // 2001 bytes
  bytes.insert(bytes.end(), overlong.begin(), overlong.end());
  ASSERT_TRUE(bad.send(bytes));
  EXPECT_TRUE(bad.closedByReceiver());
  EXPECT_EQ(deliveries(), (std::vector<Delivery>{{0, 1, 22}}));
  EXPECT_TRUE(waitForConnection(false));
  EXPECT_EQ(state(), TcpMediaSession::kClosed);

  Client good(port_);  // the same port serves the next connection
  ASSERT_TRUE(good.send(frame(0, rtpPacket(3, 96, 10))));
  // The list still holds the frame from the bad connection, so the new one is the second delivery.
  ASSERT_TRUE(waitForDeliveries(2));
  EXPECT_EQ(deliveries().back(), (Delivery{0, 3, 22}));
  EXPECT_EQ(state(), TcpMediaSession::kConnected);
}

TEST_F(MediaTcpSessionTest, PartialFrameOfAClosedConnectionIsNotJoinedToTheNext) {
  {
    Client first(port_);
    Bytes f = frame(0, rtpPacket(1, 96, 500));
    // The full frame is 8 + 512 = 520 bytes, so 320 are missing. If the 200 received bytes were
    // kept, the next connection's 50-byte frame would be swallowed as their continuation and never
    // delivered.
    f.resize(200);  // disconnect in the middle of the frame
    ASSERT_TRUE(first.send(f));
    // Without this wait, the check for no connection below could pass before the session had even
    // accepted the client.
    ASSERT_TRUE(waitForConnection(true));
  }
  EXPECT_TRUE(waitForConnection(false));
  Client second(port_);
  ASSERT_TRUE(second.send(frame(1, rtpPacket(9, 37, 30))));
  ASSERT_TRUE(waitForDeliveries(1));
  EXPECT_EQ(deliveries(), (std::vector<Delivery>{{1, 9, 42}}));
}

TEST_F(MediaTcpSessionTest, SecondConnectionReplacesTheFirst) {
  Client first(port_);
  ASSERT_TRUE(first.send(frame(0, rtpPacket(1, 96, 10))));
  // Ensures the first client is the one being served before the second connects.
  ASSERT_TRUE(waitForDeliveries(1));
  Bytes partial = frame(0, rtpPacket(2, 96, 300));
  partial.resize(50);
  ASSERT_TRUE(first.send(partial));

  Client second(port_);
  EXPECT_TRUE(first.closedByReceiver());
  ASSERT_TRUE(second.send(frame(0, rtpPacket(3, 96, 10))));
  ASSERT_TRUE(waitForDeliveries(2));
  EXPECT_EQ(deliveries(), (std::vector<Delivery>{{0, 1, 22}, {0, 3, 22}}));
}

TEST_F(MediaTcpSessionTest, NoCallbackInstalledDiscardsFrames) {
  runOnIo(thread_, [&] { session_->setDataCallback({}); });
  Client c(port_);
  ASSERT_TRUE(c.send(frame(0, rtpPacket(1, 96, 10))));
  ASSERT_TRUE(waitForConnection(true));
  // A frame after the discarded one reaches a callback installed later.
  runOnIo(thread_, [&] {
    session_->setDataCallback([this](int type, uint8_t* packet, uint32_t length) {
      std::lock_guard<std::mutex> lock(lock_);
      deliveries_.push_back({type, cm::rtpHostSequence(packet), length});
      cv_.notify_all();
    });
  });
  ASSERT_TRUE(c.send(frame(0, rtpPacket(2, 96, 10))));
  ASSERT_TRUE(waitForDeliveries(1));
  EXPECT_EQ(deliveries(), (std::vector<Delivery>{{0, 2, 22}}));
}

TEST_F(MediaTcpSessionTest, PeerCloseEndsTheConnectionAndCloseStopsListening) {
  {
    Client c(port_);
    ASSERT_TRUE(waitForConnection(true));
  }
  EXPECT_TRUE(waitForConnection(false));
  EXPECT_EQ(state(), TcpMediaSession::kClosed);  // the TCP layer reports -6
  Client again(port_);
  ASSERT_TRUE(waitForConnection(true));
  // Closes with a client still connected, so both that connection and the listening socket must
  // go. TearDown calls close again on the same session.
  runOnIo(thread_, [&] { session_->close(); });
  EXPECT_TRUE(again.closedByReceiver());
  Client refused(port_);
  EXPECT_FALSE(refused.connected());
}

TEST_F(MediaTcpSessionTest, OpenOnAPortInUseFails) {
  // Starts as true so that the test passes only if open really ran and reported failure.
  bool ok = true;
  runOnIo(thread_, [&] {
    TcpMediaSession other(port_, 1, &thread_);
    ok = other.open();
  });
  EXPECT_FALSE(ok);
}

TEST_F(MediaTcpSessionTest, StateFollowsTheConnection) {
  Client c(port_);
  ASSERT_TRUE(waitForConnection(true));
  EXPECT_EQ(state(), TcpMediaSession::kConnected);
  c.closeNow();
  EXPECT_TRUE(waitForConnection(false));
  EXPECT_EQ(state(), TcpMediaSession::kClosed);
}

}  // namespace
