// The audio path with real audio: a tone encoded by fdk-aac's own encoder
// (AAC-LD, 48 kHz, stereo, 512 samples, raw access units) is wrapped in RTP,
// goes through the AAC stream and the render filter, and must come out of
// the application's onAudio callback as 2048-byte PCM blocks carrying the
// tone.
#include <fdk-aac/aacenc_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/callback_registry.h"
#include "media/aac_rtp_stream.h"
#include "media/render_filter.h"
#include "media_core_fakes.h"
#include "platform/tick_clock.h"
#include "support/trace_capture.h"

namespace {

using media_test::FakeOwner;
using media_test::RecordingSink;
using media_test::RtpOptions;
using media_test::rtpPacket;
using Bytes = std::vector<uint8_t>;

// The channels carry different pitches so that a swapped or mixed-down channel fails the crossing
// counts, which differ by a factor of two.
constexpr int kLeftHz = 1000;
constexpr int kRightHz = 2000;
constexpr int kFrames = 40;

// Encodes kFrames frames of a 1 kHz tone on the left and 2 kHz on the right.
std::vector<Bytes> encodeTone() {
  HANDLE_AACENCODER enc = nullptr;
  EXPECT_EQ(AACENC_OK, aacEncOpen(&enc, 0, 2));
  aacEncoder_SetParam(enc, AACENC_AOT, AOT_ER_AAC_LD);
  aacEncoder_SetParam(enc, AACENC_SAMPLERATE, 48000);
  aacEncoder_SetParam(enc, AACENC_CHANNELMODE, MODE_2);
  aacEncoder_SetParam(enc, AACENC_GRANULE_LENGTH, 512);
  aacEncoder_SetParam(enc, AACENC_TRANSMUX, TT_MP4_RAW);
  aacEncoder_SetParam(enc, AACENC_BITRATE, 128000);
  // This call with null arguments encodes nothing: it applies the parameters set above and
  // initialises the encoder. It has to come after the last aacEncoder_SetParam and before
  // aacEncInfo, whose confBuf describes the configuration in force.
  EXPECT_EQ(AACENC_OK, aacEncEncode(enc, nullptr, nullptr, nullptr, nullptr));
  AACENC_InfoStruct info = {};
  aacEncInfo(enc, &info);
  // The configuration the receiver assumes without reading it.
  EXPECT_EQ(
      Bytes(std::begin(cm::kAacLdAudioSpecificConfig), std::end(cm::kAacLdAudioSpecificConfig)),
      Bytes(info.confBuf, info.confBuf + info.confSize));
  std::vector<Bytes> units;
  for (int f = 0; f < kFrames; ++f) {
    INT_PCM pcm[1024];
    for (int i = 0; i < 512; ++i) {
      // Time runs on across frames: sample 0 of frame 1 is sample 512 of the tone. Restarting at
      // zero would break the phase, since 512 is no multiple of the 48-sample period at 1 kHz, and
      // the jumps would disturb the crossing counts.
      const double t = (f * 512 + i) / 48000.0;
      pcm[2 * i] = static_cast<INT_PCM>(8000 * std::sin(2 * M_PI * kLeftHz * t));
      pcm[2 * i + 1] = static_cast<INT_PCM>(8000 * std::sin(2 * M_PI * kRightHz * t));
    }
    uint8_t out[2048];
    void* inPtr = pcm;
    void* outPtr = out;
    INT inId = IN_AUDIO_DATA, outId = OUT_BITSTREAM_DATA;
    INT inSize = sizeof(pcm), outSize = sizeof(out);
    INT inElem = sizeof(INT_PCM), outElem = 1;
    AACENC_BufDesc in = {1, &inPtr, &inId, &inSize, &inElem};
    AACENC_BufDesc outDesc = {1, &outPtr, &outId, &outSize, &outElem};
    AACENC_InArgs inArgs = {};
    // Counts samples of both channels together, 2 x 512, while inSize above is in bytes.
    inArgs.numInSamples = 1024;
    AACENC_OutArgs outArgs = {};
    EXPECT_EQ(AACENC_OK, aacEncEncode(enc, &in, &outDesc, &inArgs, &outArgs));
    if (outArgs.numOutBytes > 0) units.emplace_back(out, out + outArgs.numOutBytes);
  }
  aacEncClose(&enc);
  return units;
}

// The AU header section of RFC 3640 for one unit: AU-headers-length 16 bits,
// then AU-size (13 bits) and AU-index (3 bits).
Bytes withAuHeader(const Bytes& unit) {
  // The first two bytes say that 16 bits of AU header follow. A 300-byte unit gives 300 >> 5 = 9
  // and (300 & 31) << 3 = 0x60, so the section is 00 10 09 60 with AU-index 0. Thirteen bits limit
  // a unit to 8191 bytes.
  Bytes p = {0x00, 0x10, static_cast<uint8_t>(unit.size() >> 5),
             static_cast<uint8_t>((unit.size() & 0x1F) << 3)};
  p.insert(p.end(), unit.begin(), unit.end());
  return p;
}

struct AudioCall {
  int session;
  int length;
  int64_t timestamp;
};
// The callbacks are plain functions without a context argument, so what they receive is collected
// in globals. gPcm joins the blocks of all calls into one interleaved signal, while gVideoBytes
// keeps only the latest unit.
std::vector<AudioCall> gAudioCalls;
std::vector<int16_t> gPcm;
std::vector<AudioCall> gVideoCalls;
Bytes gVideoBytes;

int onAudio(int session, const uint8_t* pcm, int length, int64_t ts) {
  gAudioCalls.push_back({session, length, ts});
  const size_t old = gPcm.size();
  // The length is in bytes and the buffer holds 16-bit samples, hence the division by two; a
  // 2048-byte block adds 1024 values.
  gPcm.resize(old + static_cast<size_t>(length) / 2);
  std::memcpy(gPcm.data() + old, pcm, static_cast<size_t>(length));
  return 0;
}
int onVideo(int session, const uint8_t* data, int length, int64_t ts) {
  gVideoCalls.push_back({session, length, ts});
  gVideoBytes.assign(data, data + length);
  return 0;
}

class AacPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gAudioCalls.clear();
    gPcm.clear();
    gVideoCalls.clear();
    config_ = PravikConfig{};
    config_.onAudio = &onAudio;
    config_.onVideo = &onVideo;
  }

  // Zero crossings of one channel over the frames from `fromFrame`.
  static int zeroCrossings(int channel, size_t fromFrame) {
    int n = 0;
    // Samples are interleaved, so i - 2 is the previous sample of the same channel. With fromFrame
    // 4 and channel 1 the first comparison is between 4097 and 4099. Zero counts as positive.
    for (size_t i = fromFrame * 1024 + 2 + channel; i < gPcm.size(); i += 2)
      if ((gPcm[i - 2] < 0) != (gPcm[i] < 0)) ++n;
    return n;
  }

  PravikConfig config_;
  cm::CallbackRegistry callbacks_{&config_};
  FakeOwner owner_{21};
};

