// The IO thread's event queue: the round trip of one posted event (post from
// another thread, wake-up, execute, release) and a burst of posts that share
// one wake-up.
#include "core/io_thread.h"

#include <benchmark/benchmark.h>

#include <atomic>

#include "core/event.h"

namespace {

class CountEvent : public cm::IEvent {
 public:
  explicit CountEvent(std::atomic<int>* done) : done_(done) {}
  int execute() override {
    done_->fetch_add(1, std::memory_order_release);
    return 0;
  }

 private:
  std::atomic<int>* done_;
};

void waitFor(const std::atomic<int>& done, int target) {
  while (done.load(std::memory_order_acquire) < target) {
  }
}

void BM_PostRoundTrip(benchmark::State& state) {
  cm::IOThread thread;
  thread.start(true);
  std::atomic<int> done{0};
  int posted = 0;
  for (auto _ : state) {
    thread.postEvent(new CountEvent(&done));
    waitFor(done, ++posted);
  }
}
BENCHMARK(BM_PostRoundTrip)->UseRealTime();

void BM_PostBurst(benchmark::State& state) {
  cm::IOThread thread;
  thread.start(true);
  std::atomic<int> done{0};
  const int burst = static_cast<int>(state.range(0));
  int posted = 0;
  for (auto _ : state) {
    for (int i = 0; i < burst; ++i) thread.postEvent(new CountEvent(&done));
    posted += burst;
    waitFor(done, posted);
  }
  state.SetItemsProcessed(static_cast<int64_t>(posted));
}
BENCHMARK(BM_PostBurst)->Arg(1000)->UseRealTime();

}  // namespace
