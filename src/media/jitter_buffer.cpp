#include "media/jitter_buffer.h"

#include <ace/Time_Value.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "trace/trace.h"

namespace cm {
namespace {

// A forward step of this many RTP ticks or more is a jump: kept only when the
// arrival times explain it, otherwise replaced by the previous step. A video
// step back by less is reordering (B-frames).
constexpr uint32_t kMaxRtpStep = 65535;
// How far a jump may differ from the time its medium's arrivals moved on and
// still count as a pause in sending: this much, or a quarter of the jump.
constexpr int64_t kPauseSlackUs = 250000;
// A medium with no unit for this long is not pulled by the A/V sync: its own
// next unit tells where it stands (after a pause, say).
constexpr uint32_t kSyncIdleMs = 200;
// How long a medium's late backlog counts as the reason for an A/V gap: well
// past the time the backlog of a held-up process takes to read.
constexpr uint32_t kLateMemoryMs = 1000;
constexpr int64_t kLateForgiveness = 16;
constexpr double kAudioUsPerTick = 1000.0 / 48.0;  // 48 kHz
// Microseconds per RTP tick: 3000 video ticks make 33333 µs, just as 960 audio ticks make 20000 µs
// with the constant above.
constexpr double kVideoUsPerTick = 100.0 / 9.0;    // 90 kHz
// The length cut from the front of an overlong audio queue, counted from its oldest unit; it is
// not the length that stays.
constexpr int64_t kSpanDropKeepUs = 100000;
// Each new sample moves the smoothed jitter a sixteenth of the way towards itself.
constexpr double kJitterSmoothing = 0.0625;

// The spans of the player modes, in µs; a mode past the table acts
// as its last row.
struct PlayerModeSpans {
  int64_t minVideoSpan;   // video queued before a video-only release
  int64_t maxAudioSpan;   // audio queue span that drops the oldest units
  int64_t dropThreshold;  // audio queue span that lets playback catch up
};
constexpr PlayerModeSpans kPlayerModes[] = {
    {100000, 500000, 250000},   // 0: direct
    {200000, 500000, 250000},   // 1: buffered
    {500000, 1000000, 500000},  // 2 and beyond: buffered, long
};
constexpr int kPlayerModeCount = static_cast<int>(sizeof(kPlayerModes) / sizeof(kPlayerModes[0]));

// Returns null on failure instead of throwing; take reports that as capacity 0 and queueUnit drops
// the unit.
uint8_t* defaultAllocator(size_t n) { return new (std::nothrow) uint8_t[n == 0 ? 1 : n]; }

long long ll(int64_t v) { return static_cast<long long>(v); }

}  // namespace

// Runs when the last reference to a unit goes, whether it was delivered, dropped or cleared, so
// every path gives the buffer back. The pool is a plain pointer and must outlive its units.
PacData::~PacData() {
  if (pool != nullptr && data) pool->give(std::move(data), capacity);
}

// Takes the first spare buffer that fits, else allocates one. Both ways add the capacity to
// inUse_, which give subtracts again, so the caller must return the same capacity it received
// here. On failure the result is null and the capacity 0.
std::unique_ptr<uint8_t[]> UnitBufferPool::take(uint32_t length, uint32_t* capacity,
                                                Allocator allocate) {
  for (size_t i = 0; i < spare_.size(); ++i) {
    // Large enough, and not so large that a small unit would hold the
    // buffer a large one needs.
    const uint32_t c = spare_[i].capacity;
    // A 16384-byte spare is refused for 8000 bytes, since half of it exceeds the need, but taken
    // for 8192. Spares of up to 8192 bytes serve any length that fits.
    if (c < length || (c > 8192 && c / 2 > length)) continue;
    std::unique_ptr<uint8_t[]> buffer = std::move(spare_[i].buffer);
    *capacity = spare_[i].capacity;
    // The capacity has to be subtracted before the last entry overwrites this slot. The order of
    // the spares carries no meaning, so filling the hole from the back is enough.
    spareBytes_ -= spare_[i].capacity;
    spare_[i] = std::move(spare_.back());
    spare_.pop_back();
    inUse_ += *capacity;
    return buffer;
  }
  // Sizes rounded up to an eighth of their power of two (at least 4 KiB), so
  // that the buffers of units of similar size fit one another at little
  // waste.
  size_t size = 4096;
  // For 5000 bytes the power is 4096 and the step 512, giving 5120. For 100000 bytes the power is
  // 65536 and the step 8192, giving 106496.
  if (length > size) {
    size_t power = 1;
    while (power * 2 <= length) power *= 2;
    const size_t step = power / 8;
    size = (static_cast<size_t>(length) + step - 1) / step * step;
  }
  std::unique_ptr<uint8_t[]> buffer(allocate(size));
  *capacity = buffer ? static_cast<uint32_t>(size) : 0;
  inUse_ += *capacity;
  return buffer;
}

// The use count drops even when the buffer is not kept; a buffer beyond the count or byte limit is
// freed on return. The min keeps the unsigned count from wrapping below zero.
void UnitBufferPool::give(std::unique_ptr<uint8_t[]> buffer, uint32_t capacity) {
  inUse_ -= std::min<size_t>(inUse_, capacity);
  if (!buffer || spare_.size() >= kMaxBuffers || spareBytes_ + capacity > kMaxBytes) return;
  spareBytes_ += capacity;
  spare_.push_back({std::move(buffer), capacity});
}

// Starts a new measuring window. The smoothed jitter, the transit base and fastPlayLimit are left
// alone: periodicCheck calls this at the end of a check and needs fastPlayLimit to count across
// windows.
void JitterInfo::reset() {
  maxJitter = 0;
  minJitter = 4294967295LL;
  avgJitter = 0.0;
  jitterSum = 0;
  sampleCount = 0;
}

std::string JitterInfo::report() {
  // str empties the reused stream, while clear only resets its error flags; both are needed for a
  // fresh report.
  text.str("");
  text.clear();
  text << "maxjitter = " << maxJitter << " minjitter = " << minJitter << " avgJitter=" << avgJitter
       << " fJitter=" << fJitter << " fastPlayLimit=" << fastPlayLimit << "\n";
  return text.str();
}

JitterBuffer::JitterBuffer(IStreamOwner* owner, int64_t maxAudioSpan, ITimerScheduler* timers,
                           platform::TickSource* ticks)
    : owner_(owner),
      timers_(timers),
      ticks_(ticks),
      allocator_(&defaultAllocator),
      audioClock_(kAudioUsPerTick, false, "FirstAudio with auidoBaseTs:%lld videoBaseTs:%lld"),
      videoClock_(kVideoUsPerTick, true, "FirstVideo with videoBaseTs:%lld auidoBaseTs:%lld"),
      maxAudioSpan_(maxAudioSpan),
      dropThreshold_(maxAudioSpan / 2),
      jitterInfo_(new JitterInfo()) {}

JitterBuffer::~JitterBuffer() { disable(); }

int JitterBuffer::sessionId() const { return owner_ != nullptr ? owner_->sessionId() : -1; }

ITimerScheduler* JitterBuffer::timers() const { return timers_; }

uint32_t JitterBuffer::nowMs() const {
  return ticks_ != nullptr ? ticks_->nowMs() : platform::tickCountMs();
}

void JitterBuffer::requestKeyFrame() {
  MediaSessionListener* l = owner_ != nullptr ? owner_->listener() : nullptr;
  if (l != nullptr) l->requestKeyFrame();
}

int JitterBuffer::setSink(int, int, IFilter* next) {
  sink_ = next;
  return 0;
}

void JitterBuffer::setPlayerMode(int mode) {
  CM_DCHECK_RUN_ON(&thread_);
  const PlayerModeSpans& spans =
      kPlayerModes[mode >= 0 && mode < kPlayerModeCount ? mode : kPlayerModeCount - 1];
  minVideoSpan_ = spans.minVideoSpan;
  maxAudioSpan_ = spans.maxAudioSpan;
  dropThreshold_ = spans.dropThreshold;
  CM_TRACE(medialog::kTraceDebug, "MPPCClientSessionJitterBuf set playerMode:%d", mode);
}

void JitterBuffer::enable() {
  CM_DCHECK_RUN_ON(&thread_);
  ITimerScheduler* scheduler = timers();
  if (timerId_ != -1 && scheduler != nullptr) scheduler->cancelTimer(timerId_);
  timerId_ = -1;
  if (scheduler == nullptr) {
    // Without a timer nothing would ever leave the queues: stay unbuffered.
    CM_TRACE(medialog::kTraceError,
             "MPPCClientSessionJitterBuf no timer scheduler, buffering stays off sessionId:%d",
             sessionId());
    pendingEnable_ = false;
    return;
  }
  timerId_ = scheduler->scheduleTimer(this, nullptr, ACE_Time_Value(0, kTickUs), true);
  lastTickMs_ = nowMs();
  isEnable_ = true;
  CM_TRACE(medialog::kTraceDebug, "MPPCClientSessionJitterBuf::isEnable true sessionId:%d",
           sessionId());
}

void JitterBuffer::disable() {
  CM_DCHECK_RUN_ON(&thread_);
  ITimerScheduler* scheduler = timers();
  if (timerId_ != -1 && scheduler != nullptr) scheduler->cancelTimer(timerId_);
  timerId_ = -1;
  bufferedAudioPackList_.clear();
  if (!bufferedVideoPackList_.empty()) {
    requestKeyFrame();
    bufferedVideoPackList_.clear();
  }
  isEnable_ = false;
  CM_TRACE(medialog::kTraceDebug, "MPPCClientSessionJitterBuf::isEnable false sessionId:%d",
           sessionId());
}

void JitterBuffer::avSync(uint32_t now) {
  if (audioClock_.firstPending || videoClock_.firstPending) return;
  int64_t& audio = audioClock_.baseTs;
  int64_t& video = videoClock_.baseTs;
  const int64_t gap = std::llabs(audio - video);
  if (gap <= kSyncLimitUs) return;
  MediaClock& behind = audio < video ? audioClock_ : videoClock_;
  if (static_cast<uint32_t>(now - behind.lastArrivalMs) > kSyncIdleMs) return;
  // The leader came late by as much and has caught up, reading its backlog
  // at once: the other medium's units were held up with it and are on their
  // way. Pulling it now would shift its timeline by the backlog read first.
  const MediaClock& leader = audio < video ? videoClock_ : audioClock_;
  const int64_t leaderLate =
      static_cast<uint32_t>(now - leader.latePeakMs) <= kLateMemoryMs ? leader.latePeakUs : 0;
  if (gap <= kSyncLimitUs + leaderLate) return;
  const int64_t target = std::max(audio, video);
  CM_TRACE(medialog::kTraceDebug,
           "avSync targetTs:%lld auidoBaseTs:%lld videoBaseTs:%lld sessionId:%d gap:%lld",
           ll(target), ll(audio), ll(video), sessionId(), ll(gap));
  audio = target;
  video = target;
  // Its timeline is where the other's stands now: what it was late by is
  // taken up.
  behind.lateUs = 0;
  behind.latePeakUs = 0;
}

bool JitterBuffer::explainedByArrival(int64_t stepUs, uint32_t arrivalGapMs) {
  const int64_t arrivalUs = static_cast<int64_t>(arrivalGapMs) * 1000;
  const int64_t slack = std::max(kPauseSlackUs, stepUs / 4);
  return std::llabs(stepUs - arrivalUs) <= slack;
}

void JitterBuffer::trackLateness(MediaClock& clock, int64_t stepUs, uint32_t now) {
  const uint32_t arrivalGapMs = now - clock.headArrivalMs;
  clock.headArrivalMs = now;
  // A sixteenth of the time that passes is forgiven: lateness that lasts
  // (a sender clock a little slower, a medium resumed with its timestamps
  // behind) is no backlog, and must not keep the A/V sync off.
  const int64_t gapUs = static_cast<int64_t>(arrivalGapMs) * 1000;
  const int64_t late = clock.lateUs + gapUs - gapUs / kLateForgiveness - stepUs;
  clock.lateUs = std::max<int64_t>(0, late);
  if (clock.lateUs >= clock.latePeakUs ||
      static_cast<uint32_t>(now - clock.latePeakMs) > kLateMemoryMs) {
    clock.latePeakUs = clock.lateUs;
    clock.latePeakMs = now;
  }
}

int64_t JitterBuffer::advanceClock(MediaClock& own, MediaClock& other, uint32_t rtpTs,
                                   uint32_t now) {
  const uint32_t arrivalGapMs = now - own.lastArrivalMs;
  own.lastArrivalMs = now;
  if (own.firstPending) {
    // The second medium starts where the first one stands.
    own.firstPending = false;
    own.baseTs = other.firstPending ? 0 : other.baseTs;
    own.lastRtpTs = rtpTs;
    own.headArrivalMs = now;
    own.latePeakMs = now;
    CM_TRACE(medialog::kTraceDebug, own.firstTrace, ll(own.baseTs), ll(other.baseTs));
    return own.baseTs;
  }
  const uint32_t delta = rtpTs - own.lastRtpTs;
  const uint32_t back = own.lastRtpTs - rtpTs;
  if (own.reorders && back != 0 && back < kMaxRtpStep) {
    // Reordered (a B-frame): its own presentation time; the head stays, and
    // so does the lateness, which the head's next step measures.
    avSync(now);
    // Rounded as the forward steps from an earlier position would give it.
    return own.baseTs - static_cast<int64_t>(std::ceil(back * own.usPerTick));
  }
  uint32_t used = delta;
  if (delta >= kMaxRtpStep) {
    const int64_t stepUs = static_cast<int64_t>(delta * own.usPerTick);
    // Only a forward step (below half the timestamp range) can be a pause.
    if (delta < 0x80000000u && explainedByArrival(stepUs, arrivalGapMs)) {
      CM_TRACE(medialog::kTraceDebug,
               "pause in sending kept step:%lld arrivalGap:%u video:%d sessionId:%d", ll(stepUs),
               arrivalGapMs, own.reorders ? 1 : 0, sessionId());
      own.baseTs += stepUs;
      own.lastRtpTs = rtpTs;
      trackLateness(own, stepUs, now);
      avSync(now);
      return own.baseTs;
    }
    used = own.prevDelta;
  }
  const int64_t stepUs = static_cast<int64_t>(used * own.usPerTick);
  own.baseTs += stepUs;
  trackLateness(own, stepUs, now);
  avSync(now);
  own.lastRtpTs = rtpTs;
  own.prevDelta = used;
  return own.baseTs;
}

int JitterBuffer::handleData(int mediaType, const uint8_t* data, uint32_t length,
                             int64_t timestamp) {
  CM_DCHECK_RUN_ON(&thread_);
  if (mediaType != kMediaVideo && mediaType != kMediaAudio) {
    CM_TRACE(medialog::kTraceWarning, "MPPCClientSessionJitterBuf unknown media type %d dropped",
             mediaType);
    return 0;
  }
  if (pendingEnable_ != isEnable_) {
    if (pendingEnable_) {
      enable();
    } else {
      disable();
    }
  }
  const uint32_t rtpTs = static_cast<uint32_t>(timestamp);
  const bool isAudio = mediaType == kMediaAudio;
  if (isAudio && audioClock_.firstPending) jitterInfo_->transitBase = -1;
  const uint32_t now = nowMs();
  MediaClock& own = isAudio ? audioClock_ : videoClock_;
  const int64_t playTs = advanceClock(own, isAudio ? videoClock_ : audioClock_, rtpTs, now);

  if (isEnable_) {
    // Queued by the head, which never steps back: the queue stays in arrival
    // order and releases a reordered unit with the one before it.
    queueUnit(data, length, playTs, std::max(playTs, own.baseTs), mediaType == kMediaVideo);
  } else if (sink_ != nullptr) {
    sink_->handleData(mediaType, data, length, playTs);
  } else {
    CM_TRACE(medialog::kTraceWarning, "no sink");
  }
  return 0;
}

void JitterBuffer::queueUnit(const uint8_t* data, uint32_t length, int64_t playTs, int64_t orderTs,
                             bool isVideo) {
  auto unit = std::make_shared<PacData>();
  unit->data = pool_.take(length, &unit->capacity, allocator_);
  unit->pool = &pool_;
  if (!unit->data) {
    CM_TRACE(medialog::kTraceError,
             "MPTSJitterBuffer::copy of %u bytes failed, unit dropped video:%d sessionId:%d",
             length, isVideo ? 1 : 0, sessionId());
    if (isVideo) requestKeyFrame();  // the access unit is lost
    return;
  }
  if (length > 0 && data != nullptr) std::copy(data, data + length, unit->data.get());
  unit->length = data != nullptr ? length : 0;
  unit->playTs = playTs;
  unit->orderTs = orderTs;
  unit->isVideo = isVideo;

  if (isVideo) {
    ticksSinceVideo_ = 0;
  } else if (statsEnabled_) {
    JitterInfo& j = *jitterInfo_;
    lastAudioArrivalMs_ = nowMs();
    const int64_t arrival = static_cast<int64_t>(lastAudioArrivalMs_) * 1000;
    const int64_t d = arrival - playTs;
    if (j.transitBase == -1) j.transitBase = d;
    const int64_t jitter = std::llabs(d - j.transitBase);
    j.currentJitter = jitter;
    j.maxJitter = std::max(j.maxJitter, jitter);
    j.minJitter = std::min(j.minJitter, jitter);
    j.jitterSum += jitter;
    ++j.sampleCount;
    j.lastTs = playTs;
    j.fJitter = j.fJitter + (static_cast<double>(jitter) - j.fJitter) * kJitterSmoothing;
  }

  if (!isVideo) {
    if (!bufferedAudioPackList_.empty() && orderTs < bufferedAudioPackList_.back()->orderTs) {
      CM_TRACE(medialog::kTraceWarning,
               "MPTSJitterBuffer::audio ts overrow cur ts:%lld lastTs:%lld drop all data  now "
               "sessionId:%d",
               ll(orderTs), ll(bufferedAudioPackList_.back()->orderTs), sessionId());
      bufferedAudioPackList_.clear();
      for (auto& v : bufferedVideoPackList_) v->playTs = v->orderTs = 0;
    }
    if (bufferedAudioPackList_.size() >= kMaxQueuedUnits) {
      CM_TRACE(medialog::kTraceWarning,
               "MPTSJitterBuffer::audio queue full, oldest unit dropped sessionId:%d", sessionId());
      bufferedAudioPackList_.pop_front();
    }
    bufferedAudioPackList_.push_back(std::move(unit));
  } else {
    if (!bufferedVideoPackList_.empty() && orderTs < bufferedVideoPackList_.back()->orderTs) {
      CM_TRACE(medialog::kTraceWarning,
               "MPTSJitterBuffer::video ts overrow cur ts:%lld lastTs:%lld drop all  video data "
               "now sessionId:%d",
               ll(orderTs), ll(bufferedVideoPackList_.back()->orderTs), sessionId());
      for (auto& v : bufferedVideoPackList_) v->playTs = v->orderTs = 0;
    }
    if (bufferedVideoPackList_.size() >= kMaxQueuedUnits || pool_.bytesInUse() > kMaxQueuedBytes) {
      // Dropping one access unit breaks the picture chain: start over at a
      // key frame.
      CM_TRACE(medialog::kTraceWarning,
               "MPTSJitterBuffer::video queue full, queued video dropped sessionId:%d",
               sessionId());
      bufferedVideoPackList_.clear();
      requestKeyFrame();
    }
    bufferedVideoPackList_.push_back(std::move(unit));
  }
  checkAudioSpan();
}

void JitterBuffer::dropAudioUpTo(int64_t limit, int64_t span) {
  int removed = 0;
  int64_t minTs = bufferedAudioPackList_.back()->orderTs;
  int64_t maxTs = bufferedAudioPackList_.front()->orderTs;
  while (!bufferedAudioPackList_.empty()) {
    const int64_t ts = bufferedAudioPackList_.front()->orderTs;
    if (ts > limit) {
      playTs_ = ts;
      break;
    }
    minTs = std::min(minTs, ts);
    maxTs = std::max(maxTs, ts);
    bufferedAudioPackList_.pop_front();
    ++removed;
  }
  CM_TRACE(medialog::kTraceWarning,
           "drop audio num %d mints %lld maxts %lld bufferDuation:%lld sessionId:%d", removed,
           ll(minTs), ll(maxTs), ll(span), sessionId());
}

void JitterBuffer::checkAudioSpan() {
  if (bufferedAudioPackList_.empty()) return;
  const int64_t first = bufferedAudioPackList_.front()->orderTs;
  const int64_t span = bufferedAudioPackList_.back()->orderTs - first;
  if (span < maxAudioSpan_) return;
  dropAudioUpTo(first + kSpanDropKeepUs, span);
}

void JitterBuffer::dropAudio() {
  if (bufferedAudioPackList_.size() < 2) return;
  const int64_t first = bufferedAudioPackList_.front()->orderTs;
  const int64_t span = bufferedAudioPackList_.back()->orderTs - first;
  const int64_t step = span > 1000000 ? 80000 : 40000;
  dropAudioUpTo(first + step, span);
}

int JitterBuffer::handle_timeout(const ACE_Time_Value&, const void*) {
  CM_DCHECK_RUN_ON(&thread_);
  // The tick source, not the reactor's time argument, so that the elapsed
  // time and the jitter arrivals read one clock.
  const uint32_t now = nowMs();
  elapsedUs_ = static_cast<int64_t>(static_cast<uint32_t>(now - lastTickMs_)) * 1000;
  lastTickMs_ = now;
  ++ticksSinceVideo_;
  timeoutProcess();
  return 0;
}

void JitterBuffer::deliver(const PacData& unit) {
  if (sink_ == nullptr) {
    CM_TRACE(medialog::kTraceWarning, "no sink");
    return;
  }
  sink_->handleData(unit.isVideo ? kMediaVideo : kMediaAudio, unit.data.get(), unit.length,
                    unit.playTs);
}

void JitterBuffer::playVideoOnly(int64_t el) {
  if (bufferedVideoPackList_.empty()) return;
  const int64_t first = bufferedVideoPackList_.front()->orderTs;
  const int64_t span = bufferedVideoPackList_.back()->orderTs - first;
  if (!(span > minVideoSpan_ || ticksSinceVideo_ >= minVideoSpan_ / kTickUs)) return;
  // The sink may re-enter handleData; take the due units out first.
  std::vector<std::shared_ptr<PacData>> due;
  while (!bufferedVideoPackList_.empty() &&
         (due.empty() || bufferedVideoPackList_.front()->orderTs < first + el)) {
    due.push_back(std::move(bufferedVideoPackList_.front()));
    bufferedVideoPackList_.pop_front();
  }
  for (const auto& u : due) deliver(*u);
}

void JitterBuffer::timeoutProcess() {
  ++statisticsTicks_;
  const int64_t el = elapsedUs_;
  if (bufferedAudioPackList_.empty()) {
    playVideoOnly(el);
    playTs_ += el;
    return;
  }
  playTs_ += el;
  const int64_t firstAudio = bufferedAudioPackList_.front()->orderTs;
  if (firstAudio + el < playTs_) {
    CM_TRACE(medialog::kTraceDebug, "adjust playTs from %lld to %lld", ll(playTs_),
             ll(firstAudio + el));
    playTs_ = firstAudio + el;
  }
  std::vector<std::shared_ptr<PacData>> due;
  while (!bufferedAudioPackList_.empty() && bufferedAudioPackList_.front()->orderTs < playTs_) {
    due.push_back(std::move(bufferedAudioPackList_.front()));
    bufferedAudioPackList_.pop_front();
  }
  while (!bufferedVideoPackList_.empty() && bufferedVideoPackList_.front()->orderTs < playTs_) {
    due.push_back(std::move(bufferedVideoPackList_.front()));
    bufferedVideoPackList_.pop_front();
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const std::shared_ptr<PacData>& a, const std::shared_ptr<PacData>& b) {
                     return a->orderTs < b->orderTs;  // stable: arrival order kept
                   });
  for (const auto& u : due) deliver(*u);

