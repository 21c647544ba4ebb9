// The jitter buffer driven by hand: a manual tick source for its clock and a
// fake scheduler whose 20 ms timer the test fires itself, so no test sleeps.
#include "media/jitter_buffer.h"

#include <ace/Time_Value.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "media_core_fakes.h"
#include "pravik/pravik_defaults.h"

namespace {

using media_test::FakeOwner;
using media_test::RecordingSink;

class FakeScheduler : public cm::ITimerScheduler {
 public:
  int scheduleTimer(ACE_Event_Handler* h, const void* a, const ACE_Time_Value& d, bool r) override {
    handler = h;
    arg = a;
    delay = d;
    repeat = r;
    return ++lastId;
  }
  int cancelTimer(int id) override {
    cancelled.push_back(id);
    if (id == lastId) handler = nullptr;
    return 1;
  }
  void fire() {
    if (handler != nullptr) handler->handle_timeout(ACE_Time_Value::zero, arg);
  }
  ACE_Event_Handler* handler = nullptr;
  const void* arg = nullptr;
  ACE_Time_Value delay;
  bool repeat = false;
  int lastId = 0;
  std::vector<int> cancelled;
};

// The span a media session gives its buffer by default.
constexpr int64_t kDefaultSpanUs = int64_t{PRAVIK_DEFAULT_JITTER_BUFFER_MS} * 1000;

struct Rig {
  explicit Rig(int64_t maxAudioSpan = kDefaultSpanUs) : jb(&owner, maxAudioSpan, &sched, &ticks) {
    jb.setSink(0, 0, &sink);
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      ticks.advance(20);
      sched.fire();
    }
  }
  void audio(uint32_t rtpTs) { jb.handleData(cm::kMediaAudio, kUnit, sizeof(kUnit), rtpTs); }
  void video(uint32_t rtpTs) { jb.handleData(cm::kMediaVideo, kUnit, sizeof(kUnit), rtpTs); }
  std::vector<std::pair<int, int64_t>> out() const {
    std::vector<std::pair<int, int64_t>> v;
    for (const auto& u : sink.units) v.emplace_back(u.type, u.timestamp);
    return v;
  }

  static constexpr uint8_t kUnit[3] = {1, 2, 3};
  platform::ManualTickSource ticks{5000};
  FakeScheduler sched;
  FakeOwner owner;
  RecordingSink sink;
  cm::JitterBuffer jb;
};
constexpr uint8_t Rig::kUnit[3];

constexpr int kNoMode = -100;  // setPlayerMode not called

struct Op {
  // 'A' audio, 'V' video (RTP ts), 'T' ticks, 'W' time passes without a tick
  // (ms), 'D' disable, 'C' expect count
  char kind;
  int64_t value;
};

struct JitterCase {
  const char* name;
  bool buffered;
  int mode;
  std::vector<Op> ops;
  std::vector<std::pair<int, int64_t>> out;  // (media type, play ts) in order
  int keyFrames;
};

class JitterBufferCaseTest : public ::testing::TestWithParam<JitterCase> {};

TEST_P(JitterBufferCaseTest, Delivery) {
  const JitterCase& c = GetParam();
  Rig rig;
  if (c.mode != kNoMode) rig.jb.setPlayerMode(c.mode);
  rig.jb.setPendingEnable(c.buffered);
  for (const Op& op : c.ops) {
    switch (op.kind) {
      case 'A': rig.audio(static_cast<uint32_t>(op.value)); break;
      case 'V': rig.video(static_cast<uint32_t>(op.value)); break;
      case 'T': rig.tick(static_cast<int>(op.value)); break;
      case 'W': rig.ticks.advance(static_cast<uint32_t>(op.value)); break;
      case 'D':
        rig.jb.setPendingEnable(false);
        rig.jb.disable();
        break;
      case 'C': ASSERT_EQ(static_cast<size_t>(op.value), rig.sink.units.size()); break;
    }
  }
  EXPECT_EQ(c.out, rig.out());
  EXPECT_EQ(c.keyFrames, rig.owner.recorder.keyFrameRequests);
}

const uint32_t kWrapStart = 4294967296ULL - 512;

