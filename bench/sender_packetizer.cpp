// Sender-side cost per access unit: splitting into RTP payloads and building
// the packets, for a P-picture-sized and a large IDR-sized unit.
#include <benchmark/benchmark.h>

#include <vector>

#include "sender/h264_packetizer.h"
#include "sender/rtp_packet_builder.h"

namespace {

std::vector<uint8_t> accessUnit(size_t sliceSize) {
  std::vector<uint8_t> au = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0x3C};
  au.insert(au.end(), {0, 0, 0, 1, 0x65});
  // The filler runs from 1 to 251 and is never zero, so it cannot form a start code. Counting
  // starts at 1 because the 0x65 header is the slice's first byte: a slice of 16384 bytes gives a
  // unit of 16403.
  for (size_t i = 1; i < sliceSize; ++i) au.push_back(static_cast<uint8_t>(i % 251 + 1));
  return au;
}

void BM_PacketizeAndBuild(benchmark::State& state) {
  std::vector<uint8_t> au = accessUnit(static_cast<size_t>(state.range(0)));
  sender::H264Packetizer pk;
  sender::RtpPacketBuilder rtp(96, 1234);
  uint32_t ts = 0;
  for (auto _ : state) {
    for (const auto& p : pk.packetize(au.data(), au.size())) {
      auto packet = rtp.build(p.bytes.data(), p.bytes.size(), ts, p.marker);
      benchmark::DoNotOptimize(packet.data());
    }
    // The packets of one unit share a timestamp; 3000 is a thirtieth of a second at 90 kHz.
    ts += 3000;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(au.size()));
}
BENCHMARK(BM_PacketizeAndBuild)->Arg(16 * 1024)->Arg(200 * 1024);

}  // namespace