  if (statsEnabled_ && statisticsTicks_ >= kStatsTicks) {
    statisticsTicks_ = 0;
    periodicCheck();
  }
}

void JitterBuffer::periodicCheck() {
  JitterInfo& j = *jitterInfo_;
  if (bufferedAudioPackList_.empty()) {
    CM_TRACE(medialog::kTraceDebugInfo,
             "MPTSJitterBuffer::timeoutProcess bufferedAudioPackList empty jitterInfo:%s "
             "videoBaseTs:%lld auidoBaseTs:%lld sessionId:%d",
             j.report().c_str(), ll(videoClock_.baseTs), ll(audioClock_.baseTs), sessionId());
    return;
  }
  const int64_t span =
      bufferedAudioPackList_.back()->orderTs - bufferedAudioPackList_.front()->orderTs;
  if (j.sampleCount != 0) j.avgJitter = static_cast<double>(j.jitterSum) / j.sampleCount;
  if (span >= 2 * j.maxJitter && span >= dropThreshold_) {
    ++j.fastPlayLimit;
  } else {
    j.fastPlayLimit = 0;
  }
  const int size = static_cast<int>(bufferedAudioPackList_.size());
  if (span > dropThreshold_ && j.fastPlayLimit >= 5) {
    CM_TRACE(medialog::kTraceDebugInfo,
             "MPTSJitterBuffer::timeoutProcess should do drop now bufferedAudioPackList size:%d "
             "bufferDuation:%lld jitterInfo:%s videoBaseTs:%lld auidoBaseTs:%lld sessionId:%d",
             size, ll(span), j.report().c_str(), ll(videoClock_.baseTs), ll(audioClock_.baseTs),
             sessionId());
    dropAudio();
  } else {
    CM_TRACE(medialog::kTraceDebugInfo,
             "MPTSJitterBuffer::timeoutProcess bufferedAudioPackList size:%d bufferDuation:%lld "
             "jitterInfo:%s videoBaseTs:%lld auidoBaseTs:%lld sessionId:%d",
             size, ll(span), j.report().c_str(), ll(videoClock_.baseTs), ll(audioClock_.baseTs),
             sessionId());
  }
  j.reset();
}

}  // namespace cm
