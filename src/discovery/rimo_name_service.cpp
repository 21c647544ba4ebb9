#include "discovery/rimo_name_service.h"

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/library_settings.h"
#include "trace/trace.h"

namespace cm {

namespace {
// The device serial carries no real hardware address.
constexpr uint8_t kDevSeqBytes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Ample for dotted IPv4 text and a port: at most 15 + 1 + 5 characters and the terminator, 22
// bytes.
constexpr std::size_t kPeerTextSize = 128;
// Senders take the receiver's address from the datagram's source.
constexpr const char* kServiceAddress = "0.0.0.0";
}  // namespace

// reactor and settings are kept as plain pointers and must outlive their use here, while
// receiverName is copied.
RimoNameService::RimoNameService(ACE_Reactor* reactor, uint16_t udpPort,
                                 const std::string& receiverName, uint16_t basePort,
                                 const LibrarySettings* settings, const platform::TickSource& clock,
                                 AnswerGuard::SubnetSource subnets)
    : reactor_(reactor),
      udpPort_(udpPort),
      receiverName_(receiverName),
      basePort_(rimo::effectiveBasePort(basePort)),
      settings_(settings),
      guard_(clock, std::move(subnets)) {}

// Has to happen here, not in a base destructor: a callback still running uses socket_ and guard_,
// which would be gone by then.
RimoNameService::~RimoNameService() { close(); }

bool RimoNameService::open() {
  if (isOpen()) return true;
  ACE_INET_Addr local(udpPort_, static_cast<ACE_UINT32>(INADDR_ANY));
  int ret = socket_.open(local, ACE_PROTOCOL_FAMILY_INET, 0, 0);
  if (ret != 0) {
    const int err = errno;
    CM_TRACE(medialog::kTraceError, "open socket error ret:%d", ret);
    // Which port, and why: the receiver goes on without discovery.
    CM_TRACE(medialog::kTraceError,
             "name service: cannot open UDP port %u: %s; running without discovery",
             static_cast<unsigned>(udpPort_), std::strerror(err));
    socket_.set_handle(ACE_INVALID_HANDLE);
    return false;
  }
  if (socket_.get_handle() == ACE_INVALID_HANDLE) {
    CM_TRACE(medialog::kTraceError, "open socket error");
    return false;
  }
  // The reactor says a datagram is waiting, but a receive must never block
  // the IO thread should it be wrong.
  socket_.enable(ACE_NONBLOCK);
  // Set before registering: the IO thread may answer a datagram at once.
  devSeq_ = rimo::formatDevSeq(kDevSeqBytes);
  if (reactor_ == nullptr || reactor_->register_handler(this, ACE_Event_Handler::READ_MASK) != 0) {
    CM_TRACE(medialog::kTraceError, "register_handler error");
    socket_.close();
    return false;
  }
  registered_ = true;
  CM_TRACE(medialog::kTraceDebug, "RimoNameService open, LSOCK fd=%d devSeq=%s",
           static_cast<int>(socket_.get_handle()), devSeq_.c_str());
  return true;
}

void RimoNameService::close() {
  // Only a reactor the service is removed from now may still dispatch to it
  // (one that closed with the service registered may be gone already).
  ACE_Reactor* removedFrom = nullptr;
  if (registered_) {
    registered_ = false;
    reactor_->remove_handler(this,
                             ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
    removedFrom = reactor_;
  }
  // The reactor runs callbacks without its lock: one may still be running,
  // or just about to run, on the IO thread.
  waitUntilUnused(removedFrom);
  // Off the reactor and no callback running: no datagram is handled any more.
  traceRefusals(true);
  if (socket_.get_handle() != ACE_INVALID_HANDLE) socket_.close();
}

bool RimoNameService::isOpen() const { return socket_.get_handle() != ACE_INVALID_HANDLE; }

uint16_t RimoNameService::boundPort() const {
  if (!isOpen()) return 0;
  ACE_INET_Addr local;
  if (socket_.get_local_addr(local) != 0) return 0;
  return local.get_port_number();
}

ACE_HANDLE RimoNameService::get_handle() const { return socket_.get_handle(); }

// Returns 0 on every path, because -1 would make the reactor drop the handler and call
// handle_close(): one bad datagram must not end the service.
int RimoNameService::handle_input(ACE_HANDLE) {
  uint8_t buf[rimo::kMaxDatagramSize];
  ACE_INET_Addr peer;
  ssize_t n = socket_.recv(buf, sizeof(buf), peer);
  if (n < 0) {
    if (errno != EWOULDBLOCK && errno != EAGAIN)
      CM_TRACE(medialog::kTraceWarning, "RimoNameService recv error:%d", errno);
    return 0;
  }
  char peerText[kPeerTextSize] = "";
  std::snprintf(peerText, sizeof(peerText), "%s:%u", peer.get_host_addr(),
                static_cast<unsigned>(peer.get_port_number()));

  rimo::ResponseBytes response;
  rimo::Response fields;
  if (!answer(buf, static_cast<std::size_t>(n), peerText, &response, &fields)) return 0;
  // Only a request that would be answered counts against the limits.
  const AnswerGuard::Verdict verdict = guard_.check(peer.get_ip_address(), peer.get_port_number());
  traceRefusals();
  if (verdict != AnswerGuard::Verdict::kAnswer) return 0;
  // A failed send is not retried; it shows up as len:-1 in the trace.
  ssize_t sent = socket_.send(response.data(), response.size(), peer);
  CM_TRACE(medialog::kTraceDebug,
           "send msg len:%d peerAddr:%s reqSeq:%u serviceIp:%s port:%d version:%d.%d.%d "
           "devSeq:%s mask:%u",
           static_cast<int>(sent), peerText, static_cast<unsigned>(fields.sequence),
           kServiceAddress, static_cast<int>(fields.port), rimo::kVersionMajor, rimo::kVersionMinor,
           rimo::kVersionPatch, devSeq_.c_str(), static_cast<unsigned>(fields.mask));
  return 0;
}

// No timer drives this: a summary held back by the guard comes out with a later well-formed
// request or at close. The address is in host byte order, so its top byte is printed first.
void RimoNameService::traceRefusals(bool final) {
  AnswerGuard::Refusals r;
  if (!guard_.takeReport(&r, final)) return;
  const uint32_t a = r.lastAddress;
  CM_TRACE(medialog::kTraceWarning,
           "name service did not answer %u requests (not local:%u bad source:%u over rate:%u) "
           "last from %u.%u.%u.%u:%u",
           r.total(), r.notLocal, r.badSource, r.overRate, a >> 24, (a >> 16) & 0xFF,
           (a >> 8) & 0xFF, a & 0xFF, static_cast<unsigned>(r.lastPort));
}

int RimoNameService::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
  registered_ = false;
  if (socket_.get_handle() != ACE_INVALID_HANDLE) socket_.close();
  return 0;
}

// Writes out and fields only on success. Relies on open() having filled devSeq_. The reply data
// says whether an auth code is set, not what it is.
bool RimoNameService::answer(const uint8_t* data, std::size_t size, const char* peer,
                             rimo::ResponseBytes* out, rimo::Response* fields) const {
  rimo::Request req;
  switch (rimo::parseRequest(data, size, &req)) {
    case rimo::ParseStatus::kTooShort:
      CM_TRACE(medialog::kTraceWarning, "short req len:%d peerAddr:%s", static_cast<int>(size),
               peer);
      return false;
    case rimo::ParseStatus::kBadMagic:
      CM_TRACE(medialog::kTraceWarning, "invalid req.clientType:%d,version:%s",
               static_cast<int>(req.clientType), rimo::printableVersion(req.version).c_str());
      return false;
    case rimo::ParseStatus::kOk: break;
  }
  rimo::ReceiverInfo info;
  info.devSeq = devSeq_;
  info.deviceName = receiverName_;
  info.basePort = basePort_;
  info.authRequired = settings_ != nullptr && !settings_->authCode().empty();
  info.serviceAddress = kServiceAddress;
  const rimo::Response response = rimo::makeResponse(req, info);
  *out = rimo::encodeResponse(response, info);
  if (fields != nullptr) *fields = response;
  return true;
}

}  // namespace cm