INSTANTIATE_TEST_SUITE_P(
    Cases, JitterBufferCaseTest,
    ::testing::Values(
        JitterCase{"AudioSteps512",
                   false,
                   kNoMode,
                   {{'A', 0}, {'A', 512}, {'A', 1024}},
                   {{1, 0}, {1, 10666}, {1, 21332}},
                   0},
        // Unbuffered units carry their play position, not the RTP time.
        JitterCase{"VideoSteps3000",
                   false,
                   kNoMode,
                   {{'V', 90000}, {'V', 93000}, {'V', 96000}},
                   {{0, 0}, {0, 33333}, {0, 66666}},
                   0},
        JitterCase{"AudioWrapIsOneStep",
                   false,
                   kNoMode,
                   {{'A', kWrapStart}, {'A', 0}, {'A', 512}},
                   {{1, 0}, {1, 10666}, {1, 21332}},
                   0},
        JitterCase{"Step70000UsesThePreviousStep",
                   false,
                   kNoMode,
                   {{'A', 0}, {'A', 512}, {'A', 70512}},
                   {{1, 0}, {1, 10666}, {1, 21332}},
                   0},
        // 65534 ticks is still a step; 65535 is a jump.
        JitterCase{"Step65534IsTaken",
                   false,
                   kNoMode,
                   {{'A', 0}, {'A', 512}, {'A', 512 + 65534}},
                   {{1, 0}, {1, 10666}, {1, 10666 + 1365291}},
                   0},
        JitterCase{"Step65535IsAJump",
                   false,
                   kNoMode,
                   {{'A', 0}, {'A', 512}, {'A', 512 + 65535}},
                   {{1, 0}, {1, 10666}, {1, 21332}},
                   0},
        JitterCase{"VideoJumpUsesThePreviousStep",
                   false,
                   kNoMode,
                   {{'V', 0}, {'V', 3000}, {'V', 3000 + 90000}},
                   {{0, 0}, {0, 33333}, {0, 66666}},
                   0},
        JitterCase{"BackwardStepUsesThePreviousStep",
                   false,
                   kNoMode,
                   {{'A', 0}, {'A', 512}, {'A', 0}},
                   {{1, 0}, {1, 10666}, {1, 21332}},
                   0},
        JitterCase{"SecondMediumStartsAtTheFirstsPosition",
                   false,
                   kNoMode,
                   {{'V', 1000}, {'V', 4000}, {'V', 7000}, {'A', 5000}, {'A', 5512}},
                   {{0, 0}, {0, 33333}, {0, 66666}, {1, 66666}, {1, 77332}},
                   0},
        JitterCase{"Audio150msAheadPullsVideoForward",
                   false,
                   kNoMode,
                   {{'V', 0}, {'A', 0}, {'A', 7200}, {'V', 3000}},
                   {{0, 0}, {1, 0}, {1, 150000}, {0, 183333}},
                   0},
        JitterCase{"Gap100msIsNotSynced",
                   false,
                   kNoMode,
                   {{'V', 0}, {'A', 0}, {'A', 4800}, {'V', 3000}},
                   {{0, 0}, {1, 0}, {1, 100000}, {0, 33333}},
                   0},
        // Mode 0 limits the audio queue to 500 ms: the units up to 100 ms
        // past the oldest go, and the play clock jumps to the first kept.
        JitterCase{"SpanDropAt500000",
                   true,
                   0,
                   {{'A', 0},
                    {'A', 4800},
                    {'A', 9600},
                    {'A', 14400},
                    {'A', 19200},
                    {'A', 24000},
                    {'T', 1}},
                   {{1, 200000}},
                   0},
        // 60 ms of video and no audio in mode 0: held until five ticks pass
        // without a new video unit, then played oldest first.
        JitterCase{
            "VideoOnlyHeldInMode0",
            true,
            0,
            {{'V', 0}, {'V', 2700}, {'V', 5400}, {'T', 4}, {'C', 0}, {'T', 1}, {'C', 1}, {'T', 2}},
            {{0, 0}, {0, 30000}, {0, 60000}},
            0},
        JitterCase{"VideoSpanPastTheMinimumPlaysAtOnce",
                   true,
                   0,
                   {{'V', 0}, {'V', 3000}, {'V', 6000}, {'V', 9000}, {'V', 12000}, {'T', 1}},
                   {{0, 0}},
                   0},
        JitterCase{"DisableWithQueuedVideoAsksForKeyFrame",
                   true,
                   kNoMode,
                   {{'V', 0}, {'V', 3000}, {'A', 0}, {'D', 0}, {'T', 3}},
                   {},
                   1},
        JitterCase{"DisableWithOnlyAudioAsksNothing",
                   true,
                   kNoMode,
                   {{'A', 0}, {'A', 512}, {'D', 0}},
                   {},
                   0},
        // One tick's units leave sorted by play time.
        JitterCase{"MixedTickInPlayOrder",
                   true,
                   kNoMode,
                   {{'A', 0}, {'V', 0}, {'A', 512}, {'A', 1024}, {'V', 1500}, {'T', 1}},
                   {{1, 0}, {0, 0}, {1, 10666}, {0, 16666}},
                   0},
        // B-frames: presentation times in decode order (I0 P3 B1 B2 P6 B4
        // B5 at 30 fps). Each unit keeps its own; the head stays at the P.
        JitterCase{
            "BFramesTakeTheirPresentationTimes",
            false,
            kNoMode,
            {{'V', 0},
             {'V', 9000},
             {'V', 3000},
             {'V', 6000},
             {'V', 18000},
             {'V', 12000},
             {'V', 15000}},
            {{0, 0}, {0, 100000}, {0, 33333}, {0, 66666}, {0, 200000}, {0, 133333}, {0, 166666}},
            0},
        // Buffered, they leave in arrival order with those times, and their
        // steps back are no reason to flush the queue.
        JitterCase{
            "BFramesBufferedLeaveInDecodeOrder",
            true,
            kNoMode,
            {{'V', 0},
             {'V', 9000},
             {'V', 3000},
             {'V', 6000},
             {'V', 18000},
             {'V', 12000},
             {'V', 15000},
             {'T', 10}},
            {{0, 0}, {0, 100000}, {0, 33333}, {0, 66666}, {0, 200000}, {0, 133333}, {0, 166666}},
            0},
        // A step back past the reordering window is a fault, as before.
        JitterCase{"VideoFarBackUsesThePreviousStep",
                   false,
                   kNoMode,
                   {{'V', 100000}, {'V', 103000}, {'V', 103000 - 65535}},
                   {{0, 0}, {0, 33333}, {0, 66666}},
                   0},
        // 2 s without a packet while the RTP time moved on by 2 s: the step
        // is kept on both media, and neither is pulled to the other while
        // it is silent.
        JitterCase{"PauseInSendingKeepsItsLength",
                   false,
                   kNoMode,
                   {{'A', 0},
                    {'V', 0},
                    {'A', 512},
                    {'V', 3000},
                    {'W', 2000},
                    {'V', 3000 + 180000},
                    {'A', 512 + 96000}},
                   {{1, 0}, {0, 0}, {1, 10666}, {0, 33333}, {0, 2033333}, {1, 2010666}},
                   0},
        // The same jump without the arrival times moving on is a fault.
        JitterCase{"JumpTheArrivalsDoNotExplainUsesThePreviousStep",
                   false,
                   kNoMode,
                   {{'A', 0}, {'A', 512}, {'W', 500}, {'A', 512 + 96000}},
                   {{1, 0}, {1, 10666}, {1, 21332}},
                   0},
        // A sender restart: timestamps hours away after 2 s are re-based.
        JitterCase{"RestartByHoursIsRebased",
                   false,
                   kNoMode,
                   {{'A', 0},
                    {'V', 0},
                    {'A', 512},
                    {'V', 3000},
                    {'W', 2000},
                    {'A', 512 + 518400000},
                    {'V', 3000 + 972000000}},
                   {{1, 0}, {0, 0}, {1, 10666}, {0, 33333}, {1, 21332}, {0, 66666}},
                   0},
        // Audio runs on while video is silent for 300 ms: video is pulled up
        // at its own next unit, not while it is silent.
        JitterCase{"SilentMediumIsSyncedAtItsNextUnit",
                   false,
                   kNoMode,
                   {{'V', 0}, {'A', 0}, {'W', 300}, {'A', 14400}, {'C', 3}, {'V', 3000}},
                   {{0, 0}, {1, 0}, {1, 300000}, {0, 300000}},
                   0},
        // Buffered in mode 1: the pause survives the queue and the clock.
        JitterCase{"PauseInSendingKeepsItsLengthBuffered",
                   true,
                   1,
                   {{'A', 0},
                    {'V', 0},
                    {'A', 512},
                    {'V', 3000},
                    {'T', 20},
                    {'C', 4},
                    {'W', 2000},
                    {'V', 3000 + 180000},
                    {'A', 512 + 96000},
                    {'T', 20}},
                   {{1, 0}, {0, 0}, {1, 10666}, {0, 33333}, {1, 2010666}, {0, 2033333}},
                   0},
        // After a pause without audio the clock is pulled back to one tick
        // past the oldest queued unit.
        JitterCase{"PlayClockFollowsTheOldestAudio",
                   true,
                   kNoMode,
                   {{'A', 0}, {'T', 1}, {'T', 3}, {'A', 512}, {'T', 1}},
                   {{1, 0}, {1, 10666}},
                   0}),
    [](const ::testing::TestParamInfo<JitterCase>& i) { return std::string(i.param.name); });

