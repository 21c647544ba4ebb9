/*
 * Holds the bodies of two receiver processes that report through a shared memory block. The floor
 * runs one counting thread per port and does nothing else with the data, which gives a lower bound
 * to compare with. The host loads the library, registers callbacks that write events and counters
 * into the block, then serves one-byte commands from stdin until told to quit. The callbacks reach
 * the block through a global pointer, so it must be mapped before the library starts.
 */
#include "receivers.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "pravik/pravik.h"
#include "proc_stats.h"
#include "shared_block.h"

namespace bench {
namespace {

// Returns a bound socket the caller owns, or -1 with nothing left open. The buffer size is a
// request: the kernel may grant less, and the result is not checked because the socket works
// either way.
int bindUdp(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int rcvbuf = kFloorReceiveBuffer;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Never returns. The counter grows by datagrams, not bytes, and the payload is overwritten by the
// next round.
void countLoop(int fd, int batch, std::atomic<uint64_t>* counter) {
  constexpr int kMaxBatch = 64;
  constexpr size_t kDatagram = 2048;
  // Keeps the index within the fixed arrays: 0 becomes 1, which selects plain recvmsg, and 100
  // becomes 64.
  batch = std::clamp(batch, 1, kMaxBatch);
  static thread_local uint8_t buffers[kMaxBatch][kDatagram];
  mmsghdr msgs[kMaxBatch];
  iovec iov[kMaxBatch];
  for (;;) {
    for (int i = 0; i < batch; ++i) {
      iov[i] = {buffers[i], kDatagram};
      // The kernel writes lengths and flags back into the headers, so they are rebuilt before each
      // call.
      std::memset(&msgs[i], 0, sizeof msgs[i]);
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    if (batch == 1) {
      // recvmsg returns a byte count, and an empty datagram gives 0, so any result that is not
      // negative counts as one datagram.
      n = recvmsg(fd, &msgs[0].msg_hdr, 0) >= 0 ? 1 : -1;
    } else {
      // MSG_WAITFORONE blocks for the first datagram only and then takes what is already queued,
      // so a slow stream is not held back until the batch fills.
      n = recvmmsg(fd, msgs, static_cast<unsigned>(batch), MSG_WAITFORONE, nullptr);
    }
    // Relaxed order is enough because the count guards no other data.
    if (n > 0) counter->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  }
}

// The library's exports, looked up at run time so that any build of it can
// be measured; the newer ones are optional.
struct Library {
  decltype(&SetTraceFilter) setTraceFilter = nullptr;
  decltype(&SetTraceCallback) setTraceCallback = nullptr;
  decltype(&InitPravik) init = nullptr;
  decltype(&UninitPravik) uninit = nullptr;
  decltype(&PravikSetOption) setOption = nullptr;
  decltype(&PravikGetChannelStats) channelStats = nullptr;
};

SharedBlock* gBlock = nullptr;
std::atomic<bool> gTraceToSink{false};

// Stores the id before raising the count, so a reader that goes by sessionCount finds a filled
// entry. Sessions beyond kMaxSessions are accepted but not recorded, which leaves them out of
// collectStats.
int onStart(int id, const char*) {
  const int32_t n = gBlock->sessionCount.load();
  if (n < static_cast<int32_t>(kMaxSessions)) {
    gBlock->sessions[n].store(id);
    gBlock->sessionCount.store(n + 1);
  }
  return 0;
}

// Takes the time first so that the bookkeeping does not add to it. The ring keeps the latest
// kEventRing events: event number kEventRing lands in slot 0 again and replaces the oldest.
int onVideo(int, const uint8_t* data, int length, int64_t) {
  const int64_t now = monotonicNs();
  const uint64_t i = gBlock->eventCount.load(std::memory_order_relaxed);
  VideoEvent& e = gBlock->events[i % kEventRing];
  e.ns = now;
  e.length = static_cast<uint32_t>(length);
  // Units shorter than eight bytes, or without data, keep an all-zero tail instead of the bytes of
  // the slot's earlier event.
  std::memset(e.tail, 0, sizeof e.tail);
  if (data != nullptr && length >= 8) std::memcpy(e.tail, data + length - 8, 8);
  // The release store comes after the slot is filled, so a reader that loads the count with
  // acquire order sees the whole event.
  gBlock->eventCount.store(i + 1, std::memory_order_release);
  gBlock->videoUnits.fetch_add(1, std::memory_order_relaxed);
  return length;
}

int onAudio(int, const uint8_t*, int length, int64_t) {
  gBlock->audioBlocks.fetch_add(1, std::memory_order_relaxed);
  return length;
}

void onStop(int) {}

void onTrace(const char*) { gBlock->traceLines.fetch_add(1, std::memory_order_relaxed); }

// Adds up the figures of the recorded sessions and publishes them in one assignment at the end.
// Without the optional export the sums stay zero and statsAvailable tells that apart from a real
// zero.
void collectStats(const Library& lib) {
  ChannelFigures sum;
  gBlock->statsAvailable = lib.channelStats != nullptr ? 1 : 0;
  const int32_t n = gBlock->sessionCount.load();
  for (int32_t i = 0; i < n && lib.channelStats != nullptr; ++i) {
    PravikChannelStats s{};
    // Tells the library which size of the structure this program was built with, so it has to be
    // set before the call.
    s.size = sizeof s;
    if (lib.channelStats(gBlock->sessions[i].load(), &s) != 0) continue;
    sum.rtpPacketsReceived += s.rtpPacketsReceived;
    sum.rtpPacketsLost += s.rtpPacketsLost;
    sum.videoUnitsDelivered += s.videoUnitsDelivered;
    sum.audioBlocksDelivered += s.audioBlocksDelivered;
  }
  gBlock->stats = sum;
}

// Trace rates through the public interface: every SetTraceFilter call writes
// an APICALL line through the filter in force. With APICALL in the filter
// the line is formatted, queued and delivered to the sink; without it the
// call costs only the filter check.
void measureTrace(const Library& lib) {
  constexpr int64_t kWindowNs = 400000000;
  // Reads the clock once per 256 calls to keep its cost out of the rate. The window may therefore
  // overrun slightly, which is why the measured time is returned with the count.
  auto loop = [&](int filter) {
    uint64_t calls = 0;
    const int64_t t0 = monotonicNs();
    int64_t t = t0;
    while (t - t0 < kWindowNs) {
      for (int i = 0; i < 256; ++i) lib.setTraceFilter(filter);
      calls += 256;
      t = monotonicNs();
    }
    return std::make_pair(calls, (t - t0) / 1e9);
  };
  lib.setTraceFilter(PRAVIK_TRACE_ALL);
  usleep(100000);  // let earlier lines drain
  const uint64_t before = gBlock->traceLines.load();
  const auto passing = loop(PRAVIK_TRACE_ALL);
  // Lines still queued count if they arrive within a short grace.
  uint64_t last = 0;
  for (int i = 0; i < 50; ++i) {
    usleep(10000);
    const uint64_t now = gBlock->traceLines.load();
    if (now == last) break;
    last = now;
  }
  // Subtracting the earlier count leaves out lines that were delivered before the window began.
  const uint64_t delivered = gBlock->traceLines.load() - before;
  // Puts the narrow filter in force before timing; otherwise the first timed call would still pass
  // under the old one.
  lib.setTraceFilter(PRAVIK_TRACE_ERROR);
  const auto rejected = loop(PRAVIK_TRACE_ERROR);
  gBlock->traceCallsPerSec = passing.first / passing.second;
  gBlock->traceLinesPerSec = delivered / passing.second;
  gBlock->traceRejectedPerSec = rejected.first / rejected.second;
  // Restores the filter runHost set at start, so later figures are taken under the same tracing as
  // before.
  lib.setTraceFilter(0x00FF);
}

}  // namespace

int runFloor(const std::vector<int>& ports, int batch, const std::string& sharedPath) {
  SharedBlock* block = mapSharedBlock(sharedPath, false);
  // At most two ports are accepted; the position in the list picks the counter, so the order of
  // --ports decides which stream is counted where.
  if (block == nullptr || ports.empty() || ports.size() > 2) return 2;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ports.size(); ++i) {
    const int fd = bindUdp(ports[i]);
    if (fd < 0) {
      std::fprintf(stderr, "floor: cannot bind UDP port %d\n", ports[i]);
      return 2;
    }
    threads.emplace_back(countLoop, fd, batch, &block->datagrams[i]);
  }
  for (auto& t : threads) t.join();
  return 0;
}

int runHost(const std::string& library, int basePort, int mediaPortMin,
            const std::string& sharedPath) {
  gBlock = mapSharedBlock(sharedPath, false);
  if (gBlock == nullptr) return 2;
  // RTLD_NOW resolves the library's symbols here, so a missing dependency fails at load and not in
  // the middle of a measurement.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "host: %s\n", dlerror());
    return 2;
  }
  Library lib;
  lib.setTraceFilter =
      reinterpret_cast<decltype(lib.setTraceFilter)>(dlsym(handle, "SetTraceFilter"));
  lib.setTraceCallback =
      reinterpret_cast<decltype(lib.setTraceCallback)>(dlsym(handle, "SetTraceCallback"));
  lib.init = reinterpret_cast<decltype(lib.init)>(dlsym(handle, "InitPravik"));
  lib.uninit = reinterpret_cast<decltype(lib.uninit)>(dlsym(handle, "UninitPravik"));
  lib.setOption = reinterpret_cast<decltype(lib.setOption)>(dlsym(handle, "PravikSetOption"));
  lib.channelStats =
      reinterpret_cast<decltype(lib.channelStats)>(dlsym(handle, "PravikGetChannelStats"));
  if (lib.setTraceFilter == nullptr || lib.setTraceCallback == nullptr || lib.init == nullptr ||
      lib.uninit == nullptr) {
    std::fprintf(stderr, "host: %s lacks the Pravik exports\n", library.c_str());
    return 2;
  }
  lib.setTraceFilter(0x00FF);
  lib.setTraceCallback(onTrace);
  if (lib.setOption != nullptr && mediaPortMin > 0) {
    // Options go in before init. With a media port minimum of 47400 the range is 47400 to 48399,
    // and a base port of 47188 puts the name service on 47197.
    lib.setOption("media_port_min", std::to_string(mediaPortMin).c_str());
    lib.setOption("media_port_max", std::to_string(mediaPortMin + 999).c_str());
    // Off the default name-service port, which another receiver may hold.
    lib.setOption("name_service_port", std::to_string(basePort + 9).c_str());
  }
  // Static storage keeps the configuration valid for the life of the process, and clearing it
  // leaves every field not set below at zero.
  static PravikConfig config;
  std::memset(&config, 0, sizeof config);
  config.listenPort = basePort;
  std::snprintf(config.receiverName, sizeof config.receiverName, "pravik-bench");
  config.onStart = onStart;
  config.onAudio = onAudio;
  config.onVideo = onVideo;
  config.onStop = onStop;
  const bool up = lib.init(&config) == 0;
  const char ready = up ? 'R' : 'F';
  // Exit code 3 means the library did not start; 2 here means the ready byte could not be written.
  if (write(STDOUT_FILENO, &ready, 1) != 1 || !up) return up ? 2 : 3;
  char cmd = 0;
  // End of input ends the loop just like 'q', so the host also shuts down when the other end of
  // the pipe closes.
  while (read(STDIN_FILENO, &cmd, 1) == 1 && cmd != 'q') {
    if (cmd == 's') collectStats(lib);
    if (cmd == 't') measureTrace(lib);
    // The command byte is echoed only after its work is done, so whoever reads the echo can then
    // read the finished figures from the block.
    if (write(STDOUT_FILENO, &cmd, 1) != 1) break;
  }
  lib.uninit();
  return 0;
}

}  // namespace bench