TEST_F(AacPathTest, ToneComesOutOfOnAudio) {
  const std::vector<Bytes> units = encodeTone();
  ASSERT_EQ(static_cast<size_t>(kFrames), units.size());
  cm::RenderFilter render(&owner_, &callbacks_);
  ASSERT_TRUE(render.audioReady());
  cm::AacRtpStream stream(&owner_, &render);
  for (size_t i = 0; i < units.size(); ++i) {
    // Plain headers, two CSRCs, and a one-word header extension in turn.
    RtpOptions o;
    o.payloadType = 37;
    if (i % 3 == 1) o.csrcCount = 2;
    if (i % 3 == 2) o.extensionWords = 1;
    Bytes p = rtpPacket(static_cast<uint16_t>(i), static_cast<uint32_t>(512 * i),
                        withAuHeader(units[i]), o);
    stream.dispatchDecData(p.data(), static_cast<int>(p.size()));
  }
  ASSERT_EQ(units.size(), gAudioCalls.size());
  for (size_t i = 0; i < gAudioCalls.size(); ++i) {
    EXPECT_EQ(21, gAudioCalls[i].session);
    EXPECT_EQ(2048, gAudioCalls[i].length);
    EXPECT_EQ(static_cast<int64_t>(512 * i), gAudioCalls[i].timestamp);
  }
  // Skip the codec's start-up delay; then 1 kHz gives 2000 crossings per
  // second on the left and 2 kHz twice as many on the right.
  const size_t from = 4;
  const double seconds = (kFrames - from) * 512 / 48000.0;
  EXPECT_NEAR(2 * kLeftHz * seconds, zeroCrossings(0, from), 0.05 * 2 * kLeftHz * seconds);
  EXPECT_NEAR(2 * kRightHz * seconds, zeroCrossings(1, from), 0.05 * 2 * kRightHz * seconds);
  double energy = 0;
  for (size_t i = from * 1024; i < gPcm.size(); i += 2) energy += double(gPcm[i]) * gPcm[i];
  const double rms = std::sqrt(energy / ((gPcm.size() - from * 1024) / 2));
  EXPECT_NEAR(8000 / std::sqrt(2.0), rms, 1500);
}