// The receiving process held up for a while (starved of CPU), then reading
// the packets queued meanwhile, one socket's backlog before the other's: the
// RTP times run on without a break, so the play positions handed out must
// follow them exactly, whichever medium is read first, buffered or not, and
// no audio may be dropped for a backlog the queue has room for.
struct StallCase {
  const char* name;
  uint32_t stallMs;
  bool videoFirst;  // which medium's backlog is read first
  bool buffered;
};

class JitterBufferStallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(JitterBufferStallTest, BacklogKeepsTheRtpTimeline) {
  const StallCase& c = GetParam();
  Rig rig;
  rig.jb.setPlayerMode(1);
  rig.jb.setPendingEnable(c.buffered);
  // Sent in real time: video every 3000 ticks (33.3 ms), audio every 1024
  // ticks (21.3 ms); the RTP bases differ.
  constexpr uint32_t kVideoBase = 123456;
  constexpr uint32_t kAudioBase = 777;
  constexpr uint32_t kStallAtMs = 1000;
  constexpr uint32_t kEndMs = 3000;
  struct Unit {
    uint32_t sentMs;
    bool video;
    uint32_t index;
  };
  std::vector<Unit> sent;
  for (uint32_t k = 0; k * 100 / 3 < kEndMs; ++k) sent.push_back({k * 100 / 3, true, k});
  for (uint32_t k = 0; k * 64 / 3 < kEndMs; ++k) sent.push_back({k * 64 / 3, false, k});
  // Read when sent, except that what was sent during the stall is read at
  // its end, the first medium's backlog before the other's.
  auto readOrder = [&](const Unit& u) {
    const bool held = u.sentMs >= kStallAtMs && u.sentMs < kStallAtMs + c.stallMs;
    const uint32_t readMs = held ? kStallAtMs + c.stallMs : u.sentMs;
    const int medium = held ? (u.video == c.videoFirst ? 0 : 1) : 2;
    return std::make_tuple(readMs, medium, u.sentMs, u.video ? 0 : 1);
  };
  std::stable_sort(sent.begin(), sent.end(),
                   [&](const Unit& a, const Unit& b) { return readOrder(a) < readOrder(b); });
  uint32_t nowMs = 0;
  auto runTo = [&](uint32_t ms) {
    // The timer is held up with the rest of the process.
    for (; nowMs < ms; ++nowMs) {
      rig.ticks.advance(1);
      const bool stalled = nowMs >= kStallAtMs && nowMs + 1 < kStallAtMs + c.stallMs;
      if ((nowMs + 1) % 20 == 0 && !stalled) rig.sched.fire();
    }
  };
  for (const Unit& u : sent) {
    runTo(std::get<0>(readOrder(u)));
    if (u.video) {
      rig.video(kVideoBase + 3000 * u.index);
    } else {
      rig.audio(kAudioBase + 1024 * u.index);
    }
  }
  runTo(kEndMs + 2000);  // the queues run dry
  std::vector<int64_t> video;
  std::vector<int64_t> audio;
  for (const auto& u : rig.sink.units)
    (u.type == cm::kMediaVideo ? video : audio).push_back(u.timestamp);
  std::vector<int64_t> wantVideo;
  std::vector<int64_t> wantAudio;
  for (const Unit& u : sent) {
    (u.video ? wantVideo : wantAudio)
        .push_back(u.video ? 33333 * int64_t{u.index} : 21333 * int64_t{u.index});
  }
  std::sort(wantVideo.begin(), wantVideo.end());
  std::sort(wantAudio.begin(), wantAudio.end());
  EXPECT_EQ(wantVideo, video);
  EXPECT_EQ(wantAudio, audio);
}

