// Per-packet cost of H.264 frame assembly and per-unit cost of the jitter
// buffer, buffered and unbuffered.
#include <ace/Time_Value.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/timer_scheduler.h"
#include "media/h264_depacketizer.h"
#include "media/jitter_buffer.h"
#include "platform/tick_clock.h"

namespace {

// Builds a packet with a 12-byte header and payload type 96; the bytes not set here, the SSRC
// among them, stay zero.
std::vector<uint8_t> rtp(uint16_t seq, uint32_t ts, bool marker,
                         const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p(12 + payload.size(), 0);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | 96);
  std::memcpy(&p[2], &seq, 2);
  std::memcpy(&p[4], &ts, 4);
  if (!payload.empty()) std::memcpy(&p[12], payload.data(), payload.size());
  return p;
}

// One access unit of `bytes` in 1400-byte FU-A fragments.
std::vector<std::vector<uint8_t>> fuAFrame(size_t bytes) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t sent = 0; sent < bytes; sent += 1400) {
    const size_t n = std::min<size_t>(1400, bytes - sent);
    // The second byte flags the fragment's place: 0x80 on the first, 0x40 on the last. 16384 bytes
    // make 12 fragments, eleven of 1400 bytes and a last one of 984.
    std::vector<uint8_t> payload = {
        0x7C, static_cast<uint8_t>(0x05 | (sent == 0 ? 0x80 : 0) | (sent + n == bytes ? 0x40 : 0))};
    payload.resize(2 + n, 0xAB);
    out.push_back(std::move(payload));
  }
  return out;
}

void BM_DepacketizeFuAFrame(benchmark::State& state) {
  const auto fragments = fuAFrame(static_cast<size_t>(state.range(0)));
  cm::H264Depacketizer depacketizer;
  uint16_t seq = 0;
  // The packets are built before the timed loop, so that only the assembly is measured. The marker
  // is set on the last one alone, where the access unit ends.
  std::vector<std::vector<uint8_t>> packets;
  for (size_t i = 0; i < fragments.size(); ++i)
    packets.push_back(rtp(0, 0, i + 1 == fragments.size(), fragments[i]));
  cm::H264AccessUnit out;
  for (auto _ : state) {
    for (auto& p : packets) {
      // The same buffers are sent round again with only the sequence number renewed, so the
      // numbering runs on from frame to frame and wraps at 65536.
      std::memcpy(&p[2], &seq, 2);
      ++seq;
      benchmark::DoNotOptimize(depacketizer.addPacket(p.data(), p.size(), &out));
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["packets"] = benchmark::Counter(
      static_cast<double>(state.iterations() * packets.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DepacketizeFuAFrame)->Arg(16 * 1024)->Arg(128 * 1024);

void BM_DepacketizeStapAKeyFrame(benchmark::State& state) {
  const std::vector<uint8_t> stap = {0x78, 0x00, 0x05, 0x67, 0x42, 0xC0, 0x1F,
                                     0xDA, 0x00, 0x04, 0x68, 0xCE, 0x3C, 0x80,
                                     0x00, 0x05, 0x65, 0x88, 0x84, 0x21, 0xA0};
  // The marker is set because this single packet holds the whole key frame; each iteration is
  // therefore one packet and one unit.
  std::vector<uint8_t> p = rtp(0, 0, true, stap);
  cm::H264Depacketizer depacketizer;
  uint16_t seq = 0;
  cm::H264AccessUnit out;
  for (auto _ : state) {
    std::memcpy(&p[2], &seq, 2);
    ++seq;
    benchmark::DoNotOptimize(depacketizer.addPacket(p.data(), p.size(), &out));
  }
}
BENCHMARK(BM_DepacketizeStapAKeyFrame);

// Takes the buffer's output at almost no cost, so the figures show the jitter buffer and not its
// consumer. DoNotOptimize keeps the compiler from discarding the arguments.
class NullSink : public cm::IFilter {
 public:
  int setSink(int, int, cm::IFilter*) override { return 0; }
  int handleData(int, const uint8_t* d, uint32_t n, int64_t) override {
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(n);
    return 0;
  }
};

// Starts no real timer: it remembers the handler last scheduled, and the benchmark fires it by
// hand in step with the manual clock. Cancelling leaves the handler in place.
class ManualScheduler : public cm::ITimerScheduler {
 public:
  int scheduleTimer(ACE_Event_Handler* h, const void*, const ACE_Time_Value&, bool) override {
    handler = h;
    return 1;
  }
  int cancelTimer(int) override { return 1; }
  ACE_Event_Handler* handler = nullptr;
};

// Audio at 48 kHz (512-sample units, ~300 bytes) and video at 30 fps
// (~20 KB units) in the proportion a cast sends them, a 20 ms tick after
// every two audio units.
void BM_JitterBufferPerUnit(benchmark::State& state) {
  const bool buffered = state.range(0) != 0;
  platform::ManualTickSource ticks;
  ManualScheduler sched;
  NullSink sink;
  // Declared after the clock, the scheduler and the sink, so it is destroyed before the objects it
  // was given pointers to.
  cm::JitterBuffer jb(nullptr, 1000000, &sched, &ticks);
  jb.setSink(0, 0, &sink);
  jb.setPendingEnable(buffered);
  const std::vector<uint8_t> audio(300, 0x11);
  const std::vector<uint8_t> video(20000, 0x22);
  uint32_t audioTs = 0, videoTs = 0;
  uint64_t n = 0;
  for (auto _ : state) {
    jb.handleData(cm::kMediaAudio, audio.data(), static_cast<uint32_t>(audio.size()), audioTs);
    audioTs += 512;
    // 48000 / 512 is about 94 audio units a second against 30 pictures, hence one in three.
    // Iteration 0 already sends video, so 4 iterations send 2 units, which is what (4 + 2) / 3
    // counts below. The step of 3000 is one picture at 30 fps on a 90 kHz clock.
    if (n % 3 == 0) {
      jb.handleData(cm::kMediaVideo, video.data(), static_cast<uint32_t>(video.size()), videoTs);
      videoTs += 3000;
    }
    // Two audio units last 1024 / 48000 s, about 21 ms, close to the 20 ms tick. The handler is
    // null until something has been scheduled.
    if (n % 2 == 1 && sched.handler != nullptr) {
      ticks.advance(20);
      sched.handler->handle_timeout(ACE_Time_Value::zero, nullptr);
    }
    ++n;
  }
  // Units: every iteration one audio unit, every third one video unit.
  state.counters["units"] =
      benchmark::Counter(static_cast<double>(state.iterations() + (state.iterations() + 2) / 3),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Argument 0 runs unbuffered and 1 buffered; the inverted rate reads as time per unit.
BENCHMARK(BM_JitterBufferPerUnit)->Arg(0)->Arg(1);

}  // namespace
