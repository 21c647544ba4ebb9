// RTP over UDP: one UdpSession per receive port, a non-blocking IPv4 datagram
// socket on the IO thread's reactor. Each datagram goes by its payload type to
// an RtpChannel, which restores sequence order before the stream sees it.
// UdpSessionManager creates and destroys sessions. IO thread only.
#pragma once

#include <ace/Event_Handler.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Dgram.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/read_dispatcher.h"
#include "core/thread_checker.h"
#include "media/media_source_filter.h"
#include "media/rtp_channel.h"
#include "trace/trace_rate_limit.h"

class ACE_Reactor;

namespace cm {

class BaseStream;

class UdpSession : public ACE_Event_Handler {
 public:
  static constexpr int kReceiveBufferBytes = 262144;
  // Bytes read in one input callback before the reactor gets control back.
  static constexpr int kReceiveBudgetBytes = 137172;
  static constexpr int kPayloadTypes = 128;
  // Datagrams read by one system call (recvmmsg).
  static constexpr int kReceiveBatch = 32;
  // Spare packet buffers a session keeps for reuse.
  static constexpr size_t kPoolPackets = 2 * kReceiveBatch;

  UdpSession() = default;
  ~UdpSession() override;  // closes the socket, frees channels and queued packets

  // Binds the socket (no address reuse; port 0 picks a free port), sets the
  // receive buffer and non-blocking mode. 0, or -1 when the socket cannot be
  // opened or bound.
  int open(const ACE_INET_Addr& local);

  // A channel for `payloadType` (0..127) feeding `stream`; replaces an earlier
  // registration of the same payload type. False for a payload type above 127.
  bool registerStream(int payloadType, BaseStream* stream, int depth);
  RtpChannel* channel(int payloadType) const;

  // Where datagrams that reach no channel are counted as malformed, and
  // where the sender's address is noted; null: nowhere. Not owned.
  void setStats(ChannelStats* channel, RtpReceiveStats* malformed) {
    channelStats_ = channel;
    malformedStats_ = malformed;
  }

  // Which sources the port takes datagrams from (see MediaSourceFilter);
  // without a policy, every source.
  void setSourcePolicy(const MediaSourcePolicy& policy) { sourceFilter_.setPolicy(policy); }

  // The bound port (after open).
  uint16_t localPort() const;

  // One receive pass: reads datagrams until the socket has none left or the
  // budget is spent. Returns 0 (the session stays registered). Datagrams are
  // read in batches (recvmmsg) into packet buffers the session reuses: a
  // buffer goes back to the session's pool once its stream has consumed the
  // packet, so steady reception allocates nothing. A batch never asks for
  // more datagrams than the remaining budget could take at full size, so a
  // pass reads what reading one datagram at a time would have.
  int handle_input(ACE_HANDLE fd = ACE_INVALID_HANDLE) override;
  ACE_HANDLE get_handle() const override { return socket_.get_handle(); }

  // Spare buffers held for reuse (for tests).
  size_t pooledPackets() const { return pool_.size(); }

 private:
  // Routes one received datagram of `n` bytes (the datagram's real size,
  // which may exceed the buffer). Takes `packet` when it is queued.
  void handleDatagram(std::unique_ptr<RtpPacket>& packet, ssize_t n, const sockaddr_in& from);
  // A datagram of a payload type no channel takes: counted as malformed,
  // and traced once per channel (or session, without channel figures) and
  // type.
  void noteUntaken(int payloadType);
  // False for a datagram whose source the port does not take (counted by
  // the filter); checked before anything else of the datagram is used.
  bool sourceTaken(const sockaddr_in& from, const RtpPacket& packet, ssize_t n);
  std::unique_ptr<RtpPacket> takePacket();
  void recycle(std::unique_ptr<RtpPacket> packet);

  ACE_SOCK_Dgram socket_;
  std::array<std::unique_ptr<RtpChannel>, kPayloadTypes> channels_;
  bool firstDatagram_ = true;
  std::bitset<kPayloadTypes> untakenTraced_;  // without channel figures
  // A stream of bad datagrams must not become a stream of trace lines.
  medialog::TraceRateLimit oversizeTrace_;
  medialog::TraceRateLimit shortTrace_;
  ChannelStats* channelStats_ = nullptr;
  RtpReceiveStats* malformedStats_ = nullptr;
  MediaSourceFilter sourceFilter_;
  // The receive batch: one packet buffer, address and message per slot.
  std::array<std::unique_ptr<RtpPacket>, kReceiveBatch> batch_;
  std::array<mmsghdr, kReceiveBatch> messages_{};
  std::array<iovec, kReceiveBatch> vectors_{};
  std::array<sockaddr_in, kReceiveBatch> sources_{};
  std::vector<std::unique_ptr<RtpPacket>> pool_;
};

class UdpSessionManager {
 public:
  // Sessions served by an ACE reactor, or (the IO thread's way) read
  // straight from its own loop: registered once, never re-armed.
  explicit UdpSessionManager(ACE_Reactor* reactor) : reactor_(reactor) {}
  explicit UdpSessionManager(IReadDispatcher* readers) : readers_(readers) {}

  // A session bound to `local`, registered for reading; null on failure.
  UdpSession* createUdpSession(const ACE_INET_Addr& local);
  // `address` in host order (0 = all interfaces).
  UdpSession* createUdpSession(uint32_t address, uint16_t port);
  // Unregisters (without a close callback) and deletes the session.
  void destroySession(UdpSession* session);

  ACE_Reactor* reactor() const { return reactor_; }

 private:
  ACE_Reactor* reactor_ = nullptr;      // not owned
  IReadDispatcher* readers_ = nullptr;  // not owned; preferred when set
  // Sessions are created on the reactor's thread (checked in debug builds).
  // Destroying is not checked: the server's tear-down may release a session
  // after its IO thread has ended.
  ThreadChecker thread_;
};

}  // namespace cm
