/*
 * Sends a captured set of RTP packets to loopback ports as one or more streams, either at a fixed
 * packet rate or on the capture's own timing. open and addStream must come first; without a socket
 * or a stream both run methods return an empty result. Each stream keeps its position, loop count,
 * sequence numbers and unit number between runs, and next rewrites the packet headers from them,
 * so that a receiver sees one continuous stream however often the capture repeats.
 */
#include "replayer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/byte_io.h"
#include "proc_stats.h"

namespace bench {
namespace {

constexpr int kBatch = 32;
constexpr size_t kSlot = 2048;
constexpr size_t kRtpHeader = 12;

// Waking from a sleep can be late, so it aims 100 microseconds early and the loop below covers the
// rest. For a packet due in 1 ms it sleeps about 0.9 ms; gaps of up to 200 microseconds are spun
// through entirely.
void sleepUntil(int64_t dueNs) {
  // Sleep through long gaps, spin through the last stretch.
  const int64_t now = monotonicNs();
  if (dueNs - now > 200000) {
    const int64_t wake = dueNs - 100000;
    timespec ts{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  }
  while (monotonicNs() < dueNs) {
  }
}

}  // namespace

Replayer::~Replayer() {
  if (fd_ >= 0) close(fd_);
}

bool Replayer::open(std::string* error) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int sndbuf = 4 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  return true;
}

// Returns the index that SendMark later carries for this stream. The index also keeps streams
// apart on the wire: stream 3 gets video SSRC 0x56000003 and starts its sequence numbers at 3000
// for video and 6000 for audio.
int Replayer::addStream(uint16_t videoPort, uint16_t audioPort) {
  Stream s;
  for (auto* a : {&s.video, &s.audio}) {
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  s.video.sin_port = htons(videoPort);
  s.audio.sin_port = htons(audioPort);
  const uint32_t n = static_cast<uint32_t>(streams_.size());
  s.videoSsrc = 0x56000000u + n;
  s.audioSsrc = 0x41000000u + n;
  s.videoSeq = static_cast<uint16_t>(1000 * n);
  s.audioSeq = static_cast<uint16_t>(2000 * n);
  streams_.push_back(s);
  return static_cast<int>(n);
}

void Replayer::skipAudio(Stream* s) {
  // Without video packets the loop below would never find a place to stop, so such a capture is
  // replayed with its audio.
  if (!videoOnly_ || capture_.videoPackets == 0) return;
  while (capture_.packets[s->position].medium == kAudio) {
    if (++s->position == capture_.packets.size()) {
      s->position = 0;
      ++s->loop;
    }
  }
}

// Writes the stream's next packet into out, which must hold kSlot bytes, and moves the stream on.
// The address handed back points into the Stream, so no stream may be added while it is in use.
// unit is 0 unless the packet ends a video unit.
size_t Replayer::next(Stream* s, uint8_t* out, const sockaddr_in** to, uint32_t* unit) {
  skipAudio(s);
  const CapturedPacket& p = capture_.packets[s->position];
  const size_t size = std::min(p.rtp.size(), kSlot);
  std::memcpy(out, p.rtp.data(), size);
  const bool video = p.medium == kVideo;
  // RTP header: sequence number at byte 2, timestamp at 4, SSRC at 8.
  platform::storeBe16(out + 2, video ? s->videoSeq++ : s->audioSeq++);
  const uint32_t span = video ? capture_.videoTsSpan : capture_.audioTsSpan;
  // Shifts the timestamp by one capture span per finished loop so it keeps rising: with a span of
  // 900000, a packet stamped 4500 goes out in loop 2 as 1804500. Unsigned arithmetic wraps as RTP
  // timestamps do.
  platform::storeBe32(out + 4, platform::loadBe32(out + 4) + s->loop * span);
  platform::storeBe32(out + 8, video ? s->videoSsrc : s->audioSsrc);
  *to = video ? &s->video : &s->audio;
  *unit = 0;
  // The marker bit flags the last packet of a video unit. Its final four payload bytes are
  // replaced by the unit number, which lets a received unit be matched to its SendMark; the size
  // check keeps the write out of the header.
  if (video && (out[1] & 0x80) != 0 && size >= kRtpHeader + 4) {
    *unit = ++s->units;
    platform::storeBe32(out + size - 4, *unit);
  }
  if (++s->position == capture_.packets.size()) {
    s->position = 0;
    ++s->loop;
  }
  return size;
}

// The rate covers all streams together, which take turns packet by packet. A rate of 0 or less
// sends without pacing, in full batches. The static buffers mean that two runs must not overlap.
ReplayResult Replayer::runAtRate(double rate, uint64_t count, std::vector<SendMark>* marks) {
  ReplayResult r;
  if (streams_.empty() || fd_ < 0) return r;
  static uint8_t buffers[kBatch][kSlot];
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  int streamOf[kBatch];
  uint32_t unitOf[kBatch];
  const int64_t t0 = monotonicNs();
  uint64_t i = 0;
  while (i < count) {
    uint64_t due = count;
    if (rate > 0) {
      const int64_t now = monotonicNs();
      // The +1 makes the first packet due at once. At 10000 packets per second, 11 are due after 1
      // ms; packet 11 then waits until 1.1 ms. A late sender finds several due and catches up in
      // batches of up to 32.
      due = std::min<uint64_t>(count, static_cast<uint64_t>((now - t0) * rate / 1e9) + 1);
      if (due <= i) {
        sleepUntil(t0 + static_cast<int64_t>(static_cast<double>(i) * 1e9 / rate));
        continue;
      }
    }
    const int n = static_cast<int>(std::min<uint64_t>(kBatch, due - i));
    for (int k = 0; k < n; ++k) {
      const int si = static_cast<int>((i + static_cast<uint64_t>(k)) % streams_.size());
      const sockaddr_in* to = nullptr;
      const size_t size = next(&streams_[static_cast<size_t>(si)], buffers[k], &to, &unitOf[k]);
      streamOf[k] = si;
      iov[k] = {buffers[k], size};
      std::memset(&msgs[k], 0, sizeof msgs[k]);
      msgs[k].msg_hdr.msg_name = const_cast<sockaddr_in*>(to);
      msgs[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      msgs[k].msg_hdr.msg_iov = &iov[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
    }
    // One time, taken before the call, stands for the whole batch, so delays measured from it
    // include the sending itself.
    const int64_t sendNs = monotonicNs();
    int done = 0;
    while (done < n) {
      // sendmmsg may stop early and return a smaller number. The next call then starts at the
      // datagram that stopped it, and if that one fails it alone is skipped.
      const int m = sendmmsg(fd_, msgs + done, static_cast<unsigned>(n - done), 0);
      if (m <= 0) {
        ++r.failed;  // the datagram is lost to the receiver; count it and go on
        ++done;
        continue;
      }
      done += m;
    }
    for (int k = 0; k < n; ++k) {
      if (unitOf[k] == 0) continue;
      ++r.videoUnits;
      if (marks != nullptr) marks->push_back({sendNs, streamOf[k], unitOf[k]});
    }
    i += static_cast<uint64_t>(n);
  }
  r.sent = count - r.failed;
  r.seconds = (monotonicNs() - t0) / 1e9;
  return r;
}

// Picks the stream whose next packet is due first, waits for it and sends it alone, until the next
// due time reaches the end. On a tie the stream added first goes first.
ReplayResult Replayer::runLive(double seconds, std::vector<SendMark>* marks) {
  ReplayResult r;
  if (streams_.empty() || fd_ < 0) return r;
  // Each stream starts at the top of a loop, so its schedule is the
  // capture's offsets plus whole loops.
  for (auto& s : streams_) {
    if (s.position != 0) {
      s.position = 0;
      // Counting the abandoned loop as finished keeps the timestamps from stepping back after the
      // rewind.
      ++s.loop;
    }
  }
  const int64_t t0 = monotonicNs();
  const int64_t end = t0 + static_cast<int64_t>(seconds * 1e9);
  const int64_t loopNs = static_cast<int64_t>(capture_.durationUs()) * 1000;
  std::vector<uint32_t> firstLoop;
  for (auto& s : streams_) firstLoop.push_back(s.loop);
  uint8_t buffer[kSlot];
  for (;;) {
    size_t best = 0;
    int64_t bestDue = INT64_MAX;
    for (size_t k = 0; k < streams_.size(); ++k) {
      // Must run before the offset is read, so that the due time belongs to the packet next will
      // really send.
      skipAudio(&streams_[k]);
      const Stream& s = streams_[k];
      // Loops count from the start of this run: two loops on, with a 10 second capture and an
      // offset of 40 ms, a packet is due 20.04 s after t0.
      const int64_t due = t0 + (s.loop - firstLoop[k]) * loopNs +
                          static_cast<int64_t>(capture_.packets[s.position].offsetUs) * 1000;
      if (due < bestDue) {
        bestDue = due;
        best = k;
      }
    }
    if (bestDue >= end) break;
    sleepUntil(bestDue);
    const sockaddr_in* to = nullptr;
    uint32_t unit = 0;
    const size_t size = next(&streams_[best], buffer, &to, &unit);
    const int64_t sendNs = monotonicNs();
    if (sendto(fd_, buffer, size, 0, reinterpret_cast<const sockaddr*>(to), sizeof *to) < 0) {
      ++r.failed;
      continue;
    }
    ++r.sent;
    if (unit != 0) {
      ++r.videoUnits;
      if (marks != nullptr) marks->push_back({sendNs, static_cast<int>(best), unit});
    }
  }
  r.seconds = (monotonicNs() - t0) / 1e9;
  return r;
}

}  // namespace bench
