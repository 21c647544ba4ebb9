// Cuts the byte stream of a media-over-TCP connection into RTP packets.
//
// Frame layout, repeated back to back (big-endian):
//
//   0       4       8                      8 + N
//   +-------+-------+----------------------+
//   | type  |   N   | one RTP packet       |   type: 0 video, 1 audio
//   +-------+-------+----------------------+   N: at most 2000
//
// Frames are parsed in place in a 65536-byte buffer and delivered by pointer
// after the RTP sequence number, timestamp and SSRC have been converted to
// host order, exactly as on the UDP path. No sockets, no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace cm {

class TcpMediaFrameParser {
 public:
  static constexpr uint32_t kBufferSize = 65536;
  static constexpr uint32_t kHeaderSize = 8;
  static constexpr uint32_t kMaxFrameLength = 2000;

  // (media type word, packet, length); the packet is valid only during the call.
  using Callback = std::function<void(int mediaType, uint8_t* packet, uint32_t length)>;

  enum class Result {
    kOk,           // every byte taken
    kFrameTooLong  // a length above kMaxFrameLength; the rest was not taken
  };

  enum ParseState { kTypeWord = 0, kLength = 1, kPayload = 2, kDelivering = 3 };

  // Takes `length` bytes and delivers every frame they complete, in order,
  // whatever its length (0 included). An empty callback parses and discards.
  // The RTP header of a frame shorter than 12 bytes is left as received. After
  // kFrameTooLong the stream cannot be resynchronised: reset() before reuse.
  Result feed(const uint8_t* data, size_t length, const Callback& callback);

  // Drops a partial frame; keeps the buffer.
  void reset();
  // Drops a partial frame and frees the buffer.
  void release();

  uint32_t buffered() const { return fill_; }
  int parseState() const { return state_; }
  bool hasBuffer() const { return buffer_ != nullptr; }

 private:
  // Parses complete frames from the buffer; false on a framing violation.
  bool parse(const Callback& callback);

  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t fill_ = 0;
  uint32_t frameStart_ = 0;  // start of the frame being parsed
  uint32_t mediaTypeWord_ = 0;
  uint32_t curPackLen_ = 0;
  int state_ = kTypeWord;
};

}  // namespace cm
