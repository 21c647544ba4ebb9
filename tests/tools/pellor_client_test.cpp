// The sender's Pellor client against a scripted receiver on loopback.
#include "sender/pellor_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "pellor/pellor_pdu.h"
#include "platform/byte_io.h"
#include "sender/media_socket.h"
#include "support/loopback.h"

namespace sender {
namespace {

using Bytes = std::vector<uint8_t>;
using cm::PellorPdu;

// Reads the sender's PDUs (network-order headers) and answers the i-th with
// the pieces of replies[i], each written on its own; closes after the last.
class ScriptedReceiver {
 public:
  // The listener is open once the constructor returns, so port() is valid and a client can connect
  // before the thread started by run() gets to accept().
  ScriptedReceiver() {
    listenFd_ = testing_support::listenOnLoopback(&port_);
    EXPECT_GE(listenFd_, 0);
  }
  ~ScriptedReceiver() {
    // The thread uses listenFd_, so it has to end before the descriptor is closed; destroying a
    // std::thread that is still joinable would also terminate the process.
    join();
    ::close(listenFd_);
  }
  uint16_t port() const { return port_; }

  // Serves a single connection on its own thread, which holds a copy of the script, so the
  // caller's lists may be temporaries. Call it once per object: assigning to a thread_ that is
  // still joinable terminates the process.
  void run(std::vector<std::vector<Bytes>> replies) {
    thread_ = std::thread([this, replies] {
      const int fd = ::accept(listenFd_, nullptr, nullptr);
      // Kept across replies, because one recv() may bring the end of one PDU together with the
      // start of the next.
      Bytes in;
      for (const auto& pieces : replies) {
        for (;;) {
          if (in.size() >= PellorPdu::kHeaderSize) {
            // The body length is the big-endian word at offset 24 and excludes the header: a
            // HangupCallRqst says 8, which gives 28 + 8 = 36 bytes in total.
            const size_t total = PellorPdu::kHeaderSize + platform::loadBe32(&in[24]);
            if (in.size() >= total) {
              received.emplace_back(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(total));
              in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(total));
              break;
            }
          }
          uint8_t tmp[4096];
          const ssize_t n = ::recv(fd, tmp, sizeof(tmp), 0);
          // The client closed or the read failed: the rest of the script is dropped, and received
          // keeps only the PDUs that were complete.
          if (n <= 0) {
            ::close(fd);
            return;
          }
          in.insert(in.end(), tmp, tmp + n);
        }
        // An empty list sends nothing and goes straight on to wait for the next PDU, as the hangup
        // step of the first test needs.
        for (const Bytes& p : pieces) {
          writeAll(fd, p.data(), p.size());
          std::this_thread::sleep_for(std::chrono::milliseconds(2));  // separate reads
        }
      }
      ::close(fd);
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Filled by the thread without a lock, so read it only after join().
  std::vector<Bytes> received;  // whole PDUs

 private:
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

uint32_t msgType(const Bytes& pdu) { return platform::loadBe32(&pdu[4]); }
// The call id opens the body, so the PDU must have at least 36 bytes; a bare 28-byte header is too
// short.
cm::CallID callIdOf(const Bytes& pdu) {
  return {platform::loadBe32(&pdu[28]), platform::loadBe32(&pdu[32])};
}

// Only the end is clamped to the size, so 9999 means "the rest"; from must lie within b.
Bytes part(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(std::min(to, b.size())));
}

// A whole call, every receiver PDU split across writes: the IFrameRqst that
// arrives with the SetupCallResp waits for poll(), the little-endian
// LogoutResp is recognised, and each sender PDU names the call.
TEST(PellorClient, CallWithSplitReceiverPdus) {
  ScriptedReceiver r;
  cm::MediaDesp answer{};
  answer.type = cm::kMediaDespAudioVideo;
  answer.videoDesp.ipinfo.port = 25002;
  answer.audioDesp.ipinfo.port = 25004;
  const Bytes loginResp = PellorPdu::buildLoginResp(0, 104);
  // The IFrameRqst takes the first 36 bytes, so the 50-byte first piece also carries 14 bytes of
  // the SetupCallResp header.
  Bytes setupAndMore = PellorPdu::buildCallIdPdu(cm::IFrameRqst, {104, 1});
  const Bytes setupResp = PellorPdu::buildSetupCallResp({104, 1}, 0, 0, &answer);
  setupAndMore.insert(setupAndMore.end(), setupResp.begin(), setupResp.end());
  const Bytes hangup = PellorPdu::buildCallIdPdu(cm::HangupCallRqst, {104, 1});
  const Bytes logoutResp = PellorPdu::buildLogoutResp();
  // One entry for each sender PDU, in sending order. The cuts fall inside a header (10), between
  // header and body (28) and one byte before the header ends (27).
  r.run({
      {part(loginResp, 0, 10), part(loginResp, 10, 28), part(loginResp, 28, 160)},  // login
      {part(setupAndMore, 0, 50), part(setupAndMore, 50, 9999)},                    // setup
      {hangup},                                                                     // connect
      {},                                                                           // hangup
      {part(logoutResp, 0, 27), part(logoutResp, 27, 160)},                         // logout
  });
  PellorClient c;
  ASSERT_TRUE(c.connect("127.0.0.1", r.port(), 2000));
  EXPECT_EQ(c.localAddress(), 0x7F000001u);
  cm::PellorResultBlock login;
  ASSERT_TRUE(c.login("me", "code", 2000, &login)) << c.failure();
  EXPECT_EQ(login.result, 0);
  EXPECT_EQ(c.uid(), 104u);
  EXPECT_TRUE(c.loggedIn());

  cm::PellorSetupCallResp rsp;
  ASSERT_TRUE(c.setupCall(cm::PellorSetupBody{}, 2000, &rsp)) << c.failure();
  EXPECT_EQ(rsp.result, 0);
  EXPECT_EQ(rsp.desc.videoDesp.ipinfo.port, 25002);
  EXPECT_EQ(rsp.desc.audioDesp.ipinfo.port, 25004);
  EXPECT_EQ(c.callId().uid, 104u);
  EXPECT_EQ(c.callId().callSeq, 1u);
  ASSERT_TRUE(c.sendCallMedia(cm::ConnectCallRqst, cm::MediaDesp{}));

  PellorMessage m;
  ASSERT_TRUE(c.poll(2000, &m));  // kept while the setup waited
  EXPECT_EQ(m.header.msgType, cm::IFrameRqst);
  ASSERT_TRUE(c.poll(2000, &m));
  EXPECT_EQ(m.header.msgType, cm::HangupCallRqst);
  EXPECT_EQ(m.bodyLen(), 8u);
  ASSERT_TRUE(c.sendCallId(cm::HangupCallRqst));
  EXPECT_TRUE(c.logout(2000));
  EXPECT_FALSE(c.isConnected());
  r.join();

  ASSERT_EQ(r.received.size(), 5u);
  const uint32_t types[] = {cm::LoginRqst, cm::SetupCallRqst, cm::ConnectCallRqst,
                            cm::HangupCallRqst, cm::LogoutRqst};
  // Each size includes the 28-byte header: 412 is 28 + 384, and the LogoutRqst is the header
  // alone.
  const size_t sizes[] = {412, 1936, 1200, 36, 28};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(msgType(r.received[i]), types[i]) << i;
    EXPECT_EQ(r.received[i].size(), sizes[i]) << i;
  }
  // The login comes before there is a call and the logout has no body, so only the three PDUs
  // between them are checked.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(callIdOf(r.received[i]).uid, 104u) << i;
    EXPECT_EQ(callIdOf(r.received[i]).callSeq, 1u) << i;
  }
}

// A refused login is an answer (result -16), not a failure; a header that
// announces more than any receiver PDU ends the connection.
TEST(PellorClient, RefusalAndBrokenStream) {
  ScriptedReceiver r;
  cm::PellorPduHeader huge = PellorPdu::makeHeader(cm::IFrameRqst, 100000);
  Bytes hugeHeader(PellorPdu::kHeaderSize);
  PellorPdu::encodeHeader(huge, hugeHeader.data(), hugeHeader.size());
  // None of the 100000 announced bytes follow the header, so the client has only the length to
  // judge by.
  r.run({{PellorPdu::buildLoginResp(PellorPdu::kLoginBadAuth, 100), hugeHeader}});
  PellorClient c;
  ASSERT_TRUE(c.connect("127.0.0.1", r.port(), 2000));
  cm::PellorResultBlock login;
  ASSERT_TRUE(c.login("me", "wrong", 2000, &login));
  EXPECT_EQ(login.result, -16);
  EXPECT_FALSE(c.loggedIn());
  EXPECT_STREQ(pellorResultText(login.result), "wrong auth text");
  PellorMessage m;
  EXPECT_FALSE(c.poll(2000, &m));
  EXPECT_FALSE(c.isConnected());
  EXPECT_NE(c.failure().find("stream broken"), std::string::npos) << c.failure();
}

}  // namespace
}  // namespace sender
