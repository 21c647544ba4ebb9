// Media over TCP: each RTP packet travels in one frame, back to back.
//
//   +--------------------+--------------------+----------------------+
//   | media type (BE32)  | length N (BE32)    | RTP packet (N bytes) |
//   | 0 video, 1 audio   | at most 2000       |                      |
//   +--------------------+--------------------+----------------------+
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sender {

constexpr uint32_t kTcpMediaVideo = 0;
constexpr uint32_t kTcpMediaAudio = 1;
constexpr size_t kTcpFrameHeaderSize = 8;
constexpr size_t kMaxTcpFramePayload = 2000;

// The frame for one RTP packet, or an empty vector when the packet is longer
// than a receiver accepts (kMaxTcpFramePayload).
std::vector<uint8_t> tcpMediaFrame(uint32_t mediaType, const uint8_t* rtp, size_t size);

}  // namespace sender
