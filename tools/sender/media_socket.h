// Senders of RTP packets to a receiver: one UDP socket per medium, or one TCP
// connection per medium carrying the frames of tcp_media_frame.h.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sender {

// Resolves a numeric IPv4 address or a host name to an IPv4 socket address.
bool resolveIpv4(const std::string& host, uint16_t port, sockaddr_in* out);

// Where the packets of one medium go.
class IPacketSink {
 public:
  virtual ~IPacketSink() = default;
  // Sends one RTP packet; returns false when it could not be sent.
  virtual bool sendPacket(const uint8_t* rtp, size_t size) = 0;
};

class UdpPacketSender : public IPacketSink {
 public:
  UdpPacketSender() = default;
  ~UdpPacketSender() override;
  UdpPacketSender(const UdpPacketSender&) = delete;
  UdpPacketSender& operator=(const UdpPacketSender&) = delete;

  bool open(const std::string& host, uint16_t port);
  bool sendPacket(const uint8_t* rtp, size_t size) override;
  void close();

 private:
  int fd_ = -1;
};

// Send buffer of a TCP media connection (bytes).
constexpr int kTcpMediaSendBuffer = 256 * 1024;

class TcpPacketSender : public IPacketSink {
 public:
  explicit TcpPacketSender(uint32_t mediaType) : mediaType_(mediaType) {}
  ~TcpPacketSender() override;
  TcpPacketSender(const TcpPacketSender&) = delete;
  TcpPacketSender& operator=(const TcpPacketSender&) = delete;

  // Connects within timeoutMs milliseconds; `why` gets the reason of a
  // failure. A later send that cannot go on for timeoutMs fails.
  bool open(const std::string& host, uint16_t port, int timeoutMs = 3000,
            std::string* why = nullptr);
  // Writes the whole frame (blocking); a packet longer than a frame may hold
  // is refused.
  bool sendPacket(const uint8_t* rtp, size_t size) override;
  void close();

 private:
  uint32_t mediaType_;
  int fd_ = -1;
};

// Connects a TCP socket within timeoutMs; returns the blocking socket or -1,
// with the reason in `why` ("connection refused", "no answer within 2.0 s",
// "cannot resolve the host name", ...).
int connectTcp(const std::string& host, uint16_t port, int timeoutMs, std::string* why = nullptr);
// Writes all bytes (MSG_NOSIGNAL); false on any failure.
bool writeAll(int fd, const uint8_t* data, size_t size);
// Waits up to waitMs for bytes on fd and appends what one read gives to
// `in`: 1 bytes read, 0 nothing within waitMs, -1 the peer closed or the
// read failed.
int readAvailable(int fd, int waitMs, std::vector<uint8_t>* in);

}  // namespace sender
