// The jitter buffer of one channel, between the H.264 and AAC streams and the
// render filter.
//
// It turns each medium's 32-bit RTP timestamps (90 kHz video, 48 kHz audio)
// into 64-bit play positions in microseconds, starting the second medium
// where the first one stands and keeping the two within 100 ms of each
// other. With buffering on it queues both media and releases them from a
// 20 ms timer against a play clock that follows the audio; with buffering
// off every unit goes to the sink at once, carrying its play position.
//
// Steps of the RTP timestamp:
// - forward by less than 65535 ticks: taken as they are;
// - video backward by less than 65535 ticks (B-frames: presentation times in
//   decode order): the unit gets its own presentation time, behind the
//   medium's head (the highest position seen), which stays where it is;
// - forward by more, when the arrival times moved on by about as much (a
//   pause in sending): taken as they are;
// - anything else (a sender restart, a corrupt timestamp): replaced by the
//   previous step.
// The head drives the A/V sync, the queues' order and the play clock; units
// always leave in arrival (decode) order within their medium.
//
// The A/V sync leaves alone a gap that arrival times explain: a medium
// silent for over 200 ms is synced at its next unit, and when the process
// was held up (both sockets queue, one is read before the other) the leader's
// lateness, how far its arrivals fell behind its timestamps, is added to the
// 100 ms for about a second, so the backlog read second keeps its timeline.
//
// Time: the timer goes through an ITimerScheduler and the clock is a
// platform::TickSource (milliseconds), both passed in by whoever builds the
// buffer. IO thread only (checked in debug builds); no locks.
#pragma once

#include <ace/Event_Handler.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/thread_checker.h"
#include "core/timer_scheduler.h"
#include "media/base_stream.h"
#include "media/filter.h"
#include "platform/tick_clock.h"

namespace cm {

class UnitBufferPool;

// One queued unit: a private copy of its bytes and its play position (µs).
// Its buffer goes back to the pool it came from when the unit is freed.
struct PacData {
  PacData() = default;
  PacData(const PacData&) = delete;
  PacData& operator=(const PacData&) = delete;
  ~PacData();

  std::unique_ptr<uint8_t[]> data;
  uint32_t length = 0;
  uint32_t capacity = 0;  // bytes of `data`
  int64_t playTs = 0;     // delivered: the unit's presentation position
  int64_t orderTs = 0;    // its medium's head on arrival: never decreases in a queue
  bool isVideo = false;
  UnitBufferPool* pool = nullptr;  // not owned; outlives the unit
};

// Spare copy buffers of one jitter buffer, so that queueing a unit reuses
// the memory of units already played instead of allocating (and faulting
// in) fresh memory for every access unit. Bounded in count and bytes.
class UnitBufferPool {
 public:
  static constexpr size_t kMaxBuffers = 32;
  static constexpr size_t kMaxBytes = 4u * 1024u * 1024u;

  using Allocator = uint8_t* (*)(size_t);

  // A buffer of at least `length` bytes (its size in *capacity), a spare one
  // when one fits, otherwise a new one from `allocate`; null when that fails.
  std::unique_ptr<uint8_t[]> take(uint32_t length, uint32_t* capacity, Allocator allocate);
  // Takes back a buffer from take(): keeps it for reuse, or frees it when
  // the pool is full.
  void give(std::unique_ptr<uint8_t[]> buffer, uint32_t capacity);
  size_t spareBuffers() const { return spare_.size(); }
  // Bytes of the buffers taken and not given back: the units alive.
  size_t bytesInUse() const { return inUse_; }

 private:
  struct Spare {
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t capacity;
  };
  std::vector<Spare> spare_;
  size_t spareBytes_ = 0;
  size_t inUse_ = 0;
};

// Arrival jitter of the audio units, in microseconds.
struct JitterInfo {
  int64_t maxJitter = 0;
  int64_t minJitter = 4294967295LL;
  double avgJitter = 0.0;
  int64_t jitterSum = 0;
  int32_t sampleCount = 0;
  int64_t lastTs = 0;
  int64_t transitBase = -1;  // -1 = none
  int64_t currentJitter = 0;
  double fJitter = 0.0;       // smoothed (1/16 per sample)
  int32_t fastPlayLimit = 0;  // periodic checks in a row with a long audio queue
  std::ostringstream text;

  // Clears the per-period figures; the running ones stay.
  void reset();
  // "maxjitter = .. minjitter = .. avgJitter=.. fJitter=.. fastPlayLimit=..\n"
  std::string report();
};

class JitterBuffer : public IFilter, public ACE_Event_Handler {
 public:
  static constexpr int64_t kSyncLimitUs = 100000;
  static constexpr int64_t kTickUs = 20000;
  static constexpr int kStatsTicks = 50;
  // Hard bound of either queue, whatever the timestamps claim.
  static constexpr size_t kMaxQueuedUnits = 4096;
  // Hard bound of the memory of the queued units (of the copies alive): far
  // above what the longest player mode holds at any usual bit rate, it keeps
  // a sender that runs ahead of the play clock from filling the memory.
  static constexpr size_t kMaxQueuedBytes = 16u * 1024u * 1024u;

  using CopyAllocator = uint8_t* (*)(size_t);

  // `owner` gives the session id and the listener; `maxAudioSpan` in µs.
  // Without `timers` buffering stays off; without `ticks` the system tick
  // count is read.
  JitterBuffer(IStreamOwner* owner, int64_t maxAudioSpan, ITimerScheduler* timers,
               platform::TickSource* ticks);
  ~JitterBuffer() override;

  int setSink(int, int, IFilter* next) override;
  // From the streams: `timestamp` is the RTP timestamp. Returns 0.
  int handleData(int mediaType, const uint8_t* data, uint32_t length, int64_t timestamp) override;
  // The work of one timer tick.
  virtual void timeoutProcess();