// A flood of audio (a burst, or a sender far ahead of the play clock) is
// decoded only as fast as it plays, after a burst allowance: the rest is shed
// undecoded, so it cannot starve the IO thread. Real-time audio loses nothing.
TEST_F(AacPathTest, AudioFasterThanItPlaysIsShedUndecoded) {
  const std::vector<Bytes> units = encodeTone();
  testing_support::TraceCapture trace;
  platform::ManualTickSource clock(5000);
  owner_.clock = &clock;
  cm::RenderFilter render(&owner_, &callbacks_);
  auto feed = [&](int count, uint32_t stepMs) {
    const size_t before = gAudioCalls.size();
    for (int i = 0; i < count; ++i) {
      const Bytes& u = units[static_cast<size_t>(i) % units.size()];
      render.handleData(cm::kMediaAudio, u.data(), static_cast<uint32_t>(u.size()), i);
      clock.advance(stepMs);
    }
    return static_cast<int>(gAudioCalls.size() - before);
  };
  // With the clock standing still: the burst allowance, then nothing.
  const int burst = static_cast<int>((cm::AudioPacer::kBurstUs + cm::AudioPacer::kFrameUs - 1) /
                                     cm::AudioPacer::kFrameUs);
  EXPECT_EQ(burst, feed(1000, 0));
  EXPECT_EQ(1000u - burst, render.audioUnitsShed());
  EXPECT_EQ(1, trace.count("audio arrives faster than it plays"));
  // A second later: a second's worth again.
  clock.advance(1000);
  const int second = static_cast<int>(1000000 / cm::AudioPacer::kFrameUs);
  EXPECT_NEAR(second, feed(500, 0), 1);
  // At its own pace (a frame every 10.7 ms; 11 ms steps) nothing is shed,
  // and flooding at twice the pace decodes the playing rate.
  const uint64_t shed = render.audioUnitsShed();
  clock.advance(11);
  EXPECT_EQ(300, feed(300, 11));
  EXPECT_EQ(shed, render.audioUnitsShed());
  clock.advance(5000);    // refills the allowance, no more
  const int flood = 600;  // at 5 ms steps: 3 s
  EXPECT_NEAR(burst + flood * 5000 / cm::AudioPacer::kFrameUs, feed(flood, 5), 2);
}

// A unit the decoder rejects is traced at ERROR (nothing goes to standard
// output), yields no frame, and the next unit decodes. Errors are traced at
// most once a second, the next line counting the ones left out.
// Audio at its own pace with the receiver held up now and then (300 ms, then
// 1.5 s), each time reading the backlog at once: a backlog within the burst
// allowance is all decoded, however often it comes.
TEST_F(AacPathTest, BacklogOfAHeldUpReceiverIsDecoded) {
  const std::vector<Bytes> units = encodeTone();
  platform::ManualTickSource clock(5000);
  owner_.clock = &clock;
  cm::RenderFilter render(&owner_, &callbacks_);
  struct Stall {
    uint32_t atMs;
    uint32_t forMs;
  };
  const Stall stalls[] = {{500, 300}, {1500, 300}, {2500, 300}, {3500, 1500}, {6000, 300}};
  const int frames = 700;  // 7.5 s
  const size_t before = gAudioCalls.size();
  uint32_t nowMs = 0;
  for (int k = 0; k < frames; ++k) {
    uint32_t readMs = static_cast<uint32_t>(k * 32 / 3);  // 512 samples at 48 kHz
    for (const Stall& st : stalls) {
      if (readMs >= st.atMs && readMs < st.atMs + st.forMs) readMs = st.atMs + st.forMs;
    }
    clock.advance(readMs - nowMs);
    nowMs = readMs;
    const Bytes& u = units[static_cast<size_t>(k) % units.size()];
    render.handleData(cm::kMediaAudio, u.data(), static_cast<uint32_t>(u.size()), k);
  }
  EXPECT_EQ(0u, render.audioUnitsShed());
  EXPECT_EQ(static_cast<size_t>(frames), gAudioCalls.size() - before);
}

