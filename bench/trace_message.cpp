// Cost of one trace line on the caller's thread: the filter check alone, the
// formatting of a line, queuing into the dispatcher, and the whole path with
// the "Trace" thread delivering to a sink that does nothing.
#include <benchmark/benchmark.h>

#include <memory>

#include "trace/trace.h"
#include "trace/trace_dispatcher.h"
#include "trace/trace_line.h"

namespace {

using namespace medialog;

void BM_FilteredOut(benchmark::State& state) {
  setTraceFilter(0x00FF);
  for (auto _ : state) CM_TRACE(kTraceDebug, "dropped %d", 42);
}
BENCHMARK(BM_FilteredOut);

void BM_FormatLine(benchmark::State& state) {
  char out[kTraceSlotBytes];
  const TraceTime time{12, 34, 56, 789};
  for (auto _ : state) {
    benchmark::DoNotOptimize(formatTraceLine(out, kTraceStateInfo, kModuleVideo, 12345, time, 17,
                                             "UdpSession::open port:25000 ok"));
  }
}
BENCHMARK(BM_FormatLine);

// Queue without a sink: every 6000 lines the queue restarts at 2000.
void BM_QueueWithoutSink(benchmark::State& state) {
  auto dispatcher = std::make_unique<TraceDispatcher>(/*startThread=*/false);
  for (auto _ : state) dispatcher->addLine(kTraceStateInfo, kModuleVideo, "queued line 42");
}
BENCHMARK(BM_QueueWithoutSink);

class NullSink : public TraceCallback {
 public:
  void print(int, const char* text, int) override { benchmark::DoNotOptimize(text); }
};

void BM_TraceMessageDelivered(benchmark::State& state) {
  setTraceFilter(0xFFFF);
  setTraceCallback(new NullSink());
  for (auto _ : state) CM_TRACE(kTraceStateInfo, "delivered line %d of %s", 42, "bench");
  setTraceCallback(nullptr);
}
BENCHMARK(BM_TraceMessageDelivered)->Threads(1)->Threads(4);

}  // namespace
