// The UDP receive path on loopback: datagrams through a UdpSession's receive
// pass and reorder list into a counting stream, driven by the epoll reactor.
// Each iteration sends one batch and serves it; items/s is packets per second
// including the loopback send.
#include <ace/Log_Msg.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Dgram.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/reactor_factory.h"
#include "media/base_stream.h"
#include "media/udp_session.h"

namespace {

class CountingStream : public cm::BaseStream {
 public:
  CountingStream() : cm::BaseStream(nullptr, nullptr) {}
  int dispatchDecData(uint8_t* packet, int length) override {
    ++count;
    bytes += static_cast<uint64_t>(length) + packet[length - 1];
    return 0;
  }
  int dispatchSetup(const cm::MediaDesp&, const cm::MediaDesp&) override { return 0; }
  int open(const cm::MediaDesp&) override { return 0; }
  int close() override { return 0; }
  uint64_t count = 0;
  uint64_t bytes = 0;
};

void runReceive(benchmark::State& state, bool swapPairs) {
  const int batch = 64;
  const size_t size = static_cast<size_t>(state.range(0));
  std::unique_ptr<ACE_Reactor> reactorOwner = cm::makeReactor();
  ACE_Reactor& reactor = *reactorOwner;
  cm::UdpSessionManager manager(&reactor);
  cm::UdpSession* session = manager.createUdpSession(INADDR_LOOPBACK, 0);
  if (session == nullptr) {
    state.SkipWithError("no UDP session");
    return;
  }
  CountingStream stream;
  session->registerStream(96, &stream, 10);
  ACE_SOCK_Dgram sender;
  ACE_INET_Addr any(static_cast<u_short>(0), INADDR_LOOPBACK);
  sender.open(any, ACE_PROTOCOL_FAMILY_INET, 0, 0);
  ACE_INET_Addr target(session->localPort(), INADDR_LOOPBACK);

  std::vector<uint8_t> packet(size, 0x5A);
  packet[0] = 0x80;
  packet[1] = 96;
  uint16_t seq = 0;
  for (auto _ : state) {
    const uint64_t target_count = stream.count + batch;
    for (int i = 0; i < batch; ++i) {
      uint16_t s = static_cast<uint16_t>(seq + i);
      if (swapPairs) s = static_cast<uint16_t>(seq + (i ^ 1));
      packet[2] = uint8_t(s >> 8);
      packet[3] = uint8_t(s);
      sender.send(packet.data(), packet.size(), target);
    }
    seq = static_cast<uint16_t>(seq + batch);
    while (stream.count < target_count) {
      ACE_Time_Value slice(0, 20000);
      if (reactor.handle_events(slice) <= 0) break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(stream.count));
  state.SetBytesProcessed(static_cast<int64_t>(stream.count * size));
  manager.destroySession(session);
  sender.close();
}

void BM_UdpReceiveInOrder(benchmark::State& state) { runReceive(state, false); }
void BM_UdpReceiveSwappedPairs(benchmark::State& state) { runReceive(state, true); }

BENCHMARK(BM_UdpReceiveInOrder)->Arg(200)->Arg(1200);
BENCHMARK(BM_UdpReceiveSwappedPairs)->Arg(1200);

}  // namespace