TEST_F(AacPathTest, DamagedUnitsAreTracedOnceASecondAndTheNextDecodes) {
  const std::vector<Bytes> units = encodeTone();
  testing_support::TraceCapture trace;
  platform::ManualTickSource ticks(50000);
  owner_.clock = &ticks;
  auto render = std::make_unique<cm::RenderFilter>(&owner_, &callbacks_);
  for (int i = 0; i < 5; ++i)
    render->handleData(cm::kMediaAudio, units[i].data(), static_cast<uint32_t>(units[i].size()), i);
  ASSERT_EQ(5u, gAudioCalls.size());
  const Bytes damaged(units[5].size(), 0xFF);
  auto feedDamaged = [&] {
    render->handleData(cm::kMediaAudio, damaged.data(), static_cast<uint32_t>(damaged.size()), 5);
  };
  testing::internal::CaptureStdout();
  for (int i = 0; i < 10; ++i) feedDamaged();
  ticks.advance(999);
  feedDamaged();  // still within the second: counted
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ("", printed);
  EXPECT_EQ(5u, gAudioCalls.size());  // no frame from the damaged units
  EXPECT_EQ(1, trace.count("aacDecoder_DecodeFrame return "));
  EXPECT_EQ(1, trace.count("ERROR"));
  ticks.advance(1);
  feedDamaged();
  EXPECT_TRUE(trace.waitFor("(10 more decoder errors since the last line)"));
  EXPECT_EQ(2, trace.count("aacDecoder_DecodeFrame return "));
  // AAC_DEC_PARSE_ERROR
  EXPECT_EQ(1, trace.count("return 4002. (10 more decoder errors since the last line)"));
  render->handleData(cm::kMediaAudio, units[6].data(), static_cast<uint32_t>(units[6].size()), 6);
  ASSERT_EQ(6u, gAudioCalls.size());
  EXPECT_EQ(6, gAudioCalls.back().timestamp);
  // Errors still uncounted when the decoder ends are given at its end.
  feedDamaged();
  render.reset();
  EXPECT_TRUE(trace.waitFor("aac decoder closed after 1 more decoder errors"));
}

TEST_F(AacPathTest, EmptyUnitAndVideoPassThrough) {
  cm::RenderFilter render(&owner_, &callbacks_);
  cm::AacRtpStream stream(&owner_, &render);
  RtpOptions o;
  o.payloadType = 37;
  Bytes p = rtpPacket(1, 512, {0x00, 0x10, 0x00, 0x00}, o);  // AU headers, no unit
  stream.dispatchDecData(p.data(), static_cast<int>(p.size()));
  EXPECT_TRUE(gAudioCalls.empty());
  const Bytes au = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  render.handleData(cm::kMediaVideo, au.data(), static_cast<uint32_t>(au.size()), 123456789012LL);
  ASSERT_EQ(1u, gVideoCalls.size());
  EXPECT_EQ(21, gVideoCalls[0].session);
  EXPECT_EQ(7, gVideoCalls[0].length);
  EXPECT_EQ(123456789012LL, gVideoCalls[0].timestamp);
  EXPECT_EQ(au, gVideoBytes);
}

// The offset is 12 + 4 per CSRC + (4 + 4 per extension word, if there is an extension) + 4 for the
// AU header section. The fourth case gives 12 + 4 + 12 + 4 = 32. An extensionWords of -1 means no
// extension, and the unit's size does not affect the result.
TEST(AacRtpStream, AccessUnitOffset) {
  struct Case {
    const char* name;
    RtpOptions options;
    size_t unitBytes;
    int expected;
  } cases[] = {
      {"fixed header", {}, 10, 16},
      {"two CSRCs: 12 + 8 + 4", {false, 37, 1, 2, -1}, 10, 24},
      {"extension of one word: 12 + 4 + 4 + 4", {false, 37, 1, 0, 1}, 10, 24},
      {"CSRC and extension", {false, 37, 1, 1, 2}, 10, 32},
      {"exactly the headers: empty unit", {}, 0, 16},
  };
  for (const auto& c : cases) {
    Bytes p = rtpPacket(1, 2, withAuHeader(Bytes(c.unitBytes, 0x21)), c.options);
    EXPECT_EQ(c.expected, cm::aacAccessUnitOffset(p.data(), p.size())) << c.name;
  }
}