INSTANTIATE_TEST_SUITE_P(Stalls, JitterBufferStallTest,
                         ::testing::Values(StallCase{"Video150ms", 150, true, false},
                                           StallCase{"Audio150ms", 150, false, false},
                                           StallCase{"Video200ms", 200, true, false},
                                           StallCase{"Video300ms", 300, true, false},
                                           StallCase{"Audio300ms", 300, false, false},
                                           StallCase{"Video150msBuffered", 150, true, true},
                                           StallCase{"Video300msBuffered", 300, true, true},
                                           StallCase{"Audio250msBuffered", 250, false, true}),
                         [](const ::testing::TestParamInfo<StallCase>& i) {
                           return std::string(i.param.name);
                         });

// The steps between the play positions of one medium's units, in order.
std::vector<int64_t> stepsOf(const RecordingSink& sink, int type) {
  std::vector<int64_t> steps;
  int64_t last = -1;
  for (const auto& u : sink.units) {
    if (u.type != type) continue;
    if (last >= 0) steps.push_back(u.timestamp - last);
    last = u.timestamp;
  }
  return steps;
}

// True when every step is `step`: no A/V sync moved the medium.
bool evenSteps(const RecordingSink& sink, int type, int64_t step) {
  const std::vector<int64_t> steps = stepsOf(sink, type);
  return std::all_of(steps.begin(), steps.end(), [step](int64_t s) { return s == step; });
}