  // Timer expiry (IO thread): measures the elapsed time on the tick source.
  int handle_timeout(const ACE_Time_Value& current_time, const void* act) override;

  // The spans of a player mode (0, 1, 2; any other acts as 2).
  void setPlayerMode(int mode);
  void enable();
  void disable();

  // Whether the buffer keeps and traces its jitter figures (the media
  // session turns them on at set-up).
  void enableStats() { statsEnabled_ = true; }
  // Buffering wanted from the next tick on: the switch between buffered and
  // direct play happens there.
  void setPendingEnable(bool on) { pendingEnable_ = on; }
  bool pendingEnable() const { return pendingEnable_; }

  bool isEnable() const { return isEnable_; }
  int timerId() const { return timerId_; }
  int64_t audioBaseTs() const { return audioClock_.baseTs; }
  int64_t videoBaseTs() const { return videoClock_.baseTs; }
  int64_t playTs() const { return playTs_; }
  int64_t maxAudioSpan() const { return maxAudioSpan_; }
  int64_t dropThreshold() const { return dropThreshold_; }
  int64_t minVideoSpan() const { return minVideoSpan_; }
  size_t queuedAudio() const { return bufferedAudioPackList_.size(); }
  size_t queuedVideo() const { return bufferedVideoPackList_.size(); }
  const JitterInfo& jitterInfo() const { return *jitterInfo_; }
  const UnitBufferPool& bufferPool() const { return pool_; }

  // Replaces the allocation of unit copies (tests).
  void setCopyAllocator(CopyAllocator allocator) { allocator_ = allocator; }

  // The thread the buffer runs on (bound at its first entry).
  ThreadChecker& threadChecker() { return thread_; }

 private:
  bool statsEnabled_ = false;
  bool pendingEnable_ = false;
  using PacList = std::list<std::shared_ptr<PacData>>;

  // One medium's play position: its RTP timestamps unwrapped into µs.
  struct MediaClock {
    MediaClock(double us, bool reorder, const char* firstText)
        : usPerTick(us), reorders(reorder), firstTrace(firstText) {}
    const double usPerTick;
    const bool reorders;  // presentation times may step back (video)
    // Trace of the first unit: this medium's base, then the other's.
    const char* const firstTrace;
    bool firstPending = true;
    int64_t baseTs = 0;      // the head: the highest position seen
    uint32_t lastRtpTs = 0;  // the RTP timestamp of the head
    uint32_t prevDelta = 0;
    uint32_t lastArrivalMs = 0;  // of the medium's last unit
    // How late the last unit came against the medium's own pace (its
    // arrivals moved on by more than its timestamps), in µs: the backlog
    // still to be read after the process was held up. Read faster than it
    // plays, the backlog brings it back to 0.
    int64_t lateUs = 0;
    uint32_t headArrivalMs = 0;  // of the last unit that moved the head
    // The highest lateness of about the last second (and when it was seen).
    int64_t latePeakUs = 0;
    uint32_t latePeakMs = 0;
  };

  // Moves `own` to the unit with RTP timestamp `rtpTs` that arrived at
  // `nowMs`; returns the unit's play position (the head, or behind it for a
  // reordered unit).
  int64_t advanceClock(MediaClock& own, MediaClock& other, uint32_t rtpTs, uint32_t nowMs);
  // True when a forward step of `stepUs` is a pause in sending: the medium's
  // arrivals moved on by about as much.
  static bool explainedByArrival(int64_t stepUs, uint32_t arrivalGapMs);

  int sessionId() const;
  ITimerScheduler* timers() const;
  uint32_t nowMs() const;
  // Pulls the medium that is behind up to the other's head; a medium that has
  // been silent for a while is left to its own next unit, and a gap that the
  // leading medium's own late backlog explains (both media queued while the
  // process was held up, the leader read first) is left to close by itself.
  void avSync(uint32_t nowMs);
  // Updates the lateness of `clock` for a unit arriving at `nowMs` that
  // moved its head by `stepUs`.
  static void trackLateness(MediaClock& clock, int64_t stepUs, uint32_t nowMs);
  void queueUnit(const uint8_t* data, uint32_t length, int64_t playTs, int64_t orderTs,
                 bool isVideo);
  void checkAudioSpan();
  // Removes the oldest audio units with play ts <= limit; playTs moves to the
  // first one kept.
  void dropAudioUpTo(int64_t limit, int64_t span);
  void dropAudio();
  void playVideoOnly(int64_t elapsedUs);
  void periodicCheck();
  void deliver(const PacData& unit);
  void requestKeyFrame();

  IStreamOwner* owner_;
  ITimerScheduler* timers_;
  platform::TickSource* ticks_;
  CopyAllocator allocator_;
  // Before the queues: their units give their buffers back when freed.
  UnitBufferPool pool_;

  MediaClock audioClock_;
  MediaClock videoClock_;
  int64_t playTs_ = 0;
  uint32_t lastAudioArrivalMs_ = 0;
  PacList bufferedAudioPackList_;
  PacList bufferedVideoPackList_;
  int32_t statisticsTicks_ = 0;
  int32_t ticksSinceVideo_ = 0;
  int64_t maxAudioSpan_;
  int64_t dropThreshold_;
  int64_t minVideoSpan_ = 100000;
  std::unique_ptr<JitterInfo> jitterInfo_;
  IFilter* sink_ = nullptr;
  int timerId_ = -1;
  uint32_t lastTickMs_ = 0;
  int64_t elapsedUs_ = 0;
  bool isEnable_ = false;
  ThreadChecker thread_;
};

}  // namespace cm