TEST(AacRtpStream, TruncatedPacketsAreDropped) {
  RtpOptions o;
  o.csrcCount = 1;
  o.extensionWords = 1;
  const Bytes full = rtpPacket(1, 2, withAuHeader(Bytes(6, 0x21)), o);
  const int offset = cm::aacAccessUnitOffset(full.data(), full.size());
  ASSERT_EQ(12 + 4 + 4 + 4 + 4, offset);
  FakeOwner owner;
  RecordingSink sink;
  cm::AacRtpStream stream(&owner, &sink);
  for (size_t n = 0; n <= full.size(); ++n) {
    std::vector<uint8_t> prefix(full.begin(), full.begin() + n);
    stream.dispatchDecData(prefix.empty() ? nullptr : prefix.data(), static_cast<int>(n));
  }
  // Only the prefixes that still hold every header yield a unit.
  ASSERT_EQ(full.size() - offset + 1, sink.units.size());
  EXPECT_EQ(Bytes(6, 0x21), sink.units.back().bytes);
  EXPECT_EQ(cm::kMediaAudio, sink.units.back().type);
  EXPECT_EQ(2, sink.units.back().timestamp);
  // Without a sink nothing happens.
  cm::AacRtpStream alone(&owner, nullptr);
  Bytes copy = full;
  EXPECT_EQ(0, alone.dispatchDecData(copy.data(), static_cast<int>(copy.size())));
}

// RFC 3640 with several AUs a packet: AU-headers-length 16 bits per unit,
// then the AU headers, then the units back to back.
Bytes withAuHeaders(const std::vector<Bytes>& aus) {
  Bytes p = {0x00, static_cast<uint8_t>(16 * aus.size())};
  for (const Bytes& u : aus) {
    p.push_back(static_cast<uint8_t>(u.size() >> 5));
    p.push_back(static_cast<uint8_t>((u.size() & 0x1F) << 3));  // AU-index(-delta) 0
  }
  for (const Bytes& u : aus) p.insert(p.end(), u.begin(), u.end());
  return p;
}

// The same tone sent one AU a packet and two AUs a packet: the same PCM
// blocks with the same timestamps come out.
TEST_F(AacPathTest, TwoUnitsAPacketGiveWhatOneAPacketGives) {
  const std::vector<Bytes> units = encodeTone();
  ASSERT_EQ(0u, units.size() % 2);
  RtpOptions o;
  o.payloadType = 37;
  cm::RenderFilter single(&owner_, &callbacks_);
  cm::AacRtpStream singleStream(&owner_, &single);
  for (size_t i = 0; i < units.size(); ++i) {
    Bytes p = rtpPacket(static_cast<uint16_t>(i), static_cast<uint32_t>(7000 + 512 * i),
                        withAuHeader(units[i]), o);
    singleStream.dispatchDecData(p.data(), static_cast<int>(p.size()));
  }
  const std::vector<AudioCall> singleCalls = gAudioCalls;
  const std::vector<int16_t> singlePcm = gPcm;
  gAudioCalls.clear();
  gPcm.clear();

  cm::RenderFilter paired(&owner_, &callbacks_);
  cm::AacRtpStream pairedStream(&owner_, &paired);
  for (size_t i = 0; i < units.size(); i += 2) {
    if (i % 4 == 2) o.csrcCount = 1;  // with and without CSRCs
    Bytes p = rtpPacket(static_cast<uint16_t>(i / 2), static_cast<uint32_t>(7000 + 512 * i),
                        withAuHeaders({units[i], units[i + 1]}), o);
    o.csrcCount = 0;
    pairedStream.dispatchDecData(p.data(), static_cast<int>(p.size()));
  }
  ASSERT_EQ(units.size(), singleCalls.size());
  ASSERT_EQ(singleCalls.size(), gAudioCalls.size());
  for (size_t i = 0; i < gAudioCalls.size(); ++i) {
    EXPECT_EQ(singleCalls[i].timestamp, gAudioCalls[i].timestamp) << "block " << i;
    EXPECT_EQ(static_cast<int64_t>(7000 + 512 * i), gAudioCalls[i].timestamp) << "block " << i;
  }
  EXPECT_EQ(singlePcm, gPcm);
  const size_t from = 4;
  const double seconds = (kFrames - from) * 512 / 48000.0;
  EXPECT_NEAR(2 * kLeftHz * seconds, zeroCrossings(0, from), 0.05 * 2 * kLeftHz * seconds);
}

