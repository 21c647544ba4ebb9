/*
 * Runs a cast from sources to summary, and the separate search for receivers. The session's thread
 * sets everything up, then loops over sound, statistics and the control connection, while a second
 * thread reads or draws pictures, encodes and sends them. Both pace themselves against the one
 * start time, so sound and pictures stay together without waiting for each other. They share the
 * input file under one lock, and the stop flag, key-frame requests and encoder error under
 * another; counters and end flags are atomic. The video thread must be joined before the outputs
 * are flushed.
 */
#include "cast_session.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "sender/file_source.h"
#include "sender/packet_impairer.h"

namespace cast {

using sender::CastOptions;
using sender::Transport;

namespace {

const char* transportName(Transport t) { return t == Transport::kTcp ? "tcp" : "udp"; }

// Leaves *out untouched on failure and puts the reason in *why. The type code and the timeout
// apply to TCP alone.
bool openSink(const std::string& host, int port, Transport t, uint32_t tcpType, int timeoutMs,
              std::unique_ptr<sender::IPacketSink>* out, std::string* why) {
  // Tested before the cast to 16 bits, which would turn 65537 into port 1.
  if (port <= 0 || port > 65535) {
    *why = "the receiver gave no port";
    return false;
  }
  if (t == Transport::kTcp) {
    auto s = std::make_unique<sender::TcpPacketSender>(tcpType);
    if (!s->open(host, static_cast<uint16_t>(port), timeoutMs, why)) return false;
    *out = std::move(s);
  } else {
    auto s = std::make_unique<sender::UdpPacketSender>();
    if (!s->open(host, static_cast<uint16_t>(port))) {
      *why = "cannot open a UDP socket to " + host;
      return false;
    }
    *out = std::move(s);
  }
  return true;
}

// Once behind its schedule by more than this, the sound skips ahead instead
// of sending the backlog in a burst.
constexpr double kMaxLagSec = 0.5;
// The session's thread looks at the video thread's state at least this often.
constexpr int kMaxWaitMs = 20;

}  // namespace

// One medium on its way out: RTP numbering, the optional impairment and the
// socket, with the counters --stats prints (read from the other thread).
struct MediaOut {
  // One random ssrc also supplies the first sequence number, from its upper 16 bits. The seed
  // offset gives each medium its own impairment seed: with seed 7, video gets 7, audio 8 and the
  // cursor 9.
  MediaOut(const char* name, uint8_t pt, uint32_t ssrc, const CastOptions& o, uint32_t seedOffset)
      : name(name),
        rtp(pt, ssrc, static_cast<uint16_t>(ssrc >> 16)),
        impairer(o.lossPercent, o.reorderPercent, o.seed + seedOffset) {}

  // The impairer may hand back no packet, or more than one, for a payload. Its totals are copied
  // into atomics here, so that the statistics never touch the impairer while another thread is
  // sending.
  void send(const uint8_t* payload, size_t size, uint32_t ts, bool marker) {
    for (auto& p : impairer.process(rtp.build(payload, size, ts, marker))) sendOne(p);
    dropped = impairer.dropped();
    swapped = impairer.swapped();
  }

  // Sends what the impairer still holds back.
  void flush() {
    // The audio output exists even in a cast without sound, but its sink was never opened then.
    if (!sink) return;
    for (auto& p : impairer.flush()) sendOne(p);
  }

  void sendOne(const std::vector<uint8_t>& p) {
    if (sink->sendPacket(p.data(), p.size())) {
      ++packets;
      bytes += p.size();
    } else {
      // A failed UDP send is merely counted and the cast goes on.
      ++sendFailures;
      // A TCP connection that fails stays failed: the receiver is gone.
      if (reliable) broken = true;
    }
  }

