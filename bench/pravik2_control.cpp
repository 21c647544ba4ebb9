// The Pravik2 control path without sockets: decoding a received setup,
// encoding an answer, framing a burst of texts and pushing answers through
// the send queue into a writer that always takes everything.
#include <benchmark/benchmark.h>

#include <string>

#include "core/send_queue.h"
#include "pravik2/pravik2_framer.h"
#include "pravik2/pravik2_msg.h"
#include "trace/trace.h"

namespace {

const char kSetup[] =
    R"({"msg":"setup","tokon":"1d2211ec-fad9-11f1-8000-02fc00000001","name":"phone",)"
    R"("pin":"","seq":3,"vport":5000,"aport":5002,"device_type":3,"vtran_type":0,)"
    R"("atran_type":0,"player_mode":0})";

void BM_ParseSetup(benchmark::State& state) {
  medialog::setTraceFilter(0);
  for (auto _ : state) {
    // A fresh message for each pass, so its construction and destruction are timed along with the
    // parse.
    cm::Pravik2Setup m;
    m.parse(kSetup);
    benchmark::DoNotOptimize(m.vport);
  }
}
BENCHMARK(BM_ParseSetup);

void BM_EncodeSetupRsp(benchmark::State& state) {
  // Declared outside the loop: every pass encodes into the same string, whose storage can be
  // reused.
  std::string out;
  for (auto _ : state) {
    cm::Pravik2SetupRsp m(0, 26000, 26002, 7, 1);
    m.encode(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeSetupRsp);

void BM_FrameBurst(benchmark::State& state) {
  // Grows to at least 64 KiB in whole texts, each ended by a newline and a zero byte, so a pass
  // does not stop in the middle of a text. The zero is added as a one-character string because a
  // literal holding just a zero would append nothing.
  std::string burst;
  while (burst.size() < 65536) burst += std::string(kSetup) + "\n" + std::string(1, '\0');
  size_t texts = 0;
  for (auto _ : state) {
    // A new framer for each pass, so nothing carries over from the last one.
    cm::Pravik2Framer framer;
    framer.feed(burst.data(), burst.size(), [&](std::string&) {
      ++texts;
      return true;
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * burst.size()));
  benchmark::DoNotOptimize(texts);
}
BENCHMARK(BM_FrameBurst);

class SinkWriter : public cm::IByteWriter {
 public:
  // Reports the whole length as written, so a flush meets no short write here.
  ssize_t writeSome(const char*, size_t length) override { return static_cast<ssize_t>(length); }
  int scheduleWrite() override { return 0; }
  int cancelWrite() override { return 0; }
};

void BM_SendQueueSmallMessages(benchmark::State& state) {
  medialog::setTraceFilter(0);
  cm::SendQueue queue;
  SinkWriter writer;
  const std::string text(96, 'x');
  for (auto _ : state) {
    queue.enqueue(text.data(), text.size());
    queue.flush(writer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SendQueueSmallMessages);

}  // namespace
