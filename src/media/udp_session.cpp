#include "media/udp_session.h"

#include <ace/Reactor.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "media/rtp_header.h"
#include "platform/tick_clock.h"
#include "trace/trace.h"

namespace cm {

UdpSession::~UdpSession() { socket_.close(); }

int UdpSession::open(const ACE_INET_Addr& local) {
  if (socket_.open(local, ACE_PROTOCOL_FAMILY_INET, 0, 0) == -1) return -1;
  int rcvbuf = kReceiveBufferBytes;
  socket_.set_option(SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  int ret = socket_.enable(ACE_NONBLOCK);
  if (ret != 0) {
    CM_TRACE(medialog::kTraceWarning, "ioctlsocket FIONBIO failed ret:%d,fd:%d", ret,
             static_cast<int>(socket_.get_handle()));
  }
  return 0;
}

bool UdpSession::registerStream(int payloadType, BaseStream* stream, int depth) {
  if (payloadType < 0 || payloadType >= kPayloadTypes) return false;
  channels_[payloadType] = std::make_unique<RtpChannel>(stream, depth);
  return true;
}

RtpChannel* UdpSession::channel(int payloadType) const {
  if (payloadType < 0 || payloadType >= kPayloadTypes) return nullptr;
  return channels_[payloadType].get();
}

uint16_t UdpSession::localPort() const {
  ACE_INET_Addr addr;
  if (socket_.get_local_addr(addr) != 0) return 0;
  return addr.get_port_number();
}

void UdpSession::noteUntaken(int payloadType) {
  if (malformedStats_ != nullptr) malformedStats_->onMalformed();
  const bool first = channelStats_ != nullptr ? channelStats_->firstUntaken(payloadType)
                                              : !untakenTraced_.test(payloadType);
  if (!first) return;
  untakenTraced_.set(payloadType);
  // What this port takes, named by the figures each channel feeds: video,
  // audio, then the others.
  std::string taken;
  for (int rank = 0; rank < 3; ++rank) {
    for (int pt = 0; pt < kPayloadTypes; ++pt) {
      const RtpChannel* ch = channels_[pt].get();
      if (ch == nullptr) continue;
      const RtpReceiveStats* s = channelStats_ != nullptr ? ch->stats() : nullptr;
      const int r = s == nullptr                 ? 2
                    : s == &channelStats_->video ? 0
                    : s == &channelStats_->audio ? 1
                                                 : 2;
      if (r != rank) continue;
      if (!taken.empty()) taken += ", ";
      taken += (r == 0 ? "video " : r == 1 ? "audio " : "") + std::to_string(pt);
    }
  }
  CM_TRACE(medialog::kTraceWarning, "payload type %d not taken on port %u (%s)", payloadType,
           static_cast<unsigned>(localPort()), taken.empty() ? "none" : taken.c_str());
}

std::unique_ptr<RtpPacket> UdpSession::takePacket() {
  if (pool_.empty()) return std::make_unique<RtpPacket>();
  std::unique_ptr<RtpPacket> packet = std::move(pool_.back());
  pool_.pop_back();
  return packet;
}

void UdpSession::recycle(std::unique_ptr<RtpPacket> packet) {
  if (packet && pool_.size() < kPoolPackets) pool_.push_back(std::move(packet));
}

int UdpSession::handle_input(ACE_HANDLE) {
  const int fd = socket_.get_handle();
  int budget = kReceiveBudgetBytes;
  while (budget > 0) {
    // No more datagrams than the budget could take at full size.
    const int wanted =
        std::min(kReceiveBatch, (budget + RtpPacket::kBufferSize - 1) / RtpPacket::kBufferSize);
    for (int i = 0; i < wanted; ++i) {
      if (!batch_[i]) batch_[i] = takePacket();
      vectors_[i].iov_base = batch_[i]->buffer.get();
      vectors_[i].iov_len = RtpPacket::kBufferSize;
      msghdr& header = messages_[i].msg_hdr;
      header = msghdr{};
      header.msg_name = &sources_[i];
      header.msg_namelen = sizeof(sources_[i]);
      header.msg_iov = &vectors_[i];
      header.msg_iovlen = 1;
      messages_[i].msg_len = 0;
    }
    // MSG_TRUNC makes each length the datagram's real size, so a datagram
    // larger than the buffer is recognised instead of parsed in part.
    const int got = ::recvmmsg(fd, messages_.data(), static_cast<unsigned>(wanted),
                               MSG_TRUNC | MSG_DONTWAIT, nullptr);
    if (got <= 0) break;  // nothing left to read (or an error): the pass ends
    for (int i = 0; i < got; ++i) {
      const ssize_t n = static_cast<ssize_t>(messages_[i].msg_len);
      budget -= static_cast<int>(n > kReceiveBudgetBytes ? kReceiveBudgetBytes : n);
      // Every datagram read is handled, even one past a spent budget.
      handleDatagram(batch_[i], n, sources_[i]);
    }
    // Fewer than asked for: the socket had no more.
    if (got < wanted) break;
  }
  return 0;
}

bool UdpSession::sourceTaken(const sockaddr_in& from, const RtpPacket& packet, ssize_t n) {
  // The source port is kept per medium (payload type), which a datagram of
  // the buffer's size and at least 2 bytes has.
  const int medium =
      n >= 2 && n <= RtpPacket::kBufferSize ? rtpPayloadType(packet.buffer.get()) : -1;
  return sourceFilter_.takeDatagram(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), medium);
}

void UdpSession::handleDatagram(std::unique_ptr<RtpPacket>& packet, ssize_t n,
                                const sockaddr_in& from) {
  // A datagram not from the channel's sender leaves its buffer in its slot.
  if (!sourceTaken(from, *packet, n)) return;
  if (n > RtpPacket::kBufferSize) {
    CM_TRACE_LIMITED(oversizeTrace_, platform::tickCountMs(), medialog::kTraceWarning,
                     "datagram of %d bytes above %d, discard", static_cast<int>(n),
                     RtpPacket::kBufferSize);
    if (malformedStats_ != nullptr) malformedStats_->onMalformed();
    return;
  }
  if (n < 2) {
    // Too short to hold a payload type.
    CM_TRACE_LIMITED(shortTrace_, platform::tickCountMs(), medialog::kTraceError,
                     "Rcv error packet, discard");
    if (malformedStats_ != nullptr) malformedStats_->onMalformed();
    return;
  }
  packet->length = static_cast<int>(n);
  RtpChannel* ch = channels_[rtpPayloadType(packet->buffer.get())].get();
  if (ch == nullptr) {
    // A payload type this port does not take; the buffer stays in its slot.
    noteUntaken(rtpPayloadType(packet->buffer.get()));
    return;
  }
  // Only a packet taken in names the sender: not a stray datagram.
  if (ch->insertPacket(std::move(packet)) && channelStats_ != nullptr) {
    channelStats_->noteMediaSource(ntohl(from.sin_addr.s_addr));
  }
  if (firstDatagram_) {
    CM_TRACE(medialog::kTraceDebug, "recv first rtp Pac");
    firstDatagram_ = false;
  }
  while (std::unique_ptr<RtpPacket> p = ch->getPacketFromList()) {
    ch->deliver(*p);
    recycle(std::move(p));
  }
}

UdpSession* UdpSessionManager::createUdpSession(const ACE_INET_Addr& local) {
  CM_DCHECK_RUN_ON(&thread_);
  UdpSession* session = new (std::nothrow) UdpSession();
  if (session == nullptr) {
    CM_TRACE(medialog::kTraceError, "createUdpSession failed");
    return nullptr;
  }
  if (session->open(local) != 0) {
    CM_TRACE(medialog::kTraceError, "Fail to create socket");
    delete session;
    return nullptr;
  }
  // A session the reactor does not serve would lose every datagram in
  // silence: the caller gets no session instead.
  const int registered = readers_ != nullptr ? readers_->addReader(session)
                         : reactor_ != nullptr
                             ? reactor_->register_handler(session, ACE_Event_Handler::READ_MASK)
                             : -1;
  if (registered != 0) {
    CM_TRACE(medialog::kTraceError, "register udp session fd:%d failed, error %d",
             static_cast<int>(session->get_handle()), errno);
    delete session;
    return nullptr;
  }
  return session;
}

UdpSession* UdpSessionManager::createUdpSession(uint32_t address, uint16_t port) {
  ACE_INET_Addr local(port, static_cast<ACE_UINT32>(address));
  return createUdpSession(local);
}

void UdpSessionManager::destroySession(UdpSession* session) {
  CM_TRACE(medialog::kTraceDebugInfo, "destroySession");
  if (session == nullptr) {
    CM_TRACE(medialog::kTraceError, "Empty parameter in destroySession");
    return;
  }
  if (readers_ != nullptr) {
    readers_->removeReader(session);
  } else if (reactor_ != nullptr) {
    reactor_->remove_handler(session,
                             ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
  }
  delete session;
}

}  // namespace cm
