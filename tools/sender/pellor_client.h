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
#include <string>
#include <vector>

#include "pellor/pellor_pdu.h"
#include "sender/control_connection.h"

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

class PellorClient : public ControlConnection<PellorMessage> {
 public:
  // A header announcing more than this ends the connection: the receiver's
  // largest PDU is 1204 bytes.
  static constexpr size_t kMaxPdu = 8192;
  PellorClient() = default;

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

  uint32_t uid() const { return uid_; }
  const cm::CallID& callId() const { return call_; }
  bool loggedIn() const { return loggedIn_; }

  bool sendBytes(const std::vector<uint8_t>& pdu) { return sendAll(pdu.data(), pdu.size()); }

 private:
  // One whole PDU out of the input; a header announcing too long a PDU
  // breaks the stream.
  int cut(std::vector<uint8_t>& in, PellorMessage* out) override;
  void onClosed() override { loggedIn_ = false; }
  bool waitFor(uint32_t msgType, int timeoutMs, PellorMessage* out);

  uint32_t uid_ = 0;
  bool loggedIn_ = false;
  uint32_t nextCallSeq_ = 1;
  cm::CallID call_;
};

}  // namespace sender
