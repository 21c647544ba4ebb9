#include "sender/pellor_client.h"

#include <string>

namespace sender {
namespace {

using cm::PellorPdu;

}  // namespace

const char* pellorResultText(int result) {
  switch (result) {
    case 0: return "accepted";
    case PellorPdu::kLoginBadAuth: return "wrong auth text";
    case PellorPdu::kLoginBusy:
      return "login refused: the receiver is busy (it holds as many logged-in senders as it may)";
    // Every refused call-in, the one refused because four casts run too.
    case PellorPdu::kCallRefused:
      return "call refused: the receiver is busy (it serves four casts at most) or could not set "
             "the call up";
    default: return "unknown";
  }
}

int PellorClient::cut(std::vector<uint8_t>& in, PellorMessage* out) {
  if (in.size() < PellorPdu::kHeaderSize) return 0;
  cm::PellorPduHeader h;
  size_t bodyLen = 0;
  // The LogoutResp header is little-endian: read in network order its
  // bodyLen would be 0x84000000.
  if (PellorPdu::isLogoutResp(in.data(), in.size())) {
    h = PellorPdu::makeHeader(cm::LogoutResp, PellorPdu::kResultBlockSize);
    bodyLen = PellorPdu::kResultBlockSize;
  } else {
    PellorPdu::decodeHeader(in.data(), in.size(), &h);
    bodyLen = h.bodyLen;
    if (bodyLen > kMaxPdu - PellorPdu::kHeaderSize) {
      failure_ = "receiver PDU of " + std::to_string(bodyLen) + " body bytes, stream broken";
      return -1;
    }
  }
  const size_t total = PellorPdu::kHeaderSize + bodyLen;
  if (in.size() < total) return 0;
  out->header = h;
  out->bytes.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(total));
  in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(total));
  return 1;
}

bool PellorClient::waitFor(uint32_t msgType, int timeoutMs, PellorMessage* out) {
  return ControlConnection::waitFor(
      [msgType](const PellorMessage& m) { return m.header.msgType == msgType; }, timeoutMs, out,
      "no answer from the receiver");
}

bool PellorClient::login(const std::string& user, const std::string& auth, int timeoutMs,
                         cm::PellorResultBlock* result) {
  failure_.clear();
  if (!sendBytes(PellorPdu::buildLoginRqst(user, auth))) return false;
  PellorMessage m;
  if (!waitFor(cm::LoginResp, timeoutMs, &m)) return false;
  if (PellorPdu::decodeResultBlock(m.body(), m.bodyLen(), result) != 0) {
    failure_ = "short LoginResp";
    return false;
  }
  // Every login gives the session a new uid, an accepted one or not.
  uid_ = result->uid;
  // Returning true means only that an answer was decoded; whether the login was accepted is in
  // result->result.
  loggedIn_ = result->result == 0;
  return true;
}

bool PellorClient::setupCall(cm::PellorSetupBody body, int timeoutMs,
                             cm::PellorSetupCallResp* rsp) {
  failure_.clear();
  // The sequence number advances on each attempt, refused or not, so the next attempt gets a
  // different id.
  body.callId = {uid_, nextCallSeq_++};
  if (!sendBytes(PellorPdu::buildSetupCallRqst(body))) return false;
  PellorMessage m;
  if (!waitFor(cm::SetupCallResp, timeoutMs, &m)) return false;
  if (PellorPdu::decodeSetupCallResp(m.body(), m.bodyLen(), rsp) != 0) {
    failure_ = "short SetupCallResp";
    return false;
  }
  // The PDU header and the body each carry a result, and both must be 0 before the call is stored.
  // A refusal still returns true, with the details in rsp.
  if (m.header.result == 0 && rsp->result == 0) call_ = body.callId;
  return true;
}

bool PellorClient::sendCallMedia(uint32_t msgType, const cm::MediaDesp& desc) {
  return sendBytes(PellorPdu::buildCallMediaPdu(msgType, call_, desc));
}

bool PellorClient::sendCallId(uint32_t msgType) {
  return sendBytes(PellorPdu::buildCallIdPdu(msgType, call_));
}

bool PellorClient::logout(int timeoutMs) {
  if (!sendBytes(PellorPdu::buildLogoutRqst())) return false;
  PellorMessage m;
  const bool answered = waitFor(cm::LogoutResp, timeoutMs, &m);
  // The connection ends whether or not the receiver answered in time.
  close();
  return answered;
}

}  // namespace sender