// The backlog of a held-up process widens the A/V sync's limit only for a
// while: a second and a half later, audio that steps 150 ms ahead of the
// video pulls the video up to it again, and the video's next unit steps on
// from there.
TEST(JitterBuffer, SyncPullsAgainAfterABacklog) {
  Rig rig;
  uint32_t audioTs = 0;
  uint32_t videoTs = 0;
  auto steady = [&](int ms) {  // a 20 ms unit of each medium every 20 ms
    for (int t = 0; t < ms; t += 20) {
      rig.video(videoTs += 1800);
      rig.audio(audioTs += 960);
      rig.ticks.advance(20);
    }
  };
  steady(1000);
  // Held up for 300 ms, then the video backlog and the audio backlog.
  rig.ticks.advance(300);
  for (int k = 0; k < 15; ++k) rig.video(videoTs += 1800);
  for (int k = 0; k < 15; ++k) rig.audio(audioTs += 960);
  steady(1500);
  // Neither medium was moved: both follow their RTP times.
  EXPECT_TRUE(evenSteps(rig.sink, cm::kMediaVideo, 20000));
  EXPECT_TRUE(evenSteps(rig.sink, cm::kMediaAudio, 20000));
  rig.audio(audioTs += 960 + 7200);
  const int64_t audioHead = rig.sink.units.back().timestamp;
  rig.video(videoTs += 1800);
  EXPECT_EQ(audioHead + 20000, rig.sink.units.back().timestamp);
  EXPECT_NE(20000, stepsOf(rig.sink, cm::kMediaVideo).back()) << "the video was pulled up";
}

