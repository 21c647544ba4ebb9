// The UDP receive path on loopback: datagrams through a UdpSession's receive
// pass and reorder list into a counting stream, driven by the epoll reactor.
// Each iteration sends one batch and serves it; items/s is packets per second
// including the loopback send. BM_UdpReceiveAtRate instead has a second thread
// send 1200-byte datagrams at a fixed rate for one second and reports the CPU
// time of the receiving thread alone per packet (cpu_ns_per_packet) and the
// datagrams that never arrived (lost).
#include <ace/Log_Msg.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Dgram.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/reactor_factory.h"
#include "media/base_stream.h"
#include "media/udp_session.h"

namespace {

// Counts what comes out of the session. The counters are plain integers because the thread that
// runs the reactor is also the one that reads them.
class CountingStream : public cm::BaseStream {
 public:
  CountingStream() : cm::BaseStream(nullptr, nullptr) {}
  int dispatchDecData(uint8_t* packet, int length) override {
    ++count;
    // Reading the last byte makes the packet's memory count in the cost. It also means that bytes
    // is a checksum-like total, not a byte count, and that length must be at least 1.
    bytes += static_cast<uint64_t>(length) + packet[length - 1];
    return 0;
  }
  uint64_t count = 0;
  uint64_t bytes = 0;
};

// Sends a batch and serves it on the same thread, in turn, so the time per item covers both. With
// swapPairs the reorder list has work to do on every pair.
void runReceive(benchmark::State& state, bool swapPairs) {
  const int batch = 64;
  const size_t size = static_cast<size_t>(state.range(0));
  std::unique_ptr<ACE_Reactor> reactorOwner = cm::makeReactor();
  ACE_Reactor& reactor = *reactorOwner;
  cm::UdpSessionManager manager(&reactor);
  // Port 0 lets the system choose a free port, which localPort() supplies for the sender below.
  cm::UdpSession* session = manager.createUdpSession(INADDR_LOOPBACK, 0);
  if (session == nullptr) {
    state.SkipWithError("no UDP session");
    return;
  }
  CountingStream stream;
  // The payload type must match the 96 written into packet[1] below.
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
    // The goal is set from what has really arrived, so a datagram lost in one batch is not waited
    // for in the next.
    const uint64_t target_count = stream.count + batch;
    for (int i = 0; i < batch; ++i) {
      uint16_t s = static_cast<uint16_t>(seq + i);
      // i ^ 1 exchanges neighbours: 0, 1, 2, 3 go out as 1, 0, 3, 2. The batch must be even for
      // the numbers to stay inside it.
      if (swapPairs) s = static_cast<uint16_t>(seq + (i ^ 1));
      packet[2] = uint8_t(s >> 8);
      packet[3] = uint8_t(s);
      sender.send(packet.data(), packet.size(), target);
    }
    seq = static_cast<uint16_t>(seq + batch);
    while (stream.count < target_count) {
      // Made anew on each turn, because handle_events reduces the value it is given by the time it
      // waited.
      ACE_Time_Value slice(0, 20000);
      // A wait of 20 ms without an event ends the batch, so a lost datagram costs time but cannot
      // hang the run.
      if (reactor.handle_events(slice) <= 0) break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(stream.count));
  state.SetBytesProcessed(static_cast<int64_t>(stream.count * size));
  // The session holds a pointer to stream, which goes out of scope before manager does, so the
  // session is destroyed first.
  manager.destroySession(session);
  sender.close();
}

void BM_UdpReceiveInOrder(benchmark::State& state) { runReceive(state, false); }
void BM_UdpReceiveSwappedPairs(benchmark::State& state) { runReceive(state, true); }

// Covers the calling thread only and leaves out time spent asleep, so both readings must be taken
// on the receiving thread.
int64_t threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void BM_UdpReceiveAtRate(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));  // datagrams per second
  constexpr size_t kSize = 1200;
  constexpr int kChunk = 32;
  std::unique_ptr<ACE_Reactor> reactor = cm::makeReactor();
  cm::UdpSessionManager manager(reactor.get());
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
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(session->localPort());
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  for (auto _ : state) {
    std::atomic<bool> done{false};
    // Not atomic: the source thread writes it, and it is read here only after the join.
    uint64_t sent = 0;
    const uint64_t before = stream.count;
    std::thread source([&] {
      std::vector<std::vector<uint8_t>> packets(kChunk, std::vector<uint8_t>(kSize, 0x5A));
      std::vector<mmsghdr> msgs(kChunk);
      std::vector<iovec> iov(kChunk);
      uint16_t seq = 0;
      auto next = std::chrono::steady_clock::now();
      const auto end = next + std::chrono::seconds(1);
      double owed = 0;
      while (next < end) {
        // The fraction is carried over, so any rate averages out: 1500 a second sends 1 and 2 in
        // turn. At 200000 a second 200 are owed, which go out as six calls of 32 and one of 8.
        owed += rate / 1000.0;  // one millisecond's worth
        while (owed >= 1) {
          const int n = std::min<int>(kChunk, static_cast<int>(owed));
          for (int i = 0; i < n; ++i) {
            packets[i][0] = 0x80;
            packets[i][1] = 96;
            packets[i][2] = uint8_t(seq >> 8);
            packets[i][3] = uint8_t(seq);
            ++seq;
            iov[i] = {packets[i].data(), kSize};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_name = &target;
            msgs[i].msg_hdr.msg_namelen = sizeof(target);
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
          }
          const int out = ::sendmmsg(sender.get_handle(), msgs.data(), n, 0);
          if (out > 0) sent += static_cast<uint64_t>(out);
          // The whole chunk is written off even if the kernel took fewer, so refused datagrams are
          // not retried; sent counts only those taken.
          owed -= n;
        }
        // The deadlines are absolute, so a late wake-up is followed by steps without sleep until
        // the schedule is met again.
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
      }
      done = true;
    });
    const int64_t cpuStart = threadCpuNs();
    while (!done) {
      ACE_Time_Value slice(0, 20000);
      reactor->handle_events(slice);
    }
    // Without these short passes, datagrams still in the socket's buffer when the source ends
    // would be reported as lost.
    for (int i = 0; i < 5; ++i) {  // what is still queued
      ACE_Time_Value slice(0, 2000);
      reactor->handle_events(slice);
    }
    // Read before the join, to keep the wait for the source thread out of the figure.
    const int64_t cpu = threadCpuNs() - cpuStart;
    source.join();
    const uint64_t received = stream.count - before;
    state.counters["cpu_ns_per_packet"] =
        received > 0 ? static_cast<double>(cpu) / static_cast<double>(received) : 0;
    state.counters["lost"] = static_cast<double>(sent - received);
    state.counters["received"] = static_cast<double>(received);
  }
  manager.destroySession(session);
  sender.close();
}

BENCHMARK(BM_UdpReceiveInOrder)->Arg(200)->Arg(1200);
// One iteration already lasts a second, and the counters are assigned, not summed, so more
// iterations would show only the last. Repetitions supply the spread instead.
BENCHMARK(BM_UdpReceiveAtRate)
    ->Arg(20000)
    ->Arg(50000)
    ->Arg(200000)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_UdpReceiveSwappedPairs)->Arg(1200);

}  // namespace