// AU header sections, byte by byte, after a 12-byte RTP header.
TEST(AacRtpStream, AuHeaderSectionTable) {
  using R = cm::AacPacketResult;
  struct Unit {
    size_t offset, length;
    uint32_t tsOffset;
  };
  struct Case {
    const char* name;
    Bytes section;  // AU-headers-length, AU headers, data
    R result;
    std::vector<Unit> units;
  } cases[] = {
      {"one AU: the rest of the packet, its size unread",
       {0x00, 0x10, 0x00, 0x50, 1, 2, 3},  // 16 bits; size 10 (a fragment), index 0
       R::kOk,
       {{16, 3, 0}}},
      {"AU-headers-length 0 reads as one AU", {0x00, 0x00, 0x00, 0x00, 1, 2}, R::kOk, {{16, 2, 0}}},
      {"two AUs back to back",
       {0x00, 0x20, 0x00, 0x18, 0x00, 0x10, 1, 2, 3, 4, 5},  // 32 bits; sizes 3, 2
       R::kOk,
       {{18, 3, 0}, {21, 2, 512}}},
      {"AU-index-delta 1: the second is two frames on",
       {0x00, 0x20, 0x00, 0x18, 0x00, 0x11, 1, 2, 3, 4, 5},
       R::kOk,
       {{18, 3, 0}, {21, 2, 1024}}},
      {"three AUs, an empty one left out, trailing bytes ignored",
       {0x00, 0x30, 0x00, 0x08, 0x00, 0x00, 0x00, 0x10, 1, 2, 3, 9},  // sizes 1, 0, 2
       R::kOk,
       {{20, 1, 0}, {21, 2, 1024}}},
      {"sizes past the payload",
       {0x00, 0x20, 0x00, 0x18, 0x00, 0x18, 1, 2, 3, 4, 5},
       R::kBrokenAuHeaders,
       {}},
      {"largest sizes", {0x00, 0x20, 0xFF, 0xF8, 0xFF, 0xF8, 1}, R::kBrokenAuHeaders, {}},
      {"AU-headers-length not a multiple of 16",
       {0x00, 0x18, 0x00, 0x08, 0x00, 1, 2},
       R::kBrokenAuHeaders,
       {}},
      {"AU headers past the packet", {0x01, 0x00, 0x00, 0x08, 0x00, 0x08}, R::kBrokenAuHeaders, {}},
      {"AU-headers-length at its largest", {0xFF, 0xF0, 0x00, 0x08}, R::kBrokenAuHeaders, {}},
      {"AU-headers-length cut off", {0x00}, R::kTooShort, {}},
      {"one AU header cut off", {0x00, 0x10, 0x00}, R::kTooShort, {}},
  };
  for (const Case& c : cases) {
    Bytes p = rtpPacket(1, 1000, c.section, RtpOptions{});
    std::vector<cm::AacAccessUnit> units;
    std::string why;
    EXPECT_EQ(c.result, cm::aacAccessUnits(p.data(), p.size(), &units, &why)) << c.name;
    ASSERT_EQ(c.units.size(), units.size()) << c.name;
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(c.units[i].offset, units[i].offset) << c.name << " unit " << i;
      EXPECT_EQ(c.units[i].length, units[i].length) << c.name << " unit " << i;
      EXPECT_EQ(c.units[i].tsOffset, units[i].tsOffset) << c.name << " unit " << i;
    }
    if (c.result == R::kBrokenAuHeaders) {
      EXPECT_FALSE(why.empty()) << c.name;
    }
  }
}

// Nothing of a broken section reaches the sink; the stream then takes the
// next good packet.
TEST(AacRtpStream, BrokenSectionIsDropped) {
  FakeOwner owner;
  RecordingSink sink;
  cm::AacRtpStream stream(&owner, &sink);
  Bytes bad = rtpPacket(1, 1000, {0x00, 0x20, 0x00, 0x18, 0x00, 0x18, 1, 2, 3, 4, 5});
  EXPECT_EQ(0, stream.dispatchDecData(bad.data(), static_cast<int>(bad.size())));
  EXPECT_TRUE(sink.units.empty());
  Bytes good = rtpPacket(2, 1512, {0x00, 0x20, 0x00, 0x18, 0x00, 0x10, 1, 2, 3, 4, 5});
  stream.dispatchDecData(good.data(), static_cast<int>(good.size()));
  ASSERT_EQ(2u, sink.units.size());
  EXPECT_EQ(Bytes({1, 2, 3}), sink.units[0].bytes);
  EXPECT_EQ(1512, sink.units[0].timestamp);
  EXPECT_EQ(Bytes({4, 5}), sink.units[1].bytes);
  EXPECT_EQ(2024, sink.units[1].timestamp);
}

}  // namespace