// B-frames arrive a frame apart with presentation times behind the head:
// that is no lateness, and leaves the A/V sync's limit where it was.
TEST(JitterBuffer, BFramesDoNotWidenTheSyncLimit) {
  Rig rig;
  uint32_t audioTs = 0;
  uint32_t msToAudio = 0;
  // A frame every 33 ms in decode order I0 P3 B1 B2 P6 B4 B5 ... (up to
  // P60 B58 B59), a 20 ms audio unit every 20 ms from the same start.
  rig.audio(audioTs);
  for (uint32_t f = 0; f < 60; ++f) {
    const uint32_t r = (f + 2) % 3;
    const uint32_t k = f == 0 ? 0 : 3 * ((f - 1) / 3) + (r == 0 ? 3 : r);
    rig.video(3000 * k);
    for (int ms = 0; ms < 33; ++ms) {
      rig.ticks.advance(1);
      if (++msToAudio == 20) {
        msToAudio = 0;
        rig.audio(audioTs += 960);
      }
    }
  }
  EXPECT_TRUE(evenSteps(rig.sink, cm::kMediaAudio, 20000)) << "no A/V sync";
  // The next P 20 ms further on in its timestamps: the video's head 120 ms ahead
  // of the audio's next unit, which is pulled up to it.
  rig.video(3000 * 63 + 1800);
  const int64_t videoHead = rig.sink.units.back().timestamp;
  rig.audio(audioTs += 960);
  EXPECT_NE(20000, stepsOf(rig.sink, cm::kMediaAudio).back()) << "the audio was pulled up";
  EXPECT_EQ(videoHead + 20000, rig.sink.units.back().timestamp);
}

TEST(JitterBuffer, EnableSchedulesTheTickAndDisableCancelsIt) {
  Rig rig;
  rig.jb.setPendingEnable(true);
  rig.audio(0);  // the switch happens at the next unit
  ASSERT_TRUE(rig.jb.isEnable());
  EXPECT_EQ(&rig.jb, static_cast<cm::JitterBuffer*>(rig.sched.handler));
  EXPECT_EQ(ACE_Time_Value(0, 20000), rig.sched.delay);
  EXPECT_TRUE(rig.sched.repeat);
  rig.jb.setPendingEnable(false);
  rig.audio(512);  // switched off, then passed straight through
  EXPECT_FALSE(rig.jb.isEnable());
  EXPECT_EQ(std::vector<int>{1}, rig.sched.cancelled);
  EXPECT_EQ(-1, rig.jb.timerId());
  EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{1, 10666}}), rig.out());
}

TEST(JitterBuffer, DestructionCancelsTheTimer) {
  FakeScheduler sched;
  platform::ManualTickSource ticks;
  FakeOwner owner;
  {
    cm::JitterBuffer jb(&owner, 1000000, &sched, &ticks);
    jb.enable();
  }
  EXPECT_EQ(std::vector<int>{1}, sched.cancelled);
}

TEST(JitterBuffer, WithoutSchedulerUnitsPassStraightThrough) {
  FakeOwner owner;
  RecordingSink sink;
  platform::ManualTickSource ticks;
  cm::JitterBuffer jb(&owner, 1000000, nullptr, &ticks);  // no scheduler given
  jb.setSink(0, 0, &sink);
  jb.setPendingEnable(true);
  const uint8_t unit[1] = {9};
  jb.handleData(cm::kMediaAudio, unit, 1, 0);
  jb.handleData(cm::kMediaAudio, unit, 1, 512);
  EXPECT_FALSE(jb.isEnable());
  EXPECT_EQ(2u, sink.units.size());
}

// Without a sink units are dropped; a unit of an unknown medium moves no
// clock and reaches no sink.
TEST(JitterBuffer, NoSinkAndUnknownMediaType) {
  FakeOwner owner;
  platform::ManualTickSource ticks;
  FakeScheduler sched;
  cm::JitterBuffer jb(&owner, 1000000, &sched, &ticks);
  const uint8_t unit[1] = {9};
  jb.handleData(cm::kMediaVideo, unit, 1, 0);
  RecordingSink sink;
  jb.setSink(0, 0, &sink);
  jb.handleData(5, unit, 1, 0);
  EXPECT_EQ(0, jb.audioBaseTs());  // the stray unit moved no clock
  EXPECT_TRUE(sink.units.empty());
  EXPECT_EQ(0u, jb.queuedVideo() + jb.queuedAudio());
}

