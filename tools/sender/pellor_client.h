// PellorClient: a sender's Pellor control connection (TCP, the receiver's
// base port). Every message is a PDU, a 28-byte header and a body, built and
// read with the receiver's own codec (pellor/pellor_pdu.h).
//
// Typical use:
//   PellorClient c;
//   c.connect("127.0.0.1", 8188, 3000);
//   PellorResultBlock login;  c.login("me", "", 3000, &login);   // uid
//   PellorSetupCallResp rsp;  c.setupCall(body, 3000, &rsp);     // answer
//   c.sendCallMedia(cm::ConnectCallRqst, body.offer);
//   while (...) { c.sendCallId(cm::HeartbeatRqst); c.poll(0, &pdu); }
//   c.sendCallId(cm::HangupCallRqst); c.logout(1000);
// Not thread-safe; one thread drives a client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pellor/pellor_pdu.h"

namespace sender {

// One PDU from the receiver.
struct PellorMessage {
  cm::PellorPduHeader header;
  std::vector<uint8_t> bytes;  // header and body
  const uint8_t* body() const { return bytes.data() + cm::PellorPdu::kHeaderSize; }
  size_t bodyLen() const { return bytes.size() - cm::PellorPdu::kHeaderSize; }
};

// Text of a result code the receiver sends (-16 wrong auth text, -14 call
// refused).
const char* pellorResultText(int result);

class PellorClient {
 public:
  // A header announcing more than this ends the connection: the receiver's
  // largest PDU is 1204 bytes.
  static constexpr size_t kMaxPdu = 8192;
  // Receiver PDUs kept for poll() while login()/setupCall() wait.
  static constexpr size_t kMaxPending = 64;

  PellorClient() = default;
  ~PellorClient();
  PellorClient(const PellorClient&) = delete;
  PellorClient& operator=(const PellorClient&) = delete;

  bool connect(const std::string& host, uint16_t port, int timeoutMs);
  void close();
  bool isConnected() const { return fd_ >= 0; }
  // The local IPv4 address of the connection (first dotted part in the most
  // significant byte), 0 when not connected.
  uint32_t localAddress() const;

  // LoginRqst, then waits for LoginResp. False when none came (failure());
  // otherwise `result` holds its result block and an accepted login's uid is
  // kept for the calls.
  bool login(const std::string& user, const std::string& auth, int timeoutMs,
             cm::PellorResultBlock* result);
  // SetupCallRqst with body.callId = (uid, next call number), then waits for
  // the SetupCallResp of that call; an accepted call becomes the current one.
  bool setupCall(cm::PellorSetupBody body, int timeoutMs, cm::PellorSetupCallResp* rsp);
  // ConnectCallRqst / ModifyCallRqst for the current call.
  bool sendCallMedia(uint32_t msgType, const cm::MediaDesp& desc);
  // HangupCallRqst, IFrameRqst or HeartbeatRqst for the current call.
  bool sendCallId(uint32_t msgType);
  // LogoutRqst; waits up to timeoutMs for the LogoutResp or the end of the
  // connection, then closes it. True when the LogoutResp came.
  bool logout(int timeoutMs);

  // Waits up to timeoutMs for the next receiver PDU. False on a timeout or
  // when the connection ended (isConnected() then says which).
  bool poll(int timeoutMs, PellorMessage* out);

  uint32_t uid() const { return uid_; }
  const cm::CallID& callId() const { return call_; }
  bool loggedIn() const { return loggedIn_; }
  const std::string& failure() const { return failure_; }

  bool sendBytes(const std::vector<uint8_t>& pdu);

 private:
  bool waitFor(uint32_t msgType, int timeoutMs, PellorMessage* out);
  // One whole PDU out of the input, if there is one; false also when the
  // stream is broken (the connection is then closed).
  bool takeMessage(PellorMessage* out);
  // Reads what arrives within waitMs: 1 bytes read, 0 nothing, -1 closed.
  int readSome(int waitMs);

  int fd_ = -1;
  std::vector<uint8_t> in_;
  std::deque<PellorMessage> pending_;
  uint32_t uid_ = 0;
  bool loggedIn_ = false;
  uint32_t nextCallSeq_ = 1;
  cm::CallID call_;
  std::string failure_;
};

}  // namespace sender
