#include "sender/pellor_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "sender/media_socket.h"

namespace sender {
namespace {

using cm::PellorPdu;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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

PellorClient::~PellorClient() { close(); }

bool PellorClient::connect(const std::string& host, uint16_t port, int timeoutMs) {
  close();
  std::string why;
  fd_ = connectTcp(host, port, timeoutMs, &why);
  if (fd_ < 0) {
    failure_ = "cannot connect to " + host + ":" + std::to_string(port) + ": " + why;
    return false;
  }
  return true;
}

void PellorClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_.clear();
  loggedIn_ = false;
}

uint32_t PellorClient::localAddress() const {
  if (fd_ < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohl(a.sin_addr.s_addr);
}

bool PellorClient::sendBytes(const std::vector<uint8_t>& pdu) {
  if (fd_ < 0) {
    failure_ = "not connected";
    return false;
  }
  if (!writeAll(fd_, pdu.data(), pdu.size())) {
    failure_ = "send failed";
    close();
    return false;
  }
  return true;
}

bool PellorClient::takeMessage(PellorMessage* out) {
  if (in_.size() < PellorPdu::kHeaderSize) return false;
  cm::PellorPduHeader h;
  size_t bodyLen = 0;
  // The LogoutResp header is little-endian: read in network order its
  // bodyLen would be 0x84000000.
  if (PellorPdu::isLogoutResp(in_.data(), in_.size())) {
    h = PellorPdu::makeHeader(cm::LogoutResp, PellorPdu::kResultBlockSize);
    bodyLen = PellorPdu::kResultBlockSize;
  } else {
    PellorPdu::decodeHeader(in_.data(), in_.size(), &h);
    bodyLen = h.bodyLen;
    if (bodyLen > kMaxPdu - PellorPdu::kHeaderSize) {
      failure_ = "receiver PDU of " + std::to_string(bodyLen) + " body bytes, stream broken";
      close();
      return false;
    }
  }
  const size_t total = PellorPdu::kHeaderSize + bodyLen;
  if (in_.size() < total) return false;
  out->header = h;
  out->bytes.assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(total));
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(total));
  return true;
}

int PellorClient::readSome(int waitMs) {
  if (fd_ < 0) return -1;
  const int got = readAvailable(fd_, waitMs, &in_);
  if (got < 0) {
    failure_ = "the receiver closed the connection";
    close();
    return -1;
  }
  return got;
}

bool PellorClient::poll(int timeoutMs, PellorMessage* out) {
  if (!pending_.empty()) {
    *out = std::move(pending_.front());
    pending_.pop_front();
    return true;
  }
  const int64_t deadline = nowMs() + std::max(0, timeoutMs);
  for (;;) {
    if (takeMessage(out)) return true;
    const int wait = static_cast<int>(std::max<int64_t>(0, deadline - nowMs()));
    if (readSome(wait) <= 0) return takeMessage(out);
  }
}

bool PellorClient::waitFor(uint32_t msgType, int timeoutMs, PellorMessage* out) {
  const int64_t deadline = nowMs() + timeoutMs;
  std::deque<PellorMessage> other;
  bool found = false;
  for (;;) {
    PellorMessage m;
    if (takeMessage(&m)) {
      if (m.header.msgType == msgType) {
        *out = std::move(m);
        found = true;
        break;
      }
      if (pending_.size() + other.size() < kMaxPending) other.push_back(std::move(m));
      continue;
    }
    const int wait = static_cast<int>(std::max<int64_t>(0, deadline - nowMs()));
    if (wait == 0 || readSome(wait) < 0) break;
  }
  for (auto& m : other) pending_.push_back(std::move(m));
  if (!found && failure_.empty()) failure_ = "no answer from the receiver";
  return found;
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
  loggedIn_ = result->result == 0;
  return true;
}

bool PellorClient::setupCall(cm::PellorSetupBody body, int timeoutMs,
                             cm::PellorSetupCallResp* rsp) {
  failure_.clear();
  body.callId = {uid_, nextCallSeq_++};
  if (!sendBytes(PellorPdu::buildSetupCallRqst(body))) return false;
  PellorMessage m;
  if (!waitFor(cm::SetupCallResp, timeoutMs, &m)) return false;
  if (PellorPdu::decodeSetupCallResp(m.body(), m.bodyLen(), rsp) != 0) {
    failure_ = "short SetupCallResp";
    return false;
  }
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
  close();
  return answered;
}

}  // namespace sender