// The buffer runs on one thread; a unit handed in from another is a
// programming error that debug builds stop at once.
TEST(JitterBufferDeathTest, UnitFromAnotherThreadAbortsInDebugBuilds) {
  if (!CM_DCHECK_IS_ON) GTEST_SKIP() << "checks are compiled out of this build";
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  Rig rig;
  rig.audio(0);  // binds this thread
  EXPECT_DEATH(
      {
        std::thread t([&] { rig.video(0); });
        t.join();
      },
      "called off its owning thread");
}

TEST(JitterBuffer, PlayerModeTable) {
  struct Case {
    int mode;
    int64_t minVideo, maxAudio, drop;
  } cases[] = {{0, 100000, 500000, 250000},
               {1, 200000, 500000, 250000},
               {2, 500000, 1000000, 500000},
               {3, 500000, 1000000, 500000},
               {-1, 500000, 1000000, 500000}};
  for (const auto& c : cases) {
    Rig rig;
    rig.jb.setPlayerMode(c.mode);
    EXPECT_EQ(c.minVideo, rig.jb.minVideoSpan()) << c.mode;
    EXPECT_EQ(c.maxAudio, rig.jb.maxAudioSpan()) << c.mode;
    EXPECT_EQ(c.drop, rig.jb.dropThreshold()) << c.mode;
  }
  Rig legacy;
  EXPECT_EQ(100000, legacy.jb.minVideoSpan());
  EXPECT_EQ(kDefaultSpanUs, legacy.jb.maxAudioSpan());
  EXPECT_EQ(500000, legacy.jb.dropThreshold());
}

TEST(JitterBuffer, QueuedUnitIsACopy) {
  Rig rig;
  rig.jb.setPendingEnable(true);
  uint8_t unit[4] = {1, 2, 3, 4};
  rig.jb.handleData(cm::kMediaAudio, unit, 4, 0);
  unit[0] = 0xEE;  // the caller's buffer is reused
  rig.tick();
  ASSERT_EQ(1u, rig.sink.units.size());
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), rig.sink.units[0].bytes);
}

TEST(JitterBuffer, UnitWhoseCopyFailsIsDropped) {
  Rig rig;
  rig.jb.setPendingEnable(true);
  rig.jb.setCopyAllocator([](size_t) -> uint8_t* { return nullptr; });
  rig.video(0);
  rig.audio(0);
  EXPECT_EQ(0u, rig.jb.queuedVideo());
  EXPECT_EQ(0u, rig.jb.queuedAudio());
  EXPECT_EQ(1, rig.owner.recorder.keyFrameRequests);  // the lost access unit
  EXPECT_TRUE(rig.sink.units.empty());
}

TEST(JitterBuffer, VideoQueueIsBounded) {
  Rig rig;
  rig.jb.setPlayerMode(2);
  rig.jb.setPendingEnable(true);
  // A sender repeating one timestamp never spans the minimum: without a
  // bound the queue would grow for as long as it keeps sending.
  for (size_t i = 0; i < cm::JitterBuffer::kMaxQueuedUnits + 10; ++i) rig.video(0);
  EXPECT_LE(rig.jb.queuedVideo(), cm::JitterBuffer::kMaxQueuedUnits);
  EXPECT_EQ(1, rig.owner.recorder.keyFrameRequests);
}

// Units a sender pushes ahead of the play clock are bounded in memory too:
// one-megabyte access units with one timestamp (never due) stop at the byte
// bound, with a key-frame request for the picture chain that was dropped.
TEST(JitterBuffer, VideoQueueIsBoundedInBytes) {
  Rig rig;
  rig.jb.setPlayerMode(2);
  rig.jb.setPendingEnable(true);
  const std::vector<uint8_t> unit(1u << 20, 0x42);
  for (int i = 0; i < 40; ++i)
    rig.jb.handleData(cm::kMediaVideo, unit.data(), static_cast<uint32_t>(unit.size()), 0);
  EXPECT_LE(rig.jb.bufferPool().bytesInUse(), cm::JitterBuffer::kMaxQueuedBytes + 2 * unit.size());
  EXPECT_LT(rig.jb.queuedVideo(), 20u);
  EXPECT_GE(rig.owner.recorder.keyFrameRequests, 1);
}

