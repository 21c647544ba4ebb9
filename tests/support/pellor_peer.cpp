/*
 * Speaks Pellor over one blocking TCP socket, with the PDU codec building the requests and
 * decoding the answers. Every read goes through readExactly(), which read() uses once for the
 * fixed-size header and once for the body; readType() repeats read() until the wanted type turns
 * up. The order of calls is connect(), login(), then callIn(), because the call id carries the uid
 * that login() stored.
 */
#include "support/pellor_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "support/loopback.h"
#include "support/waiting.h"

namespace testing_support {

PellorPeer::~PellorPeer() { close(); }

bool PellorPeer::connect(uint16_t port, int timeoutMs) {
  // Dropping the old connection first lets one peer object be connected again without leaking its
  // descriptor.
  close();
  fd_ = tcpConnect(port, timeoutMs);
  return fd_ >= 0;
}

void PellorPeer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PellorPeer::reset() {
  if (fd_ >= 0) resetClose(fd_);
  fd_ = -1;
}

bool PellorPeer::send(const std::vector<uint8_t>& bytes) { return fd_ >= 0 && sendAll(fd_, bytes); }

// TCP may deliver a PDU in pieces, so this loops under one deadline until n bytes are in. Bytes
// taken before a failure are not put back: after a time-out in mid-PDU the next read would start
// at the wrong place. With n zero it succeeds at once.
bool PellorPeer::readExactly(uint8_t* out, size_t n, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t got = 0;
  while (got < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t r = ::recv(fd_, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

PellorReply PellorPeer::read(int timeoutMs) {
  PellorReply reply;
  if (fd_ < 0) return reply;
  reply.bytes.resize(cm::PellorPdu::kHeaderSize);
  if (!readExactly(reply.bytes.data(), reply.bytes.size(), timeoutMs)) return reply;
  size_t bodyLen = 0;
  // This test comes before decodeHeader() because a LogoutResp is little-endian; its body length
  // is therefore the fixed result block size, not a header field.
  if (cm::PellorPdu::isLogoutResp(reply.bytes.data(), reply.bytes.size())) {
    reply.header.msgType = cm::LogoutResp;
    bodyLen = cm::PellorPdu::kResultBlockSize;
  } else {
    cm::PellorPdu::decodeHeader(reply.bytes.data(), reply.bytes.size(), &reply.header);
    bodyLen = reply.header.bodyLen;
    if (bodyLen > 8192) return reply;  // not a PDU of this receiver
  }
  reply.bytes.resize(cm::PellorPdu::kHeaderSize + bodyLen);
  // Only a complete body sets valid, so callers check it before they use body() or bodyLen().
  reply.valid = readExactly(reply.bytes.data() + cm::PellorPdu::kHeaderSize, bodyLen, timeoutMs);
  return reply;
}

PellorReply PellorPeer::readType(uint32_t msgType, int timeoutMs) {
  // One deadline covers all the skipped PDUs, so a steady flow of other types cannot prolong the
  // wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return PellorReply();
    PellorReply r = read(static_cast<int>(left));
    if (!r.valid || r.header.msgType == msgType) return r;
  }
}

bool PellorPeer::waitClosed(int timeoutMs) { return fd_ >= 0 && closedByPeer(fd_, timeoutMs); }

cm::PellorResultBlock PellorPeer::login(const std::string& name, const std::string& auth) {
  cm::PellorResultBlock block;
  // 999 is preset so that a failed send or a missing answer differs from a result the receiver
  // sent.
  block.result = 999;
  if (!send(cm::PellorPdu::buildLoginRqst(name, auth))) return block;
  PellorReply r = readType(cm::LoginResp);
  if (r.valid && cm::PellorPdu::decodeResultBlock(r.body(), r.bodyLen(), &block) == 0)
    uid = block.uid;
  return block;
}

cm::PellorSetupBody PellorPeer::offer(uint32_t uid, uint32_t callSeq, int32_t mediaType) {
  cm::PellorSetupBody body;
  body.callId = {uid, callSeq};
  body.offer.type = mediaType;
  body.offer.audioDesp.codecType = 1;
  body.offer.audioDesp.payloadType = 37;
  body.offer.audioDesp.sampleRate = 48000;
  body.offer.audioDesp.channels = 2;
  body.offer.audioDesp.ipinfo.port = 41002;
  body.offer.videoDesp.codecType = 1;
  body.offer.videoDesp.payloadType = 96;
  body.offer.videoDesp.width = 1280;
  body.offer.videoDesp.height = 720;
  body.offer.videoDesp.frameRate = 30;
  body.offer.videoDesp.ipinfo.port = 41000;
  std::strcpy(body.host.hostName, "pellor-peer");
  body.host.deviceType = 2;
  return body;
}

cm::PellorSetupCallResp PellorPeer::callIn(uint32_t callSeq, int32_t mediaType) {
  cm::PellorSetupCallResp resp;
  resp.result = 999;
  if (!send(cm::PellorPdu::buildSetupCallRqst(offer(uid, callSeq, mediaType)))) return resp;
  PellorReply r = readType(cm::SetupCallResp);
  // Set again because a decode that fails may already have written to resp.
  if (!r.valid || cm::PellorPdu::decodeSetupCallResp(r.body(), r.bodyLen(), &resp) != 0)
    resp.result = 999;
  return resp;
}

}  // namespace testing_support