  const char* name;
  bool reliable = false;  // TCP
  std::unique_ptr<sender::IPacketSink> sink;
  sender::RtpPacketBuilder rtp;
  sender::PacketImpairer impairer;
  std::atomic<uint64_t> packets{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> swapped{0};
  std::atomic<uint64_t> sendFailures{0};
  // Set by the thread that sends, polled by the session's loop through mediaFailed().
  std::atomic<bool> broken{false};
};

// Sends one request and lists the answers that carry its sequence number. A failed search returns
// kExitNetwork; a search that worked but brought no matching answer returns kExitRefused.
int runDiscover(const CastOptions& o, FILE* out, FILE* err) {
  sender::RimoRequest req;
  const bool pellor = o.protocol == "pellor";
  req.requestType = pellor ? sender::kRimoRequestPellor : sender::kRimoRequestPravik2;
  // A random number tells this run's answers from those to other requests.
  req.sequence = static_cast<uint32_t>(std::random_device{}());
  std::vector<sender::RimoAnswer> answers;
  std::string error;
  if (!sender::rimoDiscover(o.host, o.nameServicePort, req, static_cast<int>(o.timeoutSec * 1000),
                            &answers, &error)) {
    std::fprintf(err, "pravik_cast: discover failed: %s\n", error.c_str());
    return kExitNetwork;
  }
  int shown = 0;
  for (const sender::RimoAnswer& a : answers) {
    if (a.sequence != req.sequence) continue;  // an answer to someone else's request
    // A Pellor request is answered with the base port, a Pravik2 request
    // with the Pravik2 port, base + 2; --port takes the base.
    const unsigned base = pellor ? a.port : (a.port >= 2 ? a.port - 2u : 0u);
    // A Pravik2 answer with port 1502 is listed as base 1500. A port below 2 gives base 0, as the
    // unsigned subtraction would wrap.
    std::fprintf(out,
                 "receiver \"%s\" at %s serial %s base port %u (Pellor %u, Pravik2 %u) "
                 "version %u.%u.%u mask 0x%x%s\n",
                 a.name.c_str(), a.from.c_str(), a.serial.c_str(), base, base, base + 2, a.major,
                 a.minor, a.patch, a.mask, (a.mask & 1) ? " (auth code required)" : "");
    ++shown;
  }
  if (shown == 0) {
    std::fprintf(err, "pravik_cast: no receiver answered within %.1f s\n", o.timeoutSec);
    return kExitRefused;
  }
  return kExitOk;
}

// An unsupported protocol yields no control client and ends here, before a source or encoder is
// opened.
int runCast(const CastOptions& o, const std::atomic<bool>& stop, FILE* out, FILE* err) {
  std::unique_ptr<ControlClient> control = makeControlClient(o);
  if (!control) {
    std::fprintf(
        err, "pravik_cast: casting over %s is not supported; use --protocol pravik2 or pellor\n",
        o.protocol.c_str());
    return kExitBadInput;
  }
  CastSession session(o, stop, out, err, std::move(control));
  return session.run();
}

// Options and stop flag are kept by reference, so both must outlive the session. The timeout is at
// least 1 ms: 0.0004 s would otherwise truncate to 0. pcm_ holds exactly one AAC frame for all
// channels.
CastSession::CastSession(const CastOptions& options, const std::atomic<bool>& stop, FILE* out,
                         FILE* err, std::unique_ptr<ControlClient> control)
    : o_(options),
      stop_(stop),
      out_(out),
      err_(err),
      control_(std::move(control)),
      timeoutMs_(std::max(1, static_cast<int>(options.timeoutSec * 1000))),
      pattern_(options.width, options.height),
      pcm_(sender::kAacFrameSamples * sender::kAacChannels) {}

// Destroying a joinable std::thread terminates the process. After tearDown() the thread is already
// joined and nothing is left to do here.
CastSession::~CastSession() {
  if (videoThread_.joinable()) {
    {
      std::lock_guard<std::mutex> g(videoLock_);
      videoStop_ = true;
    }
    videoWake_.notify_all();
    videoThread_.join();
  }
}

// Records the exit status but stops nothing: the caller has to return or leave its loop. A later
// call replaces the status.
void CastSession::fail(int status, const std::string& message) {
  std::fprintf(err_, "pravik_cast: %s\n", message.c_str());
  status_ = status;
}

// Leaves status_ alone, so the video thread can call it without touching the session thread's
// state.
void CastSession::warn(const std::string& message) {
  std::fprintf(err_, "pravik_cast: warning: %s\n", message.c_str());
}

double CastSession::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

// Each pass does at most one piece of work and then takes the time afresh. The end conditions come
// first, then sound, then statistics; the control connection is waited on when none of these is
// due. Stop, duration, end of input and a hangup leave the status at kExitOk.
int CastSession::run() {
  if (!openSources() || !connectAndSetUp()) return status_;
  // Must be set before the thread starts, since the video thread reads it without a lock.
  start_ = Clock::now();
  videoThread_ = std::thread([this] { videoLoop(); });
  for (;;) {
    if (stop_) break;
    const double now = elapsed();
    if (o_.durationSec > 0 && now >= o_.durationSec) {
      reason_ = "duration reached";
      break;
    }
    if (mediaFailed()) break;
    if (encoderFailed_) {
      // The video thread wrote the text under this lock before it raised the flag.
      std::lock_guard<std::mutex> g(videoLock_);
      fail(kExitBadInput, "video encoder: " + encoderError_);
      reason_ = "encoder failure";
      break;
    }
    if (inputEnded(now)) {
      reason_ = "end of input";
      break;
    }
    if (audioSource_ != AudioSource::kNone && !audioDone_ && now >= audioDue()) {
      sendDueAudio(now);
      continue;
    }
    if (o_.stats && now >= nextStats_) {
      printStatistics();
      continue;
    }
    if (!pumpControl(now)) break;
  }
  // Reached by every way out of the loop, failures included. A failed setup returns earlier and
  // has cleaned up after itself.
  tearDown();
  return status_;
}

// Media sources first, so that a bad input fails before the receiver is
// bothered.
bool CastSession::openSources() {
  videoFps_ = o_.fps;
  if (!o_.input.empty()) {
    file_ = std::make_unique<sender::FileSource>();
    if (!file_->open(o_.input, o_.width, o_.height, o_.stretch)) {
      fail(kExitBadInput, "input: " + file_->error());
      return false;
    }
    // With --fps the file is resampled to that rate. Otherwise its own rate, rounded and held
    // within 1 to 120, becomes the encoder's nominal rate: 29.97 gives 30. A file that states no
    // rate keeps the option's value.
    retime_ = o_.fpsGiven;
    if (!o_.fpsGiven && file_->frameRate() > 0) {
      videoFps_ = std::max(1, std::min(120, static_cast<int>(std::lround(file_->frameRate()))));
    }
  }
  if (!o_.noAudio) {
    // --tone wins over the file's sound, and a cast without a file gets the tone too.
    if (o_.tone || !file_) {
      audioSource_ = AudioSource::kTone;
    } else if (file_->hasAudio()) {
      audioSource_ = AudioSource::kFile;
    } else {
      std::fprintf(out_, "input: %s has no sound, no audio is sent (--tone sends a test tone)\n",
                   o_.input.c_str());
    }
  }
  sender::H264EncoderConfig vc;
  vc.width = o_.width;
  vc.height = o_.height;
  vc.fps = videoFps_;
  vc.bitrateKbps = o_.bitrateKbps;
  // Key-frame distance in pictures, rounded: 2 s at 30 pictures/s gives 60. A very short distance
  // such as 0.01 s comes to 0 and is raised to 1.
  vc.gopFrames = std::max(1, static_cast<int>(o_.gopSec * videoFps_ + 0.5));
  if (!video_.open(vc)) {
    fail(kExitBadInput, "video encoder: " + video_.error());
    return false;
  }
  if (audioSource_ != AudioSource::kNone && !audio_.open()) {
    fail(kExitBadInput, "audio encoder: " + audio_.error());
    return false;
  }
  return true;
}

// Opens the control connection first, because its answer names the media ports. Once that has
// succeeded, a later failure must hang up here, as run() then returns without tearDown().
bool CastSession::connectAndSetUp() {
  CallChannels call;
  std::string message;
  switch (control_->open(o_, timeoutMs_, &call, &message)) {
    case SetupResult::kOk: break;
    case SetupResult::kRefused: fail(kExitRefused, message); return false;
    case SetupResult::kFailed: fail(kExitNetwork, message); return false;
  }
  const bool audio = audioSource_ != AudioSource::kNone;
  std::fprintf(out_, "cast: session %d, video to %s:%d (%s)", call.session, o_.host.c_str(),
               call.videoPort, transportName(o_.videoTransport));
  if (audio) {
    std::fprintf(out_, ", audio to %s:%d (%s)", o_.host.c_str(), call.audioPort,
                 transportName(o_.audioTransport));
  }
  if (o_.cursor && call.cursorPort != 0) {
    std::fprintf(out_, ", cursor to %s:%d (udp)", o_.host.c_str(), call.cursorPort);
  }
  std::fprintf(out_, "\n");

  // Both outputs are created even without sound, because mediaFailed(), counts() and tearDown()
  // use them without a null check.
  videoOut_ = std::make_unique<MediaOut>("video", sender::kH264PayloadType, random_(), o_, 0);
  audioOut_ = std::make_unique<MediaOut>("audio", sender::kAacPayloadType, random_(), o_, 1);
  videoOut_->reliable = o_.videoTransport == Transport::kTcp;
  audioOut_->reliable = o_.audioTransport == Transport::kTcp;
  std::string why;
  const char* failed = nullptr;
  int port = 0;
  Transport transport = o_.videoTransport;
  if (!openSink(o_.host, call.videoPort, o_.videoTransport, sender::kTcpMediaVideo, timeoutMs_,
                &videoOut_->sink, &why)) {
    failed = "video";
    port = call.videoPort;
  } else if (audio && !openSink(o_.host, call.audioPort, o_.audioTransport, sender::kTcpMediaAudio,
                                timeoutMs_, &audioOut_->sink, &why)) {
    failed = "audio";
    port = call.audioPort;
    transport = o_.audioTransport;
  }
  if (failed != nullptr) {
    fail(kExitNetwork, std::string("cannot open the ") + failed + " connection to " + o_.host +
                           ":" + std::to_string(port) + " (" + transportName(transport) +
                           "): " + why);
    control_->hangup();
    return false;
  }
  if (o_.cursor) {
    // A missing cursor port is no error. cursor_ stays null, and sendPicture() then skips the
    // pointer.
    if (call.cursorPort == 0) {
      std::fprintf(out_, "the receiver gave no cursor port; no cursor is sent\n");
    } else {
      // This output keeps reliable at false, so a failed cursor packet does not end the cast.
      cursorOut_ =
          std::make_unique<MediaOut>("cursor", sender::kRtpCursorPayloadType, random_(), o_, 2);
      if (!openSink(o_.host, call.cursorPort, Transport::kUdp, 0, timeoutMs_, &cursorOut_->sink,
                    &why)) {
        fail(kExitNetwork, "cannot open the cursor connection to " + o_.host + ":" +
                               std::to_string(call.cursorPort) + " (udp): " + why);
        control_->hangup();
        return false;
      }
      cursor_ = std::make_unique<sender::CursorAnimation>(o_.width, o_.height);
    }
  }
  // Each medium's RTP timestamps start at a random value of their own; later sums wrap modulo
  // 2^32.
  videoTsBase_ = random_();
  audioTsBase_ = random_();
  // From here on tearDown() owes the receiver a hangup, unless the receiver hangs up or the
  // connection is lost first.
  hangupNeeded_ = true;
  return true;
}

// Derived from the frame count rather than added up, so rounding does not accumulate. At 512
// samples and 48000 Hz, frame 375 is due at exactly 4 s.
double CastSession::audioDue() const {
  return static_cast<double>(audioFrames_) * sender::kAacFrameSamples / sender::kAacSampleRate;
}

// The test pattern has no end. A file ends once its last picture has had its time and, when its
// own sound is sent, that has run out too; a test tone does not prolong the cast.
bool CastSession::inputEnded(double now) const {
  if (!file_ || !videoDone_ || now < videoEnd_) return false;
  return audioSource_ != AudioSource::kFile || audioDone_;
}

// A medium is marked broken by a failed TCP send alone, so this does not fire for UDP. The cursor
// is left out.
bool CastSession::mediaFailed() {
  for (MediaOut* m : {videoOut_.get(), audioOut_.get()}) {
    if (!m->broken) continue;
    fail(kExitNetwork,
         std::string("the ") + m->name +
             " connection failed: the receiver closed it, stopped reading or is gone");
    reason_ = "connection lost";
    return true;
  }
  return false;
}

// The video thread. Pictures come from the test pattern every 1/fps s, from
// the file at their own times, or (--fps with --input) from the file every
// 1/fps s, each slot showing the file's latest picture by then.
void CastSession::videoLoop() {
  const double slotSec = 1.0 / videoFps_;
  // How long the file's last picture stays up, as no successor tells. Without a stated rate it is
  // one slot.
  const double fileStep = file_ && file_->frameRate() > 0 ? 1.0 / file_->frameRate() : slotSec;
  auto readFile = [this](sender::YuvFrame* f, double* t) {
    // The session's thread reads sound from the same file object.
    std::lock_guard<std::mutex> g(fileLock_);
    return file_->nextPicture(f, t);
  };
  sender::YuvFrame current, next;
  double currentTime = 0, nextTime = 0;
  bool haveCurrent = false;
  // One picture is read ahead, so that the loop knows when the current one is superseded.
  bool haveNext = file_ && readFile(&next, &nextTime);
  int64_t slot = 0;
  int64_t lastPts = -1;
  double encodeSec = 0;  // what the last picture took to encode and send
  for (;;) {
    double due = 0, following = 0;
    bool last = false;
    if (!file_) {
      due = slot * slotSec;
      following = due + slotSec;
    } else if (retime_) {
      due = slot * slotSec;
      following = due + slotSec;
      // Moves on to the latest picture due by this slot; those passed over are dropped. From 30 to
      // 10 pictures/s, slot 1 at 0.1 s swaps through pictures 1 and 2 and keeps 3. The microsecond
      // absorbs rounding in the computed times.
      while (haveNext && nextTime <= due + 1e-6) {
        std::swap(current, next);
        currentTime = nextTime;
        haveCurrent = true;
        haveNext = readFile(&next, &nextTime);
      }
      // The last picture fills slots until its own time is over. If it starts at 1.96 s in a 25
      // pictures/s file, it ends at 2.0 s: at --fps 50 slot 99 (1.98 s) still shows it and slot
      // 100 stops.
      if (!haveNext && haveCurrent && due >= currentTime + fileStep - 1e-6) {
        videoEnd_ = currentTime + fileStep;
        break;
      }
      // videoEnd_ stays 0 here, so the pictures count as over at once.
      if (!haveNext && !haveCurrent) break;  // a file without a picture
      if (!haveCurrent) {                    // the first picture is still to come
        ++slot;
        continue;
      }
    } else {
      if (!haveNext) {
        videoEnd_ = haveCurrent ? currentTime + fileStep : 0;
        break;
      }
      std::swap(current, next);
      currentTime = nextTime;
      haveCurrent = true;
      haveNext = readFile(&next, &nextTime);
      due = currentTime;
      following = haveNext ? nextTime : due + fileStep;
      // With the file's own timing the final picture is sent however late it is, so the cast ends
      // on it.
      last = !haveNext;
    }
    if (!waitForPicture(due)) return;
    // Catches requests queued since the wait ended, so that this picture already answers them.
    serveKeyFrameRequests();
    const double now = elapsed();
    // The next picture is due already. When the encoder takes longer than a
    // picture's slot there is no time for this one, and neither when the
    // cast is far behind; a thread that merely woke late (a busy machine)
    // sends it at once, and the next one right after it.
    if (!last && following <= now && (encodeSec > following - due || now - due > kMaxLagSec)) {
      ++skipped_;
      if (!warnedSlow_) {
        warnedSlow_ = true;
        warn("the video encoder cannot keep up with " + std::to_string(videoFps_) +
             " pictures/s at " + std::to_string(o_.width) + "x" + std::to_string(o_.height) +
             "; late pictures are skipped, the sound goes on");
      }
      ++slot;
      continue;
    }
    // The encoder's clock counts pictures at its nominal rate.
    int64_t pts = file_ && !retime_ ? std::llround(due * videoFps_) : slot;
    // Keeps pts strictly rising when file times lie closer than the nominal rate. At 30
    // pictures/s, pictures at 0.00 and 0.01 s both round to 0, and the second gets 1.
    pts = std::max(pts, lastPts + 1);
    lastPts = pts;
    // Drawn from the slot number, not from the count of pictures sent, so the pattern keeps to
    // real time across skips.
    if (!file_) pattern_.render(static_cast<uint64_t>(slot), &current);
    const double started = elapsed();
    if (!sendPicture(current, pts, due)) {
      encoderFailed_ = true;
      return;
    }
    encodeSec = elapsed() - started;
    ++slot;
  }
  // Set after videoEnd_, which inputEnded() reads once it sees this flag.
  videoDone_ = true;
  // No more pictures; key-frame requests are still shown until the end.
  while (waitForPicture(1e9)) serveKeyFrameRequests();
}

// A deadline already past returns without a real wait. The cap turns the closing wait's 1e9 into
// 1e7 s, about 115 days, well within the clock's range.
bool CastSession::waitForPicture(double due) {
  const auto deadline = start_ + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(std::min(due, 1e7)));
  std::unique_lock<std::mutex> g(videoLock_);
  for (;;) {
    if (videoStop_) return false;
    if (!keyRequests_.empty()) {
      // serveKeyFrameRequests() takes the same lock, which is not recursive. The stop flag is
      // tested again after relocking.
      g.unlock();
      serveKeyFrameRequests();
      g.lock();
      continue;
    }
    // An early wake, spurious or for a request, goes round the loop again. On a timeout the flag
    // is read once more, as a stop may have come while the lock was being retaken.
    if (videoWake_.wait_until(g, deadline) == std::cv_status::timeout) return !videoStop_;
  }
}

// Shown by the video thread, so that the line comes before the key frame it
// causes.
void CastSession::serveKeyFrameRequests() {
  std::vector<std::string> requests;
  {
    std::lock_guard<std::mutex> g(videoLock_);
    // Taking the whole list at once keeps the lock short, and printing happens outside it.
    requests.swap(keyRequests_);
  }
  // This runs before every picture sent; without the return each would become a key frame.
  if (requests.empty()) return;
  for (const std::string& line : requests) {
    if (o_.verbose) std::fprintf(out_, "receiver: %s\n", line.c_str());
  }
  // Once for the whole batch: three waiting requests cost one key frame.
  video_.forceIdr();
}

// Returns false for an encoder error alone; send failures show up in the output's counters and its
// broken flag. One picture may yield no access unit or several, and all carry this picture's
// timestamp.
bool CastSession::sendPicture(const sender::YuvFrame& picture, int64_t pts, double time) {
  units_.clear();
  if (!video_.encode(picture, pts, &units_)) {
    std::lock_guard<std::mutex> g(videoLock_);
    encoderError_ = video_.error();
    return false;
  }
  // RTP video time runs at 90 kHz: 0.5 s adds 45000. It comes from the scheduled time, so a late
  // send does not disturb the receiver's clock. The cast to 32 bits wraps after about 13 hours, as
  // RTP expects.
  const uint32_t ts = videoTsBase_ + static_cast<uint32_t>(std::llround(time * 90000.0));
  for (const sender::EncodedAccessUnit& au : units_) {
    auto payloads = packetizer_.packetize(au.data.data(), au.data.size());
    for (const sender::RtpPayload& p : payloads) {
      videoOut_->send(p.bytes.data(), p.bytes.size(), ts, p.marker);
    }
    keyFrames_ += au.idr;
    if (o_.verbose) {
      std::fprintf(out_, "video: au %lld %s %zu bytes %zu packets\n",
                   static_cast<long long>(au.pts), au.idr ? "IDR" : "P", au.data.size(),
                   payloads.size());
    }
  }
  if (cursor_) {
    // pictures_ is still the index of this picture, counted from 0 without the skipped ones.
    for (const auto& m : cursor_->messagesFor(static_cast<int64_t>(pictures_), videoFps_)) {
      cursorOut_->send(m.data(), m.size(), ts, true);
    }
  }
  ++pictures_;
  return true;
}

// Handles one frame per call; run() calls again while more are due.
void CastSession::sendDueAudio(double now) {
  if (now - audioDue() > kMaxLagSec) {
    // Far behind: skip ahead rather than burst; the file's sound skips with
    // the clock, so that it stays with the pictures.
    const int64_t target =
        static_cast<int64_t>(now * sender::kAacSampleRate / sender::kAacFrameSamples);
    // At 10.0 s the target is 937.5, cut to 937, which is due at 9.995 s. Frames of the file are
    // read and thrown away, whereas the tone just moves its count on.
    for (; audioFrames_ < target; ++audioFrames_) {
      if (audioSource_ != AudioSource::kFile) continue;
      std::lock_guard<std::mutex> g(fileLock_);
      if (!file_->nextAudioFrame(pcm_.data())) break;
    }
  }
  bool have = true;
  if (audioSource_ == AudioSource::kFile) {
    std::lock_guard<std::mutex> g(fileLock_);
    have = file_->nextAudioFrame(pcm_.data());
  } else {
    tone_.next(pcm_.data());
  }
  if (!have) {
    audioDone_ = true;
    return;
  }
  // A frame that yields no output is still counted below, so the schedule and the timestamps move
  // on.
  if (audio_.encode(pcm_.data(), &aacUnit_) && !aacUnit_.empty()) {
    auto payload = sender::aacRtpPayload(aacUnit_.data(), aacUnit_.size());
    // Counted in samples: frame 3 adds 1536. Frames skipped above leave a gap of the same length
    // in the timestamps.
    const uint32_t ts =
        audioTsBase_ + static_cast<uint32_t>(audioFrames_ * sender::kAacFrameSamples);
    if (!payload.empty()) audioOut_->send(payload.data(), payload.size(), ts, true);
  }
  ++audioFrames_;
}

// The atomics are read one after another while the video thread works, so the figures may be a
// moment apart. Cursor packets are not included.
CastSession::Counts CastSession::counts() const {
  Counts c;
  c.pictures = pictures_;
  c.skipped = skipped_;
  c.videoPackets = videoOut_->packets;
  c.videoBytes = videoOut_->bytes;
  c.audioPackets = audioOut_->packets;
  c.audioBytes = audioOut_->bytes;
  c.keyFrames = keyFrames_;
  c.keyRequests = keyRequestCount_;
  c.dropped = videoOut_->dropped + audioOut_->dropped;
  c.swapped = videoOut_->swapped + audioOut_->swapped;
  return c;
}

namespace {
using ull = unsigned long long;
// One --stats line: what happened within `seconds`.
void printCounts(FILE* out, const char* label, double seconds, uint64_t pictures, uint64_t skipped,
                 uint64_t vp, uint64_t vb, uint64_t ap, uint64_t ab, uint64_t kf, uint64_t kr,
                 uint64_t dropped, uint64_t swapped) {
  // Avoids a division by zero for an empty span.
  const double s = seconds > 0 ? seconds : 1;
  // 125000 bytes within 1 s print as 1000 kbit/s.
  std::fprintf(out,
               "%s: video %llu pictures %llu pkts %.0f kbit/s, audio %llu pkts %.0f kbit/s, key "
               "frames %llu, key-frame requests %llu, dropped %llu, swapped %llu, pictures "
               "skipped %llu\n",
               label, ull(pictures), ull(vp), vb * 8 / 1000.0 / s, ull(ap), ab * 8 / 1000.0 / s,
               ull(kf), ull(kr), ull(dropped), ull(swapped), ull(skipped));
}
}  // namespace

// Prints the difference from the previous snapshot, then makes the current one the new base.
void CastSession::printStatistics() {
  const Counts c = counts();
  char label[48];
  std::snprintf(label, sizeof(label), "stats %.0fs", nextStats_);
  printCounts(out_, label, 1.0, c.pictures - last_.pictures, c.skipped - last_.skipped,
              c.videoPackets - last_.videoPackets, c.videoBytes - last_.videoBytes,
              c.audioPackets - last_.audioPackets, c.audioBytes - last_.audioBytes,
              c.keyFrames - last_.keyFrames, c.keyRequests - last_.keyRequests,
              c.dropped - last_.dropped, c.swapped - last_.swapped);
  last_ = c;
  // Advances by a fixed second rather than from the current time, so a late line does not shift
  // those after it.
  nextStats_ += 1.0;
}

// The last --stats line: the whole cast, rates averaged over it.
void CastSession::printTotals(double seconds) {
  const Counts c = counts();
  char label[48];
  std::snprintf(label, sizeof(label), "stats total %.1fs", seconds);
  printCounts(out_, label, seconds, c.pictures, c.skipped, c.videoPackets, c.videoBytes,
              c.audioPackets, c.audioBytes, c.keyFrames, c.keyRequests, c.dropped, c.swapped);
}

// The encoder belongs to the video thread, so a key-frame request is queued and that thread woken.
// Other events are printed here with --verbose.
void CastSession::serve(const ControlEvent& event) {
  if (event.kind == ControlEvent::Kind::kKeyFrameRequest) {
    ++keyRequestCount_;
    {
      std::lock_guard<std::mutex> g(videoLock_);
      keyRequests_.push_back(event.description);
    }
    videoWake_.notify_all();
    return;
  }
  if (o_.verbose) std::fprintf(out_, "receiver: %s\n", event.description.c_str());
}

// Nothing due: waits on the control connection until the next deadline.
bool CastSession::pumpControl(double now) {
  double next = now + kMaxWaitMs / 1000.0;
  if (audioSource_ != AudioSource::kNone && !audioDone_) next = std::min(next, audioDue());
  if (o_.stats) next = std::min(next, nextStats_);
  if (o_.durationSec > 0) next = std::min(next, o_.durationSec);
  // Cut down to whole milliseconds, so the wait ends no later than the deadline: 15.4 ms waits 15.
  // Less than 1 ms, or a deadline already past, polls without waiting.
  const int waitMs = std::max(0, static_cast<int>((next - now) * 1000));
  ControlEvent event;
  if (control_->poll(waitMs, &event)) {
    for (;;) {
      serve(event);
      if (event.kind == ControlEvent::Kind::kHangup) {
        std::fprintf(out_, "the receiver hung up (session %d)\n", event.session);
        hangupNeeded_ = false;
        reason_ = "receiver hangup";
        return false;
      }
      // Takes whatever else has already arrived, without waiting, before the loop returns to the
      // sound.
      if (!control_->poll(0, &event)) break;
    }
  }
  // Tested after the events are served, so a hangup followed by a closed connection counts as a
  // hangup and not as an error.
  if (!control_->isConnected()) {
    fail(kExitNetwork, "control connection lost: " + control_->failure());
    hangupNeeded_ = false;
    reason_ = "connection lost";
    return false;
  }
  return true;
}

// The order matters: the join comes first because the flush uses the video thread's outputs, and
// the hangup follows the last packets. Totals are printed after the flush so that they include it.
void CastSession::tearDown() {
  {
    std::lock_guard<std::mutex> g(videoLock_);
    videoStop_ = true;
  }
  videoWake_.notify_all();
  if (videoThread_.joinable()) videoThread_.join();
  // Taken before the flush and the hangup, whose duration would otherwise lower the averaged
  // rates.
  const double seconds = elapsed();
  videoOut_->flush();
  audioOut_->flush();
  if (cursorOut_) cursorOut_->flush();
  if (hangupNeeded_) control_->hangup();
  if (o_.stats) printTotals(seconds);
  std::fprintf(out_,
               "cast ended (%s) after %.2f s: %llu pictures, %llu key frames, %llu key-frame "
               "requests, %llu video and %llu audio packets sent\n",
               reason_, seconds, ull(pictures_), ull(keyFrames_), ull(keyRequestCount_),
               ull(videoOut_->packets), ull(audioOut_->packets));
  if (cursor_) {
    std::fprintf(out_, "cursor: %llu images, %llu packets sent\n", ull(cursor_->imagesSent()),
                 ull(cursorOut_->packets));
  }
}

}  // namespace cast