// Played units give their copy buffers back: a steady stream reuses a few
// buffers instead of allocating one per unit, and the memory held ends with
// the queues.
TEST(JitterBuffer, PlayedUnitsLendTheirBuffersToTheNextOnes) {
  static int allocations = 0;
  allocations = 0;
  Rig rig;
  rig.jb.setPlayerMode(1);
  rig.jb.setPendingEnable(true);
  rig.jb.setCopyAllocator([](size_t n) -> uint8_t* {
    ++allocations;
    return new uint8_t[n];
  });
  const std::vector<uint8_t> unit(20000, 0x42);
  for (uint32_t i = 0; i < 200; ++i) {  // one 60 fps frame a tick, no audio
    rig.jb.handleData(cm::kMediaVideo, unit.data(), static_cast<uint32_t>(unit.size()), i * 1500);
    rig.tick();
  }
  EXPECT_GT(rig.sink.units.size(), 150u);
  EXPECT_LT(allocations, 40);
  EXPECT_LE(rig.jb.bufferPool().spareBuffers(), cm::UnitBufferPool::kMaxBuffers);
  rig.jb.setPendingEnable(false);
  rig.jb.disable();
  EXPECT_EQ(rig.jb.bufferPool().bytesInUse(), 0u);
}

TEST(JitterBuffer, PeriodicCheckReportsArrivalJitter) {
  Rig rig;
  rig.jb.enableStats();
  rig.jb.setPendingEnable(true);
  // One 20 ms unit per tick, in step with the clock, except that from unit
  // 10 on every unit arrives 30 ms late.
  for (uint32_t k = 0; k < 50; ++k) {
    if (k == 10) rig.ticks.advance(30);
    rig.audio(960 * k);
    rig.tick();
  }
  EXPECT_EQ(30000, rig.jb.jitterInfo().currentJitter);
  EXPECT_EQ(30000, rig.jb.jitterInfo().maxJitter);
  EXPECT_EQ(0, rig.jb.jitterInfo().minJitter);
}

TEST(JitterBuffer, LongQueueForFiveChecksDropsAudio) {
  Rig rig;
  rig.jb.setPlayerMode(0);  // drop threshold 250 ms
  rig.jb.setPendingEnable(true);
  // 300 ms of audio queued at once, before the jitter statistics start.
  uint32_t rtp = 0;
  for (int i = 0; i < 16; ++i, rtp += 960) rig.audio(rtp);
  rig.jb.enableStats();
  // Then one 20 ms unit per tick: the queue stays 300 ms long.
  for (int t = 0; t < 249; ++t, rtp += 960) {
    rig.tick();
    rig.audio(rtp);
  }
  // Every unit fed so far was played or is queued: nothing dropped yet.
  const size_t fed = 16 + 249;
  EXPECT_EQ(fed, rig.sink.units.size() + rig.jb.queuedAudio());
  rig.tick();
  EXPECT_EQ(fed - 3, rig.sink.units.size() + rig.jb.queuedAudio()) << "three units dropped";
  EXPECT_EQ(0, rig.jb.jitterInfo().sampleCount);  // reset by the check
}

TEST(JitterInfo, ReportText) {
  cm::JitterInfo j;
  j.maxJitter = 30000;
  j.minJitter = 12;
  j.avgJitter = 1.5;
  j.fJitter = 1.0 / 3.0;
  j.fastPlayLimit = 3;
  EXPECT_EQ("maxjitter = 30000 minjitter = 12 avgJitter=1.5 fJitter=0.333333 fastPlayLimit=3\n",
            j.report());
  // Built afresh every time.
  EXPECT_EQ(j.report(), j.report());
  j.reset();
  EXPECT_EQ("maxjitter = 0 minjitter = 4294967295 avgJitter=0 fJitter=0.333333 fastPlayLimit=3\n",
            j.report());
}

}  // namespace
